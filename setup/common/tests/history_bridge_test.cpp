/*
 * Tests the history bridge: version parsing, the error-text table, and WriteHistoryRecord's rules
 * for which records reach the history store. Each test links either the real history library or
 * one build of the fake as qmxhist.dll on a TempMachine. The fake logs every call to fakeLog, so
 * tests compare the exact calls made, while the real library's store files are read back through
 * Records. Every write is expected to leave no library loaded, and boxes are compared by caption
 * and text.
 */
#include "setup_common/history_bridge.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_history.h"
#include "qmxhist.h"
#include "testing/testing.h"

namespace {

using qmx::setup::kDecodeNoBuild;
using qmx::setup::kDecodeNoMinor;
using qmx::setup::kDecodeNoServicePack;
using qmx::setup::kDecodeNoStatus;
using qmx::setup::kDecodeOk;
using qmx::setup::kHistoryAppendFailed;
using qmx::setup::kHistoryInstallFailed;
using qmx::setup::kHistoryNoAppend;
using qmx::setup::kHistoryNoErrToString;
using qmx::setup::kHistoryNoInstall;
using qmx::setup::kHistoryNoLibrary;
using qmx::setup::kHistoryNoQuery;
using qmx::setup::kHistoryWritten;
using qmx::setup::kQmxSetupRules;
using qmx::setup::kSetupAssistRules;
using qmx::setup::LibraryRules;
using qmx::testing::Box;
using qmx::testing::HostLines;

// The Windows path where the bridge looks for the history library on the test machine; Link maps
// it to a host file.
constexpr const char* kHistDll = "C:\\WINDOWS\\system32\\qmxhist.dll";

// A machine whose "qmxhist.dll" is the real history library or a stand-in.
class HistoryBridge : public ::testing::Test {
  protected:
    // Points QMX_MACHINE at this machine and clears the fake's result variables, so values set by
    // an earlier test cannot leak into this one.
    void SetUp() override { fakeLog = UseFakeHistoryLog(tm); }
    void UseRealLibrary() { tm.Link(kHistDll, QMXHIST_SO); }
    // variant picks a build of the fake: "full" has every entry point, and each "no_*" build lacks
    // one.
    void UseFake(const std::string& variant) {
        tm.Link(kHistDll, std::string(FAKE_QMXHIST_DIR) + "/fake_qmxhist_" + variant + ".so");
    }

    // Every field after the user is empty, so each appended call logs a run of nine empty fields
    // after the user name.
    int Write(const LibraryRules& rules, const char* product, const char* version, const char* type,
              const char* op, const char* user = "admin") {
        return qmx::setup::WriteHistoryRecord(rules, product, version, type, op, user, "", "", "",
                                              "", "", "", "", "", "");
    }

    // Records of a store file, each field ending in "|" instead of BEL, cut
    // before the date so that they compare exactly.
    std::vector<std::string> Records(const std::string& file) {
        std::vector<std::string> out;
        // Store files live under the machine's Windows folder, one per release plus a master file.
        for (std::string line : HostLines(tm.folder() + "/C/WINDOWS/Veldmark/history/" + file)) {
            for (char& c : line)
                if (c == '\a') c = '|';
            // Cutting at "D=" drops the date and everything after it, which differ between runs; a
            // line without "D=" is kept whole, since find gives npos.
            out.push_back(line.substr(0, line.find("D=")));
        }
        return out;
    }
    bool StoreFileExists(const std::string& file) {
        return std::filesystem::exists(tm.folder() + "/C/WINDOWS/Veldmark/history/" + file);
    }
    // Counts libraries still loaded; tests expect 0, meaning the bridge unloads qmxhist.dll after
    // each write.
    std::size_t LoadedLibraries() { return tm.LoadedLibraries(); }

    qmx::testing::TempMachine tm;
    std::string fakeLog;
};

TEST(ModifiedVersion, DropsEveryLetterAfterTheFirstCharacter) {
    const std::pair<const char*, const char*> cases[] = {
        {"T9.0.1.7", "T9.0.1.7"},
        {"V8.1A.0.3", "V8.1.0.3"},
        {"8.1B", "8.1"},
        {"ab.cD9", "a.9"},
        {"", ""},
        {"9", "9"},
        {"x", "x"},
        {"U9.0.0.0zz", "U9.0.0.0"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(qmx::setup::ModifiedVersion(in), out) << in;
}

TEST(DecodeFullVersionID, SplitsOrNamesTheMissingPart) {
    struct Case {
        const char* id;
        int result;
        char status;
        int major, minor, sp, build;
        const char* box;  // nullptr: none
    } const cases[] = {
        {"T9.0.1.7", kDecodeOk, 'T', 9, 0, 1, 7, nullptr},
        {"V12.3.45.678", kDecodeOk, 'V', 12, 3, 45, 678, nullptr},
        {"T9..0...1.7", kDecodeOk, 'T', 9, 0, 1, 7, nullptr},   // empty parts are skipped
        {"B8x.1A.2b.3c", kDecodeOk, 'B', 8, 1, 2, 3, nullptr},  // trailing text ignored
        {"V9.0", kDecodeNoServicePack, 'V', 9, 0, 0, 0,
         "Can't find Service Pack component in strFullVersionID  \"V9.0\""},
        {"T9", kDecodeNoMinor, 'T', 9, 0, 0, 0,
         "Can't find Minor component in strFullVersionID  \"T9\""},
        {"T9.0.1", kDecodeNoBuild, 'T', 9, 0, 1, 0,
         "Can't find Build component in strFullVersionID  \"T9.0.1\""},
        {"9.0.1.7", kDecodeNoStatus, 'X', 0, 0, 0, 0,
         "Can't find Status character in strFullVersionID  \"9.0.1.7\""},
        {"", kDecodeNoStatus, 'X', 0, 0, 0, 0,
         "Can't find Status character in strFullVersionID  \"\""},
    };
    for (const auto& c : cases) {
        // A fresh machine per case keeps boxes from one case out of the next case's comparison.
        qmx::testing::TempMachine tm;
        char status = '?';
        // Outputs are preset to values the decoder never produces, so each check proves the output
        // was written. On failure, parts not yet found come back as 0, and a missing status comes
        // back as 'X'.
        int major = -9, minor = -9, sp = -9, build = -9;
        EXPECT_EQ(qmx::setup::DecodeFullVersionID(c.id, &status, &major, &minor, &sp, &build),
                  c.result)
            << c.id;
        EXPECT_EQ(status, c.status) << c.id;
        EXPECT_EQ((std::vector<int>{major, minor, sp, build}),
                  (std::vector<int>{c.major, c.minor, c.sp, c.build}))
            << c.id;
        std::vector<Box> expected;
        // The box caption is the function's name.
        if (c.box) expected.push_back({"DecodeFullVersionID", c.box});
        EXPECT_EQ(tm.BoxTexts(), expected) << c.id;
    }
}

// The setup libraries' own copy of the messages must agree with the
// library's table for every code.
TEST(HistoryErrorText, AgreesWithTheHistoryLibrary) {
    // The real library is loaded directly, outside the test machine, to read its own table.
    void* lib = dlopen(QMXHIST_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto errToString = reinterpret_cast<const char* (*)(int)>(dlsym(lib, "HistErrToString"));
    ASSERT_NE(errToString, nullptr);
    // The range reaches past the known codes, so both sides must also agree on the fallback text
    // for unknown codes such as -1.
    for (int code = -2; code <= 120; ++code)
        EXPECT_STREQ(qmx::setup::HistoryErrorText(code), errToString(code)) << code;
    EXPECT_STREQ(qmx::setup::HistoryErrorText(115), "No status defined in version string");
    EXPECT_STREQ(qmx::setup::HistoryErrorText(-1), "Unknow error code");
    dlclose(lib);
}

// In either library, a first product install creates the release file, named from the product and
// major.minor, and adds one record to the master file each time. SP and N carry the service pack 0
// and build 7 of T9.0.0.7.
TEST_F(HistoryBridge, ProductInstallStartsAHistoryInEitherLibrary) {
    UseRealLibrary();
    EXPECT_EQ(Write(kQmxSetupRules, "Orvell", "T9.0.0.7", "PR", "I"), kHistoryWritten);
    EXPECT_EQ(Records("orvell-9.0"), std::vector<std::string>{"SP=0|N=7|T=1|O=1|ST=1|UN=admin|"});
    EXPECT_EQ(Records("master-0.0").size(), 1u);
    EXPECT_EQ(Write(kSetupAssistRules, "Orvell", "T8.1.0.2", "PR", "I"), kHistoryWritten);
    EXPECT_EQ(Records("orvell-8.1"), std::vector<std::string>{"SP=0|N=2|T=1|O=1|ST=1|UN=admin|"});
    EXPECT_EQ(Records("master-0.0").size(), 2u);
    EXPECT_TRUE(tm.BoxTexts().empty());
    EXPECT_EQ(LoadedLibraries(), 0u);
}

// No product install is on record, so a fix, a lowercase "pr" install and a removal are all
// dropped: each still returns kHistoryWritten, and no store file or box appears.
TEST_F(HistoryBridge, RecordsForAReleaseWithoutHistoryAreLeftOutSilently) {
    UseRealLibrary();
    for (const LibraryRules* rules : {&kQmxSetupRules, &kSetupAssistRules}) {
        EXPECT_EQ(Write(*rules, "orvell", "T9.0.1.5", "FX", "I"), kHistoryWritten);
        // The store itself takes "pr" for "PR", but only "PR" is a product install.
        EXPECT_EQ(Write(*rules, "orvell", "T9.0.0.1", "pr", "I"), kHistoryWritten);
        EXPECT_EQ(Write(*rules, "orvell", "T9.0.0.1", "PR", "U"), kHistoryWritten);
    }
    EXPECT_FALSE(StoreFileExists("orvell-9.0"));
    EXPECT_FALSE(StoreFileExists("master-0.0"));
    EXPECT_TRUE(tm.BoxTexts().empty());
    EXPECT_EQ(LoadedLibraries(), 0u);
}

TEST_F(HistoryBridge, ReleaseRecordsOverALaterServicePackAreWrittenItemRecordsLeftOut) {
    // Service pack 2 is on record, so the release query answers 2 for the
    // release's base version: a default change and the removal still
    // concern the release, a fix of service pack 0 does not reach the store.
    UseRealLibrary();
    ASSERT_EQ(Write(kSetupAssistRules, "orvell", "T9.0.0.7", "PR", "I"), kHistoryWritten);
    ASSERT_EQ(Write(kSetupAssistRules, "orvell", "T9.0.2.3", "SP", "I"), kHistoryWritten);
    // A fix for service pack 0 when pack 2 is on record is dropped, while the "CU" records from
    // both libraries are kept.
    EXPECT_EQ(Write(kSetupAssistRules, "orvell", "T9.0.0.4", "FX", "I"), kHistoryWritten);
    for (const LibraryRules* rules : {&kQmxSetupRules, &kSetupAssistRules})
        EXPECT_EQ(Write(*rules, "orvell", "U9.0.0.0", "CU", "I"), kHistoryWritten);
    EXPECT_EQ(Records("orvell-9.0"),
              (std::vector<std::string>{
                  "SP=0|N=7|T=1|O=1|ST=1|UN=admin|", "SP=2|N=3|T=2|O=1|ST=1|UN=admin|",
                  "SP=0|N=0|T=6|O=1|ST=3|UN=admin|", "SP=0|N=0|T=6|O=1|ST=3|UN=admin|"}));
    // Removal deletes the release file and adds a removal record, with this user, to the master
    // file.
    EXPECT_EQ(Write(kSetupAssistRules, "orvell", "U9.0.0.0", "PR", "U", "jsmith"), kHistoryWritten);
    EXPECT_FALSE(StoreFileExists("orvell-9.0"));
    EXPECT_EQ(Records("master-0.0").back(), "SP=9|N=0|T=0|O=2|ST=0|UN=jsmith|TL=0.0|C=orvell|");
    EXPECT_TRUE(tm.BoxTexts().empty());
}

TEST_F(HistoryBridge, StoreSeesTheModifiedVersion) {
    UseRealLibrary();
    // Both "V8.1A" and "V8.1B" reach the same 8.1 file, because the store sees ModifiedVersion's
    // output.
    ASSERT_EQ(Write(kSetupAssistRules, "orvell", "V8.1A.0.3", "PR", "I"), kHistoryWritten);
    ASSERT_EQ(Write(kSetupAssistRules, "orvell", "V8.1B.0.5", "FX", "I"), kHistoryWritten);
    EXPECT_EQ(Records("orvell-8.1"), (std::vector<std::string>{"SP=0|N=3|T=1|O=1|ST=2|UN=admin|",
                                                               "SP=0|N=5|T=5|O=1|ST=2|UN=admin|"}));
}

TEST_F(HistoryBridge, ProductInstallAtAServicePackOverAHistoryIsAnSpInQmxSetupOnly) {
    UseRealLibrary();
    ASSERT_EQ(Write(kSetupAssistRules, "orvell", "T9.0.0.7", "PR", "I"), kHistoryWritten);
    // Over an existing history, QmxSetup's record for this install gets the same T value as a
    // service pack record, while SetupAssist's install at pack 3 keeps the product-install T
    // value.
    EXPECT_EQ(Write(kQmxSetupRules, "orvell", "V9.0.2.15", "PR", "I"), kHistoryWritten);
    EXPECT_EQ(Write(kSetupAssistRules, "orvell", "V9.0.3.1", "PR", "I"), kHistoryWritten);
    EXPECT_EQ(Records("orvell-9.0"), (std::vector<std::string>{"SP=0|N=7|T=1|O=1|ST=1|UN=admin|",
                                                               "SP=2|N=15|T=2|O=1|ST=2|UN=admin|",
                                                               "SP=3|N=1|T=1|O=1|ST=2|UN=admin|"}));
    EXPECT_TRUE(tm.BoxTexts().empty());
}

TEST_F(HistoryBridge, ProductRemovalEndsTheReleaseHistory) {
    UseRealLibrary();
    ASSERT_EQ(Write(kSetupAssistRules, "orvell", "T9.0.0.7", "PR", "I"), kHistoryWritten);
    // Even a bare "9.0" version ends the release history: the file is removed and the master file
    // gains its second record.
    EXPECT_EQ(Write(kSetupAssistRules, "orvell", "9.0", "PR", "U", "jsmith"), kHistoryWritten);
    EXPECT_FALSE(StoreFileExists("orvell-9.0"));
    EXPECT_EQ(Records("master-0.0").size(), 2u);
}

// What each library hands the store, seen through a stand-in whose release
// query answers `query`.
TEST_F(HistoryBridge, QueryAndEntryTypeRulesOfEachLibrary) {
    // The full fake logs every call, and each case sets what HistQueryFlat answers.
    UseFake("full");
    struct Case {
        const LibraryRules* rules;
        const char* version;
        const char* type;
        const char* op;
        int query;  // what HistQueryFlat answers
        bool asked;
        const char* appendedType;  // nullptr: nothing appended
        std::vector<Box> boxes;
    } const cases[] = {
        {&kQmxSetupRules, "V9.0.2.15", "PR", "I", HIST_QUERY_INSTALLED, true, "SP", {}},
        {&kSetupAssistRules, "V9.0.2.15", "PR", "I", HIST_QUERY_INSTALLED, true, "PR", {}},
        {&kQmxSetupRules, "V9.0.2.15", "PR", "I", HIST_QUERY_NOT_INSTALLED, true, "PR", {}},
        {&kQmxSetupRules, "V9.0.0.15", "PR", "I", HIST_QUERY_INSTALLED, true, "PR", {}},
        {&kQmxSetupRules,
         "V9.0",
         "PR",
         "I",
         HIST_QUERY_INSTALLED,
         true,
         "PR",
         {{"DecodeFullVersionID",
           "Can't find Service Pack component in strFullVersionID  \"V9.0\""}}},
        {&kQmxSetupRules,
         "9.0.2.1",
         "PR",
         "I",
         HIST_QUERY_INSTALLED,
         true,
         "PR",
         {{"DecodeFullVersionID", "Can't find Status character in strFullVersionID  \"9.0.2.1\""}}},
        {&kQmxSetupRules, "V9.0.2.15", "PR", "U", HIST_QUERY_INSTALLED, true, "PR", {}},
        {&kSetupAssistRules, "T9.0.1.2", "FX", "I", HIST_QUERY_INSTALLED, true, "FX", {}},
        {&kSetupAssistRules, "T9.0.1.2", "FX", "I", HIST_QUERY_NEWER, true, nullptr, {}},
        {&kSetupAssistRules, "T9.0.1.2", "SP", "I", HIST_QUERY_NEWER, true, nullptr, {}},
        // A later service pack on record (2) still means the release has a
        // history: its removal and default changes are written. A product
        // install below that pack is left out in either library: the store
        // would say the lower pack is the latest and the later one installed.
        {&kSetupAssistRules, "U9.0.0.0", "PR", "U", HIST_QUERY_NEWER, true, "PR", {}},
        {&kQmxSetupRules, "U9.0.0.0", "PR", "U", HIST_QUERY_NEWER, true, "PR", {}},
        {&kSetupAssistRules, "U9.0.0.0", "CU", "I", HIST_QUERY_NEWER, true, "CU", {}},
        {&kQmxSetupRules, "V9.0.1.15", "PR", "I", HIST_QUERY_NEWER, true, nullptr, {}},
        {&kQmxSetupRules, "V9.0.0.15", "PR", "I", HIST_QUERY_NEWER, true, nullptr, {}},
        {&kSetupAssistRules, "V9.0.1.15", "PR", "I", HIST_QUERY_NEWER, true, nullptr, {}},
        {&kSetupAssistRules, "U9.0.0.0", "PR", "U", HIST_QUERY_NOT_INSTALLED, true, nullptr, {}},
        {&kSetupAssistRules, "U9.0.0.0", "CU", "I", HIST_ERR_FORMAT, true, nullptr, {}},
        {&kQmxSetupRules, "T9.0.1.2", "FX", "I", HIST_ERR_ITEM_VERSION, true, nullptr, {}},
        // Any operation but "U" makes a "PR" record a product install.
        {&kSetupAssistRules, "T9.0.1.2", "PR", "X", HIST_QUERY_NOT_INSTALLED, true, "PR", {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(fakeLog);
        qmx::platform::machine().ui().SetFrontEnd(
            std::make_unique<qmx::platform::ScriptedFrontEnd>(""));
        // Boxes pile up on the shared machine, so the count before the write is noted and only the
        // new boxes are compared.
        const std::size_t boxesBefore = tm.BoxTexts().size();
        // The fake reads this variable on each call, so each case changes the answer without
        // reloading the library.
        setenv("FAKE_HIST_QUERY_RC", std::to_string(c.query).c_str(), 1);
        const std::string label = std::string(c.rules->name) + " " + c.version + " " + c.type +
                                  " " + c.op + " query " + std::to_string(c.query);
        EXPECT_EQ(Write(*c.rules, "orvell", c.version, c.type, c.op), kHistoryWritten) << label;

        // Every write calls HistInstall first, and the query always asks about "PR" for the
        // modified version. An expected append carries appendedType, which differs from the passed
        // type where QmxSetup turns "PR" into "SP".
        std::vector<std::string> expected = {"HistInstall"};
        const std::string modified = qmx::setup::ModifiedVersion(c.version);
        if (c.asked) expected.push_back("HistQueryFlat|orvell|" + modified + "|PR");
        if (c.appendedType)
            expected.push_back("HistAppendFlat|orvell|" + modified + "|" + c.appendedType + "|" +
                               c.op + "|admin|||||||||");
        EXPECT_EQ(HostLines(fakeLog), expected) << label;
        std::vector<Box> boxes = tm.BoxTexts();
        // The cast makes the signed difference type that iterator arithmetic expects.
        boxes.erase(boxes.begin(), boxes.begin() + static_cast<long>(boxesBefore));
        EXPECT_EQ(boxes, c.boxes) << label;
    }
    // No library stays loaded after any of the cases.
    EXPECT_EQ(LoadedLibraries(), 0u);
}

// Each missing piece gives its own result number and a box naming it. An append failure adds a
// second box whose text comes from HistErrToStringFlat, which the fake renders as "fake message
// N".
TEST_F(HistoryBridge, EveryFailureHasItsResultAndBoxes) {
    const std::string p = "SetupAssist.DLL -- In WriteToQMXHistoryFile\n\n";
    struct Case {
        // With nullptr, nothing is linked at the DLL path, so loading fails.
        const char* library;  // stand-in variant; nullptr: no qmxhist.dll at all
        const char* installRc;
        const char* appendRc;
        int result;
        std::vector<std::string> texts;
    } const cases[] = {
        {nullptr, "0", "0", kHistoryNoLibrary, {p + "Unable to load dll library \"qmxhist.dll\""}},
        {"no_install",
         "0",
         "0",
         kHistoryNoInstall,
         {p + "Bad call to GetProcAddress for \"HistInstall\""}},
        {"no_append",
         "0",
         "0",
         kHistoryNoAppend,
         {p + "Bad call to GetProcAddress for \"HistAppendFlat\""}},
        {"no_errtostring",
         "0",
         "0",
         kHistoryNoErrToString,
         {p + "Bad call to GetProcAddress for \"HistErrToStringFlat\""}},
        {"no_query",
         "0",
         "0",
         kHistoryNoQuery,
         {p + "Bad call to GetProcAddress for \"HistQueryFlat\""}},
        {"full",
         "3",
         "0",
         kHistoryInstallFailed,
         {p + "Bad call to qmxhist.dll function \"HistInstall\"\n\nnRetVal = 3"}},
        {"full",
         "0",
         "105",
         kHistoryAppendFailed,
         {p + "Bad call to qmxhist.dll function \"HistAppendFlat\"\n\nnRetVal = 105",
          p + "Translated dll error 105 = \"fake message 105\""}},
    };
    for (const auto& c : cases) {
        // A separate machine per case, with QMX_MACHINE pointed at it, so the case without a
        // library really finds no qmxhist.dll.
        qmx::testing::TempMachine machine;
        setenv("QMX_MACHINE", machine.folder().c_str(), 1);
        if (c.library)
            machine.Link(kHistDll,
                         std::string(FAKE_QMXHIST_DIR) + "/fake_qmxhist_" + c.library + ".so");
        // A nonzero HistInstall or HistAppendFlat result makes the bridge stop with the matching
        // failure.
        setenv("FAKE_HIST_INSTALL_RC", c.installRc, 1);
        setenv("FAKE_HIST_APPEND_RC", c.appendRc, 1);
        const std::string label = c.library ? c.library : "none";
        EXPECT_EQ(Write(kSetupAssistRules, "orvell", "T9.0.0.1", "PR", "I"), c.result) << label;
        std::vector<Box> expected;
        for (const auto& t : c.texts) expected.push_back({"WriteToQMXHistoryFile", t});
        EXPECT_EQ(machine.BoxTexts(), expected) << label;
        EXPECT_EQ(LoadedLibraries(), 0u) << label;
    }
}

TEST_F(HistoryBridge, NullArgumentsCountAsEmpty) {
    UseFake("full");
    // Every optional field, the user included, is null here.
    EXPECT_EQ(qmx::setup::WriteHistoryRecord(kQmxSetupRules, "orvell", "T9.0.1.2", "FX", "I",
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr),
              kHistoryWritten);
    // Null fields reach the library as empty strings: the logged append has ten empty fields after
    // the operation.
    EXPECT_EQ(HostLines(fakeLog).back(), "HistAppendFlat|orvell|T9.0.1.2|FX|I||||||||||");
}

}  // namespace
