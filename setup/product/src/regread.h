// Reads of the registry that tell a key or value that is not there from one
// that could not be read. Only the system's "not found" means absent: a key
// that is there but denied, or a registry that fails, is never taken for an
// empty one.
#pragma once

#include <string>
#include <vector>

#include "platform/machine.h"
#include "product.h"

namespace qmx::product {

enum class RegPresence {
    kPresent,
    kMissing,  // the system answered "not found"
    kFailed,   // any other answer; `code` holds it
};

// A key below HKEY_LOCAL_MACHINE opened for `access`. `key` is open (and the
// caller closes it) only when the state is kPresent.
struct KeyOpened {
    RegPresence state = RegPresence::kFailed;
    platform::Dword code = platform::kOk;
    platform::RegKey key = 0;
};
KeyOpened OpenKeyIfThere(const std::string& path, platform::Dword access);

// A string value read with the size-first protocol: the size query, a work
// buffer of size + 1 bytes, the value query. `value` ends at the first
// terminator, or after the stored bytes when they carry none.
struct StringRead {
    enum Stage { kNone, kSize, kMemory, kValue };
    Stage failedAt = kNone;                // the step that failed
    platform::Dword code = platform::kOk;  // its code (kNotEnoughMemory for kMemory)
    std::string value;
    platform::Dword size = 0;  // bytes stored, once the size query answered
    bool ok() const { return failedAt == kNone; }
    // The value itself is not there (rather than unreadable).
    bool missing() const { return failedAt == kSize && code == platform::kFileNotFound; }
};
StringRead ReadRegString(platform::RegKey key, const std::string& name);

// The names of the open key's subkeys, in the registry's order.
enum class SubkeyNames { kOk, kNoKeyInfo, kNoMemory, kEnumFailed };
SubkeyNames ReadSubkeyNames(platform::RegKey key, std::vector<std::string>& names);

// Value `name` of the key at `path`, which is opened to query values and
// closed again: `opened` says whether the key was there (its key is closed),
// and only then was `read` made.
struct KeyStringRead {
    KeyOpened opened;
    StringRead read;
};
KeyStringRead ReadKeyString(const std::string& path, const std::string& name);

// The names of the subkeys of the key at `path`, opened for `access` and
// closed again: `opened` says whether the key was there (its key is
// closed), and only then were the names listed.
struct KeySubkeyNames {
    KeyOpened opened;
    SubkeyNames listed = SubkeyNames::kOk;
};
KeySubkeyNames ListSubkeys(const std::string& path, platform::Dword access,
                           std::vector<std::string>& names);

// The box for a key that is there but cannot be opened: the system's text for
// `code`, the caption naming the operation, the key and the code. Answers
// `result`.
template <typename Result>
Result KeyNotReadable(Result result, const char* op, const std::string& path,
                      platform::Dword code) {
    return FailWithSystemTextBox(result, code,
                                 Format("%s -- Can't read key \"%s\": RegOpenKeyEx returned %d", op,
                                        path.c_str(), static_cast<int>(code)));
}

}  // namespace qmx::product
