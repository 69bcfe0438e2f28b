/* Preloaded into a program under test: logs, one line each, the calls that
 * change a folder (rename, link, unlink, mkdir) and the syncs (fsync,
 * fdatasync), with the full path each one acts on, to the file named by
 * SYNC_SPY_LOG, then makes the real call. A test then reads the order in
 * which a folder was changed and synced. When SYNC_SPY_FAIL is set, a sync
 * of a file whose path contains it fails with EIO instead, as a disk that
 * lost the data would answer; with SYNC_SPY_FAIL_FOLDERS set as well, only
 * a sync of a folder fails, and the files in it sync as ever. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void Note(const char* what, const char* path) {
    const char* log = getenv("SYNC_SPY_LOG");
    if (log == NULL || path == NULL) return;
    int saved = errno;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char line[2 * PATH_MAX];
        int n = snprintf(line, sizeof line, "%s %s\n", what, path);
        if (n > 0 && (size_t)n < sizeof line && write(fd, line, (size_t)n) < 0) {
            /* nothing to do: the test sees the line missing */
        }
        close(fd);
    }
    errno = saved;
}

/* The full path of name taken relative to dirfd. */
static const char* PathAt(int dirfd, const char* name, char* buf, size_t size) {
    if (name == NULL) return NULL;
    if (name[0] == '/') return name;
    char dir[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (getcwd(dir, sizeof dir) == NULL) return name;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = readlink(link, dir, sizeof dir - 1);
        if (n < 0) return name;
        dir[n] = '\0';
    }
    snprintf(buf, size, "%s/%s", dir, name);
    return buf;
}

static const char* PathOfFd(int fd, char* buf, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buf, size - 1);
    if (n < 0) return NULL;
    buf[n] = '\0';
    return buf;
}

#define REAL(ret, name, ...)         \
    static ret (*real)(__VA_ARGS__); \
    if (real == NULL) real = (ret(*)(__VA_ARGS__))dlsym(RTLD_NEXT, name)

/* True when a sync of fd is to fail (errno EIO then set). */
static int SyncFails(int fd) {
    const char* fail = getenv("SYNC_SPY_FAIL");
    char buf[PATH_MAX];
    const char* path = PathOfFd(fd, buf, sizeof buf);
    if (fail == NULL || fail[0] == '\0' || path == NULL || strstr(path, fail) == NULL) return 0;
    const char* folders = getenv("SYNC_SPY_FAIL_FOLDERS");
    struct stat st;
    if (folders != NULL && folders[0] != '\0' && (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)))
        return 0;
    Note("fail-sync", path);
    errno = EIO;
    return 1;
}

int fsync(int fd) {
    REAL(int, "fsync", int);
    char buf[PATH_MAX];
    if (SyncFails(fd)) return -1;
    int rc = real(fd);
    if (rc == 0) Note("fsync", PathOfFd(fd, buf, sizeof buf));
    return rc;
}

int fdatasync(int fd) {
    REAL(int, "fdatasync", int);
    char buf[PATH_MAX];
    if (SyncFails(fd)) return -1;
    int rc = real(fd);
    if (rc == 0) Note("fsync", PathOfFd(fd, buf, sizeof buf));
    return rc;
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    REAL(int, "renameat", int, const char*, int, const char*);
    char buf[2 * PATH_MAX];
    int rc = real(olddirfd, oldpath, newdirfd, newpath);
    if (rc == 0) Note("rename", PathAt(newdirfd, newpath, buf, sizeof buf));
    return rc;
}

int rename(const char* oldpath, const char* newpath) {
    REAL(int, "rename", const char*, const char*);
    char buf[2 * PATH_MAX];
    int rc = real(oldpath, newpath);
    if (rc == 0) Note("rename", PathAt(AT_FDCWD, newpath, buf, sizeof buf));
    return rc;
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    REAL(int, "linkat", int, const char*, int, const char*, int);
    char buf[2 * PATH_MAX];
    int rc = real(olddirfd, oldpath, newdirfd, newpath, flags);
    if (rc == 0) Note("link", PathAt(newdirfd, newpath, buf, sizeof buf));
    return rc;
}

int link(const char* oldpath, const char* newpath) {
    REAL(int, "link", const char*, const char*);
    char buf[2 * PATH_MAX];
    int rc = real(oldpath, newpath);
    if (rc == 0) Note("link", PathAt(AT_FDCWD, newpath, buf, sizeof buf));
    return rc;
}

int unlinkat(int dirfd, const char* path, int flags) {
    REAL(int, "unlinkat", int, const char*, int);
    char buf[2 * PATH_MAX];
    const char* full = PathAt(dirfd, path, buf, sizeof buf);
    int rc = real(dirfd, path, flags);
    if (rc == 0) Note("unlink", full);
    return rc;
}

int unlink(const char* path) {
    REAL(int, "unlink", const char*);
    char buf[2 * PATH_MAX];
    const char* full = PathAt(AT_FDCWD, path, buf, sizeof buf);
    int rc = real(path);
    if (rc == 0) Note("unlink", full);
    return rc;
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    REAL(int, "mkdirat", int, const char*, mode_t);
    char buf[2 * PATH_MAX];
    int rc = real(dirfd, path, mode);
    if (rc == 0) Note("mkdir", PathAt(dirfd, path, buf, sizeof buf));
    return rc;
}

int mkdir(const char* path, mode_t mode) {
    REAL(int, "mkdir", const char*, mode_t);
    char buf[2 * PATH_MAX];
    int rc = real(path, mode);
    if (rc == 0) Note("mkdir", PathAt(AT_FDCWD, path, buf, sizeof buf));
    return rc;
}
