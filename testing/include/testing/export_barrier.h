// No C++ exception leaves an export of a setup library: the setup engine
// that calls them is no C++ caller. Shared by the tests of both libraries:
// each export is made to run out of memory where its operation first
// traces, and must answer its failure result, trace why and show the
// system-text error box where its operation shows boxes. Every export the
// library's version script lists must have its case.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace qmx::testing {

struct ExportCase {
    const char* name;
    int failure;
    bool box;  // the operation shows boxes and traces before it works
    std::function<int()> call;
};

inline void ExpectEveryExportStopsCleanly(const char* library, const std::string& mapFile,
                                          const std::vector<ExportCase>& cases) {
    TempMachine tm;
    std::vector<std::string> notes;
    tm.systemFaults().Add([&notes](const Call& call) -> platform::Dword {
        if (call.op != "Trace") return platform::kOk;
        if (call.name.find("Entering ") != std::string::npos) throw std::bad_alloc();
        notes.push_back(call.name);
        return platform::kOk;
    });
    std::vector<std::string> covered;
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        covered.push_back(c.name);
        const std::size_t before = tm.TranscriptEvents("box").size();
        notes.clear();
        EXPECT_EQ(c.failure, c.call());
        const std::vector<std::string> boxes = tm.TranscriptEvents("box");
        const std::string caption = std::string(c.name) + " -- Stopped by an unexpected error";
        const auto shown = std::count_if(
            boxes.begin() + static_cast<std::ptrdiff_t>(before), boxes.end(),
            [&](const std::string& line) {
                return JsonField(line, "caption") == caption &&
                       JsonField(line, "text") == platform::ErrorText(platform::kNotEnoughMemory) &&
                       JsonField(line, "module") == library;
            });
        EXPECT_EQ(c.box ? 1 : 0, shown);
        if (c.box) {
            const std::string leaving = std::string(library) + ".DLL -- Leaving " + c.name +
                                        "\n\nnRetVal = " + std::to_string(c.failure) +
                                        "\n\nstopped by an exception: std::bad_alloc";
            EXPECT_NE(std::find(notes.begin(), notes.end(), leaving), notes.end());
        }
    }
    std::vector<std::string> listed = ExportedNames(mapFile);
    ASSERT_FALSE(listed.empty()) << mapFile;
    std::sort(listed.begin(), listed.end());
    std::sort(covered.begin(), covered.end());
    EXPECT_EQ(listed, covered) << "every export needs its case";
}

}  // namespace qmx::testing
