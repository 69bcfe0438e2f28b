/* A stand-in for the history library, loaded as "qmxhist.dll" by the history
 * bridge's tests. Built once per variant: FAKE_NO_<NAME> leaves that entry
 * point out. Results come from the environment (FAKE_HIST_INSTALL_RC,
 * FAKE_HIST_QUERY_RC, FAKE_HIST_APPEND_RC; default 0, 1, 0) and every call
 * is appended as one line to the file named by FAKE_HIST_LOG. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_API __attribute__((visibility("default")))

static int EnvInt(const char* name, int fallback) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

static void Log(const char* fmt, ...) {
    const char* path = getenv("FAKE_HIST_LOG");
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

#ifndef FAKE_NO_INSTALL
FAKE_API int HistInstall(void) {
    Log("HistInstall");
    return EnvInt("FAKE_HIST_INSTALL_RC", 0);
}
#endif

#ifndef FAKE_NO_APPEND
FAKE_API int HistAppendFlat(const char* Product, const char* Version, const char* Type,
                            const char* Operation, const char* Name, const char* Location,
                            const char* Backup, const char* Bespoke, const char* Date,
                            const char* Time, const char* Comment, const char* Details,
                            const char* Fixed, const char* Required) {
    Log("HistAppendFlat|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s", Product, Version, Type,
        Operation, Name, Location, Backup, Bespoke, Date, Time, Comment, Details, Fixed, Required);
    return EnvInt("FAKE_HIST_APPEND_RC", 0);
}
#endif

#ifndef FAKE_NO_ERRTOSTRING
FAKE_API void HistErrToStringFlat(char* Buf, int Err) {
    Log("HistErrToStringFlat|%d", Err);
    snprintf(Buf, 36, "fake message %d", Err);
}
#endif

#ifndef FAKE_NO_QUERY
FAKE_API int HistQueryFlat(const char* Product, const char* Version, const char* SType) {
    Log("HistQueryFlat|%s|%s|%s", Product, Version, SType);
    return EnvInt("FAKE_HIST_QUERY_RC", 1);
}
#endif
