/*
 * Reads and classifies product releases stored in the registry under HKLM SOFTWARE\<root
 * key>\Orvell\Releases\<release>. A version ID is split into major, minor and a letter, and the
 * major/minor pair picks the vendor root key ("Veldmark" or "Brynd") and a library directory. The
 * release's ORVROOT value is then read and kept only if it begins with a drive letter. Name checks
 * screen caller text before it becomes part of a key path. The exported entry points take the
 * module state once, trace the call, and map any exception to ExportFailed's result.
 */
#include "releases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/machine.h"
#include "platform/text.h"
#include "setup_common/setup_common.h"
#include "work_buffer.h"

namespace pf = qmx::platform;
using qmx::setup::ErrorBox;
using qmx::setup::Format;
using qmx::setup::ModuleStateGuard;
using qmx::setup::OperationTrace;
using qmx::setup::SystemTextErrorBox;
using qmx::setup::ThisLibrary;
using qmx::setup::TraceF;
using qmx::text::IEquals;
using qmx::text::IsAsciiLetter;
using qmx::text::OrEmpty;

namespace {

// Fields between dots; runs of dots and dots at either end give no empty field.
std::vector<std::string> SplitFields(const std::string& s) {
    std::vector<std::string> fields;
    size_t i = 0;
    // Each pass skips leading dots, then takes one field up to the next dot, so "..9..1." yields
    // {"9","1"} and "" or "..." yields nothing.
    while (i < s.size()) {
        while (i < s.size() && s[i] == '.') ++i;
        size_t start = i;
        while (i < s.size() && s[i] != '.') ++i;
        if (i > start) fields.push_back(s.substr(start, i - start));
    }
    return fields;
}

// The newer scheme starts at 8.2: 8.1 gives false, while 8.2 and 9.0 give true.
bool IsNewScheme(int nMajor, int nMinor) {
    return nMajor > 8 || (nMajor == 8 && nMinor > 1);
}

// "X:\orvman" and its terminator.
constexpr int kOrvmanPathSize = 10;

// Example: root key "Veldmark" and release "9.0" give "SOFTWARE\Veldmark\Orvell\Releases\9.0",
// opened below the local machine root.
std::string ReleaseKeyPath(const std::string& rootKey, const std::string& release) {
    return Format("SOFTWARE\\%s\\Orvell\\Releases\\%s", rootKey.c_str(), release.c_str());
}

// The body of GetVersionOrvRoot, shared with GetVersionOrvmanPath (which
// must not switch the module state a second time).
int VersionOrvRoot(char* lpszOrvRoot, const std::string& release, int nBufferSize,
                   const std::string& versionID) {
    static const char* const kOp = "GetVersionOrvRoot";
    // Return codes: -1 bad release name or key not opened, -2 value missing or without a drive, -3
    // buffer too small, -4 second read failed, 0 success.
    OperationTrace trace(kOp, {{"lpszRelease", release},
                               {"nBufferSize", std::to_string(nBufferSize)},
                               {"lpszVersionID", versionID}});
    std::string rootKey;
    // An empty version ID leaves rootKey empty, so the path becomes
    // "SOFTWARE\\Orvell\\Releases\\<release>".
    DeriveRootKeyFromVersionID(versionID, rootKey);
    // Clearing first means the caller never sees stale text when this function returns before
    // writing the buffer.
    if (lpszOrvRoot != nullptr && nBufferSize > 0) lpszOrvRoot[0] = '\0';

    pf::Registry& reg = pf::machine().registry();
    const std::string keyPath = ReleaseKeyPath(rootKey, release);
    pf::RegKey key = 0;
    if (!IsReleaseName(release) ||
        reg.OpenKey(pf::kLocalMachine, keyPath, pf::kKeyAllAccess, &key) != pf::kOk) {
        ErrorBox(Format("Can't open Releases\\%s key in %s", release.c_str(), keyPath.c_str()),
                 kOp);
        return trace.Leave(-1);
    }
    int nRetVal = 0;
    pf::Dword size = 0;
    // The first query passes no buffer and only learns the stored byte count, which is checked
    // against nBufferSize before anything is copied.
    pf::Dword rc = reg.QueryValue(key, "ORVROOT", nullptr, nullptr, &size);
    if (rc != pf::kOk) {
        SystemTextErrorBox(rc, Format("%s -- Bad call made to RegQueryValueEx(ORVROOT) returned %d",
                                      kOp, static_cast<int>(rc)));
        nRetVal = -2;
    } else if (lpszOrvRoot == nullptr || nBufferSize <= 0 ||
               size >= static_cast<pf::Dword>(nBufferSize)) {
        // One byte to spare beyond the value and its terminator.
        ErrorBox("Buffer size is too small", kOp);
        nRetVal = -3;
    } else {
        rc = reg.QueryValue(key, "ORVROOT", nullptr, lpszOrvRoot, &size);
        if (rc != pf::kOk) {
            SystemTextErrorBox(
                rc, Format("%s -- Bad call made to RegQueryValueEx(ORVROOT) returned %d", kOp,
                           static_cast<int>(rc)));
            nRetVal = -4;
        } else {
            // The stored bytes need not end in a terminator; size < nBufferSize.
            lpszOrvRoot[size] = '\0';
            if (!StartsWithDrive(lpszOrvRoot)) {
                // No root directory: as if the value were missing.
                lpszOrvRoot[0] = '\0';
                SystemTextErrorBox(
                    pf::kFileNotFound,
                    Format("%s -- Bad call made to RegQueryValueEx(ORVROOT) returned %d", kOp,
                           static_cast<int>(pf::kFileNotFound)));
                nRetVal = -2;
            }
        }
    }
    reg.CloseKey(key);
    // The root is traced only on success; on failure the buffer may hold partial or cleared text.
    return trace.Leave(nRetVal, {{"lpszOrvRoot", nRetVal == 0 ? lpszOrvRoot : ""}});
}

}  // namespace

// Letters are blanked before LeadingNumber reads each field. The last letter found in the minor
// field becomes cAlpha, so "9.1b" gives cAlpha 'b'. Without a letter, cAlpha stays '^'. Fields
// after the second are ignored.
void DecodeVersionID(std::string strVersionID, int& nMajor, int& nMinor, char& cAlpha) {
    nMajor = 0;
    nMinor = 0;
    cAlpha = '^';
    std::vector<std::string> fields = SplitFields(strVersionID);
    if (!fields.empty()) {
        std::string major = fields[0];
        for (char& c : major)
            if (IsAsciiLetter(c)) c = ' ';
        nMajor = qmx::text::LeadingNumber(major);
    }
    if (fields.size() > 1) {
        std::string minor = fields[1];
        for (char& c : minor) {
            if (IsAsciiLetter(c)) {
                cAlpha = c;
                c = ' ';
            }
        }
        nMinor = qmx::text::LeadingNumber(minor);
    }
}

// An empty ID is the only input that yields an empty root key; any other ID, even one with no
// digits, decodes to numbers and picks one of the two names.
void DeriveRootKeyFromVersionID(std::string strVersionID, std::string& strRootKey) {
    if (strVersionID.empty()) {
        strRootKey.clear();
        return;
    }
    int nMajor, nMinor;
    char cAlpha;
    DecodeVersionID(strVersionID, nMajor, nMinor, cAlpha);
    strRootKey = IsNewScheme(nMajor, nMinor) ? "Veldmark" : "Brynd";
}

// Gives the other of the two names. An empty ID gives an empty root key, so the unused key becomes
// "Brynd".
void DeriveUnusedRootKeyFromVersionID(std::string strVersionID, std::string& strUnusedRootKey) {
    std::string strRootKey;
    DeriveRootKeyFromVersionID(strVersionID, strRootKey);
    strUnusedRootKey = strRootKey == "Brynd" ? "Veldmark" : "Brynd";
}

// Unlike DeriveRootKeyFromVersionID, an empty ID is not special-cased: it decodes as 0.0 and gives
// "Brynd".
void DeriveDllLibraryDirFromVersionID(std::string strVersionID, std::string& strDllLibraryDir) {
    int nMajor, nMinor;
    char cAlpha;
    DecodeVersionID(strVersionID, nMajor, nMinor, cAlpha);
    strDllLibraryDir = IsNewScheme(nMajor, nMinor) ? "SUP" : "Brynd";
}

// Non-empty, with no slash or backslash, and not made only of dots, so "." and ".." are rejected
// while "9.0" is accepted.
bool IsReleaseName(const std::string& strRelease) {
    return !strRelease.empty() && strRelease.find_first_of("\\/") == std::string::npos &&
           strRelease.find_first_not_of('.') != std::string::npos;
}

// Only the letter and colon are required: "C:" passes and "C:relative" passes too.
bool StartsWithDrive(const std::string& strPath) {
    return strPath.size() >= 2 && IsAsciiLetter(strPath[0]) && strPath[1] == ':';
}

bool IsVendorKeyName(const std::string& strRootKey) {
    return !strRootKey.empty() && strRootKey.find_first_of("\\/") == std::string::npos;
}

// True when the key, after backslashes are dropped, is empty or is just one root name, matched
// case-insensitively in long or short form. "HKLM\\" gives true, while "HKLM\\SOFTWARE" and
// "Software" give false.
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
    // The appended backslash flushes the last part, and repeated backslashes add no empty parts.
    for (char c : strKey + "\\") {
        if (c != '\\') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    // An empty string or one made only of backslashes counts as naming a root.
    if (parts.empty()) return true;
    if (parts.size() > 1) return false;
    for (const char* root : kRoots)
        if (IEquals(parts[0], root)) return true;
    return false;
}

bool RegistryKeyExists(std::string strKey) {
    pf::Registry& reg = pf::machine().registry();
    pf::RegKey key = 0;
    if (reg.OpenKey(pf::kLocalMachine, strKey, pf::kKeyRead, &key) != pf::kOk) return false;
    pf::Dword rc = reg.CloseKey(key);
    // A failed close is only traced; the key was opened, so the function still reports that it
    // exists.
    if (rc != pf::kOk)
        TraceF("%sIn %s\n\nBad call to RegCloseKey for \"%s\" returned %u", ThisLibrary().prefix,
               "RegistryKeyExists", strKey.c_str(), rc);
    return true;
}

// Return codes: -7 bad names, -1 key not opened, -2 value missing or without a drive, -4 no
// buffer, -6 read failed. strOrvRoot is empty on every failure.
int GetOrvRootForRelease(std::string strRelease, std::string strRootKey, std::string& strOrvRoot) {
    static const char* const kOp = "GetOrvRootForRelease";
    strOrvRoot.clear();
    // A release names one key below Releases: "9.0\\" or ".." would name
    // another (or Releases itself) once the path is taken apart.
    if (!IsReleaseName(strRelease) || !IsVendorKeyName(strRootKey)) {
        TraceF("%sIn %s\n\nNo release \"%s\" or root key \"%s\"", ThisLibrary().prefix, kOp,
               strRelease.c_str(), strRootKey.c_str());
        return -7;
    }
    pf::Registry& reg = pf::machine().registry();
    const std::string keyPath = ReleaseKeyPath(strRootKey, strRelease);
    pf::RegKey key = 0;
    if (reg.OpenKey(pf::kLocalMachine, keyPath, pf::kKeyAllAccess, &key) != pf::kOk) {
        ErrorBox(Format("Can't open Releases\\%s key  %s", strRelease.c_str(), keyPath.c_str()),
                 kOp);
        return -1;
    }
    int nRetVal = 0;
    pf::Dword size = 0;
    // The size query comes first so the work buffer is allocated to the exact stored byte count.
    pf::Dword rc = reg.QueryValue(key, "ORVROOT", nullptr, nullptr, &size);
    if (rc != pf::kOk) {
        SystemTextErrorBox(rc, Format("%s -- Bad call made to RegQueryValueEx returned %d", kOp,
                                      static_cast<int>(rc)));
        nRetVal = -2;
    } else {
        char* buffer = static_cast<char*>(AllocWorkBuffer(size));
        if (buffer == nullptr) {
            ErrorBox("Can't malloc to lpszOrvRoot", kOp);
            nRetVal = -4;
        } else {
            rc = reg.QueryValue(key, "ORVROOT", nullptr, buffer, &size);
            if (rc != pf::kOk) {
                SystemTextErrorBox(
                    rc, Format("%s -- Bad call made to RegQueryValueEx(ORVROOT) returned %d", kOp,
                               static_cast<int>(rc)));
                nRetVal = -6;
            } else {
                // The stored bytes need not end in a terminator.
                strOrvRoot.assign(buffer, strnlen(buffer, size));
                if (!StartsWithDrive(strOrvRoot)) {
                    strOrvRoot.clear();
                    SystemTextErrorBox(pf::kFileNotFound,
                                       Format("%s -- Bad call made to RegQueryValueEx returned %d",
                                              kOp, static_cast<int>(pf::kFileNotFound)));
                    nRetVal = -2;
                }
            }
            std::free(buffer);
        }
    }
    reg.CloseKey(key);
    return nRetVal;
}

// Null pointers become empty strings. The guard is taken here once, because VersionOrvRoot itself
// does not take it.
QMX_EXPORT int QMX_API GetVersionOrvRoot(char* lpszOrvRoot, const char* lpszRelease,
                                         int nBufferSize, const char* lpszVersionID) try {
    ModuleStateGuard guard;
    return VersionOrvRoot(lpszOrvRoot, OrEmpty(lpszRelease), nBufferSize, OrEmpty(lpszVersionID));
} catch (...) {
    return qmx::setup::ExportFailed("GetVersionOrvRoot", -1);
}

// Builds "<drive>:\orvman" from the first character of the release's ORVROOT, which is a letter
// whenever VersionOrvRoot returns 0. Any failure returns -1.
QMX_EXPORT int QMX_API GetVersionOrvmanPath(char* lpszOrvmanPath, const char* lpszRelease,
                                            int nBufferSize, const char* lpszVersionID) try {
    static const char* const kOp = "GetVersionOrvmanPath";
    ModuleStateGuard guard;
    OperationTrace trace(
        kOp, {{"lpszRelease", OrEmpty(lpszRelease)}, {"lpszVersionID", OrEmpty(lpszVersionID)}});
    if (lpszOrvmanPath == nullptr || nBufferSize < kOrvmanPathSize) {
        // "X:\orvman" and its terminator would not fit.
        if (lpszOrvmanPath != nullptr && nBufferSize > 0) lpszOrvmanPath[0] = '\0';
        ErrorBox("Buffer size is too small", kOp);
        return trace.Leave(-1);
    }
    lpszOrvmanPath[0] = '\0';
    // A root of 50 bytes or more fails with -3 inside VersionOrvRoot and is reported here as -1.
    char orvRoot[50];
    int rc = VersionOrvRoot(orvRoot, OrEmpty(lpszRelease), sizeof orvRoot, OrEmpty(lpszVersionID));
    if (rc != 0) {
        ErrorBox(Format("Bad call to \"GetVersionOrvRoot\" returned %d", rc), kOp);
        return trace.Leave(-1);
    }
    // The early size check guarantees at least kOrvmanPathSize bytes are available, so the nine
    // characters and the terminator always fit.
    std::snprintf(lpszOrvmanPath, kOrvmanPathSize, "%c:\\orvman", orvRoot[0]);
    return trace.Leave(0, {{"lpszOrvmanPath", lpszOrvmanPath}});
} catch (...) {
    return qmx::setup::ExportFailed("GetVersionOrvmanPath", -1);
}
