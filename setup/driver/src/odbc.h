// QmxSetup's work with the ODBC installer library (ODBCCP32.DLL, loaded by
// name from the system folder): registering the driver package's driver,
// and removing at uninstall what the package's ODBC removal log lists.
#pragma once

#include <odbcinst.h>

#include <optional>

#include "platform/library.h"
#include "setup_common/setup_common.h"

namespace qmx::driver {

// The driver the package installs.
inline constexpr const char* kDriverName = "OrvSQL Driver 32bit";
// Size of every path and message buffer handed to the installer.
inline constexpr int kInstallerBufferSize = 300;
// Windows keeps at most this many installer error records.
inline constexpr int kMaxInstallerErrors = 8;

// Results of the ODBC exports and of UndoODBC. Every failure has been
// shown (or, for UndoODBC's missing removal functions, traced) by then.
enum OdbcResult : int {
    kOdbcFailed = 0,
    kOdbcDone = 1,
};

// The installer functions QmxSetup uses, looked up by name. A function the
// library lacks stays null.
struct OdbcInstaller {
    platform::LibraryHandle library = 0;
    BOOL (*installDriverManager)(LPSTR, WORD, WORD*) = nullptr;
    BOOL (*installDriverEx)(LPCSTR, LPCSTR, LPSTR, WORD, WORD*, WORD, LPDWORD) = nullptr;
    BOOL (*removeDriver)(LPCSTR, BOOL, LPDWORD) = nullptr;
    BOOL (*removeDriverManager)(LPDWORD) = nullptr;
    BOOL (*removeTranslator)(LPCSTR, LPDWORD) = nullptr;
    BOOL (*removeDSNFromIni)(LPCSTR) = nullptr;
    SQLRETURN (*installerError)(WORD, DWORD*, LPSTR, WORD, WORD*) = nullptr;
};

// Loads "<system folder>\ODBCCP32.DLL". Failure: error box "LoadLib of %s
// failed. err#=%d\r\n" (caption "LoadOdbcDll") and no library.
std::optional<platform::LibraryHandle> LoadOdbcDll();

// Looks up every function of OdbcInstaller in a loaded library.
OdbcInstaller BindInstaller(platform::LibraryHandle library);

// The installer library, loaded and bound for the length of one call and
// unloaded with this object. A library that cannot be loaded has shown
// LoadOdbcDll's box.
class LoadedInstaller {
  public:
    LoadedInstaller();
    ~LoadedInstaller();
    LoadedInstaller(const LoadedInstaller&) = delete;
    LoadedInstaller& operator=(const LoadedInstaller&) = delete;

    bool loaded() const { return loaded_; }
    const OdbcInstaller& get() const { return installer_; }

  private:
    bool loaded_ = false;
    OdbcInstaller installer_;
};

// Shows one error box per pending installer error record, captioned `name`,
// in record order; answers whether it showed any. Ends after SQL_NO_DATA,
// and after kMaxInstallerErrors records whatever the installer answers.
bool ReportInstallerErrors(const OdbcInstaller& installer, const char* name);

// Removes what the ODBC removal log at `lpszLogPath` lists: translators,
// drivers with their data sources, data sources, then one release of the
// driver manager. kOdbcDone when processed, kOdbcFailed when the installer
// library or one of its four removal functions is not available.
int UndoODBC(const char* lpszLogPath);

}  // namespace qmx::driver

// The driver package's exports, each answering an OdbcResult.
// GetDriverTargetLocation: the installer's target folder in lpszPathOut (at
// least 300 bytes). RegisterDriver: installs the driver manager and
// registers the driver described by lpszDriver (";" for each NUL; changed
// in place). UnRegisterDriver: removes the driver and releases the driver
// manager.
QMX_EXPORT int GetDriverTargetLocation(const char* lpszDriver, char* lpszPathOut);
QMX_EXPORT int RegisterDriver(char* lpszDriver);
QMX_EXPORT int UnRegisterDriver();
