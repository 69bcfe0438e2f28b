// Global clean-up after the last release has gone: Perl registration,
// system files, both vendor trees, service keys, event-log source, ORVROOT
// and PATH entries, the local user and group, and every fixed drive's
// orvman directory. Tolerant: most step failures are only traced.
#ifndef PRODUCT_SETUP_CLEANUP_H
#define PRODUCT_SETUP_CLEANUP_H

#include <string>

#include "setup_common/setup_common.h"

// 0, or -7 when the orvman directories could not be handed to remove.bat.
QMX_EXPORT int QMX_API GlobalOrvellCleanUp(const char* lpszCurrentDir);

// Runs <d>:\orvman\perl5\rmperl.bat; '#' picks the first fixed drive that has it.
// 0; -1/-3 drive list; -8 the script could not run.
int RemovePERLKeys(char cDriveLetter);
// Deletes C:\service.log and the service manager's trace file. 0 or -1..-6.
int RemoveOrvellSystemFiles(const char* lpszCurrentDir, const char* lpszRootKey);
// The registry steps, in order; -6 only when the PATH edit failed.
int RemoveOrvellSystemKeys(const char* lpszCurrentDir, const char* lpszRootKey);
// Deletes SOFTWARE\<root key>\ORVELL, then the vendor key when it is left empty. 0 or -1..-9.
int RemoveRootKeyOrvellKey(const char* lpszCurrentDir, const char* lpszRootKey);
// Deletes every service key whose name contains "orvell" in any case. 0 or -1..-6.
int RemoveOrvellVersionKeys();
// Deletes the event-log source "orvellmsgs". 0 or -1..-3.
int RemoveOrvellMsgKey();
// Deletes the machine environment value ORVROOT. 0 or -1..-3.
int RemoveEnvORVROOTKey();
// Drops every PATH entry containing "orvman" (any case); rewrites PATH as
// REG_EXPAND_SZ, each kept entry followed by ";". 0 or -1..-6.
int ModifyEnvironmentKeyVariablePATH();
// Deletes the local user "Orvell User" (-1) and group "Orvell Users" (-3).
int RemoveOrvellUsers();
// Runs <lpszCurrentDir>\remove.bat <root>orvman for every fixed drive. 0 or -1..-4.
int RemoveOrvmanDirFromAllDrives(const char* lpszCurrentDir);
// True when <d>:\orvman holds an entry whose name begins with a digit.
bool CheckDriveForInstalledOrvellVersions(char cDriveLetter);

// Pure helpers, exposed for tests.
// The new PATH value: entries split at ';' and line breaks, empties and those
// containing "orvman" (any case) dropped, each kept one followed by ';'.
std::string StripOrvmanFromPath(const std::string& strPath);
// The trace text for a network management error code.
const char* NetErrorText(unsigned long nCode);

#endif  // PRODUCT_SETUP_CLEANUP_H
