// The machine's system services: command line, folders, log-off, accounts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"

namespace qmx::platform {

struct MachineConfig;

class MachineSystem : public System {
  public:
    // `machineDir` may be empty (a machine without a folder records nothing).
    MachineSystem(std::string machineDir, const MachineConfig& config);
    ~MachineSystem() override;

    std::string CommandLine() override;
    void SetCommandLine(const std::string& commandLine) override;
    std::string WindowsDirectory() override;
    std::string SystemDirectory() override;
    Dword RequestLogoff(Dword flags, Dword reason) override;
    Dword DeleteLocalUser(const std::string& name) override;
    Dword DeleteLocalGroup(const std::string& name) override;
    void Trace(const std::string& note) override;

    std::vector<std::string> Users();
    std::vector<std::string> Groups();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qmx::platform
