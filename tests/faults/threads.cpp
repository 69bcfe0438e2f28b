// threads: writers and readers in one process, through the public C
// interface only, with fixed counts. Writers append fixes to one shared
// release and install and remove releases of their own (each a pair of
// master records); readers walk the shared release and ask the flat
// interface while they run. At the end every record is there exactly once,
// in its writer's order, and every reader saw only whole records and never
// fewer than before. Run with TMPDIR naming a scratch folder; exit 0 when all
// holds, 1 with a line per fault otherwise. Built under ThreadSanitizer by
// the tsan preset, where any unsynchronised access fails the run as well.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qmxhist.h"
#include "testing/scratch_dir.h"

namespace {

constexpr int kWriters = 4;
constexpr int kFixes = 150;        // per writer, into the shared release
constexpr int kReleaseEvery = 15;  // a writer installs and removes a release of its own this often
constexpr int kReaders = 3;
constexpr int kRounds = 40;  // walks of the shared release per reader

const char* const kProduct = "thr";

std::mutex faultsMutex;
std::vector<std::string> faults;

void Fault(const std::string& what) {
    std::lock_guard<std::mutex> lock(faultsMutex);
    faults.push_back(what);
}

std::string Id(int writer, int fix) {
    return std::string("w") + std::to_string(writer) + std::string("-") + std::to_string(fix);
}

// A fix's item version: the writer is the service pack, and the number is
// unique across writers (a later fix of the same number supersedes an
// earlier one whatever its pack), so the version alone says whose it is.
int FixNumber(int writer, int fix) {
    return writer * kFixes + fix + 1;
}
std::string FixVersion(int writer, int fix) {
    return std::string("T1.0.") + std::to_string(writer + 1) + std::string(".") +
           std::to_string(FixNumber(writer, fix));
}

int AppendFlat(const std::string& product, const std::string& version, const char* type,
               const char* op, const std::string& id) {
    return HistAppendFlat(product.c_str(), version.c_str(), type, op, "admin", nullptr, nullptr,
                          id.c_str(), nullptr, nullptr, id.c_str(), "lib/a.so;lib/b.so", "F1;F2",
                          nullptr);
}

void Writer(int w) {
    const std::string own = std::string("thrw") + std::to_string(w);
    for (int i = 0; i < kFixes; ++i) {
        const std::string id = Id(w, i);
        if (int rc = AppendFlat(kProduct, FixVersion(w, i), "FX", "I", id); rc != 0)
            Fault(std::string("writer ") + std::to_string(w) + ": fix " + id + " answered " +
                  std::to_string(rc));
        if (i % kReleaseEvery == 0) {
            const std::string version =
                std::string("T2.") + std::to_string(i / kReleaseEvery) + ".0.1";
            if (int rc = AppendFlat(own, version, "PR", "I", id); rc != 0)
                Fault(own + " " + version + std::string(" install answered ") + std::to_string(rc));
            if (int rc = AppendFlat(own, version, "PR", "U", id); rc != 0)
                Fault(own + " " + version + std::string(" removal answered ") + std::to_string(rc));
        }
    }
}

// A record of the shared release is whole when its bespoke id, comment and
// item version all name the same writer and fix.
bool Whole(const HIST__ITEM* item) {
    if (item->Type == HIST_TYPE_PR) return true;
    int w = -1, i = -1;
    char end = 0;
    if (item->BespokeID == nullptr || std::sscanf(item->BespokeID, "w%d-%d%c", &w, &i, &end) != 2)
        return false;
    return item->Type == HIST_TYPE_FX && item->Comment != nullptr && Id(w, i) == item->Comment &&
           item->ServicePack == w + 1 && item->Number == FixNumber(w, i) &&
           item->FixDetails != nullptr && item->FaultsFixed != nullptr;
}

void Reader(int r) {
    HIST__FILE file{const_cast<char*>(kProduct), 1, 0};
    int seen = 0;
    std::string lastFix;
    for (int round = 0; round < kRounds; ++round) {
        const std::string who = std::string("reader ") + std::to_string(r) +
                                std::string(" round ") + std::to_string(round);
        HIST__CB* cb = nullptr;
        int rc = HistOpen(&cb, &file, HIST_MODE_READ, 1);
        if (rc != 0) {
            Fault(who + std::string(": open answered ") + std::to_string(rc));
            if (cb != nullptr) HistClose(cb);
            continue;
        }
        HistFilter(cb, HIST_FILTER_ALL);
        int count = 0;
        HIST__ITEM* item = nullptr;
        while (HistNextItem(cb, &item) != 0) {
            ++count;
            if (!Whole(item)) Fault(who + ": a torn or mixed record");
            if (item->Type == HIST_TYPE_FX)
                lastFix = std::string("T1.0.") + std::to_string(item->ServicePack) + "." +
                          std::to_string(item->Number);
        }
        HistClose(cb);
        if (count < seen)
            Fault(who + std::string(": ") + std::to_string(count) + std::string(" records after ") +
                  std::to_string(seen));
        seen = count;
        if (int q = HistQueryFlat(kProduct, "T1.0", "PR"); q != HIST_QUERY_INSTALLED)
            Fault(who + std::string(": the release answered ") + std::to_string(q) +
                  ", not installed");
        // A fix once read stays installed.
        if (!lastFix.empty()) {
            if (int q = HistQueryFlat(kProduct, lastFix.c_str(), "FX"); q != HIST_QUERY_INSTALLED)
                Fault(who + ": fix " + lastFix + std::string(" read before, now answered ") +
                      std::to_string(q));
        }
    }
}

// After the run: each writer's fixes in the shared release exactly once and
// in order, the master holding exactly the release installs and removals.
void CheckFinal() {
    HIST__FILE file{const_cast<char*>(kProduct), 1, 0};
    HIST__CB* cb = nullptr;
    if (int rc = HistOpen(&cb, &file, HIST_MODE_READ, 1); rc != 0) {
        Fault(std::string("final open answered ") + std::to_string(rc));
        if (cb != nullptr) HistClose(cb);
        return;
    }
    HistFilter(cb, HIST_FILTER_ALL);
    std::vector<int> next(kWriters, 0);
    int products = 0, lost = 0, duplicated = 0, stray = 0;
    HIST__ITEM* item = nullptr;
    while (HistNextItem(cb, &item) != 0) {
        if (item->Type == HIST_TYPE_PR) {
            ++products;
            continue;
        }
        const int w = item->ServicePack - 1, i = item->Number - 1 - w * kFixes;
        if (!Whole(item) || w < 0 || w >= kWriters || i < 0 || i >= kFixes) {
            ++stray;
        } else if (i < next[w]) {
            ++duplicated;
        } else {
            lost += i - next[w];
            next[w] = i + 1;
        }
    }
    HistClose(cb);
    for (int w = 0; w < kWriters; ++w) lost += kFixes - next[w];
    std::printf("threads: %d writers x %d fixes, %d readers x %d walks: %d lost, %d duplicated\n",
                kWriters, kFixes, kReaders, kRounds, lost, duplicated);
    if (products != 1)
        Fault(std::string("the shared release holds ") + std::to_string(products) + " PR records");
    if (lost != 0) Fault(std::to_string(lost) + " fixes lost or out of order");
    if (duplicated != 0) Fault(std::to_string(duplicated) + " fixes duplicated");
    if (stray != 0) Fault(std::to_string(stray) + " records no writer wrote");

    HIST__CB* master = nullptr;
    if (int rc = HistOpenMaster(&master); rc != 0) {
        Fault(std::string("final master open answered ") + std::to_string(rc));
        if (master != nullptr) HistClose(master);
        return;
    }
    HistFilterMaster(master, nullptr, HIST_FILTER_ALL);
    int installs = 0, removals = 0;
    while (HistNextItem(master, &item) != 0)
        ++(item->Operation == HIST_OP_INSTALL ? installs : removals);
    HistClose(master);
    const int pairs = kWriters * ((kFixes + kReleaseEvery - 1) / kReleaseEvery);
    if (installs != pairs + 1 || removals != pairs)
        Fault(std::string("master holds ") + std::to_string(installs) + " installs and " +
              std::to_string(removals) + std::string(" removals, want ") +
              std::to_string(pairs + 1) + " and " + std::to_string(pairs));
}

}  // namespace

int main() {
    const qmx::testing::ScratchDir base("qmxthreads");
    if (base.Path().empty()) {
        std::perror("threads: mkdtemp");
        return 2;
    }
    // Set before any thread starts, and never changed while they run.
    setenv("QMXHIST_BASEDIR", base.Path().c_str(), 1);
    int rc = HistInstall();
    if (rc == HIST_INSTALL_DONE) rc = AppendFlat(kProduct, "T1.0.0.1", "PR", "I", "setup");
    if (rc != 0) {
        std::fprintf(stderr, "threads: the store could not be set up (%d)\n", rc);
        return 2;
    }

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) threads.emplace_back(Writer, w);
    for (int r = 0; r < kReaders; ++r) threads.emplace_back(Reader, r);
    for (std::thread& t : threads) t.join();
    CheckFinal();

    for (const std::string& f : faults) std::fprintf(stderr, "threads: %s\n", f.c_str());
    return faults.empty() ? 0 : 1;
}
