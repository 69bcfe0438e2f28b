// Libraries of the machine load as host shared objects.
#pragma once

#include <memory>
#include <string>

#include "platform/library.h"

namespace qmx::platform {

// Forward declarations suffice because the constructor takes only references.
class MachineFileSystem;
struct MachineConfig;

// Load answers a handle for a name, optionally looked up from callerDir; GetProc and Free take
// that handle. All state lives in Impl.
class HostLibraryLoader : public LibraryLoader {
  public:
    HostLibraryLoader(MachineFileSystem& files, const MachineConfig& config);
    ~HostLibraryLoader() override;

    Dword Load(const std::string& name, LibraryHandle* out,
               const std::string& callerDir = "") override;
    Dword GetProc(LibraryHandle lib, const std::string& name, void** out) override;
    Dword Free(LibraryHandle lib) override;
    using LibraryLoader::GetProc;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qmx::platform
