// Replays fuzz corpora through a fuzz target without libFuzzer, so the normal
// (gcc, ASan + UBSan) build can check every stored input on each test run.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Declared weak so the address is null when the linked fuzz target defines no initializer; main
// calls it only when it exists, before any input is replayed.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

// Reads the whole file and hands its bytes to the target. It returns 1 only when the file cannot
// be opened, and main adds that to its failure count. The target's own return value is ignored, so
// a bad input shows up only as a crash or a sanitizer report.
int RunFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    int failures = 0;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st {};
        // A missing argument stops the whole run at once with status 1, so later arguments are not
        // replayed.
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "replay: no such input %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            failures += RunFile(argv[i]);
            ++count;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        if (dir == nullptr) return 1;
        while (dirent* e = readdir(dir)) {
            // Names starting with '.' are skipped, which drops "." and ".." along with hidden
            // files. Subdirectories are not descended into.
            if (e->d_name[0] == '.') continue;
            failures += RunFile(std::string(argv[i]) + "/" + e->d_name);
            ++count;
        }
        closedir(dir);
    }
    std::printf("replayed %d inputs\n", count);
    // The count covers files that could not be read, so a nonzero status means at least one stored
    // input was never run.
    return failures == 0 ? 0 : 1;
}
