// --check: reads the whole store without changing it and names what is not
// sound, per file and line.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/durable.h"
#include "common/text.h"
#include "qmxhist_face.h"
#include "tool.h"

namespace qmx::tool {

namespace {

struct Finding {
    std::string path;
    size_t line;  // 0: the file as a whole
    const char* problem;
    std::string detail;
};

class Check {
  public:
    explicit Check(std::string folder) : folder_(std::move(folder)) {}

    // A finding about the store file `name`, or the history folder itself
    // for an empty name.
    void Add(const std::string& name, size_t line, const char* problem, std::string detail) {
        AddAt(Path(name), line, problem, std::move(detail));
    }
    void AddAt(const std::string& path, size_t line, const char* problem, std::string detail) {
        findings_.push_back({path, line, problem, std::move(detail)});
    }
    std::string Path(const std::string& name) const {
        return name.empty() ? folder_ : folder_ + "/" + name;
    }

    // Group or others may write, someone else owns, or a second name
    // reaches what the store's owner alone should change. A folder must be
    // root's (or the user's own, for a user's own store); a file the history
    // folder's owner's.
    void Trust(const std::string& path, const struct stat& st, uid_t owner) {
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            char mode[16];
            snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            AddAt(path, 0, "writable_by_others",
                  std::string("writable by group or others (mode ") + mode + ")");
        }
        if (S_ISDIR(st.st_mode) && !qmxhist::HistTrustedOwner(st.st_uid)) {
            AddAt(path, 0, "foreign_owner",
                  "owned by uid " + std::to_string(st.st_uid) +
                      (geteuid() == 0 ? ", not by root" : ", neither by root nor by this user") +
                      ": readers and writers refuse the store");
        } else if (!S_ISDIR(st.st_mode) && st.st_uid != owner) {
            AddAt(path, 0, "foreign_owner",
                  "owned by uid " + std::to_string(st.st_uid) + ", not by the store's owner (uid " +
                      std::to_string(owner) + ")");
        }
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
            AddAt(path, 0, "many_links",
                  "has " + std::to_string(st.st_nlink) + " links: another name can change it");
        }
    }

    void Print(bool json) const {
        for (const Finding& f : findings_) {
            if (json) {
                JsonObject o;
                o.Text("path", f.path.c_str());
                if (f.line > 0) {
                    o.Int("line", static_cast<long long>(f.line));
                } else {
                    o.Raw("line", "null");
                }
                o.Text("problem", f.problem).Text("detail", f.detail.c_str()).Line();
                continue;
            }
            PutValue(f.path);
            if (f.line > 0) printf(":%zu", f.line);
            fputs(": ", stdout);
            PutValue(f.detail);
            fputc('\n', stdout);
        }
    }
    bool Sound() const { return findings_.empty(); }

  private:
    std::string folder_;
    std::vector<Finding> findings_;
};

// The history library's temporary file for a new history file, where the
// file system has no anonymous ones: ".NAME.xxxxxx" for the master or a
// release file, or ".NAME.tmpPID.N" as earlier writers named theirs.
bool IsLibraryTemp(const std::string& name, const std::string& masterName) {
    const std::string_view target = common::TempTarget(name);
    const std::string file(target.empty() ? target : target.substr(1));
    std::string product;
    int major = 0, minor = 0;
    if (!target.empty() && target[0] == '.' &&
        (file == masterName || ReleaseOfName(file, product, major, minor)))
        return true;
    const size_t tmp = name.rfind(".tmp");
    if (name.size() < 2 || name[0] != '.' || tmp == std::string::npos || tmp == 0) return false;
    const std::string tail = name.substr(tmp + 4);
    const size_t dot = tail.find('.');
    const auto digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), qmx::common::IsAsciiDigit);
    };
    return dot != std::string::npos && digits(tail.substr(0, dot)) && digits(tail.substr(dot + 1));
}

std::string FileNameOf(const HIST__FILE& file) {
    char name[HIST_PATH_SIZE];
    return qmxhist::GetFileName(name, sizeof name, &file) == 0 ? name : "";
}

// What the look at the folder's files found, for the comparison of the
// master file with the release files.
struct StoreFiles {
    std::vector<std::string> names;  // every entry of the folder, sorted
    std::string masterName;
    bool masterRead = false;  // the master file is there and every record parses
    qmxhist::HistFileCheck masterCheck;
    std::set<std::string> releaseFiles;
    bool unreadable = false;       // a file of the store could not be read at all
    std::set<std::string> unread;  // store files there that could not be read
    bool quiet = false;            // nothing is said on stderr either
};

// The history folder, open whoever owns it (what is not sound is named);
// *vendor is open on the folder above. -1 with errno set when the store
// cannot be read.
int OpenStore(struct stat& folder, int* vendor) {
    int dir = qmxhist::HistOpenStoreFolders(vendor, qmxhist::HistFolderCheck::kNone);
    if (dir >= 0 && fstat(dir, &folder) != 0) {
        const int err = errno;
        close(dir);
        errno = err;
        return -1;
    }
    return dir;
}

// The names in the folder, sorted so that the findings come in one order;
// false with errno set when they cannot be listed.
bool ListStore(int dir, std::vector<std::string>& names) {
    DIR* list = fdopendir(dup(dir));
    if (list == nullptr) return false;
    while (const struct dirent* e = readdir(list)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(list);
    std::sort(names.begin(), names.end());
    return true;
}

// A name that is neither the master nor a release file: only the summary
// file is the store's, and it is looked at as a file.
void CheckOtherFile(Check& check, int dir, const std::string& name, uid_t owner) {
    struct stat st;
    char summary[HIST_PATH_SIZE];
    GetIniFilePath(summary);
    if (check.Path(name) != summary || fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISREG(st.st_mode)) {
        check.Add(name, 0, "not_a_file", "not a regular file");
    } else {
        check.Trust(summary, st, owner);
    }
}

// A history file's records and its trust; false when it could not be read
// (a finding, or an error named on stderr).
bool CheckHistoryFile(Check& check, StoreFiles& files, int dir, const std::string& name,
                      uid_t owner, qmxhist::HistFileCheck& result) {
    errno = 0;
    if (qmxhist::HistCheckFile(dir, name.c_str(), result) != 0) {
        const int err = errno;
        struct stat st;
        if (err == ELOOP || err == EISDIR || err == ENXIO) {
            check.Add(name, 0, "not_a_file",
                      "not a regular file: readers refuse it (" + std::string(strerror(err)) + ")");
        } else if (err == EPERM && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            check.Trust(check.Path(name), st, owner);  // readers and writers refuse it
        } else {
            if (!files.quiet) {
                ErrLine("Cannot read %s", name.c_str());
                PrintWhere(check.Path(name).c_str(), err, nullptr);
            }
            files.unreadable = true;
        }
        files.unread.insert(name);  // there, though not read: not "missing"
        return false;
    }
    check.Trust(check.Path(name), result.st, owner);
    for (const qmxhist::HistFileCheck::Bad& bad : result.bad)
        check.Add(name, bad.line, "bad_record", "record does not parse: " + bad.why);
    if (result.tailBytes > 0 && result.tailIsRecord) {
        check.Add(name, result.tailLine, "bytes_after_last_line_feed",
                  std::to_string(result.tailBytes) +
                      " bytes after the last line feed: a record cut short");
    } else if (result.tailBytes > 0) {
        // Lines ended by CR alone, a value holding a line feed torn after it,
        // or a hand edit: no writer may cut what may hold whole records.
        check.Add(name, result.tailLine, "damaged_tail",
                  std::to_string(result.tailBytes) +
                      " bytes after the last line feed are no record's start: readers refuse "
                      "the file and writers leave it as it is");
    }
    return true;
}

// Every entry of the folder: left-over temporary files, the history files
// with their records, and the summary file.
void CheckFiles(Check& check, StoreFiles& files, int dir, uid_t owner) {
    for (const std::string& name : files.names) {
        if (IsSummaryTemp(name.c_str()) || IsLibraryTemp(name, files.masterName)) {
            // One a running writer holds is not left over.
            if (!common::TempInUse(dir, name.c_str()))
                check.Add(name, 0, "temporary_file", "a temporary file a writer left behind");
            continue;
        }
        std::string product;
        int major = 0, minor = 0;
        const bool isMaster = name == files.masterName;
        const bool isRelease = !isMaster && ReleaseOfName(name, product, major, minor);
        if (!isMaster && !isRelease) {
            CheckOtherFile(check, dir, name, owner);
            continue;  // not a file of the store
        }
        qmxhist::HistFileCheck result;
        if (!CheckHistoryFile(check, files, dir, name, owner, result)) continue;
        if (isMaster) {
            files.masterRead = result.bad.empty();
            files.masterCheck = std::move(result);
        } else {
            files.releaseFiles.insert(name);
        }
    }
}

// The master's releases installed now, by file name, each with its last
// record and that record's index. Every record is replayed here: the current
// selection already leaves out a release whose file is missing, which is
// what is looked for.
std::map<std::string, std::pair<const HIST__ITEM*, size_t>> LastRecords(HIST__CB* master) {
    HistFilterMaster(master, nullptr, HIST_FILTER_ALL);
    std::map<std::string, std::pair<const HIST__ITEM*, size_t>> last;
    HIST__ITEM* entry = nullptr;
    while (HistNextItem(master, &entry)) {
        HIST__FILE file = {entry->Comment, entry->ServicePack, entry->Number};
        const std::string name = FileNameOf(file);
        if (!name.empty()) last[name] = {entry, static_cast<size_t>(master->Pos - 1)};
    }
    return last;
}

// Master entries that name no release file readers could open: no product
// name at all, or one that is no file name (a path, a control character...).
void CheckMasterEntries(Check& check, const StoreFiles& files, HIST__CB* master) {
    HistFilterMaster(master, nullptr, HIST_FILTER_ALL);
    HistRewind(master);
    HIST__ITEM* entry = nullptr;
    const auto& records = files.masterCheck.records;
    while (HistNextItem(master, &entry)) {
        const size_t index = static_cast<size_t>(master->Pos - 1);
        const size_t line = index < records.size() ? records[index].line : 0;
        if (entry->Comment == nullptr) {
            check.Add(files.masterName, line, "bad_master_entry",
                      "entry names no product: reports cannot find its release");
            continue;
        }
        HIST__FILE file = {entry->Comment, entry->ServicePack, entry->Number};
        if (FileNameOf(file).empty())
            check.Add(
                files.masterName, line, "bad_master_entry",
                "entry names the product " + std::string(entry->Comment) + ": " + kBadProductName);
    }
    HistRewind(master);
}

// The master file and the release files against each other: an installed
// release without its file, and a release file no entry lists.
void CompareMaster(Check& check, const StoreFiles& files) {
    std::set<std::string> listed;
    bool compared = !std::binary_search(files.names.begin(), files.names.end(), files.masterName);
    if (files.masterRead) {
        HIST__CB* master = nullptr;
        if (HistOpenMaster(&master) == 0) {
            compared = true;
            CheckMasterEntries(check, files, master);
            for (const auto& [name, at] : LastRecords(master)) {
                const HIST__ITEM* it = at.first;
                if (it->Operation != HIST_OP_INSTALL) continue;
                listed.insert(name);
                if (files.releaseFiles.count(name) != 0 || files.unread.count(name) != 0) continue;
                const size_t index = at.second;
                const auto& records = files.masterCheck.records;
                const size_t line = index < records.size() ? records[index].line : 0;
                check.Add(files.masterName, line, "missing_release_file",
                          std::string(it->Comment) + " " +
                              ReleaseName(it->ServicePack, it->Number) +
                              " is installed, but its history file " + name + " is missing");
            }
        }
        HistClose(master);
    }
    // Without a master file that reads, nothing can be said of what it lists.
    if (!compared) return;
    for (const std::string& name : files.releaseFiles) {
        if (listed.count(name) == 0)
            check.Add(name, 0, "unlisted_release_file",
                      "no entry of the master file lists this release as installed");
    }
}

}  // namespace

namespace {

// The check itself: 0 sound, 1 findings, 4 unreadable. Quiet, it prints
// nothing and answers 4 for a store it cannot read; otherwise it prints the
// findings and ends the run with the error.
int RunCheck(bool quiet, bool json) {
    char history[HIST_PATH_SIZE];
    const bool named = qmxhist::GetHistoryDirectory(history, sizeof history) == 0;
    struct stat folder;
    int vendorDir = -1;
    const int dir = named ? OpenStore(folder, &vendorDir) : -1;
    StoreFiles files;
    files.quiet = quiet;
    if (dir < 0 || !ListStore(dir, files.names)) {
        const int err = named ? errno : ENOENT;
        if (dir >= 0) close(dir);
        if (vendorDir >= 0) close(vendorDir);
        if (quiet) return kExitError;
        ErrExitAt(history, err, nullptr, nullptr, "Cannot read the store");
    }
    Check check(history);

    // The folders from the base down, as the library walks them: the
    // history folder's owner is the store's.
    const uid_t owner = folder.st_uid;
    const std::string vendor = std::string(history).substr(0, std::string(history).rfind('/'));
    const std::string base = vendor.substr(0, vendor.rfind('/'));
    struct stat up;
    if (stat(base.empty() ? "/" : base.c_str(), &up) == 0) check.Trust(base, up, owner);
    if (fstat(vendorDir, &up) == 0) check.Trust(vendor, up, owner);
    // Whoever can open the lock file can hold the owner's writers off.
    if (fstatat(vendorDir, qmxhist::kHistLockName, &up, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(up.st_mode) || (up.st_mode & 077) != 0 || up.st_uid != owner))
        check.AddAt(vendor + "/" + qmxhist::kHistLockName, 0, "lock_open_to_others",
                    "the lock file is not the store owner's alone: run qmxhist -k");
    close(vendorDir);
    check.Trust(history, folder, owner);

    HIST__FILE masterFile;
    qmxhist::GetMasterFile(&masterFile);
    files.masterName = FileNameOf(masterFile);
    CheckFiles(check, files, dir, owner);
    close(dir);

    CompareMaster(check, files);

    if (!quiet) check.Print(json);
    if (files.unreadable) return kExitError;
    return check.Sound() ? kExitOk : kExitFailed;
}

}  // namespace

int DoCheck(const Options& options) {
    if (options.Product != nullptr) ErrExit("--check takes no product");
    return RunCheck(false, options.Json != 0);
}

int CheckStoreQuietly() {
    return RunCheck(true, false);
}

}  // namespace qmx::tool
