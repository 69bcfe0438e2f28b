// Recording history from the setup libraries.
//
// Neither setup library links to the history library: every record loads
// "qmxhist.dll" through the machine's library service, binds four entry
// points of its flat interface by name and unloads it again. One
// implementation serves both libraries; what differs (box prefix, when the
// release is asked about, the PR-to-SP rule) comes from their LibraryRules.
#pragma once

#include <string>

#include "setup_common/setup_common.h"

namespace qmx::setup {

// Results of WriteToQMXHistoryFile.
enum WriteHistoryResult : int {
    kHistoryWritten = 0,         // appended, or left out silently
    kHistoryNoLibrary = 1,       // "qmxhist.dll" cannot be loaded
    kHistoryNoInstall = 2,       // entry point "HistInstall" missing
    kHistoryNoAppend = 3,        // "HistAppendFlat" missing
    kHistoryNoErrToString = 4,   // "HistErrToStringFlat" missing
    kHistoryNoQuery = 5,         // "HistQueryFlat" missing
    kHistoryInstallFailed = 11,  // the store's directories cannot be made
    kHistoryAppendFailed = 12,   // HistAppendFlat refused the record
};

// The name the history library is loaded by.
inline constexpr const char* kHistoryLibraryName = "qmxhist.dll";

// The shared body of WriteToQMXHistoryFile. The fourteen strings are those
// of HistAppendFlat; a null pointer counts as an empty string. Every
// failure has been shown in an error box by the time it returns.
int WriteHistoryRecord(const LibraryRules& rules, const char* lpszProductName,
                       const char* lpszVersion, const char* lpszEntryType,
                       const char* lpszOperation, const char* lpszInstallerName,
                       const char* lpszInstallationLocation, const char* lpszBackupLocation,
                       const char* lpszBespokeID, const char* lpszDate, const char* lpszTime,
                       const char* lpszComment, const char* lpszFixList, const char* lpszFaultList,
                       const char* lpszRequiredFixes);

// The version the store sees: every ASCII letter after the first character
// removed ("V8.1A.0.3" -> "V8.1.0.3", "8.1B" -> "8.1").
std::string ModifiedVersion(const std::string& version);

// Results of DecodeFullVersionID: the part it found missing.
enum DecodeVersionResult : int {
    kDecodeOk = 0,
    kDecodeNoStatus = -1,
    kDecodeNoMajor = -2,
    kDecodeNoMinor = -3,
    kDecodeNoServicePack = -4,
    kDecodeNoBuild = -5,
};

// Splits a full version identifier such as "T9.0.1.7". Outputs start as
// 'X' and zeros; parts read before a failure keep their values. Each
// failure shows its box (caption "DecodeFullVersionID"). Any output pointer
// may be null.
int DecodeFullVersionID(std::string strFullVersionID, char* status, int* major, int* minor,
                        int* servicePack, int* build);

// The message of a history-library error code ("Unknow error code" for any
// code the library does not have); the longest message fits in 36 bytes.
const char* HistoryErrorText(int nError);

}  // namespace qmx::setup

// The export of whichever setup library this is linked into: the shared
// body with that library's rules. Setup code records history through it.
QMX_EXPORT int QMX_API WriteToQMXHistoryFile(
    const char* lpszProductName, const char* lpszVersion, const char* lpszEntryType,
    const char* lpszOperation, const char* lpszInstallerName, const char* lpszInstallationLocation,
    const char* lpszBackupLocation, const char* lpszBespokeID, const char* lpszDate,
    const char* lpszTime, const char* lpszComment, const char* lpszFixList,
    const char* lpszFaultList, const char* lpszRequiredFixes);

// Result of DecodeHistoryError: it cannot fail.
enum DecodeHistoryErrorResult : int { kDecodeHistoryErrorDone = 0 };

// SetupAssist only: copies the message of history error `nError` into
// `lpszBuffer` (at least 36 bytes).
QMX_EXPORT int QMX_API DecodeHistoryError(char* lpszBuffer, int nError);
