/*
 * Runs an external program, waits for it to end and reports each failure as a message box plus a
 * numbered result. The exported LaunchProcess holds the module-state guard and turns any escaping
 * exception into kLaunchNotStarted. Launch turns the raw C arguments into a LaunchRequest, traces
 * entry and exit, and hands off to StartAndWait, which creates the process, waits in AwaitExit and
 * reads the code in CollectExitCode. Once Create succeeds, the handle is closed exactly once on
 * every path. RunProgram and RunCommandLine are the in-library callers, and both go back through
 * the exported function.
 */
#include "setup_common/launch_process.h"

#include <string>
#include <vector>

#include "common/text.h"
#include "platform/process.h"

namespace qmx::setup {
namespace {

// Names the operation in trace notes and in the captions and texts of the boxes shown below.
constexpr const char* kOperation = "LaunchProcess";

// Waits for the started program within `timeoutMs`. kLaunchOk while it
// ended in time; otherwise the handle is closed, the box shown and
// *exitCode says why.
int AwaitExit(platform::ProcessLauncher& procs, platform::ProcessHandle h,
              const std::string& cmdLine, std::uint32_t timeoutMs, std::uint32_t* exitCode) {
    // lastError matters only when Wait returns kWaitFailed; it then becomes both *exitCode and the
    // code whose system text fills the box.
    platform::Dword lastError = platform::kOk;
    const platform::Dword wait = procs.Wait(h, timeoutMs, &lastError);
    if (wait == platform::kWaitFailed) {
        *exitCode = lastError;
        procs.Close(h);
        return FailWithSystemTextBox(
            kLaunchWaitFailed, lastError,
            Format("%s -- Bad call to WaitForSingleObject(%s)", kOperation, cmdLine.c_str()));
    }
    // Any wait result other than the process being signalled, a timeout included, ends as
    // kLaunchTimedOut with the raw wait result stored in *exitCode.
    if (wait != platform::kWaitObject0) {
        // The program is left running: it may still finish its work.
        *exitCode = wait;
        procs.Close(h);
        return FailWithBox(kLaunchTimedOut,
                           Format("Bad call to WaitForSingleObject(%s)\nThe system has timed out "
                                  "or dead-locked.",
                                  cmdLine.c_str()),
                           kOperation);
    }
    // kLaunchOk is pinned to 0, and StartAndWait relies on that: a zero result is how it knows to
    // go on to CollectExitCode with the handle still open.
    return kLaunchOk;
}

// Reads the ended program's exit code into *exitCode and closes the handle.
int CollectExitCode(platform::ProcessLauncher& procs, platform::ProcessHandle h,
                    const std::string& cmdLine, std::uint32_t* exitCode) {
    platform::Dword code = 0;
    // The handle is closed before rc is checked, so the success path and the failure path both
    // release it.
    const platform::Dword rc = procs.GetExitCode(h, &code);
    procs.Close(h);
    if (rc != platform::kOk) {
        *exitCode = rc;
        return FailWithSystemTextBox(
            kLaunchNoExitCode, rc,
            Format("%s -- Bad call to GetExitCodeProcess(%s)", kOperation, cmdLine.c_str()));
    }
    *exitCode = code;
    return kLaunchOk;
}

// Every failure stores a code in *exitCode, so the caller's trace shows why it failed; exitCode
// must not be null, which Launch ensures.
int StartAndWait(const platform::LaunchRequest& req, std::uint32_t timeoutMs,
                 std::uint32_t* exitCode) {
    auto& procs = platform::machine().processes();
    platform::ProcessHandle h = 0;
    const platform::Dword rc = procs.Create(req, &h);
    if (rc != platform::kOk) {
        *exitCode = rc;
        return FailWithSystemTextBox(
            kLaunchNotStarted, rc,
            Format("%s -- Bad call to CreateProcess(%s)", kOperation, req.commandLine.c_str()));
    }
    // A nonzero result means AwaitExit has already closed the handle, so returning here is
    // required; going on would read the exit code through a closed handle.
    if (int waited = AwaitExit(procs, h, req.commandLine, timeoutMs, exitCode)) return waited;
    return CollectExitCode(procs, h, req.commandLine, exitCode);
}

int Launch(const char* lpszProg, char* lpszCmdLine, const char* lpszDir, int bDosApp,
           std::uint32_t* lpdwExitCode, std::uint32_t dwTimeoutMillisecs) {
    std::uint32_t ignored = 0;
    // A null lpdwExitCode is accepted: results go to a local instead, so the helpers can write
    // unconditionally and the leaving trace can still print a value.
    std::uint32_t* exitCode = lpdwExitCode ? lpdwExitCode : &ignored;
    platform::LaunchRequest req;
    req.program = common::OrEmpty(lpszProg);
    req.commandLine = common::OrEmpty(lpszCmdLine);
    // A null directory is a caller fault; treat it like the empty one
    // rather than crash.
    req.workingDir = common::OrEmpty(lpszDir);
    // Any nonzero bDosApp, not only 1, asks for the program to run hidden.
    req.hidden = bDosApp != 0;

    // Null pointers are logged as "(null)" although the request holds empty strings, so the note
    // shows what the caller actually passed.
    OperationTrace trace(kOperation, {{"lpszProg", lpszProg ? lpszProg : "(null)"},
                                      {"lpszCmdLine", req.commandLine},
                                      {"lpszDir", lpszDir ? lpszDir : "(null)"},
                                      {"bDosApp", std::to_string(bDosApp)},
                                      {"dwTimeoutMillisecs", std::to_string(dwTimeoutMillisecs)}});
    const int rc = StartAndWait(req, dwTimeoutMillisecs, exitCode);
    // Leave marks the trace as left, so its destructor writes no second bare "Leaving" note.
    return trace.Leave(rc, {{"dwExitCode", std::to_string(*exitCode)}});
}

}  // namespace

// LaunchProcess takes a writable char* command line, so the string is copied into a NUL-terminated
// buffer that lives until the call returns. bDosApp is always 1 here, so programs started this way
// run hidden.
int RunCommandLine(const char* caller, const std::string& program, const std::string& commandLine,
                   const std::string& dir, std::uint32_t* exitCode, std::uint32_t timeoutMs) {
    TraceF("%sIn %s -- About to call LaunchProcess\n\npszCmdLine = %s", ThisLibrary().prefix,
           caller, commandLine.c_str());
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');
    // Going through the exported entry gives this call the same module-state switch, trace notes
    // and exception handling that an outside caller gets.
    return LaunchProcess(program.c_str(), writable.data(), dir.c_str(), 1, exitCode, timeoutMs);
}

// BuildCommandLine does the quoting. When it refuses, no process is started: *exitCode becomes
// kInvalidParameter and the box gives the refusal reason from CommandLineRefusal.
int RunProgram(const char* caller, const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, std::uint32_t* exitCode, std::uint32_t timeoutMs,
               bool quoteProgram) {
    std::string commandLine;
    if (!platform::BuildCommandLine(program, args, &commandLine, quoteProgram)) {
        *exitCode = platform::kInvalidParameter;
        return FailWithBox(kCommandLineRefused,
                           Format("%sIn %s\n\nThe command line for \"%s\" cannot be built: %s",
                                  ThisLibrary().prefix, caller, program.c_str(),
                                  platform::CommandLineRefusal(program, args).c_str()),
                           "LaunchProcess");
    }
    return RunCommandLine(caller, program, commandLine, dir, exitCode, timeoutMs);
}

}  // namespace qmx::setup

// The function-try-block also catches exceptions thrown by the guard's constructor. The guard is
// destroyed, and its registry flush done, before the handler runs.
QMX_EXPORT int QMX_API LaunchProcess(const char* lpszProg, char* lpszCmdLine, const char* lpszDir,
                                     int bDosApp, std::uint32_t* lpdwExitCode,
                                     std::uint32_t dwTimeoutMillisecs) try {
    qmx::setup::ModuleStateGuard guard;
    return qmx::setup::Launch(lpszProg, lpszCmdLine, lpszDir, bDosApp, lpdwExitCode,
                              dwTimeoutMillisecs);
} catch (...) {
    // The box is shown, and when lpdwExitCode is not null it receives the code that ExportFailed
    // derives from the exception.
    return qmx::setup::ExportFailed("LaunchProcess", qmx::setup::kLaunchNotStarted,
                                    /*showBox=*/true, lpdwExitCode);
}
