// Registry below HKEY_LOCAL_MACHINE.
//
// Shaped like the Windows registry calls: keys are opened by a path relative
// to an open key (or to kLocalMachine), values are read with the size-first
// protocol, enumeration runs by index until kNoMoreItems. Names are compared
// without regard to case and kept as created. Subkeys enumerate in
// case-insensitive alphabetical order, values in the order they were created.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/errors.h"

namespace qmx::platform {

// An open key. kLocalMachine is always open and never closed.
using RegKey = std::uint32_t;
inline constexpr RegKey kLocalMachine = 0x80000002u;

// Access rights (the Windows values).
inline constexpr Dword kKeyQueryValue = 0x0001;
inline constexpr Dword kKeySetValue = 0x0002;
inline constexpr Dword kKeyCreateSubKey = 0x0004;
inline constexpr Dword kKeyEnumerateSubKeys = 0x0008;
inline constexpr Dword kKeyRead = 0x20019;   // query values, enumerate subkeys
inline constexpr Dword kKeyWrite = 0x20006;  // set values, create subkeys
inline constexpr Dword kKeyAllAccess = 0xF003F;

// Value types (the Windows values). Other types read from registry.reg are
// kept as raw bytes under their number.
inline constexpr Dword kRegSz = 1;
inline constexpr Dword kRegExpandSz = 2;
inline constexpr Dword kRegBinary = 3;
inline constexpr Dword kRegDword = 4;

struct RegKeyInfo {
    Dword subKeys = 0;
    Dword maxSubKeyLen = 0;  // characters, without terminator
    Dword values = 0;
    Dword maxValueNameLen = 0;  // characters, without terminator
    Dword maxValueLen = 0;      // bytes
};

class Registry {
  public:
    virtual ~Registry() = default;

    // Opens `subKey` (a path such as "SOFTWARE\\Veldmark\\Orvell", "" for
    // `parent` itself) with `access`. 2 when the key does not exist, 5 when
    // access is denied.
    virtual Dword OpenKey(RegKey parent, const std::string& subKey, Dword access, RegKey* out) = 0;
    // Opens or creates `subKey` and any missing keys above it; `created`
    // (optional) tells whether the last key was new.
    virtual Dword CreateKey(RegKey parent, const std::string& subKey, Dword access, RegKey* out,
                            bool* created = nullptr) = 0;
    virtual Dword CloseKey(RegKey key) = 0;

    // Size-first protocol of RegQueryValueEx: with `data` null only `*size`
    // (bytes; strings count their terminating zero) and `*type` are set;
    // with a buffer too small the result is kMoreData and `*size` the size
    // needed. `type` may be null. The empty name is the key's default value.
    virtual Dword QueryValue(RegKey key, const std::string& name, Dword* type, void* data,
                             Dword* size) = 0;
    // `data` holds `size` bytes; for strings pass the terminator too.
    virtual Dword SetValue(RegKey key, const std::string& name, Dword type, const void* data,
                           Dword size) = 0;
    virtual Dword DeleteValue(RegKey key, const std::string& name) = 0;

    // The subkey name at `index`; kNoMoreItems past the end.
    virtual Dword EnumKey(RegKey key, Dword index, std::string* name) = 0;
    // The value at `index` (name, and optionally type and raw data).
    virtual Dword EnumValue(RegKey key, Dword index, std::string* name, Dword* type = nullptr,
                            std::string* data = nullptr) = 0;
    virtual Dword QueryInfo(RegKey key, RegKeyInfo* info) = 0;

    // Deletes `subKey` of `parent`; kAccessDenied while it has subkeys, as
    // the Windows NT call does.
    virtual Dword DeleteKey(RegKey parent, const std::string& subKey) = 0;

    // Writes pending changes to the machine; nothing when there are none.
    // The setup libraries flush at the end of every export call.
    virtual Dword Flush() = 0;

    // Whether the registry can be used at all: kOk, or kRegistryCorrupt
    // when its store was refused or cannot be read, with `reason` (the
    // file and what is wrong with it). Every other call then answers
    // kRegistryCorrupt too: nothing is read as empty or from a tree that
    // was only partly read.
    virtual Dword Health(std::string* reason) = 0;

    // Convenience: a string value (REG_SZ or REG_EXPAND_SZ) without its
    // terminator. kInvalidParameter (87) for other types.
    Dword GetString(RegKey key, const std::string& name, std::string* out);
    Dword SetString(RegKey key, const std::string& name, const std::string& value,
                    Dword type = kRegSz);
    Dword SetDword(RegKey key, const std::string& name, Dword value);
};

// Passes every call on to the registry it wraps. A fake derives from it and
// overrides only the calls it changes.
class RegistryWrapper : public Registry {
  public:
    explicit RegistryWrapper(std::unique_ptr<Registry> target) : target_(std::move(target)) {}
    Registry& target() { return *target_; }

    Dword OpenKey(RegKey parent, const std::string& subKey, Dword access, RegKey* out) override {
        return target_->OpenKey(parent, subKey, access, out);
    }
    Dword CreateKey(RegKey parent, const std::string& subKey, Dword access, RegKey* out,
                    bool* created = nullptr) override {
        return target_->CreateKey(parent, subKey, access, out, created);
    }
    Dword CloseKey(RegKey key) override { return target_->CloseKey(key); }
    Dword QueryValue(RegKey key, const std::string& name, Dword* type, void* data,
                     Dword* size) override {
        return target_->QueryValue(key, name, type, data, size);
    }
    Dword SetValue(RegKey key, const std::string& name, Dword type, const void* data,
                   Dword size) override {
        return target_->SetValue(key, name, type, data, size);
    }
    Dword DeleteValue(RegKey key, const std::string& name) override {
        return target_->DeleteValue(key, name);
    }
    Dword EnumKey(RegKey key, Dword index, std::string* name) override {
        return target_->EnumKey(key, index, name);
    }
    Dword EnumValue(RegKey key, Dword index, std::string* name, Dword* type = nullptr,
                    std::string* data = nullptr) override {
        return target_->EnumValue(key, index, name, type, data);
    }
    Dword QueryInfo(RegKey key, RegKeyInfo* info) override { return target_->QueryInfo(key, info); }
    Dword DeleteKey(RegKey parent, const std::string& subKey) override {
        return target_->DeleteKey(parent, subKey);
    }
    Dword Flush() override { return target_->Flush(); }
    Dword Health(std::string* reason) override { return target_->Health(reason); }

  private:
    std::unique_ptr<Registry> target_;
};

}  // namespace qmx::platform
