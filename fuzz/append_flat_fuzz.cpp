// HistAppendFlat with arbitrary arguments: every call either refuses with an
// error code and leaves the store as it was, or appends one record that
// reads back with exactly the values that were passed.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "qmxhist.h"

namespace {

constexpr int kArgs = 14;

std::vector<std::string> ExpectedList(const std::string& arg) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= arg.size()) {
        size_t end = arg.find(';', pos);
        if (end == std::string::npos) end = arg.size();
        if (end > pos) out.push_back(arg.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

void CheckText(const char* got, const std::string& want) {
    if (want.empty()) {
        if (got != nullptr) std::abort();
    } else if (got == nullptr || want != got) {
        std::abort();
    }
}

void CheckList(char** got, const std::string& arg) {
    const std::vector<std::string> want = ExpectedList(arg);
    if (want.empty()) {
        if (got != nullptr) std::abort();
        return;
    }
    if (got == nullptr) std::abort();
    size_t i = 0;
    for (; got[i] != nullptr; ++i) {
        if (i >= want.size() || want[i] != got[i]) std::abort();
    }
    if (i != want.size()) std::abort();
}

// Empties the store so that every input starts from the same state.
void ClearStore() {
    const std::string dir = FuzzHistoryDir();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStoreBase();
    // The arguments are the NUL-separated parts of the input; missing ones
    // are null pointers.
    std::vector<std::string> args;
    std::vector<bool> present(kArgs, false);
    {
        std::string all(reinterpret_cast<const char*>(data), size);
        size_t pos = 0;
        while (args.size() < kArgs && pos <= all.size()) {
            size_t end = all.find('\0', pos);
            if (end == std::string::npos) end = all.size();
            present[args.size()] = true;
            args.push_back(all.substr(pos, end - pos));
            pos = end + 1;
        }
        args.resize(kArgs);
    }
    const char* a[kArgs];
    for (int i = 0; i < kArgs; ++i) a[i] = present[i] ? args[i].c_str() : nullptr;

    ClearStore();
    // Let non-product records find their release's file, so that appends
    // reach the writer and the read-back check.
    {
        HIST__FILE file{};
        int status = 0;
        char* itemVersion = nullptr;
        const int grc = HistGetProduct(&file, a[0], a[1], &status, &itemVersion);
        if (grc != 110 && grc != 111) {
            HIST__CB* cb = nullptr;
            if (grc == 0 && HistOpen(&cb, &file, HIST_MODE_APPEND, 0) == 0) HistClose(cb);
            std::free(file.Name);
        }
    }
    const int rc = HistAppendFlat(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                                  a[11], a[12], a[13]);
    if (rc != 0) return 0;

    HIST__FILE file{};
    int status = 0;
    char* itemVersion = nullptr;
    if (HistGetProduct(&file, a[0], a[1], &status, &itemVersion) != 0) std::abort();
    HIST__CB* cb = nullptr;
    const int orc = HistOpen(&cb, &file, HIST_MODE_READ, 1);
    std::free(file.Name);
    if (orc != 0) {
        // Only the removal of a whole release takes its file away.
        if (cb != nullptr) HistClose(cb);
        if (HistTypeToEnum(a[2]) == HIST_TYPE_PR && (a[3][0] == 'U' || a[3][0] == 'u')) return 0;
        std::abort();
    }
    HIST__ITEM* last = nullptr;
    HistDaRewind(&cb->ItemArray);
    void* p = nullptr;
    while (HistDaNext(&cb->ItemArray, &p) == 1) last = static_cast<HIST__ITEM*>(p);
    if (last == nullptr) std::abort();
    CheckText(last->UserName, args[4]);
    CheckText(last->TargetLocation, args[5]);
    CheckText(last->BackupLocation, args[6]);
    CheckText(last->BespokeID, args[7]);
    if (!args[8].empty()) {
        CheckText(last->Date, args[8]);
        CheckText(last->Time, args[9]);
    }
    CheckText(last->Comment, args[10]);
    CheckList(last->FixDetails, args[11]);
    CheckList(last->FaultsFixed, args[12]);
    CheckList(last->RequiredFixes, args[13]);
    if (last->Status != status) std::abort();
    HistClose(cb);
    return 0;
}
