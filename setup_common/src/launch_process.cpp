/*
 * Starts one program through the platform process layer, waits for it and reads its exit code,
 * mapping each failing step to its own result and one box. Launch does the work inside an
 * OperationTrace, and the exported LaunchProcess wraps it in a module-state guard and a catch-all.
 * RunProgram builds a quoted command line and hands it to RunCommandLine. RunCommandLine copies
 * the line into a writable buffer and calls the export with the window hidden.
 */
#include "setup_common/launch_process.h"

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"

namespace qmx::setup {
namespace {

int Launch(const char* lpszProg, char* lpszCmdLine, const char* lpszDir, int bDosApp,
           std::uint32_t* lpdwExitCode, std::uint32_t dwTimeoutMillisecs) {
    namespace p = platform;
    const char* op = "LaunchProcess";
    // The copy feeds the trace, the request and every box text, so a null command line becomes
    // empty text.
    std::string cmdLine = text::OrEmpty(lpszCmdLine);
    std::uint32_t ignored = 0;
    // A null out-pointer is redirected to a local, so each path below can write *exitCode without
    // a check.
    std::uint32_t* exitCode = lpdwExitCode ? lpdwExitCode : &ignored;

    OperationTrace trace(op, {{"lpszProg", lpszProg ? lpszProg : "(null)"},
                              {"lpszCmdLine", cmdLine},
                              {"lpszDir", lpszDir ? lpszDir : "(null)"},
                              {"bDosApp", std::to_string(bDosApp)},
                              {"dwTimeoutMillisecs", std::to_string(dwTimeoutMillisecs)}});

    auto& procs = p::machine().processes();
    p::LaunchRequest req;
    req.program = text::OrEmpty(lpszProg);
    req.commandLine = cmdLine;
    // A null directory is a caller fault; treat it like the empty one
    // rather than crash.
    req.workingDir = text::OrEmpty(lpszDir);
    req.hidden = bDosApp != 0;

    p::ProcessHandle h = 0;
    p::Dword rc = procs.Create(req, &h);
    if (rc != p::kOk) {
        *exitCode = rc;
        SystemTextErrorBox(rc, Format("%s -- Bad call to CreateProcess(%s)", op, cmdLine.c_str()));
        return trace.Leave(-1, {{"dwExitCode", std::to_string(*exitCode)}});
    }

    p::Dword lastError = p::kOk;
    // lastError is read only when the wait itself fails.
    p::Dword wait = procs.Wait(h, dwTimeoutMillisecs, &lastError);
    if (wait == p::kWaitFailed) {
        *exitCode = lastError;
        procs.Close(h);
        SystemTextErrorBox(
            lastError, Format("%s -- Bad call to WaitForSingleObject(%s)", op, cmdLine.c_str()));
        return trace.Leave(-3, {{"dwExitCode", std::to_string(*exitCode)}});
    }
    // Any other wait result, such as the timeout value 258, answers -4 and hands that wait value
    // back as the exit code.
    if (wait != p::kWaitObject0) {
        // The program is left running: it may still finish its work.
        *exitCode = wait;
        procs.Close(h);
        ErrorBox(Format("Bad call to WaitForSingleObject(%s)\nThe system has timed out or "
                        "dead-locked.",
                        cmdLine.c_str()),
                 op);
        return trace.Leave(-4, {{"dwExitCode", std::to_string(*exitCode)}});
    }

    p::Dword code = 0;
    rc = procs.GetExitCode(h, &code);
    // The handle is closed before the result is checked, so it is released on both outcomes.
    procs.Close(h);
    if (rc != p::kOk) {
        *exitCode = rc;
        SystemTextErrorBox(rc,
                           Format("%s -- Bad call to GetExitCodeProcess(%s)", op, cmdLine.c_str()));
        return trace.Leave(-5, {{"dwExitCode", std::to_string(*exitCode)}});
    }
    *exitCode = code;
    return trace.Leave(0, {{"dwExitCode", std::to_string(code)}});
}

}  // namespace

int RunCommandLine(const char* caller, const std::string& program, const std::string& commandLine,
                   const std::string& dir, std::uint32_t* exitCode, std::uint32_t timeoutMs) {
    TraceF("%sIn %s -- About to call LaunchProcess\n\npszCmdLine = %s", ThisLibrary().prefix,
           caller, commandLine.c_str());
    // The export takes a non-const char*, so the line is copied with a terminator rather than
    // passing c_str().
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');
    // bDosApp 1 hides the window of the program that is started.
    return LaunchProcess(program.c_str(), writable.data(), dir.c_str(), 1, exitCode, timeoutMs);
}

int RunProgram(const char* caller, const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, std::uint32_t* exitCode, std::uint32_t timeoutMs,
               bool quoteProgram) {
    std::string commandLine;
    // When the line cannot be built, no process is started and exitCode gets the invalid-parameter
    // code; exitCode must be non-null here, since this path writes it directly.
    if (!platform::BuildCommandLine(program, args, &commandLine, quoteProgram)) {
        *exitCode = platform::kInvalidParameter;
        ErrorBox(Format("%sIn %s\n\nThe command line for \"%s\" cannot be built: a part of it "
                        "holds a character that no quoting passes on",
                        ThisLibrary().prefix, caller, program.c_str()),
                 "LaunchProcess");
        return kCommandLineRefused;
    }
    return RunCommandLine(caller, program, commandLine, dir, exitCode, timeoutMs);
}

}  // namespace qmx::setup

QMX_EXPORT int QMX_API LaunchProcess(const char* lpszProg, char* lpszCmdLine, const char* lpszDir,
                                     int bDosApp, std::uint32_t* lpdwExitCode,
                                     std::uint32_t dwTimeoutMillisecs) try {
    // The guard is held for the whole call, including the trace that Launch writes.
    qmx::setup::ModuleStateGuard guard;
    return qmx::setup::Launch(lpszProg, lpszCmdLine, lpszDir, bDosApp, lpdwExitCode,
                              dwTimeoutMillisecs);
} catch (...) {
    // Any exception escaping Launch is handed to ExportFailed with the result -1, a request for a
    // box and the caller's out-pointer.
    return qmx::setup::ExportFailed("LaunchProcess", -1, /*showBox=*/true, lpdwExitCode);
}
