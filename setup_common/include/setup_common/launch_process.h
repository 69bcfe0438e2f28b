// Runs one program, waits for it within a time limit and hands back its
// exit code. Exported by both setup libraries as LaunchProcess.
#pragma once

#include <cstdint>

#include "setup_common/setup_common.h"

// Results: 0 ran and ended in time (*lpdwExitCode = its exit code);
// -1 not started, -3 waiting failed, -5 exit code unreadable
// (*lpdwExitCode = the system's error code); -4 time limit ran out
// (*lpdwExitCode = the wait's result, 258), the program goes on running.
// Every failure shows exactly one box first. lpszDir "" runs in the
// caller's current directory; bDosApp non-zero hides the window;
// dwTimeoutMillisecs 0xFFFFFFFF waits without limit.
QMX_EXPORT int LaunchProcess(const char* lpszProg, char* lpszCmdLine, const char* lpszDir,
                             int bDosApp, std::uint32_t* lpdwExitCode,
                             std::uint32_t dwTimeoutMillisecs);
