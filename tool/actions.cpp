// Actions of the qmxhist tool that print no report, and the product iteration
// shared by the status query.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "qmxhist_face.h"
#include "tool.h"

namespace qmx::tool {

namespace {

// The option whose value the store cannot hold (a BEL, line feed or
// carriage return, or more than HIST_MAX_VALUE bytes in a value or a list
// entry), or null.
const char* RefusedOption(const Options& o) {
    const struct {
        const char* option;
        const char* value;
        bool list;
    } args[] = {
        {"-n", o.Name, false},    {"-l", o.Target, false}, {"-b", o.Backup, false},
        {"-i", o.Bespoke, false}, {"-g", o.Date, false},   {"-h", o.Time, false},
        {"-c", o.Comment, false}, {"-d", o.Details, true}, {"-f", o.Fixed, true},
        {"-r", o.Required, true},
    };
    for (const auto& a : args) {
        if (a.value == nullptr) continue;
        std::string_view rest(a.value);
        // A list's entries are stored one by one, each as a value.
        while (true) {
            const size_t end = a.list ? rest.find(';') : std::string_view::npos;
            if (!qmxhist::HistValueStorable(std::string(rest.substr(0, end)).c_str()))
                return a.option;
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return nullptr;
}

// The second line of a failed append or existence test: the file involved.
void PrintReleaseWhere(const Options& options, int code, int err, const char* hint) {
    char path[HIST_PATH_SIZE];
    if (code == HIST_ERR_MASTER) {
        MasterPath(path);
        PrintWhere(path, err, HistErrToString(code));
        return;
    }
    HIST__FILE file = {};
    int status = 0;
    char* itemVersion = nullptr;
    if (HistGetProduct(&file, options.Product, options.Version, &status, &itemVersion) != 0) return;
    if (!ReleasePath(&file, path)) {
        PrintWhere(file.Name, 0, kBadProductName);
    } else {
        PrintWhere(path, err, HistErrToString(code), hint);
    }
    free(file.Name);
}

}  // namespace

void DoAppend(const Options& o) {
    // With "-a -k" the parser hands "-k" to -a: that is no operation.
    if (o.Operation == nullptr || o.Operation[0] == '-') ErrExit("No operation specified");
    if (o.Type == nullptr) ErrExit("No item type specified");
    if (o.Name == nullptr) ErrExit("No user name specified");

    errno = 0;
    int rc = HistAppendFlat(o.Product, o.Version, o.Type, o.Operation, o.Name, o.Target, o.Backup,
                            o.Bespoke, o.Date, o.Time, o.Comment, o.Details, o.Fixed, o.Required);
    if (rc == 0) return;
    const int err = SystemError(rc, errno);
    ErrLine("Operation failed (%d) %s", rc, HistErrToString(rc));
    // A value the store cannot hold is refused before anything is written,
    // whatever errno the library's look at the file left behind.
    const char* refused =
        rc == HIST_ERR_WRITE || rc == HIST_ERR_MASTER ? RefusedOption(o) : nullptr;
    if (refused != nullptr) {
        PrintWhere(refused, 0,
                   "the store cannot hold a line feed, carriage return or BEL character, nor "
                   "more than 999 bytes");
    } else if (SystemError(rc, 1) != 0 || rc == HIST_ERR_FORMAT) {
        PrintReleaseWhere(o, rc, err, "install the release (-t PR) first");
    }
    Exit(kExitError);
}

int DoExist(const Options& options) {
    errno = 0;
    int rc = HistQueryFlat(options.Product, options.Version, options.Type);
    const int err = SystemError(rc, errno);
    // A release whose file is not there has nothing installed, whatever the
    // type asked; only a store that cannot be read is an error.
    if (rc == HIST_ERR_OPEN && err == ENOENT && HistoryFolderExists())
        rc = HIST_QUERY_NOT_INSTALLED;
    const char* answer = nullptr;
    ExitStatus status = kExitOk;
    // clang-format off
    switch (rc) {
        case HIST_QUERY_NOT_INSTALLED: answer = "Item does not exist"; status = kExitOk; break;
        case HIST_QUERY_INSTALLED: answer = "Item exists"; status = kExitYes; break;
        case HIST_QUERY_NEWER: answer = "Newer item exists"; status = kExitNewer; break;
        default:
            ErrLine("Query failed: %s", HistErrToString(rc));
            if (SystemError(rc, 1) != 0 || rc == HIST_ERR_FORMAT)
                PrintReleaseWhere(options, rc, err, nullptr);
            Exit(kExitError);
    }
    // clang-format on
    if (options.Json) {
        JsonObject()
            .Text("product", options.Product)
            .Text("version", options.Version)
            .Text("type", options.Type)
            .Bool("installed", rc == HIST_QUERY_INSTALLED)
            .Bool("newer_installed", rc == HIST_QUERY_NEWER)
            .Line();
    } else {
        puts(answer);
    }
    return status;
}

namespace {

// The four numbers of a version after its first character, as far as they go
// (the rest stay 0). The first character is always taken as the status
// letter, whatever it is, so "11.0.0.0" reads as 1.0.0.0. A number too large
// for int reads as INT_MAX: it is newer than any, not a wrapped small one.
void VersionNumbers(const char* version, int (&out)[4]) {
    const std::string_view v(version);
    size_t pos = 1;
    for (int i = 0; i < 4 && pos <= v.size(); ++i) {
        if (i > 0) {
            if (pos >= v.size() || v[pos] != '.') return;
            ++pos;
        }
        if (!qmx::common::ParseDecimal(v, pos, out[i], qmx::common::Overflow::kClamp)) return;
    }
}

}  // namespace

int DoCheckVersion(const Options& options) {
    int mine[4] = {0, 0, 0, 0};
    VersionNumbers(kToolVersion, mine);
    // The status letter itself is not compared.
    int given[4] = {0, 0, 0, 0};
    VersionNumbers(options.Version, given);

    for (int i = 0; i < 4; ++i) {
        if (given[i] != mine[i]) return given[i] < mine[i] ? kExitYes : kExitOk;
    }
    return kExitOk;
}

namespace {

// The second line of a failed -y: the file that failed, found again by
// asking each listed release as the library did.
void PrintLatestWhere(const char* product, int rc, int err) {
    char path[HIST_PATH_SIZE];
    HIST__CB* master = nullptr;
    errno = 0;
    if (int mrc = HistOpenMaster(&master); mrc != 0) {
        if (master != nullptr) HistClose(master);
        MasterPath(path);
        PrintWhere(path, SystemError(mrc, errno), HistErrToString(mrc));
        return;
    }
    HistFilterMaster(master, product, HIST_FILTER_CURRENT);
    HIST__ITEM* entry = nullptr;
    while (HistNextItem(master, &entry)) {
        char release[HIST_VERSION_BUF_SIZE];
        snprintf(release, sizeof release, "%d.%d.0.0", entry->ServicePack, entry->Number);
        errno = 0;
        if (HistGetLatestFlat(nullptr, nullptr, product, release) != rc) continue;
        err = SystemError(rc, errno);
        HIST__FILE file = {const_cast<char*>(product), entry->ServicePack, entry->Number};
        if (ReleasePath(&file, path)) PrintWhere(path, err, HistErrToString(rc));
        break;
    }
    HistClose(master);
}

}  // namespace

int DoGetLatestVersion(const Options& options) {
    char current[HIST_VERSION_BUF_SIZE];
    char location[HIST_LOCATION_BUF_SIZE];
    errno = 0;
    int rc = HistGetVersionFlat(current, location, options.Product);
    if (rc == HIST_LATEST_NONE) return kExitNone;
    if (rc != HIST_LATEST_FOUND) {
        const int err = errno;
        ErrLine("Latest version of %s: %s", qmx::common::OrEmpty(options.Product),
                HistErrToString(rc));
        PrintLatestWhere(options.Product, rc, err);
        return rc;  // -y exits with the library's code
    }
    if (options.Json) {
        JsonObject obj;
        obj.Text("product", options.Product);
        HIST__FILE file = {};
        int status = 0;
        char* itemVersion = nullptr;
        if (HistGetProduct(&file, options.Product, current, &status, &itemVersion) == 0) {
            obj.Text("release", ReleaseName(file.Major, file.Minor).c_str());
        }
        free(file.Name);
        obj.Text("version", current)
            .Text("location", location[0] != '\0' ? location : nullptr)
            .Line();
        return kExitOk;
    }
    PutValue(options.Product);
    printf(" %s ", current);
    PutValue(location);
    fputc('\n', stdout);
    return kExitOk;
}

namespace {

// Takes write access away from group and others on the store folder or file
// open on fd, saying so; older builds left the store writable by anyone.
void MakeOwnerWritable(int fd, const std::string& path) {
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
    const mode_t mode = st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH);
    if (fchmod(fd, mode) != 0) {
        Say("qmxhist: %s is writable by group or others and cannot be changed: %s\n", path.c_str(),
            strerror(errno));
        return;
    }
    Say("qmxhist: %s was writable by group or others (%04o); now %04o\n", path.c_str(),
        static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(mode));
}

// The store's folders (the history folder and the one above it) and the
// files in the history folder, made owner-writable. Links and other odd
// entries are neither followed nor changed, and neither is a file the store
// cannot trust (another owner, or more links than one): each is named on
// stderr, and false tells the caller to fail.
bool RepairStoreModes() {
    bool trusted = true;
    char dir[HIST_PATH_SIZE];
    if (qmxhist::GetHistoryDirectory(dir, sizeof dir) != 0) return true;
    const std::string history(dir);
    const std::string vendor = history.substr(0, history.rfind('/'));
    // The folders as the library walks them, each checked: one someone else
    // owns was named there, and is never taken on.
    int folders[2] = {-1, -1};
    folders[1] = qmxhist::HistOpenStoreFolders(&folders[0], qmxhist::HistFolderCheck::kLoose);
    if (folders[1] < 0) return false;
    for (int i = 0; i < 2; ++i) {
        const std::string& folder = i == 0 ? vendor : history;
        const int fd = folders[i];
        MakeOwnerWritable(fd, folder);
        DIR* entries = folder == history ? fdopendir(dup(fd)) : nullptr;
        while (struct dirent* e = entries != nullptr ? readdir(entries) : nullptr) {
            if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
            int file = openat(fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (file < 0) continue;
            struct stat st;
            if (fstat(file, &st) == 0 && S_ISREG(st.st_mode) &&
                !qmxhist::HistTrustedFile(fd, file)) {
                Say("qmxhist: %s/%s is not the store's own (owner %ld, %ld links); left "
                    "alone: never read nor written\n",
                    history.c_str(), e->d_name, static_cast<long>(st.st_uid),
                    static_cast<long>(st.st_nlink));
                trusted = false;
            } else {
                MakeOwnerWritable(file, history + "/" + e->d_name);
            }
            close(file);
        }
        if (entries != nullptr) closedir(entries);
        close(fd);
    }
    return trusted;
}

}  // namespace

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

// Names each entry of the history folder that stands where the master file
// or a release's file belongs but is no regular file: every read and every
// append of it fails. False when there is one.
bool StoreFilesAreFiles() {
    char dir[HIST_PATH_SIZE];
    if (qmxhist::GetHistoryDirectory(dir, sizeof dir) != 0) return true;
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return true;
    DIR* entries = fdopendir(fd);
    if (entries == nullptr) {
        close(fd);
        return true;
    }
    HIST__FILE master;
    qmxhist::GetMasterFile(&master);
    char masterName[HIST_PATH_SIZE];
    qmxhist::GetFileName(masterName, sizeof masterName, &master);
    std::vector<std::string> names;
    while (struct dirent* e = readdir(entries)) {
        std::string product;
        int major = 0, minor = 0;
        if (strcmp(e->d_name, masterName) == 0 || ReleaseOfName(e->d_name, product, major, minor))
            names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    bool files = true;
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode))
            continue;
        Say("qmxhist: %s/%s is %s, not a file: the store neither reads nor writes it\n", dir,
            name.c_str(), KindOf(st.st_mode));
        files = false;
    }
    closedir(entries);
    return files;
}

}  // namespace

int DoInstall() {
    errno = 0;
    const int rc = HistInstall();
    if (rc == HIST_INSTALL_DONE) {
        const bool trusted = RepairStoreModes();
        return StoreFilesAreFiles() && trusted ? kExitOk : kExitFailed;
    }
    const int err = errno;
    Say("qmxhist: Install failed : %s\n", strerror(err));
    // The folder that could not be made: the base, Veldmark or its history.
    char path[HIST_PATH_SIZE];
    if (qmxhist::GetHistoryDirectory(path, sizeof path) == 0) {
        int up = rc == HIST_INSTALL_NO_BASE ? 2 : rc == HIST_INSTALL_NO_VENDOR ? 1 : 0;
        for (; up > 0; --up) *strrchr(path, '/') = '\0';
        PrintWhere(path, err, nullptr);
    }
    return kExitFailed;
}

ProductWalk::~ProductWalk() {
    if (MasterCB != nullptr) HistClose(MasterCB);
}

int GetProduct(const Options& options, ProductWalk& walk, HIST__FILE* file) {
    const char* const product = options.Product;
    const char* const version = options.Version;
    if (product == nullptr) ErrExit("No product specified");
    if (version == nullptr) ErrExit("No product version specified");

    if (strcmp(version, "multi") != 0) {
        // A single release is yielded once; later calls have nothing to parse.
        if (walk.First <= 0) return 0;
        walk.ItemVersion = nullptr;
        int rc = HistGetProduct(file, product, version, &walk.Status, &walk.ItemVersion);
        if (rc != 0) ErrExit("invalid paramter: %s", HistErrToString(rc));
        return --walk.First == 0 ? 1 : 0;
    }

    if (walk.MasterCB == nullptr) {
        errno = 0;
        int rc = HistOpenMaster(&walk.MasterCB);
        if (rc != 0) {
            char path[HIST_PATH_SIZE];
            MasterPath(path);
            ErrExitAt(path, SystemError(rc, errno), HistErrToString(rc), nullptr,
                      "Access master file %s", HistErrToString(rc));
        }
        // Selected once: the master does not change during the walk, and each
        // call moves on by one from where the last one stopped.
        HistFilterMaster(walk.MasterCB, product, HIST_FILTER_CURRENT);
    }
    HIST__ITEM* entry = nullptr;
    if (HistNextItem(walk.MasterCB, &entry) == 0) return 0;
    file->Name = strdup(product);
    if (file->Name == nullptr) ErrExit("Out of memory");
    file->Major = entry->ServicePack;
    file->Minor = entry->Number;
    return 1;
}

}  // namespace qmx::tool
