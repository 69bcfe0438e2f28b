// The operator's questions over the whole store: what changed and when
// (--log), and which installed fix or pack carries a component or fixed a
// problem (--owner, --fixed).
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <queue>
#include <string>
#include <vector>

#include "common/text.h"
#include "qmxhist_face.h"
#include "tool.h"

namespace qmx::tool {

namespace {

// One record of the log: where it comes from and where it sorts.
struct LogEntry {
    long long key;  // minutes of its date and time, or those of the record before it
    bool timed;     // its own date and time read
    const HIST__ITEM* item;
    bool noEffect = false;  // a master record whose product record never was written
};

// One file's records in log order.
struct LogFile {
    HIST__FILE release;  // the release file's identity; unused for the master file
    bool master = false;
    std::vector<LogEntry> entries;
};

// Keys a file's records in file order: a record whose date or time does not
// read keeps its place after the record before it.
void AddRecord(LogFile& file, const HIST__ITEM* item) {
    long long key = 0;
    const bool timed = StampMinutes(item->Date, item->Time, key);
    if (!timed) key = file.entries.empty() ? LLONG_MIN : file.entries.back().key;
    file.entries.push_back({key, timed, item});
}

// A file appended in time order is already sorted; only one with dates
// given by hand needs sorting, keeping the file's order among equal times.
void SortFile(LogFile& file) {
    const auto byKey = [](const LogEntry& a, const LogEntry& b) { return a.key < b.key; };
    if (!std::is_sorted(file.entries.begin(), file.entries.end(), byKey))
        std::stable_sort(file.entries.begin(), file.entries.end(), byKey);
}

void PutOr(const char* text) {
    PutValue(text != nullptr && text[0] != '\0' ? text : "-");
}

void PrintLogEntry(bool json, const LogFile& file, const LogEntry& e) {
    const HIST__ITEM* it = e.item;
    // A master record names a release: its product and release, and the
    // product record's service pack and number.
    HIST__FILE release = file.release;
    std::string type, version;
    if (file.master) {
        release.Name = it->Comment;
        release.Major = it->ServicePack;
        release.Minor = it->Number;
        type = "master";
        version = ReleaseName(release.Major, release.Minor);
        if (it->TargetLocation != nullptr) version += std::string(".") + it->TargetLocation;
    } else {
        type = HistTypeToString(it->Type, 0);
        version = VersionName(&release, it);
    }
    const char* op = it->Operation == HIST_OP_INSTALL     ? "I"
                     : it->Operation == HIST_OP_UNINSTALL ? "U"
                                                          : nullptr;
    const char* comment = file.master ? nullptr : it->Comment;
    const std::string releaseName = ReleaseName(release.Major, release.Minor);
    if (json) {
        const std::string when = e.timed ? IsoWhen(it->Date, it->Time) : "";
        JsonObject object;
        object.Text("when", when.empty() ? nullptr : when.c_str())
            .Text("date", it->Date)
            .Text("time", it->Time)
            .Text("product", release.Name)
            .Text("release", releaseName.c_str())
            .Text("file", file.master ? "master" : "release")
            .Text("type", type.c_str())
            .Text("version", version.c_str())
            .Text("operation", op)
            .Text("user", it->UserName)
            .Text("comment", comment);
        if (e.noEffect) object.Bool("took_effect", false);
        object.Line();
        return;
    }
    PutOr(it->Date);
    fputc(' ', stdout);
    PutOr(it->Time);
    fputc(' ', stdout);
    PutOr(release.Name);
    printf(" %s %s ", releaseName.c_str(), type.c_str());
    PutValue(version);
    printf(" %s ", op != nullptr ? op : "-");
    PutOr(it->UserName);
    if (comment != nullptr && comment[0] != '\0') {
        fputc(' ', stdout);
        PutValue(comment);
    }
    if (e.noEffect) fputs(" (never took effect)", stdout);
    fputc('\n', stdout);
}

// The file a master record's release is kept in; "" when it names none.
std::string ReleaseFileOf(const HIST__FILE& release) {
    char name[HIST_PATH_SIZE];
    return qmxhist::GetFileName(name, sizeof name, &release) == 0 ? name : "";
}

bool SameText(const char* a, const char* b) {
    return a == b || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

// Marks the master's install records that never took effect: the writer
// writes the master's record first and the product record after it, and one
// that died between the two left a master record whose product record (the
// same build, date and time) is not in the release's file, or a release
// whose file was never made. A release not read here (removed since, or
// not asked for) is left unmarked.
void MarkWithoutEffect(std::vector<LogFile>& files) {
    std::map<std::string, const LogFile*> read;
    for (size_t f = 1; f < files.size(); ++f) read[ReleaseFileOf(files[f].release)] = &files[f];
    std::map<std::string, LogEntry*> last;  // each release's last master record
    for (LogEntry& e : files[0].entries) {
        const HIST__ITEM* m = e.item;
        const HIST__FILE release = {m->Comment, m->ServicePack, m->Number};
        const std::string name = ReleaseFileOf(release);
        if (name.empty()) continue;
        last[name] = &e;
        const auto found = read.find(name);
        if (m->Operation != HIST_OP_INSTALL || found == read.end()) continue;
        int sp = 0, num = 0;
        if (m->TargetLocation == nullptr || sscanf(m->TargetLocation, "%d.%d", &sp, &num) != 2)
            continue;
        bool written = false;
        for (const LogEntry& r : found->second->entries) {
            const HIST__ITEM* it = r.item;
            written = written || (it->Type == HIST_TYPE_PR && it->Operation == HIST_OP_INSTALL &&
                                  it->ServicePack == sp && it->Number == num &&
                                  SameText(it->Date, m->Date) && SameText(it->Time, m->Time));
        }
        e.noEffect = !written;
    }
    // A release the master lists as installed whose file is missing: its
    // first install never took effect.
    const int dir = qmxhist::HistOpenHistoryFolder();
    for (const auto& [name, e] : last) {
        if (e->item->Operation != HIST_OP_INSTALL || read.count(name) != 0 || dir < 0) continue;
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            e->noEffect = true;
    }
    if (dir >= 0) close(dir);
}

// Ends the run for a product that no record of the master file names.
int UnknownProduct(HIST__CB* master, const char* product) {
    NotRecordedNotice(product);
    HistClose(master);
    return kExitNone;
}

// One installed release's file, open for reading.
struct OpenedRelease {
    const InstalledRelease* release;
    HIST__CB* cb;
};

// Each installed release's file, opened in turn; one that cannot be opened
// is left out (named, and *failed set, unless it is missing). The files stay
// open while their records are in use; CloseReleases closes them.
std::vector<OpenedRelease> OpenReleases(const std::vector<InstalledRelease>& releases,
                                        bool* failed) {
    std::vector<OpenedRelease> opened;
    for (const InstalledRelease& r : releases) {
        HIST__CB* cb = nullptr;
        if (OpenReportRelease(&r.file, &cb, failed)) opened.push_back({&r, cb});
    }
    return opened;
}

void CloseReleases(const std::vector<OpenedRelease>& opened) {
    for (const OpenedRelease& o : opened) HistClose(o.cb);
}

// The master's records of the product (every product when null), then each
// opened release's records, a file each.
std::vector<LogFile> ReadLogFiles(HIST__CB* master, const char* product,
                                  const std::vector<OpenedRelease>& opened) {
    std::vector<LogFile> files(1);
    files[0].master = true;
    if (master != nullptr) {
        HistFilterMaster(master, product, HIST_FILTER_ALL);
        HistRewind(master);
        HIST__ITEM* item = nullptr;
        while (HistNextItem(master, &item)) AddRecord(files[0], item);
    }
    for (const OpenedRelease& o : opened) {
        LogFile file;
        file.release = o.release->file;
        HistFilter(o.cb, HIST_FILTER_ALL);
        HIST__ITEM* item = nullptr;
        while (HistNextItem(o.cb, &item)) AddRecord(file, item);
        files.push_back(std::move(file));
    }
    return files;
}

// The minutes a --log window shows, both ends included.
struct Window {
    long long since = LLONG_MIN;
    long long until = LLONG_MAX;
    bool Whole() const { return since == LLONG_MIN && until == LLONG_MAX; }
};

// A record that cannot be placed in a window is named, not shown in every one.
void NameUndated(const LogFile& file, const LogEntry& e) {
    char path[HIST_PATH_SIZE];
    if (file.master) {
        MasterPath(path);
    } else if (!ReleasePath(&file.release, path)) {
        snprintf(path, sizeof path, "%s", qmx::common::OrEmpty(file.release.Name));
    }
    const std::string what =
        file.master ? std::string("a master record") : VersionName(&file.release, e.item);
    Say("qmxhist: %s: the date of %s does not read (%s %s); left out of the window\n", path,
        what.c_str(), qmx::common::OrEmpty(e.item->Date), qmx::common::OrEmpty(e.item->Time));
}

// Each file in time order, then all of them merged and printed within the
// window: ties go to the earlier file (the master first), then to the file's
// own order.
void PrintMerged(bool json, std::vector<LogFile>& files, const Window& window) {
    using Head = std::pair<size_t, size_t>;  // file, entry
    const auto later = [&files](const Head& a, const Head& b) {
        const long long ka = files[a.first].entries[a.second].key;
        const long long kb = files[b.first].entries[b.second].key;
        return ka != kb ? ka > kb : a.first > b.first;
    };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    for (size_t f = 0; f < files.size(); ++f) {
        SortFile(files[f]);
        if (!files[f].entries.empty()) heads.push({f, 0});
    }
    while (!heads.empty()) {
        const Head h = heads.top();
        heads.pop();
        const LogFile& file = files[h.first];
        const LogEntry& e = file.entries[h.second];
        if (window.Whole()) {
            PrintLogEntry(json, file, e);
        } else if (!e.timed) {
            NameUndated(file, e);
        } else if (e.key >= window.since && e.key <= window.until) {
            PrintLogEntry(json, file, e);
        }
        if (h.second + 1 < file.entries.size()) heads.push({h.first, h.second + 1});
    }
}

// The records of a release file open on cb that are installed now: the
// current view names the packs, the fix view the fixes inside installed
// packs; a record either shows that has not been removed is installed.
std::vector<bool> InstalledRecords(HIST__CB* cb) {
    size_t count = 0;
    while (cb->ItemArray.Buf != nullptr && cb->ItemArray.Buf[count] != nullptr) ++count;
    std::vector<bool> installed(count, false);
    for (int mode : {HIST_FILTER_CURRENT, HIST_FILTER_FIXES}) {
        HistFilter(cb, mode);
        HistRewind(cb);
        HIST__ITEM* item = nullptr;
        while (HistNextItem(cb, &item)) {
            const size_t index = static_cast<size_t>(cb->Pos - 1);
            if (item->Installed && item->Type != HIST_TYPE_SE && index < installed.size())
                installed[index] = true;
        }
    }
    return installed;
}

// An installed fix or pack that carries the component or fixed the problem.
struct Match {
    const InstalledRelease* release;
    const HIST__ITEM* item;
    const char* value;    // the component or the problem as recorded
    std::string file;     // the component where it lies: the release's location joined with it
    bool inPlace = true;  // no later installed record of the release carries it too
};

bool IsGlob(const char* text) {
    return strpbrk(text, "*?[") != nullptr;
}

// The component's path: the release's location and the component, one "/"
// between them; the component alone when the release has no location.
std::string JoinLocation(const char* location, const char* component) {
    std::string_view dir(location != nullptr ? location : "");
    std::string_view file(component);
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    if (dir.empty()) return std::string(file);
    while (file.substr(0, 2) == "./") file.remove_prefix(2);
    while (!file.empty() && file.front() == '/') file.remove_prefix(1);
    return std::string(dir) + "/" + std::string(file);
}

// Whether a component answers what was asked for: the component as
// recorded, its path, its base name (for a name without "/"), or a glob
// over any of them.
bool ComponentAnswers(const char* wanted, const char* component, const std::string& path) {
    const char* slash = strrchr(component, '/');
    const char* base = slash != nullptr ? slash + 1 : component;
    const bool named = strchr(wanted, '/') == nullptr;
    if (IsGlob(wanted)) {
        return fnmatch(wanted, component, 0) == 0 || fnmatch(wanted, path.c_str(), 0) == 0 ||
               (named && fnmatch(wanted, base, 0) == 0);
    }
    return strcmp(wanted, component) == 0 || path == wanted || (named && strcmp(wanted, base) == 0);
}

// The installed records of the release open on cb whose components (or
// faults fixed) answer one of `wanted`; `found` marks each that did.
void FindMatches(HIST__CB* cb, const InstalledRelease& r, bool byComponent,
                 const std::vector<const char*>& wanted, std::vector<bool>& found,
                 std::vector<Match>& matches) {
    const std::vector<bool> installed = InstalledRecords(cb);
    const char* location = byComponent ? ReadReleaseState(cb).location : nullptr;
    const size_t first = matches.size();
    for (size_t i = 0; i < installed.size(); ++i) {
        if (!installed[i]) continue;
        const auto* item = static_cast<const HIST__ITEM*>(cb->ItemArray.Buf[i]);
        char** list = byComponent ? item->FixDetails : item->FaultsFixed;
        for (int k = 0; list != nullptr && list[k] != nullptr; ++k) {
            const std::string file = byComponent ? JoinLocation(location, list[k]) : "";
            bool answers = false;
            for (size_t w = 0; w < wanted.size(); ++w) {
                const bool hit = byComponent ? ComponentAnswers(wanted[w], list[k], file)
                                             : strcmp(wanted[w], list[k]) == 0;
                if (hit) found[w] = true;
                answers = answers || hit;
            }
            if (answers) matches.push_back({&r, item, list[k], file});
        }
    }
    // The file of a later record lies over the earlier one's.
    for (size_t a = first; a < matches.size(); ++a) {
        for (size_t b = a + 1; b < matches.size() && matches[a].inPlace; ++b) {
            if (matches[b].file == matches[a].file && matches[b].item != matches[a].item)
                matches[a].inPlace = false;
        }
    }
}

// Whether another match of the same file stands beside this one.
bool Shared(const std::vector<Match>& matches, const Match& m) {
    for (const Match& other : matches) {
        if (&other != &m && other.release == m.release && other.file == m.file) return true;
    }
    return false;
}

void PrintMatch(bool json, const std::vector<Match>& matches, const Match& m, bool byComponent) {
    const HIST__FILE* file = &m.release->file;
    const std::string release = ReleaseName(file->Major, file->Minor);
    const std::string version = VersionName(file, m.item);
    const char* type = HistTypeToString(m.item->Type, 1);
    if (json) {
        JsonObject o;
        o.Text("product", file->Name)
            .Text("release", release.c_str())
            .Text("type", type)
            .Text("version", version.c_str())
            .Text(byComponent ? "component" : "problem", m.value);
        if (byComponent) o.Text("file", m.file).Bool("in_place", m.inPlace);
        o.Text("user", m.item->UserName)
            .Text("date", m.item->Date)
            .Text("time", m.item->Time)
            .Line();
        return;
    }
    PutValue(file->Name);
    printf(" %s %s ", release.c_str(), type);
    PutValue(version);
    if (byComponent) {
        fputc(' ', stdout);
        PutValue(m.file);
        // Of several fixes that shipped the file, the last one's copy is there.
        if (Shared(matches, m)) fputs(m.inPlace ? " (in place)" : " (replaced)", stdout);
    }
    fputc('\n', stdout);
}

}  // namespace

int DoLog(const Options& options) {
    if (options.Version != nullptr) ErrExit("--log takes a product, not a version");
    Window window;
    const auto bound = [](const char* text, bool end, long long& minutes) {
        if (text != nullptr && !WindowMinutes(text, end, minutes))
            ErrExit("%s is not a date of the form DD/MM/YY, YYYY-MM-DD or YYYY-MM-DDTHH:MM", text);
    };
    bound(options.Since, false, window.since);
    bound(options.Until, true, window.until);

    HIST__CB* master = nullptr;
    std::vector<InstalledRelease> releases = InstalledReleases(master, options.Product);
    if (options.Product != nullptr && !ProductRecorded(master, options.Product))
        return UnknownProduct(master, options.Product);

    bool failed = false;
    const std::vector<OpenedRelease> opened = OpenReleases(releases, &failed);
    std::vector<LogFile> files = ReadLogFiles(master, options.Product, opened);
    MarkWithoutEffect(files);
    PrintMerged(options.Json != 0, files, window);

    CloseReleases(opened);
    HistClose(master);
    return failed ? kExitError : kExitOk;
}

int DoOwner(const Options& options) {
    const bool byComponent = !options.Components.empty();
    if (options.Version != nullptr)
        ErrExit("%s takes a product, not a version", byComponent ? "--owner" : "--fixed");
    const std::vector<const char*> wanted =
        byComponent ? options.Components : std::vector<const char*>{options.Problem};

    HIST__CB* master = nullptr;
    std::vector<InstalledRelease> releases = InstalledReleases(master, options.Product);
    // kExitYes is the answer "found" here: an unknown product is an error instead.
    if (options.Product != nullptr && !ProductRecorded(master, options.Product)) {
        HistClose(master);
        ErrExit("No release of %s is recorded", options.Product);
    }

    std::vector<Match> matches;
    std::vector<bool> found(wanted.size(), false);
    bool failed = false;
    const std::vector<OpenedRelease> opened = OpenReleases(releases, &failed);
    for (const OpenedRelease& o : opened)
        FindMatches(o.cb, *o.release, byComponent, wanted, found, matches);

    for (const Match& m : matches) PrintMatch(options.Json != 0, matches, m, byComponent);
    // Of several files asked for, those nothing carries are named.
    for (size_t w = 0; w < wanted.size() && wanted.size() > 1; ++w) {
        if (!found[w]) Say("qmxhist: no installed fix or pack carries %s\n", wanted[w]);
    }
    CloseReleases(opened);
    HistClose(master);
    // What was found is printed; the answer is not whole without every release.
    if (failed) return kExitError;
    return matches.empty() ? kExitOk : kExitYes;
}

}  // namespace qmx::tool
