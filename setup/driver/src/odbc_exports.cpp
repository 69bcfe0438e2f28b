// The three ODBC exports the driver package's setup script calls. Unlike
// the library's other exports these use the calling convention in which
// the caller removes the arguments, so they are declared without QMX_API.
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "odbc.h"
#include "platform/machine.h"
#include "setup_common/setup_common.h"

namespace qmx::driver {
namespace {

// A needed installer function the library does not have.
bool Missing(const void* fn, const char* operation, const char* function) {
    // Answers false when the function was found, so the exports can chain checks with ||; a null
    // function shows a box naming the operation and the export, and is handed true so the caller's
    // condition takes its failure branch.
    if (fn != nullptr) return false;
    return setup::FailWithBox(true,
                              setup::Format("%sIn %s\n\nBad call to GetProcAddress for \"%s\"",
                                            setup::ThisLibrary().prefix, operation, function),
                              operation);
}

// The description as the installer reads it: every ";" a NUL, and the list
// always closed by two NULs even when the caller's text does not end in ";".
std::vector<char> InstallerList(const char* description, std::size_t length) {
    // Only `length` bytes are copied, so the caller's terminator is not relied on. Example:
    // "A;B=1" (5 bytes) becomes A\0B=1\0\0, while "A;B=1;" becomes A\0B=1\0\0\0, whose extra NUL
    // still ends the list.
    std::vector<char> list(description, description + length);
    for (char& c : list) {
        if (c == ';') c = '\0';
    }
    list.push_back('\0');
    list.push_back('\0');
    return list;
}

}  // namespace
}  // namespace qmx::driver

using namespace qmx;
using driver::kInstallerBufferSize;

// Only asks the installer where the driver would go (ODBC_INSTALL_INQUIRY), so nothing is
// registered, and the semicolons are replaced in a private copy, so the caller's text is left as
// it is.
QMX_EXPORT int GetDriverTargetLocation(const char* lpszDriver, char* lpszPathOut) try {
    setup::ModuleStateGuard guard;
    const char* op = "GetDriverTargetLocation";
    const char* description = common::OrEmpty(lpszDriver);
    setup::OperationTrace trace(op, {{"lpszDriver", description}});

    // The description is worked on in a 300-byte copy; a longer one is
    // refused rather than cut.
    const std::size_t length = std::strlen(description);
    // Checked before the library is loaded, so either refusal shows only its own box and no
    // LoadOdbcDll box. A 299-character description still passes, since 299 < 300.
    if (length >= static_cast<std::size_t>(kInstallerBufferSize) || lpszPathOut == nullptr) {
        return trace.Leave(setup::FailWithBox(
            driver::kOdbcFailed,
            setup::Format(lpszPathOut == nullptr
                              ? "%sIn %s\n\nNo buffer was given for the driver's location"
                              : "%sIn %s\n\nThe driver description is longer than 299 characters",
                          setup::ThisLibrary().prefix, op),
            op));
    }

    // The library is freed when `installer` leaves scope, on every return below, the early ones
    // included.
    driver::LoadedInstaller installer;
    if (!installer.loaded() ||
        driver::Missing(reinterpret_cast<const void*>(installer.get().installDriverEx), op,
                        "SQLInstallDriverEx")) {
        return trace.Leave(driver::kOdbcFailed);
    }
    std::vector<char> list = driver::InstallerList(description, length);
    // One byte beyond the 300 the installer is told, so the folder it writes always ends with a
    // NUL inside the array.
    char path[kInstallerBufferSize + 1] = {};
    WORD pathLength = 0;
    DWORD usageCount = 0;
    if (!installer.get().installDriverEx(list.data(), nullptr, path, kInstallerBufferSize,
                                         &pathLength, ODBC_INSTALL_INQUIRY, &usageCount)) {
        driver::ReportInstallerErrors(installer.get(), "SQLInstallDriverEx");
        return trace.Leave(driver::kOdbcFailed);
    }
    // Reached only on success, so a failed call leaves the caller's buffer as it was; the
    // terminator is copied too.
    std::memcpy(lpszPathOut, path, std::strlen(path) + 1);
    return trace.Leave(driver::kOdbcDone, {{"lpszPathOut", path}});
} catch (...) {
    return setup::ExportFailed("GetDriverTargetLocation", driver::kOdbcFailed);
}

// The driver manager is installed first; when that fails the driver is not registered and the
// caller's string is not changed.
QMX_EXPORT int RegisterDriver(char* lpszDriver) try {
    setup::ModuleStateGuard guard;
    const char* op = "RegisterDriver";
    setup::OperationTrace trace(op, {{"lpszDriver", common::OrEmpty(lpszDriver)}});

    driver::LoadedInstaller installer;
    if (!installer.loaded() ||
        driver::Missing(reinterpret_cast<const void*>(installer.get().installDriverManager), op,
                        "SQLInstallDriverManager") ||
        driver::Missing(reinterpret_cast<const void*>(installer.get().installDriverEx), op,
                        "SQLInstallDriverEx")) {
        return trace.Leave(driver::kOdbcFailed);
    }
    char path[kInstallerBufferSize + 1] = {};
    WORD pathLength = 0;
    if (!installer.get().installDriverManager(path, kInstallerBufferSize, &pathLength)) {
        driver::ReportInstallerErrors(installer.get(), "SQLInstallDriverManager");
        return trace.Leave(driver::kOdbcFailed);
    }

    // The caller's string is changed in place, as the setup script expects;
    // the installer gets a copy that is sure to end in two NULs.
    const std::size_t length = lpszDriver ? std::strlen(lpszDriver) : 0;
    // Example: "N;Driver=x;" (11 bytes) is copied back as N\0Driver=x\0 with the caller's own
    // terminator still after it, so as a C string it now reads just "N". A null lpszDriver gives a
    // list of two NULs, and nothing is written back.
    std::vector<char> list = driver::InstallerList(common::OrEmpty(lpszDriver), length);
    if (lpszDriver) std::memcpy(lpszDriver, list.data(), length);

    DWORD usageCount = 0;
    // The buffer still holds SQLInstallDriverManager's answer; it is cleared so the second call's
    // output starts from zeros.
    std::memset(path, 0, sizeof path);
    if (!installer.get().installDriverEx(list.data(), nullptr, path, kInstallerBufferSize,
                                         &pathLength, ODBC_INSTALL_COMPLETE, &usageCount)) {
        driver::ReportInstallerErrors(installer.get(), "SQLInstallDriverEx");
        return trace.Leave(driver::kOdbcFailed);
    }
    return trace.Leave(driver::kOdbcDone, {{"dwUsageCount", std::to_string(usageCount)}});
} catch (...) {
    return setup::ExportFailed("RegisterDriver", driver::kOdbcFailed);
}

// Removes one registration of kDriverName, leaving its data sources (second argument 0), and then
// releases the driver manager once. Each step stops the export at the installer's refusal and
// shows its error records.
QMX_EXPORT int UnRegisterDriver() try {
    setup::ModuleStateGuard guard;
    const char* op = "UnRegisterDriver";
    setup::OperationTrace trace(op);

    driver::LoadedInstaller installer;
    if (!installer.loaded() ||
        driver::Missing(reinterpret_cast<const void*>(installer.get().removeDriver), op,
                        "SQLRemoveDriver") ||
        driver::Missing(reinterpret_cast<const void*>(installer.get().removeDriverManager), op,
                        "SQLRemoveDriverManager")) {
        return trace.Leave(driver::kOdbcFailed);
    }
    const driver::OdbcInstaller& in = installer.get();
    DWORD usageCount = 0;
    if (!in.removeDriver(driver::kDriverName, 0, &usageCount)) {
        driver::ReportInstallerErrors(in, "SQLRemoveDriver");
        return trace.Leave(driver::kOdbcFailed);
    }
    // The same variable is overwritten by the driver manager's count next, so the driver's count
    // is seen only in this trace.
    setup::Trace(setup::Format("%sIn %s\n\ndriver usage count = %u", setup::ThisLibrary().prefix,
                               op, static_cast<unsigned>(usageCount)));
    if (!in.removeDriverManager(&usageCount)) {
        driver::ReportInstallerErrors(in, "SQLRemoveDriverManager");
        return trace.Leave(driver::kOdbcFailed);
    }
    return trace.Leave(driver::kOdbcDone, {{"dwUsageCount", std::to_string(usageCount)}});
} catch (...) {
    // Any exception thrown inside ends here, and the export answers kOdbcFailed instead of letting
    // it out.
    return setup::ExportFailed("UnRegisterDriver", driver::kOdbcFailed);
}
