// Texts of the history library's result codes, for HistErrToString and for
// the setup libraries, which answer them without loading the library. Not
// installed: the public interface is HistErrToString.
#pragma once

#include <iterator>

#include "qmxhist.h"

namespace qmxhist {

inline const char* ErrorText(int code) {
    static constexpr const char* kTexts[] = {
        "Open failed",                          // 100
        "Create Failed",                        // 101
        "Read failed",                          // 102
        "Stat failed",                          // 103
        "Invalid file format",                  // 104
        "Write failed",                         // 105
        "Invalid operation",                    // 106
        "Invalid open mode",                    // 107
        "Problem with master file",             // 108
        "Time must be provided",                // 109
        "No product specified",                 // 110
        "No product version specified",         // 111
        "Invalid product version",              // 112
        "Invalid item version",                 // 113
        "Invalid type",                         // 114
        "No status defined in version string",  // 115
    };
    static_assert(std::size(kTexts) == HIST_ERR_NO_STATUS - HIST_ERR_OPEN + 1);
    if (code == HIST_OK) return "No error";
    if (code >= HIST_ERR_OPEN && code <= HIST_ERR_NO_STATUS) return kTexts[code - HIST_ERR_OPEN];
    return "Unknow error code";
}

}  // namespace qmxhist
