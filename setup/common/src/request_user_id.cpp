/*
 * Shows a modal dialog asking for the user's name and keeps asking until a nonempty name is
 * entered. RequestUserIdTemplate builds the layout once. The controller clears and focuses the
 * edit box when the dialog opens, and copies its text into the caller's string only when OK, the
 * default Enter button, ends the dialog. PromptForUserId loops over ShowRequestUserIdDialog and
 * leaves only on a name, on -1 or on an abort.
 */
#include "setup_common/request_user_id.h"

#include "platform/machine.h"

namespace qmx::setup {

namespace {

class RequestUserIdController : public platform::DialogController {
  public:
    explicit RequestUserIdController(std::string* userId) : userId_(userId) {}

    bool OnInit(platform::Dialog& dlg) override {
        dlg.SetText(kUserIdEdit, "");
        dlg.SetFocus(kUserIdEdit);
        return false;
    }
    // Enter (or Return) takes the name as typed; Escape and the close box
    // keep the caller's value.
    void OnOk(platform::Dialog& dlg) override {
        *userId_ = dlg.GetText(kUserIdEdit);
        dlg.EndDialog(platform::kIdOk);
    }

  private:
    // Not owned: it points at a string that ShowRequestUserIdDialog's caller keeps alive for the
    // whole modal loop.
    std::string* userId_;
};

}  // namespace

const platform::DialogTemplate& RequestUserIdTemplate() {
    // An immediately invoked lambda builds the template on the first call only. Initialising a
    // function-local static is thread-safe, and every later call gets the same object.
    static const platform::DialogTemplate tmpl = [] {
        using platform::ControlKind;
        platform::DialogTemplate t;
        t.id = kRequestUserIdDialog;
        t.title = "Request User ID";
        t.cx = 186;
        t.cy = 95;
        t.systemMenu = true;
        // Escape and Ctrl-C close it without a name, and every caller asks
        // again until there is one.
        t.escapeKey = "Esc/Ctrl-C clear (a name is required)";
        platform::ControlTemplate prompt;
        prompt.kind = ControlKind::Static;
        prompt.text = "Please enter your name, for logging purposes";
        prompt.x = 21, prompt.y = 15, prompt.cx = 133, prompt.cy = 20;
        platform::ControlTemplate edit;
        edit.id = kUserIdEdit;
        edit.kind = ControlKind::Edit;
        edit.x = 22, edit.y = 41, edit.cx = 131, edit.cy = 14;
        platform::ControlTemplate enter;
        enter.id = platform::kIdOk;
        enter.kind = ControlKind::Button;
        enter.text = "Enter";
        enter.x = 67, enter.y = 66, enter.cx = 50, enter.cy = 14;
        // Being the default button makes Enter end the dialog through OnOk, which is the only path
        // that copies the typed name.
        enter.isDefault = true;
        t.controls = {prompt, edit, enter};
        return t;
    }();
    return tmpl;
}

int ShowRequestUserIdDialog(std::string* userId, platform::Dialog* owner) {
    RequestUserIdController controller(userId);
    return platform::machine().ui().DoModal(RequestUserIdTemplate(), controller, owner);
}

int PromptForUserId(std::string* userId, platform::Dialog* owner) {
    for (;;) {
        std::string entered;
        int code = ShowRequestUserIdDialog(&entered, owner);
        // Only -1 and kIdAbort end the asking. Escape, the close box or Enter on an empty box all
        // leave entered empty, so the dialog is shown again.
        if (code == -1 || code == platform::kIdAbort) return code;
        if (!entered.empty()) {
            *userId = entered;
            return platform::kIdOk;
        }
    }
}

}  // namespace qmx::setup
