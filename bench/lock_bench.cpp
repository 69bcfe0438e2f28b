// Writers under load: 8 processes append 1,000 fixes each through the C API
// while 2 more query the store without pause. Each append's time is the
// writer's wait for the store's lock plus its own write and sync. Reports
// the appends that failed (a wait that ran out: the goal is none), the
// median and worst append time (the goal: worst within 10 times the median,
// which a queue of waiters gives and polling did not), and how many queries
// the readers finished beside them. Not a Google Benchmark: the figure is
// the spread over processes, not one loop's time.
//
// Usage: lock_bench [WRITERS [APPENDS [READERS]]]
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qmxhist.h"

namespace {

using Clock = std::chrono::steady_clock;

int Arg(int argc, char** argv, int i, int fallback) {
    return argc > i ? std::atoi(argv[i]) : fallback;
}

// One writer: Appends fixes of its own service pack; each time in
// microseconds, or -1 for a failed append, goes to the pipe.
void Writer(int out, int index, int appends) {
    for (int i = 0; i < appends; ++i) {
        const std::string version =
            "T9.0." + std::to_string(index + 1) + "." + std::to_string(i + 1);
        const auto start = Clock::now();
        const int rc =
            HistAppendFlat("orvell", version.c_str(), "FX", "I", "bench", nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, "lib/x.so", nullptr, nullptr);
        const long long us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        const long long value = rc == 0 ? us : -1;
        if (write(out, &value, sizeof value) != sizeof value) _exit(2);
    }
    _exit(0);
}

// One reader: queries until the parent stops it; the count goes to the pipe.
void Reader(int out, int stop) {
    long long queries = 0;
    for (;;) {
        HistQueryFlat("orvell", "T9.0.1.1", "FX");
        ++queries;
        // The parent closes its end when the writers are done.
        struct timeval none = {0, 0};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(stop, &set);
        if (select(stop + 1, &set, nullptr, nullptr, &none) > 0) break;
    }
    if (write(out, &queries, sizeof queries) != sizeof queries) _exit(2);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int writers = Arg(argc, argv, 1, 8);
    const int appends = Arg(argc, argv, 2, 1000);
    const int readers = Arg(argc, argv, 3, 2);

    char tmpl[] = "/var/tmp/qmxhist-lockbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    setenv("QMXHIST_BASEDIR", tmpl, 1);
    if (HistInstall() != HIST_INSTALL_DONE ||
        HistAppendFlat("orvell", "T9.0.0.1", "PR", "I", "bench", "/opt/orvell", nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "lock_bench: cannot set up the store in %s\n", tmpl);
        return 1;
    }

    int times[2];
    int counts[2];
    int stop[2];
    if (pipe(times) != 0 || pipe(counts) != 0 || pipe(stop) != 0) return 1;
    std::vector<pid_t> readerPids;
    for (int r = 0; r < readers; ++r) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Only the writers hold the times' pipe: its end is their end.
            close(times[1]);
            close(stop[1]);
            Reader(counts[1], stop[0]);
        }
        readerPids.push_back(pid);
    }
    const auto start = Clock::now();
    for (int w = 0; w < writers; ++w) {
        if (fork() == 0) Writer(times[1], w, appends);
    }
    close(times[1]);
    std::vector<long long> us;
    long long value;
    int failed = 0;
    while (read(times[0], &value, sizeof value) == sizeof value) {
        if (value < 0) {
            ++failed;
        } else {
            us.push_back(value);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(stop[1]);  // the readers stop
    long long queries = 0;
    for (int r = 0; r < readers; ++r) {
        if (read(counts[0], &value, sizeof value) == sizeof value) queries += value;
    }
    while (wait(nullptr) > 0) {
    }
    std::filesystem::remove_all(tmpl);

    std::sort(us.begin(), us.end());
    const auto at = [&](double q) {
        return us.empty()
                   ? 0.0
                   : us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))] / 1000.0;
    };
    const double median = at(0.5);
    const double worst = us.empty() ? 0.0 : us.back() / 1000.0;
    std::printf("writers %d x %d appends, readers %d, %.1f s\n", writers, appends, readers,
                seconds);
    std::printf("failed appends (timeouts): %d\n", failed);
    std::printf("append time ms: median %.2f  p99 %.2f  worst %.2f  (worst/median %.1f)\n", median,
                at(0.99), worst, median > 0 ? worst / median : 0.0);
    std::printf("reader queries: %lld (%.0f/s)\n", queries, static_cast<double>(queries) / seconds);
    return failed == 0 ? 0 : 1;
}
