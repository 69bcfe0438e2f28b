/*
 * Helpers for the platform layer: trimming and splitting strings to parse machine.ini lines into
 * sections and key/value pairs, and reading and writing host files through descriptors. Reads fill
 * one buffer that grows in place. Opens for reading or writing pass through a check that keeps
 * only regular files. An atomic write creates a temporary sibling with an exclusive open, writes
 * and syncs it, renames it over the target, then syncs the folder. Errno values from these calls
 * become Windows error codes through one mapping.
 */
#include "util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/errors.h"

namespace qmx::platform::detail {

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return s.substr(b, e - b);
}

std::string Trim(std::string_view s) {
    return std::string(TrimView(s));
}

std::string MachineIniLine(std::string_view raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
        // A ';' starts a comment only at column 0 or after a blank or tab, so "PATH=a;b ; note"
        // becomes "PATH=a;b".
        if (raw[i] == ';' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
            raw = raw.substr(0, i);
            break;
        }
    }
    return Trim(raw);
}

bool MachineIniSection(std::string_view line, std::string* name) {
    // "[]" passes and yields an empty name; a line with text outside the brackets is not a
    // section.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    *name = ToLower(Trim(line.substr(1, line.size() - 2)));
    return true;
}

bool SplitIniEntry(std::string_view line, std::string* key, std::string* value) {
    // Splits at the first '=', so "a = b=c" gives key "a" and value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    *key = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
    return true;
}

std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    // Running i up to s.size() flushes the last piece, so "" gives one empty field and "a,,b,"
    // gives "a", "", "b", "".
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool ReadAll(int fd, std::string* content) {
    // Read straight into the result, sized by the file when it tells its size
    // (a registry of many megabytes is read without copies).
    struct stat st {};
    std::string text;
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    // The spare byte lets the end-of-file read of a 10-byte file land in an 11-byte buffer without
    // doubling it; pipes and empty files start at 4096.
    text.resize(sized ? static_cast<size_t>(st.st_size) + 1 : 4096);
    size_t used = 0;
    for (;;) {
        // Doubles only when full, so unsized input grows 4096, 8192, 16384 and so on.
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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ReadAll(fd, content);
    ::close(fd);
    return ok;
}

namespace {

// Keeps a descriptor opened with O_NONBLOCK only when it is a regular file,
// and makes it blocking again; -1 with errno set otherwise.
int KeepRegular(int fd) {
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // When fstat itself fails, st stays zeroed, so the error reported is EACCES.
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

int WriteAll(int fd, const std::string& content) {
    size_t off = 0;
    while (off < content.size()) {
        ssize_t n = ::write(fd, content.data() + off, content.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        off += static_cast<size_t>(n);
    }
    return 0;
}

int WriteHostFileAtomic(const std::string& path, const std::string& content) {
    size_t slash = path.rfind('/');
    // The folder to sync: "name" gives ".", "/name" gives "/", "a/b/name" gives "a/b".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // A fresh name that nobody else holds: O_EXCL never opens what is there.
    std::string tmp;
    int fd = -1;
    // Names are path.tmp<pid>.<i> for i from 0 to 99; only EEXIST moves on to the next i, and any
    // other open error returns at once.
    for (int i = 0; fd < 0 && i < 100; ++i) {
        tmp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(i);
        fd = OpenRegularForWrite(AT_FDCWD, tmp, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    int e = WriteAll(fd, content);
    // Each step runs only while e is still 0, so the first error is kept and the temporary file is
    // removed instead of renamed.
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
    if (e != 0) {
        ::unlink(tmp.c_str());
        return e;
    }
    // The rename itself is durable only once the folder is.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the folder is not reported, since the rename has already happened.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

void AppendHostLine(const std::string& path, const std::string& line) {
    int fd = OpenRegularForWrite(AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    std::string buf = line + "\n";
    // One write per line keeps lines whole when several processes append.
    ssize_t n = ::write(fd, buf.data(), buf.size());
    (void)n;
    ::close(fd);
}

// Errno values not listed fall to kAccessDenied, as do ELOOP, EISDIR and the permission errors.
unsigned ErrnoToWin(int err) {
    switch (err) {
        case 0:
            return kOk;
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kAccessDenied;
        case EEXIST:
            return kAlreadyExists;
        case ENOTEMPTY:
            return kDirNotEmpty;
        case ENOMEM:
            return kNotEnoughMemory;
        case ENOEXEC:
            return kBadExeFormat;
        case EINVAL:
            return kInvalidParameter;
        case ENAMETOOLONG:
            return kBadPathname;
        case ELOOP:
            return kAccessDenied;
        case EISDIR:
            return kAccessDenied;
        default:
            return kAccessDenied;
    }
}

}  // namespace qmx::platform::detail
