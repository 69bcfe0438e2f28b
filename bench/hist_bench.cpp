// History store library benchmarks: loading and selecting generated release
// histories of growing length, the flat fix query, the removal query on a
// long dependency chain and on a wide diamond, and the cost of one flat
// append (and, beside it, the cost of the sync that makes each append
// durable). BM_Baseline only reads the file and splits it into lines: the
// floor that loading cannot beat, to compare the others with.
//
// Per-record figures ("per_record", seconds) should stay flat from 1k to
// 100k records: every selection and the removal query are near-linear.
// BM_OpenSelectShape times repeated loads in this process (what a program
// that reads one history after another pays); BM_FreshProcessShape times the
// first load of a fresh process (what a one-shot reader pays) and gives the
// peak memory of that process beside the size of the file it read:
//   hist_bench --benchmark_filter='Shape'
// The shapes are packs, lists, manypacks and removals (see kShapes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "oracle.h"
#include "qmxhist.h"

namespace {

// A scratch store for the whole run, named by QMXHIST_BASEDIR.
class Store {
  public:
    Store() {
        char tmpl[] = "/tmp/qmxhist-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        base_ = tmpl;
        dir_ = base_ + "/Veldmark/history";
        std::filesystem::create_directories(dir_);
        setenv("QMXHIST_BASEDIR", base_.c_str(), 1);
    }
    ~Store() {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string base_;
    std::string dir_;
};

Store& TheStore() {
    static Store store;
    return store;
}

void Record(std::string& out, int type, int op, int sp, int num,
            const std::vector<std::string>& required = {}, bool details = false) {
    char head[128];
    std::snprintf(head, sizeof head,
                  "SP=%d\aN=%d\aT=%d\aO=%d\aST=1\aUN=admin\aD=16/02/06\aT=11:19\a", sp, num, type,
                  op);
    out += head;
    if (details) out += "FD=lib/liborv.so\aFD=bin/orvserv\a";
    for (const std::string& r : required) out += "RF=" + r + "\a";
    out += "\n";
}

std::string Ref(int sp, int num) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "9.0.%d.%04d", sp, num);
    return buf;
}

// A release history the way installers write one: fixes installed (some
// needing earlier ones), fixes removed and re-installed, service packs as
// groups or single records, now and then a pack removed or a new build.
struct Generated {
    std::string text;
    int querySp = 0;  // a fix still installed near the end
    int queryNum = 0;
};

Generated GenerateHistory(int records) {
    std::mt19937 rng(static_cast<unsigned>(records));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Generated g;
    int count = 0;
    int pack = 0;
    int nextFix = 1;
    std::vector<std::pair<int, int>> fixes;  // (sp, num) installed at some point
    auto add = [&](int type, int op, int sp, int num, const std::vector<std::string>& rf = {}) {
        Record(g.text, type, op, sp, num, rf, type == HIST_TYPE_FX);
        ++count;
    };
    add(HIST_TYPE_PR, 1, 0, 1);
    while (count < records) {
        const int r = pick(0, 99);
        if (r < 55 || fixes.empty()) {
            std::vector<std::string> rf;
            if (!fixes.empty() && pick(0, 9) < 3) {
                for (int k = pick(1, 2); k > 0; --k) {
                    auto [sp, num] =
                        fixes[static_cast<size_t>(pick(0, static_cast<int>(fixes.size()) - 1))];
                    rf.push_back(Ref(sp, num));
                }
            }
            if (!fixes.empty() && pick(0, 9) == 0) {
                auto [sp, num] =
                    fixes[static_cast<size_t>(pick(0, static_cast<int>(fixes.size()) - 1))];
                add(HIST_TYPE_FX, 1, sp, num, rf);
            } else {
                fixes.emplace_back(pack, nextFix);
                add(HIST_TYPE_FX, 1, pack, nextFix++, rf);
            }
        } else if (r < 65) {
            auto [sp, num] =
                fixes[static_cast<size_t>(pick(0, static_cast<int>(fixes.size()) - 1))];
            add(HIST_TYPE_FX, 2, sp, num);
        } else if (r < 72) {
            ++pack;
            add(HIST_TYPE_SS, 1, pack, 0);
            for (int k = pick(5, 20); k > 0 && count < records - 1; --k) {
                fixes.emplace_back(pack, nextFix);
                add(HIST_TYPE_FX, 1, pack, nextFix++);
            }
            add(HIST_TYPE_SE, 1, pack, 0);
        } else if (r < 75) {
            add(HIST_TYPE_SP, 1, ++pack, pick(1, 50));
        } else if (r < 77) {
            add(HIST_TYPE_SP, 2, pick(1, pack + 1), 0);
        } else if (r < 79) {
            add(HIST_TYPE_PR, 1, pack, pick(2, 99));
        } else {
            add(HIST_TYPE_CU, 1, pack, pick(0, 9));
        }
    }
    // The queried fix is the last one recorded, installed at the very end.
    g.querySp = pack;
    g.queryNum = nextFix;
    Record(g.text, HIST_TYPE_FX, 1, pack, nextFix, {}, true);
    return g;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// "bench<N>" release 9.0 with a generated history of N records, made once.
const Generated& HistoryFile(int records) {
    static std::map<int, Generated> made;
    auto found = made.find(records);
    if (found != made.end()) return found->second;
    Generated g = GenerateHistory(records);
    WriteFile(TheStore().Path("bench" + std::to_string(records) + "-9.0"), g.text);
    return made.emplace(records, std::move(g)).first->second;
}

std::string ProductOf(int records) {
    return "bench" + std::to_string(records);
}

// "steady<N>" release 9.0: the product record, then fixes; every seventh
// record removes the fix installed just before it, and every thousandth
// starts a service-pack group of ten fixes (the histories of
// bench/tool_bench.sh). Made once.
std::string SteadyHistory(int records) {
    static std::map<int, std::string> made;
    const std::string product = "steady" + std::to_string(records);
    if (made.count(records) != 0) return product;
    std::string text;
    Record(text, HIST_TYPE_PR, 1, 0, 7);
    int lines = 1;
    int fix = 0;
    int sp = 0;
    while (lines < records) {
        if ((lines + 1) % 1000 == 0 && lines + 12 <= records) {
            ++sp;
            Record(text, HIST_TYPE_SS, 1, sp, 0);
            for (int k = 0; k < 10; ++k) Record(text, HIST_TYPE_FX, 1, sp, ++fix, {}, true);
            Record(text, HIST_TYPE_SE, 1, sp, 0);
            lines += 12;
            continue;
        }
        ++lines;
        if (lines % 7 == 0 && fix > 0) {
            Record(text, HIST_TYPE_FX, 2, sp, fix);
            continue;
        }
        ++fix;
        std::vector<std::string> rf;
        if (fix % 50 == 0) rf.push_back(Ref(sp, fix - 1));
        Record(text, HIST_TYPE_FX, 1, sp, fix, rf, true);
    }
    WriteFile(TheStore().Path(product + "-9.0"), text);
    made.emplace(records, product);
    return product;
}

// Histories of other shapes, each release 9.0 of "<shape><N>", made once.
// Every shape starts with the product record, installs fixes and removes
// one now and then; they differ in what grows with the length:
//   packs     fixes in packs of 200 (each numbering its fixes from 1), a
//             service-pack group of ten fixes every 1,000 records, every
//             seventh record a removal;
//   lists     as packs, every fix naming 20 components, 4 faults and 2
//             required fixes;
//   manypacks a new pack every 10 records, a single-record pack every 50
//             (and every 150 one removed), every seventh record a removal;
//   removals  every other record removes the fix before it, every 500th a
//             whole service-pack group.
struct Shape {
    const char* name;
    int packEvery;    // a new pack (fixes numbered from 1) every so many records
    int groupEvery;   // an SS..SE group of ten fixes every so many records
    int spEvery;      // a single SP record every so many records (0: none)
    int removeEvery;  // every so many records a removal of the fix before it
    int items;        // components named by each fix
};
constexpr Shape kShapes[] = {
    {"packs", 200, 1000, 0, 7, 2},
    {"lists", 200, 1000, 0, 7, 20},
    {"manypacks", 10, 1000, 50, 7, 2},
    {"removals", 1000, 500, 0, 2, 2},
};

std::string ShapedHistory(const Shape& shape, int records) {
    static std::map<std::pair<std::string, int>, std::string> made;
    const std::string product = shape.name + std::to_string(records);
    if (made.count({shape.name, records}) != 0) return product;
    std::string text;
    Record(text, HIST_TYPE_PR, 1, 0, 7);
    int lines = 1;
    int fix = 0;
    int sp = 0;
    auto fixRecord = [&](int n) {
        char head[128];
        std::snprintf(head, sizeof head,
                      "SP=%d\aN=%d\aT=5\aO=1\aST=1\aUN=ops\aD=16/02/06\aT=11:20\a", sp, n);
        text += head;
        text += "FD=lib/libq" + std::to_string(n % 97) + ".so\aFD=bin/orvd\a";
        for (int k = 2; k < shape.items; ++k)
            text += "FD=share/orvell/data" + std::to_string(k) + ".pak\a";
        for (int k = 1; k < shape.items / 5; ++k)
            text += "FF=Q" + std::to_string(n) + "." + std::to_string(k) + "\a";
        text += "FF=Q" + std::to_string(n) + "\a";
        for (int k = 1; k < shape.items / 10 && n > k; ++k) text += "RF=" + Ref(sp, n - k) + "\a";
        if (n % 50 == 0) text += "RF=" + Ref(sp, n - 1) + "\a";
        text += "\n";
    };
    while (lines < records) {
        if ((lines + 1) % shape.groupEvery == 0 && lines + 12 <= records) {
            ++sp;
            fix = 0;
            Record(text, HIST_TYPE_SS, 1, sp, 0);
            for (int k = 0; k < 10; ++k) fixRecord(++fix);
            Record(text, HIST_TYPE_SE, 1, sp, 0);
            lines += 12;
            // Now and then a whole group goes again.
            if (shape.removeEvery == 2 && lines + 1 < records) {
                Record(text, HIST_TYPE_SP, 2, sp, 0);
                ++lines;
            }
            continue;
        }
        ++lines;
        if (lines % shape.packEvery == 0) {
            ++sp;
            fix = 0;
        }
        if (shape.spEvery != 0 && lines % shape.spEvery == 0) {
            const bool removal = lines % (3 * shape.spEvery) == 0;
            Record(text, HIST_TYPE_SP, removal ? 2 : 1, sp, removal ? 0 : 3);
            continue;
        }
        if (lines % shape.removeEvery == 0 && fix > 0) {
            Record(text, HIST_TYPE_FX, 2, sp, fix);
            continue;
        }
        fixRecord(++fix);
    }
    WriteFile(TheStore().Path(product + "-9.0"), text);
    made.emplace(std::make_pair(std::string(shape.name), records), product);
    return product;
}

void PerRecord(benchmark::State& state, int records) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    state.counters["per_record"] = benchmark::Counter(
        records, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Baseline_ReadAndSplitLines(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    HistoryFile(records);
    const std::string path = TheStore().Path(ProductOf(records) + "-9.0");
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st;
        ::fstat(fd, &st);
        std::string buf(static_cast<size_t>(st.st_size), '\0');
        ssize_t got = ::read(fd, buf.data(), buf.size());
        ::close(fd);
        std::vector<std::string_view> lines;
        size_t start = 0;
        for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
            if (buf[i] == '\n') {
                lines.emplace_back(buf.data() + start, i - start);
                start = i + 1;
            }
        }
        benchmark::DoNotOptimize(lines.data());
        benchmark::ClobberMemory();
    }
    PerRecord(state, records);
}

// Open, select and walk PRODUCT's release 9.0, as a report does.
void TimeOpenSelect(benchmark::State& state, const std::string& product, int records, int mode) {
    HIST__FILE file{const_cast<char*>(product.c_str()), 9, 0};
    for (auto _ : state) {
        HIST__CB* cb = nullptr;
        if (HistOpen(&cb, &file, HIST_MODE_READ, 1) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        HistFilter(cb, mode);
        HIST__ITEM* it = nullptr;
        int listed = 0;
        while (HistNextItem(cb, &it)) ++listed;
        benchmark::DoNotOptimize(listed);
        HistClose(cb);
    }
    PerRecord(state, records);
}

void LoadAndFilter(benchmark::State& state, int mode) {
    const int records = static_cast<int>(state.range(0));
    HistoryFile(records);
    TimeOpenSelect(state, ProductOf(records), records, mode);
}

// The same on a steady history.
void OpenSelect(benchmark::State& state, int mode) {
    const int records = static_cast<int>(state.range(0));
    TimeOpenSelect(state, SteadyHistory(records), records, mode);
}

// Open, select and walk on a shaped history: range(0) the shape (index in
// kShapes), range(1) the records, range(2) the selection mode.
void BM_OpenSelectShape(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    const int records = static_cast<int>(state.range(1));
    state.SetLabel(shape.name);
    TimeOpenSelect(state, ShapedHistory(shape, records), records, static_cast<int>(state.range(2)));
}

// What one open, select and walk costs a fresh process: run as a child of
// this program ("--walk PRODUCT MODE"), it prints the processor time the
// calls took (the system's, faulting memory in, included; the wall clock
// would time the other programs of a shared machine as well), the page
// faults they caused and the process's peak resident memory
// (VmHWM: its own, which wait4's figure is not for a spawned child).
long PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
    }
    return -1;
}

long Faults() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

int WalkOnce(const char* product, int mode) {
    HIST__FILE file{const_cast<char*>(product), 9, 0};
    const long faults = Faults();
    const auto cpuNow = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    const long long start = cpuNow();
    HIST__CB* cb = nullptr;
    if (HistOpen(&cb, &file, HIST_MODE_READ, 1) != 0) return 2;
    HistFilter(cb, mode);
    HIST__ITEM* it = nullptr;
    int listed = 0;
    while (HistNextItem(cb, &it)) ++listed;
    HistClose(cb);
    const long long took = cpuNow() - start;
    std::printf("%lld %ld %ld %d\n", took, Faults() - faults, PeakResidentBytes(), listed);
    return 0;
}

struct ChildRun {
    double seconds = 0;
    long faults = 0;
    long peakBytes = 0;
};

bool RunWalkChild(const std::string& product, int mode, ChildRun& out) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string modeText = std::to_string(mode);
    char self[] = "/proc/self/exe";
    char walk[] = "--walk";
    char* argv[] = {self, walk, const_cast<char*>(product.c_str()),
                    const_cast<char*>(modeText.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buf[128];
    for (ssize_t n; spawned == 0 && (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    if (spawned != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    long long ns = 0;
    if (std::sscanf(text.c_str(), "%lld %ld %ld", &ns, &out.faults, &out.peakBytes) != 3)
        return false;
    out.seconds = static_cast<double>(ns) * 1e-9;
    return true;
}

// range(0) the shape, range(1) the records, range(2) the mode, as
// BM_OpenSelectShape. Each iteration is a fresh process for the history and
// one for its first record alone; the time is the difference, so that what
// every first call pays once (the folders' checks, the lock) is left out.
// peak_per_file is the first child's peak resident memory (the program's
// own start-up included) over the size of the file it read; faults are
// those of the calls.
void BM_FreshProcessShape(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    const int records = static_cast<int>(state.range(1));
    const int mode = static_cast<int>(state.range(2));
    state.SetLabel(shape.name);
    const std::string product = ShapedHistory(shape, records);
    const std::string single = ShapedHistory(shape, 1);
    struct stat st {};
    if (::stat(TheStore().Path(product + "-9.0").c_str(), &st) != 0) std::abort();
    long peak = 0;
    long faults = 0;
    for (auto _ : state) {
        ChildRun run;
        ChildRun start;
        if (!RunWalkChild(product, mode, run) || !RunWalkChild(single, mode, start)) {
            state.SkipWithError("walk failed");
            break;
        }
        state.SetIterationTime(std::max(run.seconds - start.seconds, 1e-9));
        peak = std::max(peak, run.peakBytes);
        faults += run.faults;
    }
    state.counters["per_record"] = benchmark::Counter(
        records, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_per_file"] = static_cast<double>(peak) / static_cast<double>(st.st_size);
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

void BM_OpenSelectAll(benchmark::State& state) {
    OpenSelect(state, HIST_FILTER_ALL);
}
void BM_OpenSelectCurrent(benchmark::State& state) {
    OpenSelect(state, HIST_FILTER_CURRENT);
}
void BM_OpenSelectFixes(benchmark::State& state) {
    OpenSelect(state, HIST_FILTER_FIXES);
}
void BM_LoadFilterCurrent(benchmark::State& state) {
    LoadAndFilter(state, HIST_FILTER_CURRENT);
}
void BM_LoadFilterFixes(benchmark::State& state) {
    LoadAndFilter(state, HIST_FILTER_FIXES);
}

// Loading alone: open, parse every record, close.
void BM_LoadOnly(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    HistoryFile(records);
    const std::string product = ProductOf(records);
    HIST__FILE file{const_cast<char*>(product.c_str()), 9, 0};
    for (auto _ : state) {
        HIST__CB* cb = nullptr;
        if (HistOpen(&cb, &file, HIST_MODE_READ, 1) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        HistClose(cb);
    }
    PerRecord(state, records);
}

// Selection alone on a loaded handle.
void BM_FilterOnly(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    HistoryFile(records);
    const std::string product = ProductOf(records);
    HIST__FILE file{const_cast<char*>(product.c_str()), 9, 0};
    HIST__CB* cb = nullptr;
    if (HistOpen(&cb, &file, HIST_MODE_READ, 1) != 0) std::abort();
    for (auto _ : state) {
        HistFilter(cb, HIST_FILTER_FIXES);
        benchmark::ClobberMemory();
    }
    HistClose(cb);
    PerRecord(state, records);
}

// The same selection by plain backward walks (the test oracle), for contrast.
void BM_LiteralFilterOnly(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    HistoryFile(records);
    const std::string product = ProductOf(records);
    HIST__FILE file{const_cast<char*>(product.c_str()), 9, 0};
    HIST__CB* cb = nullptr;
    if (HistOpen(&cb, &file, HIST_MODE_READ, 1) != 0) std::abort();
    for (auto _ : state) {
        oracle::Filter(cb, HIST_FILTER_FIXES);
        benchmark::ClobberMemory();
    }
    HistClose(cb);
    PerRecord(state, records);
}

void BM_QueryFlatFix(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const Generated& g = HistoryFile(records);
    const std::string product = ProductOf(records);
    const std::string version =
        "T9.0." + std::to_string(g.querySp) + "." + std::to_string(g.queryNum);
    for (auto _ : state) {
        int answer = HistQueryFlat(product.c_str(), version.c_str(), "FX");
        if (answer != HIST_QUERY_INSTALLED) {
            state.SkipWithError("fix not found");
            break;
        }
    }
    PerRecord(state, records);
}

// Stores `text` as release 9.0 of `product` and times the removal query of
// fix sp.0, which every other one of its `records` records needs.
void TimeModQuery(benchmark::State& state, const char* product, const std::string& text, int sp,
                  int records) {
    WriteFile(TheStore().Path(std::string(product) + "-9.0"), text);
    HIST__FILE file{const_cast<char*>(product), 9, 0};
    HIST__CB* cb = nullptr;
    if (HistOpen(&cb, &file, HIST_MODE_READ, 1) != 0) std::abort();
    for (auto _ : state) {
        char** list = nullptr;
        if (HistModQuery(&list, cb, sp, 0, HIST_TYPE_FX) != HIST_MOD_LISTED) {
            state.SkipWithError("nothing to remove");
            break;
        }
        int n = 0;
        for (char** p = list; *p; ++p, ++n) free(*p);
        free(list);
        if (n != records - 1) state.SkipWithError("wrong answer");
    }
    HistClose(cb);
    PerRecord(state, records);
}

// Fix 1.0, then fix 1.i needing fix 1.(i-1): removing the first removes all.
void BM_ModQueryChain(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    std::string text;
    Record(text, HIST_TYPE_FX, 1, 1, 0);
    for (int i = 1; i < length; ++i) Record(text, HIST_TYPE_FX, 1, 1, i, {Ref(1, i - 1)});
    TimeModQuery(state, "chain", text, 1, length);
}

// Fix 2.0; a layer of `width` fixes each needing it; a second layer of
// `width` fixes each needing 50 of the first (its own and 49 others); a last fix needing the whole
// second layer. Every path through the diamond meets the same fixes.
void BM_ModQueryDiamond(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    std::mt19937 rng(5);
    std::string text;
    Record(text, HIST_TYPE_FX, 1, 2, 0);
    for (int k = 1; k <= width; ++k) Record(text, HIST_TYPE_FX, 1, 2, k, {Ref(2, 0)});
    std::vector<std::string> second;
    for (int k = 1; k <= width; ++k) {
        std::vector<std::string> rf{Ref(2, k)};
        for (int j = 1; j < 50; ++j)
            rf.push_back(Ref(2, std::uniform_int_distribution<int>(1, width)(rng)));
        Record(text, HIST_TYPE_FX, 1, 3, k, rf);
        second.push_back(Ref(3, k));
    }
    Record(text, HIST_TYPE_FX, 1, 4, 1, second);
    TimeModQuery(state, "diamond", text, 2, 2 * width + 2);
}

// One fix record per call; every append syncs its data to the disk.
void BM_AppendFlat(benchmark::State& state) {
    WriteFile(TheStore().Path("appender-9.0"), "");
    if (HistAppendFlat("Appender", "T9.0.0.1", "PR", "I", "admin", nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        std::abort();
    int num = 1;
    for (auto _ : state) {
        const std::string version = "T9.0.1." + std::to_string(num++);
        if (HistAppendFlat("Appender", version.c_str(), "FX", "I", "admin", "D:\\orvman\\9.0",
                           nullptr, nullptr, "16/02/06", "11:19", nullptr,
                           "lib/liborv.so;bin/orvserv", "F1234", "9.0.1.1") != 0) {
            state.SkipWithError("append failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The cost of durability: one fix record appended through an open handle
// (HistAppend: one write, then fdatasync), beside the same bytes written
// with a plain write, without (0) and with (1) the fdatasync. Wall time, as
// the sync waits for the disk rather than using the processor.
constexpr const char* kAppendedRecord =
    "SP=1\aN=5\aT=5\aO=1\aST=1\aUN=admin\aTL=D:\\orvman\\9.0\aD=16/02/06\aT=11:19\a"
    "FD=lib/liborv.so\aFD=bin/orvserv\aFF=F1234\aRF=9.0.1.1\a\n";

void BM_AppendHandle(benchmark::State& state) {
    WriteFile(TheStore().Path("handle-9.0"), "");
    HIST__FILE file{const_cast<char*>("handle"), 9, 0};
    HIST__CB* cb = nullptr;
    if (HistOpen(&cb, &file, HIST_MODE_APPEND, 1) != 0) std::abort();
    char details0[] = "lib/liborv.so";
    char details1[] = "bin/orvserv";
    char fixed0[] = "F1234";
    char required0[] = "9.0.1.1";
    char* details[] = {details0, details1, nullptr};
    char* fixed[] = {fixed0, nullptr};
    char* required[] = {required0, nullptr};
    HIST__ITEM item{};
    item.Status = HIST_STATUS_T;
    item.ServicePack = 1;
    item.Number = 5;
    item.Type = HIST_TYPE_FX;
    item.Operation = HIST_OP_INSTALL;
    item.UserName = const_cast<char*>("admin");
    item.TargetLocation = const_cast<char*>("D:\\orvman\\9.0");
    item.Date = const_cast<char*>("16/02/06");
    item.Time = const_cast<char*>("11:19");
    item.FixDetails = details;
    item.FaultsFixed = fixed;
    item.RequiredFixes = required;
    for (auto _ : state) {
        if (HistAppend(cb, &item) != 0) {
            state.SkipWithError("append failed");
            break;
        }
    }
    HistClose(cb);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_AppendRawWrite(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    const std::string path = TheStore().Path("raw-9.0");
    WriteFile(path, "");
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) std::abort();
    const size_t len = std::strlen(kAppendedRecord);
    for (auto _ : state) {
        if (::write(fd, kAppendedRecord, len) != static_cast<ssize_t>(len) ||
            (sync && ::fdatasync(fd) != 0)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_Baseline_ReadAndSplitLines)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadOnly)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFilterCurrent)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFilterFixes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSelectAll)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSelectCurrent)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSelectFixes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSelectShape)
    ->ArgNames({"shape", "records", "mode"})
    ->ArgsProduct({{0, 1, 2, 3}, {1000, 10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshProcessShape)
    ->ArgNames({"shape", "records", "mode"})
    ->ArgsProduct({{0, 1, 2, 3}, {1000, 10000, 100000}, {0, 1, 2}})
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterOnly)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiteralFilterOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryFlatFix)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModQueryChain)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModQueryDiamond)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendFlat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendHandle)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AppendRawWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// No allocator settings here: the figures are what any program that links
// the library pays, freed memory handed back and faulted in again included.
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--walk") == 0)
        return WalkOnce(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
