/*
 * umask_check: an installer written in C that uses the store through the
 * public header. The library must leave its process umask as it was, and
 * must give the store's files and folders their own modes whatever it is.
 * Run with QMXHIST_BASEDIR naming an empty scratch folder; exit 0 when all
 * holds, 1 with a line per fault otherwise.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "qmxhist.h"

static int failures = 0;

static void CheckUmask(const char* after) {
    mode_t now = umask(027);
    if (now != 027) {
        fprintf(stderr, "umask_check: after %s the umask is %03o, not 027\n", after, (unsigned)now);
        ++failures;
    }
}

static void CheckMode(const char* base, const char* rest, unsigned want) {
    char path[HIST_PATH_SIZE];
    struct stat st;
    snprintf(path, sizeof path, "%s%s", base, rest);
    if (lstat(path, &st) != 0 || (st.st_mode & 07777) != want) {
        fprintf(stderr, "umask_check: %s is not %03o\n", path, want);
        ++failures;
    }
}

int main(void) {
    const char* base = getenv("QMXHIST_BASEDIR");
    if (base == NULL) return 2;
    umask(027);
    if (HistInstall() != HIST_INSTALL_DONE) return 2;
    CheckUmask("HistInstall");
    /* A caller that only queries never had its umask touched either. */
    (void)HistQueryFlat("orvell", "T9.0.0.1", "PR");
    CheckUmask("HistQueryFlat");
    if (HistAppendFlat("orvell", "T9.0.0.1", "PR", "I", "admin", NULL, NULL, NULL, NULL, NULL, NULL,
                       NULL, NULL, NULL) != 0)
        return 2;
    CheckUmask("HistAppendFlat");
    CheckMode(base, "/Veldmark", 0755);
    CheckMode(base, "/Veldmark/history", 0755);
    CheckMode(base, "/Veldmark/history/master-0.0", 0644);
    CheckMode(base, "/Veldmark/history/orvell-9.0", 0644);
    return failures == 0 ? 0 : 1;
}
