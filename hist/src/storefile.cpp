// Opening the store's folders and files, and the locks that order the
// processes using them. Below the base directory nothing is followed and
// nothing is waited on: a link, FIFO, socket or device where a store file or
// folder belongs is refused, whoever put it there.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/temp_file.h"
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

int qmxhist::HistOpenStoreFolder(int Parent, const char* Name) {
    int fd;
    do {
        fd = ::openat(Parent, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int qmxhist::HistOpenHistoryFolder() {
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

bool qmxhist::HistTrustedFile(int Dir, int Fd) {
    struct stat folder;
    struct stat file;
    if (::fstat(Dir, &folder) != 0 || ::fstat(Fd, &file) != 0) return false;
    if (file.st_nlink == 1 && file.st_uid == folder.st_uid) return true;
    errno = EPERM;
    return false;
}

int qmxhist::HistOpenStoreFile(int Dir, const char* Name, int Flags) {
    int fd;
    do {
        fd = ::openat(Dir, Name, Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // A file another user put in place, or one linked in from elsewhere, is
    // read but never written: the store's owner would be writing into it.
    const bool writing = (Flags & O_ACCMODE) != O_RDONLY;
    if (!IsRegular(fd) || (writing && !HistTrustedFile(Dir, fd))) {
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

namespace {

constexpr long kDefaultLockWait = 10;     // seconds
constexpr long kLongestLockWait = 86400;  // what QMXHIST_LOCK_TIMEOUT may ask for

// Open-file-description locks: held for the descriptor, not the process, so
// two handles of one process exclude each other too, and they go away with a
// process that dies. Never waits.
int TryLock(int Fd, short Type) {
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = Type;
    lk.l_whence = SEEK_SET;
    int rc;
    do {
        rc = ::fcntl(Fd, F_OFD_SETLK, &lk);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// The process holding a lock that keeps Type from Fd, where the system
// tells: a classic lock names its process, an open-file-description lock
// does not. 0 when unknown.
long Holder(int Fd, short Type) {
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = Type;
    lk.l_whence = SEEK_SET;
    if (::fcntl(Fd, F_GETLK, &lk) == 0 && lk.l_type != F_UNLCK && lk.l_pid > 0) return lk.l_pid;
    return 0;
}

double Seconds() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// "qmxhist: <history folder>/<Name>", for the lines about a wait.
void PrintWaitLine(const char* Name, const char* what, long pid) {
    char dir[HIST_PATH_SIZE];
    if (GetHistoryDirectory(dir, sizeof dir) != 0) dir[0] = '\0';
    std::fprintf(stderr, "qmxhist: %s%s%s: %s", dir, HistSeparator(), Name, what);
    if (pid > 0) std::fprintf(stderr, " (locked by process %ld)", pid);
    std::fputc('\n', stderr);
}

}  // namespace

long qmxhist::HistLockWaitSeconds() {
    const char* env = std::getenv("QMXHIST_LOCK_TIMEOUT");
    if (env == nullptr || env[0] == '\0') return kDefaultLockWait;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(env, &end, 10);
    if (errno != 0 || end == env || *end != '\0' || value < 0) return kDefaultLockWait;
    return value < kLongestLockWait ? value : kLongestLockWait;
}

int qmxhist::HistLockFile(int Fd, short Type, const char* Name) {
    if (TryLock(Fd, Type) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return -1;
    const long bound = HistLockWaitSeconds();
    const double start = Seconds();
    bool told = false;
    long pause = 1;  // milliseconds, growing to 50
    for (;;) {
        const double waited = Seconds() - start;
        if (waited >= static_cast<double>(bound)) break;
        if (!told && waited >= 1.0) {
            PrintWaitLine(Name, "waiting for the lock", Holder(Fd, Type));
            told = true;
        }
        struct timespec nap = {0, pause * 1000000};
        ::nanosleep(&nap, nullptr);
        if (pause < 50) pause *= 2;
        if (TryLock(Fd, Type) == 0) return 0;
        if (errno != EAGAIN && errno != EACCES) return -1;
    }
    char gaveUp[80];
    std::snprintf(gaveUp, sizeof gaveUp, "still locked after %ld s; gave up", bound);
    PrintWaitLine(Name, gaveUp, Holder(Fd, Type));
    errno = EWOULDBLOCK;
    return -1;
}

void qmxhist::HistUnlockFile(int Fd) {
    int err = errno;
    TryLock(Fd, F_UNLCK);
    errno = err;
}

bool qmxhist::HistFileMissing(int Dir, const char* Name) {
    struct stat st;
    return ::fstatat(Dir, Name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool qmxhist::HistNamesFile(int Dir, const char* Name, int Fd) {
    struct stat named;
    struct stat held;
    return ::fstatat(Dir, Name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(Fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool qmxhist::HistSyncFolder(int Dir) {
    return qmx::common::SyncFolder(Dir);
}
