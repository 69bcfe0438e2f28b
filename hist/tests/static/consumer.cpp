// A C++ program linked statically against the history library that defines,
// for its own use, names that are common in any program (and that the
// library's sources use internally): it links, and both its own functions
// and the library's answer as their own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qmxhist.h"
#include "testing/scratch_dir.h"

int HistDebug = 42;
static int tokenised = 0;

char** Tokenise(const char*) {
    ++tokenised;
    return nullptr;
}
void FreeArray(char**) {}
int GetFilePath(char* Buf, size_t Size, const HIST__FILE*) {
    std::snprintf(Buf, Size, "mine");
    return 7;
}
int GetBaseDirectory(char*, size_t) {
    return 7;
}
int GetHistoryDirectory(char*, size_t) {
    return 7;
}
void GetMasterFile(HIST__FILE* File) {
    File->Major = 7;
}
void SelectInstalled(HIST__ITEM**, int) {}
void HistTrace(const char*, ...) {}
char* HistStrDup(const char*) {
    return nullptr;
}
bool HistValidProductName(const char*) {
    return false;
}
char* HistBigAlloc(size_t) {
    return nullptr;
}
struct HeaderSink {
    int Begin();
};
int HeaderSink::Begin() {
    return 7;
}
struct HistHeaders {
    const char* DateOf(size_t) const;
};
const char* HistHeaders::DateOf(size_t) const {
    return "mine";
}

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    // The scratch directory gets an empty path when it could not be made; the program then exits
    // with 2, which differs from the 1 for failed checks.
    const qmx::testing::ScratchDir scratch("qmxhist-consumer");
    if (scratch.Path().empty()) return 2;
    // Must come before HistInstall, so that every store the library touches lies inside the
    // scratch directory.
    setenv("QMXHIST_BASEDIR", scratch.Path().c_str(), 1);

    // The program's own names are its own.
    char buf[16];
    // Major starts at 0, so reading 7 afterwards proves this file's GetMasterFile filled the
    // record.
    HIST__FILE mine{nullptr, 0, 0};
    GetMasterFile(&mine);
    Expect(GetFilePath(buf, sizeof buf, nullptr) == 7 && std::strcmp(buf, "mine") == 0 &&
               mine.Major == 7 && HistDebug == 42 && HeaderSink().Begin() == 7 &&
               std::strcmp(HistHeaders().DateOf(0), "mine") == 0,
           "the program's own functions");

    // The library's are the library's: lists split, paths built, records
    // read and selected.
    Expect(HistInstall() == HIST_INSTALL_DONE, "HistInstall");
    Expect(HistAppendFlat("Orvell", "T9.0.0.7", "PR", "I", "admin", "/opt/orvell", nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0,
           "product install");
    Expect(HistAppendFlat("Orvell", "T9.0.1.5", "FX", "I", "admin", nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, "lib/a.so;lib/b.so", "F1", nullptr) == 0,
           "fix install");
    Expect(HistAppendFlat("Orvell", "T9.0.1.7", "FX", "I", "admin", nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, "9.0.1.5") == 0,
           "dependent fix install");
    Expect(HistQueryFlat("Orvell", "T9.0.1.5", "FX") == HIST_QUERY_INSTALLED, "fix query");
    char current[HIST_VERSION_BUF_SIZE] = "";
    char location[HIST_LOCATION_BUF_SIZE] = "";
    // The lookup must answer the product record's version and location, not those of the later fix
    // records.
    Expect(HistGetVersionFlat(current, location, "Orvell") == HIST_LATEST_FOUND &&
               std::strcmp(current, "T9.0.0.7") == 0 && std::strcmp(location, "/opt/orvell") == 0,
           "version of the product");

    // The cast only fits the field's type; the release is Orvell, major 9, minor 0.
    HIST__FILE release{const_cast<char*>("Orvell"), 9, 0};
    HIST__CB* cb = nullptr;
    Expect(HistOpen(&cb, &release, HIST_MODE_READ, 1) == 0, "open");
    if (cb != nullptr) {
        HistFilter(cb, HIST_FILTER_FIXES);
        int listed = 0;
        HIST__ITEM* it = nullptr;
        while (HistNextItem(cb, &it)) {
            ++listed;
            if (it->Number == 5)
                Expect(it->FixDetails != nullptr && std::strcmp(it->FixDetails[1], "lib/b.so") == 0,
                       "the fix's components");
        }
        Expect(listed == 3, "records selected");
        char** list = nullptr;
        Expect(HistModQuery(&list, cb, 1, 5, HIST_TYPE_FX) == HIST_MOD_LISTED && list != nullptr &&
                   std::strcmp(list[0], "9.0.1.0007") == 0 && list[1] == nullptr,
               "removal query");
        if (list != nullptr) {
            // The caller owns the list and each string in it, and frees both with free.
            for (char** p = list; *p != nullptr; ++p) std::free(*p);
            std::free(list);
        }
        // Reached only when HistOpen gave a handle.
        HistClose(cb);
    }
    Expect(tokenised == 0, "the library split its lists with its own code");
    // Exits 0 only when no Expect failed.
    return failures == 0 ? 0 : 1;
}
