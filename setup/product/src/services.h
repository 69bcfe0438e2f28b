// Control of a release's servers through the release's own service tool
// (<ORVROOT>\bin\orvserv.exe -q / -e / -s / -r), and the log-off offer.
//
// The query's exit code is read as a signed number: below 1 means the
// servers run (a tool that dies with -1 must not be taken for "stopped").
#pragma once

#include "setup_common/setup_common.h"

namespace qmx::product {

// Stops the servers of lpszRelease after asking. *bServicesWereRunning is 1
// only when this call found them running and stopped them.
enum StopServicesResult : int {
    kStopDone = 0,  // stopped, not running, or the query could not run
    kStopNoRoot = 1,
    kStopCannotRun = 2,
    kStopDeclined = 3,
};
QMX_EXPORT int QMX_API StopOrvellServices(const char* lpszRelease, int* bServicesWereRunning);

// Starts the servers of lpszRelease.
enum StartServicesResult : int {
    kStartDone = 0,
    kStartNoRelease = 1,
    kStartNoRoot = 2,
    kStartCannotRun = 3,
};
QMX_EXPORT int QMX_API StartOrvellServices(const char* lpszRelease);

// Offers to log the user off.
enum LogoffResult : int {
    kLogoffStarted = 0,
    kLogoffDeclined = 1,
    kLogoffRefused = -1,  // by the system
};
QMX_EXPORT int QMX_API Logoff();

// Before a removal (nCleanRegistry non-zero) or re-installation (zero):
// stops running servers after asking, then unregisters them.
enum OkToRemoveResult : int {
    kRemoveRefused = 0,
    kRemoveMayGo = 1,  // also when the query could not run
};
int OKToRemove(const char* lpszRelease, const char* lpszOrvRoot, int nCleanRegistry);

}  // namespace qmx::product
