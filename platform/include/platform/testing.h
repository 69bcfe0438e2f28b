// Helpers for tests: a throw-away machine folder installed as the current
// machine, and small fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace qmx::platform::testing {

// Makes a machine in a fresh temporary folder, installs it as machine(),
// and removes both again when it goes out of scope (the previous machine is
// restored). Default drives: C: fixed (10 GB free) and D: fixed (2 GB free);
// C:\WINDOWS\system32 exists.
class TempMachine {
  public:
    // `machineIni`: replaces the default machine.ini text when not empty.
    explicit TempMachine(const std::string& machineIni = "", const std::string& registryReg = "");
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const std::string& Folder() const { return folder_; }
    Machine& Get() { return machine(); }
    // Host path of a Windows path in this machine (parents created).
    std::string Host(const std::string& winPath);
    // Writes a file (parents created).
    void WriteFile(const std::string& winPath, const std::string& content);
    // Writes an executable shell script: "#!/bin/sh\n" + body.
    void WriteScript(const std::string& winPath, const std::string& body);
    // Symbolic link in the machine to a host file (e.g. a .dll to a .so).
    void Link(const std::string& winPath, const std::string& hostTarget);
    std::string ReadFile(const std::string& winPath);
    // The machine registry (for DenyAccess / InjectFault); null if replaced.
    MachineRegistry* Registry();
    // Scripted UI from script text; the transcript stays in memory.
    void SetUiScript(const std::string& script);
    // Transcript lines whose "event" is `event` ("box", "dialog", ...).
    std::vector<std::string> TranscriptEvents(const std::string& event);

  private:
    std::string folder_;
    std::unique_ptr<Machine> previous_;
};

// Process launcher that never starts anything: each Create answers the next
// scripted result (default: started, ends at once with exit code 0) and
// records the request.
class FakeProcessLauncher : public ProcessLauncher {
  public:
    struct Outcome {
        Dword createError = kOk;  // non-zero: Create fails with it
        Dword waitResult = kWaitObject0;
        Dword waitError = kOk;  // with waitResult kWaitFailed
        Dword exitCode = 0;
        Dword exitCodeError = kOk;  // non-zero: GetExitCode fails with it
    };
    std::vector<Outcome> outcomes;  // consumed in order; then `fallback`
    Outcome fallback;
    std::vector<LaunchRequest> requests;  // what was asked, in order
    std::vector<Dword> timeouts;          // each Wait's limit

    Dword Create(const LaunchRequest& request, ProcessHandle* out) override;
    Dword Wait(ProcessHandle process, Dword timeoutMs, Dword* lastError) override;
    Dword GetExitCode(ProcessHandle process, Dword* exitCode) override;
    Dword Close(ProcessHandle process) override;

  private:
    std::vector<Outcome> live_;
};

}  // namespace qmx::platform::testing
