// Selection of a release file and of the master file, and the walk over the
// selected records. Every case runs on the library and on the literal rules.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "oracle.h"
#include "qmxhist.h"
#include "store_fixture.h"

namespace {

using Listing = std::vector<std::string>;

// One table case: records in AddLines form, the selection mode, and the records the walk must
// deliver after that selection.
struct FilterCase {
    const char* name;
    const char* records;
    int mode;
    Listing listed;
};

// Lets failure messages show a case by its name rather than by its bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

// An installed product build followed by an installed group of pack 1 with two fixes; several
// cases below start from it.
const char* const kGroup =
    "+PR 0.7\n"
    "+SS 1.0\n"
    "+FX 1.3\n"
    "+FX 1.4\n"
    "+SE 1.0\n";

std::string With(const char* head, const char* tail) {
    return std::string(head) + tail;
}

class FilterCases : public ::testing::TestWithParam<FilterCase> {};

// Selects the same records on two separate handles, one with the library and one with the oracle,
// checks both listings, and then checks every record's Installed and Display pair across the two.
TEST_P(FilterCases, ListsTheSelectedRecords) {
    const FilterCase& c = GetParam();
    MemHistory fast("orvell", 9, 0);
    fast.AddLines(c.records);
    HistFilter(fast.cb(), c.mode);
    EXPECT_EQ(fast.Listed(), c.listed) << "library";

    MemHistory literal("orvell", 9, 0);
    literal.AddLines(c.records);
    oracle::Filter(literal.cb(), c.mode);
    EXPECT_EQ(literal.Listed(), c.listed) << "oracle";
    EXPECT_EQ(fast.Flags(), literal.Flags());
}

// The removal cancels SE, both fixes and SS back to the group start, so the group is in the
// cancelled state and none of it is listed in either mode.
const std::string kRemovedPack = With(kGroup, "-SP 1.0\n");
// The removal cancels FX 1.3 only; mode 1 then lists it beside SS 1.0 as removed from the group,
// and mode 2 lists the remaining FX 1.4.
const std::string kRemovedFix = With(kGroup, "-FX 1.3\n");
// A pack removal cancels back to the nearest SP or SS record, whatever the
// pack of the records in between, and starts at the nearest SE of its pack.
const char* const kForeignInGroup =
    "+PR 0.7\n+SP 2.0\n+SS 1.0\n+FX 2.9\n+FX 1.3\n+SE 1.0\n+FX 0.5\n-SP 1.0\n";

// Mode 7 shows that an unknown mode selects like mode 1. In FirstRecordNeverHiddenByFix the second
// fix cannot hide index 0, so both records stay listed.
INSTANTIATE_TEST_SUITE_P(
    Selection, FilterCases,
    ::testing::Values(
        FilterCase{"RemovedFix", "+PR 0.7\n+FX 0.12\n-FX 0.12\n", 1, {"PR 0.7"}},
        FilterCase{"GroupCurrent", kGroup, 1, {"PR 0.7", "SS 1.0"}},
        FilterCase{"GroupFixes", kGroup, 2, {"PR 0.7", "FX 1.3", "FX 1.4"}},
        FilterCase{"GroupAll", kGroup, 0, {"PR 0.7", "SS 1.0", "FX 1.3", "FX 1.4", "SE 1.0"}},
        FilterCase{"OtherModeIsCurrent", kGroup, 7, {"PR 0.7", "SS 1.0"}},
        FilterCase{"RemovedPackCurrent", kRemovedPack.c_str(), 1, {"PR 0.7"}},
        FilterCase{"RemovedPackFixes", kRemovedPack.c_str(), 2, {"PR 0.7"}},
        FilterCase{
            "FixRemovedFromGroupCurrent", kRemovedFix.c_str(), 1, {"PR 0.7", "SS 1.0", "FX 1.3"}},
        FilterCase{"FixRemovedFromGroupFixes", kRemovedFix.c_str(), 2, {"PR 0.7", "FX 1.4"}},
        FilterCase{"ReinstalledFix", "+PR 0.7\n+FX 0.12\n+FX 0.12\n", 1, {"PR 0.7", "FX 0.12"}},
        FilterCase{
            "ReinstalledFixFixes", "+PR 0.7\n+FX 0.12\n+FX 0.12\n", 2, {"PR 0.7", "FX 0.12"}},
        FilterCase{
            "FirstRecordNeverHiddenByFix", "+FX 0.12\n+FX 0.12\n", 1, {"FX 0.12", "FX 0.12"}},
        // A fix hides earlier records of its number in any pack.
        FilterCase{"FixIgnoresPack", "+PR 0.7\n+FX 1.12\n+FX 2.12\n", 1, {"PR 0.7", "FX 2.12"}},
        FilterCase{
            "FirstRecordNeverHiddenByPack", "+PR 0.7\n+SP 1.0\n+SP 2.0\n", 1, {"PR 0.7", "SP 2.0"}},
        FilterCase{"PackHidesLowerPacksOfAnyType",
                   "+PR 0.7\n+CU 3.0\n+FX 1.2\n+CU 1.0\n+SP 2.0\n",
                   1,
                   {"PR 0.7", "CU 3.0", "SP 2.0"}},
        FilterCase{"LatestProductBuild", "+PR 0.7\n+PR 0.8\n", 1, {"PR 0.8"}},
        FilterCase{
            "PackRemovalCancelsBackToItsStart", kForeignInGroup, 1, {"PR 0.7", "SP 2.0", "FX 0.5"}},
        FilterCase{"CancelledGroupHidesItsFixes",
                   "+PR 0.7\n+SS 1.0\n+FX 1.3\n+SE 1.0\n-SP 1.0\n+FX 0.4\n",
                   2,
                   {"PR 0.7", "FX 0.4"}},
        FilterCase{"UnknownTypesStayHidden", "+PR 0.7\n+ 0.1\n", 1, {"PR 0.7"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// The removal cancels only the record right before it: the earlier install keeps Installed 1, and
// the removal itself is 0.
TEST(SelectTest, ReplayCancelsTheNearestMatchOnly) {
    MemHistory h("orvell", 9, 0);
    h.AddLines("+PR 0.7\n+FX 0.12\n+FX 0.12\n-FX 0.12\n");
    HistFilter(h.cb(), 1);
    EXPECT_EQ(h.items()[1]->Installed, 1);
    EXPECT_EQ(h.items()[2]->Installed, 0);
    EXPECT_EQ(h.items()[3]->Installed, 0);
}

// Like FilterCase, plus a product name for the master selection, null for all products.
struct MasterCase {
    const char* name;
    const char* records;
    const char* product;
    int mode;
    Listing listed;
};

void PrintTo(const MasterCase& c, std::ostream* os) {
    *os << c.name;
}

class MasterCases : public ::testing::TestWithParam<MasterCase> {};

// Only the listings are compared here, with the library and the oracle each working on its own
// copy of the records.
TEST_P(MasterCases, ListsTheSelectedReleases) {
    const MasterCase& c = GetParam();
    MemHistory fast("Master", 0, 0);
    fast.AddLines(c.records);
    HistFilterMaster(fast.cb(), c.product, c.mode);
    EXPECT_EQ(fast.Listed(), c.listed) << "library";

    MemHistory literal("Master", 0, 0);
    literal.AddLines(c.records);
    oracle::FilterMaster(literal.cb(), c.product, c.mode);
    EXPECT_EQ(literal.Listed(), c.listed) << "oracle";
}

// The removal names the product in another case and still cancels 8.1, since product names compare
// without case; mode 0 lists all three records.
const char* const kRemovedRelease = "+ 8.1 C Orvell\n+ 9.0 C Orvell\n- 8.1 C orvell\n";
// Two releases of one product and one of another, for the product filter and the highest-release
// mode.
const char* const kTwoReleases = "+ 8.1 C Orvell\n+ 9.0 C Orvell\n+ 2.0 C Tool\n";

// In HighestKeepsEarlierWhenHigher, 8.1 meets the earlier shown 9.0 of the same product and is the
// one hidden; OtherProduct names no product present, so nothing is listed.
INSTANTIATE_TEST_SUITE_P(
    Selection, MasterCases,
    ::testing::Values(
        MasterCase{"RemovedReleaseCurrent", kRemovedRelease, nullptr, 1, {"9.0"}},
        MasterCase{"RemovedReleaseAll", kRemovedRelease, nullptr, 0, {"8.1", "9.0", "8.1"}},
        MasterCase{"BothInstalled", kTwoReleases, "orvell", 1, {"8.1", "9.0"}},
        MasterCase{"Highest", kTwoReleases, nullptr, 3, {"9.0", "2.0"}},
        MasterCase{"HighestOfNamedProduct", kTwoReleases, "ORVELL", 3, {"9.0"}},
        MasterCase{"HighestKeepsEarlierWhenHigher",
                   "+ 9.0 C Orvell\n+ 8.1 C orvell\n",
                   nullptr,
                   3,
                   {"9.0"}},
        MasterCase{"OtherProduct", kTwoReleases, "Nothing", 3, {}},
        MasterCase{"ProductFilterInModeAll", kRemovedRelease, "ORVELL", 0, {"8.1", "9.0", "8.1"}},
        MasterCase{"ReinstalledRelease",
                   "+ 9.0 C Orvell\n- 9.0 C Orvell\n+ 9.0 C ORVELL\n",
                   nullptr,
                   1,
                   {"9.0"}}),
    [](const ::testing::TestParamInfo<MasterCase>& info) { return std::string(info.param.name); });

class SelectFileTest : public StoreTest {};

// Of the three stored records, mode 1 leaves only the first to walk and mode 0 leaves all three.
TEST_F(SelectFileTest, WalksALoadedFileAndRewindsForANewSelection) {
    WriteFile("orvell-9.0",
              "SP=0\aN=7\aT=1\aO=1\aST=1\a\n"
              "SP=0\aN=12\aT=5\aO=1\aST=1\a\n"
              "SP=0\aN=12\aT=5\aO=2\aST=1\a\n");
    Handle h;
    HIST__FILE f = Release("Orvell", 9, 0);
    ASSERT_EQ(HistOpen(&h.cb, &f, HIST_MODE_READ, 1), HIST_OK);
    HistFilter(h.cb, 1);
    HIST__ITEM* it = nullptr;
    ASSERT_EQ(HistNextItem(h.cb, &it), 1);
    EXPECT_EQ(it, h.item(0));
    // Past the last selected record the walk keeps returning 0 and does not wrap.
    EXPECT_EQ(HistNextItem(h.cb, &it), 0);
    EXPECT_EQ(HistNextItem(h.cb, &it), 0);

    HistFilter(h.cb, 0);
    // The walk is restarted with HistRewind before the mode 0 selection is counted.
    HistRewind(h.cb);
    int n = 0;
    while (HistNextItem(h.cb, &it)) ++n;
    EXPECT_EQ(n, 3);
}

// A handle opened for appending has no records to select, so the walk ends at once.
TEST_F(SelectFileTest, NothingToWalkOnAnAppendHandle) {
    Handle h;
    HIST__FILE f = Release("Orvell", 9, 0);
    ASSERT_EQ(HistOpen(&h.cb, &f, HIST_MODE_APPEND, 0), HIST_OK);
    HistFilter(h.cb, 1);
    HIST__ITEM* it = nullptr;
    EXPECT_EQ(HistNextItem(h.cb, &it), 0);
}

// Without debug, the replay prints nothing on stdout yet still reports the SS removal on stderr.
TEST(SelectTest, TracesTheReplayAndAlwaysReportsBadUninstalls) {
    MemHistory h("orvell", 9, 0);
    h.AddLines("+FX 0.12\n-FX 0.12\n-SS 1.0\n");
    // Dates and times appear in the trace; records without them print (null).
    h.items()[0]->Date = strdup("16/02/06");
    h.items()[0]->Time = strdup("11:19");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    HistFilter(h.cb(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Bad type 3 for uninstall\n");

    // The debug setting takes no handle, so it is switched off again before the checks.
    HistSetDebug(1);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    HistFilter(h.cb(), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    HistSetDebug(0);
    EXPECT_EQ(out,
              "Installing 0.12 16/02/06 11:19\n"
              "Removing 0.12 (null) (null)\n"
              "Scanning for 0.12\n"
              "Uninstalling 0.12 16/02/06 11:19\n"
              "Removing 1.0 (null) (null)\n");
}

// A pack removal traces itself, then each record it cancels from the SE back to the SS, nearest
// first: SE 1.0, FX 2.3, SS 1.0.
TEST(SelectTest, TracedPackRemovalNamesEveryRecordOfTheRange) {
    MemHistory h("orvell", 9, 0);
    h.AddLines("+SS 1.0\n+FX 2.3\n+SE 1.0\n-SP 1.0\n");
    HistSetDebug(1);
    ::testing::internal::CaptureStdout();
    HistFilter(h.cb(), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    HistSetDebug(0);
    EXPECT_NE(out.find("Removing 1.0 (null) (null)\n"
                       "Uninstalling 1.0 (null) (null)\n"
                       "Uninstalling 2.3 (null) (null)\n"
                       "Uninstalling 1.0 (null) (null)\n"),
              std::string::npos)
        << out;
    // Every record ends uninstalled, the removal included, since its operation is 2.
    for (const HIST__ITEM* it : h.items()) EXPECT_EQ(it->Installed, 0);
}

}  // namespace
