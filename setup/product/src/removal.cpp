#include "removal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cleanup.h"
#include "defaults.h"
#include "drive_utils.h"
#include "history.h"
#include "platform/process.h"
#include "product.h"
#include "regread.h"
#include "regtree.h"
#include "releases.h"
#include "service_dialogs.h"
#include "services.h"

namespace qmx::product {

namespace {

// How long an ended log tool is given to go.
constexpr platform::Dword kJlogEndMs = 10000;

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
        auto& fs = platform::machine().files();
        if (fs.SetCurrentDirectory(callerDir_) != platform::kOk) fs.SetCurrentDirectory(entryDir_);
    }

  private:
    std::string callerDir_;
    std::string entryDir_;
    bool done_ = false;
};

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
    auto& fs = platform::machine().files();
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

// The files of a release that a save set keeps, beside the members' names,
// and what a removal answers when one cannot be copied.
struct SavedFile {
    const char* source;  // below the release's root directory
    const char* member;
    RemoveFilesResult notSaved;
};
const SavedFile kSavedFiles[] = {{"bin\\rawlog", "rawlog", kFilesRawLogNotSaved},
                                 {"files\\config", "config", kFilesConfigNotSaved},
                                 {"files\\devices", "devices", kFilesDevicesNotSaved},
                                 {"files\\orvellrc", "orvellrc", kFilesOrvellrcNotSaved}};

// The highest suffix any save-set member in strSaveDir carries; 0 for none.
int NewestSaveSet(const std::string& strSaveDir) {
    std::vector<platform::FindEntry> entries;
    if (platform::machine().files().Find(strSaveDir + "\\*", &entries) != platform::kOk) return 0;
    int newest = 0;
    for (const platform::FindEntry& e : entries) {
        if ((e.attributes & platform::kAttrDirectory) != 0) continue;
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
// now: each source that is still there is saved in it with the same bytes.
// A member whose source has gone since was saved before the deletion that
// took it (a removal cut short inside the removal script). A removal tried
// again after the same failure, or after such a crash, then adds no second
// set.
bool SaveSetHoldsRelease(const std::string& strSaveDir, int nSuffix, const std::string& orvRoot) {
    auto& fs = platform::machine().files();
    for (const SavedFile& f : kSavedFiles) {
        std::string source, saved;
        const platform::Dword s = fs.ReadFile(orvRoot + "\\" + f.source, &source);
        if (s == platform::kFileNotFound || s == platform::kPathNotFound) continue;
        const platform::Dword d =
            fs.ReadFile(Format("%s\\%s.%03d", strSaveDir.c_str(), f.member, nSuffix), &saved);
        if (s != platform::kOk || d != platform::kOk || source != saved) return false;
    }
    return true;
}

}  // namespace

int LaunchJlog(std::string strSaveDir, int nSuffix, const char* lpszOrvRoot) {
    const char* op = "LaunchJlog";
    auto& m = platform::machine();
    std::string orvRoot = OrEmpty(lpszOrvRoot);
    std::string destFile = Format("%s\\jlog-h.%03d", strSaveDir.c_str(), nSuffix);
    OperationTrace trace(op, {{"strSaveDir", strSaveDir},
                              {"nSuffix", std::to_string(nSuffix)},
                              {"lpszOrvRoot", orvRoot}});

    // The report file is created (replacing any old one) before the tool
    // starts, so a save directory that refuses it is seen here.
    if (m.files().WriteFile(destFile, "") != platform::kOk) {
        TraceF("%sIn %s -- Can't create \"%s\"", ThisLibrary().prefix, op, destFile.c_str());
        return trace.Leave(kJlogNoReport);
    }

    std::string binDir = orvRoot + "\\bin";
    std::string program = binDir + "\\jlog.exe";
    platform::LaunchRequest request;
    request.program = program;
    request.workingDir = binDir;
    request.hidden = true;
    request.stdoutFile = destFile;

    auto& procs = m.processes();
    platform::ProcessHandle process = 0;
    platform::Dword err =
        platform::BuildCommandLine(program, {"-h", ".\\RawLog"}, &request.commandLine)
            ? procs.Create(request, &process)
            : platform::kInvalidParameter;
    if (err != platform::kOk) {
        return trace.Leave(FailWithSystemTextBox(
            kJlogNotStarted, err, Format("%s -- Bad call to CreateProcess(JLOG)", op)));
    }
    platform::Dword lastError = platform::kOk;
    platform::Dword wait = procs.Wait(process, setup::kLaunchTimeoutMs, &lastError);
    if (wait != platform::kWaitTimeout) procs.Close(process);
    if (wait == platform::kWaitFailed) {
        return trace.Leave(FailWithSystemTextBox(
            kJlogWaitFailed, lastError, Format("%s -- Bad call to WaitForSingleObject(JLOG)", op)));
    }
    if (wait != platform::kWaitObject0) {
        // A tool left running would write on into the report while a later
        // attempt writes the same file: it is ended, with what it started.
        if (procs.Terminate(process, kJlogEndMs) != platform::kOk)
            TraceF("%sIn %s -- the log tool did not end within %u ms", ThisLibrary().prefix, op,
                   kJlogEndMs);
        procs.Close(process);
        return trace.Leave(FailWithBox(
            kJlogTimedOut,
            "The system has timed out or dead-locked \nin call to WaitForSingleObject(JLOG)", op));
    }
    return trace.Leave(kJlogOk);
}

namespace {

// The save directory and the orvman directory are both built from the
// drive letter of the root and the release; neither may lead elsewhere.
// kFilesOk, or the failure after its box.
RemoveFilesResult CheckReleasePaths(const char* op, const std::string& release,
                                    const std::string& orvRoot) {
    if (!HasDriveLetter(orvRoot)) {
        return FailWithBox(
            kFilesNotDeleted,
            Format("The release directory \"%s\" of %s does not begin with a drive; nothing is "
                   "saved or deleted",
                   orvRoot.c_str(), release.c_str()),
            op);
    }
    if (!IsReleaseName(release)) {
        return FailWithBox(kFilesNoSaveDir,
                           Format("The release name \"%s\" cannot name a save directory; nothing "
                                  "is saved or deleted",
                                  release.c_str()),
                           op);
    }
    return kFilesOk;
}

// Where a removal keeps the release's files.
struct SaveSet {
    std::string dir;
    int suffix = 0;
    bool alreadySaved = false;  // the set holds the release's files as they are now
};

// Makes the release's save directory current, created when missing, and
// chooses the set: the newest one again when it already holds the release's
// files, else the next free number. Nothing (after the box, with the entry
// directory current again) when the directory cannot be made current.
std::optional<SaveSet> TakeSaveSet(const char* op, const std::string& release,
                                   const std::string& orvRoot, const std::string& entryDir) {
    auto& fs = platform::machine().files();
    SaveSet set;
    set.dir = SaveDirectory(orvRoot[0], release);
    if (fs.SetCurrentDirectory(set.dir) == platform::kOk) {
        const int newest = NewestSaveSet(set.dir);
        set.alreadySaved = newest > 0 && SaveSetHoldsRelease(set.dir, newest, orvRoot);
        if (set.alreadySaved)
            set.suffix = newest;
        else
            DetermineSaveFileSuffix(set.suffix);
        return set;
    }
    platform::Dword err = fs.CreateDirectory(set.dir);
    if (err == platform::kOk) err = fs.SetCurrentDirectory(set.dir);
    if (err != platform::kOk) {
        // Without its own directory a save set would land wherever the
        // process happens to be: give up before anything is copied.
        SystemTextErrorBox(err, Format("%s -- Bad call to CreateDirectory(\"%s\") returned %d", op,
                                       set.dir.c_str(), static_cast<int>(err)));
        fs.SetCurrentDirectory(entryDir);
        return std::nullopt;
    }
    set.suffix = 1;
    return set;
}

// Copies the release's files into the save set. The raw log first: without
// it nothing else is worth saving, and its failure ends the copying. The
// other members follow whatever becomes of each; the last failure is
// answered.
RemoveFilesResult SaveReleaseFiles(const char* op, const std::string& orvRoot, const SaveSet& set) {
    auto& fs = platform::machine().files();
    RemoveFilesResult result = kFilesOk;
    for (const SavedFile& file : kSavedFiles) {
        const bool rawLog = &file == &kSavedFiles[0];
        std::string source = orvRoot + "\\" + file.source;
        std::string target = Format("%s\\%s.%03d", set.dir.c_str(), file.member, set.suffix);
        if (rawLog && !fs.Exists(source)) continue;
        platform::Dword err = fs.CopyFile(source, target, true);
        // A missing source simply leaves its member out of the set.
        if (err == platform::kOk ||
            (!rawLog && (err == platform::kFileNotFound || err == platform::kPathNotFound)))
            continue;
        SystemTextErrorBox(err, Format("%s -- Bad call to CopyFile(\"%s\",\"%s\") returned %d", op,
                                       source.c_str(), target.c_str(), static_cast<int>(err)));
        result = file.notSaved;
        if (rawLog) break;
    }
    return result;
}

// Hands `dir` to the removal script; false (after the box) when it failed.
bool DeleteTree(const char* op, const std::string& currentDir, const std::string& dir) {
    TraceF("About to delete the directory %s", dir.c_str());
    if (DeleteDirectory(currentDir.c_str(), dir.c_str()) == 0) return true;
    ErrorBox(Format("Bad call to \"DeleteDirectory\" for %s", dir.c_str()), op);
    return false;
}

// When no release is left on the drive, offers to remove every Orvell
// component from it: the Perl registration and the drive's orvman directory.
RemoveFilesResult OfferDrive(const char* op, char drive, const std::string& currentDir) {
    if (!platform::machine().files().IsDirectory(Format("%c:\\orvman", drive)) ||
        CheckDriveForInstalledOrvellVersions(drive))
        return kFilesOk;
    std::string question = Format(
        "There are no other vesions of Orvell installed on drive \"%c\".\n\nDo you wish to "
        "remove "
        "all remaining Orvell components from this drive?",
        drive);
    if (AskRemoveFromDrive(question) != platform::kIdOk) return kFilesOk;
    RemovePERLKeys(drive);
    return DeleteTree(op, currentDir, Format("%c:\\orvman", drive)) ? kFilesOk : kFilesNotDeleted;
}

}  // namespace

int RemoveVersionFiles(const char* lpszRelease, const char* lpszOrvRoot, const char* lpszCurrentDir,
                       int bOverwrite, int bEnableFullUninstall, int* pnSaveSet) {
    const char* op = "RemoveVersionFiles";
    if (pnSaveSet) *pnSaveSet = 0;
    std::string release = OrEmpty(lpszRelease);
    std::string orvRoot = OrEmpty(lpszOrvRoot);
    std::string currentDir = OrEmpty(lpszCurrentDir);
    OperationTrace trace(op, {{"lpszRelease", release},
                              {"lpszOrvRoot", orvRoot},
                              {"lpszCurrentDir", currentDir},
                              {"bOverwrite", std::to_string(bOverwrite)},
                              {"bEnableFullUninstall", std::to_string(bEnableFullUninstall)}});

    const RemoveFilesResult refused = CheckReleasePaths(op, release, orvRoot);
    if (refused != kFilesOk) return trace.Leave(refused);
    auto& fs = platform::machine().files();
    if (!fs.Exists(orvRoot) && IsRemovableReleaseDirectory(orvRoot)) {
        // Deleted by an earlier removal that did not get to unregister it,
        // or by hand: nothing is left to save or to delete.
        TraceF("%sIn %s -- %s is already gone: nothing to save", ThisLibrary().prefix, op,
               orvRoot.c_str());
        return trace.Leave(bEnableFullUninstall == 1 && bOverwrite == 0
                               ? OfferDrive(op, orvRoot[0], currentDir)
                               : kFilesOk);
    }
    // A removal cut short in the removal script leaves the release without
    // its bin folder: the raw log and the log tool went with it, and the
    // report of the earlier attempt is all there is.
    const bool binGone = !fs.IsDirectory(orvRoot + "\\bin");
    const std::string entryDir = fs.GetCurrentDirectory();
    const std::optional<SaveSet> set = TakeSaveSet(op, release, orvRoot, entryDir);
    if (!set) return trace.Leave(kFilesNoSaveDir);
    CurrentDirRestorer restorer(currentDir, entryDir);
    TraceF(set->alreadySaved ? "%sIn %s -- files already saved as set %03d in %s"
                             : "%sIn %s -- save set %03d in %s",
           ThisLibrary().prefix, op, set->suffix, set->dir.c_str());

    const RemoveFilesResult result =
        set->alreadySaved ? kFilesOk : SaveReleaseFiles(op, orvRoot, *set);
    if (result == kFilesRawLogNotSaved) return trace.Leave(result);
    if (pnSaveSet) *pnSaveSet = set->suffix;

    int jlog = kJlogOk;
    if (binGone)
        TraceF("%sIn %s -- %s\\bin is gone: no log tool to run", ThisLibrary().prefix, op,
               orvRoot.c_str());
    else
        jlog = LaunchJlog(set->dir, set->suffix, orvRoot.c_str());
    restorer.Restore();
    if (jlog != kJlogOk) {
        return trace.Leave(
            FailWithBox(result, Format("Can't launch JLOG [%d]. Removal abandoned.", jlog), op));
    }
    if (bOverwrite != 0) {
        TraceF("%sIn %s -- Overwriting existing files", ThisLibrary().prefix, op);
        return trace.Leave(result);
    }

    // Only a directory strictly inside the drive's orvman tree is handed to
    // the removal script: a registry value of "C:\", "" or one with ".."
    // must never reach a drive root or another folder.
    if (!IsRemovableReleaseDirectory(orvRoot)) {
        return trace.Leave(FailWithBox(
            kFilesNotDeleted,
            Format("Refusing to delete \"%s\": it is not a release directory below %c:\\orvman",
                   orvRoot.c_str(), orvRoot[0]),
            op));
    }
    if (!DeleteTree(op, currentDir, orvRoot)) return trace.Leave(kFilesNotDeleted);
    return trace.Leave(bEnableFullUninstall == 1 ? OfferDrive(op, orvRoot[0], currentDir)
                                                 : kFilesOk);
}

int DeleteDbaseKeyReleaseValues(const char* lpszVersion, const char* lpszRootKey) {
    const char* op = "DeleteDbaseKeyReleaseValues";
    auto& reg = platform::machine().registry();
    std::string version = OrEmpty(lpszVersion);
    std::string dbasesPath = Format("SOFTWARE\\%s\\Orvell\\Dbases", OrEmpty(lpszRootKey));
    OperationTrace trace(op, {{"lpszVersion", version}, {"lpszRootKey", OrEmpty(lpszRootKey)}});

    const KeyOpened opened = OpenKeyIfThere(dbasesPath, platform::kKeyRead);
    if (opened.state == RegPresence::kMissing) {
        TraceF("%s In %s -- Can't open Dbases key %s  (may not exist)", ThisLibrary().prefix, op,
               dbasesPath.c_str());
        return trace.Leave(kDbaseReleasesOk);
    }
    // There but unreadable: its databases would keep naming the release.
    if (opened.state == RegPresence::kFailed)
        return trace.Leave(KeyNotReadable(kDbaseReleasesNoInfo, op, dbasesPath, opened.code));
    const platform::RegKey dbases = opened.key;
    platform::RegKeyInfo info;
    platform::Dword err = reg.QueryInfo(dbases, &info);
    if (err != platform::kOk) {
        SystemTextErrorBox(
            err, Format("%s -- Bad call made to RegQueryInfoKey(hDbasesKey) returned %d", op,
                        static_cast<int>(err)));
        reg.CloseKey(dbases);
        return trace.Leave(kDbaseReleasesNoInfo);
    }
    for (platform::Dword index = 0;; ++index) {
        std::string name;
        if (reg.EnumKey(dbases, index, &name) != platform::kOk) break;
        platform::RegKey dbase = 0;
        if (reg.OpenKey(dbases, name, platform::kKeyAllAccess, &dbase) != platform::kOk) continue;
        // A release identifier is short: a longer value cannot be one.
        char buffer[16] = {};
        platform::Dword size = sizeof(buffer);
        platform::Dword type = 0;
        if (reg.QueryValue(dbase, "RELEASE", &type, buffer, &size) == platform::kOk &&
            (type == platform::kRegSz || type == platform::kRegExpandSz)) {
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
    return trace.Leave(kDbaseReleasesOk);
}

namespace {

// Before anything is stopped, saved or deleted, the registry steps are tried
// dry: the release's key and every key below it open for deleting, and the
// registry takes a write (its own ORVROOT written back unchanged). A release
// that cannot be unregistered keeps its files. kRemoveVersionOk, or the
// failure after its box.
RemoveVersionResult CheckUnregisterable(const char* op, const std::string& release,
                                        const std::string& rootKey) {
    auto& reg = platform::machine().registry();
    auto refuse = [&](const std::string& key, const char* what, platform::Dword err) {
        return FailWithBox(
            kRemoveVersionNotUnregistered,
            Format("Orvell version %s cannot be unregistered: the key %s cannot be %s (%d: "
                   "%s).\n\nNothing has been stopped, saved or deleted.",
                   release.c_str(), key.c_str(), what, static_cast<int>(err),
                   platform::ErrorText(err).c_str()),
            op);
    };
    const std::string top = ReleaseKeyPath(rootKey, release);
    // Keys to look at, breadth first; the registry's depth limit bounds the
    // walk, and no recursion is used.
    std::vector<std::string> pending{top};
    for (std::size_t i = 0; i < pending.size(); ++i) {
        platform::RegKey key = 0;
        platform::Dword err =
            reg.OpenKey(platform::kLocalMachine, pending[i], platform::kKeyAllAccess, &key);
        if (err != platform::kOk) return refuse(pending[i], "opened for deleting", err);
        for (platform::Dword index = 0;; ++index) {
            std::string name;
            err = reg.EnumKey(key, index, &name);
            if (err != platform::kOk) break;
            pending.push_back(pending[i] + "\\" + name);
        }
        if (err == platform::kOk || err == platform::kNoMoreItems) {
            if (i == 0) {
                // The write that tells a registry that cannot be changed.
                platform::Dword type = 0;
                platform::Dword size = 0;
                err = reg.QueryValue(key, "ORVROOT", &type, nullptr, &size);
                std::vector<char> data(static_cast<std::size_t>(size) + 1);
                if (err == platform::kOk)
                    err = reg.QueryValue(key, "ORVROOT", &type, data.data(), &size);
                if (err == platform::kOk)
                    err = reg.SetValue(key, "ORVROOT", type, data.data(), size);
                if (err != platform::kOk) {
                    reg.CloseKey(key);
                    return refuse(top, "changed", err);
                }
            }
            err = platform::kOk;
        }
        reg.CloseKey(key);
        if (err != platform::kOk) return refuse(pending[i], "read", err);
    }
    return kRemoveVersionOk;
}

// A release whose directory was to go but is still there (the files step
// gave up, was refused, or its script left it) stays registered unless the
// person decides otherwise: dropping its keys leaves the directory to the
// global clean-up. True when the release is to be unregistered all the same.
bool AgreeToUnregister(const char* op, const std::string& release, const std::string& orvRoot,
                       int nCleanRegistry, int saveSet) {
    if (nCleanRegistry == 0) {
        ErrorBox(Format("The directory %s of %s is still there: its removal is not recorded "
                        "and its registry entries are kept",
                        orvRoot.c_str(), release.c_str()),
                 op);
        return false;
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
    if (AskUnregisterAnyway(question) != platform::kIdOk) {
        TraceF("%sIn %s -- %s keeps its registry entries; its removal is not recorded",
               ThisLibrary().prefix, op, release.c_str());
        return false;
    }
    return true;
}

// The history record says nothing of a directory left behind (its file goes
// with the removal, and the master record's comment is the product's name),
// so the note is kept beside the release's save sets, where whoever looks
// for the release's files looks, and in the trace.
void NoteLeftBehind(const std::string& release, const std::string& orvRoot,
                    const std::string& userId, int saveSet) {
    auto& fs = platform::machine().files();
    const std::string notes = SaveDirectory(orvRoot[0], release) + "\\" + kLeftBehindNotes;
    const std::time_t now = std::time(nullptr);
    char when[32] = "";
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(when, sizeof when, "%d/%m/%y %H:%M", &local);
    std::string line = Format("%s Unregistered by %s; directory %s left behind", when,
                              userId.c_str(), orvRoot.c_str());
    if (saveSet > 0) line += Format(" (save set %03d)", saveSet);
    TraceF("%sIn %s -- %s", ThisLibrary().prefix, "RemoveVersion", line.c_str());
    std::string text;
    const platform::Dword read = fs.ReadFile(notes, &text);
    if (read != platform::kOk && read != platform::kFileNotFound) return;
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (fs.WriteFile(notes, text + line + "\r\n") != platform::kOk)
        TraceF("%sIn %s -- Can't write \"%s\"", ThisLibrary().prefix, "RemoveVersion",
               notes.c_str());
}

// Clears the tree's default entry of the release being removed; only traced
// when that fails.
RemoveVersionResult ClearRemovedDefault(const std::string& rootKey) {
    const int rc = ClearDefaultKeyValues(rootKey);
    if (rc == kClearDefaultOk) return kRemoveVersionOk;
    TraceF("Bad call to \"ClearDefaultKeyValues\" returned %d", rc);
    return kRemoveVersionDefaultKept;
}

}  // namespace

void RecordReleaseRemoval(const char* op, const std::string& release, const std::string& rootKey,
                          const std::string& userId) {
    // 8.1A and 8.1B share the history release 8.1: while one of them is
    // registered, the history release is still installed.
    if (HistoryReleaseShared(rootKey, release)) return;
    RecordHistory(op, "U" + release + ".0.0", "PR", "U", userId, "", release);
}

namespace {

// Drops the databases' references to the release and its key with all
// below it. The release key's failure outweighs the references'.
RemoveVersionResult UnregisterRelease(const char* op, const std::string& release,
                                      const std::string& rootKey) {
    RemoveVersionResult result = kRemoveVersionOk;
    int rc = DeleteDbaseKeyReleaseValues(release.c_str(), rootKey.c_str());
    if (rc != kDbaseReleasesOk) {
        result =
            FailWithBox(kRemoveVersionDbasesKept,
                        Format("Bad call to \"DeleteDbaseKeyReleaseValues\" for %s returned %d",
                               release.c_str(), rc),
                        op);
    }
    auto& reg = platform::machine().registry();
    platform::RegKey releases = 0;
    if (reg.OpenKey(platform::kLocalMachine, ReleasesKeyPath(rootKey), platform::kKeyAllAccess,
                    &releases) != platform::kOk)
        return FailWithBox(kRemoveVersionNoReleasesKey, "Can't open Releases key", op);
    // A key with subkeys cannot be deleted: they go first (with their own
    // boxes when one cannot).
    const int below = DeleteSubkeys(ReleaseKeyPath(rootKey, release));
    const platform::Dword err = reg.DeleteKey(releases, release);
    reg.CloseKey(releases);
    if (err != platform::kOk && err != platform::kFileNotFound) {
        return FailWithBox(
            kRemoveVersionNotUnregistered,
            Format("Can't delete the key %s (%d: %s; its subkeys: %d). Orvell version %s is "
                   "still registered and its removal is not recorded.",
                   ReleaseKeyPath(rootKey, release).c_str(), static_cast<int>(err),
                   platform::ErrorText(err).c_str(), below, release.c_str()),
            op);
    }
    return result;
}

}  // namespace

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

    if (!RegistryReadable(op)) return trace.Leave(kRemoveVersionNoRoot);
    const std::optional<ReleaseRoot> root = FindReleaseRoot(op, release, /*boxNamesPlace=*/false);
    if (!root) return trace.Leave(kRemoveVersionNoRoot);
    const std::string& orvRoot = root->orvRoot;
    if (nCleanRegistry != 0) {
        const RemoveVersionResult blocked = CheckUnregisterable(op, release, root->rootKey);
        if (blocked != kRemoveVersionOk) return trace.Leave(blocked);
    }
    auto& fs = platform::machine().files();
    // Without its bin folder (gone with the directory, or with a removal
    // cut short) the release has no service tool and no servers left to run.
    if (!fs.IsDirectory(orvRoot + "\\bin")) {
        TraceF("%sIn %s -- %s\\bin is gone: no servers to ask about", ThisLibrary().prefix, op,
               orvRoot.c_str());
    } else if (OKToRemove(release.c_str(), orvRoot.c_str(), nCleanRegistry) == kRemoveRefused) {
        return trace.Leave(kRemoveVersionServersRunning);
    }

    int result = kRemoveVersionOk;
    int saveSet = 0;
    if (RemoveVersionFiles(release.c_str(), orvRoot.c_str(), currentDir.c_str(), bOverwrite,
                           bEnableFullUninstall, &saveSet) != kFilesOk)
        result = kRemoveVersionFilesFailed;
    const bool leftBehind = bOverwrite == 0 && fs.Exists(orvRoot);
    if (leftBehind && !AgreeToUnregister(op, release, orvRoot, nCleanRegistry, saveSet))
        return trace.Leave(kRemoveVersionFilesFailed);

    // From here on nothing is undone: each step runs, and the result tells
    // the outcome of the last one. The removal is recorded once the release
    // is no longer registered, so the history never says it is gone while
    // the registry still lists it.
    if (bCurrentDefaultVersion == 1) result = ClearRemovedDefault(root->rootKey);
    if (nCleanRegistry != 0) {
        result = UnregisterRelease(op, release, root->rootKey);
        if (result == kRemoveVersionNotUnregistered) return trace.Leave(result);
    }
    RecordReleaseRemoval(op, release, root->rootKey, userId);
    if (leftBehind) NoteLeftBehind(release, orvRoot, userId, saveSet);
    return trace.Leave(result);
} catch (...) {
    return ExportFailed("RemoveVersion", kRemoveVersionFilesFailed);
}

}  // namespace qmx::product
