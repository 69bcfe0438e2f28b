// Error exits of the qmxhist tool.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "tool.h"

namespace tool {

namespace {
ExitHook exitHook = nullptr;
}  // namespace

void SetExitHook(ExitHook hook) { exitHook = hook; }

void Exit(int status) {
    if (exitHook != nullptr) exitHook(status);
    exit(status);
}

void ErrExit(const char* format, ...) {
    fputs("qmxhist: ERROR ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    Exit(4);
}

void ErrFile(const HIST__FILE* file, int code) {
    char text[128];
    snprintf(text, sizeof text, "%d.%d: %s", file->Major, file->Minor, HistErrToString(code));
    ErrExit("Cannot access history file for %s %s", file->Name != nullptr ? file->Name : "", text);
}

char StatusLetter(int status) {
    // clang-format off
    switch (status) {
        case 1: return 'T';
        case 2: return 'V';
        case 3: return 'U';
        case 4: return 'B';
        default: return ' ';
    }
    // clang-format on
}

}  // namespace tool
