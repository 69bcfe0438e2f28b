// SetupAssist's history and uninstaller exports: the shared implementations
// with SetupAssist's rules.
#include <cstring>

#include "setup_common/history_bridge.h"
#include "setup_common/uninst_hook.h"

using namespace qmx;

// Every argument is passed unchanged to the shared WriteHistoryRecord under SetupAssist's rules,
// and its code is returned as is; SetDefaultVersion writes its records through this export.
QMX_EXPORT int QMX_API WriteToQMXHistoryFile(
    const char* lpszProductName, const char* lpszVersion, const char* lpszEntryType,
    const char* lpszOperation, const char* lpszInstallerName, const char* lpszInstallationLocation,
    const char* lpszBackupLocation, const char* lpszBespokeID, const char* lpszDate,
    const char* lpszTime, const char* lpszComment, const char* lpszFixList,
    const char* lpszFaultList, const char* lpszRequiredFixes) {
    setup::ModuleStateGuard guard;
    return setup::WriteHistoryRecord(
        setup::kSetupAssistRules, lpszProductName, lpszVersion, lpszEntryType, lpszOperation,
        lpszInstallerName, lpszInstallationLocation, lpszBackupLocation, lpszBespokeID, lpszDate,
        lpszTime, lpszComment, lpszFixList, lpszFaultList, lpszRequiredFixes);
}

// The library keeps its own copy of the messages and never loads the
// history library for them.
QMX_EXPORT int QMX_API DecodeHistoryError(char* lpszBuffer, int nError) {
    setup::ModuleStateGuard guard;
    if (lpszBuffer != nullptr) {
        const char* text = setup::HistoryErrorText(nError);
        // The message is copied with its terminator and no size is passed, so the caller's buffer
        // must hold the longest message; the result is 0 for every code and for a null buffer.
        std::memcpy(lpszBuffer, text, std::strlen(text) + 1);
    }
    return 0;
}

QMX_EXPORT int QMX_API UninstInitialize(void*, void*, long) {
    setup::ModuleStateGuard guard;
    // All three parameters are ignored, and the shared initializer gets nullptr instead of a
    // handle.
    return setup::RunUninstInitialize(setup::kSetupAssistRules, nullptr);
}

QMX_EXPORT int QMX_API UninstUnInitialize(void*, void*, long) {
    setup::ModuleStateGuard guard;
    // Nothing is undone here, and the result is always 0.
    return 0;
}
