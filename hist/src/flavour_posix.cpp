// POSIX build: the store lives under /etc, or under $QMXHIST_BASEDIR so that
// tests and unprivileged users can keep a store anywhere.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "hist_internal.h"

int qmxhist::GetBaseDirectory(char* PathBuf, size_t Size) {
    if (PathBuf == nullptr || Size == 0) return 1;
    PathBuf[0] = '\0';
    const char* env = std::getenv("QMXHIST_BASEDIR");
    int n = (env != nullptr && env[0] != '\0') ? std::snprintf(PathBuf, Size, "%s", env)
                                               : std::snprintf(PathBuf, Size, "%s%s", "/", "etc");
    if (n < 0 || static_cast<size_t>(n) >= Size) {
        PathBuf[0] = '\0';
        return 1;
    }
    return 0;
}

const char* qmxhist::HistSeparator() {
    return "/";
}

mode_t qmxhist::HistNewFileMode() {
    return 0644;
}

mode_t qmxhist::HistNewDirMode() {
    return 0755;
}

bool qmxhist::HistUnknownTypeIsError() {
    return false;
}
