// --facts: what is installed on this machine as one JSON object, for a fleet
// tool's local facts (an executable in Ansible's facts.d prints it).
//
//   {"qmxhist": {"store": ..., "version": ..., "present": ..., "sound": ...,
//                "errors": [{"path": ..., "line": ..., "reason": ...}]},
//    "orvell": {"latest": "9.0", "releases": {"9.0": {...}, ...}}, ...}
//
// Products are keyed by their name in lower case, as their files are named,
// whatever case the installers wrote. A fleet tool drops every fact of a
// script that exits non-zero, so what cannot be read goes into the object
// and the exit status stays 0 unless --strict asks otherwise.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "qmxhist_face.h"
#include "tool.h"

namespace qmx::tool {

namespace {

// The key of the tool's own facts beside the products'.
constexpr const char* kToolKey = "qmxhist";

std::vector<std::string> FixObjects(const HIST__FILE* file,
                                    const std::vector<const HIST__ITEM*>& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const HIST__ITEM* item : items) out.push_back(FixJson(file, item));
    return out;
}

// One installed release's facts.
std::string ReleaseFacts(const HIST__FILE* file, const ReleaseState& state) {
    JsonObject facts;
    if (const HIST__ITEM* current = state.current; current != nullptr) {
        const char letter = StatusLetter(current->Status);
        const char status[2] = {letter, '\0'};
        facts.Text("version", VersionName(file, current).c_str())
            .Text("status", letter != ' ' ? status : nullptr)
            .Text("location", current->TargetLocation)
            .Int("service_pack", current->ServicePack)
            .Int("build", current->Number);
    } else {
        facts.Text("version", nullptr)
            .Text("status", nullptr)
            .Text("location", nullptr)
            .Int("service_pack", 0)
            .Int("build", 0);
    }
    facts.Array("fixes", FixObjects(file, state.fixes))
        .Array("packs", FixObjects(file, state.packs));
    if (const HIST__ITEM* last = state.last; last != nullptr) {
        const std::string when = IsoWhen(last->Date, last->Time);
        facts.Raw("last_change", JsonObject()
                                     .Text("date", last->Date)
                                     .Text("time", last->Time)
                                     .Text("when", when.empty() ? nullptr : when.c_str())
                                     .Text("user", last->UserName)
                                     .Take());
    } else {
        facts.Raw("last_change", "null");
    }
    return facts.Take();
}

struct ProductFacts {
    std::string key;
    std::vector<std::pair<std::string, std::string>> releases;  // name, facts
    int major = 0, minor = 0;                                   // the highest release
};

// Files one release's facts under its product, the product keyed in lower
// case; the same release under another spelling is told once.
void AddReleaseFacts(std::vector<ProductFacts>& products, const std::string& key,
                     const HIST__FILE& file, std::string facts) {
    ProductFacts* product = nullptr;
    for (ProductFacts& p : products) {
        if (p.key == key) product = &p;
    }
    if (product == nullptr) {
        products.push_back({key, {}, file.Major, file.Minor});
        product = &products.back();
    }
    const std::string name = ReleaseName(file.Major, file.Minor);
    bool known = false;
    for (const auto& [release, ignored] : product->releases) known = known || release == name;
    if (known) return;  // its file is the same
    product->releases.emplace_back(name, std::move(facts));
    if (file.Major > product->major ||
        (file.Major == product->major && file.Minor > product->minor)) {
        product->major = file.Major;
        product->minor = file.Minor;
    }
}

std::vector<std::string> ErrorsJson(const std::vector<ReadError>& errors) {
    std::vector<std::string> out;
    for (const ReadError& e : errors) {
        JsonObject o;
        o.Text("path", e.path);
        if (e.line > 0) {
            o.Int("line", static_cast<long long>(e.line));
        } else {
            o.Raw("line", "null");
        }
        out.push_back(o.Text("reason", e.reason).Take());
    }
    return out;
}

// The tool's own facts and the products', as one line.
void PrintFacts(const StoreSurvey& survey, const std::vector<ProductFacts>& products, int sound) {
    char store[HIST_PATH_SIZE];
    if (qmxhist::GetHistoryDirectory(store, sizeof store) != 0) store[0] = '\0';
    JsonObject tool;
    tool.Text("store", store)
        .Text("version", QMXHIST_VERSION)
        .Bool("present", survey.present)
        .Raw("sound", sound < 0          ? "null"
                      : sound == kExitOk ? "true"
                                         : "false")
        .Array("errors", ErrorsJson(survey.errors));
    JsonObject all;
    all.Raw(kToolKey, tool.Take());
    for (const ProductFacts& p : products) {
        JsonObject byRelease;
        for (const auto& [name, facts] : p.releases) byRelease.Raw(name.c_str(), facts);
        all.Raw(p.key.c_str(), JsonObject()
                                   .Text("latest", ReleaseName(p.major, p.minor).c_str())
                                   .Raw("releases", byRelease.Take())
                                   .Take());
    }
    all.Line();
}

}  // namespace

StoreSurvey::~StoreSurvey() {
    for (SurveyedRelease& r : releases) HistClose(r.cb);
    HistClose(master);
}

void StoreSurvey::Fail(const std::string& path, size_t line, const std::string& reason) {
    errors.push_back({path, line, reason});
}

namespace {

// Why a history file does not read, with the line of its first bad record
// when the library could not parse it.
void NameUnreadable(StoreSurvey& survey, const char* path, const char* name, int code, int err) {
    survey.errors.push_back(UnreadableFile(path, name, code, err));
}

}  // namespace

void SurveyStore(const char* product, StoreSurvey& survey) {
    survey.present = HistoryFolderExists();
    int rc = 0, err = 0;
    std::vector<InstalledRelease> installed;
    if (!ReadInstalledReleases(survey.master, product, installed, rc, err)) {
        char path[HIST_PATH_SIZE];
        MasterPath(path);
        NameUnreadable(survey, path, strrchr(path, '/') + 1, rc, err);
        return;
    }
    for (const InstalledRelease& r : installed) {
        char path[HIST_PATH_SIZE];
        if (!ReleasePath(&r.file, path)) {
            survey.Fail(qmx::common::OrEmpty(r.file.Name), 0, kBadProductName);
            continue;
        }
        HIST__CB* cb = nullptr;
        bool missing = false;
        if (int code = OpenRelease(&r.file, &cb, &missing); code != 0) {
            if (missing) continue;  // --check names a master entry without its file
            NameUnreadable(survey, path, strrchr(path, '/') + 1, code, SystemError(code, errno));
            continue;
        }
        survey.releases.push_back({r, cb, ReadReleaseState(cb)});
    }
}

void SayUnreadable(const StoreSurvey& survey) {
    if (survey.errors.empty()) return;
    const ReadError& first = survey.errors.front();
    std::string line = "qmxhist: cannot read " + first.path;
    // Appended piece by piece: GCC 12 at -O3 takes ":" + std::to_string()
    // for an overlapping copy (-Wrestrict).
    if (first.line > 0) line.append(":").append(std::to_string(first.line));
    line.append(": ").append(first.reason);
    if (survey.errors.size() > 1)
        line.append(" (and ").append(std::to_string(survey.errors.size() - 1)).append(" more)");
    Say("%s\n", line.c_str());
}

int DoFacts(const Options& options) {
    StoreSurvey survey;
    SurveyStore(options.Product, survey);
    std::vector<ProductFacts> products;
    for (const SurveyedRelease& r : survey.releases) {
        std::string key = qmx::common::ToLower(r.release.file.Name);
        char path[HIST_PATH_SIZE];
        if (key == kToolKey && ReleasePath(&r.release.file, path)) {
            survey.Fail(path, 0, "left out: the product's key holds the tool's own facts");
            continue;
        }
        AddReleaseFacts(products, key, r.release.file, ReleaseFacts(&r.release.file, r.state));
    }
    // What --check would say of the store; nothing to say of one not there.
    const int sound = survey.present ? CheckStoreQuietly() : -1;
    PrintFacts(survey, products, sound);
    SayUnreadable(survey);

    const bool unknown = options.Product != nullptr && survey.errors.empty() &&
                         !ProductRecorded(survey.master, options.Product);
    if (unknown) NotRecordedNotice(options.Product);
    if (!options.Strict) return kExitOk;
    if (!survey.errors.empty()) return kExitError;
    return unknown ? kExitNone : kExitOk;
}

}  // namespace qmx::tool
