// Arbitrary registry.reg text: loading either succeeds or marks the registry
// unreadable (and then never overwrites the file). What loads must export
// to text that loads back to the same registry.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_common.h"
#include "machine/registry.h"

namespace platform = qmx::platform;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Spill(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Walks every key and value, as the setup code would.
void Walk(platform::Registry& reg, platform::RegKey key, int depth) {
    if (depth > 64) return;
    std::string name;
    for (platform::Dword i = 0; reg.EnumValue(key, i, &name) == 0; ++i) {
        platform::Dword type = 0;
        platform::Dword size = 0;
        reg.QueryValue(key, name, &type, nullptr, &size);
    }
    for (platform::Dword i = 0; reg.EnumKey(key, i, &name) == 0; ++i) {
        platform::RegKey sub = 0;
        if (reg.OpenKey(key, name, platform::kKeyRead, &sub) == 0) {
            Walk(reg, sub, depth + 1);
            reg.CloseKey(sub);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = FuzzStoreBase();
    const std::string path = dir + "/registry.reg";
    const std::string input(reinterpret_cast<const char*>(data), size);
    Spill(path, input);
    std::string exported;
    bool loaded = false;
    {
        platform::MachineRegistry reg(path);
        platform::RegKey key = 0;
        // A change forces the load; an unreadable file must refuse it.
        const platform::Dword rc = reg.CreateKey(platform::kLocalMachine, "SOFTWARE\\FuzzProbe",
                                                 platform::kKeyAllAccess, &key);
        if (rc == 0) {
            loaded = true;
            reg.CloseKey(key);
            reg.DeleteKey(platform::kLocalMachine, "SOFTWARE\\FuzzProbe");
            Walk(reg, platform::kLocalMachine, 0);
            exported = reg.ExportText();
        }
    }
    if (!loaded) {
        if (Slurp(path) != input) std::abort();  // an unreadable file is left alone
        return 0;
    }
    Spill(path, exported);
    platform::MachineRegistry again(path);
    if (again.ExportText() != exported) std::abort();
    return 0;
}
