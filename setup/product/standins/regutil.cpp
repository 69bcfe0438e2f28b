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

namespace pf = qmx::platform;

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

bool Exists(pf::Registry& reg, const std::string& path) {
    pf::RegKey k = 0;
    if (reg.OpenKey(pf::kLocalMachine, path, pf::kKeyRead, &k) != pf::kOk) return false;
    reg.CloseKey(k);
    return true;
}

// Deletes the key at `path` with everything below it, deepest keys first,
// keeping the keys on the way down in a list rather than on the call stack.
pf::Dword DeleteTree(pf::Registry& reg, const std::string& path) {
    std::vector<std::string> pending{path};
    while (!pending.empty()) {
        pf::RegKey k = 0;
        if (pf::Dword rc = reg.OpenKey(pf::kLocalMachine, pending.back(), pf::kKeyRead, &k))
            return rc;
        std::string name;
        const bool hasSubkey = reg.EnumKey(k, 0, &name) == pf::kOk;
        reg.CloseKey(k);
        if (hasSubkey) {
            pending.push_back(pending.back() + "\\" + name);
            continue;
        }
        if (pf::Dword rc = reg.DeleteKey(pf::kLocalMachine, pending.back())) return rc;
        pending.pop_back();
    }
    return pf::kOk;
}

// Copies the tree at `from` to `to`, key by key, with the keys still to
// copy in a list of their own.
pf::Dword CopyTree(pf::Registry& reg, const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, std::string>> pending{{from, to}};
    while (!pending.empty()) {
        const auto [source, target] = std::move(pending.back());
        pending.pop_back();
        pf::RegKey src = 0, dst = 0;
        if (pf::Dword rc = reg.OpenKey(pf::kLocalMachine, source, pf::kKeyRead, &src)) return rc;
        pf::Dword rc = reg.CreateKey(pf::kLocalMachine, target, pf::kKeyAllAccess, &dst);
        if (rc != pf::kOk) {
            reg.CloseKey(src);
            return rc;
        }
        std::string name, data;
        pf::Dword type = 0;
        for (pf::Dword i = 0;
             rc == pf::kOk && reg.EnumValue(src, i, &name, &type, &data) == pf::kOk; ++i)
            rc = reg.SetValue(dst, name, type, data.data(), static_cast<pf::Dword>(data.size()));
        for (pf::Dword i = 0; rc == pf::kOk && reg.EnumKey(src, i, &name) == pf::kOk; ++i)
            pending.emplace_back(source + "\\" + name, target + "\\" + name);
        reg.CloseKey(dst);
        reg.CloseKey(src);
        if (rc != pf::kOk) return rc;
    }
    return pf::kOk;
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
    pf::MachineRegistry reg(std::string(machine) + "/registry.reg");
    const std::string from = Join(s(lpszFromKey), s(lpszFromName));
    const std::string to = Join(s(lpszToKey), s(lpszToName));
    if (!Exists(reg, from)) return 2;
    if (Exists(reg, to)) {
        if (!bOverwrite) return 3;
        if (DeleteTree(reg, to) != pf::kOk) return 4;
    }
    return CopyTree(reg, from, to) == pf::kOk ? 0 : 4;
}
