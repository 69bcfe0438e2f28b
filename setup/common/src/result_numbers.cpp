// The numbers of the shared exports' results, pinned once: setup scripts test them
// and the trace notes show them, so a renumbering fails the build.
#include "setup_common/history_bridge.h"
#include "setup_common/launch_process.h"
#include "setup_common/uninst_hook.h"

namespace qmx::setup {

// WriteHistoryResult
static_assert(kHistoryWritten == 0);
static_assert(kHistoryNoLibrary == 1);
static_assert(kHistoryNoInstall == 2);
static_assert(kHistoryNoAppend == 3);
static_assert(kHistoryNoErrToString == 4);
static_assert(kHistoryNoQuery == 5);
static_assert(kHistoryInstallFailed == 11);
static_assert(kHistoryAppendFailed == 12);

// DecodeVersionResult
static_assert(kDecodeOk == 0);
static_assert(kDecodeNoStatus == -1);
static_assert(kDecodeNoMajor == -2);
static_assert(kDecodeNoMinor == -3);
static_assert(kDecodeNoServicePack == -4);
static_assert(kDecodeNoBuild == -5);

}  // namespace qmx::setup

// DecodeHistoryErrorResult
static_assert(kDecodeHistoryErrorDone == 0);

namespace qmx::setup {

// LaunchProcessResult
static_assert(kLaunchOk == 0);
static_assert(kLaunchNotStarted == -1);
static_assert(kLaunchWaitFailed == -3);
static_assert(kLaunchTimedOut == -4);
static_assert(kLaunchNoExitCode == -5);

// UninstInitializeResult
static_assert(kUninstOk == 0);
static_assert(kUninstOdbcNotStarted == -1);

// UninstUnInitializeResult
static_assert(kUninstUnInitializeDone == 0);

}  // namespace qmx::setup
