/*
 * Removes what the product leaves on a machine once its last release is gone, driven by
 * GlobalOrvellCleanUp. The driver first checks that the registry is readable and which of the two
 * vendor trees exist, then runs the Perl script, the file and registry steps for each tree, the
 * user and group removal, and the orvman directory script, in that order. Each step answers 0 or
 * its own negative code; the driver only traces those codes, and only a directory that could not
 * be handed to remove.bat changes its answer. Registry steps share WithKey, which opens a key
 * below HKEY_LOCAL_MACHINE, runs the step's work on it, closes it, and maps open and close
 * failures to the codes a KeyWork carries. Releases registered before a tree's removal are
 * compared afterwards, and those now gone are recorded.
 */
#include "cleanup.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "product.h"
#include "regread.h"
#include "regtree.h"
#include "releases.h"
#include "removal.h"
#include "setup_common/launch_process.h"

namespace qmx::product {

namespace {

// The machine environment values ORVROOT and PATH are deleted or rewritten under this key.
const char kEnvironmentKey[] = "SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment";
// Every subkey of this key whose name contains "orvell" is deleted by RemoveOrvellVersionKeys.
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
// Parent of the "orvellmsgs" event-log source that RemoveOrvellMsgKey deletes.
const char kEventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
// The local account and group that RemoveOrvellUsers deletes.
const char kOrvellUser[] = "Orvell User";
const char kOrvellGroup[] = "Orvell Users";

// Runs a batch program hidden, waiting at most 90 seconds; its exit code
// is of no interest. Answers LaunchProcess's result.
int RunBatch(const char* caller, const std::string& program, const std::vector<std::string>& args,
             const std::string& dir) {
    // Receives the program's exit code, which is then dropped; only the launch result reaches the
    // caller, so a script that runs but fails is not told apart from one that succeeds.
    std::uint32_t exitCode = 0;
    return setup::RunProgram(caller, program, args, dir, &exitCode, setup::kLaunchTimeoutMs);
}

// The roots of the fixed drives, in the order the system lists them.
std::vector<std::string> FixedDriveRoots() {
    // Roots keep the order DriveRoots gives; callers take root[0] as the drive letter and append
    // "orvman" straight to the root.
    auto& fs = platform::machine().files();
    std::vector<std::string> roots;
    for (const std::string& root : fs.DriveRoots())
        if (fs.GetDriveType(root) == platform::DriveType::Fixed) roots.push_back(root);
    return roots;
}

// A key below HKEY_LOCAL_MACHINE that a clean-up step opens for all access,
// works on and closes, with the results that tell how the key itself failed.
struct KeyWork {
    // Path relative to HKEY_LOCAL_MACHINE, also used in the failure texts.
    std::string path;
    bool boxOpenFailure;        // a key that cannot be opened: a box, else a trace note
    int openFailed;             // the key cannot be opened
    int closeFailed;            // ... closed after the work went well
    // WithKey picks closeFailedAfterError when work answered nonzero and closeFailed when it
    // answered 0; several callers pass the same code for both.
    int closeFailedAfterError;  // ... closed after the work failed
};

// Reports a key that cannot be opened the way the KeyWork asks and answers its openFailed code;
// RemoveRootKeyOrvellKey also calls it directly for a root key it refuses before any open.
int KeyNotOpened(const char* op, const KeyWork& key) {
    std::string text = Format("Can't open Key: \"%s\"", key.path.c_str());
    if (key.boxOpenFailure)
        ErrorBox(text, op);
    else
        Trace(text);
    return key.openFailed;
}

// Opens the key, answers work(key) and closes the key again; a close that
// fails is shown in a box and its result replaces the work's.
int WithKey(const char* op, const KeyWork& key, const std::function<int(platform::RegKey)>& work) {
    auto& reg = platform::machine().registry();
    // Work is called only after OpenKey succeeds, so a failed open never reaches work or CloseKey.
    platform::RegKey handle = 0;
    if (reg.OpenKey(platform::kLocalMachine, key.path, platform::kKeyAllAccess, &handle) !=
        platform::kOk)
        return KeyNotOpened(op, key);
    int result = work(handle);
    // The key is closed whatever work answered. Example: work answers kOrvellKeyKept (-3) and the
    // close fails, so the vendor key's result becomes kOrvellKeyNotClosedAfterError (-9); had work
    // answered 0, it would become kVendorKeyNotClosed (-5).
    if (reg.CloseKey(handle) != platform::kOk) {
        ErrorBox(Format("Can't close key \"%s\"", key.path.c_str()), op);
        result = result != 0 ? key.closeFailedAfterError : key.closeFailed;
    }
    return result;
}

}  // namespace

std::string StripOrvmanFromPath(const std::string& strPath) {
    std::string result;
    std::string entry;
    // flush ends the current entry: an empty one (from ";;" or a line break) and one containing
    // "orvman" after ToLower are dropped; any other gets ";" appended, so a non-empty result
    // always ends with ";".
    auto flush = [&] {
        if (!entry.empty() && ToLower(entry).find("orvman") == std::string::npos)
            result += entry + ";";
        entry.clear();
    };
    // Example: "C:\bin;\r\nD:\OrvMan\bin;E:\x" splits into "C:\bin", "", "", "D:\OrvMan\bin" and
    // "E:\x", and yields "C:\bin;E:\x;".
    for (char c : strPath) {
        if (c == ';' || c == '\n' || c == '\r')
            flush();
        else
            entry += c;
    }
    // The last entry has no separator after it and is flushed here; an empty input gives an empty
    // result.
    flush();
    return result;
}

// Codes not listed fall to the default text; RemoveOrvellUsers appends this text to its trace
// lines.
const char* NetErrorText(unsigned long nCode) {
    switch (nCode) {
        case 5:
            return "( user has insufficient access rights )";
        case 1376:
            return "( alias group does not exist )";
        case 2220:
            return "( group not found )";
        case 2221:
            return "( user name not found )";
        case 2226:
            return "( must be primary domain controller )";
        case 2351:
            return "( invalid computer name )";
        default:
            return "( unknown error )";
    }
}

// Issues one Find per digit, with patterns "<d>:\orvman\0*" through "<d>:\orvman\9*", and answers
// true at the first that succeeds with at least one entry; a Find that fails counts as no match.
bool CheckDriveForInstalledOrvellVersions(char cDriveLetter) {
    auto& fs = platform::machine().files();
    std::string orvman = Format("%c:\\orvman", cDriveLetter);
    for (char digit = '0'; digit <= '9'; ++digit) {
        std::vector<platform::FindEntry> entries;
        if (fs.Find(Format("%s\\%c*", orvman.c_str(), digit), &entries) == platform::kOk &&
            !entries.empty())
            return true;
    }
    return false;
}

int RemovePERLKeys(char cDriveLetter) {
    const char* op = "RemovePERLKeys";
    auto& fs = platform::machine().files();
    OperationTrace trace(op, {{"cDriveLetter", std::string(1, cDriveLetter)}});

    char drive = 0;
    // '#' searches the fixed drives in order for rmperl.bat and stops at the first; when none has
    // it there is nothing to remove and the answer is kPerlKeysOk.
    if (cDriveLetter == '#') {
        for (const std::string& root : FixedDriveRoots()) {
            if (fs.Exists(Format("%c:\\orvman\\perl5\\rmperl.bat", root[0]))) {
                drive = root[0];
                break;
            }
        }
        if (drive == 0) {
            return trace.Leave(kPerlKeysOk);
        }
    } else {
        drive = cDriveLetter;
    }
    std::string script = Format("%c:\\orvman\\perl5\\rmperl.bat", drive);
    // An explicit letter reaches this check without the search above; a missing script is only
    // traced and still counts as success.
    if (!fs.Exists(script)) {
        TraceF("Could not find \"%s\"", script.c_str());
        return trace.Leave(kPerlKeysOk);
    }
    TraceF("found \"%s\"  -- about to launch", script.c_str());
    // The script runs with its own perl5 directory as working directory and no arguments; only a
    // launch failure is boxed and answered.
    if (RunBatch(op, script, {}, Format("%c:\\orvman\\perl5", drive)) != 0) {
        return trace.Leave(FailWithBox(
            kPerlKeysNotRun, Format("Bad call to LaunchProcess for \"%s\"", script.c_str()), op));
    }
    return trace.Leave(kPerlKeysOk);
}

int RemoveOrvellSystemFiles(const char* lpszCurrentDir, const char* lpszRootKey) {
    const char* op = "RemoveOrvellSystemFiles";
    auto& m = platform::machine();
    auto& fs = m.files();
    auto& reg = m.registry();
    std::string rootKey = OrEmpty(lpszRootKey);
    OperationTrace trace(op,
                         {{"lpszCurrentDir", OrEmpty(lpszCurrentDir)}, {"lpszRootKey", rootKey}});

    int result = kSystemFilesOk;
    const std::string serviceLog = "C:\\service.log";
    // A service.log that cannot be deleted only sets kServiceLogKept; any failure below replaces
    // it, and a trace file deleted successfully resets it to kSystemFilesOk.
    if (fs.Exists(serviceLog)) {
        if (fs.DeleteFile(serviceLog) != platform::kOk) {
            TraceF("Unable to remove file \"%s\"", serviceLog.c_str());
            result = kServiceLogKept;
        } else {
            result = kSystemFilesOk;
        }
    }

    std::string traceKeyPath = Format("SOFTWARE\\%s\\Orvell\\Smanager\\Trace", rootKey.c_str());
    platform::RegKey traceKey = 0;
    // A Trace key that cannot be opened ends the step with kTraceKeyNotOpened, overriding the
    // service.log outcome, and is only traced.
    if (reg.OpenKey(platform::kLocalMachine, traceKeyPath, platform::kKeyAllAccess, &traceKey) !=
        platform::kOk) {
        TraceF("Can't open Key: \"%s\"", traceKeyPath.c_str());
        return trace.Leave(kTraceKeyNotOpened);
    }
    const StringRead read = ReadRegString(traceKey, "TraceFile");
    // The key is closed right after the read and before the read's outcome is checked, so every
    // path below runs with it closed; the close result is ignored.
    reg.CloseKey(traceKey);
    // A failure while sizing the value and one while reading it are told apart, kTraceFileNoSize
    // (-3) versus kTraceFileNoValue (-5), each boxed with the system's text for read.code.
    if (read.failedAt == StringRead::kSize) {
        return trace.Leave(FailWithSystemTextBox(
            kTraceFileNoSize, read.code,
            Format("%s -- Bad call to RegQueryValueEx-size,%s", op, "TraceFile")));
    }
    if (!read.ok()) {
        return trace.Leave(
            FailWithSystemTextBox(kTraceFileNoValue, read.code,
                                  Format("%s -- (RegQueryValueEx-value,%s)", op, "TraceFile")));
    }
    // An empty value leaves nothing to delete, and result stays as the service.log step set it.
    const std::string& traceFile = read.value;
    // Only a file is deleted here; a value naming a directory is left alone.
    if (!traceFile.empty() && fs.Exists(traceFile) && !fs.IsDirectory(traceFile)) {
        if (fs.DeleteFile(traceFile) != platform::kOk) {
            result = FailWithBox(kTraceFileKept,
                                 Format("Unable to remove file \"%s\"", traceFile.c_str()), op);
        } else {
            result = kSystemFilesOk;
        }
    }
    return trace.Leave(result);
}

int RemoveRootKeyOrvellKey(const char* lpszCurrentDir, const char* lpszRootKey) {
    const char* op = "RemoveRootKeyOrvellKey";
    auto& reg = platform::machine().registry();
    std::string rootKey = OrEmpty(lpszRootKey);
    OperationTrace trace(op,
                         {{"lpszCurrentDir", OrEmpty(lpszCurrentDir)}, {"lpszRootKey", rootKey}});

    // A root key that is no vendor's name could make SOFTWARE itself the
    // vendor key: it counts as one that cannot be opened.
    const KeyWork vendorKey{Format("SOFTWARE\\%s", rootKey.c_str()), false, kVendorKeyNotOpened,
                            kVendorKeyNotClosed, kOrvellKeyNotClosedAfterError};
    // A refused name is reported through the vendor KeyWork, whose boxOpenFailure is false, so it
    // is only traced and the answer is kVendorKeyNotOpened.
    if (!IsVendorKeyName(rootKey)) return trace.Leave(KeyNotOpened(op, vendorKey));
    // Filled by QueryInfo inside the work and read after WithKey returns; rc is 0 only when
    // QueryInfo succeeded and the close went well, and the || skips info whenever rc is nonzero.
    platform::RegKeyInfo info;
    int rc = WithKey(op, vendorKey, [&](platform::RegKey vendor) {
        const std::string& vendorPath = vendorKey.path;
        std::string orvellPath = vendorPath + "\\ORVELL";
        // ORVELL's subkeys are cleared through DeleteSubkeys first, a nonzero answer stopping the
        // step with kOrvellSubkeysKept; only then is ORVELL itself deleted from the open vendor
        // key.
        int deleted = DeleteSubkeys(orvellPath);
        if (deleted != 0) {
            return FailWithBox(kOrvellSubkeysKept,
                               Format("Bad call to DeleteSubkeys for key \"%s\" returned %d",
                                      orvellPath.c_str(), deleted),
                               op);
        }
        if (reg.DeleteKey(vendor, "ORVELL") != platform::kOk) {
            return FailWithBox(
                kOrvellKeyKept,
                Format("Can't delete sub-key \"%s\" from key \"%s\"", "ORVELL", vendorPath.c_str()),
                op);
        }
        // The vendor key is queried after ORVELL has gone, so subKeys counts only what is left
        // besides it.
        if (reg.QueryInfo(vendor, &info) != platform::kOk) {
            return FailWithBox(
                kVendorKeyNoInfo,
                Format("Bad call to RegQueryInfoKey for key \"%s\"", vendorPath.c_str()), op);
        }
        return kOrvellKeyOk;
    });
    // Any failure, or a vendor key still holding subkeys, ends here; for example, with one other
    // subkey left, info.subKeys is 1 and the answer is 0 with the vendor key kept.
    if (rc != 0 || info.subKeys != 0) return trace.Leave(rc);
    // Nothing else of the vendor is left: the vendor key goes too.
    const KeyWork software{"SOFTWARE", true, kSoftwareKeyNotOpened, kSoftwareKeyNotClosed,
                           kOrvellKeyNotClosedAfterError};
    // The vendor key is deleted by name from SOFTWARE, after WithKey has closed the vendor handle;
    // failing to open SOFTWARE is boxed.
    return trace.Leave(WithKey(op, software, [&](platform::RegKey key) {
        if (reg.DeleteKey(key, rootKey) == platform::kOk) return kOrvellKeyOk;
        return FailWithBox(
            kVendorKeyKept,
            Format("Can't delete sub-key \"%s\" from key \"%s\"", rootKey.c_str(), "SOFTWARE"), op);
    }));
}

int RemoveOrvellVersionKeys() {
    const char* op = "RemoveOrvellVersionKeys";
    auto& reg = platform::machine().registry();
    OperationTrace trace(op);

    // Both close codes are the same, so a failed close answers kServicesNotClosed whether or not
    // the work succeeded.
    const KeyWork servicesKey{kServicesKey, true, kServicesNotOpened, kServicesNotClosed,
                              kServicesNotClosed};
    return trace.Leave(WithKey(op, servicesKey, [&](platform::RegKey services) {
        platform::RegKeyInfo info;
        // Only the success of QueryInfo matters here; info is not read afterwards.
        platform::Dword err = reg.QueryInfo(services, &info);
        if (err != platform::kOk) {
            return FailWithSystemTextBox(
                kServicesNoInfo, err,
                Format("%s -- Bad call to RegQueryInfoKey returned %d", op, static_cast<int>(err)));
        }
        // The whole list is read before anything is deleted, so deletions
        // cannot shift the enumeration.
        std::vector<std::string> names;
        // Enumeration runs until kNoMoreItems; any other error abandons the step before a single
        // key is deleted.
        for (platform::Dword index = 0;; ++index) {
            std::string name;
            err = reg.EnumKey(services, index, &name);
            if (err == platform::kNoMoreItems) break;
            if (err != platform::kOk) {
                return FailWithSystemTextBox(kServicesEnumFailed, err,
                                             Format("%s -- Bad call to RegEnumKeyEx returned %d",
                                                    op, static_cast<int>(err)));
            }
            names.push_back(name);
        }
        for (const std::string& name : names) {
            // Matching is by substring after ToLower, so, for example, both "OrvellAgent" and
            // "xorvell" are deleted.
            if (ToLower(name).find("orvell") == std::string::npos) continue;
            TraceF("%sIn %s -- deleting service key %s", ThisLibrary().prefix, op, name.c_str());
            // The first key that cannot be deleted stops the loop and is boxed; keys deleted
            // before it stay deleted, and later matches are left.
            if (reg.DeleteKey(services, name) != platform::kOk) {
                return FailWithBox(kServiceKeyKept,
                                   Format("Can't delete sub-key \"%s\" from key \"%s\"",
                                          name.c_str(), kServicesKey),
                                   op);
            }
        }
        return kServiceKeysOk;
    }));
}

int RemoveOrvellMsgKey() {
    const char* op = "RemoveOrvellMsgKey";
    auto& reg = platform::machine().registry();
    OperationTrace trace(op);
    const KeyWork eventLogKey{kEventLogKey, true, kEventLogNotOpened, kEventLogNotClosed,
                              kEventLogNotClosed};
    return trace.Leave(WithKey(op, eventLogKey, [&](platform::RegKey application) {
        // A delete that fails is only traced, not boxed, and answers kMsgKeyKept (-2).
        if (reg.DeleteKey(application, "orvellmsgs") == platform::kOk) return kMsgKeyOk;
        TraceF("Can't delete sub-key \"%s\" from key \"%s\"", "orvellmsgs", kEventLogKey);
        return kMsgKeyKept;
    }));
}

int RemoveEnvORVROOTKey() {
    const char* op = "RemoveEnvORVROOTKey";
    auto& reg = platform::machine().registry();
    OperationTrace trace(op);
    // boxOpenFailure is false, so neither a failed open nor a failed delete of ORVROOT shows a
    // box; both are only traced.
    const KeyWork envKey{kEnvironmentKey, false, kEnvOrvrootKeyNotOpened, kEnvOrvrootKeyNotClosed,
                         kEnvOrvrootKeyNotClosed};
    return trace.Leave(WithKey(op, envKey, [&](platform::RegKey env) {
        if (reg.DeleteValue(env, "ORVROOT") == platform::kOk) return kEnvOrvrootOk;
        TraceF("Can't delete Value \"%s\" from key \"%s\"", "ORVROOT", kEnvironmentKey);
        return kEnvOrvrootKept;
    }));
}

int ModifyEnvironmentKeyVariablePATH() {
    const char* op = "ModifyEnvironmentKeyVariablePATH";
    auto& reg = platform::machine().registry();
    OperationTrace trace(op);
    const KeyWork envKey{kEnvironmentKey, false, kPathKeyNotOpened, kPathKeyNotClosed,
                         kPathKeyNotClosed};
    return trace.Leave(WithKey(op, envKey, [&](platform::RegKey env) {
        const StringRead read = ReadRegString(env, "PATH");
        if (!read.ok()) {
            // A failure sizing PATH is only traced (kPathNoSize), while a failure reading its
            // value is boxed (kPathNoValue); either way PATH is not rewritten.
            if (read.failedAt == StringRead::kSize) {
                TraceF("Bad call to RegQueryValueEx for key \"%s\"", kEnvironmentKey);
                return kPathNoSize;
            }
            return FailWithBox(kPathNoValue,
                               Format("Bad call to RegQueryValueEx for key \"%s\", value \"PATH\"",
                                      kEnvironmentKey),
                               op);
        }
        // The whole value is rewritten even when nothing was dropped, so line breaks become ";"
        // and a ";" follows the last entry.
        std::string newPath = StripOrvmanFromPath(read.value);
        TraceF("PATH set to \"%s\"", newPath.c_str());
        // Stored as an expandable string, its length counted without a terminator.
        if (reg.SetValue(env, "PATH", platform::kRegExpandSz, newPath.data(),
                         static_cast<platform::Dword>(newPath.size())) != platform::kOk) {
            return FailWithBox(kPathNotSet,
                               Format("Can't set PATH value \"%s\" for key \"%s\"", newPath.c_str(),
                                      kEnvironmentKey),
                               op);
        }
        return kPathOk;
    }));
}

int RemoveOrvellSystemKeys(const char* lpszCurrentDir, const char* lpszRootKey) {
    const char* op = "RemoveOrvellSystemKeys";
    OperationTrace trace(
        op, {{"lpszCurrentDir", OrEmpty(lpszCurrentDir)}, {"lpszRootKey", OrEmpty(lpszRootKey)}});
    // The five registry steps run in this order whatever each answers; a nonzero answer is only
    // traced, so, for example, a refused root key still lets the service, event-log, ORVROOT and
    // PATH steps run.
    int rc = RemoveRootKeyOrvellKey(lpszCurrentDir, lpszRootKey);
    if (rc != 0) TraceF("Bad call to RemoveRootKeyOrvellKey returned %d", rc);
    rc = RemoveOrvellVersionKeys();
    if (rc != 0) TraceF("Bad call to RemoveOrvellVersionKeys returned %d", rc);
    rc = RemoveOrvellMsgKey();
    if (rc != 0) TraceF("Bad call to RemoveOrvellMsgKey returned %d", rc);
    rc = RemoveEnvORVROOTKey();
    if (rc != 0) TraceF("Bad call to RemoveEnvORVROOTKey returned %d", rc);
    // Only the PATH step decides the answer: kSystemKeysPathKept (-6) when it fails, otherwise
    // kSystemKeysOk.
    int result = kSystemKeysOk;
    rc = ModifyEnvironmentKeyVariablePATH();
    if (rc != 0) {
        TraceF("Bad call to ModifyEnvironmentKeyVariablePATH returned %d", rc);
        result = kSystemKeysPathKept;
    }
    return trace.Leave(result);
}

int RemoveOrvellUsers() {
    const char* op = "RemoveOrvellUsers";
    auto& sys = platform::machine().system();
    OperationTrace trace(op);
    int result = kUsersOk;
    platform::Dword err = sys.DeleteLocalUser(kOrvellUser);
    if (err != platform::kOk) {
        TraceF("Bad call to NetUserDel(%s) returned %d\n%s", kOrvellUser, static_cast<int>(err),
               NetErrorText(err));
        result = kUserKept;
    }
    // The group is deleted even when the user could not be; when both fail the answer is
    // kGroupKept (-3), which overwrites kUserKept.
    err = sys.DeleteLocalGroup(kOrvellGroup);
    if (err != platform::kOk) {
        TraceF("Bad call to NetLocalGroupDel(%s) returned %d\n%s", kOrvellGroup,
               static_cast<int>(err), NetErrorText(err));
        result = kGroupKept;
    }
    return trace.Leave(result);
}

int RemoveOrvmanDirFromAllDrives(const char* lpszCurrentDir) {
    const char* op = "RemoveOrvmanDirFromAllDrives";
    std::string currentDir = OrEmpty(lpszCurrentDir);
    OperationTrace trace(op, {{"lpszCurrentDir", currentDir}});
    // The script comes from the given directory, which is also its working directory for every
    // drive.
    std::string script = Format("%s\\remove.bat", currentDir.c_str());
    for (const std::string& root : FixedDriveRoots()) {
        // For example, the root "D:\" gives the argument "D:\orvman".
        std::string orvman = root + "orvman";
        // The script is told about every fixed drive; it copes with a
        // missing directory itself.
        // Whether it ran is not examined, but a directory that could not
        // even be put on its command line was never handed to it.
        if (RunBatch(op, script, {orvman}, currentDir) == setup::kCommandLineRefused) {
            // The first refused command line ends the loop, so the drives after it are never
            // handed to the script.
            return trace.Leave(kOrvmanDirsNotHanded);
        }
    }
    return trace.Leave(kOrvmanDirsOk);
}

namespace {

// Records each of `registered` whose key is gone now; releases that share a
// history release (8.1A and 8.1B) are recorded once, when none of them is
// left. The clean-up has no user to name.
void RecordRemovedReleases(const char* op, const std::string& rootKey,
                           const std::vector<std::string>& registered) {
    // History releases already recorded, so each is recorded at most once across the loop.
    std::vector<std::string> recorded;
    for (const std::string& release : registered) {
        // Skips names that are not release names and releases whose key is present or could not be
        // checked, so only a key known to be missing counts as removed.
        if (!IsReleaseName(release) ||
            RegistryKeyExists(Format("SOFTWARE\\%s\\Orvell\\Releases\\%s", rootKey.c_str(),
                                     release.c_str())) != RegPresence::kMissing)
            continue;
        const std::string history = HistoryRelease(release);
        // Of several releases mapping to one history release, the first in `registered` whose key
        // is missing is recorded under its own name, and the later ones are skipped.
        if (std::find(recorded.begin(), recorded.end(), history) != recorded.end()) continue;
        recorded.push_back(history);
        RecordReleaseRemoval(op, release, rootKey, "");
    }
}

}  // namespace

QMX_EXPORT int QMX_API GlobalOrvellCleanUp(const char* lpszCurrentDir) try {
    ModuleStateGuard guard;
    const char* op = "GlobalOrvellCleanUp";
    std::string currentDir = OrEmpty(lpszCurrentDir);
    OperationTrace trace(op, {{"lpszCurrentDir", currentDir}});
    // Nothing is removed while the registry cannot say what is installed.
    if (!RegistryReadable(op)) return trace.Leave(kCleanUpDirsNotHanded);

    // Which trees are there is settled before anything goes: a tree that is
    // there but cannot be read is not taken for one that is not.
    bool treeThere[2] = {false, false};
    // The two vendor trees; each present one gets its own pass of the file and registry steps
    // below.
    const char* const kTrees[2] = {"Brynd", "Veldmark"};
    for (int i = 0; i < 2; ++i) {
        const std::string tree = Format("SOFTWARE\\%s", kTrees[i]);
        platform::Dword code = platform::kOk;
        const RegPresence presence = RegistryKeyExists(tree, &code);
        // A read failure for either tree stops the whole clean-up before any change, even when the
        // other tree was already found.
        if (presence == RegPresence::kFailed)
            return trace.Leave(KeyNotReadable(kCleanUpDirsNotHanded, op, tree, code));
        treeThere[i] = presence == RegPresence::kPresent;
    }

    // The Perl script is run once for the machine, before the trees and whatever they hold, from
    // the first fixed drive that has it.
    int rc = RemovePERLKeys('#');
    if (rc != 0) TraceF("Bad call to \"RemovePERLKeys\" returned %d", rc);

    for (int i = 0; i < 2; ++i) {
        if (!treeThere[i]) continue;
        const char* rootKey = kTrees[i];
        // Releases still registered go with the tree: their removal is
        // recorded as a removal of the release would record it.
        const std::vector<std::string> registered =
            RegisteredReleases(rootKey).value_or(std::vector<std::string>{});
        // The registered list is read before this step and the next delete the tree's keys; a list
        // that cannot be read becomes empty, so no removal is recorded for this tree.
        rc = RemoveOrvellSystemFiles(currentDir.c_str(), rootKey);
        if (rc != 0)
            TraceF("Bad call to \"RemoveOrvellSystemFiles\" for strRootKey \"%s\" returned %d",
                   rootKey, rc);
        rc = RemoveOrvellSystemKeys(currentDir.c_str(), rootKey);
        if (rc != 0)
            TraceF("Bad call to \"RemoveOrvellSystemKeys\" for strRootKey \"%s\" returned %d",
                   rootKey, rc);
        // Compares the list read before the steps with what is missing now.
        RecordRemovedReleases(op, rootKey, registered);
    }

    // Users and directories are handled once, after all trees, even when no tree was present.
    rc = RemoveOrvellUsers();
    if (rc != 0) TraceF("Bad call to \"RemoveOrvellUsers\" returned %d", rc);

    rc = RemoveOrvmanDirFromAllDrives(currentDir.c_str());
    // Only this step's failure changes the clean-up's answer.
    if (rc != 0) {
        TraceF("Bad call to \"RemoveOrvmanDirFromAllDrives\" returned %d", rc);
        return trace.Leave(kCleanUpDirsNotHanded);
    }
    return trace.Leave(kCleanUpOk);
} catch (...) {
    // Any exception escaping the steps becomes kCleanUpDirsNotHanded through ExportFailed, so
    // nothing is thrown out of the exported function.
    return ExportFailed("GlobalOrvellCleanUp", kCleanUpDirsNotHanded);
}

}  // namespace qmx::product
