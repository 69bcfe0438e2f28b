/*
 * Owns the machine's services (registry, file system, process launcher, library loader, profile
 * and system services), each held as a unique pointer. Each setter installs a new service and
 * hands the caller the one it replaced, which lets a test wrap or restore a service. Destruction
 * releases the services that use the file system first.
 */
#include "platform/machine.h"

namespace qmx::platform {

// These three are reset explicitly so they go before the remaining members, whatever the order in
// which those are declared.
Machine::~Machine() {
    // Services that point at the file system go before it.
    libraries_.reset();
    processes_.reset();
    profile_.reset();
}

// Moves the old service out before installing the new one, so the caller gets ownership of it
// back; an empty slot returns null.
template <typename T>
static std::unique_ptr<T> Swap(std::unique_ptr<T>& slot, std::unique_ptr<T> s) {
    std::unique_ptr<T> old = std::move(slot);
    slot = std::move(s);
    return old;
}

std::unique_ptr<Registry> Machine::SetRegistry(std::unique_ptr<Registry> s) {
    return Swap(registry_, std::move(s));
}
std::unique_ptr<FileSystem> Machine::SetFiles(std::unique_ptr<FileSystem> s) {
    return Swap(files_, std::move(s));
}
std::unique_ptr<ProcessLauncher> Machine::SetProcesses(std::unique_ptr<ProcessLauncher> s) {
    return Swap(processes_, std::move(s));
}
std::unique_ptr<LibraryLoader> Machine::SetLibraries(std::unique_ptr<LibraryLoader> s) {
    return Swap(libraries_, std::move(s));
}
std::unique_ptr<Profile> Machine::SetProfile(std::unique_ptr<Profile> s) {
    return Swap(profile_, std::move(s));
}
std::unique_ptr<System> Machine::SetSystem(std::unique_ptr<System> s) {
    return Swap(system_, std::move(s));
}

}  // namespace qmx::platform
