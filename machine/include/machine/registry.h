// The machine's registry: kept in the machine folder as a REGEDIT4-style text file.
#pragma once

#include <memory>
#include <string>

#include "platform/registry.h"

namespace qmx::platform {

// The machine's registry, kept in `regFile` (REGEDIT4 text). Changes are
// kept in memory and written back by Flush, whole and at once (a new
// temporary file, synced, renamed over the old one): never once per change,
// which would make clearing a deep tree quadratic. The machine flushes
// before it starts a program, and on destruction. While nothing is pending,
// a change made to the file by someone else (a person, a stand-in program)
// is picked up before the next operation. A file that cannot be read or
// parsed is never overwritten: until it is fixed, every call answers
// kRegistryCorrupt. A UTF-8 byte-order mark at its start is kept.
class MachineRegistry : public Registry {
  public:
    explicit MachineRegistry(std::string regFile);
    ~MachineRegistry() override;

    Dword OpenKey(RegKey parent, const std::string& subKey, Dword access, RegKey* out) override;
    Dword CreateKey(RegKey parent, const std::string& subKey, Dword access, RegKey* out,
                    bool* created = nullptr) override;
    Dword CloseKey(RegKey key) override;
    Dword QueryValue(RegKey key, const std::string& name, Dword* type, void* data,
                     Dword* size) override;
    Dword SetValue(RegKey key, const std::string& name, Dword type, const void* data,
                   Dword size) override;
    Dword DeleteValue(RegKey key, const std::string& name) override;
    Dword EnumKey(RegKey key, Dword index, std::string* name) override;
    Dword EnumValue(RegKey key, Dword index, std::string* name, Dword* type = nullptr,
                    std::string* data = nullptr) override;
    Dword QueryInfo(RegKey key, RegKeyInfo* info) override;
    Dword DeleteKey(RegKey parent, const std::string& subKey) override;
    Dword Flush() override;
    Dword Health(std::string* reason) override;

    // Whole registry as REGEDIT4 text, as it would be written.
    std::string ExportText();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qmx::platform
