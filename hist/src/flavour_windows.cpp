// Windows build (the library the setup libraries load as "qmxhist.dll").
// The store lives in the Windows directory, C:\WINDOWS, of the simulated
// machine named by $QMX_MACHINE; on this host that is $QMX_MACHINE/C/WINDOWS.
// Host paths use "/" because a backslash is an ordinary file-name byte here.
// Routing this through the platform layer later only touches this file.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "hist_internal.h"

int GetBaseDirectory(char* PathBuf, size_t Size) {
    if (PathBuf == nullptr || Size == 0) return 1;
    PathBuf[0] = '\0';
    const char* machine = std::getenv("QMX_MACHINE");
    if (machine == nullptr || machine[0] == '\0') return 1;
    int n = std::snprintf(PathBuf, Size, "%s/C/WINDOWS", machine);
    if (n < 0 || static_cast<size_t>(n) >= Size) {
        PathBuf[0] = '\0';
        return 1;
    }
    return 0;
}

const char* HistSeparator() {
    return "/";
}

// Read and write for the owner: the platform's read and write permission flags.
mode_t HistNewFileMode() {
    return S_IRUSR | S_IWUSR;
}

mode_t HistNewDirMode() {
    return 0755;
}

bool HistUnknownTypeIsError() {
    return true;
}
