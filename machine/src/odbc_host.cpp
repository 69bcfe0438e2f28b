#include "odbc_host.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/text.h"

namespace qmx::platform::detail {
namespace {

// The installer's own types, spelled without its headers: BOOL is an int,
// WORD 16 bits, DWORD 32 bits, RETCODE a short.
using RemoveDriverFn = int (*)(const char*, int, std::uint32_t*);
using InstalledDriversFn = int (*)(char*, unsigned short, unsigned short*);
using PostErrorFn = short (*)(std::uint32_t, const char*);

constexpr std::uint32_t kComponentNotFound = 6;  // ODBC_ERROR_COMPONENT_NOT_FOUND

// The host functions behind the stand-in, from the library whose
// SQLRemoveDriver was looked up last (one installer library is loaded at a
// time).
struct HostInstaller {
    RemoveDriverFn removeDriver = nullptr;
    InstalledDriversFn installedDrivers = nullptr;
    PostErrorFn postError = nullptr;
} g_host;

int RemoveDriverAsWindows(const char* driver, int removeDsn, std::uint32_t* usageCount) {
    const HostInstaller host = g_host;
    std::vector<char> names(0xFFFF + 2, '\0');
    unsigned short length = 0;
    if (driver == nullptr || !host.installedDrivers(names.data(), 0xFFFF, &length))
        return host.removeDriver(driver, removeDsn, usageCount);  // cannot ask: let it answer
    for (const char* p = names.data(); *p != '\0'; p += std::strlen(p) + 1) {
        // The registered spelling goes on, so the host finds it whatever its rule.
        if (common::IEquals(p, driver)) return host.removeDriver(p, removeDsn, usageCount);
    }
    host.postError(kComponentNotFound, "Component not found in the registry");
    return 0;
}

}  // namespace

void* WindowsOdbcAnswers(void* library, const std::string& name, void* function) {
    if (name != "SQLRemoveDriver") return function;
    HostInstaller host;
    host.removeDriver = reinterpret_cast<RemoveDriverFn>(function);
    host.installedDrivers =
        reinterpret_cast<InstalledDriversFn>(::dlsym(library, "SQLGetInstalledDrivers"));
    host.postError = reinterpret_cast<PostErrorFn>(::dlsym(library, "SQLPostInstallerError"));
    // Not an installer library this stand-in knows how to ask.
    if (!host.installedDrivers || !host.postError) return function;
    g_host = host;
    return reinterpret_cast<void*>(&RemoveDriverAsWindows);
}

}  // namespace qmx::platform::detail
