// Profile (ini) files, read with GetPrivateProfileString semantics.
#pragma once

#include <string>

#include "platform/errors.h"

namespace qmx::platform {

class FileSystem;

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

}  // namespace qmx::platform
