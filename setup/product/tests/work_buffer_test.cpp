// The out-of-memory paths of the registry operations: each shows its box
// (or none, where silent), answers its code and leaves no key open.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "defaults.h"
#include "failing_work_buffer.h"
#include "regtree.h"
#include "releases.h"
#include "testing/test_machine.h"

using namespace qmx::product;

namespace {

using qmx::testing::Fixture;
using qmx::testing::TestMachine;

// One out-of-memory scenario: which work-buffer allocation fails, the operation to run, the code
// it must answer and the boxes it must show, in order.
struct NoMemoryCase {
    const char* name;
    int skip;  // successful allocations before the failing one
    // Where the operation fills an out-buffer, the lambda answers 99 instead of the code if the
    // "stale" text survives, so a buffer that is not cleared shows up as a wrong result.
    std::function<int()> call;
    int result;
    std::vector<std::pair<std::string, std::string>> boxes;  // caption, text
};

TEST(NoMemory, EachOperationAnswersItsCode) {
    const std::string smanager = "SOFTWARE\\Veldmark\\Orvell\\Smanager";
    const NoMemoryCase cases[] = {
        {"GetOrvRootForRelease",
         0,
         [] {
             std::string root = "stale";
             int rc = GetOrvRootForRelease("9.0", "Veldmark", root);
             // A failure must empty the root; 99 matches no expected code.
             return root.empty() ? rc : 99;
         },
         -4,
         {{"GetOrvRootForRelease", "Can't malloc to lpszOrvRoot"}}},
        {"GetDefaultVersion Brynd",
         0,
         [] {
             char buf[kReleaseIdBufferSize] = "stale";
             int rc = GetDefaultVersion(buf);
             return buf[0] == '\0' ? rc : 99;
         },
         -2,
         {{"GetDefaultVersion", "Can't malloc to lpszDefaultRelease"}}},
        {"GetDefaultVersion Veldmark",
         1,
         [] {
             // With skip 1 the first allocation succeeds and the second fails, giving -5 here
             // against -2 for the case with skip 0.
             char buf[kReleaseIdBufferSize] = "stale";
             int rc = GetDefaultVersion(buf);
             return buf[0] == '\0' ? rc : 99;
         },
         -5,
         {{"GetDefaultVersion", "Can't malloc to lpszDefaultRelease"}}},
        {"FindLatestRelatedVersion",
         0,
         [] {
             char buf[kReleaseIdBufferSize] = "stale";
             int rc = FindLatestRelatedVersion("8.2", buf);
             return buf[0] == '\0' ? rc : 99;
         },
         3,
         {{"FindLatestRelatedVersion", "Can't malloc to lpBuf"}}},
        {"DeleteSubkeys",
         0,
         [&] { return DeleteSubkeys(smanager); },
         -3,
         {{"DeleteSubkeys", "Can't malloc to lpBuf"}}},
        // The second level fails; the first answers 1 without a box of its own.
        {"DeleteSubkeys deeper",
         1,
         [&] { return DeleteSubkeys(smanager); },
         1,
         {{"DeleteSubkeys", "Can't malloc to lpBuf"}}},
        {"DeleteKeyValues",
         0,
         [&] { return DeleteKeyValues(smanager); },
         -3,
         {{"DeleteKeyValues", "Can't malloc to lpBuf"}}},
    };
    for (const NoMemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine m(Fixture("two_trees.reg"));
        // A subkey value and a value of the key itself give the delete operations something to
        // remove, so the last checks can prove that both survived.
        m.SetString(smanager + "\\Trace", "TraceFile", "C:\\trace.log");
        m.SetString(smanager, "Level", "3");
        // The failure is armed just before the call, so the test machine's own set-up allocates
        // normally.
        FailWorkBufferAllocation(c.skip);
        EXPECT_EQ(c.call(), c.result);
        // Disarmed with -1 before any ASSERT, because an ASSERT that fails returns early and would
        // leave later cases failing their allocations.
        FailWorkBufferAllocation(-1);
        ASSERT_EQ(m.Boxes().size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(m.Boxes()[i].caption, c.boxes[i].first);
            EXPECT_EQ(m.Boxes()[i].text, c.boxes[i].second);
        }
        // Every path, including the failing allocation, must close each key it opened.
        EXPECT_EQ(m.registry()->OpenHandles(), 0u);
        // Nothing was deleted before the failure.
        EXPECT_EQ(m.Value(smanager + "\\Trace", "TraceFile"), "C:\\trace.log");
        EXPECT_EQ(m.Value(smanager, "Level"), "3");
    }
}

}  // namespace
