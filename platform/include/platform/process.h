// Processes: real host processes started from a Windows program path.
//
// The program maps to a host file of the machine (stand-ins for ".exe" and
// ".bat" are executable scripts). The child gets argv[0] = its host path and
// argv[1..] = the command line split by the Windows rules, minus its first
// token; its environment is the caller's plus
//   QMX_MACHINE          the machine folder (absolute)
//   QMX_CMDLINE          the command line exactly as given
//   QMX_PROGRAM          the program's Windows path
//   QMX_WINDOW           "hidden" or "normal"
//   QMX_EXIT_CODE_FILE   a file the child may write a decimal number into
//                        (for example -1) to end with that 32-bit exit code,
//                        which a host exit status cannot carry
// Every start is recorded as a "launch" line in $QMX_MACHINE/events.log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace qmx::platform {

struct LaunchRequest {
    std::string program;      // Windows path; empty: first token of commandLine
    std::string commandLine;  // full command line, starting with the program
    std::string workingDir;   // Windows path; empty: the machine's current directory
    bool hidden = false;      // start with the window hidden
    std::string stdoutFile;   // Windows path; empty: inherit the caller's output
};

using ProcessHandle = std::uint32_t;

class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;

    // Starts the program. Codes: 2 program missing, 3 path not found,
    // 193 not executable, 267 working directory missing, 5 refused.
    virtual Dword Create(const LaunchRequest& request, ProcessHandle* out) = 0;
    // Answers kWaitObject0 when the process ended, kWaitTimeout when
    // `timeoutMs` ran out (the process goes on running), kWaitFailed with
    // `*lastError` set when waiting failed. kInfinite waits without limit.
    virtual Dword Wait(ProcessHandle process, Dword timeoutMs, Dword* lastError) = 0;
    // The exit code; 259 (STILL_ACTIVE) while the process runs.
    virtual Dword GetExitCode(ProcessHandle process, Dword* exitCode) = 0;
    // Releases the handle; a running process is not stopped.
    virtual Dword Close(ProcessHandle process) = 0;
    // Ends the process and every process it started in its group, and waits
    // (at most `timeoutMs`) for the process itself to end: nothing it began
    // writes on afterwards. kOk also when it had ended already; kWaitTimeout
    // when it is still there after the wait.
    virtual Dword Terminate(ProcessHandle process, Dword timeoutMs) = 0;
};

// Passes every call on to the launcher it wraps. A fake derives from it and
// overrides only the calls it changes.
class ProcessLauncherWrapper : public ProcessLauncher {
  public:
    explicit ProcessLauncherWrapper(std::unique_ptr<ProcessLauncher> target)
        : target_(std::move(target)) {}
    ProcessLauncher& target() { return *target_; }

    Dword Create(const LaunchRequest& request, ProcessHandle* out) override {
        return target_->Create(request, out);
    }
    Dword Wait(ProcessHandle process, Dword timeoutMs, Dword* lastError) override {
        return target_->Wait(process, timeoutMs, lastError);
    }
    Dword GetExitCode(ProcessHandle process, Dword* exitCode) override {
        return target_->GetExitCode(process, exitCode);
    }
    Dword Close(ProcessHandle process) override { return target_->Close(process); }
    Dword Terminate(ProcessHandle process, Dword timeoutMs) override {
        return target_->Terminate(process, timeoutMs);
    }

  private:
    std::unique_ptr<ProcessLauncher> target_;
};

inline constexpr Dword kStillActive = 259;

// Splits a command line into arguments by the rules of CommandLineToArgvW:
// blanks and tabs separate; "..." groups; 2n backslashes before a quote
// give n backslashes and the quote delimits, 2n+1 give n and a literal
// quote; other backslashes are literal; "" inside a quoted group is a
// literal quote. The first token (the program) is taken up to the next
// blank, or inside quotes up to the next quote, without backslash rules.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The one command-line builder: the line that SplitCommandLine splits back
// into exactly `program` and `args`. A part is put in quotes when it is
// empty or holds a blank, a tab, a quote or a character a command
// interpreter acts on (& | < > ^ ( ) , ; = ! %), and the program also when
// `quoteProgram` asks for it; inside the quotes an argument's quotes are
// escaped and the backslashes before them doubled. False (and *out empty)
// for what no quoting can pass on: a NUL byte, a quote in the program and,
// when the program is a batch file (".bat", ".cmd"), a quote, a percent
// sign or a line break anywhere, which the command interpreter acts on even
// inside quotes.
bool BuildCommandLine(const std::string& program, const std::vector<std::string>& args,
                      std::string* out, bool quoteProgram = false);

// Why BuildCommandLine refuses `program` with `args`: the part, the
// character and the reason, as a sentence for a box ("the argument
// "D:\orvman\9%0" holds a percent sign (%), which the command interpreter
// of a batch file expands even inside quotes"); empty when it does not.
std::string CommandLineRefusal(const std::string& program, const std::vector<std::string>& args);

}  // namespace qmx::platform
