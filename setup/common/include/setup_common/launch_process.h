// Runs one program, waits for it within a time limit and hands back its
// exit code. Exported by both setup libraries as LaunchProcess.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "setup_common/setup_common.h"

namespace qmx::setup {

// Results of LaunchProcess. Every failure shows exactly one box first.
enum LaunchProcessResult : int {
    kLaunchOk = 0,           // ran and ended in time; *lpdwExitCode = its exit code
    kLaunchNotStarted = -1,  // *lpdwExitCode = the system's error code
    kLaunchWaitFailed = -3,  // likewise
    kLaunchTimedOut = -4,    // *lpdwExitCode = the wait's result, 258; the program runs on
    kLaunchNoExitCode = -5,  // exit code unreadable; *lpdwExitCode = the system's error code
};

}  // namespace qmx::setup

// Runs one program and waits for it. lpszDir "" runs in the caller's
// current directory; bDosApp non-zero hides the window; dwTimeoutMillisecs
// 0xFFFFFFFF waits without limit.
QMX_EXPORT int QMX_API LaunchProcess(const char* lpszProg, char* lpszCmdLine, const char* lpszDir,
                                     int bDosApp, std::uint32_t* lpdwExitCode,
                                     std::uint32_t dwTimeoutMillisecs);

namespace qmx::setup {

// The one way the setup libraries run a program of their own: hidden,
// through LaunchProcess, with the command line platform::BuildCommandLine
// makes of `program` and `args`, in `dir`. The line is traced first under
// the caller's name. A line that cannot be built is not run: one error box,
// result kCommandLineRefused (a code LaunchProcess never answers) and
// *exitCode 87.
inline constexpr int kCommandLineRefused = -2;
int RunProgram(const char* caller, const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, std::uint32_t* exitCode, std::uint32_t timeoutMs,
               bool quoteProgram = false);

// RunProgram's second half, for a caller that built its line beforehand.
int RunCommandLine(const char* caller, const std::string& program, const std::string& commandLine,
                   const std::string& dir, std::uint32_t* exitCode, std::uint32_t timeoutMs);

}  // namespace qmx::setup
