// Opening the store's folders and files, and the lock that orders the
// processes using them. Below the base directory nothing is followed and
// nothing is waited on: a link, FIFO, socket or device where a store file or
// folder belongs is refused, whoever put it there. The store is trusted only
// as far as it belongs to root (or to the effective user, for a user's own
// store) and nobody else can change it: from the base directory down, every
// folder, and every file read or written.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/durable.h"
#include "hist_internal.h"

namespace {

// Refuses anything but a regular file, with the errno the kernel itself
// gives when such a thing cannot be opened for writing.
bool IsRegular(int Fd) {
    struct stat st;
    if (::fstat(Fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return false;
}

// Closes fd keeping errno: callers report the failure that came before.
void CloseKeepingErrno(int Fd) {
    int err = errno;
    ::close(Fd);
    errno = err;
}

}  // namespace

namespace {

// A folder or file whose owner or mode lets someone other than the store's
// owner change it: the reason, for the line naming it; empty when sound.
std::string Distrust(const struct stat& St, bool OwnerKnown, uid_t Owner) {
    char why[160];
    const bool ownerOk = OwnerKnown ? St.st_uid == Owner : HistTrustedOwner(St.st_uid);
    if (!ownerOk) {
        if (OwnerKnown) {
            std::snprintf(why, sizeof why, "owned by uid %ld, not by the store's owner (uid %ld)",
                          static_cast<long>(St.st_uid), static_cast<long>(Owner));
        } else if (::geteuid() == 0) {
            std::snprintf(why, sizeof why, "owned by uid %ld, not by root",
                          static_cast<long>(St.st_uid));
        } else {
            std::snprintf(why, sizeof why, "owned by uid %ld, neither by root nor by uid %ld",
                          static_cast<long>(St.st_uid), static_cast<long>(::geteuid()));
        }
        return why;
    }
    if ((St.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(why, sizeof why, "writable by group or others (mode %04o)",
                      static_cast<unsigned>(St.st_mode & 07777));
        return why;
    }
    if (!S_ISDIR(St.st_mode) && St.st_nlink != 1) {
        std::snprintf(why, sizeof why, "has %ld links: another name can change it",
                      static_cast<long>(St.st_nlink));
        return why;
    }
    return {};
}

// "qmxhist: <Path>: <Why>; not trusted", once per path and reason in a
// thread: a report opens the same folders many times.
void SayUntrusted(const std::string& Path, const std::string& Why) {
    thread_local std::string said;
    std::string line =
        "qmxhist: " + Path + ": " + Why + "; not trusted, run qmxhist -k or --check\n";
    if (line == said) return;
    said = line;
    std::fputs(line.c_str(), stderr);
}

// The path of Name in the history folder, for the lines on stderr.
std::string StorePath(const char* Name) {
    char dir[HIST_PATH_SIZE];
    if (GetHistoryDirectory(dir, sizeof dir) != 0) dir[0] = '\0';
    return std::string(dir) + HistSeparator() + Name;
}

// Checks the folder or file open on Fd, at Path; false with errno EPERM
// (said on stderr) when it cannot be trusted. Loose: a mode that lets group
// or others write is let through, for -k to tighten.
bool CheckTrust(int Fd, const std::string& Path, bool OwnerKnown, uid_t Owner, bool Loose,
                struct stat* Out = nullptr) {
    struct stat st;
    if (::fstat(Fd, &st) != 0) return false;
    if (Out != nullptr) *Out = st;
    if (Loose) st.st_mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    const std::string why = Distrust(st, OwnerKnown, Owner);
    if (why.empty()) return true;
    SayUntrusted(Path, why);
    errno = EPERM;
    return false;
}

}  // namespace

bool qmxhist::HistTrustedOwner(uid_t Uid) {
    return Uid == 0 || Uid == ::geteuid();
}

bool qmxhist::HistTrustedFolder(int Fd, const std::string& Path, bool Loose) {
    return CheckTrust(Fd, Path, false, 0, Loose);
}

int qmxhist::HistOpenStoreFolder(int Parent, const char* Name) {
    int fd;
    do {
        fd = ::openat(Parent, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int qmxhist::HistOpenStoreFolders(int* Vendor, HistFolderCheck Check) {
    const bool checked = Check != HistFolderCheck::kNone;
    const bool loose = Check == HistFolderCheck::kLoose;
    if (Vendor != nullptr) *Vendor = -1;
    char base[HIST_PATH_SIZE];
    if (GetBaseDirectory(base, sizeof base) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The base is the system's or the caller's choice: taken as named, but
    // trusted only as the folders below it are (what is above it is the
    // system's). Each folder is checked through the descriptor that is then
    // walked on from, so nothing can be swapped in between.
    std::string path(base);
    int dir = ::open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0 && checked && !CheckTrust(dir, path, false, 0, false)) {
        CloseKeepingErrno(dir);
        return -1;
    }
    for (const char* name : {kHistVendorDir, kHistHistoryDir}) {
        if (dir < 0) return -1;
        path += HistSeparator();
        path += name;
        int below = HistOpenStoreFolder(dir, name);
        if (below >= 0 && checked && !CheckTrust(below, path, false, 0, loose)) {
            CloseKeepingErrno(below);
            below = -1;
        }
        if (below >= 0 && Vendor != nullptr && name == kHistVendorDir) {
            *Vendor = ::fcntl(below, F_DUPFD_CLOEXEC, 0);
            if (*Vendor < 0) {
                CloseKeepingErrno(below);
                below = -1;
            }
        }
        CloseKeepingErrno(dir);
        dir = below;
    }
    if (dir < 0 && Vendor != nullptr && *Vendor >= 0) {
        CloseKeepingErrno(*Vendor);
        *Vendor = -1;
    }
    return dir;
}

int qmxhist::HistOpenHistoryFolder() {
    return HistOpenStoreFolders(nullptr, HistFolderCheck::kStrict);
}

bool qmxhist::HistTrustedFile(int Dir, int Fd) {
    struct stat folder;
    struct stat file;
    if (::fstat(Dir, &folder) != 0 || ::fstat(Fd, &file) != 0) return false;
    if (file.st_nlink == 1 && file.st_uid == folder.st_uid) return true;
    errno = EPERM;
    return false;
}

int qmxhist::HistOpenStoreFile(int Dir, const char* Name, int Flags, bool Trusting) {
    int fd;
    do {
        fd = ::openat(Dir, Name, Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // A file another user put in place or may change, or one linked in from
    // elsewhere, is neither read nor written: it could say anything, and the
    // store's owner would be writing into it.
    struct stat folder;
    if (!IsRegular(fd) ||
        (Trusting && (::fstat(Dir, &folder) != 0 ||
                      !CheckTrust(fd, StorePath(Name), true, folder.st_uid, false)))) {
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

// The lock is two bytes of the lock file, both taken by a writer: the first
// is the turn, which writers queue for and which holds new readers off while
// a writer has it; the second is the store, which a reader holds while it
// reads. A reader takes the turn shared only for the moment it takes the
// store, so a stream of readers cannot keep a writer waiting for its turn,
// and a writer with its turn waits only for the readers already reading.
constexpr off_t kTurnByte = 0;
constexpr off_t kStoreByte = 1;

struct flock Range(short Type, off_t Start, off_t Len) {
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = Type;
    lk.l_whence = SEEK_SET;
    lk.l_start = Start;
    lk.l_len = Len;
    return lk;
}

// Open-file-description locks: held for the descriptor, not the process, so
// two handles of one process exclude each other too, and they go away with a
// process that dies. Never waits.
int TryLock(int Fd, struct flock Lk) {
    int rc;
    do {
        rc = ::fcntl(Fd, F_OFD_SETLK, &Lk);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// One wait for a lock in the kernel, where waiters queue. A helper thread
// blocks in it on its own descriptor of the same open file, so that the
// caller can stop waiting when the bound runs out; a helper whose caller has
// gone closes its descriptor once the lock comes, which gives it up.
struct Waiter {
    std::mutex lock;
    std::condition_variable woken;
    bool done = false;
    int rc = -1;
    int err = 0;
};

// Waits until the lock Lk on Fd is granted or the time until Deadline has
// passed: 0, or -1 with errno (EWOULDBLOCK when the time ran out).
int WaitFor(int Fd, struct flock Lk, std::chrono::steady_clock::time_point Deadline) {
    const int fd = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    auto waiter = std::make_shared<Waiter>();
    try {
        std::thread([waiter, fd, Lk]() mutable {
            int rc;
            do {
                rc = ::fcntl(fd, F_OFD_SETLKW, &Lk);
            } while (rc != 0 && errno == EINTR);
            const int err = errno;
            // Only the caller's descriptor holds the lock from here on; a
            // caller that gave up has closed its own, so this gives it up.
            ::close(fd);
            std::lock_guard<std::mutex> hold(waiter->lock);
            waiter->done = true;
            waiter->rc = rc;
            waiter->err = err;
            waiter->woken.notify_all();
        }).detach();
    } catch (...) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    std::unique_lock<std::mutex> hold(waiter->lock);
    if (!waiter->woken.wait_until(hold, Deadline, [&] { return waiter->done; })) {
        errno = EWOULDBLOCK;
        return -1;
    }
    errno = waiter->err;
    return waiter->rc;
}

// The process holding the lock that keeps Lk from Fd: the system names it
// for a classic lock; a writer of the store (an open-file-description lock,
// which the system does not name) wrote itself into the lock file. 0 when
// unknown.
long Holder(int Fd, struct flock Lk) {
    struct flock found = Lk;
    if (::fcntl(Fd, F_OFD_GETLK, &found) == 0 && found.l_type != F_UNLCK && found.l_pid > 0)
        return found.l_pid;
    if (Lk.l_start != kTurnByte) return 0;  // readers hold the store byte
    char buf[32];
    const ssize_t n = ::pread(Fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = '\0';
    char* end = nullptr;
    const long pid = std::strtol(buf, &end, 10);
    return end != buf && pid > 0 ? pid : 0;
}

// The lock file's path, for the lines on stderr.
std::string LockPath() {
    std::string path = StorePath("");
    path.resize(path.size() - std::strlen(HistSeparator()));
    const size_t sep = path.rfind(HistSeparator());
    path.resize(sep == std::string::npos ? 0 : sep);
    return path + HistSeparator() + kHistLockName;
}

// "qmxhist: <lock file>: ...", for the lines about a wait.
void PrintWaitLine(const char* What, long Pid) {
    std::fprintf(stderr, "qmxhist: %s: %s", LockPath().c_str(), What);
    if (Pid > 0) std::fprintf(stderr, " (locked by process %ld)", Pid);
    std::fputc('\n', stderr);
}

// Takes the lock Lk on Fd, waiting as HistLockWaitSeconds says from Start:
// after a second a line on stderr says what it waits for (the holder named
// when it is a writer), and when the time runs out another says the call
// gave up. 0, or -1 with errno (EWOULDBLOCK when the wait ran out).
int Take(int Fd, struct flock Lk, std::chrono::steady_clock::time_point Start, bool* Told) {
    if (TryLock(Fd, Lk) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return -1;
    using std::chrono::seconds;
    const long bound = HistLockWaitSeconds();
    const auto deadline = Start + seconds(bound);
    const long pid = Holder(Fd, Lk);
    int rc = -1;
    errno = EWOULDBLOCK;
    if (bound > 0 && !*Told) {
        rc = WaitFor(Fd, Lk, std::min(deadline, Start + seconds(1)));
        if (rc != 0 && errno == EWOULDBLOCK && bound > 1) {
            PrintWaitLine("waiting for the lock", pid);
            *Told = true;
        }
    }
    if (rc != 0 && errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline)
        rc = WaitFor(Fd, Lk, deadline);
    if (rc == 0) return 0;
    if (errno != EWOULDBLOCK) return -1;
    char gaveUp[80];
    std::snprintf(gaveUp, sizeof gaveUp, "still locked after %ld s; gave up", bound);
    PrintWaitLine(gaveUp, pid);
    errno = EWOULDBLOCK;
    return -1;
}

// The folder above the history folder open on Dir, where the lock file is:
// the store's own as far as the history folder is (only its owner can move
// it). -1 with errno set.
int VendorOf(int Dir) {
    int fd;
    do {
        fd = ::openat(Dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Closes the lock file open on Fd after a wait that failed, giving up what
// it holds at once: a helper still waiting keeps the open file alive.
void GiveUp(int Fd) {
    int err = errno;
    TryLock(Fd, Range(F_UNLCK, 0, 0));
    ::close(Fd);
    errno = err;
}

// Opens the store's lock file in the history folder Dir, making it when it
// is missing: owner-only (0600), so that no one else can open it, let alone
// lock it. A lock file anyone else could have opened is refused (EPERM,
// said on stderr unless Quiet): -k replaces it.
int OpenLockFile(int Dir, bool Quiet = false) {
    int fd;
    do {
        fd = ::openat(Dir, kHistLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat folder;
    struct stat st;
    if (!IsRegular(fd) || ::fstat(Dir, &folder) != 0 || ::fstat(fd, &st) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    // Made just now under a umask that took the owner's own bits away.
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0600 && (st.st_mode & 077) == 0 &&
        ::fchmod(fd, 0600) == 0)
        st.st_mode = (st.st_mode & ~07777) | 0600;
    std::string why = Distrust(st, true, folder.st_uid);
    if (why.empty() && (st.st_mode & 077) != 0) {
        char mode[64];
        std::snprintf(mode, sizeof mode, "open to others (mode %04o)",
                      static_cast<unsigned>(st.st_mode & 07777));
        why = mode;
    }
    if (!why.empty()) {
        if (!Quiet) SayUntrusted(LockPath(), why);
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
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

qmxhist::HistStoreLock::~HistStoreLock() {
    Release();
}

void qmxhist::HistStoreLock::Release() {
    if (fd_ < 0) return;
    int err = errno;
    ::close(fd_);  // gives up every byte it holds
    fd_ = -1;
    errno = err;
}

int qmxhist::HistStoreLock::Write(int History) {
    Release();
    return Lock(History, F_WRLCK);
}

int qmxhist::HistStoreLock::Read(int History) {
    Release();
    struct stat folder;
    if (::fstat(History, &folder) != 0) return -1;
    // Only the store's owner can open its lock file; anyone else reads
    // without it, and so can hold nothing against the owner's writers.
    if (folder.st_uid != ::geteuid()) return 0;
    return Lock(History, F_RDLCK);
}

int qmxhist::HistStoreLock::Lock(int History, short Type) {
    const int Dir = VendorOf(History);
    if (Dir < 0) return -1;
    const int rc = LockIn(Dir, Type);
    CloseKeepingErrno(Dir);
    return rc;
}

int qmxhist::HistStoreLock::LockIn(int Vendor, short Type) {
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    // The lock file may be replaced (by -k) while it is waited for: the lock
    // counts only on the file the name still stands for.
    for (int tries = 0; tries < 100; ++tries) {
        int fd = OpenLockFile(Vendor);
        if (fd < 0) return -1;
        // A reader holds the turn only for the moment it takes the store: no
        // writer holds the store while a reader holds the turn, so that never
        // waits.
        if (Take(fd, Range(Type, kTurnByte, 1), start, &told) != 0 ||
            Take(fd, Range(Type, kStoreByte, 1), start, &told) != 0 ||
            (Type == F_RDLCK && TryLock(fd, Range(F_UNLCK, kTurnByte, 1)) != 0)) {
            GiveUp(fd);
            return -1;
        }
        if (!qmx::common::NamesFile(Vendor, kHistLockName, fd)) {
            ::close(fd);
            continue;
        }
        if (Type == F_WRLCK) {
            // Who holds it, for the line of a writer that waits.
            char pid[24];
            const int n = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
            if (::pwrite(fd, pid, static_cast<size_t>(n), 0) != n) {
                // Only the line of a waiting writer misses it.
            }
        }
        fd_ = fd;
        return 0;
    }
    errno = EAGAIN;
    return -1;
}

int qmxhist::HistStoreLock::Read() {
    int dir = HistOpenHistoryFolder();
    if (dir < 0) return -1;
    const int rc = Read(dir);
    CloseKeepingErrno(dir);
    return rc;
}

int qmxhist::HistResetLockFile(int History) {
    const int Dir = VendorOf(History);
    if (Dir < 0) return -1;
    int rc = 0;
    int fd = OpenLockFile(Dir, true);
    if (fd < 0) {
        rc = -1;
        // Whoever may have opened it could hold it: a new one takes its
        // place. A folder in its way is not the store's to remove.
        if ((errno == EPERM || errno == ENXIO || errno == ELOOP) &&
            ::unlinkat(Dir, kHistLockName, 0) == 0) {
            fd = OpenLockFile(Dir);
            if (fd >= 0) rc = 1;
        }
    }
    if (fd >= 0) ::close(fd);
    CloseKeepingErrno(Dir);
    return rc;
}

bool qmxhist::HistFileMissing(int Dir, const char* Name) {
    struct stat st;
    return ::fstatat(Dir, Name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}
