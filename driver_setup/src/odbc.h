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

// Shows one error box per pending installer error record, captioned `name`,
// in record order; answers whether it showed any. Ends after SQL_NO_DATA,
// and after kMaxInstallerErrors records whatever the installer answers.
bool ReportInstallerErrors(const OdbcInstaller& installer, const char* name);

// Removes what the ODBC removal log at `lpszLogPath` lists: translators,
// drivers with their data sources, data sources, then one release of the
// driver manager. 1 when processed, 0 when the installer library or one of
// its four removal functions is not available.
int UndoODBC(const char* lpszLogPath);

}  // namespace qmx::driver

// The driver package's exports. GetDriverTargetLocation: 1 and the
// installer's target folder in lpszPathOut (at least 300 bytes), 0 on
// failure. RegisterDriver: installs the driver manager and registers the
// driver described by lpszDriver (";" for each NUL; changed in place), 1
// or 0. UnRegisterDriver: removes the driver and releases the driver
// manager, 1 or 0. Every failure has been shown by the time 0 is returned.
QMX_EXPORT int GetDriverTargetLocation(const char* lpszDriver, char* lpszPathOut);
QMX_EXPORT int RegisterDriver(char* lpszDriver);
QMX_EXPORT int UnRegisterDriver();
