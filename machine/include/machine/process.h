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
    // says on screen what runs).
    HostProcessLauncher(std::string machineDir, MachineFileSystem& files,
                        std::function<void(const LaunchRequest&)> beforeLaunch = nullptr);
    ~HostProcessLauncher() override;

    Dword Create(const LaunchRequest& request, ProcessHandle* out) override;
    Dword Wait(ProcessHandle process, Dword timeoutMs, Dword* lastError) override;
    Dword GetExitCode(ProcessHandle process, Dword* exitCode) override;
    Dword Close(ProcessHandle process) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qmx::platform
