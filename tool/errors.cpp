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
#include <unistd.h>

#include <string>
#include <string_view>

#include "common/text.h"
#include "qmxhist_face.h"
#include "tool.h"

namespace qmx::tool {

namespace {
ExitHook exitHook = nullptr;

bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

std::string Format(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// Values from the store reach error lines too (a product name from the
// master file, a path): on a terminal they are shown as the reports show them.
void Write(std::string_view text) {
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    if (!terminal) {
        fwrite(text.data(), 1, text.size(), stderr);
        return;
    }
    const bool endsLine = !text.empty() && text.back() == '\n';
    if (endsLine) text.remove_suffix(1);
    std::string shown;
    qmx::common::AppendVisible(shown, text);
    if (endsLine) shown += '\n';
    fwrite(shown.data(), 1, shown.size(), stderr);
}

void FirstLine(const char* format, va_list args) {
    Write("qmxhist: ERROR " + Format(format, args) + "\n");
}
}  // namespace

void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Write(Format(format, args));
    va_end(args);
}

void ErrLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FirstLine(format, args);
    va_end(args);
}

// The exit statuses scripts test, pinned: a renumbering fails the build.
static_assert(kExitOk == 0);
static_assert(kExitYes == 1);
static_assert(kExitNewer == 2);
static_assert(kExitNone == 1);
static_assert(kExitFailed == 1);
static_assert(kExitError == 4);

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
    Exit(kExitError);
}

bool HistoryFolderExists() {
    char dir[HIST_PATH_SIZE];
    struct stat st;
    return qmxhist::GetHistoryDirectory(dir, sizeof dir) == 0 && stat(dir, &st) == 0 &&
           S_ISDIR(st.st_mode);
}

void PrintWhere(const char* path, int err, const char* otherwise, const char* hint) {
    if (err == ENOENT) {
        // A file is missing because its folder is: say which, and the remedy.
        char base[HIST_PATH_SIZE];
        char dir[HIST_PATH_SIZE];
        if (qmxhist::GetBaseDirectory(base, sizeof base) == 0 && !Exists(base)) {
            Say("qmxhist: %s: %s; create it or set QMXHIST_BASEDIR to the store's folder\n", base,
                strerror(err));
            return;
        }
        if (qmxhist::GetHistoryDirectory(dir, sizeof dir) == 0 && !Exists(dir)) {
            Say("qmxhist: %s: %s; run qmxhist -k to create the store\n", dir, strerror(err));
            return;
        }
    }
    const char* reason = err != 0 ? strerror(err) : (otherwise != nullptr ? otherwise : "failed");
    const bool hinted = err == ENOENT && hint != nullptr;
    Say("qmxhist: %s: %s%s%s\n", path, reason, hinted ? "; " : "", hinted ? hint : "");
}

void ErrExitAt(const char* path, int err, const char* otherwise, const char* hint,
               const char* format, ...) {
    va_list args;
    va_start(args, format);
    FirstLine(format, args);
    va_end(args);
    PrintWhere(path, err, otherwise, hint);
    Exit(kExitError);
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
    return qmxhist::GetFilePath(path, sizeof path, file) == 0;
}

void MasterPath(char (&path)[HIST_PATH_SIZE]) {
    HIST__FILE master;
    qmxhist::GetMasterFile(&master);
    qmxhist::GetFilePath(path, sizeof path, &master);
}

ReadError UnreadableFile(const char* path, const char* name, int code, int err) {
    if (code == HIST_ERR_FORMAT) {
        const int dir = qmxhist::HistOpenHistoryFolder();
        qmxhist::HistFileCheck check;
        const bool looked = dir >= 0 && qmxhist::HistCheckFile(dir, name, check) == 0;
        if (dir >= 0) close(dir);
        if (looked && !check.bad.empty())
            return {path, check.bad.front().line,
                    "record does not parse: " + check.bad.front().why};
        if (looked && !check.tailIsRecord)
            return {path, check.tailLine, "bytes after the last line feed are no record's start"};
    }
    return {path, 0, err != 0 ? strerror(err) : HistErrToString(code)};
}

void PrintUnreadable(const ReadError& error) {
    // The line number goes through the format, not a literal + string, which
    // GCC 12 at -O3 takes for an overlapping copy (-Wrestrict).
    if (error.line > 0)
        Say("qmxhist: %s:%zu: %s; qmxhist --check names all that readers refuse\n",
            error.path.c_str(), error.line, error.reason.c_str());
    else
        Say("qmxhist: %s: %s; qmxhist --check names all that readers refuse\n", error.path.c_str(),
            error.reason.c_str());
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
    } else if (err == ENOENT) {
        PrintWhere(path, err, HistErrToString(code), "qmxhist -q lists the installed releases");
    } else {
        PrintUnreadable(UnreadableFile(path, strrchr(path, '/') + 1, code, err));
    }
}

void ErrFile(const HIST__FILE* file, int code) {
    FileErrorLines(file, code);
    Exit(kExitError);
}

char StatusLetter(int status) {
    return qmxhist::HistStatusLetter(status);
}

}  // namespace qmx::tool
