// The history and uninstaller exports both setup libraries have: the shared
// bodies with the rules of the library they are linked into.
#include "setup_common/history_bridge.h"
#include "setup_common/uninst_hook.h"

using namespace qmx;

// Each export builds a ModuleStateGuard first and routes any exception through ExportFailed, so no
// exception leaves the library. The rules passed are those of the library this file is linked
// into.
QMX_EXPORT int QMX_API WriteToQMXHistoryFile(
    const char* lpszProductName, const char* lpszVersion, const char* lpszEntryType,
    const char* lpszOperation, const char* lpszInstallerName, const char* lpszInstallationLocation,
    const char* lpszBackupLocation, const char* lpszBespokeID, const char* lpszDate,
    const char* lpszTime, const char* lpszComment, const char* lpszFixList,
    const char* lpszFaultList, const char* lpszRequiredFixes) try {
    setup::ModuleStateGuard guard;
    return setup::WriteHistoryRecord(
        setup::ThisLibrary(), lpszProductName, lpszVersion, lpszEntryType, lpszOperation,
        lpszInstallerName, lpszInstallationLocation, lpszBackupLocation, lpszBespokeID, lpszDate,
        lpszTime, lpszComment, lpszFixList, lpszFaultList, lpszRequiredFixes);
} catch (...) {
    return setup::ExportFailed("WriteToQMXHistoryFile", setup::kHistoryAppendFailed);
}

// The three arguments are ignored. On an exception, the result is taken from the library's rules:
// -1 in QmxSetup and 0 in SetupAssist.
QMX_EXPORT int QMX_API UninstInitialize(void*, void*, long) try {
    setup::ModuleStateGuard guard;
    return setup::RunUninstInitialize(setup::ThisLibrary(), setup::ThisLibraryPackageSteps());
} catch (...) {
    return setup::ExportFailed("UninstInitialize", setup::ThisLibrary().uninstInitializeFailure);
}

// Does no work beyond the guard, whose destructor still flushes registry changes on the way out.
QMX_EXPORT int QMX_API UninstUnInitialize(void*, void*, long) try {
    setup::ModuleStateGuard guard;
    return setup::kUninstUnInitializeDone;
} catch (...) {
    // Even a failure reports the done value and shows no box, so the caller cannot tell the two
    // apart.
    return setup::ExportFailed("UninstUnInitialize", setup::kUninstUnInitializeDone,
                               /*showBox=*/false);
}
