// The uninstaller hook: UninstInitialize reads which product and version
// are being removed from the uninstaller's command line, asks the person at
// the machine for their name and records the removal. QmxSetup then also
// undoes its driver package's ODBC set-up and runs the package's clean-up
// program. One implementation serves both libraries.
#pragma once

#include <cstddef>
#include <string>

#include "setup_common/setup_common.h"

namespace qmx::setup {

// Tokens of the uninstall command line after the uninstaller's own command.
// A missing token leaves its field empty.
struct UninstallCommand {
    std::string product;
    std::string version;
    std::string directory;  // where _UNODBC.LOG lies; the program's working directory
    std::string program;    // relative to `directory`
    std::string arguments;
};

// Splits at `separator` ('~' or '^'); runs of separators count as one, so
// no token is ever empty. The first token (everything before the first
// separator) is the uninstaller's command and is skipped. With
// `packageTokens` false only product and version are taken.
UninstallCommand SplitUninstallCommand(const std::string& commandLine, char separator,
                                       bool packageTokens);

// The steps only QmxSetup takes after recording the removal.
struct UninstPackageSteps {
    const char* odbcProduct;                   // "OrvSQL-ODBC": the package with an ODBC log
    int (*undoOdbc)(const char* lpszLogPath);  // UndoODBC
};

// Results of UninstInitialize (and what the hook's steps answer).
// SetupAssist answers 0 for any failure of its own (LibraryRules).
enum UninstInitializeResult : int {
    kUninstOk = 0,
    kUninstOdbcNotStarted = -1,  // no log directory, or no log there
};

// Result of UninstUnInitialize: it has nothing to do.
enum UninstUnInitializeResult : int { kUninstUnInitializeDone = 0 };

// Longest log path accepted ("%s\_UNODBC.LOG" built in 260 bytes).
inline constexpr std::size_t kMaxLogPath = 259;

// The steps of the library this code is linked into: QmxSetup's, or null
// for SetupAssist. Each library defines it once, beside ThisLibrary().
const UninstPackageSteps* ThisLibraryPackageSteps();

// The shared body of UninstInitialize: command line split by
// rules.uninstallSeparator, the user asked with the Request User ID dialog,
// the removal recorded with WriteHistoryRecord(rules, ...). With `steps`
// null (SetupAssist) it returns 0 there; otherwise the ODBC step (only for
// steps->odbcProduct) and the clean-up program follow.
int RunUninstInitialize(const LibraryRules& rules, const UninstPackageSteps* steps);

}  // namespace qmx::setup

// Exports of whichever setup library this is linked into. The three values
// the uninstaller passes (a window, an instance, a reserved value) are not
// read.
QMX_EXPORT int QMX_API UninstInitialize(void* hwndDlg, void* hInstance, long lReserved);
QMX_EXPORT int QMX_API UninstUnInitialize(void* hwndDlg, void* hInstance, long lReserved);
