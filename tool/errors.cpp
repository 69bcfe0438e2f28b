// Error exits of the qmxhist tool.
//
// The first line of an error is the one scripts have always matched; a second
// line, where a file of the store is involved, names it and the system's
// reason, and what to do when the store itself is missing.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/text.h"
#include "hist_internal.h"
#include "tool.h"

namespace qmx::tool {

namespace {
ExitHook exitHook = nullptr;

bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

void FirstLine(const char* format, va_list args) {
    fputs("qmxhist: ERROR ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}
}  // namespace

void ErrLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FirstLine(format, args);
    va_end(args);
}

void SetExitHook(ExitHook hook) {
    exitHook = hook;
}

void Exit(int status) {
    if (exitHook != nullptr) exitHook(status);
    exit(status);
}

void ErrExit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FirstLine(format, args);
    va_end(args);
    Exit(4);
}

void PrintWhere(const char* path, int err, const char* otherwise, const char* hint) {
    if (err == ENOENT) {
        // A file is missing because its folder is: say which, and the remedy.
        char base[HIST_PATH_SIZE];
        char dir[HIST_PATH_SIZE];
        if (GetBaseDirectory(base, sizeof base) == 0 && !Exists(base)) {
            fprintf(stderr,
                    "qmxhist: %s: %s; create it or set QMXHIST_BASEDIR to the store's folder\n",
                    base, strerror(err));
            return;
        }
        if (GetHistoryDirectory(dir, sizeof dir) == 0 && !Exists(dir)) {
            fprintf(stderr, "qmxhist: %s: %s; run qmxhist -k to create the store\n", dir,
                    strerror(err));
            return;
        }
    }
    fprintf(stderr, "qmxhist: %s: %s", path,
            err != 0 ? strerror(err) : (otherwise != nullptr ? otherwise : "failed"));
    if (err == ENOENT && hint != nullptr) fprintf(stderr, "; %s", hint);
    fputc('\n', stderr);
}

void ErrExitAt(const char* path, int err, const char* otherwise, const char* hint,
               const char* format, ...) {
    va_list args;
    va_start(args, format);
    FirstLine(format, args);
    va_end(args);
    PrintWhere(path, err, otherwise, hint);
    Exit(4);
}

int SystemError(int code, int err) {
    // Only these results come from a failed open, read, stat or write; the
    // rest are answers about the arguments or the file's contents.
    switch (code) {
        case HIST_ERR_OPEN:
        case HIST_ERR_CREATE:
        case HIST_ERR_READ:
        case HIST_ERR_STAT:
        case HIST_ERR_WRITE:
        case HIST_ERR_MASTER:
            return err;
        default:
            return 0;
    }
}

bool ReleasePath(const HIST__FILE* file, char (&path)[HIST_PATH_SIZE]) {
    return GetFilePath(path, sizeof path, file) == 0;
}

void MasterPath(char (&path)[HIST_PATH_SIZE]) {
    HIST__FILE master;
    GetMasterFile(&master);
    GetFilePath(path, sizeof path, &master);
}

void FileErrorLines(const HIST__FILE* file, int code) {
    const int err = SystemError(code, errno);
    char text[128];
    snprintf(text, sizeof text, "%d.%d: %s", file->Major, file->Minor, HistErrToString(code));
    const char* name = qmx::common::OrEmpty(file->Name);
    ErrLine("Cannot access history file for %s %s", name, text);
    char path[HIST_PATH_SIZE];
    if (!ReleasePath(file, path)) {
        PrintWhere(name, 0, kBadProductName);
    } else {
        PrintWhere(path, err, HistErrToString(code), "qmxhist -q lists the installed releases");
    }
}

void ErrFile(const HIST__FILE* file, int code) {
    FileErrorLines(file, code);
    Exit(4);
}

char StatusLetter(int status) {
    return HistStatusLetter(status);
}

}  // namespace qmx::tool
