// --facts: what is installed on this machine as one JSON object, for a fleet
// tool's local facts (an executable in Ansible's facts.d prints it).
//
//   {"qmxhist": {"store": ..., "version": ...},
//    "orvell": {"latest": "9.0", "releases": {"9.0": {...}, ...}}, ...}
//
// Products are keyed by their name in lower case, as their files are named,
// whatever case the installers wrote.
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "hist_internal.h"
#include "tool.h"

namespace qmx::tool {

namespace {

// The key of the tool's own facts beside the products'.
constexpr const char* kToolKey = "qmxhist";

bool IsVersionRecord(const HIST__ITEM* item) {
    return item->Type == HIST_TYPE_PR || item->Type == HIST_TYPE_SP || item->Type == HIST_TYPE_SS;
}

std::string Reference(const HIST__FILE* file, const HIST__ITEM* item) {
    return HistFixRef(file->Major, file->Minor, item->ServicePack, item->Number);
}

// One installed release's facts, from its history file open on cb.
std::string ReleaseFacts(const HIST__FILE* file, HIST__CB* cb) {
    HIST__ITEM* item = nullptr;
    // The current version, as -y names it: the last product or pack record
    // of the current view, and the packs in force.
    HistFilter(cb, HIST_FILTER_CURRENT);
    HistRewind(cb);
    const HIST__ITEM* current = nullptr;
    std::vector<std::string> packs;
    while (HistNextItem(cb, &item)) {
        if (!IsVersionRecord(item)) continue;
        current = item;
        if (item->Type != HIST_TYPE_PR && item->Installed) packs.push_back(Reference(file, item));
    }
    // The fixes installed, inside packs or on their own.
    HistFilter(cb, HIST_FILTER_FIXES);
    HistRewind(cb);
    std::vector<std::string> fixes;
    while (HistNextItem(cb, &item)) {
        if (item->Type == HIST_TYPE_FX && item->Installed) fixes.push_back(Reference(file, item));
    }
    // The last record of the file is its last change.
    HistFilter(cb, HIST_FILTER_ALL);
    HistRewind(cb);
    const HIST__ITEM* last = nullptr;
    while (HistNextItem(cb, &item)) last = item;

    JsonObject facts;
    if (current != nullptr) {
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
    facts.List("fixes", fixes).List("packs", packs);
    if (last != nullptr) {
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

// The facts of every installed release; false when one could not be told
// (named on stderr; the rest are still told).
bool CollectFacts(const std::vector<InstalledRelease>& releases,
                  std::vector<ProductFacts>& products) {
    bool told = true;
    for (const InstalledRelease& r : releases) {
        std::string key = qmx::common::ToLower(r.file.Name);
        if (key == kToolKey) {
            fprintf(stderr, "qmxhist: the product %s is left out: its key holds the tool's facts\n",
                    r.file.Name);
            told = false;
            continue;
        }
        HIST__CB* cb = nullptr;
        bool missing = false;
        if (int rc = OpenRelease(&r.file, &cb, &missing); rc != 0) {
            if (missing) continue;  // --check names a master entry without its file
            FileErrorLines(&r.file, rc);
            told = false;
            continue;
        }
        std::string facts = ReleaseFacts(&r.file, cb);
        HistClose(cb);
        AddReleaseFacts(products, key, r.file, std::move(facts));
    }
    return told;
}

// The tool's own facts and the products', as one line.
void PrintFacts(const std::vector<ProductFacts>& products) {
    char store[HIST_PATH_SIZE];
    if (GetHistoryDirectory(store, sizeof store) != 0) store[0] = '\0';
    JsonObject all;
    all.Raw(kToolKey, JsonObject().Text("store", store).Text("version", QMXHIST_VERSION).Take());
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

int DoFacts(const Options& options) {
    HIST__CB* master = nullptr;
    const std::vector<InstalledRelease> releases = InstalledReleases(master, options.Product);
    std::vector<ProductFacts> products;
    // The rest is still told; the exit status says what is not.
    const bool failed = !CollectFacts(releases, products);
    PrintFacts(products);

    const bool unknown = options.Product != nullptr && !ProductRecorded(master, options.Product);
    HistClose(master);
    if (failed) return 4;
    if (unknown) {
        NotRecordedNotice(options.Product);
        return 1;
    }
    return 0;
}

}  // namespace qmx::tool
