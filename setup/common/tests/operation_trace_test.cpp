#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "setup_common/setup_common.h"
#include "testing/testing.h"

using qmx::setup::OperationTrace;
using qmx::testing::HostText;
using qmx::testing::TempMachine;

namespace {

// Runs `body` with QMX_TRACE pointing into the machine folder and answers
// the notes it wrote.
template <typename Body>
std::string TraceOf(TempMachine& tm, Body body) {
    const std::string file = tm.folder() + "/trace.txt";
    std::remove(file.c_str());
    ::setenv("QMX_TRACE", file.c_str(), 1);
    body();
    ::unsetenv("QMX_TRACE");
    return HostText(file);
}

}  // namespace

// Each way out of an operation writes exactly one "Leaving" note, and the
// result a caller gets is the one in that note.
TEST(OperationTrace, EveryWayOutLeavesOneNote) {
    TempMachine tm;
    int answered = 0;
    const struct {
        const char* name;
        std::function<void()> body;
        std::string notes;
        int result;
    } cases[] = {
        {"Leave",
         [&] {
             OperationTrace trace("Op");
             answered = trace.Leave(-7);
         },
         "QmxSetup.DLL -- Entering Op\nQmxSetup.DLL -- Leaving Op\n\nnRetVal = -7\n", -7},
        {"arguments and outputs",
         [&] {
             OperationTrace trace("Op", {{"lpszIn", "a b"}, {"nCount", "2"}});
             answered = trace.Leave(1, {{"lpszOut", ""}});
         },
         "QmxSetup.DLL -- Entering Op\n\nlpszIn = a b\n\nnCount = 2\n"
         "QmxSetup.DLL -- Leaving Op\n\nnRetVal = 1\n\nlpszOut = \n",
         1},
        {"a way out past Leave",
         [&] {
             answered = 0;
             OperationTrace trace("Op");
         },
         "QmxSetup.DLL -- Entering Op\nQmxSetup.DLL -- Leaving Op\n", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TraceOf(tm, c.body), c.notes) << c.name;
        EXPECT_EQ(answered, c.result) << c.name;
    }
}
