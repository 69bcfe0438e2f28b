// QmxSetup's history and uninstaller exports: the shared implementations
// with QmxSetup's rules, plus its driver package's ODBC step.
#include "odbc.h"
#include "setup_common/history_bridge.h"
#include "setup_common/uninst_hook.h"

using namespace qmx;

namespace {

// Adapts driver::UndoODBC to the package step's signature and passes on its 1 or 0.
int UndoOdbcStep(const char* logPath) {
    return driver::UndoODBC(logPath);
}

// Names the driver package and its ODBC undo step, which is handed to RunUninstInitialize.
const setup::UninstPackageSteps kPackageSteps = {"OrvSQL-ODBC", &UndoOdbcStep};

}  // namespace

QMX_EXPORT int QMX_API WriteToQMXHistoryFile(
    const char* lpszProductName, const char* lpszVersion, const char* lpszEntryType,
    const char* lpszOperation, const char* lpszInstallerName, const char* lpszInstallationLocation,
    const char* lpszBackupLocation, const char* lpszBespokeID, const char* lpszDate,
    const char* lpszTime, const char* lpszComment, const char* lpszFixList,
    const char* lpszFaultList, const char* lpszRequiredFixes) {
    // The guard lives until the shared history writer returns, with QmxSetup's rules and every
    // argument passed on unchanged.
    setup::ModuleStateGuard guard;
    return setup::WriteHistoryRecord(
        setup::kQmxSetupRules, lpszProductName, lpszVersion, lpszEntryType, lpszOperation,
        lpszInstallerName, lpszInstallationLocation, lpszBackupLocation, lpszBespokeID, lpszDate,
        lpszTime, lpszComment, lpszFixList, lpszFaultList, lpszRequiredFixes);
}

// The three parameters are unnamed and ignored; the shared uninstaller code gets QmxSetup's rules
// and this package's steps.
QMX_EXPORT int QMX_API UninstInitialize(void*, void*, long) {
    setup::ModuleStateGuard guard;
    return setup::RunUninstInitialize(setup::kQmxSetupRules, &kPackageSteps);
}

QMX_EXPORT int QMX_API UninstUnInitialize(void*, void*, long) {
    // Nothing is done here, and 0 is always reported.
    return 0;
}
