// Global clean-up after the last release has gone: Perl registration,
// system files, both vendor trees, service keys, event-log source, ORVROOT
// and PATH entries, the local user and group, and every fixed drive's
// orvman directory. Tolerant: most step failures are only traced.
#pragma once

#include <string>

#include "setup_common/setup_common.h"

namespace qmx::product {

enum GlobalCleanUpResult : int {
    kCleanUpOk = 0,
    kCleanUpDirsNotHanded = -7,  // the orvman directories could not be handed to remove.bat
};
QMX_EXPORT int QMX_API GlobalOrvellCleanUp(const char* lpszCurrentDir);

// The steps of the clean-up, in their order. Each answers 0 or its own
// failure; the clean-up only traces them.

// Runs <d>:\orvman\perl5\rmperl.bat; '#' picks the first fixed drive that has it.
enum PerlKeysResult : int { kPerlKeysOk = 0, kPerlKeysNotRun = -8 };
int RemovePERLKeys(char cDriveLetter);
// Deletes C:\service.log and the service manager's trace file.
enum SystemFilesResult : int {
    kSystemFilesOk = 0,
    kServiceLogKept = -1,  // unless a later step answers otherwise
    kTraceKeyNotOpened = -2,
    kTraceFileNoSize = -3,
    kTraceFileNoValue = -5,
    kTraceFileKept = -6,
};
int RemoveOrvellSystemFiles(const char* lpszCurrentDir, const char* lpszRootKey);
// The registry steps, in order; only a failed PATH edit is answered.
enum SystemKeysResult : int { kSystemKeysOk = 0, kSystemKeysPathKept = -6 };
int RemoveOrvellSystemKeys(const char* lpszCurrentDir, const char* lpszRootKey);
// Deletes SOFTWARE\<root key>\ORVELL, then the vendor key when it is left empty.
enum OrvellKeyResult : int {
    kOrvellKeyOk = 0,
    kVendorKeyNotOpened = -1,
    kOrvellSubkeysKept = -2,
    kOrvellKeyKept = -3,
    kVendorKeyNoInfo = -4,
    kVendorKeyNotClosed = -5,
    kSoftwareKeyNotOpened = -6,
    kVendorKeyKept = -7,
    kSoftwareKeyNotClosed = -8,
    kOrvellKeyNotClosedAfterError = -9,
};
int RemoveRootKeyOrvellKey(const char* lpszCurrentDir, const char* lpszRootKey);
// Deletes every service key whose name contains "orvell" in any case.
enum ServiceKeysResult : int {
    kServiceKeysOk = 0,
    kServicesNotOpened = -1,
    kServicesNoInfo = -2,
    kServicesEnumFailed = -4,
    kServiceKeyKept = -5,
    kServicesNotClosed = -6,
};
int RemoveOrvellVersionKeys();
// Deletes the event-log source "orvellmsgs".
enum MsgKeyResult : int {
    kMsgKeyOk = 0,
    kEventLogNotOpened = -1,
    kMsgKeyKept = -2,
    kEventLogNotClosed = -3,
};
int RemoveOrvellMsgKey();
// Deletes the machine environment value ORVROOT.
enum EnvOrvrootResult : int {
    kEnvOrvrootOk = 0,
    kEnvOrvrootKeyNotOpened = -1,
    kEnvOrvrootKept = -2,
    kEnvOrvrootKeyNotClosed = -3,
};
int RemoveEnvORVROOTKey();
// Drops every PATH entry containing "orvman" (any case); rewrites PATH as
// REG_EXPAND_SZ, each kept entry followed by ";".
enum PathResult : int {
    kPathOk = 0,
    kPathKeyNotOpened = -1,
    kPathNoSize = -2,
    kPathNoValue = -4,
    kPathNotSet = -5,
    kPathKeyNotClosed = -6,
};
int ModifyEnvironmentKeyVariablePATH();
// Deletes the local user "Orvell User" and group "Orvell Users".
enum UsersResult : int { kUsersOk = 0, kUserKept = -1, kGroupKept = -3 };
int RemoveOrvellUsers();
// Runs <lpszCurrentDir>\remove.bat <root>orvman for every fixed drive.
enum OrvmanDirsResult : int { kOrvmanDirsOk = 0, kOrvmanDirsNotHanded = -4 };
int RemoveOrvmanDirFromAllDrives(const char* lpszCurrentDir);
// True when <d>:\orvman holds an entry whose name begins with a digit.
bool CheckDriveForInstalledOrvellVersions(char cDriveLetter);

// Pure helpers, exposed for tests.
// The new PATH value: entries split at ';' and line breaks, empties and those
// containing "orvman" (any case) dropped, each kept one followed by ';'.
std::string StripOrvmanFromPath(const std::string& strPath);
// The trace text for a network management error code.
const char* NetErrorText(unsigned long nCode);

}  // namespace qmx::product
