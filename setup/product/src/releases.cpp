/*
 * Maps a release or version identifier to its registry keys and its installed root directory. A
 * version ID is split into major, minor and a letter, and IsNewScheme on those numbers picks both
 * the vendor root key and the DLL directory. Release keys sit below SOFTWARE\<root
 * key>\...\Releases\<release>. The name checks keep each path to one key below the root and each
 * root value to a drive path before anything is opened or copied. GetOrvRootForRelease and the two
 * exports read the ORVROOT value through ReadRegString, show a box for each failure and close the
 * key they opened.
 */
#include "releases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/split.h"
#include "platform/machine.h"
#include "product.h"
#include "regread.h"
#include "setup_common/history_bridge.h"

namespace qmx::product {

namespace {

// "X:\orvman" and its terminator.
constexpr int kOrvmanPathSize = 10;

// A failed registry query's caption: "<op> -- Bad call made to <call> returned <code>".
std::string QueryFailedCaption(const char* op, const char* call, platform::Dword rc) {
    return Format("%s -- Bad call made to %s returned %d", op, call, static_cast<int>(rc));
}

// Reads ORVROOT of the open release key into the caller's buffer.
VersionOrvRootResult ReadOrvRootInto(platform::RegKey key, char* lpszOrvRoot, int nBufferSize) {
    static const char* const kOp = "GetVersionOrvRoot";
    static const char* const kCall = "RegQueryValueEx(ORVROOT)";
    // The checks below take ReadRegString's failed step in order, but the caller's buffer is
    // checked before a failed value query, so a buffer that is too small is reported even when the
    // value query also failed.
    const StringRead read = ReadRegString(key, "ORVROOT");
    if (read.failedAt == StringRead::kSize)
        return FailWithSystemTextBox(kVersionRootNoSize, read.code,
                                     QueryFailedCaption(kOp, kCall, read.code));
    if (read.failedAt == StringRead::kMemory)
        return FailWithSystemTextBox(kVersionRootNoValue, read.code,
                                     QueryFailedCaption(kOp, kCall, read.code));
    // One byte to spare beyond the value and its terminator.
    if (lpszOrvRoot == nullptr || nBufferSize <= 0 ||
        read.size >= static_cast<platform::Dword>(nBufferSize))
        return FailWithBox(kVersionRootTooSmall, "Buffer size is too small", kOp);
    // Reached only when the stored size fits: with nBufferSize 50, a stored size of up to 49
    // passes, and 50 or more has already failed above.
    if (read.failedAt == StringRead::kValue)
        return FailWithSystemTextBox(kVersionRootNoValue, read.code,
                                     QueryFailedCaption(kOp, kCall, read.code));
    // GetVersionOrvmanPath keeps only the first character of this value, so the value must start
    // with a letter and a colon.
    if (!StartsWithDrive(read.value)) {
        // No root directory: as if the value were missing.
        return FailWithSystemTextBox(kVersionRootNoSize, platform::kFileNotFound,
                                     QueryFailedCaption(kOp, kCall, platform::kFileNotFound));
    }
    // read.value.size() <= read.size < nBufferSize.
    std::memcpy(lpszOrvRoot, read.value.c_str(), read.value.size() + 1);
    return kVersionRootOk;
}

// The body of GetVersionOrvRoot, shared with GetVersionOrvmanPath (which
// must not switch the module state a second time).
int VersionOrvRoot(char* lpszOrvRoot, const std::string& release, int nBufferSize,
                   const std::string& versionID) {
    static const char* const kOp = "GetVersionOrvRoot";
    OperationTrace trace(kOp, {{"lpszRelease", release},
                               {"nBufferSize", std::to_string(nBufferSize)},
                               {"lpszVersionID", versionID}});
    std::string rootKey;
    DeriveRootKeyFromVersionID(versionID, rootKey);
    // Cleared first, so every failure below leaves an empty string; a null or non-positive buffer
    // is left alone.
    if (lpszOrvRoot != nullptr && nBufferSize > 0) lpszOrvRoot[0] = '\0';
    if (!RegistryReadable(kOp)) return trace.Leave(kVersionRootNoKey);

    platform::Registry& reg = platform::machine().registry();
    const std::string keyPath = ReleaseKeyPath(rootKey, release);
    platform::RegKey key = 0;
    // IsReleaseName is tested before OpenKey, so a release such as ".." or "9.0\x" never names
    // another key; failing it gets the same box as a key that cannot be opened.
    if (!IsReleaseName(release) || reg.OpenKey(platform::kLocalMachine, keyPath,
                                               platform::kKeyAllAccess, &key) != platform::kOk) {
        return trace.Leave(FailWithBox(
            kVersionRootNoKey,
            Format("Can't open Releases\\%s key in %s", release.c_str(), keyPath.c_str()), kOp));
    }
    // The key is closed here whatever ReadOrvRootInto answers.
    const int nRetVal = ReadOrvRootInto(key, lpszOrvRoot, nBufferSize);
    reg.CloseKey(key);
    // The output is added to the trace only on success.
    return trace.Leave(nRetVal, {{"lpszOrvRoot", nRetVal == kVersionRootOk ? lpszOrvRoot : ""}});
}

// Reads ORVROOT of the open release key into `orvRoot`.
OrvRootResult ReadOrvRoot(platform::RegKey key, std::string& orvRoot) {
    static const char* const kOp = "GetOrvRootForRelease";
    // Unlike ReadOrvRootInto, there is no caller buffer to check, and a memory failure has its own
    // code and a plain box.
    StringRead read = ReadRegString(key, "ORVROOT");
    switch (read.failedAt) {
        case StringRead::kNone:
            break;
        case StringRead::kSize:
            return FailWithSystemTextBox(kOrvRootNoSize, read.code,
                                         QueryFailedCaption(kOp, "RegQueryValueEx", read.code));
        case StringRead::kMemory:
            return FailWithBox(kOrvRootNoMemory, "Can't malloc to lpszOrvRoot", kOp);
        case StringRead::kValue:
            return FailWithSystemTextBox(
                kOrvRootNoValue, read.code,
                QueryFailedCaption(kOp, "RegQueryValueEx(ORVROOT)", read.code));
    }
    // Same drive rule as for GetVersionOrvRoot, reported as a missing value; orvRoot is assigned
    // only on success.
    if (!StartsWithDrive(read.value)) {
        return FailWithSystemTextBox(
            kOrvRootNoSize, platform::kFileNotFound,
            QueryFailedCaption(kOp, "RegQueryValueEx", platform::kFileNotFound));
    }
    orvRoot = std::move(read.value);
    return kOrvRootOk;
}

}  // namespace

std::string ReleasesKeyPath(const std::string& rootKey) {
    return Format("SOFTWARE\\%s\\Orvell\\Releases", rootKey.c_str());
}

std::string ReleaseKeyPath(const std::string& rootKey, const std::string& release) {
    return Format("%s\\%s", ReleasesKeyPath(rootKey).c_str(), release.c_str());
}

std::string DefaultsKeyPath(const std::string& rootKey) {
    return Format("SOFTWARE\\%s\\Orvell\\Features\\Defaults", rootKey.c_str());
}

// Every output is reset first, so a field that is absent reads 0, and cAlpha stays '^' when the
// minor field holds no letter.
void DecodeVersionID(std::string strVersionID, int& nMajor, int& nMinor, char& cAlpha) {
    nMajor = 0;
    nMinor = 0;
    cAlpha = '^';
    // Runs of dots and dots at either end give no empty field.
    std::vector<std::string> fields = common::SplitAtRuns(strVersionID, '.');
    if (!fields.empty()) {
        std::string major = fields[0];
        // Letters in the major field are blanked before the number is read.
        for (char& c : major)
            if (IsAsciiLetter(c)) c = ' ';
        nMajor = common::LeadingNumber(major);
    }
    // Only the first two fields count: "8.2.3" decodes like "8.2".
    if (fields.size() > 1) {
        std::string minor = fields[1];
        for (char& c : minor) {
            // Each letter overwrites cAlpha, so the last letter of the minor field wins: "8.2b"
            // gives 'b'.
            if (IsAsciiLetter(c)) {
                cAlpha = c;
                c = ' ';
            }
        }
        nMinor = common::LeadingNumber(minor);
    }
}

bool IsNewScheme(int nMajor, int nMinor) {
    // The cut-over between the two schemes: 8.2 and 9.0 are new, while 8.1 and 7.9 are old.
    return nMajor > 8 || (nMajor == 8 && nMinor > 1);
}

void DeriveRootKeyFromVersionID(std::string strVersionID, std::string& strRootKey) {
    // An empty ID gives an empty root key instead of a decoded one; GetOrvRootForRelease refuses
    // that empty key through IsVendorKeyName.
    if (strVersionID.empty()) {
        strRootKey.clear();
        return;
    }
    int nMajor, nMinor;
    char cAlpha;
    DecodeVersionID(strVersionID, nMajor, nMinor, cAlpha);
    strRootKey = IsNewScheme(nMajor, nMinor) ? "Veldmark" : "Brynd";
}

void DeriveUnusedRootKeyFromVersionID(std::string strVersionID, std::string& strUnusedRootKey) {
    std::string strRootKey;
    DeriveRootKeyFromVersionID(strVersionID, strRootKey);
    // Anything but the old-scheme name maps to it, so an empty version ID, whose root key is
    // empty, also answers the old-scheme name.
    strUnusedRootKey = strRootKey == "Brynd" ? "Veldmark" : "Brynd";
}

void DeriveDllLibraryDirFromVersionID(std::string strVersionID, std::string& strDllLibraryDir) {
    int nMajor, nMinor;
    char cAlpha;
    // There is no empty-ID shortcut here: every ID goes through DecodeVersionID.
    DecodeVersionID(strVersionID, nMajor, nMinor, cAlpha);
    strDllLibraryDir = IsNewScheme(nMajor, nMinor) ? "SUP" : "Brynd";
}

bool IsReleaseName(const std::string& strRelease) {
    // "9.0" passes; "", "..", "9.0\x" and "a/b" fail, so the name is always one key below
    // Releases.
    return !strRelease.empty() && strRelease.find_first_of("\\/") == std::string::npos &&
           strRelease.find_first_not_of('.') != std::string::npos;
}

bool StartsWithDrive(const std::string& strPath) {
    // Only the letter and the colon are checked: "C:" and "c:dir" both pass.
    return strPath.size() >= 2 && IsAsciiLetter(strPath[0]) && strPath[1] == ':';
}

bool IsVendorKeyName(const std::string& strRootKey) {
    // Unlike IsReleaseName, a name of dots alone is accepted.
    return !strRootKey.empty() && strRootKey.find_first_of("\\/") == std::string::npos;
}

bool NamesRegistryRoot(const std::string& strKey) {
    static const char* const kRoots[] = {"HKEY_LOCAL_MACHINE",
                                         "HKLM",
                                         "HKEY_CLASSES_ROOT",
                                         "HKCR",
                                         "HKEY_CURRENT_USER",
                                         "HKCU",
                                         "HKEY_USERS",
                                         "HKU",
                                         "HKEY_CURRENT_CONFIG",
                                         "HKCC",
                                         "HKEY_PERFORMANCE_DATA",
                                         "HKEY_DYN_DATA"};
    std::vector<std::string> parts;
    std::string part;
    // The appended backslash flushes the last part, and empty parts are dropped, so "\HKLM\"
    // splits to the single part "HKLM".
    for (char c : strKey + "\\") {
        if (c != '\\') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    // A path with no part at all, empty or only backslashes, counts as the root.
    if (parts.empty()) return true;
    // Two or more parts name a key below something, never a root itself, so "HKLM\SOFTWARE"
    // answers false.
    if (parts.size() > 1) return false;
    for (const char* root : kRoots)
        if (IEquals(parts[0], root)) return true;
    return false;
}

RegPresence RegistryKeyExists(std::string strKey, platform::Dword* code) {
    const KeyOpened opened = OpenKeyIfThere(strKey, platform::kKeyRead);
    // `code` receives the open's answer whatever the state is.
    if (code) *code = opened.code;
    if (opened.state != RegPresence::kPresent) return opened.state;
    platform::Dword rc = platform::machine().registry().CloseKey(opened.key);
    // A failed close is only traced; the key still counts as present.
    if (rc != platform::kOk)
        TraceF("%sIn %s\n\nBad call to RegCloseKey for \"%s\" returned %u", ThisLibrary().prefix,
               "RegistryKeyExists", strKey.c_str(), rc);
    return RegPresence::kPresent;
}

std::optional<std::vector<std::string>> RegisteredReleases(const std::string& strRootKey) {
    const std::string path = ReleasesKeyPath(strRootKey);
    std::vector<std::string> names;
    const KeySubkeyNames releases = ListSubkeys(path, platform::kKeyRead, names);
    // A Releases key the system reports as not found means that no release is registered: an empty
    // list, unlike nullopt, which means the list could not be read.
    if (releases.opened.state == RegPresence::kMissing) return std::vector<std::string>{};
    if (releases.opened.state != RegPresence::kPresent) {
        TraceF("%sIn %s -- Can't open \"%s\" (%u)", ThisLibrary().prefix, "RegisteredReleases",
               path.c_str(), releases.opened.code);
        return std::nullopt;
    }
    // A partial listing is dropped: any enumeration failure answers nullopt.
    if (releases.listed != SubkeyNames::kOk) {
        TraceF("%sIn %s -- Can't list \"%s\"", ThisLibrary().prefix, "RegisteredReleases",
               path.c_str());
        return std::nullopt;
    }
    return names;
}

std::string HistoryRelease(const std::string& strRelease) {
    // The history bridge drops letters after the first character; a release
    // identifier starts with its major number, so this drops them all.
    return setup::ModifiedVersion(strRelease);
}

bool HistoryReleaseShared(const std::string& strRootKey, const std::string& strRelease) {
    const std::optional<std::vector<std::string>> names = RegisteredReleases(strRootKey);
    // An unreadable list answers true, the same as when another release still shares the history
    // release.
    if (!names) return true;
    const std::string history = HistoryRelease(strRelease);
    for (const std::string& name : *names) {
        // The release itself, compared without case, is skipped; any other release with the same
        // history form answers true.
        if (IEquals(name, strRelease) || HistoryRelease(name) != history) continue;
        TraceF("%sIn %s -- %s is still registered: history release %s stays installed",
               ThisLibrary().prefix, "HistoryReleaseShared", name.c_str(), history.c_str());
        return true;
    }
    return false;
}

int GetOrvRootForRelease(std::string strRelease, std::string strRootKey, std::string& strOrvRoot) {
    static const char* const kOp = "GetOrvRootForRelease";
    // Cleared first, so the caller sees an empty root on every failure.
    strOrvRoot.clear();
    // A release names one key below Releases: "9.0\\" or ".." would name
    // another (or Releases itself) once the path is taken apart.
    if (!IsReleaseName(strRelease) || !IsVendorKeyName(strRootKey)) {
        // This refusal is only traced, with no box, unlike the failures below.
        TraceF("%sIn %s\n\nNo release \"%s\" or root key \"%s\"", ThisLibrary().prefix, kOp,
               strRelease.c_str(), strRootKey.c_str());
        return kOrvRootNoRelease;
    }
    platform::Registry& reg = platform::machine().registry();
    const std::string keyPath = ReleaseKeyPath(strRootKey, strRelease);
    platform::RegKey key = 0;
    // Opened with full access, as in VersionOrvRoot.
    if (reg.OpenKey(platform::kLocalMachine, keyPath, platform::kKeyAllAccess, &key) !=
        platform::kOk) {
        return FailWithBox(
            kOrvRootNoKey,
            Format("Can't open Releases\\%s key  %s", strRelease.c_str(), keyPath.c_str()), kOp);
    }
    const OrvRootResult nRetVal = ReadOrvRoot(key, strOrvRoot);
    // Closed whatever ReadOrvRoot answered.
    reg.CloseKey(key);
    return nRetVal;
}

std::optional<ReleaseRoot> FindReleaseRoot(const char* op, const std::string& release,
                                           bool boxNamesPlace) {
    ReleaseRoot found;
    // The release string also serves as the version ID that picks the root key.
    DeriveRootKeyFromVersionID(release, found.rootKey);
    const int rc = GetOrvRootForRelease(release, found.rootKey, found.orvRoot);
    if (rc == kOrvRootOk) return found;
    // With boxNamesPlace, the box text starts with the library prefix and `op`, in the form the
    // traces use.
    const std::string place = boxNamesPlace ? Format("%sIn %s\n\n", ThisLibrary().prefix, op) : "";
    ErrorBox(place + Format("Bad call to \"GetOrvRootForRelease\" for %s returned %d",
                            release.c_str(), rc),
             op);
    return std::nullopt;
}

QMX_EXPORT int QMX_API GetVersionOrvRoot(char* lpszOrvRoot, const char* lpszRelease,
                                         int nBufferSize, const char* lpszVersionID) try {
    // GetVersionOrvmanPath calls VersionOrvRoot directly, so each export takes the guard only
    // once.
    ModuleStateGuard guard;
    return VersionOrvRoot(lpszOrvRoot, OrEmpty(lpszRelease), nBufferSize, OrEmpty(lpszVersionID));
} catch (...) {
    return ExportFailed("GetVersionOrvRoot", kVersionRootNoKey);
}

QMX_EXPORT int QMX_API GetVersionOrvmanPath(char* lpszOrvmanPath, const char* lpszRelease,
                                            int nBufferSize, const char* lpszVersionID) try {
    static const char* const kOp = "GetVersionOrvmanPath";
    ModuleStateGuard guard;
    OperationTrace trace(
        kOp, {{"lpszRelease", OrEmpty(lpszRelease)}, {"lpszVersionID", OrEmpty(lpszVersionID)}});
    // The buffer is checked before anything else, even before RegistryReadable; kOrvmanPathSize is
    // the 9 characters of the path plus its terminator.
    if (lpszOrvmanPath == nullptr || nBufferSize < kOrvmanPathSize) {
        // "X:\orvman" and its terminator would not fit.
        if (lpszOrvmanPath != nullptr && nBufferSize > 0) lpszOrvmanPath[0] = '\0';
        return trace.Leave(FailWithBox(kOrvmanPathFailed, "Buffer size is too small", kOp));
    }
    lpszOrvmanPath[0] = '\0';
    if (!RegistryReadable(kOp)) return trace.Leave(kOrvmanPathFailed);
    // VersionOrvRoot refuses a stored ORVROOT of 50 bytes or more with kVersionRootTooSmall, which
    // is answered here as kOrvmanPathFailed.
    char orvRoot[50];
    int rc = VersionOrvRoot(orvRoot, OrEmpty(lpszRelease), sizeof orvRoot, OrEmpty(lpszVersionID));
    if (rc != kVersionRootOk) {
        return trace.Leave(FailWithBox(
            kOrvmanPathFailed, Format("Bad call to \"GetVersionOrvRoot\" returned %d", rc), kOp));
    }
    // Only the drive letter is kept: an ORVROOT of "D:\apps\x" gives "D:\orvman".
    std::snprintf(lpszOrvmanPath, kOrvmanPathSize, "%c:\\orvman", orvRoot[0]);
    return trace.Leave(kOrvmanPathOk, {{"lpszOrvmanPath", lpszOrvmanPath}});
} catch (...) {
    return ExportFailed("GetVersionOrvmanPath", kOrvmanPathFailed);
}

}  // namespace qmx::product
