// The summary file Summary.ini: the installed version of every product.
//
// The file is built under a temporary name in the history directory and
// renamed over the old one only when complete, so readers never see half a
// summary and a failed run leaves the previous summary in place. The folder
// is synced after the rename, so the new summary outlives a crash, and each
// run removes the temporary files of runs that were killed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/durable.h"
#include "common/text.h"
#include "tool.h"

namespace qmx::tool {

namespace {

bool IsVersionRecord(const HIST__ITEM* item) {
    return item->Type == HIST_TYPE_PR || item->Type == HIST_TYPE_SP || item->Type == HIST_TYPE_SS;
}

// The keys of a version block, for a record and the release it belongs to
// (major and minor come from the release, not from the record).
struct VersionBlock {
    char status;
    int major, minor, servicePack, build;
    std::string version, easyVersion, easyCompare;
};

VersionBlock MakeVersionBlock(const HIST__FILE* release, const HIST__ITEM* item) {
    VersionBlock b{StatusLetter(item->Status),
                   release->Major,
                   release->Minor,
                   item->ServicePack,
                   item->Number,
                   "",
                   "",
                   ""};
    char text[128];
    snprintf(text, sizeof text, "%c%d.%d.%d.%d", b.status, b.major, b.minor, b.servicePack,
             b.build);
    b.version = text;
    snprintf(text, sizeof text, "%c%d.%d", b.status, b.major, b.minor);
    b.easyVersion = text;
    if (b.servicePack != 0) b.easyVersion += " SP " + std::to_string(b.servicePack);
    if (item->Status == 1) b.easyVersion += " Build " + std::to_string(b.build);
    snprintf(text, sizeof text, "EC%02d.%02d.%03d.%03d%c", b.major, b.minor, b.servicePack, b.build,
             b.status);
    b.easyCompare = text;
    return b;
}

// Receives the summary one piece at a time: a section head, the version
// block under it, and the end of each product.
struct SummarySink {
    virtual ~SummarySink() = default;
    virtual void Section(const char* name) = 0;
    virtual void Block(const VersionBlock& block) = 0;
    virtual void EndProduct() = 0;
};

// One product's sections. A release the master lists whose file cannot be
// read gives none: the error names the file and why on stderr, and false
// tells the caller that the summary is not whole (and is not written).
bool WalkRelease(SummarySink& sink, const HIST__ITEM* entry) {
    HIST__FILE release = {};
    release.Name = entry->Comment;
    release.Major = entry->ServicePack;
    release.Minor = entry->Number;

    HIST__CB* cb = nullptr;
    errno = 0;
    if (int rc = HistOpen(&cb, &release, HIST_MODE_READ, 1); rc != 0) {
        const int err = errno;
        if (cb != nullptr) HistClose(cb);
        errno = err;
        FileErrorLines(&release, rc);
        return false;
    }

    sink.Section(entry->Comment);
    // The database product reports its base release and, separately, the
    // service pack on top of it; other products report only what is current.
    const bool twoPass = qmx::common::IEquals(qmx::common::OrEmpty(entry->Comment), "orvell");

    HistFilter(cb, HIST_FILTER_CURRENT);
    HIST__ITEM* item = nullptr;
    const HIST__ITEM* taken = nullptr;
    while (HistNextItem(cb, &item)) {
        if (!IsVersionRecord(item)) continue;
        taken = item;
        if (twoPass) break;
    }
    if (taken != nullptr) sink.Block(MakeVersionBlock(&release, taken));

    if (twoPass) {
        const HIST__ITEM* servicePack = nullptr;
        while (HistNextItem(cb, &item)) {
            if (IsVersionRecord(item)) servicePack = item;
        }
        if (servicePack != nullptr) {
            sink.Section("Orvell Service Pack");
            sink.Block(MakeVersionBlock(&release, servicePack));
        }
    }

    HistClose(cb);
    sink.EndProduct();
    return true;
}

// Every product of the master file, highest release first as the filter
// gives them. False when a listed release could not be read (the others are
// still there).
bool WalkSummary(SummarySink& sink, HIST__CB* master, const char* product) {
    HistFilterMaster(master, product, HIST_FILTER_HIGHEST);
    HIST__ITEM* entry = nullptr;
    bool whole = true;
    while (HistNextItem(master, &entry)) {
        if (entry->Comment == nullptr) continue;  // no product name, no file to read
        if (!WalkRelease(sink, entry)) whole = false;
    }
    return whole;
}

// Summary.ini itself.
class IniSink : public SummarySink {
  public:
    explicit IniSink(FILE* out) : out_(out) {}
    void Section(const char* name) override {
        // Sections after the first of a product are set apart by an empty line.
        fprintf(out_, sectionsOfProduct_++ > 0 ? "\n[%s]\n" : "[%s]\n", name);
    }
    void Block(const VersionBlock& b) override {
        fprintf(out_, "Version=%s\n", b.version.c_str());
        fprintf(out_, "Status=%c\n", b.status);
        fprintf(out_, "Major=%d\n", b.major);
        fprintf(out_, "Minor=%d\n", b.minor);
        fprintf(out_, "ServicePack=%d\n", b.servicePack);
        fprintf(out_, "Build=%d\n", b.build);
        fprintf(out_, "EasyVersion=%s\n", b.easyVersion.c_str());
        fprintf(out_, "EasyCompare=%s\n", b.easyCompare.c_str());
    }
    void EndProduct() override {
        fputc('\n', out_);
        sectionsOfProduct_ = 0;
    }

  private:
    FILE* out_;
    int sectionsOfProduct_ = 0;
};

}  // namespace

bool IsSummaryTemp(const char* name) {
    char path[HIST_PATH_SIZE];
    GetIniFilePath(path);
    const char* slash = strrchr(path, '/');
    return slash != nullptr && common::IsTempName(name, slash + 1);
}

namespace {

// Where the summary goes: the history folder, open, and the summary's name
// in it.
struct SummaryPlace {
    std::string path;  // the summary's full path, for the error lines
    std::string summary;
    int dir = -1;
};

[[noreturn]] void OpenFailed(const SummaryPlace& place, int err) {
    ErrExitAt(place.path.c_str(), err, nullptr, nullptr, "Open of %s failed %d", place.path.c_str(),
              err);
}

[[noreturn]] void WriteFailed(const SummaryPlace& place, int err) {
    ErrExitAt(place.path.c_str(), err, nullptr, nullptr, "Write of %s failed %d",
              place.path.c_str(), err);
}

// Opens the history folder; the folder is the library's own, so a link in
// its place is not followed.
SummaryPlace OpenSummaryFolder() {
    char path[HIST_PATH_SIZE];
    GetIniFilePath(path);
    SummaryPlace place;
    place.path = path;
    // No store path (the base directory cannot be named): nothing to write.
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) OpenFailed(place, ENOENT);
    const std::string folder(path, static_cast<size_t>(slash - path));
    place.summary = slash + 1;
    place.dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (place.dir < 0) OpenFailed(place, errno);
    return place;
}

// A new temporary file for this run's summary, as a stream.
FILE* OpenSummaryTemp(const SummaryPlace& place, common::TempFile& tmp) {
    if (!tmp.CreateFor(place.dir, place.summary, 0644)) {
        int err = errno;
        close(place.dir);
        OpenFailed(place, err);
    }
    // Readable by all, writable by the owner, whatever the umask.
    tmp.SetMode(0644);
    FILE* out = tmp.Stream("w");
    if (out == nullptr) {
        int err = errno;
        tmp.Discard();
        close(place.dir);
        OpenFailed(place, err);
    }
    return out;
}

// The master file for the walk; on failure the temporary file goes again.
HIST__CB* OpenSummaryMaster(const SummaryPlace& place, common::TempFile& tmp) {
    HIST__CB* master = nullptr;
    errno = 0;
    int rc = HistOpenMaster(&master);
    if (rc == 0) return master;
    const int masterErr = SystemError(rc, errno);
    tmp.Discard();
    close(place.dir);
    char masterPath[HIST_PATH_SIZE];
    MasterPath(masterPath);
    ErrExitAt(masterPath, masterErr, HistErrToString(rc), nullptr, "Master file: %s",
              HistErrToString(rc));
}

// Puts the written summary in place of the old one (TempFile::Commit).
void CommitSummary(const SummaryPlace& place, common::TempFile& tmp) {
    if (int err = tmp.Commit(place.summary)) {
        close(place.dir);
        WriteFailed(place, err);
    }
}

}  // namespace

int DoSummaryIni(const Options& options) {
    const SummaryPlace place = OpenSummaryFolder();
    common::RemoveStaleTemps(place.dir, place.summary);
    common::TempFile tmp;
    FILE* out = OpenSummaryTemp(place, tmp);
    HIST__CB* master = OpenSummaryMaster(place, tmp);

    IniSink ini(out);
    const bool whole = WalkSummary(ini, master, options.Product);
    HistClose(master);
    if (!whole) {
        // A summary that leaves out a release would tell its readers the
        // release is not there: the previous one stays, and every release
        // that could not be read has been named.
        tmp.Discard();
        close(place.dir);
        return kExitError;
    }

    CommitSummary(place, tmp);
    close(place.dir);
    return kExitOk;
}

}  // namespace qmx::tool
