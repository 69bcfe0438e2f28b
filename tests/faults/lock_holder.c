/* Holds a shared lock on a file, as any reader of the store may: opens it
 * for reading, takes a classic whole-file read lock (so that the system
 * can name this process as the holder), prints "locked" and waits until it
 * is killed or its time runs out. Usage: lock_holder FILE [SECONDS] */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: lock_holder FILE [SECONDS]\n", stderr);
        return 2;
    }
    int seconds = argc > 2 ? atoi(argv[2]) : 120;
    int fd = open(argv[1], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct flock lk;
    memset(&lk, 0, sizeof lk);
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lk) != 0) {
        perror("lock");
        return 1;
    }
    puts("locked");
    fflush(stdout);
    /* Bounded: a test that dies leaves no holder behind for long. */
    sleep((unsigned)seconds);
    return 0;
}
