// The confirmation dialogs of service control, log-off and version removal.
// Each answers the dialog's end code: kIdOk for "&Yes", kIdCancel for "&No"
// (the default button) and Escape, -1 when it cannot be shown.
#ifndef PRODUCT_SETUP_SERVICE_DIALOGS_H
#define PRODUCT_SETUP_SERVICE_DIALOGS_H

#include <string>

// Template 145, "Confirm Stop Servers", with the question in control 1018.
int AskStopServers(const std::string& strQuestion);
// Template 151, "Confirm Log Off".
int AskLogoff();
// "Remove Orvell From Drive", with the message in control 1025.
int AskRemoveFromDrive(const std::string& strMessage);
// "Confirm Unregister": a release whose directory could not be removed may
// be unregistered anyway; the message (control 1019) says what is left.
int AskUnregisterAnyway(const std::string& strMessage);

#endif  // PRODUCT_SETUP_SERVICE_DIALOGS_H
