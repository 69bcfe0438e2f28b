// Host files read and written whole, without following a planted link or
// waiting on a FIFO: what the platform, the dialog engine and the test
// support write into a machine folder goes through here.
#include "common/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/durable.h"

namespace qmx::common {

bool ReadAll(int fd, std::string* content) {
    // Read straight into the result, sized by the file when it tells its size
    // (a registry of many megabytes is read without copies).
    struct stat st {};
    std::string text;
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    text.resize(sized ? static_cast<size_t>(st.st_size) + 1 : 4096);
    size_t used = 0;
    for (;;) {
        if (used == text.size()) text.resize(text.size() * 2);
        ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    text.resize(used);
    *content = std::move(text);
    return true;
}

bool ReadHostFile(const std::string& path, std::string* content) {
    // A FIFO or a device planted at the name would stop the reader for good.
    int fd = OpenRegularForRead(path);
    if (fd < 0) return false;
    const bool ok = ReadAll(fd, content);
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

namespace {

// Keeps a descriptor opened with O_NONBLOCK only when it is a regular file,
// and makes it blocking again; -1 with errno set otherwise.
int KeepRegular(int fd) {
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        ::close(fd);
        errno = e;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int OpenRegularForRead(const std::string& path) {
    return KeepRegular(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

int OpenRegularForWrite(int dirFd, const std::string& name, int flags, unsigned mode) {
    return KeepRegular(::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                static_cast<mode_t>(mode)));
}

int WriteHostFileAtomic(const std::string& path, const std::string& content) {
    return ReplaceFile(path, content, 0644, false);
}

void AppendHostLine(const std::string& path, const std::string& line) {
    int fd = OpenRegularForWrite(AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    // One write per line keeps lines whole when several processes append.
    WriteOnce(fd, line + "\n");
    ::close(fd);
}

}  // namespace qmx::common
