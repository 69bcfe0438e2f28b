/*
 * Builds modal Yes/No confirmation dialogs from templates written in code and runs them on the
 * platform machine's UI. Each template holds a Yes button, a default No button, one static text
 * control and the confirmation picture. A QuestionDialog controller writes the message into the
 * text control when the dialog opens. Three of the questions share Ask, which turns a
 * QuestionLayout into the template; the log-off question builds its own, and each function returns
 * what DoModal returns.
 */
#include "service_dialogs.h"

#include <utility>

#include "platform/machine.h"

namespace platform = qmx::platform;

namespace {

// The picture every confirmation dialog shows at its top left.
constexpr int kConfirmBitmap = 145;

// Every button is 41 by 14 dialog units; only its position, label and default flag vary.
platform::ControlTemplate Button(int id, const char* text, int x, int y, bool isDefault) {
    platform::ControlTemplate c;
    c.id = id;
    c.kind = platform::ControlKind::Button;
    c.text = text;
    c.x = x;
    c.y = y;
    c.cx = 41;
    c.cy = 14;
    c.isDefault = isDefault;
    return c;
}

platform::ControlTemplate Text(int id, const std::string& text, int x, int y, int cx, int cy) {
    platform::ControlTemplate c;
    c.id = id;
    c.kind = platform::ControlKind::Static;
    c.text = text;
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    return c;
}

// The bitmap control carries its picture number as its text and is given no id, so nothing
// addresses it later.
platform::ControlTemplate Picture() {
    platform::ControlTemplate c;
    c.kind = platform::ControlKind::Bitmap;
    c.text = std::to_string(kConfirmBitmap);
    c.x = 3;
    c.y = 7;
    c.cx = 27;
    c.cy = 26;
    return c;
}

// A Yes/No question whose text is put into one static control when the
// dialog opens; Yes ends with OK, No and Escape with Cancel.
class QuestionDialog : public platform::DialogController {
  public:
    QuestionDialog(int textId, std::string text) : textId_(textId), text_(std::move(text)) {}
    bool OnInit(platform::Dialog& dlg) override {
        dlg.SetText(textId_, text_);
        return true;
    }

  private:
    int textId_;
    std::string text_;
};

// Where the parts of one Yes/No question sit; its message goes into
// control `textId`.
struct QuestionLayout {
    int templateId;
    const char* title;
    int cx, cy;
    bool centred;
    int yesX, noX, buttonsY;
    int textId, textX, textCx, textCy;
};

// Shows the question, "&No" being the default button.
int Ask(const QuestionLayout& l, const std::string& strMessage) {
    platform::DialogTemplate t;
    t.id = l.templateId;
    t.title = l.title;
    t.cx = l.cx;
    t.cy = l.cy;
    t.centred = l.centred;
    // The text control starts empty; OnInit writes strMessage into control l.textId, the same id
    // given here.
    t.controls = {Button(1, "&Yes", l.yesX, l.buttonsY, false),
                  Button(2, "&No", l.noX, l.buttonsY, true),
                  Text(l.textId, "", l.textX, 14, l.textCx, l.textCy), Picture()};
    QuestionDialog controller(l.textId, strMessage);
    return platform::machine().ui().DoModal(t, controller);
}

}  // namespace

int AskStopServers(const std::string& strQuestion) {
    // In QuestionLayout order: template 145, 229 by 141, centred, Yes at x 58 and No at x 118,
    // both at y 106, and text control 1018 at x 35, 179 by 82.
    return Ask({145, "Confirm Stop Servers", 229, 141, true, 58, 118, 106, 1018, 35, 179, 82},
               strQuestion);
}

int AskLogoff() {
    platform::DialogTemplate t;
    t.id = 151;
    t.title = "Confirm Log Off";
    t.cx = 229;
    t.cy = 90;
    const std::string text =
        "You will need to log-off and log-on again before accessing Orvell from this terminal."
        "\n\n          DO YOU WISH TO LOG-OFF NOW?";
    // The fixed message goes into the template's text control 1030, and the controller writes it
    // again when the dialog opens.
    t.controls = {Button(1, "&Yes", 66, 61, false), Button(2, "&No", 121, 61, true),
                  Text(1030, text, 40, 14, 163, 41), Picture()};
    QuestionDialog controller(1030, text);
    return platform::machine().ui().DoModal(t, controller);
}

int AskRemoveFromDrive(const std::string& strMessage) {
    return Ask({152, "Remove Orvell From Drive", 229, 100, false, 66, 121, 71, 1025, 40, 179, 50},
               strMessage);
}

int AskUnregisterAnyway(const std::string& strMessage) {
    return Ask({153, "Confirm Unregister", 229, 141, false, 58, 118, 106, 1019, 35, 179, 82},
               strMessage);
}
