// Arbitrary bytes as a release's history file: opening must either load the
// records or fail with a format error, every selection and the removal
// query must then run on whatever was loaded, and so must the flat queries.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "qmxhist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzHistoryDir() + "/fuzz-1.0";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);

    HIST__FILE file{const_cast<char*>("fuzz"), 1, 0};
    HIST__CB* cb = nullptr;
    const int rc = HistOpen(&cb, &file, HIST_MODE_READ, 1);
    if (cb == nullptr) return 0;
    if (rc == HIST_OK) {
        for (int mode : {HIST_FILTER_ALL, HIST_FILTER_CURRENT, HIST_FILTER_FIXES}) {
            HistFilter(cb, mode);
            HistRewind(cb);
            HIST__ITEM* item = nullptr;
            while (HistNextItem(cb, &item) == 1) {
            }
        }
        HistFilterMaster(cb, "fuzz", HIST_FILTER_CURRENT);
        for (int type : {HIST_TYPE_FX, HIST_TYPE_SP}) {
            char** list = nullptr;
            if (HistModQuery(&list, cb, 1, 1, type) == HIST_MOD_LISTED && list != nullptr) {
                for (char** p = list; *p != nullptr; ++p) std::free(*p);
                std::free(list);
            }
        }
    }
    HistClose(cb);

    // The flat queries ask the same reader for the record headers only; that
    // must survive the same bytes.
    for (const char* type : {"FX", "SP", "PR", "CU"}) HistQueryFlat("fuzz", "T1.0.1.1", type);
    char current[HIST_VERSION_BUF_SIZE];
    char location[HIST_LOCATION_BUF_SIZE];
    HistGetLatestFlat(current, location, "fuzz", "T1.0");
    return 0;
}
