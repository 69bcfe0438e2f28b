// The operator's questions over the whole store: what changed and when
// (--log), and which installed fix or pack carries a component or fixed a
// problem (--owner, --fixed).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <queue>
#include <string>
#include <vector>

#include "common/text.h"
#include "tool.h"

namespace qmx::tool {

namespace {

// One record of the log: where it comes from and where it sorts.
struct LogEntry {
    long long key;  // minutes of its date and time, or those of the record before it
    bool timed;     // its own date and time read
    const HIST__ITEM* item;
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
        JsonObject()
            .Text("when", when.empty() ? nullptr : when.c_str())
            .Text("date", it->Date)
            .Text("time", it->Time)
            .Text("product", release.Name)
            .Text("release", releaseName.c_str())
            .Text("file", file.master ? "master" : "release")
            .Text("type", type.c_str())
            .Text("version", version.c_str())
            .Text("operation", op)
            .Text("user", it->UserName)
            .Text("comment", comment)
            .Line();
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
    fputc('\n', stdout);
}

// Ends the run for a product that no record of the master file names.
int UnknownProduct(HIST__CB* master, const char* product) {
    NotRecordedNotice(product);
    HistClose(master);
    return 1;
}

// The master's records of the product (every product when null), then each
// installed release's records, a file each; `open` keeps the release files
// open while their records are in use.
std::vector<LogFile> ReadLogFiles(HIST__CB* master, const char* product,
                                  const std::vector<InstalledRelease>& releases,
                                  std::vector<HIST__CB*>& open) {
    std::vector<LogFile> files(1);
    files[0].master = true;
    if (master != nullptr) {
        HistFilterMaster(master, product, HIST_FILTER_ALL);
        HistRewind(master);
        HIST__ITEM* item = nullptr;
        while (HistNextItem(master, &item)) AddRecord(files[0], item);
    }
    for (const InstalledRelease& r : releases) {
        HIST__CB* cb = nullptr;
        bool missing = false;
        if (int rc = OpenRelease(&r.file, &cb, &missing); rc != 0) {
            if (missing) continue;  // --check names a master entry without its file
            ErrFile(&r.file, rc);
        }
        open.push_back(cb);
        LogFile file;
        file.release = r.file;
        HistFilter(cb, HIST_FILTER_ALL);
        HIST__ITEM* item = nullptr;
        while (HistNextItem(cb, &item)) AddRecord(file, item);
        files.push_back(std::move(file));
    }
    return files;
}

// Each file in time order, then all of them merged and printed from `since`
// on: ties go to the earlier file (the master first), then to the file's own
// order.
void PrintMerged(bool json, std::vector<LogFile>& files, long long since) {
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
        if (file.entries[h.second].key >= since) PrintLogEntry(json, file, file.entries[h.second]);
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
};

// The installed records of the release open on cb whose components (or
// faults fixed) name `wanted`.
void FindMatches(HIST__CB* cb, const InstalledRelease& r, bool byComponent, const char* wanted,
                 std::vector<Match>& matches) {
    const std::vector<bool> installed = InstalledRecords(cb);
    for (size_t i = 0; i < installed.size(); ++i) {
        if (!installed[i]) continue;
        const auto* item = static_cast<const HIST__ITEM*>(cb->ItemArray.Buf[i]);
        char** list = byComponent ? item->FixDetails : item->FaultsFixed;
        for (int k = 0; list != nullptr && list[k] != nullptr; ++k) {
            if (strcmp(list[k], wanted) == 0) {
                matches.push_back({&r, item});
                break;
            }
        }
    }
}

void PrintMatch(bool json, const Match& m, const char* key, const char* wanted) {
    const HIST__FILE* file = &m.release->file;
    const std::string release = ReleaseName(file->Major, file->Minor);
    const std::string version = VersionName(file, m.item);
    const char* type = HistTypeToString(m.item->Type, 1);
    if (json) {
        JsonObject()
            .Text("product", file->Name)
            .Text("release", release.c_str())
            .Text("type", type)
            .Text("version", version.c_str())
            .Text(key, wanted)
            .Text("user", m.item->UserName)
            .Text("date", m.item->Date)
            .Text("time", m.item->Time)
            .Line();
        return;
    }
    PutValue(file->Name);
    printf(" %s %s ", release.c_str(), type);
    PutValue(version);
    fputc('\n', stdout);
}

}  // namespace

int DoLog(const Options& options) {
    if (options.Version != nullptr) ErrExit("--log takes a product, not a version");
    long long since = LLONG_MIN;
    if (options.Since != nullptr && !DayMinutes(options.Since, since))
        ErrExit("%s is not a date of the form DD/MM/YY", options.Since);

    HIST__CB* master = nullptr;
    std::vector<InstalledRelease> releases = InstalledReleases(master, options.Product);
    if (options.Product != nullptr && !ProductRecorded(master, options.Product))
        return UnknownProduct(master, options.Product);

    std::vector<HIST__CB*> open;
    std::vector<LogFile> files = ReadLogFiles(master, options.Product, releases, open);
    PrintMerged(options.Json != 0, files, since);

    for (HIST__CB* cb : open) HistClose(cb);
    HistClose(master);
    return 0;
}

int DoOwner(const Options& options) {
    const bool byComponent = options.Component != nullptr;
    if (options.Version != nullptr)
        ErrExit("%s takes a product, not a version", byComponent ? "--owner" : "--fixed");
    const char* wanted = byComponent ? options.Component : options.Problem;

    HIST__CB* master = nullptr;
    std::vector<InstalledRelease> releases = InstalledReleases(master, options.Product);
    // 1 is the answer "found" here: an unknown product is an error instead.
    if (options.Product != nullptr && !ProductRecorded(master, options.Product)) {
        HistClose(master);
        ErrExit("No release of %s is recorded", options.Product);
    }

    std::vector<Match> matches;
    std::vector<HIST__CB*> open;
    for (const InstalledRelease& r : releases) {
        HIST__CB* cb = nullptr;
        bool missing = false;
        if (int rc = OpenRelease(&r.file, &cb, &missing); rc != 0) {
            if (missing) continue;
            ErrFile(&r.file, rc);
        }
        open.push_back(cb);
        FindMatches(cb, r, byComponent, wanted, matches);
    }

    for (const Match& m : matches)
        PrintMatch(options.Json != 0, m, byComponent ? "component" : "problem", wanted);
    for (HIST__CB* cb : open) HistClose(cb);
    HistClose(master);
    return matches.empty() ? 0 : 1;
}

}  // namespace qmx::tool
