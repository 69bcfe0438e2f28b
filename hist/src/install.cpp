// Store set-up: makes sure the vendor and history directories exist below
// the base directory, which itself must already be there.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "hist_internal.h"

namespace {

bool PathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// 0 when the directory is there (of whatever kind) or was created.
int EnsureDirectory(const std::string& path, int failure) {
    HistTrace("Checking path %s", path.c_str());
    if (PathExists(path)) {
        HistTrace(" - OK\n");
        return 0;
    }
    HistTrace(" - failed\n");
    // Another installer may create it between the check and here.
    if (::mkdir(path.c_str(), HistNewDirMode()) != 0 && errno != EEXIST) return failure;
    HistTrace("Created directory\n");
    return 0;
}

}  // namespace

int HistInstall(void) {
    char base[HIST_PATH_SIZE];
    if (GetBaseDirectory(base, sizeof base) != 0) return 1;
    ::umask(0);
    std::string path(base);
    HistTrace("Checking path %s", path.c_str());
    if (!PathExists(path)) {
        HistTrace(" - failed\n");
        return 1;
    }
    HistTrace(" - OK\n");
    path += HistSeparator();
    path += "Veldmark";
    if (int rc = EnsureDirectory(path, 2); rc != 0) return rc;
    path += HistSeparator();
    path += "history";
    return EnsureDirectory(path, 3);
}
