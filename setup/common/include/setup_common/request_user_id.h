// The Request User ID dialog (resource 156): asks the person at the machine
// for their name, for the history record. Used by the uninstaller hook and
// by SetupAssist's Remove Previous Versions dialog.
#pragma once

#include <string>

#include "ui/ui.h"

namespace qmx::setup {

inline constexpr int kRequestUserIdDialog = 156;
inline constexpr int kUserIdEdit = 1039;

// The dialog's template: title "Request User ID", 186 x 95, the prompt, the
// edit box 1039 and the default button 1 "Enter".
const platform::DialogTemplate& RequestUserIdTemplate();

// Shows the dialog once with an empty edit box. Answers its end code:
// 1 (Enter or Return; *userId = the text typed, possibly empty), 2 (Escape
// or close box; *userId untouched), -1 when it cannot be shown.
int ShowRequestUserIdDialog(std::string* userId, platform::Dialog* owner = nullptr);

// Shows the dialog again and again until it yields a non-empty name.
// Answers 1 with the name in *userId, or the end code that stopped it (-1
// cannot be shown, 3 aborted) with *userId as it was; a caller that goes on
// after such an answer must not show the dialog again in a loop.
int PromptForUserId(std::string* userId, platform::Dialog* owner = nullptr);

}  // namespace qmx::setup
