// qmxhist: records and queries the installation history store from the shell.
#include <errno.h>
#include <stdio.h>

#include "tool.h"

int main(int argc, char** argv) {
    int status = qmx::tool::Dispatch(qmx::tool::ParseCommandLine(argc, argv));

    // A report that did not reach its reader must not look like a success.
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        qmx::tool::ErrExitAt("standard output", errno, "write failed", nullptr,
                             "Write to standard output failed");
    }
    return status;
}
