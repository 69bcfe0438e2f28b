// The machine: one object bundling every platform service.
//
// Setup code reaches it through qmx::platform::machine(), created on first
// use from $QMX_MACHINE (a folder; see machine/README.md for its layout).
// Without QMX_MACHINE the machine has no drives and an empty in-memory
// registry, so every file operation fails cleanly with kPathNotFound.
// Tests install their own machine, or replace single services with fakes.
#pragma once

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

namespace qmx::platform {

struct MachineConfig;  // the simulated machine's machine.ini (machine/machine.h)
class UserInterface;   // the dialog engine (ui/ui.h)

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
    const MachineConfig& Config() const { return *config_; }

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
    std::unique_ptr<MachineConfig> config_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<FileSystem> files_;
    std::unique_ptr<ProcessLauncher> processes_;
    std::unique_ptr<LibraryLoader> libraries_;
    std::unique_ptr<Profile> profile_;
    std::unique_ptr<UserInterface> ui_;
    std::unique_ptr<System> system_;
};

// The current machine (created from $QMX_MACHINE on first use).
Machine& machine();
// Makes `m` current and answers the previous one (null: recreate lazily).
std::unique_ptr<Machine> InstallMachine(std::unique_ptr<Machine> m);

}  // namespace qmx::platform
