// The default release of the machine, recorded once per vendor tree in
// SOFTWARE\<root key>\Orvell\Features\Defaults (values Release and Orvman),
// and the search for the latest release related to a given one.
#pragma once

#include <string>

#include "setup_common/setup_common.h"

namespace qmx::product {

// Empties Orvman and then Release (REG_SZ, never deleted) of the tree's
// Defaults key.
enum ClearDefaultResult : int {
    kClearDefaultOk = 0,
    kClearDefaultNoKey = -1,  // or strRootKey not one vendor name (silent)
    kClearDefaultOrvmanNotSet = -2,
    kClearDefaultReleaseNotSet = -3,
};
int ClearDefaultKeyValues(std::string strRootKey);

// Exports.

// Reads the default of both trees into lpszDefaultVersion (room for
// kReleaseIdBufferSize bytes). Success also with no default; on a failure the
// buffer holds the empty string. The "Brynd" tree is read first, and its
// failure ends the call.
enum GetDefaultResult : int {
    kGetDefaultOk = 0,
    kGetDefaultBryndNoSize = -1,  // silent
    kGetDefaultBryndNoMemory = -2,
    kGetDefaultBryndNoValue = -3,  // silent, also for a value that is no release identifier
    kGetDefaultVeldmarkNoSize = -4,
    kGetDefaultVeldmarkNoMemory = -5,
    kGetDefaultVeldmarkNoValue = -6,
    kGetDefaultMismatch = -7,  // the trees name different releases
};
QMX_EXPORT int QMX_API GetDefaultVersion(char* lpszDefaultVersion);

// Runs the product's tools to make lpszVersion the default and records the
// change in the history store; a failure names the step that failed. All
// six command lines are built and checked first: an orvman path without a
// drive, a version that is no release name (kSetDefaultPerlFailed), or a
// line that cannot be quoted or would pass 149 characters (that step's
// code) runs nothing.
enum SetDefaultResult : int {
    kSetDefaultOk = 0,
    kSetDefaultPerlFailed = -1,     // perl5\install.bat
    kSetDefaultReleaseFailed = -2,  // orvreg r
    kSetDefaultOrvmanFailed = -3,   // orvreg f
    kSetDefaultPathFailed = -4,     // orvreg p
    kSetDefaultLiveFailed = -5,     // orvreg e, makelive.bat
};
QMX_EXPORT int QMX_API SetDefaultVersion(const char* lpszOrvmanPath, const char* lpszVersion,
                                         const char* lpszOldVersion, const char* lpszUserID);

// Latest installed release of the same tree related to lpszVersionID, into
// lpszLatestRelatedVersion (room for kReleaseIdBufferSize bytes).
enum FindRelatedResult : int {
    kRelatedFound = 0,
    kRelatedNoReleasesKey = 1,
    kRelatedNoKeyInfo = 2,
    kRelatedNoMemory = 3,
    kRelatedEnumFailed = 4,
    kRelatedNoMajor = 6,  // the version identifier has no major number
    kRelatedNone = 7,     // nothing related among the others
    kRelatedNoOther = 8,  // no release other than the given one
};
QMX_EXPORT int QMX_API FindLatestRelatedVersion(const char* lpszVersionID,
                                                char* lpszLatestRelatedVersion);

// Clears the Defaults values of the given tree when SOFTWARE\<root key>
// exists: kClearDefaultOk when there is nothing to clear;
// kClearDefaultNoKey (silent) for a root key that is not one vendor name,
// and ClearDefaultKeyValues' failures.
QMX_EXPORT int QMX_API ClearDefaultEntryInUnusedRegistryTree(const char* lpszUnusedRootKey);

}  // namespace qmx::product
