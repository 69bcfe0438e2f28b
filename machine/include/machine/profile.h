// Profile (ini) files read from the machine's files.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/profile.h"

namespace qmx::platform {

// Reads ini values through the FileSystem it holds by reference, so that object must outlive the
// profile.
class MachineProfile : public Profile {
  public:
    explicit MachineProfile(FileSystem& files) : files_(files) {}
    Dword GetString(const char* section, const char* key, const char* defaultValue, char* out,
                    Dword size, const std::string& winPath) override;
    using Profile::GetString;

  private:
    FileSystem& files_;
};

}  // namespace qmx::platform
