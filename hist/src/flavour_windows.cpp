// Windows build (the library the setup libraries load as "qmxhist.dll").
// The store lives in the Windows directory of the simulated machine named
// by $QMX_MACHINE (machine.ini's "windows", C:\WINDOWS by default). The
// machine is the only door to the host: the folder is found by the
// platform's path rules, so its spelling is matched without case and a
// link that leads out of the machine, dangling or not, is refused.
// Host paths use "/" because a backslash is an ordinary file-name byte here.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hist_internal.h"
#include "machine/machine.h"

int qmxhist::GetBaseDirectory(char* PathBuf, size_t Size) {
    if (PathBuf == nullptr || Size == 0) return 1;
    PathBuf[0] = '\0';
    std::unique_ptr<qmx::platform::MachinePaths> m = qmx::platform::OpenMachinePaths();
    if (!m) return 1;
    const std::string windows = m->config.windowsDir;
    std::string base, store;
    // The store's own folders are checked too: records must not land
    // outside the machine through a link below the Windows directory.
    const std::string history = windows + "\\" + kHistVendorDir + "\\" + kHistHistoryDir;
    if (m->files->ToHostPathForWrite(windows, &base) != qmx::platform::kOk ||
        m->files->ToHostPathForWrite(history, &store) != qmx::platform::kOk)
        return 1;
    if (base.size() >= Size) return 1;
    std::memcpy(PathBuf, base.c_str(), base.size() + 1);
    return 0;
}

const char* qmxhist::HistSeparator() {
    return "/";
}

// Read and write for the owner: the platform's read and write permission flags.
mode_t qmxhist::HistNewFileMode() {
    return S_IRUSR | S_IWUSR;
}

mode_t qmxhist::HistNewDirMode() {
    return 0755;
}

bool qmxhist::HistUnknownTypeIsError() {
    return true;
}
