// Writing a file whole through a temporary file.
#include "common/temp_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qmx::common {

bool TempFile::Create(int dir, const std::string& name, int flags, mode_t mode) {
    // Any file held before is removed first; O_EXCL with O_NOFOLLOW makes an existing file or link
    // fail with EEXIST, so nothing already there is opened or followed.
    Discard();
    fd_ = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) return false;
    dir_ = dir;
    name_ = name;
    return true;
}

bool TempFile::CreateAnonymous(int dir, int flags, mode_t mode) {
    Discard();
    // O_TMPFILE gives a file with no name, so name_ stays empty; LinkTo then links through the
    // descriptor, and Discard has no name to remove.
    fd_ = ::openat(dir, ".", flags | O_TMPFILE | O_CLOEXEC, mode);
    if (fd_ < 0) return false;
    dir_ = dir;
    return true;
}

FILE* TempFile::Stream(const char* mode) {
    // Once fdopen succeeds, the stream owns fd_, and Close closes through fclose instead.
    stream_ = ::fdopen(fd_, mode);
    return stream_;
}

bool TempFile::Sync() {
    // The stream's buffer is flushed first, so fsync also covers what was written through the
    // stream.
    if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_))) return false;
    return ::fsync(fd_) == 0;
}

bool TempFile::Close() {
    FILE* stream = stream_;
    const int fd = fd_;
    // Both members are cleared before closing, so a later Discard never closes the descriptor a
    // second time.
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
    // Clearing the name keeps Discard from unlinking the target, which now holds the file.
    name_.clear();
    return true;
}

bool TempFile::LinkTo(const std::string& target) {
    // linkat never replaces an existing name; a taken target fails with EEXIST.
    if (!name_.empty()) return ::linkat(dir_, name_.c_str(), dir_, target.c_str(), 0) == 0;
    // An anonymous file is reached through its descriptor.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    return ::linkat(AT_FDCWD, proc, dir_, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void TempFile::Discard() {
    // Errno is kept so that cleanup on an error path does not hide the caller's failure.
    const int err = errno;
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
    name_.clear();
    if (fd_ >= 0) Close();
    errno = err;
}

void TempFile::Abandon() {
    // With the name forgotten, Discard only closes, and the file stays for whoever has that name
    // now.
    name_.clear();
    Discard();
}

bool SyncFolder(int dir) {
    // EINVAL, which fsync gives for a descriptor that cannot be synced, is counted as success.
    return ::fsync(dir) == 0 || errno == EINVAL;
}

}  // namespace qmx::common
