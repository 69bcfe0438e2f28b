// Profile (ini) files, read with GetPrivateProfileString semantics.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/errors.h"

namespace qmx::platform {

class Profile {
  public:
    virtual ~Profile() = default;

    // Copies the value of `key` in `section` of the ini file `winPath` into
    // `out` (at most size-1 characters and a terminator) and returns the
    // number of characters copied. Section and key names are compared
    // without case; blanks around the value and one pair of enclosing
    // quotes are dropped; lines starting with ";" are comments. A missing
    // file, section or key gives `defaultValue` (its trailing blanks
    // dropped). With `key` null the key names of the section are copied,
    // each ending in a NUL, the list in a second NUL.
    virtual Dword GetString(const char* section, const char* key, const char* defaultValue,
                            char* out, Dword size, const std::string& winPath) = 0;

    // Convenience form: the whole value (no length limit) or the default.
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, const std::string& winPath);
};

// Passes every call on to the profile reader it wraps. A fake derives from
// it and overrides only the calls it changes.
class ProfileWrapper : public Profile {
  public:
    explicit ProfileWrapper(std::unique_ptr<Profile> target) : target_(std::move(target)) {}
    Profile& target() { return *target_; }

    Dword GetString(const char* section, const char* key, const char* defaultValue, char* out,
                    Dword size, const std::string& winPath) override {
        return target_->GetString(section, key, defaultValue, out, size, winPath);
    }
    using Profile::GetString;

  private:
    std::unique_ptr<Profile> target_;
};

}  // namespace qmx::platform
