// The removal-dependency query and the store set-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "oracle.h"
#include "qmxhist.h"
#include "store_fixture.h"

namespace {

using Refs = std::vector<std::string>;

// Holds one query result: the return code, whether HistModQuery wrote the list pointer at all, and
// the strings it listed, copied out in order.
struct QueryAnswer {
    int code;
    bool wrote;
    Refs list;
};

// Runs HistModQuery and takes over its list. The pointer starts at the address of a local slot, so
// if it still equals that address afterwards, the query left it untouched, and `wrote` is false. A
// written list is a null-terminated array; each string and the array are copied and then freed
// with free. A written null pointer gives an empty list with `wrote` true.
QueryAnswer Ask(MemHistory& h, int sp, int num, int type) {
    char* sentinelSlot = nullptr;
    char** const sentinel = &sentinelSlot;
    char** list = sentinel;
    // The elements of a braced list are evaluated left to right, so the query has run before `list
    // != sentinel` is tested.
    QueryAnswer a{HistModQuery(&list, h.cb(), sp, num, type), list != sentinel, {}};
    if (a.wrote && list != nullptr) {
        for (char** p = list; *p != nullptr; ++p) {
            a.list.push_back(*p);
            free(*p);
        }
        free(list);
    }
    return a;
}

// One table row: the history lines fed to MemHistory::AddLines, the reference queried, and the
// expected code, write flag and list.
struct QueryCase {
    const char* name;
    const char* records;
    int sp, num, type;
    int code;
    bool wrote;
    Refs list;
};

// gtest prints a parameter through this overload, so a failure names the case rather than dumping
// the struct's bytes.
void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << c.name;
}

class QueryCases : public ::testing::TestWithParam<QueryCase> {};

// Checks the library's answer against the expected row, then builds a second history from the same
// lines and runs the oracle on it. The oracle result carries no write flag, so only its code and
// list are compared.
TEST_P(QueryCases, AnswersLikeTheRecursion) {
    const QueryCase& c = GetParam();
    MemHistory h("orvell", 9, 0);
    h.AddLines(c.records);
    const QueryAnswer a = Ask(h, c.sp, c.num, c.type);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.wrote, c.wrote);
    EXPECT_EQ(a.list, c.list);

    MemHistory literal("orvell", 9, 0);
    literal.AddLines(c.records);
    const oracle::ModQueryResult o = oracle::ModQuery(literal.cb(), c.sp, c.num, c.type);
    EXPECT_EQ(o.code, c.code) << "oracle";
    EXPECT_EQ(o.list, c.list) << "oracle";
}

const char* const kChain = "+FX 1.5\n+FX 1.7 RF 9.0.1.5\n+FX 1.9 RF 9.0.1.7\n";
// Removing 1.9 drops it from 1.5's dependants, and a query for 1.9 itself gets HIST_MOD_NO_MATCH
// without writing the list.
const std::string kChainRemoved = std::string(kChain) + "-FX 1.9\n";
// 1.21 needs 1.20 and 1.22 needs 1.21; then 1.20's install is recorded again.
const char* const kReinstalled = "+FX 1.20\n+FX 1.21 RF 9.0.1.20\n+FX 1.22 RF 9.0.1.21\n+FX 1.20\n";
// With 1.20 installed twice and removed once, the cases expect 1.20 still installed with both
// dependants.
const std::string kReinstalledOnceRemoved = std::string(kReinstalled) + "-FX 1.20\n";
// Fix 1.3 is installed before pack 1.0's SS…SE group and again inside it. Querying SP 1.0 lists
// only 1.4, and the trace test shows 1.3 reported as overridden.
const char* const kGroupOverFix = "+PR 0.7\n+FX 1.3\n+SS 1.0\n+FX 1.3\n+FX 1.4\n+SE 1.0\n";

// The generator uses each case's name as the test name, so names must stay unique and contain only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    RemovalQuery, QueryCases,
    ::testing::Values(
        QueryCase{"Chain",
                  kChain,
                  1,
                  5,
                  HIST_TYPE_FX,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0009", "9.0.1.0007"}},
        QueryCase{
            "ChainAnyType", kChain, 1, 5, 0, HIST_MOD_LISTED, true, {"9.0.1.0009", "9.0.1.0007"}},
        QueryCase{"ChainWithRemovedDependant",
                  kChainRemoved.c_str(),
                  1,
                  5,
                  HIST_TYPE_FX,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0007"}},
        QueryCase{"OtherReleaseNamesTheFixToo",
                  "+FX 1.5\n+FX 1.7 RF 8.1.1.5\n",
                  1,
                  5,
                  HIST_TYPE_FX,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0007"}},
        QueryCase{"NotRequired", kChain, 1, 9, HIST_TYPE_FX, HIST_MOD_NOTHING, true, {}},
        QueryCase{"NotInstalled", kChain, 1, 6, HIST_TYPE_FX, HIST_MOD_NO_MATCH, false, {}},
        QueryCase{
            "Uninstalled", kChainRemoved.c_str(), 1, 9, HIST_TYPE_FX, HIST_MOD_NO_MATCH, false, {}},
        // Dependants recorded before the fix do not count, nor malformed entries.
        QueryCase{"EarlierOrMalformed",
                  "+FX 1.7 RF 9.0.1.5\n+FX 1.5\n+FX 1.8 RF 9.0.1\n",
                  1,
                  5,
                  HIST_TYPE_FX,
                  HIST_MOD_NOTHING,
                  true,
                  {}},
        // A repeated install of a fix still installed keeps its dependants.
        QueryCase{"RepeatedInstall",
                  kReinstalled,
                  1,
                  20,
                  HIST_TYPE_FX,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0022", "9.0.1.0021"}},
        QueryCase{"RepeatedInstallOnceRemoved",
                  kReinstalledOnceRemoved.c_str(),
                  1,
                  20,
                  HIST_TYPE_FX,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0022", "9.0.1.0021"}},
        QueryCase{"RepeatedDependantInstall",
                  "+FX 1.5\n+FX 1.7 RF 9.0.1.5\n+FX 1.9 RF 9.0.1.7\n+FX 1.7\n",
                  1,
                  5,
                  HIST_TYPE_FX,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0009", "9.0.1.0007"}},
        QueryCase{
            "SinglePack", "+PR 0.7\n+SP 1.0\n", 1, 0, HIST_TYPE_SP, HIST_MOD_NOTHING, false, {}},
        QueryCase{"GroupKeepsFixInstalledBefore",
                  kGroupOverFix,
                  1,
                  0,
                  HIST_TYPE_SP,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0004"}},
        // A group whose last record is not a fix answers in record order.
        QueryCase{"GroupInRecordOrder",
                  "+SS 2.0\n+FX 1.3\n+FX 1.12\n+CU 0.1\n+SE 2.0\n",
                  2,
                  0,
                  HIST_TYPE_SP,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0003", "9.0.1.0012", "9.0.0.0001"}},
        QueryCase{"ByteOrderNotNumeric",
                  "+FX 1.5\n+FX 2.1 RF 9.0.1.5\n+FX 10.1 RF 9.0.1.5\n",
                  1,
                  5,
                  HIST_TYPE_FX,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.2.0001", "9.0.10.0001"}},
        // A dependant that is not a fix ends the answer there, repeats and all.
        QueryCase{"NonFixDependantRepeats",
                  "+FX 1.5\n+SP 2.0 RF 9.0.1.5 9.0.1.5\n",
                  1,
                  5,
                  HIST_TYPE_FX,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.2.0000", "9.0.2.0000"}},
        QueryCase{"Diamond",
                  "+FX 1.1\n+FX 1.2 RF 9.0.1.1\n+FX 1.3 RF 9.0.1.1\n+FX 1.4 RF 9.0.1.2 9.0.1.3\n",
                  1,
                  1,
                  HIST_TYPE_FX,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0004", "9.0.1.0003", "9.0.1.0002"}},
        // Requests that come back to the reference being answered end.
        QueryCase{"CycleThroughGroupOfPack",
                  "+SS 1.3\n+FX 1.3\n+FX 1.4\n+SE 1.0\n",
                  1,
                  3,
                  HIST_TYPE_SP,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0004", "9.0.1.0003"}},
        QueryCase{"CycleThroughGroupOfFix",
                  "+SS 1.3\n+FX 1.3\n+FX 1.4\n+SE 1.0\n-FX 1.3\n",
                  1,
                  3,
                  HIST_TYPE_FX,
                  HIST_MOD_LISTED,
                  true,
                  {"9.0.1.0004", "9.0.1.0003"}}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST(ModQueryTest, TracesTheGroupAndItsOverride) {
    MemHistory h("orvell", 9, 0);
    h.AddLines(kGroupOverFix);
    HistSetDebug(1);
    ::testing::internal::CaptureStdout();
    const QueryAnswer a = Ask(h, 1, 0, HIST_TYPE_SP);
    const std::string out = ::testing::internal::GetCapturedStdout();
    HistSetDebug(0);
    EXPECT_EQ(a.code, HIST_MOD_LISTED);
    EXPECT_NE(
        out.find("Add: 1.3 (null) (null)\nAdd: 1.4 (null) (null)\nOveride: 1.3 (null) (null)\n"),
        std::string::npos)
        << out;
}

// A reference whose number is past int names no fix: wrapped round to int,
// each of these would name fix 1.5.
TEST(ModQueryTest, ReferenceNumbersPastIntNameNoFix) {
    // Each number wraps round to fix 1.5 when cut to 32 bits: 4294967297 is 2^32+1 and becomes 1;
    // 4294967301 is 2^32+5 and becomes 5; -4294967295 is -(2^32-1) and becomes 1.
    for (const char* ref : {"9.0.4294967297.5", "9.0.1.4294967301", "9.0.-4294967295.5"}) {
        MemHistory h("orvell", 9, 0);
        h.AddLines("+FX 1.5\n");
        // Adds fix 1.7 requiring the oversized reference, so any wrapping would make 1.7 a
        // dependant of 1.5.
        MemHistory::SetRequired(h.Add(HIST_TYPE_FX, 1, 1, 7), {ref});
        const QueryAnswer a = Ask(h, 1, 5, HIST_TYPE_FX);
        EXPECT_EQ(a.code, HIST_MOD_NOTHING) << ref;
        EXPECT_EQ(a.list, Refs{}) << ref;
    }
}

// Long chains and wide diamonds are answered once per reference; a plain
// recursion would replay the file for every path.
TEST(ModQueryTest, LongChainAndWideDiamondAreAnsweredInFull) {
    // 3000 fixes where each requires the one before. Querying 1.0 must list all 2999 others,
    // newest first: 9.0.1.2999 through 9.0.1.0001.
    constexpr int kLength = 3000;
    MemHistory chain("orvell", 9, 0);
    chain.Add(HIST_TYPE_FX, 1, 1, 0);
    for (int i = 1; i < kLength; ++i) {
        HIST__ITEM* it = chain.Add(HIST_TYPE_FX, 1, 1, i);
        MemHistory::SetRequired(it, {"9.0.1." + std::to_string(i - 1)});
    }
    QueryAnswer a = Ask(chain, 1, 0, HIST_TYPE_FX);
    ASSERT_EQ(a.code, HIST_MOD_LISTED);
    ASSERT_EQ(a.list.size(), static_cast<size_t>(kLength - 1));
    EXPECT_EQ(a.list.front(), "9.0.1.2999");
    EXPECT_EQ(a.list.back(), "9.0.1.0001");

    // Root 2.0, a layer of fixes needing it, then layers needing every fix
    // of the layer before.
    MemHistory diamond("orvell", 9, 0);
    diamond.Add(HIST_TYPE_FX, 1, 2, 0);
    std::vector<std::string> previous{"9.0.2.0"};
    // Six layers of 40 fixes, each fix requiring every fix of the layer before, give 40^6 paths
    // from the root but only 240 distinct fixes. The answer must list each of them once.
    constexpr int kWidth = 40, kDepth = 6;
    for (int layer = 1; layer <= kDepth; ++layer) {
        std::vector<std::string> current;
        for (int k = 0; k < kWidth; ++k) {
            const int num = layer * 100 + k;
            MemHistory::SetRequired(diamond.Add(HIST_TYPE_FX, 1, 2, num), previous);
            current.push_back("9.0.2." + std::to_string(num));
        }
        previous = current;
    }
    a = Ask(diamond, 2, 0, HIST_TYPE_FX);
    ASSERT_EQ(a.code, HIST_MOD_LISTED);
    EXPECT_EQ(a.list.size(), static_cast<size_t>(kWidth * kDepth));
}

// Runs HistInstall against the StoreTest fixture's base_ and dir_ directories.
class InstallTest : public StoreTest {};

TEST_F(InstallTest, CreatesWhatIsMissingBelowTheBase) {
    // Removes the vendor folder so that install has to create both it and the history directory
    // below it.
    std::filesystem::remove_all(base_ + "/Veldmark");
    // Folders get exactly 0755 whatever the umask, and the umask stays.
    const mode_t mask = umask(077);
    EXPECT_EQ(HistInstall(), HIST_INSTALL_DONE);
    EXPECT_EQ(umask(mask), 077u);
    EXPECT_TRUE(std::filesystem::is_directory(dir_));
    for (const std::string& folder : {base_ + "/Veldmark", dir_}) {
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << folder;
    }
    // Already there: nothing to do.
    EXPECT_EQ(HistInstall(), HIST_INSTALL_DONE);
    EXPECT_TRUE(std::filesystem::is_directory(dir_));
}

TEST_F(InstallTest, MissingBaseOrBlockedDirectory) {
    // A base directory that does not exist gives HIST_INSTALL_NO_BASE, and install must not create
    // it.
    setenv("QMXHIST_BASEDIR", (base_ + "/absent").c_str(), 1);
    EXPECT_EQ(HistInstall(), HIST_INSTALL_NO_BASE);
    EXPECT_FALSE(std::filesystem::exists(base_ + "/absent"));

    // A plain file in the way counts as present; the directory below it then
    // cannot be made.
    setenv("QMXHIST_BASEDIR", base_.c_str(), 1);
    std::filesystem::remove_all(base_ + "/Veldmark");
    {
        // An empty plain file takes the vendor folder's path. Install counts it as present, then
        // fails to make the history directory beneath it.
        std::FILE* f = std::fopen((base_ + "/Veldmark").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EXPECT_EQ(HistInstall(), HIST_INSTALL_NO_HISTORY);

    // A base that is a plain file: the vendor directory cannot be made.
    setenv("QMXHIST_BASEDIR", (base_ + "/Veldmark").c_str(), 1);
    // With the base itself a plain file, making the vendor directory fails, so the code is
    // HIST_INSTALL_NO_VENDOR.
    EXPECT_EQ(HistInstall(), HIST_INSTALL_NO_VENDOR);
}

}  // namespace
