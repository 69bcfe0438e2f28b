// The simulated machine behind the platform interfaces: its folder's
// machine.ini (drives, Windows folders, library path, accounts), the machine
// that platform::machine() answers, and the paths of the machine named by
// $QMX_MACHINE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/files.h"
#include "platform/machine.h"

namespace qmx::platform {

struct DriveConfig {
    char letter = 'C';
    DriveType type = DriveType::Fixed;
    std::uint64_t freeBytes = 0;
    bool freeGiven = false;  // false: the host folder's free space
};

// Contents of machine.ini.
struct MachineConfig {
    std::vector<DriveConfig> drives;  // letter order
    std::string windowsDir = "C:\\WINDOWS";
    std::string systemDir = "C:\\WINDOWS\\system32";
    std::string path;  // library search path, ";"-separated
    std::string currentDir = "C:\\";
    std::vector<std::string> users;
    std::vector<std::string> groups;

    // Parses machine.ini text; a line it cannot read goes to `errors`.
    static MachineConfig Parse(const std::string& text, std::vector<std::string>* errors);
    std::string ToText() const;
};

class UserInterface;

// The machine of a folder on this host (see machine/README.md for its
// layout). platform::machine() is the one made on first use from
// $QMX_MACHINE; without QMX_MACHINE the machine has no drives and an empty
// in-memory registry, so every file operation fails cleanly with
// kPathNotFound.
class SimulatedMachine final : public Machine {
  public:
    // Opens the machine folder `dir` (made absolute). Missing machine.ini:
    // the drives are the folder's single-letter subfolders, all fixed.
    // Missing registry.reg: an empty registry, written at the first flush
    // of a change.
    static std::unique_ptr<SimulatedMachine> Open(const std::string& dir);
    // A machine without a folder (no drives, in-memory registry).
    static std::unique_ptr<SimulatedMachine> Empty();
    ~SimulatedMachine() override;

    UserInterface& ui() override;
    const std::string& Folder() const { return folder_; }

    // Appends one JSON line {"event":...,<fields>} to $folder/events.log
    // (launches, log-offs, account deletions). `fields` is JSON object
    // content without braces, e.g. "\"name\":\"x\"".
    void RecordEvent(const std::string& event, const std::string& fields);
    // The lines of events.log.
    std::vector<std::string> Events() const;

  private:
    SimulatedMachine() = default;
    std::string folder_;
    MachineConfig config_;
    std::unique_ptr<UserInterface> ui_;
};

// Only the paths of the machine named by $QMX_MACHINE: its folder,
// configuration and file rules, without reading its registry or making a
// user interface. For code that needs nothing else, such as the history
// store's Windows build. Null when QMX_MACHINE is unset or empty.
struct MachinePaths {
    std::string folder;
    MachineConfig config;
    std::unique_ptr<MachineFileSystem> files;
};
std::unique_ptr<MachinePaths> OpenMachinePaths();

}  // namespace qmx::platform
