/*
 * Starts host programs for the machine and tracks them behind small integer handles, in the manner
 * of Windows process calls. Create resolves the program and working folder through
 * MachineFileSystem, opens any output file itself and runs the beforeLaunch callback. It then
 * spawns the program in its own process group, with the machine's QMX_ variables and an exit-code
 * file. Wait, GetExitCode, Terminate and Close look the handle up in Impl's map, and all reaping
 * goes through TryReap, which records the wait status once. Close deletes the exit-code file and
 * puts a still-running pid on the abandoned list, which Create and Close sweep.
 */
#include "machine/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

#include "common/json.h"
#include "machine/files.h"
#include "util.h"

// ChildEnvironment reads this to copy the host environment into each child.
extern char** environ;

namespace qmx::platform {

namespace {

// One launched program. pidfd is -1 when it could not be opened, status is the raw waitpid status
// and means something only once reaped is set, and exitCodeFile is empty when none was made.
struct Proc {
    pid_t pid = -1;
    int pidfd = -1;
    bool reaped = false;
    int status = 0;
    std::string exitCodeFile;
    std::string commandLine;
};

// Gives a descriptor that becomes readable when the process ends. It returns -1 with errno set
// when the call fails or the build has no syscall number for it, and Wait then falls back to short
// sleeps.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

// State shared by the launcher's methods: procs maps each open handle to its program, and next
// hands out handles counting up from 1.
struct HostProcessLauncher::Impl {
    std::string machineDir;
    MachineFileSystem& files;
    std::function<void(const LaunchRequest&)> beforeLaunch;
    std::function<void(const std::string&)> whileWaiting;
    std::map<ProcessHandle, Proc> procs;
    ProcessHandle next = 1;
    // Programs whose handle was closed while they ran; reaped when they end.
    std::vector<pid_t> abandoned;

    // A non-blocking sweep. A pid is dropped once waitpid has collected it or reports it is no
    // longer a child; one still running (waitpid returns 0) stays listed for the next sweep.
    void ReapAbandoned() {
        for (auto it = abandoned.begin(); it != abandoned.end();) {
            int st = 0;
            pid_t r = ::waitpid(*it, &st, WNOHANG);
            if (r == *it || (r < 0 && errno == ECHILD))
                it = abandoned.erase(it);
            else
                ++it;
        }
    }

    explicit Impl(MachineFileSystem& f) : files(f) {}

    // Collects the wait status once. With block false it returns false at once while the program
    // runs, and every later call returns true without waiting again, so the stored status never
    // changes.
    bool TryReap(Proc& p, bool block) {
        if (p.reaped) return true;
        int st = 0;
        pid_t r;
        do {
            r = ::waitpid(p.pid, &st, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == p.pid) {
            p.reaped = true;
            p.status = st;
            return true;
        }
        if (r < 0 && errno == ECHILD) {
            // Someone else reaped it (SIGCHLD ignored): it has ended, code unknown.
            p.reaped = true;
            // GetExitCode reads a status of 0 as exit code 0, unless the exit-code file says
            // otherwise.
            p.status = 0;
            return true;
        }
        return false;
    }
};

HostProcessLauncher::HostProcessLauncher(std::string machineDir, MachineFileSystem& files,
                                         std::function<void(const LaunchRequest&)> beforeLaunch,
                                         std::function<void(const std::string&)> whileWaiting)
    : impl_(std::make_unique<Impl>(files)) {
    impl_->machineDir = std::move(machineDir);
    impl_->beforeLaunch = std::move(beforeLaunch);
    impl_->whileWaiting = std::move(whileWaiting);
}

// Programs still running are not stopped. Their descriptors and exit-code files go, and the
// non-blocking reap collects only those that have already ended.
HostProcessLauncher::~HostProcessLauncher() {
    for (auto& [h, p] : impl_->procs) {
        if (p.pidfd >= 0) ::close(p.pidfd);
        impl_->TryReap(p, false);
        if (!p.exitCodeFile.empty()) ::unlink(p.exitCodeFile.c_str());
    }
}

namespace {

// The program's host file: it must exist, be a file and be executable.
Dword ResolveProgram(MachineFileSystem& files, const std::string& program, std::string* hostProg) {
    // The path conversion's own error is returned unchanged.
    if (Dword rc = files.ToHostPath(program, hostProg)) return rc;
    struct stat st {};
    if (::stat(hostProg->c_str(), &st) != 0) {
        Dword a = 0;
        // When the host file cannot be found, the machine's view decides the error: kFileNotFound
        // if it still reports attributes, otherwise its own error.
        Dword rc = files.GetAttributes(program, &a);
        return rc == kOk ? kFileNotFound : rc;
    }
    // A folder gives kAccessDenied, and a file without execute permission gives kBadExeFormat.
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    if (::access(hostProg->c_str(), X_OK) != 0) return kBadExeFormat;
    return kOk;
}

// The working folder (the machine's current one when none is asked for).
Dword ResolveWorkingDir(MachineFileSystem& files, const LaunchRequest& req, std::string* workingDir,
                        std::string* hostDir) {
    *workingDir = req.workingDir.empty() ? files.GetCurrentDirectory() : req.workingDir;
    // Any failure reports kDirectoryInvalid: a failed conversion, a missing target, or a target
    // that is not a folder.
    if (files.ToHostPath(*workingDir, hostDir) != kOk) return kDirectoryInvalid;
    struct stat st {};
    if (::stat(hostDir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDirectoryInvalid;
    return kOk;
}

// The exit-code file lets a stand-in end with any 32-bit code; "" when none
// could be made (the exit status is then the code).
std::string MakeExitCodeFile(const std::string& machineDir) {
    // Without a machine folder the file goes to /tmp. mkstemp replaces the six X's with a unique
    // suffix and creates the file empty, so an empty read later means no code was written.
    std::string tmpl =
        (machineDir.empty() ? std::string("/tmp") : machineDir) + "/.exitcode.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) return "";
    ::close(fd);
    return buf.data();
}

// The host environment, with the machine's own variables set for this
// program in place of any the caller had.
std::vector<std::string> ChildEnvironment(const std::string& machineDir, const LaunchRequest& req,
                                          const std::string& program, const std::string& codeFile) {
    std::vector<std::string> envS;
    for (char** e = environ; e && *e; ++e) {
        std::string v = *e;
        // rfind(prefix, 0) == 0 is a prefix test. Inherited QMX_ variables are dropped so they
        // never compete with the values set below, and QMX_EXIT_CODE_FILE is absent when no file
        // was made.
        if (v.rfind("QMX_MACHINE=", 0) == 0 || v.rfind("QMX_CMDLINE=", 0) == 0 ||
            v.rfind("QMX_PROGRAM=", 0) == 0 || v.rfind("QMX_WINDOW=", 0) == 0 ||
            v.rfind("QMX_EXIT_CODE_FILE=", 0) == 0)
            continue;
        envS.push_back(v);
    }
    envS.push_back("QMX_MACHINE=" + machineDir);
    envS.push_back("QMX_CMDLINE=" + req.commandLine);
    envS.push_back("QMX_PROGRAM=" + program);
    envS.push_back(std::string("QMX_WINDOW=") + (req.hidden ? "hidden" : "normal"));
    if (!codeFile.empty()) envS.push_back("QMX_EXIT_CODE_FILE=" + codeFile);
    return envS;
}

// Starts the host program in `hostDir` with standard input from /dev/null
// and standard output to `outFd` (when not -1). The posix_spawn error, 0 ok.
int Spawn(const std::string& hostProg, std::vector<std::string> argvS,
          std::vector<std::string> envS, int outFd, const std::string& hostDir, pid_t* pid) {
    // argv and envp point into argvS and envS. These are taken by value and live until posix_spawn
    // has returned.
    std::vector<char*> argv, envp;
    for (auto& s : argvS) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envS) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in the child before exec, in this order: stdin from /dev/null, stdout onto
    // outFd, then the folder change.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    posix_spawn_file_actions_addchdir_np(&fa, hostDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A fresh process group: the caller's terminal signals are not the program's business.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    // Group id 0 makes the child's group id equal to its own pid, which Terminate's killpg relies
    // on.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t all;
    sigfillset(&all);
    // Every signal is reset to its default in the child, so a disposition the host set, such as an
    // ignored SIGPIPE, does not carry over.
    posix_spawnattr_setsigdefault(&attr, &all);
    int err = ::posix_spawn(pid, hostProg.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return err;
}

}  // namespace

Dword HostProcessLauncher::Create(const LaunchRequest& req, ProcessHandle* out) {
    // A null out is refused first. Past that, *out holds 0 until the very end, so every failed
    // call leaves handle 0.
    if (!out) return kInvalidParameter;
    *out = 0;
    // Ended abandoned programs are collected at each launch, so they do not stay zombies.
    impl_->ReapAbandoned();
    std::vector<std::string> args = SplitCommandLine(req.commandLine);
    std::string program = req.program;
    if (program.empty()) {
        if (args.empty()) return kInvalidParameter;
        // Without an explicit program, the first command-line word names it.
        program = args[0];
    }
    std::string hostProg, workingDir, hostDir;
    if (Dword rc = ResolveProgram(impl_->files, program, &hostProg)) return rc;
    if (Dword rc = ResolveWorkingDir(impl_->files, req, &workingDir, &hostDir)) return rc;

    // The output file is opened here, by the machine's rules, not by the
    // child: it is never created through a link that leads out.
    int outFd = -1;
    if (!req.stdoutFile.empty()) {
        // The CreateForWrite error is returned before anything runs.
        if (Dword rc = impl_->files.CreateForWrite(req.stdoutFile, &outFd)) return rc;
    }
    // What the program may read of the machine (its registry) is on disk.
    if (impl_->beforeLaunch) impl_->beforeLaunch(req);

    // Made only after every check that can fail, so an early return leaves no file behind; a
    // failed spawn removes it below.
    const std::string codeFile = MakeExitCodeFile(impl_->machineDir);
    // argv[0] is the host path, and the remaining command-line words follow unchanged.
    std::vector<std::string> argvS{hostProg};
    for (size_t i = 1; i < args.size(); ++i) argvS.push_back(args[i]);
    pid_t pid = -1;
    int err =
        Spawn(hostProg, std::move(argvS),
              ChildEnvironment(impl_->machineDir, req, program, codeFile), outFd, hostDir, &pid);
    // The parent's copy is closed whether or not spawn succeeded; the child has its own duplicate.
    if (outFd >= 0) ::close(outFd);
    if (err != 0) {
        if (!codeFile.empty()) ::unlink(codeFile.c_str());
        // ENOEXEC becomes kBadExeFormat; other errors go through ErrnoToWin.
        return err == ENOEXEC ? kBadExeFormat : detail::ErrnoToWin(err);
    }

    common::JsonObject launch = EventFields();
    launch.Text("program", program)
        .Text("command_line", req.commandLine)
        .Text("dir", workingDir)
        .Text("window", req.hidden ? "hidden" : "normal");
    if (!req.stdoutFile.empty()) launch.Text("stdout", req.stdoutFile);
    RecordMachineEvent(impl_->machineDir, "launch", launch.TakeMembers());
    Proc p;
    p.pid = pid;
    // When this fails, Wait sleeps in 5 ms steps instead of polling.
    p.pidfd = PidfdOpen(pid);
    p.exitCodeFile = codeFile;
    p.commandLine = req.commandLine;
    ProcessHandle h = impl_->next++;
    impl_->procs[h] = p;
    *out = h;
    return kOk;
}

// Returns kWaitObject0 once the program has ended and kWaitTimeout when timeoutMs passes first. A
// bad handle or a poll failure gives kWaitFailed, with lastError set. Each round reaps without
// blocking, waits on the pidfd or sleeps, then calls whileWaiting with the command line.
Dword HostProcessLauncher::Wait(ProcessHandle process, Dword timeoutMs, Dword* lastError) {
    auto it = impl_->procs.find(process);
    if (it == impl_->procs.end()) {
        if (lastError) *lastError = kInvalidHandle;
        return kWaitFailed;
    }
    Proc& p = it->second;
    if (p.reaped) return kWaitObject0;
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (impl_->TryReap(p, false)) return kWaitObject0;
        int wait = -1;
        if (timeoutMs != kInfinite) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // With timeoutMs 0, the first round returns kWaitTimeout unless the program has
            // already ended.
            if (left.count() <= 0) return kWaitTimeout;
            // Waits are cut into one-minute slices so whileWaiting runs between them: a 150000 ms
            // timeout polls 60000, 60000, then 30000 ms. With kInfinite, wait stays -1 and poll
            // blocks until the program ends.
            wait = static_cast<int>(std::min<long long>(left.count(), 1000 * 60));
        }
        if (p.pidfd >= 0) {
            pollfd pfd{p.pidfd, POLLIN, 0};
            int r = ::poll(&pfd, 1, wait);
            // An interrupted poll just starts the next round.
            if (r < 0 && errno != EINTR) {
                if (lastError) *lastError = detail::ErrnoToWin(errno);
                return kWaitFailed;
            }
        } else {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(wait < 0 ? 5 : std::min(wait, 5)));
        }
        if (impl_->whileWaiting) impl_->whileWaiting(p.commandLine);
    }
}

// Gives kStillActive while the program runs. Otherwise the code comes from the wait status: the
// exit status, or 128 plus the signal number when a signal killed it (SIGKILL, 9, gives 137), or
// else 1.
Dword HostProcessLauncher::GetExitCode(ProcessHandle process, Dword* exitCode) {
    auto it = impl_->procs.find(process);
    if (it == impl_->procs.end()) return kInvalidHandle;
    if (!exitCode) return kInvalidParameter;
    Proc& p = it->second;
    if (!impl_->TryReap(p, false)) {
        *exitCode = kStillActive;
        return kOk;
    }
    Dword code;
    if (WIFEXITED(p.status))
        code = static_cast<Dword>(WEXITSTATUS(p.status));
    else if (WIFSIGNALED(p.status))
        code = 128u + static_cast<Dword>(WTERMSIG(p.status));
    else
        code = 1;
    std::string text;
    // A number in the exit-code file overrides that code. Trimmed text such as 4000000000 is
    // returned as is, and a negative value in range is cast to Dword. Empty, non-numeric or
    // out-of-range text keeps the status code.
    if (!p.exitCodeFile.empty() && detail::ReadHostFile(p.exitCodeFile, &text)) {
        std::string t = detail::Trim(text);
        if (!t.empty()) {
            char* end = nullptr;
            errno = 0;
            long long v = std::strtoll(t.c_str(), &end, 10);
            if (errno == 0 && *end == '\0' && v >= INT32_MIN && v <= UINT32_MAX)
                code = static_cast<Dword>(v);
        }
    }
    *exitCode = code;
    return kOk;
}

Dword HostProcessLauncher::Terminate(ProcessHandle process, Dword timeoutMs) {
    auto it = impl_->procs.find(process);
    if (it == impl_->procs.end()) return kInvalidHandle;
    Proc& p = it->second;
    // Every program starts as the leader of a group of its own, so the group
    // holds what it started too (a script's commands, their children).
    if (::killpg(p.pid, SIGKILL) != 0 && errno != ESRCH) return detail::ErrnoToWin(errno);
    // ESRCH means the group has already gone; the wait below still collects the status.
    Dword lastError = kOk;
    // Gives kOk once the program is reaped, kWaitTimeout if it outlives timeoutMs, or otherwise
    // the error Wait reported.
    const Dword wait = Wait(process, timeoutMs, &lastError);
    if (wait == kWaitObject0) return kOk;
    return wait == kWaitTimeout ? kWaitTimeout : lastError;
}

// Releases the handle whether or not the program has ended. A running program keeps running and
// its pid joins the abandoned list for a later sweep. Its exit-code file is deleted at once.
Dword HostProcessLauncher::Close(ProcessHandle process) {
    auto it = impl_->procs.find(process);
    if (it == impl_->procs.end()) return kInvalidHandle;
    Proc& p = it->second;
    if (p.pidfd >= 0) ::close(p.pidfd);
    if (!impl_->TryReap(p, false)) impl_->abandoned.push_back(p.pid);
    if (!p.exitCodeFile.empty()) ::unlink(p.exitCodeFile.c_str());
    impl_->procs.erase(it);
    impl_->ReapAbandoned();
    return kOk;
}

}  // namespace qmx::platform
