#include "removal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cleanup.h"
#include "defaults.h"
#include "drive_utils.h"
#include "platform/process.h"
#include "platform/text.h"
#include "releases.h"
#include "service_dialogs.h"
#include "services.h"
#include "setup_common/history_bridge.h"
#include "setup_common/setup_common.h"

namespace p = qmx::platform;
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

// Members of a save set, in the order their names are tested.
const char* const kSaveSetMembers[] = {"rawlog", "config", "devices", "orvellrc", "jlog-h"};

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool HasDriveLetter(const std::string& path) {
    return path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]);
}

// Sets the process's current directory to the caller's directory when it
// goes out of scope (or at Restore), falling back to the directory that was
// current on entry when the caller's cannot be made current.
class CurrentDirRestorer {
  public:
    CurrentDirRestorer(std::string callerDir, std::string entryDir)
        : callerDir_(std::move(callerDir)), entryDir_(std::move(entryDir)) {}
    ~CurrentDirRestorer() { Restore(); }
    void Restore() {
        if (done_) return;
        done_ = true;
        auto& fs = p::machine().files();
        if (fs.SetCurrentDirectory(callerDir_) != p::kOk) fs.SetCurrentDirectory(entryDir_);
    }

  private:
    std::string callerDir_;
    std::string entryDir_;
    bool done_ = false;
};

}  // namespace

namespace {

// Where the save sets of a release on a drive are kept.
std::string SaveDirectory(char drive, const std::string& release) {
    return Format("%c:\\Orvman\\Save%s", drive, release.c_str());
}

}  // namespace

bool IsRemovableReleaseDirectory(const std::string& strOrvRoot) {
    if (!HasDriveLetter(strOrvRoot)) return false;
    // Characters no Windows file name holds: such a value names no folder.
    // Blanks and the like are quoted on the removal script's command line.
    for (std::size_t i = 2; i < strOrvRoot.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(strOrvRoot[i]);
        if (u < ' ' || u == 0x7f || std::strchr("<>:\"|?*", strOrvRoot[i]) != nullptr) return false;
    }
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 3; i <= strOrvRoot.size(); ++i) {
        if (i == strOrvRoot.size() || IsSeparator(strOrvRoot[i])) {
            parts.push_back(part);
            part.clear();
        } else {
            part += strOrvRoot[i];
        }
    }
    if (!parts.empty() && parts.back().empty()) parts.pop_back();  // one trailing separator
    if (parts.size() < 2 || !IEquals(parts[0], "orvman")) return false;
    for (const std::string& c : parts) {
        // Empty and all-dot components ("." "..", and "..." or ". " which
        // Windows trims to nothing) could lead out of the orvman tree.
        if (c.find_first_not_of(". ") == std::string::npos) return false;
    }
    return true;
}

void DetermineSaveFileSuffix(int& nSuffix) {
    auto& fs = p::machine().files();
    while (nSuffix < INT_MAX) {
        ++nSuffix;
        bool taken = false;
        for (const char* member : kSaveSetMembers) {
            if (fs.Exists(Format("%s.%03d", member, nSuffix))) {
                taken = true;
                break;
            }
        }
        if (!taken) return;
    }
}

namespace {

// The files of a release that a save set keeps, beside the members' names.
struct SavedFile {
    const char* source;  // below the release's root directory
    const char* member;
};
const SavedFile kSavedFiles[] = {{"bin\\rawlog", "rawlog"},
                                 {"files\\config", "config"},
                                 {"files\\devices", "devices"},
                                 {"files\\orvellrc", "orvellrc"}};

// The highest suffix any save-set member in strSaveDir carries; 0 for none.
int NewestSaveSet(const std::string& strSaveDir) {
    std::vector<p::FindEntry> entries;
    if (p::machine().files().Find(strSaveDir + "\\*", &entries) != p::kOk) return 0;
    int newest = 0;
    for (const p::FindEntry& e : entries) {
        if ((e.attributes & p::kAttrDirectory) != 0) continue;
        const std::size_t dot = e.name.rfind('.');
        if (dot == std::string::npos || dot + 1 == e.name.size() || e.name.size() - dot > 10)
            continue;
        const std::string digits = e.name.substr(dot + 1);
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string member = e.name.substr(0, dot);
        if (std::none_of(std::begin(kSaveSetMembers), std::end(kSaveSetMembers),
                         [&](const char* m) { return IEquals(member, m); }))
            continue;
        const long long n = std::stoll(digits);
        if (n > newest && n < INT_MAX) newest = static_cast<int>(n);
    }
    return newest;
}

// True when save set nSuffix already holds the release's files as they are
// now: each member is there exactly when its source is, with the same bytes.
// A removal tried again after the same failure then adds no second set.
bool SaveSetHoldsRelease(const std::string& strSaveDir, int nSuffix, const std::string& orvRoot) {
    auto& fs = p::machine().files();
    for (const SavedFile& f : kSavedFiles) {
        std::string source, saved;
        const p::Dword s = fs.ReadFile(orvRoot + "\\" + f.source, &source);
        const p::Dword d =
            fs.ReadFile(Format("%s\\%s.%03d", strSaveDir.c_str(), f.member, nSuffix), &saved);
        if (s != p::kOk && d != p::kOk) continue;
        if (s != p::kOk || d != p::kOk || source != saved) return false;
    }
    return true;
}

}  // namespace

int LaunchJlog(std::string strSaveDir, int nSuffix, const char* lpszOrvRoot) {
    const char* op = "LaunchJlog";
    auto& m = p::machine();
    std::string orvRoot = OrEmpty(lpszOrvRoot);
    std::string destFile = Format("%s\\jlog-h.%03d", strSaveDir.c_str(), nSuffix);
    OperationTrace trace(op, {{"strSaveDir", strSaveDir},
                              {"nSuffix", std::to_string(nSuffix)},
                              {"lpszOrvRoot", orvRoot}});

    // The report file is created (replacing any old one) before the tool
    // starts, so a save directory that refuses it is seen here.
    if (m.files().WriteFile(destFile, "") != p::kOk) {
        TraceF("%sIn %s -- Can't create \"%s\"", ThisLibrary().prefix, op, destFile.c_str());
        return trace.Leave(101);
    }

    std::string binDir = orvRoot + "\\bin";
    std::string program = binDir + "\\jlog.exe";
    p::LaunchRequest request;
    request.program = program;
    request.workingDir = binDir;
    request.hidden = true;
    request.stdoutFile = destFile;

    auto& procs = m.processes();
    p::ProcessHandle process = 0;
    p::Dword err = p::BuildCommandLine(program, {"-h", ".\\RawLog"}, &request.commandLine)
                       ? procs.Create(request, &process)
                       : p::kInvalidParameter;
    if (err != p::kOk) {
        SystemTextErrorBox(err, Format("%s -- Bad call to CreateProcess(JLOG)", op));
        return trace.Leave(105);
    }
    p::Dword lastError = p::kOk;
    p::Dword wait = procs.Wait(process, qmx::setup::kLaunchTimeoutMs, &lastError);
    procs.Close(process);
    if (wait == p::kWaitFailed) {
        SystemTextErrorBox(lastError, Format("%s -- Bad call to WaitForSingleObject(JLOG)", op));
        return trace.Leave(106);
    }
    if (wait != p::kWaitObject0) {
        // The tool is left running; it may still finish its report.
        ErrorBox("The system has timed out or dead-locked \nin call to WaitForSingleObject(JLOG)",
                 op);
        return trace.Leave(107);
    }
    return trace.Leave(0);
}

int RemoveVersionFiles(const char* lpszRelease, const char* lpszOrvRoot, const char* lpszCurrentDir,
                       int bOverwrite, int bEnableFullUninstall, int* pnSaveSet) {
    const char* op = "RemoveVersionFiles";
    if (pnSaveSet) *pnSaveSet = 0;
    auto& fs = p::machine().files();
    std::string release = OrEmpty(lpszRelease);
    std::string orvRoot = OrEmpty(lpszOrvRoot);
    std::string currentDir = OrEmpty(lpszCurrentDir);
    OperationTrace trace(op, {{"lpszRelease", release},
                              {"lpszOrvRoot", orvRoot},
                              {"lpszCurrentDir", currentDir},
                              {"bOverwrite", std::to_string(bOverwrite)},
                              {"bEnableFullUninstall", std::to_string(bEnableFullUninstall)}});

    // The save directory and the orvman directory are both built from the
    // drive letter of the root and the release; neither may lead elsewhere.
    if (!HasDriveLetter(orvRoot)) {
        ErrorBox(
            Format("The release directory \"%s\" of %s does not begin with a drive; nothing is "
                   "saved or deleted",
                   orvRoot.c_str(), release.c_str()),
            op);
        return trace.Leave(101);
    }
    if (!IsReleaseName(release)) {
        ErrorBox(Format("The release name \"%s\" cannot name a save directory; nothing is saved or "
                        "deleted",
                        release.c_str()),
                 op);
        return trace.Leave(1);
    }
    const char drive = orvRoot[0];
    std::string saveDir = SaveDirectory(drive, release);
    std::string entryDir = fs.GetCurrentDirectory();

    int suffix = 0;
    bool alreadySaved = false;
    if (fs.SetCurrentDirectory(saveDir) != p::kOk) {
        p::Dword err = fs.CreateDirectory(saveDir);
        if (err == p::kOk) err = fs.SetCurrentDirectory(saveDir);
        if (err != p::kOk) {
            // Without its own directory a save set would land wherever the
            // process happens to be: give up before anything is copied.
            SystemTextErrorBox(err, Format("%s -- Bad call to CreateDirectory(\"%s\") returned %d",
                                           op, saveDir.c_str(), static_cast<int>(err)));
            fs.SetCurrentDirectory(entryDir);
            return trace.Leave(1);
        }
        suffix = 1;
    } else {
        const int newest = NewestSaveSet(saveDir);
        alreadySaved = newest > 0 && SaveSetHoldsRelease(saveDir, newest, orvRoot);
        if (alreadySaved)
            suffix = newest;
        else
            DetermineSaveFileSuffix(suffix);
    }
    CurrentDirRestorer restorer(currentDir, entryDir);
    TraceF(alreadySaved ? "%sIn %s -- files already saved as set %03d in %s"
                        : "%sIn %s -- save set %03d in %s",
           ThisLibrary().prefix, op, suffix, saveDir.c_str());

    auto copyFailed = [&](const std::string& from, const std::string& to, p::Dword err) {
        SystemTextErrorBox(err, Format("%s -- Bad call to CopyFile(\"%s\",\"%s\") returned %d", op,
                                       from.c_str(), to.c_str(), static_cast<int>(err)));
    };

    // The raw log first: without it nothing else is worth saving. The other
    // members follow whatever becomes of each (results 4, 5, 6).
    int result = 0;
    for (std::size_t i = 0; i < std::size(kSavedFiles) && !alreadySaved; ++i) {
        std::string source = orvRoot + "\\" + kSavedFiles[i].source;
        std::string target = Format("%s\\%s.%03d", saveDir.c_str(), kSavedFiles[i].member, suffix);
        if (i == 0 && !fs.Exists(source)) continue;
        p::Dword err = fs.CopyFile(source, target, true);
        // A missing source simply leaves its member out of the set.
        if (err == p::kOk || (i > 0 && (err == p::kFileNotFound || err == p::kPathNotFound)))
            continue;
        copyFailed(source, target, err);
        if (i == 0) return trace.Leave(3);
        result = static_cast<int>(3 + i);
    }
    if (pnSaveSet) *pnSaveSet = suffix;

    int jlog = LaunchJlog(saveDir, suffix, orvRoot.c_str());
    restorer.Restore();

    if (jlog != 0) {
        ErrorBox(Format("Can't launch JLOG [%d]. Removal abandoned.", jlog), op);
        return trace.Leave(result);
    }
    if (bOverwrite != 0) {
        TraceF("%sIn %s -- Overwriting existing files", ThisLibrary().prefix, op);
        return trace.Leave(result);
    }

    // Only a directory strictly inside the drive's orvman tree is handed to
    // the removal script: a registry value of "C:\", "" or one with ".."
    // must never reach a drive root or another folder.
    if (!IsRemovableReleaseDirectory(orvRoot)) {
        ErrorBox(
            Format("Refusing to delete \"%s\": it is not a release directory below %c:\\orvman",
                   orvRoot.c_str(), drive),
            op);
        return trace.Leave(101);
    }
    TraceF("About to delete the directory %s", orvRoot.c_str());
    result = DeleteDirectory(currentDir.c_str(), orvRoot.c_str());
    if (result != 0) {
        ErrorBox(Format("Bad call to \"DeleteDirectory\" for %s", orvRoot.c_str()), op);
        return trace.Leave(101);
    }

    if (bEnableFullUninstall == 1 && !CheckDriveForInstalledOrvellVersions(drive)) {
        std::string question = Format(
            "There are no other vesions of Orvell installed on drive \"%c\".\n\nDo you wish to "
            "remove "
            "all remaining Orvell components from this drive?",
            drive);
        if (AskRemoveFromDrive(question) == p::kIdOk) {
            RemovePERLKeys(drive);
            std::string orvmanDir = Format("%c:\\orvman", drive);
            TraceF("About to delete the directory %s", orvmanDir.c_str());
            result = DeleteDirectory(currentDir.c_str(), orvmanDir.c_str());
            if (result != 0) {
                ErrorBox(Format("Bad call to \"DeleteDirectory\" for %s", orvmanDir.c_str()), op);
                result = 101;
            }
        }
    }
    return trace.Leave(result);
}

int DeleteDbaseKeyReleaseValues(const char* lpszVersion, const char* lpszRootKey) {
    const char* op = "DeleteDbaseKeyReleaseValues";
    auto& reg = p::machine().registry();
    std::string version = OrEmpty(lpszVersion);
    std::string dbasesPath = Format("SOFTWARE\\%s\\Orvell\\Dbases", OrEmpty(lpszRootKey));
    OperationTrace trace(op, {{"lpszVersion", version}, {"lpszRootKey", OrEmpty(lpszRootKey)}});

    p::RegKey dbases = 0;
    if (reg.OpenKey(p::kLocalMachine, dbasesPath, p::kKeyRead, &dbases) != p::kOk) {
        TraceF("%s In %s -- Can't open Dbases key %s  (may not exist)", ThisLibrary().prefix, op,
               dbasesPath.c_str());
        return trace.Leave(0);
    }
    p::RegKeyInfo info;
    p::Dword err = reg.QueryInfo(dbases, &info);
    if (err != p::kOk) {
        SystemTextErrorBox(
            err, Format("%s -- Bad call made to RegQueryInfoKey(hDbasesKey) returned %d", op,
                        static_cast<int>(err)));
        reg.CloseKey(dbases);
        return trace.Leave(-1);
    }
    for (p::Dword index = 0;; ++index) {
        std::string name;
        if (reg.EnumKey(dbases, index, &name) != p::kOk) break;
        p::RegKey dbase = 0;
        if (reg.OpenKey(dbases, name, p::kKeyAllAccess, &dbase) != p::kOk) continue;
        // A release identifier is short: a longer value cannot be one.
        char buffer[16] = {};
        p::Dword size = sizeof(buffer);
        p::Dword type = 0;
        if (reg.QueryValue(dbase, "RELEASE", &type, buffer, &size) == p::kOk &&
            (type == p::kRegSz || type == p::kRegExpandSz)) {
            std::string value(buffer, strnlen(buffer, std::min<std::size_t>(size, sizeof(buffer))));
            if (IEquals(value, version)) {
                TraceF("%sIn %s -- deleting RELEASE of database %s", ThisLibrary().prefix, op,
                       name.c_str());
                reg.DeleteValue(dbase, "RELEASE");
            }
        }
        reg.CloseKey(dbase);
    }
    reg.CloseKey(dbases);
    return trace.Leave(0);
}

QMX_EXPORT int QMX_API RemoveVersion(int nCleanRegistry, const char* lpszRelease,
                                     const char* lpszCurrentDir, int bOverwrite,
                                     int bEnableFullUninstall, int bCurrentDefaultVersion,
                                     const char* lpszUserID) try {
    ModuleStateGuard guard;
    const char* op = "RemoveVersion";
    std::string release = OrEmpty(lpszRelease);
    std::string currentDir = OrEmpty(lpszCurrentDir);
    std::string userId = OrEmpty(lpszUserID);
    OperationTrace trace(op, {{"nCleanRegistry", std::to_string(nCleanRegistry)},
                              {"lpszRelease", release},
                              {"lpszCurrentDir", currentDir},
                              {"bOverwrite", std::to_string(bOverwrite)},
                              {"bEnableFullUninstall", std::to_string(bEnableFullUninstall)},
                              {"bCurrentDefaultVersion", std::to_string(bCurrentDefaultVersion)},
                              {"lpszUserID", userId}});

    std::string rootKey;
    DeriveRootKeyFromVersionID(release, rootKey);
    std::string orvRoot;
    int rc = GetOrvRootForRelease(release, rootKey, orvRoot);
    if (rc != 0) {
        ErrorBox(
            Format("Bad call to \"GetOrvRootForRelease\" for %s returned %d", release.c_str(), rc),
            op);
        return trace.Leave(-10);
    }

    if (!OKToRemove(release.c_str(), orvRoot.c_str(), nCleanRegistry)) {
        return trace.Leave(-7);
    }

    int result = 0;
    int saveSet = 0;
    if (RemoveVersionFiles(release.c_str(), orvRoot.c_str(), currentDir.c_str(), bOverwrite,
                           bEnableFullUninstall, &saveSet) != 0)
        result = -8;
    // A release whose directory was to go but is still there (the files step
    // gave up, was refused, or its script left it) stays registered unless
    // the person decides otherwise: dropping its keys leaves the directory to
    // the global clean-up, and the history must say so.
    std::string comment;
    if (bOverwrite == 0 && p::machine().files().Exists(orvRoot)) {
        if (nCleanRegistry == 0) {
            ErrorBox(Format("The directory %s of %s is still there: its removal is not recorded "
                            "and its registry entries are kept",
                            orvRoot.c_str(), release.c_str()),
                     op);
            return trace.Leave(-8);
        }
        std::string saved;
        if (saveSet > 0)
            saved = Format("Its files are saved as set %03d in %s.\n\n", saveSet,
                           SaveDirectory(orvRoot[0], release).c_str());
        // Only a directory below the drive's orvman folder goes with the
        // global clean-up; any other stays where it is.
        const char* fate = IsRemovableReleaseDirectory(orvRoot)
                               ? "left for the removal of all Orvell components to take"
                               : "left where it is";
        const std::string question = Format(
            "Orvell version %s could not be removed completely: its directory %s is still "
            "there.\n\n%sDo you wish to unregister version %s anyway? Its removal is then "
            "recorded and the directory is %s.",
            release.c_str(), orvRoot.c_str(), saved.c_str(), release.c_str(), fate);
        if (AskUnregisterAnyway(question) != p::kIdOk) {
            TraceF("%sIn %s -- %s keeps its registry entries; its removal is not recorded",
                   ThisLibrary().prefix, op, release.c_str());
            return trace.Leave(-8);
        }
        comment = Format("Unregistered; directory %s left behind", orvRoot.c_str());
    }

    // From here on nothing is undone: each step runs, and the result tells
    // the outcome of the last one.
    if (bCurrentDefaultVersion == 1) {
        result = ClearDefaultKeyValues(rootKey);
        if (result != 0) {
            TraceF("Bad call to \"ClearDefaultKeyValues\" returned %d", result);
            result = -9;
        }
    }

    std::string version = "U" + release + ".0.0";
    rc = WriteToQMXHistoryFile("Orvell", version.c_str(), "PR", "U", userId.c_str(), "", "", "", "",
                               "", comment.c_str(), "", "", "");
    if (rc != 0)
        ErrorBox(
            Format("Bad call to \"WriteToQMXHistoryFile\" for %s returned %d", release.c_str(), rc),
            op);

    if (nCleanRegistry != 0) {
        result = DeleteDbaseKeyReleaseValues(release.c_str(), rootKey.c_str());
        if (result != 0) {
            ErrorBox(Format("Bad call to \"DeleteDbaseKeyReleaseValues\" for %s returned %d",
                            release.c_str(), result),
                     op);
            result = -10;
        }
        auto& reg = p::machine().registry();
        p::RegKey releases = 0;
        if (reg.OpenKey(p::kLocalMachine, Format("SOFTWARE\\%s\\Orvell\\Releases", rootKey.c_str()),
                        p::kKeyAllAccess, &releases) != p::kOk) {
            ErrorBox("Can't open Releases key", op);
            result = -11;
        } else {
            if (reg.DeleteKey(releases, release) != p::kOk)
                TraceF("%sIn %s -- Releases\\%s not deleted", ThisLibrary().prefix, op,
                       release.c_str());
            reg.CloseKey(releases);
        }
    }
    return trace.Leave(result);
} catch (...) {
    return qmx::setup::ExportFailed("RemoveVersion", -8);
}
