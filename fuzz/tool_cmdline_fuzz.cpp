// The qmxhist command line, run in-process on a small store that is laid
// anew for every input: any argument vector must end in an exit status or
// an error exit, never in a crash. Arguments are the NUL-separated parts of
// the input.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "qmxhist.h"
#include "tool.h"

namespace {

std::jmp_buf exitJump;

[[noreturn]] void JumpOut(int status) {
    std::longjmp(exitJump, status + 1);
}

void LayStore() {
    const std::string dir = FuzzHistoryDir();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    const char bel = '\a';
    auto rec = [&](std::initializer_list<const char*> fields) {
        std::string line;
        for (const char* f : fields) line += std::string(f) + bel;
        return line + "\n";
    };
    std::ofstream(dir + "/orvell-9.0", std::ios::binary)
        << rec({"SP=0", "N=7", "T=1", "O=1", "ST=1", "UN=admin", "TL=/opt/orvell", "D=16/02/06",
                "T=11:19"})
        << rec({"SP=1", "N=2", "T=3", "O=1", "ST=1", "D=16/02/06", "T=11:20"})
        << rec({"SP=1", "N=5", "T=5", "O=1", "ST=2", "D=16/02/06", "T=11:21", "FD=lib/a.so",
                "FF=77"})
        << rec({"SP=1", "N=6", "T=5", "O=1", "ST=1", "D=16/02/06", "T=11:22", "RF=9.0.1.0005"})
        << rec({"SP=1", "N=2", "T=4", "O=1", "ST=1", "D=16/02/06", "T=11:23"});
    std::ofstream(dir + "/master-0.0", std::ios::binary)
        << rec({"SP=0", "N=0", "T=1", "O=1", "ST=1", "UN=admin", "TL=9.0", "BI=orvell",
                "D=16/02/06", "T=11:19"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStoreBase();
    LayStore();
    std::vector<std::string> args{"qmxhist"};
    {
        std::string all(reinterpret_cast<const char*>(data), size);
        size_t pos = 0;
        while (pos < all.size() && args.size() < 32) {
            size_t end = all.find('\0', pos);
            if (end == std::string::npos) end = all.size();
            args.push_back(all.substr(pos, end - pos));
            pos = end + 1;
        }
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // --metrics FILE writes where it is told: here only ever beside the store.
    const std::string metrics = FuzzHistoryDir() + ".prom";
    HistSetDebug(0);
    qmx::tool::SetExitHook(JumpOut);
    if (setjmp(exitJump) == 0) {
        qmx::tool::Options options =
            qmx::tool::ParseCommandLine(static_cast<int>(args.size()), argv.data());
        if (options.MetricsFile != nullptr) options.MetricsFile = metrics.c_str();
        qmx::tool::Dispatch(options);
    }
    qmx::tool::SetExitHook(nullptr);
    std::fflush(stdout);
    return 0;
}
