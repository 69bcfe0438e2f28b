/*
 * Reads, sets and clears the machine's default release, which is recorded separately in each
 * vendor tree's Defaults key, and finds the latest release related to a given one under a tree's
 * Releases key. GetDefaultVersion reads Release from the "Brynd" and then the "Veldmark" tree
 * through ReadTreeDefault and reconciles the two values. SetDefaultVersion runs the product's
 * tools in a fixed order, then empties the other tree's default through ClearDefaultKeyValues and
 * writes history records. Each export holds a ModuleStateGuard and an OperationTrace whose Leave
 * reports the result, and a catch-all handler turns any exception into a fixed code. Output
 * buffers are taken to hold kReleaseIdBufferSize bytes and are emptied on entry.
 */
#include "defaults.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drive_utils.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/text.h"
#include "releases.h"
#include "setup_common/history_bridge.h"
#include "setup_common/launch_process.h"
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
using qmx::text::OrEmpty;

namespace {

// The command lines of SetDefaultVersion: 149 characters and the terminator.
constexpr size_t kCmdLineSize = 150;

// The root key is inserted verbatim, so "Brynd" gives SOFTWARE\Brynd\Orvell\Features\Defaults;
// callers that take the name from outside check it with IsVendorKeyName first.
std::string DefaultsKeyPath(const std::string& rootKey) {
    return Format("SOFTWARE\\%s\\Orvell\\Features\\Defaults", rootKey.c_str());
}

// False only when the tree's Defaults key does not exist at all.
bool DefaultsKeyIsThere(const std::string& rootKey) {
    pf::Registry& reg = pf::machine().registry();
    pf::RegKey key = 0;
    pf::Dword rc =
        reg.OpenKey(pf::kLocalMachine, DefaultsKeyPath(rootKey), pf::kKeyQueryValue, &key);
    if (rc == pf::kOk) reg.CloseKey(key);
    // Any other open failure, such as access denied, counts as present, so
    // ClearDefaultEntryInUnusedRegistryTree keeps reporting it as a failure.
    return rc != pf::kFileNotFound;
}

// Copies `value` into a caller's buffer that has room for a release
// identifier; false (nothing written) when it would not fit.
bool CopyReleaseId(char* out, const std::string& value) {
    // The size excludes the terminator, so a buffer of N bytes takes at most N-1 characters plus
    // the zero; with a null out the call only reports whether the value would fit.
    if (value.size() >= static_cast<size_t>(kReleaseIdBufferSize)) return false;
    if (out) std::memcpy(out, value.c_str(), value.size() + 1);
    return true;
}

// Reads Release of one tree's Defaults key. 0 with the value (empty when the
// key is missing); otherwise the failure code for that tree.
int ReadTreeDefault(const char* rootKey, int failBase, std::string& value) {
    static const char* const kOp = "GetDefaultVersion";
    value.clear();
    pf::Registry& reg = pf::machine().registry();
    pf::RegKey key = 0;
    if (reg.OpenKey(pf::kLocalMachine, DefaultsKeyPath(rootKey), pf::kKeyQueryValue, &key) !=
        pf::kOk) {
        TraceF("%sIn %s\n\nNo Defaults key in the %s tree", ThisLibrary().prefix, kOp, rootKey);
        // Any open failure, not only a missing key, reads as "no default here": the value stays
        // empty and the result is 0.
        return 0;
    }
    pf::Dword size = 0;
    // With a null buffer the first query only asks for the byte size of Release.
    pf::Dword rc = reg.QueryValue(key, "Release", nullptr, nullptr, &size);
    if (rc != pf::kOk) {
        reg.CloseKey(key);
        TraceF("%sIn %s\n\nBad call to RegQueryValueEx for Release of %s returned %u",
               ThisLibrary().prefix, kOp, rootKey, rc);
        return failBase;  // -1 / -4
    }
    // One byte more than the stored size leaves room for a terminator when the stored bytes have
    // none.
    char* buffer = static_cast<char*>(AllocWorkBuffer(static_cast<size_t>(size) + 1));
    if (buffer == nullptr) {
        reg.CloseKey(key);
        ErrorBox("Can't malloc to lpszDefaultRelease", kOp);
        return failBase - 1;  // -2 / -5
    }
    // Passing the first size caps what is written at that many bytes; a value that grew in between
    // makes this query fail with failBase - 2.
    rc = reg.QueryValue(key, "Release", nullptr, buffer, &size);
    reg.CloseKey(key);
    if (rc != pf::kOk) {
        std::free(buffer);
        TraceF("%sIn %s\n\nBad call to RegQueryValueEx(Release) of %s returned %u",
               ThisLibrary().prefix, kOp, rootKey, rc);
        return failBase - 2;  // -3 / -6
    }
    // After the second query, size is at most the first size, so this index lies within the size +
    // 1 bytes allocated.
    buffer[size] = '\0';  // the stored bytes need not end in a terminator
    value = buffer;
    std::free(buffer);
    // The length counts up to the first zero byte, so embedded zeros shorten the value rather than
    // fail it.
    if (value.size() >= static_cast<size_t>(kReleaseIdBufferSize)) {
        // Not a release identifier, and more than the caller has room for.
        TraceF("%sIn %s\n\nRelease of %s is %zu characters long", ThisLibrary().prefix, kOp,
               rootKey, value.size());
        value.clear();
        return failBase - 2;
    }
    return 0;
}

}  // namespace

int ClearDefaultKeyValues(std::string strRootKey) {
    static const char* const kOp = "ClearDefaultKeyValues";
    pf::Registry& reg = pf::machine().registry();
    pf::RegKey key = 0;
    // The name is checked before the registry is touched, and both a bad name and an open failure
    // give -1, differing only in whether the key was tried.
    if (!IsVendorKeyName(strRootKey) || reg.OpenKey(pf::kLocalMachine, DefaultsKeyPath(strRootKey),
                                                    pf::kKeySetValue, &key) != pf::kOk) {
        TraceF("%sIn %s\n\nCan't open the Defaults key of the %s tree", ThisLibrary().prefix, kOp,
               strRootKey.c_str());
        return -1;
    }
    // Emptied, never deleted: a single terminating zero byte each.
    const char empty[1] = {'\0'};
    int nRetVal = 0;
    // A length of 1 writes only the terminator, which leaves an empty REG_SZ in place.
    pf::Dword rc = reg.SetValue(key, "Orvman", pf::kRegSz, empty, 1);
    if (rc != pf::kOk) {
        SystemTextErrorBox(rc, Format("%s -- Bad call to RegSetValueEx for Orvman returned %d", kOp,
                                      static_cast<int>(rc)));
        nRetVal = -2;
    } else if ((rc = reg.SetValue(key, "Release", pf::kRegSz, empty, 1)) != pf::kOk) {
        SystemTextErrorBox(rc, Format("%s -- Bad call to RegSetValueEx for Release returned %d",
                                      kOp, static_cast<int>(rc)));
        nRetVal = -3;
    }
    reg.CloseKey(key);
    return nRetVal;
}

// The function-try-block turns any exception into -1 through ExportFailed.
QMX_EXPORT int QMX_API GetDefaultVersion(char* lpszDefaultVersion) try {
    static const char* const kOp = "GetDefaultVersion";
    ModuleStateGuard guard;
    OperationTrace trace(kOp);
    // The buffer is emptied first, so every failure path leaves the empty string.
    if (lpszDefaultVersion) lpszDefaultVersion[0] = '\0';
    std::string default1, default2;
    int nRetVal = ReadTreeDefault("Brynd", -1, default1);
    // Veldmark is read only when Brynd gave 0; the failBase values keep the codes apart: Brynd
    // -1..-3, Veldmark -4..-6.
    if (nRetVal == 0) nRetVal = ReadTreeDefault("Veldmark", -4, default2);
    if (nRetVal == 0) {
        std::string answer;
        // An empty tree defers to the other one and equal values agree: for example, Brynd "X"
        // with Veldmark "" gives "X". Two different non-empty values give -7 and an error box.
        if (default2.empty())
            answer = default1;
        else if (default1.empty())
            answer = default2;
        else if (default1 == default2)
            answer = default1;
        else {
            ErrorBox(Format("%s -- Default versions in NT Registry do not match: %s  %s\nUse "
                            "'regedit' to resolve "
                            "the problem",
                            kOp, default1.c_str(), default2.c_str()),
                     kOp);
            nRetVal = -7;
        }
        if (nRetVal == 0)
            CopyReleaseId(lpszDefaultVersion, answer);  // each tree's value was checked to fit
    }
    // The trace records the output buffer as it is left, which is empty on every failure.
    return trace.Leave(nRetVal, {{"lpszDefaultVersion", OrEmpty(lpszDefaultVersion)}});
} catch (...) {
    return qmx::setup::ExportFailed("GetDefaultVersion", -1);
}

QMX_EXPORT int QMX_API SetDefaultVersion(const char* lpszOrvmanPath, const char* lpszVersion,
                                         const char* lpszOldVersion, const char* lpszUserID) try {
    static const char* const kOp = "SetDefaultVersion";
    ModuleStateGuard guard;
    // A null pointer becomes the empty string, which the drive and release-name check below
    // rejects for the path and the version.
    const std::string orvman = OrEmpty(lpszOrvmanPath);
    const std::string version = OrEmpty(lpszVersion);
    const std::string oldVersion = OrEmpty(lpszOldVersion);
    const std::string userID = OrEmpty(lpszUserID);
    OperationTrace trace(kOp, {{"lpszOrvmanPath", orvman},
                               {"lpszVersion", version},
                               {"lpszOldVersion", oldVersion},
                               {"lpszUserID", userID}});

    const std::string perlInstall = Format("%s\\perl5\\install.bat", orvman.c_str());
    const std::string perlDir = Format("%s\\perl5", orvman.c_str());
    const std::string orvreg = Format("%s\\%s\\bin\\orvreg.exe", orvman.c_str(), version.c_str());
    const std::string makelive =
        Format("%s\\%s\\bin\\makelive.bat", orvman.c_str(), version.c_str());
    const std::string releaseDir = Format("%s\\%s", orvman.c_str(), version.c_str());

    // program and dir refer to the strings built above, so no step may outlive those locals.
    struct Step {
        const std::string& program;
        std::vector<std::string> args;
        const std::string& dir;
        int failure;
        std::string commandLine;
    };
    // The order is: the Perl install in perl5, then orvreg with r, f, p and e, then makelive. With
    // orvman C:\orvman and version V, the fourth step runs C:\orvman\V\bin\orvreg.exe with p and
    // C:\orvman\V. The last two steps share -5.
    Step steps[] = {
        {perlInstall, {}, perlDir, -1, {}},           {orvreg, {"r", version, "l"}, orvman, -2, {}},
        {orvreg, {"f", orvman, "r"}, orvman, -3, {}}, {orvreg, {"p", releaseDir}, orvman, -4, {}},
        {orvreg, {"e", releaseDir}, orvman, -5, {}},  {makelive, {releaseDir}, orvman, -5, {}},
    };
    int nRetVal = 0;
    // Every line is built and checked before the first program runs: a
    // refusal half-way would leave the default half switched.
    if (!StartsWithDrive(orvman) || !IsReleaseName(version)) {
        ErrorBox(Format("%sIn %s\n\n\"%s\" is not an orvman directory or \"%s\" not a release; "
                        "nothing was run",
                        ThisLibrary().prefix, kOp, orvman.c_str(), version.c_str()),
                 kOp);
        nRetVal = -1;
    }
    // The build pass stops at the first line that cannot be built or reaches 150 characters, and
    // returns that step's code.
    for (Step& step : steps) {
        if (nRetVal != 0) break;
        if (!pf::BuildCommandLine(step.program, step.args, &step.commandLine) ||
            step.commandLine.size() >= kCmdLineSize) {
            ErrorBox(Format("%sIn %s\n\nThe command line for \"%s\" cannot be built in %zu "
                            "characters; nothing was run",
                            ThisLibrary().prefix, kOp, step.program.c_str(), kCmdLineSize - 1),
                     kOp);
            nRetVal = step.failure;
        }
    }
    // Steps run in array order and stop at the first launch failure; any earlier steps stay done,
    // and the tools' exit codes never fail a step.
    for (const Step& step : steps) {
        if (nRetVal != 0) break;
        std::uint32_t exitCode = 0;  // the tools' exit codes mean nothing here
        int rc = qmx::setup::RunCommandLine(kOp, step.program, step.commandLine, step.dir,
                                            &exitCode, qmx::setup::kLaunchTimeoutMs);
        if (rc != 0) {
            if (step.failure == -1)
                ErrorBox(Format("Bad call to LaunchProcess for \"%s\"", step.program.c_str()), kOp);
            else
                ErrorBox(Format("Bad call to LaunchProcess returned %d for \"%s\"", rc,
                                step.program.c_str()),
                         kOp);
            nRetVal = step.failure;
        }
    }

    if (nRetVal == 0) {
        std::string unusedRootKey;
        // The other tree is derived from the version and emptied only when its SOFTWARE key
        // exists; the return of ClearDefaultKeyValues is ignored, so it never changes the result.
        DeriveUnusedRootKeyFromVersionID(version, unusedRootKey);
        if (RegistryKeyExists(Format("SOFTWARE\\%s", unusedRootKey.c_str())))
            ClearDefaultKeyValues(unusedRootKey);

        const std::string comment =
            oldVersion.empty()
                ? Format("Set Default to %s", version.c_str())
                : Format("Switched from %s to %s", oldVersion.c_str(), version.c_str());
        // Switching from A to B writes "UB.0.0" and then "UA.0.0", both with the comment "Switched
        // from A to B"; a failed write shows a box but keeps nRetVal.
        std::vector<std::string> records{"U" + version + ".0.0"};
        if (!oldVersion.empty() && oldVersion != version)
            records.push_back("U" + oldVersion + ".0.0");
        for (const std::string& recordVersion : records) {
            int rc =
                WriteToQMXHistoryFile("Orvell", recordVersion.c_str(), "CU", "I", userID.c_str(),
                                      "", "", "", "", "", comment.c_str(), "", "", "");
            if (rc != 0)
                ErrorBox(Format("Bad call to \"WriteToQMXHistoryFile\" for %s returned %d",
                                recordVersion.c_str(), rc),
                         kOp);
        }
    }
    return trace.Leave(nRetVal);
} catch (...) {
    return qmx::setup::ExportFailed("SetDefaultVersion", -1);
}

// The function-try-block turns any exception into 4, the enumeration-failure code.
QMX_EXPORT int QMX_API FindLatestRelatedVersion(const char* lpszVersionID,
                                                char* lpszLatestRelatedVersion) try {
    static const char* const kOp = "FindLatestRelatedVersion";
    ModuleStateGuard guard;
    const std::string versionID = OrEmpty(lpszVersionID);
    OperationTrace trace(kOp, {{"lpszVersionID", versionID}});
    if (lpszLatestRelatedVersion) lpszLatestRelatedVersion[0] = '\0';

    // Traces the reason when one is given and always reports the output buffer with the result.
    auto leave = [&](int nRetVal, const char* why) {
        if (why) TraceF("%sIn %s\n\n%s", ThisLibrary().prefix, kOp, why);
        return trace.Leave(nRetVal,
                           {{"lpszLatestRelatedVersion", OrEmpty(lpszLatestRelatedVersion)}});
    };

    std::string rootKey;
    DeriveRootKeyFromVersionID(versionID, rootKey);
    int nMajor, nMinor;
    char cAlpha;
    DecodeVersionID(versionID, nMajor, nMinor, cAlpha);
    // Versions after 8.1 (major above 8, or 8 with minor above 1) pick the highest minor of the
    // same major. Older versions pick the highest letter with the same major and minor. For
    // example, 8.2 uses the first rule and 8.1 the second.
    const bool newScheme = nMajor > 8 || (nMajor == 8 && nMinor > 1);
    // This runs after the root key and scheme are derived, so a missing major number returns 6
    // before the registry is opened.
    if (nMajor == 0) return leave(6, "The version identifier has no major number");

    pf::Registry& reg = pf::machine().registry();
    pf::RegKey key = 0;
    if (reg.OpenKey(pf::kLocalMachine, Format("SOFTWARE\\%s\\Orvell\\Releases", rootKey.c_str()),
                    pf::kKeyRead, &key) != pf::kOk)
        return leave(1, "No Releases key");
    pf::RegKeyInfo info;
    if (reg.QueryInfo(key, &info) != pf::kOk) {
        reg.CloseKey(key);
        return leave(2, "Bad call to RegQueryInfoKey");
    }
    char* lpBuf = static_cast<char*>(AllocWorkBuffer(static_cast<size_t>(info.maxSubKeyLen) + 1));
    if (lpBuf == nullptr) {
        ErrorBox("Can't malloc to lpBuf", kOp);
        reg.CloseKey(key);
        return leave(3, nullptr);
    }
    std::vector<std::string> names;
    pf::Dword rc = pf::kOk;
    // Indices increase until kNoMoreItems; any other code, including a name longer than the key
    // reported, ends the loop and gives 4.
    for (pf::Dword index = 0;; ++index) {
        std::string name;
        rc = reg.EnumKey(key, index, &name);
        if (rc == pf::kOk && name.size() > info.maxSubKeyLen)
            rc = pf::kMoreData;  // would not fit lpBuf
        if (rc != pf::kOk) break;
        std::memcpy(lpBuf, name.c_str(), name.size() + 1);
        names.push_back(lpBuf);
    }
    std::free(lpBuf);
    reg.CloseKey(key);
    if (rc != pf::kNoMoreItems) return leave(4, "Bad call to RegEnumKeyEx");

    // A lone entry equal to the given version gives 8; several entries with none related fall
    // through and give 7.
    if (names.empty() || (names.size() == 1 && names[0] == versionID))
        return leave(8, "No release other than the given one");

    std::string best;
    int bestMinor = 0;
    signed char bestLetter = '^';
    for (const std::string& name : names) {
        if (name == versionID) continue;
        // Names too long for the caller's buffer are passed over, so the copy at the end always
        // fits.
        if (name.size() >= static_cast<size_t>(kReleaseIdBufferSize)) {
            TraceF("%sIn %s\n\nSkipped \"%s\": too long for a release identifier",
                   ThisLibrary().prefix, kOp, name.c_str());
            continue;
        }
        int major, minor;
        char alpha;
        DecodeVersionID(name, major, minor, alpha);
        if (major != nMajor) continue;
        if (newScheme) {
            // The comparison is strict, so among equal minors the first enumerated name is kept;
            // the same holds for equal letters below.
            if (best.empty() || minor > bestMinor) {
                best = name;
                bestMinor = minor;
            }
        } else if (minor == nMinor) {
            // Letters rank as signed character codes; no letter counts as '^'.
            if (best.empty() || static_cast<signed char>(alpha) > bestLetter) {
                best = name;
                bestLetter = static_cast<signed char>(alpha);
            }
        }
    }
    if (best.empty()) return leave(7, "No related release");
    CopyReleaseId(lpszLatestRelatedVersion, best);
    return leave(0, nullptr);
} catch (...) {
    return qmx::setup::ExportFailed("FindLatestRelatedVersion", 4);
}

QMX_EXPORT int QMX_API ClearDefaultEntryInUnusedRegistryTree(const char* lpszUnusedRootKey) try {
    static const char* const kOp = "ClearDefaultEntryInUnusedRegistryTree";
    ModuleStateGuard guard;
    const std::string rootKey = OrEmpty(lpszUnusedRootKey);
    OperationTrace trace(kOp, {{"lpszUnusedRootKey", rootKey}});
    int nRetVal = 0;
    if (!IsVendorKeyName(rootKey)) {
        // "" or a path would make SOFTWARE itself (or another vendor) the tree.
        nRetVal = -1;
    } else if (RegistryKeyExists(Format("SOFTWARE\\%s", rootKey.c_str()))) {
        // ClearDefaultKeyValues' -1 covers both a bad name and a key that would not open; the
        // check below separates the two. A tree whose SOFTWARE key is missing is left untouched
        // and gives 0.
        nRetVal = ClearDefaultKeyValues(rootKey);
        // A tree without a Defaults key has no default to clear either; a
        // key that is there but cannot be opened stays a failure.
        if (nRetVal == -1 && !DefaultsKeyIsThere(rootKey)) nRetVal = 0;
    }
    return trace.Leave(nRetVal);
} catch (...) {
    // The function-try-block turns any exception into -1 through ExportFailed.
    return qmx::setup::ExportFailed("ClearDefaultEntryInUnusedRegistryTree", -1);
}
