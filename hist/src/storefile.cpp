// Opening the store's folders and files, and the locks that order the
// processes using them. Below the base directory nothing is followed and
// nothing is waited on: a link, FIFO, socket or device where a store file or
// folder belongs is refused, whoever put it there.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "hist_internal.h"

namespace {

// Refuses anything but a regular file, with the errno the kernel itself
// gives when such a thing cannot be opened for writing.
bool IsRegular(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return false;
}

// Closes fd keeping errno: callers report the failure that came before.
void CloseKeepingErrno(int fd) {
    int err = errno;
    ::close(fd);
    errno = err;
}

}  // namespace

int HistOpenStoreFolder(int Parent, const char* Name) {
    int fd;
    do {
        fd = ::openat(Parent, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int HistOpenHistoryFolder() {
    char base[HIST_PATH_SIZE];
    if (GetBaseDirectory(base, sizeof base) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The base is the system's or the caller's choice: taken as named.
    int dir = ::open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char* name : {kHistVendorDir, kHistHistoryDir}) {
        if (dir < 0) return -1;
        int below = HistOpenStoreFolder(dir, name);
        CloseKeepingErrno(dir);
        dir = below;
    }
    return dir;
}

int HistOpenStoreFile(int Dir, const char* Name, int Flags) {
    int fd;
    do {
        fd = ::openat(Dir, Name, Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (!IsRegular(fd)) {
        CloseKeepingErrno(fd);
        return -1;
    }
    // Non-blocking was only for the open: a regular file never blocks.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

int HistLockFile(int Fd, short Type) {
    // Open-file-description locks: held for the descriptor, not the process,
    // so two handles of one process exclude each other too, and they go away
    // with a process that dies.
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = Type;
    lk.l_whence = SEEK_SET;
    int rc;
    do {
        rc = ::fcntl(Fd, F_OFD_SETLKW, &lk);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

void HistUnlockFile(int Fd) {
    int err = errno;
    HistLockFile(Fd, F_UNLCK);
    errno = err;
}

bool HistNamesFile(int Dir, const char* Name, int Fd) {
    struct stat named;
    struct stat held;
    return ::fstatat(Dir, Name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(Fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

void HistSyncFolder(int Dir) {
    int err = errno;
    ::fsync(Dir);
    errno = err;
}
