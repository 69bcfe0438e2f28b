#include "defaults.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drive_utils.h"
#include "history.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "product.h"
#include "regread.h"
#include "releases.h"
#include "setup_common/launch_process.h"

namespace qmx::product {

namespace {

// The command lines of SetDefaultVersion: 149 characters and the terminator.
constexpr size_t kCmdLineSize = 150;

// Copies `value` into a caller's buffer that has room for a release
// identifier; false (nothing written) when it would not fit.
bool CopyReleaseId(char* out, const std::string& value) {
    if (value.size() >= static_cast<size_t>(kReleaseIdBufferSize)) return false;
    if (out) std::memcpy(out, value.c_str(), value.size() + 1);
    return true;
}

// A vendor tree whose default GetDefaultVersion reads, with the results of
// its failures.
struct DefaultsTree {
    const char* rootKey;
    GetDefaultResult noSize;
    GetDefaultResult noMemory;
    GetDefaultResult noValue;
};
const DefaultsTree kBryndDefaults = {"Brynd", kGetDefaultBryndNoSize, kGetDefaultBryndNoMemory,
                                     kGetDefaultBryndNoValue};
const DefaultsTree kVeldmarkDefaults = {"Veldmark", kGetDefaultVeldmarkNoSize,
                                        kGetDefaultVeldmarkNoMemory, kGetDefaultVeldmarkNoValue};

// Reads Release of one tree's Defaults key: kGetDefaultOk with the value
// (empty when the key is missing), otherwise the tree's failure. A key that
// is there but cannot be opened fails as its size query would, with a box.
GetDefaultResult ReadTreeDefault(const DefaultsTree& tree, std::string& value) {
    static const char* const kOp = "GetDefaultVersion";
    const char* rootKey = tree.rootKey;
    value.clear();
    const std::string keyPath = DefaultsKeyPath(rootKey);
    const KeyStringRead release = ReadKeyString(keyPath, "Release");
    if (release.opened.state == RegPresence::kMissing) {
        TraceF("%sIn %s\n\nNo Defaults key in the %s tree", ThisLibrary().prefix, kOp, rootKey);
        return kGetDefaultOk;
    }
    if (release.opened.state == RegPresence::kFailed)
        return KeyNotReadable(tree.noSize, kOp, keyPath, release.opened.code);
    const StringRead& read = release.read;
    switch (read.failedAt) {
        case StringRead::kNone:
            break;
        case StringRead::kSize:
            TraceF("%sIn %s\n\nBad call to RegQueryValueEx for Release of %s returned %u",
                   ThisLibrary().prefix, kOp, rootKey, read.code);
            return tree.noSize;
        case StringRead::kMemory:
            return FailWithBox(tree.noMemory, "Can't malloc to lpszDefaultRelease", kOp);
        case StringRead::kValue:
            TraceF("%sIn %s\n\nBad call to RegQueryValueEx(Release) of %s returned %u",
                   ThisLibrary().prefix, kOp, rootKey, read.code);
            return tree.noValue;
    }
    if (read.value.size() >= static_cast<size_t>(kReleaseIdBufferSize)) {
        // Not a release identifier, and more than the caller has room for.
        TraceF("%sIn %s\n\nRelease of %s is %zu characters long", ThisLibrary().prefix, kOp,
               rootKey, read.value.size());
        return tree.noValue;
    }
    value = read.value;
    return kGetDefaultOk;
}

// One program that SetDefaultVersion runs, and its result when it cannot.
struct DefaultStep {
    std::string program;
    std::vector<std::string> args;
    std::string dir;
    SetDefaultResult failure;
    std::string commandLine;  // built before anything runs
};

// The six programs that make `version` the default, in their order.
std::vector<DefaultStep> DefaultSteps(const std::string& orvman, const std::string& version) {
    const std::string perlInstall = Format("%s\\perl5\\install.bat", orvman.c_str());
    const std::string perlDir = Format("%s\\perl5", orvman.c_str());
    const std::string orvreg = Format("%s\\%s\\bin\\orvreg.exe", orvman.c_str(), version.c_str());
    const std::string makelive =
        Format("%s\\%s\\bin\\makelive.bat", orvman.c_str(), version.c_str());
    const std::string releaseDir = Format("%s\\%s", orvman.c_str(), version.c_str());
    return {
        {perlInstall, {}, perlDir, kSetDefaultPerlFailed, {}},
        {orvreg, {"r", version, "l"}, orvman, kSetDefaultReleaseFailed, {}},
        {orvreg, {"f", orvman, "r"}, orvman, kSetDefaultOrvmanFailed, {}},
        {orvreg, {"p", releaseDir}, orvman, kSetDefaultPathFailed, {}},
        {orvreg, {"e", releaseDir}, orvman, kSetDefaultLiveFailed, {}},
        {makelive, {releaseDir}, orvman, kSetDefaultLiveFailed, {}},
    };
}

// Every line is built and checked before the first program runs: a refusal
// half-way would leave the default half switched.
SetDefaultResult BuildCommandLines(const std::string& orvman, const std::string& version,
                                   std::vector<DefaultStep>& steps) {
    static const char* const kOp = "SetDefaultVersion";
    if (!StartsWithDrive(orvman) || !IsReleaseName(version)) {
        return FailWithBox(kSetDefaultPerlFailed,
                           Format("%sIn %s\n\n\"%s\" is not an orvman directory or \"%s\" not a "
                                  "release; nothing was run",
                                  ThisLibrary().prefix, kOp, orvman.c_str(), version.c_str()),
                           kOp);
    }
    for (DefaultStep& step : steps) {
        if (!platform::BuildCommandLine(step.program, step.args, &step.commandLine) ||
            step.commandLine.size() >= kCmdLineSize) {
            return FailWithBox(
                step.failure,
                Format("%sIn %s\n\nThe command line for \"%s\" cannot be built in "
                       "%zu characters; nothing was run",
                       ThisLibrary().prefix, kOp, step.program.c_str(), kCmdLineSize - 1),
                kOp);
        }
    }
    return kSetDefaultOk;
}

// Runs the steps in order; the first that cannot run ends it.
SetDefaultResult RunDefaultSteps(const std::vector<DefaultStep>& steps) {
    static const char* const kOp = "SetDefaultVersion";
    for (const DefaultStep& step : steps) {
        std::uint32_t exitCode = 0;  // the tools' exit codes mean nothing here
        int rc = setup::RunCommandLine(kOp, step.program, step.commandLine, step.dir, &exitCode,
                                       setup::kLaunchTimeoutMs);
        if (rc == 0) continue;
        if (step.failure == kSetDefaultPerlFailed)
            return FailWithBox(step.failure,
                               Format("Bad call to LaunchProcess for \"%s\"", step.program.c_str()),
                               kOp);
        return FailWithBox(
            step.failure,
            Format("Bad call to LaunchProcess returned %d for \"%s\"", rc, step.program.c_str()),
            kOp);
    }
    return kSetDefaultOk;
}

// After the switch: the other tree names no default any more, and the
// history records the change for the new release and the old one. Failures
// are shown and change nothing.
void RecordNewDefault(const std::string& version, const std::string& oldVersion,
                      const std::string& userID) {
    static const char* const kOp = "SetDefaultVersion";
    std::string unusedRootKey;
    DeriveUnusedRootKeyFromVersionID(version, unusedRootKey);
    const std::string unusedTree = Format("SOFTWARE\\%s", unusedRootKey.c_str());
    platform::Dword code = platform::kOk;
    switch (RegistryKeyExists(unusedTree, &code)) {
        case RegPresence::kPresent:
            ClearDefaultKeyValues(unusedRootKey);
            break;
        case RegPresence::kMissing:
            break;
        case RegPresence::kFailed:
            KeyNotReadable(0, kOp, unusedTree, code);
            break;
    }

    const std::string comment =
        oldVersion.empty() ? Format("Set Default to %s", version.c_str())
                           : Format("Switched from %s to %s", oldVersion.c_str(), version.c_str());
    std::vector<std::string> records{"U" + version + ".0.0"};
    if (!oldVersion.empty() && oldVersion != version) records.push_back("U" + oldVersion + ".0.0");
    for (const std::string& recordVersion : records)
        RecordHistory(kOp, recordVersion, "CU", "I", userID, comment, recordVersion);
}

// Traces why FindLatestRelatedVersion answers no release, and answers `result`.
FindRelatedResult NothingRelated(FindRelatedResult result, const char* why) {
    TraceF("%sIn %s\n\n%s", ThisLibrary().prefix, "FindLatestRelatedVersion", why);
    return result;
}

// The names of the tree's installed releases, in the registry's order. A
// Releases key that is there but cannot be opened fails as one that cannot be
// queried, with a box.
FindRelatedResult ReadReleaseNames(const std::string& rootKey, std::vector<std::string>& names) {
    static const char* const kOp = "FindLatestRelatedVersion";
    const std::string keyPath = ReleasesKeyPath(rootKey);
    const KeySubkeyNames releases = ListSubkeys(keyPath, platform::kKeyRead, names);
    if (releases.opened.state == RegPresence::kMissing)
        return NothingRelated(kRelatedNoReleasesKey, "No Releases key");
    if (releases.opened.state == RegPresence::kFailed)
        return KeyNotReadable(kRelatedNoKeyInfo, kOp, keyPath, releases.opened.code);
    switch (releases.listed) {
        case SubkeyNames::kOk:
            return kRelatedFound;
        case SubkeyNames::kNoKeyInfo:
            return NothingRelated(kRelatedNoKeyInfo, "Bad call to RegQueryInfoKey");
        case SubkeyNames::kNoMemory:
            return FailWithBox(kRelatedNoMemory, "Can't malloc to lpBuf", kOp);
        case SubkeyNames::kEnumFailed:
            break;
    }
    return NothingRelated(kRelatedEnumFailed, "Bad call to RegEnumKeyEx");
}

// The latest of `names` related to the release nMajor.nMinor (`versionID`
// itself left out): 8.2 onwards the highest minor of the same major, before
// that the highest letter of the same major and minor. Empty for none; on a
// tie the earlier name stays.
std::string LatestRelated(const std::vector<std::string>& names, const std::string& versionID,
                          int nMajor, int nMinor) {
    static const char* const kOp = "FindLatestRelatedVersion";
    const bool newScheme = IsNewScheme(nMajor, nMinor);
    std::string best;
    int bestMinor = 0;
    signed char bestLetter = '^';
    for (const std::string& name : names) {
        if (name == versionID) continue;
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
    return best;
}

}  // namespace

int ClearDefaultKeyValues(std::string strRootKey) {
    static const char* const kOp = "ClearDefaultKeyValues";
    platform::Registry& reg = platform::machine().registry();
    platform::RegKey key = 0;
    if (!IsVendorKeyName(strRootKey) ||
        reg.OpenKey(platform::kLocalMachine, DefaultsKeyPath(strRootKey), platform::kKeySetValue,
                    &key) != platform::kOk) {
        TraceF("%sIn %s\n\nCan't open the Defaults key of the %s tree", ThisLibrary().prefix, kOp,
               strRootKey.c_str());
        return kClearDefaultNoKey;
    }
    // Emptied, never deleted: a single terminating zero byte each.
    const char empty[1] = {'\0'};
    ClearDefaultResult nRetVal = kClearDefaultOk;
    platform::Dword rc = reg.SetValue(key, "Orvman", platform::kRegSz, empty, 1);
    if (rc != platform::kOk) {
        nRetVal =
            FailWithSystemTextBox(kClearDefaultOrvmanNotSet, rc,
                                  Format("%s -- Bad call to RegSetValueEx for Orvman returned %d",
                                         kOp, static_cast<int>(rc)));
    } else if ((rc = reg.SetValue(key, "Release", platform::kRegSz, empty, 1)) != platform::kOk) {
        nRetVal =
            FailWithSystemTextBox(kClearDefaultReleaseNotSet, rc,
                                  Format("%s -- Bad call to RegSetValueEx for Release returned %d",
                                         kOp, static_cast<int>(rc)));
    }
    reg.CloseKey(key);
    return nRetVal;
}

QMX_EXPORT int QMX_API GetDefaultVersion(char* lpszDefaultVersion) try {
    static const char* const kOp = "GetDefaultVersion";
    ModuleStateGuard guard;
    OperationTrace trace(kOp);
    if (lpszDefaultVersion) lpszDefaultVersion[0] = '\0';
    if (!RegistryReadable(kOp))
        return trace.Leave(kGetDefaultBryndNoSize, {{"lpszDefaultVersion", ""}});
    std::string default1, default2;
    int nRetVal = ReadTreeDefault(kBryndDefaults, default1);
    if (nRetVal == kGetDefaultOk) nRetVal = ReadTreeDefault(kVeldmarkDefaults, default2);
    if (nRetVal == kGetDefaultOk) {
        std::string answer;
        if (default2.empty())
            answer = default1;
        else if (default1.empty())
            answer = default2;
        else if (default1 == default2)
            answer = default1;
        else {
            nRetVal = FailWithBox(kGetDefaultMismatch,
                                  Format("%s -- Default versions in NT Registry do not match: %s  "
                                         "%s\nUse 'regedit' to resolve the problem",
                                         kOp, default1.c_str(), default2.c_str()),
                                  kOp);
        }
        if (nRetVal == kGetDefaultOk)
            CopyReleaseId(lpszDefaultVersion, answer);  // each tree's value was checked to fit
    }
    return trace.Leave(nRetVal, {{"lpszDefaultVersion", OrEmpty(lpszDefaultVersion)}});
} catch (...) {
    return ExportFailed("GetDefaultVersion", kGetDefaultBryndNoSize);
}

QMX_EXPORT int QMX_API SetDefaultVersion(const char* lpszOrvmanPath, const char* lpszVersion,
                                         const char* lpszOldVersion, const char* lpszUserID) try {
    static const char* const kOp = "SetDefaultVersion";
    ModuleStateGuard guard;
    const std::string orvman = OrEmpty(lpszOrvmanPath);
    const std::string version = OrEmpty(lpszVersion);
    const std::string oldVersion = OrEmpty(lpszOldVersion);
    const std::string userID = OrEmpty(lpszUserID);
    OperationTrace trace(kOp, {{"lpszOrvmanPath", orvman},
                               {"lpszVersion", version},
                               {"lpszOldVersion", oldVersion},
                               {"lpszUserID", userID}});
    // Nothing is run when the switch could not be finished in the registry.
    if (!RegistryReadable(kOp)) return trace.Leave(kSetDefaultPerlFailed);

    std::vector<DefaultStep> steps = DefaultSteps(orvman, version);
    SetDefaultResult nRetVal = BuildCommandLines(orvman, version, steps);
    if (nRetVal == kSetDefaultOk) nRetVal = RunDefaultSteps(steps);
    if (nRetVal == kSetDefaultOk) RecordNewDefault(version, oldVersion, userID);
    return trace.Leave(nRetVal);
} catch (...) {
    return ExportFailed("SetDefaultVersion", kSetDefaultPerlFailed);
}

QMX_EXPORT int QMX_API FindLatestRelatedVersion(const char* lpszVersionID,
                                                char* lpszLatestRelatedVersion) try {
    static const char* const kOp = "FindLatestRelatedVersion";
    ModuleStateGuard guard;
    const std::string versionID = OrEmpty(lpszVersionID);
    OperationTrace trace(kOp, {{"lpszVersionID", versionID}});
    if (lpszLatestRelatedVersion) lpszLatestRelatedVersion[0] = '\0';
    auto leave = [&](int nRetVal) {
        return trace.Leave(nRetVal,
                           {{"lpszLatestRelatedVersion", OrEmpty(lpszLatestRelatedVersion)}});
    };
    if (!RegistryReadable(kOp)) return leave(kRelatedNoReleasesKey);

    std::string rootKey;
    DeriveRootKeyFromVersionID(versionID, rootKey);
    int nMajor, nMinor;
    char cAlpha;
    DecodeVersionID(versionID, nMajor, nMinor, cAlpha);
    if (nMajor == 0)
        return leave(NothingRelated(kRelatedNoMajor, "The version identifier has no major number"));

    std::vector<std::string> names;
    const FindRelatedResult read = ReadReleaseNames(rootKey, names);
    if (read != kRelatedFound) return leave(read);
    if (names.empty() || (names.size() == 1 && names[0] == versionID))
        return leave(NothingRelated(kRelatedNoOther, "No release other than the given one"));

    const std::string best = LatestRelated(names, versionID, nMajor, nMinor);
    if (best.empty()) return leave(NothingRelated(kRelatedNone, "No related release"));
    CopyReleaseId(lpszLatestRelatedVersion, best);
    return leave(kRelatedFound);
} catch (...) {
    return ExportFailed("FindLatestRelatedVersion", kRelatedEnumFailed);
}

QMX_EXPORT int QMX_API ClearDefaultEntryInUnusedRegistryTree(const char* lpszUnusedRootKey) try {
    static const char* const kOp = "ClearDefaultEntryInUnusedRegistryTree";
    ModuleStateGuard guard;
    const std::string rootKey = OrEmpty(lpszUnusedRootKey);
    OperationTrace trace(kOp, {{"lpszUnusedRootKey", rootKey}});
    int nRetVal = kClearDefaultOk;
    RegPresence presence = RegPresence::kMissing;
    platform::Dword code = platform::kOk;
    if (!RegistryReadable(kOp)) {
        nRetVal = kClearDefaultNoKey;
    } else if (!IsVendorKeyName(rootKey)) {
        // "" or a path would make SOFTWARE itself (or another vendor) the tree.
        nRetVal = kClearDefaultNoKey;
    } else if (const std::string tree = Format("SOFTWARE\\%s", rootKey.c_str());
               (presence = RegistryKeyExists(tree, &code)) == RegPresence::kFailed) {
        nRetVal = KeyNotReadable(kClearDefaultNoKey, kOp, tree, code);
    } else if (presence == RegPresence::kPresent) {
        nRetVal = ClearDefaultKeyValues(rootKey);
        // A tree without a Defaults key has no default to clear either; a
        // key that is there but cannot be opened stays a failure, and one
        // that cannot even be read is said.
        if (nRetVal == kClearDefaultNoKey) {
            const std::string defaults = DefaultsKeyPath(rootKey);
            switch (RegistryKeyExists(defaults, &code)) {
                case RegPresence::kMissing:
                    nRetVal = kClearDefaultOk;
                    break;
                case RegPresence::kFailed:
                    KeyNotReadable(0, kOp, defaults, code);
                    break;
                case RegPresence::kPresent:
                    break;
            }
        }
    }
    return trace.Leave(nRetVal);
} catch (...) {
    return ExportFailed("ClearDefaultEntryInUnusedRegistryTree", kClearDefaultNoKey);
}

}  // namespace qmx::product
