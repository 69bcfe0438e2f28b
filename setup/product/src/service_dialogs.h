// The confirmation dialogs of service control, log-off and version removal,
// and the parts SetupAssist's dialogs are built from. Each confirmation
// answers the dialog's end code: kIdOk for "&Yes", kIdCancel for "&No" (the
// default button) and Escape, -1 when it cannot be shown.
#pragma once

#include <string>

#include "ui/ui.h"

namespace qmx::product {

// One control of a dialog template, placed in dialog units.
platform::ControlTemplate Control(int id, platform::ControlKind kind, std::string text, int x,
                                  int y, int cx, int cy, bool isDefault = false);

// A question whose text is put into one static control when the dialog
// opens; the template's buttons end it.
class QuestionDialog : public platform::DialogController {
  public:
    QuestionDialog(int textId, std::string text);
    bool OnInit(platform::Dialog& dlg) override;

  private:
    int textId_;
    std::string text_;
};

// Template 145, "Confirm Stop Servers", with the question in control 1018.
int AskStopServers(const std::string& strQuestion);
// Template 151, "Confirm Log Off".
int AskLogoff();
// "Remove Orvell From Drive", with the message in control 1025.
int AskRemoveFromDrive(const std::string& strMessage);
// "Confirm Unregister": a release whose directory could not be removed may
// be unregistered anyway; the message (control 1019) says what is left.
int AskUnregisterAnyway(const std::string& strMessage);

}  // namespace qmx::product
