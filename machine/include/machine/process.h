// Programs of the machine run as real host processes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/process.h"

namespace qmx::platform {

class MachineFileSystem;

class HostProcessLauncher : public ProcessLauncher {
  public:
    // `machineDir` is given to children as QMX_MACHINE; paths are mapped
    // through `files`, which must outlive the launcher. `beforeLaunch` runs
    // before each program starts (the machine writes its registry out and
    // says on screen what runs); `whileWaiting`, with the program's command
    // line, whenever a wait for it wakes before it ends (a signal, such as
    // a resize of the terminal: the screen is drawn again).
    HostProcessLauncher(std::string machineDir, MachineFileSystem& files,
                        std::function<void(const LaunchRequest&)> beforeLaunch = nullptr,
                        std::function<void(const std::string& commandLine)> whileWaiting = nullptr);
    ~HostProcessLauncher() override;

    Dword Create(const LaunchRequest& request, ProcessHandle* out) override;
    Dword Wait(ProcessHandle process, Dword timeoutMs, Dword* lastError) override;
    Dword GetExitCode(ProcessHandle process, Dword* exitCode) override;
    Dword Close(ProcessHandle process) override;
    Dword Terminate(ProcessHandle process, Dword timeoutMs) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qmx::platform
