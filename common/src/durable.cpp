// Durable writes: the write loops, the sync rule, temporary files and files
// written whole through them.
#include "common/durable.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qmx::common {

// Writes buffers whole, applies one sync rule, and manages temporary files that are put in place
// under their target's name. CreateFor draws a random name with TempName, creates it through
// Create and takes an exclusive lock. ReplaceFile writes through such a file, and Commit syncs,
// closes, renames and syncs the folder. The destructor runs Discard, so any early return removes
// the temporary name. TempInUse and RemoveStaleTemps rely on the same naming and lock: a temporary
// file whose lock can be taken has no running writer. WriteAll advances past each partial write
// until the buffer is empty.
int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return errno = ENOSPC;  // nothing taken: nothing more will be
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int WriteOnce(int fd, std::string_view bytes) {
    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    // A write that is interrupted after taking some bytes returns that count, not EINTR, so a
    // retry only ever resends the whole buffer.
    if (static_cast<size_t>(n) == bytes.size()) return 0;
    return errno = ENOSPC;  // a short write sets none; the disk or the size limit is full
}

bool SyncFile(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL;
}

bool SyncData(int fd) {
    return ::fdatasync(fd) == 0 || errno == EINVAL;
}

bool SyncFolder(int dir) {
    // A folder descriptor is synced with fsync, so the same EINVAL rule holds.
    return SyncFile(dir);
}

bool NamesFile(int dir, const char* name, int fd) {
    struct stat named;
    struct stat held;
    // Both the device and the inode must match; AT_SYMLINK_NOFOLLOW makes a link at `name` compare
    // as itself, never as its target.
    return ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

namespace {

constexpr size_t kTempLetters = 6;
constexpr char kTempAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTempTries = 100;

// The name of a temporary file for `target`: "." and six letters or digits
// at random added; false with errno set.
bool TempName(const std::string& target, std::string* name) {
    unsigned char noise[kTempLetters];
    if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
        if (errno == 0) errno = EAGAIN;
        return false;
    }
    char suffix[kTempLetters + 2] = ".";
    for (size_t i = 0; i < kTempLetters; ++i)
        suffix[i + 1] = kTempAlphabet[noise[i] % (sizeof kTempAlphabet - 1)];
    // suffix holds the dot, six characters and a terminating zero; only the first seven bytes are
    // appended.
    name->assign(target).append(suffix, sizeof suffix - 1);
    return true;
}

}  // namespace

bool TempFile::CreateFor(int dir, const std::string& target, mode_t mode) {
    for (int attempt = 0; attempt < kTempTries; ++attempt) {
        std::string name;
        if (!TempName(target, &name)) return false;
        if (!Create(dir, name, O_RDWR, mode)) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Never waited for: whoever holds the new file already took it for
        // a killed writer's, and another name is taken instead.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && NamesFile(dir, name_.c_str(), fd_)) return true;
        // If the name is still this file's, it is removed. If not, it now belongs to someone else
        // and is only closed.
        if (NamesFile(dir, name_.c_str(), fd_)) {
            Discard();
        } else {
            Abandon();  // the name is no longer this file's
        }
    }
    errno = EEXIST;
    return false;
}

bool TempFile::Create(int dir, const std::string& name, int flags, mode_t mode) {
    Discard();
    // O_EXCL together with O_NOFOLLOW makes an existing name, or a link at it, fail instead of
    // being opened.
    fd_ = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) return false;
    dir_ = dir;
    name_ = name;
    return true;
}

bool TempFile::CreateAnonymous(int dir, int flags, mode_t mode) {
    Discard();
    // name_ stays empty, so Discard only closes this file and unlinks nothing.
    fd_ = ::openat(dir, ".", flags | O_TMPFILE | O_CLOEXEC, mode);
    if (fd_ < 0) return false;
    dir_ = dir;
    return true;
}

bool TempFile::SetMode(mode_t mode) {
    return ::fchmod(fd_, mode) == 0;
}

FILE* TempFile::Stream(const char* mode) {
    stream_ = ::fdopen(fd_, mode);
    return stream_;
}

bool TempFile::Sync() {
    // The stream's buffer is flushed before fsync. ferror also catches a buffered write that had
    // already failed.
    if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_))) return false;
    return SyncFile(fd_);
}

bool TempFile::Close() {
    // The fields are cleared before closing, so a later Close or Discard never closes the
    // descriptor again; fclose closes fd_ as well.
    FILE* stream = stream_;
    const int fd = fd_;
    stream_ = nullptr;
    fd_ = -1;
    return (stream != nullptr ? std::fclose(stream) : ::close(fd)) == 0;
}

int TempFile::ReleaseFd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool TempFile::RenameTo(const std::string& target) {
    if (::renameat(dir_, name_.c_str(), dir_, target.c_str()) != 0) return false;
    // With the name cleared, a later Discard cannot unlink the target, which now carries this
    // file.
    name_.clear();
    return true;
}

bool TempFile::LinkTo(const std::string& target) {
    if (!name_.empty()) return ::linkat(dir_, name_.c_str(), dir_, target.c_str(), 0) == 0;
    // An anonymous file is reached through its descriptor.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    // AT_SYMLINK_FOLLOW resolves the /proc entry to the open file itself instead of linking the
    // link.
    return ::linkat(AT_FDCWD, proc, dir_, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

int TempFile::Commit(const std::string& target) {
    // The first error is kept, and Close still runs after a failed Sync so that the descriptor is
    // not leaked.
    int err = Sync() ? 0 : errno;
    if (!Close() && err == 0) err = errno;
    if (err == 0 && !RenameTo(target)) err = errno;
    if (err != 0) {
        // Before a successful rename name_ is still set, so Discard removes the temporary file.
        Discard();
        return err;
    }
    // The rename is durable only once the folder is.
    return SyncFolder(dir_) ? 0 : errno;
}

void TempFile::Discard() {
    // errno is saved so that the caller still sees the error that led to the discard.
    const int err = errno;
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
    name_.clear();
    if (fd_ >= 0) Close();
    errno = err;
}

void TempFile::Abandon() {
    // Clearing the name first means Discard only closes the file.
    name_.clear();
    Discard();
}

int ReplaceFile(int dir, const std::string& name, std::string_view content, mode_t mode,
                bool exactMode) {
    TempFile tmp;
    if (!tmp.CreateFor(dir, name, mode)) return errno;
    if (exactMode) tmp.SetMode(mode);  // a mode it cannot have is no reason to fail
    // Returning here destroys tmp, whose destructor removes the half-written file.
    if (int e = WriteAll(tmp.fd(), content)) return e;  // the file goes with tmp
    return tmp.Commit(name);
}

int ReplaceFile(const std::string& path, std::string_view content, mode_t mode, bool exactMode) {
    const size_t slash = path.rfind('/');
    // For example, "a/b/c" gives folder "a/b" and name "c", "/x" gives "/" and "x", "x" gives "."
    // and "x", and "a/" leaves the name empty, which returns EISDIR.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return EISDIR;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    const int e = ReplaceFile(dir, name, content, mode, exactMode);
    ::close(dir);
    return e;
}

std::string_view TempTarget(std::string_view name) {
    // For example, "log.Ab3xY9" is 10 long, so dot falls at 10 - 6 - 1 = 3 and the target is
    // "log". The minimum length of 8 leaves at least one byte of target.
    if (name.size() < kTempLetters + 2) return {};
    const size_t dot = name.size() - kTempLetters - 1;
    if (name[dot] != '.') return {};
    for (char c : name.substr(dot + 1)) {
        // strchr also finds the alphabet's terminating zero, so a zero byte is refused separately.
        if (std::strchr(kTempAlphabet, c) == nullptr || c == '\0') return {};
    }
    return name.substr(0, dot);
}

bool IsTempName(std::string_view name, std::string_view target) {
    return !target.empty() && TempTarget(name) == target;
}

bool TempInUse(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Only a holder of the exclusive lock makes LOCK_SH fail with EWOULDBLOCK; a name that cannot
    // be opened counts as not in use.
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

void RemoveStaleTemps(int dir, const std::string& target) {
    // closedir closes the descriptor it was made from, so a duplicate keeps the caller's dir open.
    // It shares dir's offset, which is why the listing is rewound first.
    const int listFd = ::dup(dir);
    if (listFd < 0) return;
    DIR* list = ::fdopendir(listFd);
    if (list == nullptr) {
        ::close(listFd);
        return;
    }
    ::rewinddir(list);
    while (const struct dirent* e = ::readdir(list)) {
        if (!IsTempName(e->d_name, target)) continue;
        const int fd = ::openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // Taking the lock shows that no writer holds the file; NamesFile after it shows the name
        // was not replaced since the open.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            NamesFile(dir, e->d_name, fd)) {
            ::unlinkat(dir, e->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(list);
}

}  // namespace qmx::common
