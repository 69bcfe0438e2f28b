// The machine: one object bundling every platform service.
//
// Setup code reaches it through qmx::platform::machine(). Which machine that
// is, the program's link decides: the library that implements these
// interfaces (machine/, a simulated machine on this host) defines machine().
// Tests replace single services with fakes through the Set* calls.
#pragma once

#include <memory>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace qmx::platform {

class UserInterface;  // the dialog engine (ui/ui.h), which the implementation makes

class Machine {
  public:
    virtual ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Registry& registry() { return *registry_; }
    FileSystem& files() { return *files_; }
    ProcessLauncher& processes() { return *processes_; }
    LibraryLoader& libraries() { return *libraries_; }
    Profile& profile() { return *profile_; }
    System& system() { return *system_; }
    virtual UserInterface& ui() = 0;

    // Replace one service (the machine owns it). Answers the old one, so a
    // fake can wrap the real service (see the *Wrapper classes).
    std::unique_ptr<Registry> SetRegistry(std::unique_ptr<Registry> s);
    std::unique_ptr<FileSystem> SetFiles(std::unique_ptr<FileSystem> s);
    std::unique_ptr<ProcessLauncher> SetProcesses(std::unique_ptr<ProcessLauncher> s);
    std::unique_ptr<LibraryLoader> SetLibraries(std::unique_ptr<LibraryLoader> s);
    std::unique_ptr<Profile> SetProfile(std::unique_ptr<Profile> s);
    std::unique_ptr<System> SetSystem(std::unique_ptr<System> s);

  protected:
    Machine() = default;

  private:
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<FileSystem> files_;
    std::unique_ptr<ProcessLauncher> processes_;
    std::unique_ptr<LibraryLoader> libraries_;
    std::unique_ptr<Profile> profile_;
    std::unique_ptr<System> system_;
};

// The current machine. Defined by the implementation the program links
// (the simulated machine makes it from $QMX_MACHINE on first use).
Machine& machine();

}  // namespace qmx::platform
