// Stand-in for the product's regutil.dll. CopyRegTree copies the registry
// tree <FromKey>\<FromName> of the machine named by $QMX_MACHINE to
// <ToKey>\<ToName> (keys below HKEY_LOCAL_MACHINE), through the platform
// layer's registry file, and records each call in the machine's calls.log
// (library path, "", "CopyRegTree", then the five arguments, tab-separated),
// so tests can tell which loaded copy answered.
//
// Results: 0 copied; 1 no machine; 2 the source does not exist; 3 the
// target exists and bOverwrite is 0; 4 a registry call failed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "machine/registry.h"

namespace platform = qmx::platform;

namespace {

std::string Join(const std::string& key, const std::string& name) {
    if (name.empty()) return key;
    if (key.empty()) return name;
    return key + "\\" + name;
}

void Record(const std::string& machine, const char* a, const char* b, const char* c, const char* d,
            int flag) {
    Dl_info info{};
    const char* self =
        dladdr(reinterpret_cast<void*>(&Record), &info) && info.dli_fname ? info.dli_fname : "?";
    if (FILE* f = std::fopen((machine + "/calls.log").c_str(), "a")) {
        std::fprintf(f, "%s\t\tCopyRegTree\t%s\t%s\t%s\t%s\t%d\n", self, a, b, c, d, flag);
        std::fclose(f);
    }
}

bool Exists(platform::Registry& reg, const std::string& path) {
    platform::RegKey k = 0;
    if (reg.OpenKey(platform::kLocalMachine, path, platform::kKeyRead, &k) != platform::kOk)
        return false;
    reg.CloseKey(k);
    return true;
}

// Deletes the key at `path` with everything below it, deepest keys first,
// keeping the keys on the way down in a list rather than on the call stack.
platform::Dword DeleteTree(platform::Registry& reg, const std::string& path) {
    std::vector<std::string> pending{path};
    while (!pending.empty()) {
        platform::RegKey k = 0;
        if (platform::Dword rc =
                reg.OpenKey(platform::kLocalMachine, pending.back(), platform::kKeyRead, &k))
            return rc;
        std::string name;
        const bool hasSubkey = reg.EnumKey(k, 0, &name) == platform::kOk;
        reg.CloseKey(k);
        if (hasSubkey) {
            pending.push_back(pending.back() + "\\" + name);
            continue;
        }
        if (platform::Dword rc = reg.DeleteKey(platform::kLocalMachine, pending.back())) return rc;
        pending.pop_back();
    }
    return platform::kOk;
}

// Copies the tree at `from` to `to`, key by key, with the keys still to
// copy in a list of their own.
platform::Dword CopyTree(platform::Registry& reg, const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, std::string>> pending{{from, to}};
    while (!pending.empty()) {
        const auto [source, target] = std::move(pending.back());
        pending.pop_back();
        platform::RegKey src = 0, dst = 0;
        if (platform::Dword rc =
                reg.OpenKey(platform::kLocalMachine, source, platform::kKeyRead, &src))
            return rc;
        platform::Dword rc =
            reg.CreateKey(platform::kLocalMachine, target, platform::kKeyAllAccess, &dst);
        if (rc != platform::kOk) {
            reg.CloseKey(src);
            return rc;
        }
        std::string name, data;
        platform::Dword type = 0;
        for (platform::Dword i = 0;
             rc == platform::kOk && reg.EnumValue(src, i, &name, &type, &data) == platform::kOk;
             ++i)
            rc = reg.SetValue(dst, name, type, data.data(),
                              static_cast<platform::Dword>(data.size()));
        for (platform::Dword i = 0;
             rc == platform::kOk && reg.EnumKey(src, i, &name) == platform::kOk; ++i)
            pending.emplace_back(source + "\\" + name, target + "\\" + name);
        reg.CloseKey(dst);
        reg.CloseKey(src);
        if (rc != platform::kOk) return rc;
    }
    return platform::kOk;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int CopyRegTree(const char* lpszFromKey,
                                                                  const char* lpszFromName,
                                                                  const char* lpszToKey,
                                                                  const char* lpszToName,
                                                                  int bOverwrite) {
    const char* machine = std::getenv("QMX_MACHINE");
    if (!machine || !*machine) return 1;
    auto s = [](const char* p) { return p ? p : ""; };
    Record(machine, s(lpszFromKey), s(lpszFromName), s(lpszToKey), s(lpszToName), bOverwrite);
    platform::MachineRegistry reg(std::string(machine) + "/registry.reg");
    const std::string from = Join(s(lpszFromKey), s(lpszFromName));
    const std::string to = Join(s(lpszToKey), s(lpszToName));
    if (!Exists(reg, from)) return 2;
    if (Exists(reg, to)) {
        if (!bOverwrite) return 3;
        if (DeleteTree(reg, to) != platform::kOk) return 4;
    }
    return CopyTree(reg, from, to) == platform::kOk ? 0 : 4;
}
