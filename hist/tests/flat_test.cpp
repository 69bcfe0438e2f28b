// The flat interface for installer scripts, in both flavours, from several
// threads, and with string constants for every argument.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qmxhist.h"
#include "select_internal.h"
#include "store_fixture.h"

namespace {

// Collects a null-terminated array of C strings into a vector, stopping at the first null entry. A
// null list yields an empty vector, so callers can compare Tokenise or FixDetails results without
// a separate null check.
std::vector<std::string> Strings(char** list) {
    std::vector<std::string> v;
    for (char** p = list; p != nullptr && *p != nullptr; ++p) v.push_back(*p);
    return v;
}

// Appends with only the arguments most calls need.
int Append(const char* version, const char* type, const char* op, const char* date = nullptr,
           const char* time = nullptr, const char* location = nullptr,
           const char* product = "Orvell") {
    // Fills the fourteen HistAppendFlat arguments in the order the tests use throughout: user
    // "admin", then target location, backup location, bespoke id, date, time, comment and the
    // three semicolon lists. Only the location, date, time and product can vary here.
    return HistAppendFlat(product, version, type, op, "admin", location, nullptr, nullptr, date,
                          time, nullptr, nullptr, nullptr, nullptr);
}

// Adds to the store fixture a way to read back a release file's records as plain values.
class FlatTest : public StoreTest {
  protected:
    // The records of a release file, loaded as HistOpen loads them.
    std::vector<HIST__ITEM> Records(const char* product, int major, int minor) {
        // Loads the file through HistOpen in read mode and returns an empty vector when the open
        // fails. Each copy keeps its scalar fields, and every string and list pointer is cleared,
        // so callers compare counts, types and numbers without following anything that belonged to
        // the handle h.
        HIST__FILE f = Release(product, major, minor);
        Handle h;
        std::vector<HIST__ITEM> out;
        if (HistOpen(&h.cb, &f, HIST_MODE_READ, 1) != 0) return out;
        for (int i = 0; i < h.count(); ++i) {
            HIST__ITEM copy = *h.item(i);
            copy.UserName = copy.TargetLocation = copy.BackupLocation = copy.BespokeID = nullptr;
            copy.Date = copy.Time = copy.Comment = nullptr;
            copy.FixDetails = copy.FaultsFixed = copy.RequiredFixes = nullptr;
            out.push_back(copy);
        }
        return out;
    }
};

// Tokenise must split on ';', drop empty pieces but keep whitespace-only ones, and return null
// when nothing is left. For example, "a;b;;c;" gives a, b, c, and " ; " gives two single spaces.
TEST(TokeniseTest, SplitsACopyIntoNonEmptyItems) {
    struct Case {
        const char* param;
        std::vector<std::string> items;
    } cases[] = {
        {"a;b;;c;", {"a", "b", "c"}}, {";x", {"x"}}, {"one", {"one"}}, {";;;", {}}, {"", {}},
        {" ; ", {" ", " "}},
    };
    for (const Case& c : cases) {
        const std::string before = c.param;
        char** list = Tokenise(c.param);  // a constant: writing into it would crash
        EXPECT_EQ(Strings(list), c.items) << c.param;
        // An empty result is a null list, never an empty array. This is why ";;;" and "" both
        // compare equal to {}.
        EXPECT_EQ(list == nullptr, c.items.empty()) << c.param;
        // The input text must be unchanged after the call, which shows the split works on a copy.
        EXPECT_EQ(before, c.param);
        std::free(list);
    }
    EXPECT_EQ(Tokenise(nullptr), nullptr);
}

TEST_F(FlatTest, ProductInstallOnAnEmptyStore) {
    ASSERT_EQ(Append("T9.0.0.7", "PR", "Install"), HIST_OK);
    const std::string release = ReadFile("orvell-9.0");
    // rfind with position 0 is a starts-with check. Everything from D= on holds the generated date
    // and time, so only the prefix is fixed.
    EXPECT_EQ(release.rfind("SP=0\aN=7\aT=1\aO=1\aST=1\aUN=admin\aD=", 0), 0u) << release;
    const std::string master = ReadFile("master-0.0");
    EXPECT_EQ(master.rfind("SP=9\aN=0\aT=0\aO=1\aST=0\aUN=admin\aTL=0.7\aC=Orvell\aD=", 0), 0u)
        << master;
    // Both records carry the same stamp.
    EXPECT_EQ(release.substr(release.find("D=")), master.substr(master.find("D=")));
}

// Each refused case must write nothing, and the last line proves it by counting records. The
// operation matches "I", "Install" or "install" in any case. The version letter must be a known
// one, and a version without a letter needs a type such as CU. An FX record needs four numeric
// parts, and a date needs a time.
TEST_F(FlatTest, ArgumentChecks) {
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    struct Case {
        const char *product, *version, *type, *op, *date, *time;
        int result;
    } cases[] = {
        {"Orvell", "T9.0.0.7", "PR", "INSTALL", nullptr, nullptr, HIST_OK},
        {"Orvell", "T9.0.0.7", "pr", "install", nullptr, nullptr, HIST_OK},
        {"Orvell", "T9.0.0.7", "PR", "Remove", nullptr, nullptr, HIST_ERR_OPERATION},
        {"Orvell", "T9.0.0.7", "PR", "", nullptr, nullptr, HIST_ERR_OPERATION},
        {"Orvell", "T9.0.0.7", "PR", nullptr, nullptr, nullptr, HIST_ERR_OPERATION},
        {nullptr, "T9.0.0.7", "PR", "I", nullptr, nullptr, HIST_ERR_NO_PRODUCT},
        {"Orvell", nullptr, "PR", "I", nullptr, nullptr, HIST_ERR_NO_VERSION},
        {"Orvell", "X9.0.0.7", "PR", "I", nullptr, nullptr, HIST_ERR_BAD_VERSION},
        {"Orvell", "9.0.0.7", "PR", "I", nullptr, nullptr, HIST_ERR_NO_STATUS},
        {"Orvell", "9.0.0.7", "CU", "I", nullptr, nullptr, HIST_OK},
        {"Orvell", "T9.0", "FX", "I", nullptr, nullptr, HIST_ERR_ITEM_VERSION},
        {"Orvell", "T9.0.1.7x", "FX", "I", nullptr, nullptr, HIST_ERR_ITEM_VERSION},
        {"Orvell", "T8.1.1.7", "FX", "I", nullptr, nullptr, HIST_ERR_OPEN},
        {"Orvell", "T9.0.1.7", "FX", "I", "16/02/06", "", HIST_ERR_NO_TIME},
        {"Orvell", "T9.0.1.7", "FX", "I", "16/02/06", nullptr, HIST_ERR_NO_TIME},
        {"Orvell", "T9.0.1.7", "SS", "U", nullptr, nullptr, HIST_ERR_OPERATION},
        // A product name is a file name, never a path.
        {"../../outside", "T9.0.0.1", "PR", "I", nullptr, nullptr, HIST_ERR_OPEN},
    };
    // Null product, version and operation are shown as "-" so a failing case can still be told
    // apart.
    for (const Case& c : cases) {
        EXPECT_EQ(HistAppendFlat(c.product, c.version, c.type, c.op, "admin", nullptr, nullptr,
                                 nullptr, c.date, c.time, nullptr, nullptr, nullptr, nullptr),
                  c.result)
            << (c.product ? c.product : "-") << " " << (c.version ? c.version : "-") << " "
            << c.type << " " << (c.op ? c.op : "-");
    }
    // The product name "../../outside" must land in no file at all, neither beside the store's
    // base nor beside its Veldmark folder.
    EXPECT_FALSE(std::filesystem::exists(base_ + "/outside-9.0"));
    EXPECT_FALSE(std::filesystem::exists(base_ + "/Veldmark/outside-9.0"));
    // Three product installs and the CU record; nothing else was written.
    EXPECT_EQ(Records("Orvell", 9, 0).size(), 4u);
}

// Given both, the date and time are written as passed. An empty date with a time makes the library
// stamp both itself, so the "23:59" given for the FX record must not appear anywhere in the file.
TEST_F(FlatTest, DateNeedsTimeAndNoDateStampsBoth) {
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I", "01/01/99", "10:00"), HIST_OK);
    ASSERT_EQ(Append("T9.0.1.5", "FX", "I", "", "23:59"), HIST_OK);
    const std::string text = ReadFile("orvell-9.0");
    EXPECT_NE(text.find("D=01/01/99\aT=10:00\a"), std::string::npos);
    EXPECT_EQ(text.find("23:59"), std::string::npos);
}

TEST_F(FlatTest, ListsAreSplitFromConstants) {
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    ASSERT_EQ(HistAppendFlat("Orvell", "T9.0.1.5", "FX", "I", "admin", "D:\\fx", "D:\\bak", "B1",
                             "16/02/06", "11:19", "note", "a;b;;c;", ";;", "9.0.1.3;9.0.1.4"),
              HIST_OK);
    EXPECT_NE(ReadFile("orvell-9.0")
                  .find("SP=1\aN=5\aT=5\aO=1\aST=1\aUN=admin\aTL=D:\\fx\aBL=D:\\bak\aBI=B1\aC="
                        "note\aD=16/02/06\a"
                        "T=11:19\aFD=a\aFD=b\aFD=c\aRF=9.0.1.3\aRF=9.0.1.4\a\n"),
              std::string::npos)
        << ReadFile("orvell-9.0");
}

// A product uninstall takes only "9.0", with no item part and no status letter. It deletes the
// release file and adds an O=2 record to the master with TL=0.0.
TEST_F(FlatTest, ProductUninstallNeedsNoItemVersion) {
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    EXPECT_EQ(Append("9.0", "PR", "Uninstall"), HIST_OK);
    EXPECT_FALSE(Exists("orvell-9.0"));
    const std::string master = ReadFile("master-0.0");
    EXPECT_NE(master.find("O=2\aST=0\aUN=admin\aTL=0.0\a"), std::string::npos) << master;
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0", "PR"), HIST_QUERY_NOT_INSTALLED);
}

TEST_F(FlatTest, QueryAnswers) {
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0", "PR"), HIST_QUERY_NOT_INSTALLED);  // never installed
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0", "PR"), HIST_QUERY_INSTALLED);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1", "SP"), HIST_QUERY_NOT_INSTALLED);
    ASSERT_EQ(Append("T9.0.1.5", "FX", "I"), HIST_OK);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1.5", "FX"), HIST_QUERY_INSTALLED);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1.6", "FX"), HIST_QUERY_NOT_INSTALLED);
    // A lower-case type is accepted, and CU is answered from the FX records.
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1.5", "cu"),
              HIST_QUERY_INSTALLED);  // looks for the fix too
    ASSERT_EQ(Append("V9.0.1.9", "SP", "I"), HIST_OK);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0", "PR"), HIST_QUERY_NEWER);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1", "SP"), HIST_QUERY_INSTALLED);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.0.1", "SP"), HIST_QUERY_NEWER);
    ASSERT_EQ(Append("T9.0.1.5", "FX", "U"), HIST_OK);
    // The service pack hid the fix already; once removed it stays absent.
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1.5", "FX"), HIST_QUERY_NOT_INSTALLED);

    // Question shapes are checked by type: SP needs three parts and FX four. SS, se and a null
    // type are refused as query types. A letter outside the accepted set is BAD_VERSION, and a
    // release with no file is an open error.
    struct Case {
        const char *version, *type;
        int result;
    } errors[] = {
        {"T9.0", "SP", HIST_ERR_ITEM_VERSION}, {"T9.0.1", "FX", HIST_ERR_ITEM_VERSION},
        {"T9.0.1.5", "SS", HIST_ERR_TYPE},     {"T9.0.1.5", "se", HIST_ERR_TYPE},
        {"T9.0.1.5", nullptr, HIST_ERR_TYPE},  {"T9.0", nullptr, HIST_ERR_TYPE},
        {"Q9.0", "PR", HIST_ERR_BAD_VERSION},  {nullptr, "PR", HIST_ERR_NO_VERSION},
        {"T8.1.1.5", "FX", HIST_ERR_OPEN},
    };
    for (const Case& c : errors) {
        EXPECT_EQ(HistQueryFlat("Orvell", c.version, c.type), c.result)
            << (c.version ? c.version : "-") << " " << (c.type ? c.type : "-");
    }
    EXPECT_EQ(HistQueryFlat(nullptr, "T9.0", "PR"), HIST_ERR_NO_PRODUCT);
}

TEST_F(FlatTest, QueryOfAFixRemovedAfterInstall) {
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    ASSERT_EQ(Append("T9.0.1.5", "FX", "I"), HIST_OK);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1.5", "FX"), HIST_QUERY_INSTALLED);
    ASSERT_EQ(Append("T9.0.1.5", "FX", "U"), HIST_OK);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1.5", "FX"), HIST_QUERY_NOT_INSTALLED);
}

// The buffers start as "untouched" so a NONE answer can be shown to leave them unwritten. A null
// product is NONE, not an error.
TEST_F(FlatTest, LatestVersionOfAReleaseAndOfAProduct) {
    char current[HIST_VERSION_BUF_SIZE] = "untouched";
    char location[HIST_LOCATION_BUF_SIZE] = "untouched";
    EXPECT_EQ(HistGetLatestFlat(current, location, "Orvell", "9.0"), HIST_LATEST_NONE);
    EXPECT_EQ(HistGetVersionFlat(current, location, nullptr), HIST_LATEST_NONE);
    EXPECT_STREQ(current, "untouched");

    ASSERT_EQ(Append("T8.1.0.3", "PR", "I", nullptr, nullptr, "D:\\orvman\\8.1"), HIST_OK);
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    ASSERT_EQ(Append("V9.0.1.9", "SP", "I", nullptr, nullptr, "D:\\sp1"), HIST_OK);
    ASSERT_EQ(Append("T9.0.1.12", "FX", "I", nullptr, nullptr, "D:\\fx"), HIST_OK);

    EXPECT_EQ(HistGetLatestFlat(current, location, "Orvell", "T9.0.3.3"), HIST_LATEST_FOUND);
    EXPECT_STREQ(current, "V9.0.1.9");
    EXPECT_STREQ(location, "D:\\sp1");
    // Null output buffers are allowed, and the product name matches in any case.
    EXPECT_EQ(HistGetLatestFlat(nullptr, nullptr, "ORVELL", "9.0"), HIST_LATEST_FOUND);

    std::strcpy(current, "untouched");
    // With no release given, the newest installed release (9.0) answers, so again V9.0.1.9.
    EXPECT_EQ(HistGetVersionFlat(current, location, "orvell"), HIST_LATEST_FOUND);
    EXPECT_STREQ(current, "V9.0.1.9");

    // With 9.0 removed, 8.1 is the last installed release; a record without
    // a location empties the buffer.
    ASSERT_EQ(Append("T9.0", "PR", "U"), HIST_OK);
    // After 9.0's uninstall, the answer falls back to 8.1 and its install location.
    EXPECT_EQ(HistGetVersionFlat(current, location, "Orvell"), HIST_LATEST_FOUND);
    EXPECT_STREQ(current, "T8.1.0.3");
    EXPECT_STREQ(location, "D:\\orvman\\8.1");
    ASSERT_EQ(HistAppendFlat("Orvell", "B8.1.0.4", "PR", "I", nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              HIST_OK);
    // The B-lettered reinstall with no location becomes the answer and writes an empty location.
    EXPECT_EQ(HistGetVersionFlat(current, location, "Orvell"), HIST_LATEST_FOUND);
    EXPECT_STREQ(current, "B8.1.0.4");
    EXPECT_STREQ(location, "");

    std::strcpy(current, "untouched");
    // An unknown product is NONE and leaves the version buffer as it was.
    EXPECT_EQ(HistGetVersionFlat(current, location, "Other"), HIST_LATEST_NONE);
    EXPECT_STREQ(current, "untouched");
}

TEST_F(FlatTest, AReleaseWithoutItsFileIsNotInstalled) {
    // The master lists 8.1 and then 9.0, but 9.0's file is gone (its
    // installer died between the two files): 9.0 is not installed for every
    // answer, and it does not hide 8.1.
    ASSERT_EQ(Append("T8.1.0.3", "PR", "I"), HIST_OK);
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    // Deleting the release file leaves its master record behind, as an interrupted install would.
    ASSERT_TRUE(std::filesystem::remove(PathOf("orvell-9.0")));
    char current[HIST_VERSION_BUF_SIZE] = "";
    char location[HIST_LOCATION_BUF_SIZE] = "";
    // The version search skips the fileless 9.0 and answers from 8.1.
    EXPECT_EQ(HistGetVersionFlat(current, location, "Orvell"), HIST_LATEST_FOUND);
    EXPECT_STREQ(current, "T8.1.0.3");
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0", "PR"), HIST_QUERY_NOT_INSTALLED);

    HIST__CB* master = nullptr;
    // In master records, ServicePack holds the release's major number (see the SP=9 master line
    // above). So both the CURRENT and HIGHEST filters must list only major 8.
    ASSERT_EQ(HistOpenMaster(&master), HIST_OK);
    for (int mode : {HIST_FILTER_CURRENT, HIST_FILTER_HIGHEST}) {
        HistFilterMaster(master, "orvell", mode);
        HIST__ITEM* it = nullptr;
        std::vector<int> listed;
        while (HistNextItem(master, &it)) listed.push_back(it->ServicePack);
        EXPECT_EQ(listed, std::vector<int>{8}) << mode;
        // Rewinding resets the cursor so the next filter starts from the first record.
        HistRewind(master);
    }
    // The master's own history still has every record.
    HistFilterMaster(master, nullptr, HIST_FILTER_ALL);
    int records = 0;
    for (HIST__ITEM* it = nullptr; HistNextItem(master, &it);) ++records;
    EXPECT_EQ(records, 2);
    HistClose(master);

    // Installed again, it starts a file of its own.
    ASSERT_EQ(Append("T9.0.0.8", "PR", "I"), HIST_OK);
    EXPECT_EQ(HistGetVersionFlat(current, location, "Orvell"), HIST_LATEST_FOUND);
    EXPECT_STREQ(current, "T9.0.0.8");
    EXPECT_EQ(ReadFile("orvell-9.0").find("N=7"), std::string::npos);
}

TEST_F(FlatTest, ALaterReleaseWithoutAVersionLeavesTheAnswer) {
    // The master lists 9.0 and then 20.0, whose file holds no product record
    // (as a hand edit, or a file read while its release goes): 9.0 is still
    // the product's version.
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    ASSERT_EQ(Append("T20.0.0.1", "PR", "I"), HIST_OK);
    // The 20.0 file is overwritten by hand with only an SP 0 record of type 5. This leaves a
    // listed later release with no product version to report.
    WriteFile("orvell-20.0", "SP=0\aN=1\aT=5\aO=1\aST=1\aUN=admin\aD=16/02/06\aT=11:19\a\n");
    char current[HIST_VERSION_BUF_SIZE] = "";
    char location[HIST_LOCATION_BUF_SIZE] = "";
    EXPECT_EQ(HistGetVersionFlat(current, location, "Orvell"), HIST_LATEST_FOUND);
    EXPECT_STREQ(current, "T9.0.0.7");
}

// One thread asks for the version while another installs and removes a
// later release, each removal started while a question is under way: every
// answer is a version, 9.0's or 20.0's, never "none".
TEST_F(FlatTest, VersionWhileAnotherThreadInstallsAndRemoves) {
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    // A long history of 9.0, listed first, keeps the reader busy between
    // the master's snapshot and its look at 20.0.
    std::string fixes = ReadFile("orvell-9.0");
    // 3000 extra records make reading 9.0 slow, widening the window in which 20.0 can be removed
    // under a running question.
    for (int i = 1; i <= 3000; ++i)
        fixes +=
            "SP=1\aN=" + std::to_string(i) + "\aT=5\aO=1\aST=1\aUN=ops\aD=16/02/06\aT=11:20\a\n";
    WriteFile("orvell-9.0", fixes);

    constexpr int kRounds = 40;
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    // Only the writer thread touches this counter, and it is read after join, so it needs no
    // atomic.
    int writerFailures = 0;
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (Append("T20.0.0.1", "PR", "I") != 0) ++writerFailures;
            // Removed once a question has begun (or after a bounded wait).
            const int before = started.load();
            // Waits until the reader bumps started, meaning a new question has begun. After 2000
            // one-millisecond sleeps it goes on anyway, so the test cannot hang if the reader
            // stops.
            for (int spins = 0; started.load() == before && spins < 2000; ++spins)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (Append("T20.0", "PR", "U") != 0) ++writerFailures;
        }
        // Setting done ends the reader loop. The writer sets it only after its last removal.
        done = true;
    });
    std::vector<std::string> wrong;
    while (!done.load()) {
        char current[HIST_VERSION_BUF_SIZE] = "";
        char location[HIST_LOCATION_BUF_SIZE] = "";
        // Incremented before each call, so the writer's wait ends just as a question starts.
        ++started;
        const int rc = HistGetVersionFlat(current, location, "Orvell");
        // Anything other than FOUND with one of the two versions is kept as return code plus text,
        // for the failure message.
        if (rc != HIST_LATEST_FOUND ||
            (std::strcmp(current, "T9.0.0.7") != 0 && std::strcmp(current, "T20.0.0.1") != 0))
            wrong.push_back(std::to_string(rc) + " " + current);
    }
    // Joining before the checks makes writerFailures final and the thread finished.
    writer.join();
    EXPECT_EQ(writerFailures, 0);
    EXPECT_EQ(wrong, std::vector<std::string>{}) << "of " << started.load();
}

// Replacing the release file with a directory of the same name makes the file exist but be
// unreadable. All three calls must report an open error and leave the buffer untouched.
TEST_F(FlatTest, AFileThatIsThereButCannotBeReadIsAnError) {
    // A folder in place of the release's file: an error, never "none".
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    ASSERT_TRUE(std::filesystem::remove(PathOf("orvell-9.0")));
    std::filesystem::create_directory(PathOf("orvell-9.0"));
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0", "PR"), HIST_ERR_OPEN);
    char current[HIST_VERSION_BUF_SIZE] = "untouched";
    char location[HIST_LOCATION_BUF_SIZE] = "";
    EXPECT_EQ(HistGetLatestFlat(current, location, "Orvell", "9.0"), HIST_ERR_OPEN);
    EXPECT_EQ(HistGetVersionFlat(current, location, "Orvell"), HIST_ERR_OPEN);
    EXPECT_STREQ(current, "untouched");
}

// Each thread records and queries its own product; the master file is shared.
TEST_F(FlatTest, ThreadsOnSeparateProducts) {
    // Each of the four threads installs its own product and then appends and queries 40 FX
    // records. Only the master file is written by all of them.
    constexpr int kThreads = 4, kFixes = 40;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own failures slot, and the slots are read after every join.
        threads.emplace_back([t, &failures] {
            const std::string product = "prod" + std::to_string(t);
            if (Append("T9.0.0.1", "PR", "I", nullptr, nullptr, nullptr, product.c_str()) != 0)
                ++failures[t];
            for (int i = 1; i <= kFixes; ++i) {
                const std::string version = "T9.0.1." + std::to_string(i);
                if (HistAppendFlat(product.c_str(), version.c_str(), "FX", "I", "admin", nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, "lib/a.so;lib/b.so",
                                   "F1;F2;F3", "9.0.1.1") != 0)
                    ++failures[t];
                // Each record must be visible to a query from the same thread right after its
                // append.
                if (HistQueryFlat(product.c_str(), version.c_str(), "FX") != HIST_QUERY_INSTALLED)
                    ++failures[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        const std::string product = "prod" + std::to_string(t);
        HIST__FILE f = Release(product.c_str(), 9, 0);
        Handle h;
        ASSERT_EQ(HistOpen(&h.cb, &f, HIST_MODE_READ, 1), HIST_OK);
        // One product record plus the 40 FX records. Item kFixes is the last FX record, and its
        // lists must hold the split pieces.
        ASSERT_EQ(h.count(), kFixes + 1);
        EXPECT_EQ(Strings(h.item(kFixes)->FixDetails),
                  (std::vector<std::string>{"lib/a.so", "lib/b.so"}));
        EXPECT_EQ(Strings(h.item(kFixes)->FaultsFixed),
                  (std::vector<std::string>{"F1", "F2", "F3"}));
    }
    Handle master;
    ASSERT_EQ(HistOpenMaster(&master.cb), HIST_OK);
    // The master must hold exactly one install record per thread's product.
    EXPECT_EQ(master.count(), kThreads);
}

// Both flavours, the POSIX build linked in and the Windows library loaded by
// name, each with its store ready.
struct Flavour {
    // Label for SCOPED_TRACE messages.
    const char* name;
    // Pointers with the exact signatures of the linked POSIX functions, so one helper can call
    // either build.
    decltype(&HistAppendFlat) appendFlat;
    decltype(&HistQueryFlat) queryFlat;
};

class FlavourTest : public FlatTest {
  protected:
    // Each test gets both stores: the fixture's POSIX one, and a Windows one under base_/machine.
    // QMX_MACHINE is set before HistInstall runs, since the Windows build finds its store through
    // the machine, and the install must succeed.
    void SetUp() override {
        FlatTest::SetUp();
        // RTLD_LOCAL keeps the loaded library's symbols from standing in for the POSIX functions
        // linked into the test.
        lib_ = dlopen(QMXHIST_WINDOWS_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        auto install = reinterpret_cast<int (*)()>(dlsym(lib_, "HistInstall"));
        windows_ = {"windows",
                    reinterpret_cast<decltype(&HistAppendFlat)>(dlsym(lib_, "HistAppendFlat")),
                    reinterpret_cast<decltype(&HistQueryFlat)>(dlsym(lib_, "HistQueryFlat"))};
        // A missing export fails the setup before any call goes through a null pointer.
        ASSERT_TRUE(install && windows_.appendFlat && windows_.queryFlat);
        machine_ = base_ + "/machine";
        std::filesystem::create_directories(machine_ + "/C/WINDOWS");
        setenv("QMX_MACHINE", machine_.c_str(), 1);
        ASSERT_EQ(install(), 0);
    }
    // Undoes SetUp in reverse order so the next test starts with no machine set.
    void TearDown() override {
        unsetenv("QMX_MACHINE");
        if (lib_ != nullptr) dlclose(lib_);
        FlatTest::TearDown();
    }
    // Every file of both stores with its content.
    std::map<std::string, std::string> Stores() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(base_)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            files[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    }

    Flavour posix_{"posix", &HistAppendFlat, &HistQueryFlat};
    Flavour windows_{};
    void* lib_ = nullptr;
    std::string machine_;
};

// The same minimal record as Append, but sent through the chosen flavour's pointer.
int AppendWith(const Flavour& f, const char* product, const char* version, const char* type,
               const char* op) {
    return f.appendFlat(product, version, type, op, "admin", nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A type name outside the table is refused by every append, and nothing is
// written; queries keep each flavour's answer.
TEST_F(FlavourTest, UnknownTypeNameIsNeverRecorded) {
    // The names include an empty string and null, alongside unknown, partial and overlong
    // spellings.
    const char* const names[] = {"XX", "fix", "P", "PRX", "", nullptr};
    for (const Flavour& f : {posix_, windows_}) {
        SCOPED_TRACE(f.name);
        // Each flavour writes into its own store, so each pass sets up its own product install and
        // FX record first.
        ASSERT_EQ(AppendWith(f, "Orvell", "T9.0.0.7", "PR", "I"), HIST_OK);
        ASSERT_EQ(AppendWith(f, "Orvell", "T9.0.1.5", "FX", "I"), HIST_OK);
        // Snapshot after the setup writes. Every refused append below must leave every file
        // byte-identical.
        const auto before = Stores();
        for (const char* name : names) {
            EXPECT_EQ(AppendWith(f, "Orvell", "T9.0.1.5", name, "I"), HIST_ERR_TYPE)
                << (name ? name : "(null)");
            EXPECT_EQ(AppendWith(f, "Orvell", "T9.0.1.5", name, "U"), HIST_ERR_TYPE)
                << (name ? name : "(null)");
            // A product record is refused before the master file is touched.
            EXPECT_EQ(AppendWith(f, "Orvell", "T9.0.0.8", name, "I"), HIST_ERR_TYPE)
                << (name ? name : "(null)");
        }
        EXPECT_EQ(Stores(), before);
    }
    // The POSIX query goes on with the type -1 and looks for the fix; the
    // Windows one refuses the name.
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1.5", "XX"), HIST_QUERY_INSTALLED);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1.6", "fix"), HIST_QUERY_NOT_INSTALLED);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1.5", nullptr), HIST_ERR_TYPE);
    EXPECT_EQ(windows_.queryFlat("Orvell", "T9.0.1.5", "XX"), HIST_ERR_TYPE);
    // The Windows query answers from its own store under the machine's Windows directory, which
    // the next check shows exists.
    EXPECT_EQ(windows_.queryFlat("Orvell", "T9.0", "PR"), 1);
    EXPECT_TRUE(
        std::filesystem::is_regular_file(machine_ + "/C/WINDOWS/Veldmark/history/orvell-9.0"));
}

// Records of type -1 that older builds wrote still read and answer as before.
TEST_F(FlatTest, StoredUnknownTypeStillReads) {
    // Hand-written release file: a product record, then an SP 1 number 5 record stored with type
    // -1.
    WriteFile("orvell-9.0", "SP=0\aN=7\aT=1\aO=1\aST=1\a\nSP=1\aN=5\aT=-1\aO=1\aST=1\a\n");
    std::vector<HIST__ITEM> records = Records("Orvell", 9, 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Type, -1);
    // Querying with an unknown name does not report the stored type -1 record as installed.
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0.1.5", "XX"), HIST_QUERY_NOT_INSTALLED);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0", "PR"), HIST_QUERY_INSTALLED);
    // Appending to a file holding a type -1 record still works and adds exactly one record.
    ASSERT_EQ(Append("T9.0.1.6", "FX", "I"), HIST_OK);
    EXPECT_EQ(Records("Orvell", 9, 0).size(), 3u);
}

// The master pseudo-product is the library's own: no spelling of it can be
// recorded or removed, in any release, and nothing is written.
TEST_F(FlavourTest, MasterProductIsReserved) {
    // Every spelling of the reserved name is refused with an open error: install or uninstall,
    // product or FX record, release 0.0 or 9.0.
    struct Case {
        const char *product, *version, *type, *op;
    } cases[] = {
        {"MASTER", "T0.0", "PR", "U"},      // would delete the master file
        {"master", "T0.0.1.1", "FX", "I"},  // would write a fix into it
        {"Master", "T0.0.0.1", "PR", "I"},
        {"mAsTeR", "T0.0.1.1", "FX", "U"},
        {"master", "0.0.0.1", "CU", "I"},
        {"MASTER", "T9.0.0.1", "PR", "I"},  // another release of the same product
        {"Master", "T9.0", "PR", "U"},
    };
    for (const Flavour& f : {posix_, windows_}) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(AppendWith(f, "Orvell", "T9.0.0.7", "PR", "I"), HIST_OK);
        // Taken after each flavour's own Orvell install, so only the refused calls are being
        // judged.
        const auto before = Stores();
        for (const Case& c : cases) {
            EXPECT_EQ(AppendWith(f, c.product, c.version, c.type, c.op), HIST_ERR_OPEN)
                << c.product << " " << c.version << " " << c.type << " " << c.op;
        }
        EXPECT_EQ(Stores(), before);
    }
    // Reading it stays as it was.
    Handle master;
    // The POSIX master holds only the POSIX Orvell install. The Windows build's record lives in
    // its own store.
    ASSERT_EQ(HistOpenMaster(&master.cb), HIST_OK);
    EXPECT_EQ(master.count(), 1);
    char current[HIST_VERSION_BUF_SIZE];
    char location[HIST_LOCATION_BUF_SIZE];
    EXPECT_EQ(HistGetVersionFlat(current, location, "Orvell"), HIST_LATEST_FOUND);
    EXPECT_STREQ(current, "T9.0.0.7");
}

}  // namespace

namespace {

// The bare store fixture, without the FlatTest helpers.
class FlatRefusalTest : public StoreTest {};

TEST_F(FlatRefusalTest, RefusedProductInstallCreatesNoFile) {
    // 1000 characters is expected to exceed the length a stored value may have.
    const std::string tooLong(1000, 'x');
    struct Case {
        const char* what;
        const char* product;
        const char* name;
        const char* comment;
        int result;
    } cases[] = {
        {"BEL in a comment", "Orvell", "admin", "bad\acomment", HIST_ERR_WRITE},
        {"BEL in the user name", "Orvell", "ad\amin", nullptr, HIST_ERR_WRITE},
        {"a value too long", "Orvell", "admin", tooLong.c_str(), HIST_ERR_WRITE},
        {"a line feed in a comment", "Orvell", "admin", "fix for\nthe crash", HIST_ERR_WRITE},
        {"a carriage return in the user name", "Orvell", "ad\rmin", nullptr, HIST_ERR_WRITE},
        // A product name is a file name and the master's value.
        {"BEL in the product name", "Orv\aell", "admin", nullptr, HIST_ERR_OPEN},
        {"a line feed in the product name", "Orv\nell", "admin", nullptr, HIST_ERR_OPEN},
        {"ESC in the product name", "\x1b[31mOrvell", "admin", nullptr, HIST_ERR_OPEN},
        {"a leading - in the product name", "-Orvell", "admin", nullptr, HIST_ERR_OPEN},
        {"an empty product name", "", "admin", nullptr, HIST_ERR_NO_PRODUCT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HistAppendFlat(c.product, "T9.0.0.7", "PR", "I", c.name, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, c.comment, nullptr, nullptr, nullptr),
                  c.result);
        // The store directory must still be empty, so every refusal comes before any file is
        // created.
        EXPECT_TRUE(std::filesystem::is_empty(dir_));
        // Never installed: the release answers as one without a file (and
        // no product at all as such).
        EXPECT_EQ(HistQueryFlat(c.product, "T9.0", "PR"),
                  c.product[0] != '\0' ? HIST_QUERY_NOT_INSTALLED : HIST_ERR_NO_PRODUCT);
    }

    // Over an installed release, a refused record changes nothing either.
    ASSERT_EQ(Append("T9.0.0.7", "PR", "I"), HIST_OK);
    const std::string release = ReadFile("orvell-9.0");
    const std::string master = ReadFile("master-0.0");
    // A bad comment on a second product install, and SS with uninstall, are refused. Both files
    // must stay exactly as they were.
    EXPECT_EQ(HistAppendFlat("Orvell", "T9.0.0.8", "PR", "I", "admin", nullptr, nullptr, nullptr,
                             nullptr, nullptr, "bad\acomment", nullptr, nullptr, nullptr),
              HIST_ERR_WRITE);
    EXPECT_EQ(HistAppendFlat("Orvell", "T9.0.1.1", "SS", "U", "admin", nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              HIST_ERR_OPERATION);
    EXPECT_EQ(ReadFile("orvell-9.0"), release);
    EXPECT_EQ(ReadFile("master-0.0"), master);
    EXPECT_EQ(HistQueryFlat("Orvell", "T9.0", "PR"), HIST_QUERY_INSTALLED);

    // A record for a release that has no file still hears that it has none.
    EXPECT_EQ(HistAppendFlat("Orvell", "T8.1.1.1", "FX", "I", "admin", nullptr, nullptr, nullptr,
                             nullptr, nullptr, "bad\acomment", nullptr, nullptr, nullptr),
              HIST_ERR_OPEN);
    // The refused FX record must not have created 8.1's file.
    EXPECT_FALSE(Exists("orvell-8.1"));
}

}  // namespace
