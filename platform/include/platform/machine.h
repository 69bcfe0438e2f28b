// The machine: one object bundling every platform service.
//
// Setup code reaches it through qmx::platform::machine(), created on first
// use from $QMX_MACHINE (a folder; see platform/README.md for its layout).
// Without QMX_MACHINE the machine has no drives and an empty in-memory
// registry, so every file operation fails cleanly with kPathNotFound.
// Tests install their own machine, or replace single services with fakes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/ui.h"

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

class Machine {
  public:
    // Opens the machine folder `dir` (made absolute). Missing machine.ini:
    // the drives are the folder's single-letter subfolders, all fixed.
    // Missing registry.reg: an empty registry, written at the first flush
    // of a change.
    static std::unique_ptr<Machine> Open(const std::string& dir);
    // A machine without a folder (no drives, in-memory registry).
    static std::unique_ptr<Machine> Empty();
    ~Machine();

    const std::string& Folder() const { return folder_; }
    const MachineConfig& Config() const { return config_; }

    Registry& registry() { return *registry_; }
    FileSystem& files() { return *files_; }
    ProcessLauncher& processes() { return *processes_; }
    LibraryLoader& libraries() { return *libraries_; }
    Profile& profile() { return *profile_; }
    UserInterface& ui() { return *ui_; }
    System& system() { return *system_; }

    // Replace one service (the machine owns it). Answers the old one, so a
    // fake can wrap the real service.
    std::unique_ptr<Registry> SetRegistry(std::unique_ptr<Registry> s);
    std::unique_ptr<FileSystem> SetFiles(std::unique_ptr<FileSystem> s);
    std::unique_ptr<ProcessLauncher> SetProcesses(std::unique_ptr<ProcessLauncher> s);
    std::unique_ptr<LibraryLoader> SetLibraries(std::unique_ptr<LibraryLoader> s);
    std::unique_ptr<Profile> SetProfile(std::unique_ptr<Profile> s);
    std::unique_ptr<UserInterface> SetUi(std::unique_ptr<UserInterface> s);
    std::unique_ptr<System> SetSystem(std::unique_ptr<System> s);

    // Appends one JSON line {"event":...,<fields>} to $folder/events.log
    // (launches, log-offs, account deletions). `fields` is JSON object
    // content without braces, e.g. "\"name\":\"x\"".
    void RecordEvent(const std::string& event, const std::string& fields);
    // The lines of events.log.
    std::vector<std::string> Events() const;

  private:
    Machine() = default;
    std::string folder_;
    MachineConfig config_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<FileSystem> files_;
    std::unique_ptr<ProcessLauncher> processes_;
    std::unique_ptr<LibraryLoader> libraries_;
    std::unique_ptr<Profile> profile_;
    std::unique_ptr<UserInterface> ui_;
    std::unique_ptr<System> system_;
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

// The current machine (created from $QMX_MACHINE on first use).
Machine& machine();
// Makes `m` current and answers the previous one (null: recreate lazily).
std::unique_ptr<Machine> InstallMachine(std::unique_ptr<Machine> m);

}  // namespace qmx::platform
