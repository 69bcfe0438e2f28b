/* A stand-in for the ODBC installer library, loaded as ODBCCP32.DLL by
 * QmxSetup's tests where the real installer cannot show a behaviour: the
 * order of removals, releases of the driver manager, several or endless
 * error records, a failing call. Every call is appended as one line to the
 * file named by FAKE_ODBC_LOG. FAKE_ODBC_FAIL names the one function that
 * fails, leaving FAKE_ODBC_ERRORS error records (default 1);
 * FAKE_ODBC_ERROR_RC, when set, is what every SQLInstallerError call
 * answers. Built with FAKE_NO_REMOVE_DSN the library lacks
 * SQLRemoveDSNFromIni. */
#include <odbcinst.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_API __attribute__((visibility("default")))

static int pendingErrors;

static void Log(const char* fmt, ...) {
    const char* path = getenv("FAKE_ODBC_LOG");
    if (!path || !*path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    va_list args;
    va_start(args, fmt);
    vfprintf(f, fmt, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

static BOOL Outcome(const char* function) {
    const char* fail = getenv("FAKE_ODBC_FAIL");
    pendingErrors = 0;
    if (!fail || strcmp(fail, function) != 0) return 1;
    const char* n = getenv("FAKE_ODBC_ERRORS");
    pendingErrors = n && *n ? atoi(n) : 1;
    return 0;
}

FAKE_API BOOL SQLInstallDriverManager(LPSTR lpszPath, WORD cbPathMax, WORD* pcbPathOut) {
    Log("SQLInstallDriverManager|%u", cbPathMax);
    snprintf(lpszPath, cbPathMax, "C:\\WINDOWS\\system32");
    if (pcbPathOut) *pcbPathOut = (WORD)strlen(lpszPath);
    return Outcome("SQLInstallDriverManager");
}

FAKE_API BOOL SQLInstallDriverEx(LPCSTR lpszDriver, LPCSTR lpszPathIn, LPSTR lpszPathOut,
                                 WORD cbPathOutMax, WORD* pcbPathOut, WORD fRequest,
                                 LPDWORD lpdwUsageCount) {
    char entries[1024] = "";
    for (const char* p = lpszDriver; *p; p += strlen(p) + 1) {
        if (entries[0]) strncat(entries, "|", sizeof entries - strlen(entries) - 1);
        strncat(entries, p, sizeof entries - strlen(entries) - 1);
    }
    Log("SQLInstallDriverEx|%u|%s|%s|%u", fRequest, lpszPathIn ? lpszPathIn : "(null)", entries,
        cbPathOutMax);
    snprintf(lpszPathOut, cbPathOutMax, "C:\\WINDOWS\\system32");
    if (pcbPathOut) *pcbPathOut = (WORD)strlen(lpszPathOut);
    if (lpdwUsageCount) *lpdwUsageCount = 1;
    return Outcome("SQLInstallDriverEx");
}

FAKE_API BOOL SQLRemoveDriver(LPCSTR lpszDriver, BOOL fRemoveDSN, LPDWORD lpdwUsageCount) {
    Log("SQLRemoveDriver|%s|%d", lpszDriver, fRemoveDSN);
    if (lpdwUsageCount) *lpdwUsageCount = 0;
    return Outcome("SQLRemoveDriver");
}

FAKE_API BOOL SQLRemoveDriverManager(LPDWORD lpdwUsageCount) {
    Log("SQLRemoveDriverManager");
    if (lpdwUsageCount) *lpdwUsageCount = 0;
    return Outcome("SQLRemoveDriverManager");
}

FAKE_API BOOL SQLRemoveTranslator(LPCSTR lpszTranslator, LPDWORD lpdwUsageCount) {
    Log("SQLRemoveTranslator|%s", lpszTranslator);
    if (lpdwUsageCount) *lpdwUsageCount = 0;
    return Outcome("SQLRemoveTranslator");
}

#ifndef FAKE_NO_REMOVE_DSN
FAKE_API BOOL SQLRemoveDSNFromIni(LPCSTR lpszDSN) {
    Log("SQLRemoveDSNFromIni|%s", lpszDSN);
    return Outcome("SQLRemoveDSNFromIni");
}
#endif

FAKE_API SQLRETURN SQLInstallerError(WORD iError, DWORD* pfErrorCode, LPSTR lpszErrorMsg,
                                     WORD cbErrorMsgMax, WORD* pcbErrorMsg) {
    const char* forced = getenv("FAKE_ODBC_ERROR_RC");
    if (forced && *forced) {
        snprintf(lpszErrorMsg, cbErrorMsgMax, "endless error %u", iError);
        return (SQLRETURN)atoi(forced);
    }
    if (iError < 1 || iError > pendingErrors) return SQL_NO_DATA;
    if (pfErrorCode) *pfErrorCode = ODBC_ERROR_GENERAL_ERR;
    snprintf(lpszErrorMsg, cbErrorMsgMax, "fake installer error %u", iError);
    if (pcbErrorMsg) *pcbErrorMsg = (WORD)strlen(lpszErrorMsg);
    return SQL_SUCCESS;
}
