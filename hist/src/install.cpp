// Store set-up: makes sure the vendor and history directories exist below
// the base directory, which itself must already be there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/durable.h"
#include "hist_internal.h"

namespace {

// Opens the folder Name in Parent, creating it when it is missing; -1 when
// it cannot be made, or something that is not a folder is in its place. A
// new folder gets exactly the flavour's permissions and is made durable.
int EnsureDirectory(int Parent, const std::string& Path, const char* Name) {
    HistTrace("Checking path %s", Path.c_str());
    int fd = HistOpenStoreFolder(Parent, Name);
    if (fd >= 0) {
        HistTrace(" - OK\n");
        return fd;
    }
    int err = errno;
    HistTrace(" - failed\n");
    errno = err;
    if (err != ENOENT) return -1;
    // Another installer may create it between the check and here.
    bool created = ::mkdirat(Parent, Name, HistNewDirMode()) == 0;
    if (!created && errno != EEXIST) return -1;
    fd = HistOpenStoreFolder(Parent, Name);
    if (fd >= 0 && created) {
        HistTrace("Created directory\n");
        // A folder that may not outlive a crash is not made: it goes again.
        if (::fchmod(fd, HistNewDirMode()) != 0 || !qmx::common::SyncFolder(fd) ||
            !qmx::common::SyncFolder(Parent)) {
            int err = errno;
            ::close(fd);
            ::unlinkat(Parent, Name, AT_REMOVEDIR);
            errno = err;
            return -1;
        }
    }
    return fd;
}

}  // namespace

int HistInstall(void) {
    char base[HIST_PATH_SIZE];
    if (GetBaseDirectory(base, sizeof base) != 0) return HIST_INSTALL_NO_BASE;
    std::string path(base);
    HistTrace("Checking path %s", path.c_str());
    int dir = ::open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A base that is there but no folder: it is the folder below that
    // cannot be made.
    bool present = dir >= 0 || errno == ENOTDIR;
    HistTrace(present ? " - OK\n" : " - failed\n");
    if (dir < 0) return present ? HIST_INSTALL_NO_VENDOR : HIST_INSTALL_NO_BASE;
    // Nothing is made in a base someone else could change; below it, a
    // folder of the store's owner that others may write is let through for
    // the caller to tighten, but one someone else owns is never taken on.
    if (!HistTrustedFolder(dir, path, false)) {
        int err = errno;
        ::close(dir);
        errno = err;
        return HIST_INSTALL_NO_BASE;
    }
    int rc = HIST_INSTALL_DONE;
    const char* folders[] = {kHistVendorDir, kHistHistoryDir};
    const int notMade[] = {HIST_INSTALL_NO_VENDOR, HIST_INSTALL_NO_HISTORY};
    for (int i = 0; i < 2; ++i) {
        path += HistSeparator();
        path += folders[i];
        int below = EnsureDirectory(dir, path, folders[i]);
        if (below >= 0 && !HistTrustedFolder(below, path, true)) {
            int err = errno;
            ::close(below);
            errno = err;
            below = -1;
        }
        int err = errno;
        ::close(dir);
        errno = err;
        dir = below;
        if (dir < 0) {
            // Something other than a folder in the way counts as present: it
            // is the folder below it that cannot be made.
            rc = errno == ENOTDIR || errno == ELOOP ? HIST_INSTALL_NO_HISTORY : notMade[i];
            break;
        }
    }
    // The lock only the owner may hold: made, or put in place of one that
    // someone else could have opened.
    if (dir >= 0 && HistResetLockFile(dir) < 0) rc = HIST_INSTALL_NO_HISTORY;
    if (dir >= 0) ::close(dir);
    return rc;
}
