// Release identifiers, the two vendor trees of the registry and the lookups of
// a release's root directory and orvman directory.
//
// A release identifier names one installed release ("8.1B", "9.0"); a version
// identifier is a release identifier or a full version identifier ("T9.0.0.7")
// of which only major and minor count. Releases 8.2 onwards live under the
// vendor tree "Veldmark", older ones under "Brynd".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "regread.h"
#include "setup_common/setup_common.h"

namespace qmx::product {

// Room that callers give for a release identifier when they pass a buffer
// without its size (GetDefaultVersion, FindLatestRelatedVersion): a value
// longer than kReleaseIdBufferSize - 1 characters is never written there.
inline constexpr int kReleaseIdBufferSize = 32;

// The keys of a vendor tree: SOFTWARE\<root key>\Orvell\Releases, the key
// of one release below it, and SOFTWARE\<root key>\Orvell\Features\Defaults.
std::string ReleasesKeyPath(const std::string& rootKey);
std::string ReleaseKeyPath(const std::string& rootKey, const std::string& release);
std::string DefaultsKeyPath(const std::string& rootKey);

// Splits a version identifier into major, minor and the last letter of the
// minor field ('^' when it has none). Never fails.
void DecodeVersionID(std::string strVersionID, int& nMajor, int& nMinor, char& cAlpha);

// True for 8.2 onwards: the releases of the "Veldmark" tree, whose relatives
// are found by minor number rather than by letter.
bool IsNewScheme(int nMajor, int nMinor);

// "Veldmark" for 8.2 onwards, "Brynd" before; empty for an empty identifier.
void DeriveRootKeyFromVersionID(std::string strVersionID, std::string& strRootKey);
// The other vendor tree: "Veldmark" when the root key is "Brynd", else "Brynd".
void DeriveUnusedRootKeyFromVersionID(std::string strVersionID, std::string& strUnusedRootKey);
// "SUP" for 8.2 onwards, "Brynd" before (an empty identifier counts as 0.0).
void DeriveDllLibraryDirFromVersionID(std::string strVersionID, std::string& strDllLibraryDir);

// True for a name that can be a release identifier and the name of a key and
// a folder: not empty, no path separator, not a dot part ("." or "..", or
// more dots, which Windows trims to nothing).
bool IsReleaseName(const std::string& strRelease);

// True when strPath begins with a drive letter and a colon ("D:").
bool StartsWithDrive(const std::string& strPath);

// True when strRootKey names one vendor key directly below SOFTWARE: not
// empty and no path separator, so "SOFTWARE\<root key>" never names
// SOFTWARE itself or a key of another vendor.
bool IsVendorKeyName(const std::string& strRootKey);

// True when strKey, a path below HKEY_LOCAL_MACHINE, names no key below it:
// empty, separators only, or only the name of a root key
// ("HKEY_LOCAL_MACHINE", "HKLM", ...). Opening such a path opens the root
// itself, so no delete, clear or copy may take one.
bool NamesRegistryRoot(const std::string& strKey);

// Whether strKey (below HKEY_LOCAL_MACHINE) opens for querying values and
// enumerating subkeys: kMissing only when the system says it is not there;
// any other refusal is kFailed, with its code in *code (when given).
RegPresence RegistryKeyExists(std::string strKey, platform::Dword* code = nullptr);

// The names of the releases registered under SOFTWARE\<root key>\Orvell\Releases,
// in the registry's order: none when that key is missing, nothing (traced)
// when it cannot be read to the end.
std::optional<std::vector<std::string>> RegisteredReleases(const std::string& strRootKey);

// The release the history store records a release identifier under: its
// letters dropped, as every history record's version is ("8.1A" -> "8.1").
std::string HistoryRelease(const std::string& strRelease);

// True when a release other than strRelease (names compared without case,
// as keys are) is registered under the tree and shares its history release:
// removing strRelease must then not record the history release as removed.
// Also true when the tree's releases cannot be read, so that no removal is
// recorded on a guess.
bool HistoryReleaseShared(const std::string& strRootKey, const std::string& strRelease);

// Reads ORVROOT of SOFTWARE\<root key>\Orvell\Releases\<release>. A value
// that does not begin with a drive letter and a colon is no root directory:
// it counts as missing (kOrvRootNoSize, with the box for a missing value).
// strOrvRoot is empty on every failure.
enum OrvRootResult : int {
    kOrvRootOk = 0,
    kOrvRootNoKey = -1,
    kOrvRootNoSize = -2,  // the size query failed
    kOrvRootNoMemory = -4,
    kOrvRootNoValue = -6,    // the value query failed
    kOrvRootNoRelease = -7,  // release or root key empty (silent)
};
int GetOrvRootForRelease(std::string strRelease, std::string strRootKey, std::string& strOrvRoot);

// A release's vendor tree and root directory.
struct ReleaseRoot {
    std::string rootKey;
    std::string orvRoot;
};
// Derives the vendor tree of `release` and reads its root directory for the
// operation `op`. When that fails, the error box naming GetOrvRootForRelease's
// result is shown, its text led by the library prefix and `op` when
// `boxNamesPlace`, and nothing is answered.
std::optional<ReleaseRoot> FindReleaseRoot(const char* op, const std::string& release,
                                           bool boxNamesPlace);

// Exports.
enum VersionOrvRootResult : int {
    kVersionRootOk = 0,
    kVersionRootNoKey = -1,
    kVersionRootNoSize = -2,    // the size query failed, or no root directory
    kVersionRootTooSmall = -3,  // the buffer has no byte to spare
    kVersionRootNoValue = -4,   // the value query failed
};
QMX_EXPORT int QMX_API GetVersionOrvRoot(char* lpszOrvRoot, const char* lpszRelease,
                                         int nBufferSize, const char* lpszVersionID);
enum OrvmanPathResult : int {
    kOrvmanPathOk = 0,
    kOrvmanPathFailed = -1,
};
QMX_EXPORT int QMX_API GetVersionOrvmanPath(char* lpszOrvmanPath, const char* lpszRelease,
                                            int nBufferSize, const char* lpszVersionID);

}  // namespace qmx::product
