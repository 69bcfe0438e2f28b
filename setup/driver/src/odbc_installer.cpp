/*
 * Loads the ODBC installer library from the system folder, looks up its functions by name, and
 * shows the installer's error records. LoadedInstaller joins the first two steps: its constructor
 * loads and binds, and its destructor frees the library only when the load worked, so each export
 * holds the library for exactly its own scope. ReportInstallerErrors is called after an installer
 * function has answered FALSE, and reads the records that call left.
 */
#include <cstring>
#include <string>

#include "odbc.h"
#include "platform/machine.h"
#include "setup_common/setup_common.h"

namespace qmx::driver {

std::optional<platform::LibraryHandle> LoadOdbcDll() {
    auto& m = platform::machine();
    std::string path = m.system().SystemDirectory();
    // This machine has no double-byte code page, so a final backslash byte
    // is always a separator.
    if (path.empty() || path.back() != '\\') path += '\\';
    path += "ODBCCP32.DLL";

    platform::LibraryHandle lib = 0;
    platform::Dword err = platform::kOk;
    // The path is built in 260 bytes; a longer one is not cut to fit.
    if (path.size() > 259) {
        err = platform::kBadPathname;
    } else {
        err = m.libraries().Load(path, &lib);
    }
    if (err != platform::kOk) {
        setup::ErrorBox(
            setup::Format("LoadLib of %s failed. err#=%d\r\n", path.c_str(), static_cast<int>(err)),
            "LoadOdbcDll");
        return std::nullopt;
    }
    return lib;
}

OdbcInstaller BindInstaller(platform::LibraryHandle library) {
    auto& libs = platform::machine().libraries();
    OdbcInstaller in;
    in.library = library;
    // A lookup that fails leaves the field at its null default, which the exports test with
    // Missing.
    libs.GetProc(library, "SQLInstallDriverManager", &in.installDriverManager);
    libs.GetProc(library, "SQLInstallDriverEx", &in.installDriverEx);
    libs.GetProc(library, "SQLRemoveDriver", &in.removeDriver);
    libs.GetProc(library, "SQLRemoveDriverManager", &in.removeDriverManager);
    libs.GetProc(library, "SQLRemoveTranslator", &in.removeTranslator);
    libs.GetProc(library, "SQLRemoveDSNFromIni", &in.removeDSNFromIni);
    libs.GetProc(library, "SQLInstallerError", &in.installerError);
    return in;
}

LoadedInstaller::LoadedInstaller() {
    if (auto lib = LoadOdbcDll()) {
        loaded_ = true;
        installer_ = BindInstaller(*lib);
    }
}

LoadedInstaller::~LoadedInstaller() {
    // Without a load, installer_.library is still 0, so nothing is freed.
    if (loaded_) platform::machine().libraries().Free(installer_.library);
}

bool ReportInstallerErrors(const OdbcInstaller& installer, const char* name) {
    // Without SQLInstallerError nothing can be read: no box, answer false.
    if (installer.installerError == nullptr) return false;
    bool shown = false;
    // Records are numbered from 1; at most 8 are asked for, even when the installer never answers
    // SQL_NO_DATA.
    for (WORD record = 1; record <= kMaxInstallerErrors; ++record) {
        // One byte more than the installer is told, so its message always
        // ends inside the buffer.
        char message[kInstallerBufferSize + 1];
        std::memset(message, 0, sizeof message);
        DWORD code = 0;
        WORD length = 0;
        SQLRETURN rc =
            installer.installerError(record, &code, message, kInstallerBufferSize, &length);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            setup::ErrorBox(
                setup::Format("%sIn %s\n\n%s", setup::ThisLibrary().prefix, name, message), name);
            shown = true;
        }
        // Any other code, such as SQL_ERROR, shows nothing and does not stop the loop; only
        // SQL_NO_DATA or the cap ends it.
        if (rc == SQL_NO_DATA) break;
    }
    return shown;
}

}  // namespace qmx::driver
