// The simulated machine behind the platform interfaces: its folder's
// machine.ini (drives, Windows folders, library path, accounts) and the
// paths of the machine named by $QMX_MACHINE.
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
