/*
 * Builds and shows setup's small modal Yes/No questions: stopping servers, logging off, removing
 * Orvell from a drive and unregistering anyway. Each question is a DialogTemplate made of two
 * buttons, a text control and the shared picture, built through Control and its Button, Text and
 * Picture wrappers. A QuestionDialog controller writes the message into the text control when the
 * dialog starts. Each function returns the end code that the machine's ui DoModal gives back.
 */
#include "service_dialogs.h"

#include <utility>

#include "platform/machine.h"
#include "product.h"
#include "ui/ui.h"

namespace qmx::product {

// Copies each argument into one ControlTemplate. The text is moved into it rather than copied.
platform::ControlTemplate Control(int id, platform::ControlKind kind, std::string text, int x,
                                  int y, int cx, int cy, bool isDefault) {
    platform::ControlTemplate c;
    c.id = id;
    c.kind = kind;
    c.text = std::move(text);
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    c.isDefault = isDefault;
    return c;
}

QuestionDialog::QuestionDialog(int textId, std::string text)
    : textId_(textId), text_(std::move(text)) {}

bool QuestionDialog::OnInit(platform::Dialog& dlg) {
    dlg.SetText(textId_, text_);
    return true;
}

namespace {

// The picture every confirmation dialog shows at its top left.
constexpr int kConfirmBitmap = 145;

// Every button has the same size, 41 by 14 dialog units, so only its id, label and position vary.
platform::ControlTemplate Button(int id, const char* text, int x, int y, bool isDefault) {
    return Control(id, platform::ControlKind::Button, text, x, y, 41, 14, isDefault);
}

platform::ControlTemplate Text(int id, const std::string& text, int x, int y, int cx, int cy) {
    return Control(id, platform::ControlKind::Static, text, x, y, cx, cy);
}

platform::ControlTemplate Picture() {
    // Id -1 means the code never addresses this control. Its text carries the bitmap resource
    // number as a decimal string.
    return Control(-1, platform::ControlKind::Bitmap, std::to_string(kConfirmBitmap), 3, 7, 27, 26);
}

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
    // Button ids 1 and 2 end the dialog, so Yes gives end code 1 and No gives 2. The text control
    // starts out empty, and QuestionDialog::OnInit fills it with strMessage.
    t.controls = {Button(1, "&Yes", l.yesX, l.buttonsY, false),
                  Button(2, "&No", l.noX, l.buttonsY, true),
                  Text(l.textId, "", l.textX, 14, l.textCx, l.textCy), Picture()};
    QuestionDialog controller(l.textId, strMessage);
    return platform::machine().ui().DoModal(t, controller);
}

}  // namespace

int AskStopServers(const std::string& strQuestion) {
    // This is the only question that is drawn centred. Its text control 1018 is 82 units tall for
    // a long question.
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
    // This question is laid out here instead of through Ask because its text is fixed. The same
    // text goes into the template and the controller, so it shows even before OnInit runs.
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

}  // namespace qmx::product
