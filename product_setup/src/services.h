// Control of a release's servers through the release's own service tool
// (<ORVROOT>\bin\orvserv.exe -q / -e / -s / -r), and the log-off offer.
//
// The query's exit code is read as a signed number: below 1 means the
// servers run (a tool that dies with -1 must not be taken for "stopped").
#ifndef PRODUCT_SETUP_SERVICES_H
#define PRODUCT_SETUP_SERVICES_H

#include "setup_common/setup_common.h"

// Stops the servers of lpszRelease after asking. *bServicesWereRunning is 1
// only when this call found them running and stopped them.
// 0 done (stopped, not running, or the query could not run);
// 1 root directory not found; 2 the stop could not run; 3 user declined.
QMX_EXPORT int QMX_API StopOrvellServices(const char* lpszRelease, int* bServicesWereRunning);

// Starts the servers of lpszRelease.
// 0 done; 1 empty release; 2 root directory not found; 3 the start could not run.
QMX_EXPORT int QMX_API StartOrvellServices(const char* lpszRelease);

// Offers to log the user off. 0 log-off started; 1 declined; -1 refused by the system.
QMX_EXPORT int QMX_API Logoff();

// Before a removal (nCleanRegistry non-zero) or re-installation (zero):
// stops running servers after asking, then unregisters them.
// 1 the release may go (also when the query could not run); 0 it may not.
int OKToRemove(const char* lpszRelease, const char* lpszOrvRoot, int nCleanRegistry);

#endif  // PRODUCT_SETUP_SERVICES_H
