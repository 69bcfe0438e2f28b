/*
 * Tests the registry default helpers from defaults.h against a TestMachine whose registry, message
 * boxes, program launches and history records can be seeded and inspected. Each test builds a
 * fresh machine and seeds it with values, a fixture file or launcher outcomes. It then calls
 * GetDefaultVersion, ClearDefaultKeyValues, ClearDefaultEntryInUnusedRegistryTree,
 * SetDefaultVersion or FindLatestRelatedVersion. It checks the return code, the caller's buffer,
 * the boxes shown and the registry values afterwards. Faults are injected through
 * registry()->faults callbacks, InjectFault, DenyAccess or a FakeProcessLauncher, so that each
 * error code is reached, and most tests also assert that every opened registry key was closed.
 */
#include "defaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/machine.h"
#include "releases.h"
#include "setup_common/history_bridge.h"
#include "testing/test_machine.h"

using namespace qmx::product;

namespace {

using qmx::setup::kHistoryWritten;
using qmx::testing::Fixture;
using qmx::testing::ProgramCall;
using qmx::testing::TestMachine;
namespace platform = qmx::platform;

// Full paths of the two Defaults keys that GetDefaultVersion reconciles and that the clear
// functions empty.
const char* const kBryndDefaults = "SOFTWARE\\Brynd\\Orvell\\Features\\Defaults";
const char* const kVeldmarkDefaults = "SOFTWARE\\Veldmark\\Orvell\\Features\\Defaults";
// Sentinel compared by content in the tests, meaning "do not create the key at all", which is
// different from an empty Release value.
const char* const kMissing = "<missing>";

// Returns the platform's message for an error code, so box texts can be compared with what the
// system would print rather than with a fixed string.
std::string SystemText(platform::Dword code) {
    return platform::machine().system().ErrorText(code);
}

// ---- GetDefaultVersion ---------------------------------------------------

struct DefaultCase {
    const char* brynd;     // Release of the Brynd tree; kMissing: no Defaults key
    const char* veldmark;  // the same for Veldmark
    // Expected return code of GetDefaultVersion.
    int result;
    // Expected buffer contents afterwards; the empty string whenever no single default can be
    // chosen.
    const char* answer;
    const char* box;  // text of the one box shown, or null
};

TEST(GetDefaultVersion, ReconcilesBothTrees) {
    // A missing key or an empty Release on one side yields the other side's value, and two empty
    // or missing sides yield "". Two non-empty values that differ give kGetDefaultMismatch, an
    // empty answer and one stop box naming both values in the order given by kBryndDefaults then
    // kVeldmarkDefaults. The comparison is exact, so "9.0" against "9.0a" is a mismatch.
    const DefaultCase cases[] = {
        {"8.1B", kMissing, kGetDefaultOk, "8.1B", nullptr},
        {kMissing, "9.0", kGetDefaultOk, "9.0", nullptr},
        {"9.0", "9.0", kGetDefaultOk, "9.0", nullptr},
        {"", "9.0", kGetDefaultOk, "9.0", nullptr},
        {"8.1B", "", kGetDefaultOk, "8.1B", nullptr},
        {kMissing, kMissing, kGetDefaultOk, "", nullptr},
        {"", "", kGetDefaultOk, "", nullptr},
        {"8.1B", "9.0", kGetDefaultMismatch, "",
         "GetDefaultVersion -- Default versions in NT Registry do not match: 8.1B  9.0\n"
         "Use 'regedit' to resolve the problem"},
        {"9.0", "9.0a", kGetDefaultMismatch, "",
         "GetDefaultVersion -- Default versions in NT Registry do not match: 9.0  9.0a\n"
         "Use 'regedit' to resolve the problem"},
    };
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.brynd) + " / " + c.veldmark);
        TestMachine m;
        // Wrapping in std::string makes the test compare text rather than pointers, so kMissing is
        // recognised by its content.
        if (std::string(c.brynd) != kMissing) m.SetString(kBryndDefaults, "Release", c.brynd);
        if (std::string(c.veldmark) != kMissing)
            m.SetString(kVeldmarkDefaults, "Release", c.veldmark);
        char buf[kReleaseIdBufferSize];
        // Filling the buffer first proves the function writes it on every path, including the
        // empty answers.
        std::strcpy(buf, "stale");
        EXPECT_EQ(GetDefaultVersion(buf), c.result);
        EXPECT_STREQ(buf, c.answer);
        if (c.box) {
            ASSERT_EQ(m.Boxes().size(), 1u);
            EXPECT_EQ(m.Boxes()[0].text, c.box);
            EXPECT_EQ(m.Boxes()[0].caption, "GetDefaultVersion");
            EXPECT_EQ(m.Boxes()[0].style, platform::kMbOk | platform::kMbIconStop);
        } else {
            EXPECT_TRUE(m.Boxes().empty());
        }
        // Every path, including the mismatch, must close each key it opened.
        EXPECT_EQ(m.registry()->OpenHandles(), 0u);
    }
}

TEST(GetDefaultVersion, SilentFailuresPerTree) {
    struct Case {
        const char* failingTree;  // Defaults key whose Release fails
        bool sizeQuery;           // the size query fails (else the read)
        int result;
    };
    const Case cases[] = {
        {kBryndDefaults, true, kGetDefaultBryndNoSize},
        {kBryndDefaults, false, kGetDefaultBryndNoValue},
        {kVeldmarkDefaults, true, kGetDefaultVeldmarkNoSize},
        {kVeldmarkDefaults, false, kGetDefaultVeldmarkNoValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failingTree) + (c.sizeQuery ? " size" : " read"));
        TestMachine m;
        m.SetString(kBryndDefaults, "Release", "9.0");
        m.SetString(kVeldmarkDefaults, "Release", "9.0");
        const std::string failing = c.failingTree;
        const bool sizeQuery = c.sizeQuery;
        // Fails only the QueryValue of Release under one tree. A call without a data buffer is the
        // size query, so withData != sizeQuery picks the size query when sizeQuery is true and the
        // read when it is false. Both trees hold "9.0", so any other result would be
        // kGetDefaultOk.
        m.registry()->faults.Add([&](const qmx::testing::Call& call) {
            bool hit = call.op == "QueryValue" && call.name == "Release" && call.path == failing &&
                       call.withData != sizeQuery;
            return hit ? platform::kAccessDenied : platform::kOk;
        });
        char buf[kReleaseIdBufferSize];
        std::strcpy(buf, "stale");
        EXPECT_EQ(GetDefaultVersion(buf), c.result);
        // Even when one tree fails after the other has been read, the buffer is left empty and not
        // holding a partial answer.
        EXPECT_STREQ(buf, "");
        // These failures return distinct codes but never show a box.
        EXPECT_TRUE(m.Boxes().empty());
        EXPECT_EQ(m.registry()->OpenHandles(), 0u);
    }

    // A Defaults key without Release fails its size query.
    TestMachine m;
    // The kBryndDefaults key is absent and is tolerated, but a kVeldmarkDefaults key holding only
    // Orvman makes the Release size query fail, which is reported as kGetDefaultVeldmarkNoSize.
    m.SetString(kVeldmarkDefaults, "Orvman", "D:\\orvman");
    char buf[kReleaseIdBufferSize];
    EXPECT_EQ(GetDefaultVersion(buf), kGetDefaultVeldmarkNoSize);
    EXPECT_STREQ(buf, "");
}

TEST(GetDefaultVersion, ValueLongerThanAReleaseIdentifierIsNotCopied) {
    TestMachine m;
    // kReleaseIdBufferSize characters plus the terminator need one byte more than a release buffer
    // holds, so the read is refused as kGetDefaultVeldmarkNoValue.
    m.SetString(kVeldmarkDefaults, "Release", std::string(kReleaseIdBufferSize, '9'));
    char buf[kReleaseIdBufferSize + 8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetDefaultVersion(buf), kGetDefaultVeldmarkNoValue);
    // Only the first byte is written: the terminator is stored and nothing of the long value is
    // copied past it.
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
}

// ---- ClearDefaultKeyValues and ClearDefaultEntryInUnusedRegistryTree -----

TEST(ClearDefaults, EmptiesBothValuesWithoutDeletingThem) {
    TestMachine m(Fixture("two_trees.reg"));
    EXPECT_EQ(ClearDefaultKeyValues("Brynd"), kClearDefaultOk);
    EXPECT_EQ(m.Value(kBryndDefaults, "Release"), "");
    EXPECT_EQ(m.Value(kBryndDefaults, "Orvman"), "");
    // The value names are sorted because enumeration order is not fixed. Both names are still
    // present, which shows the values are set to empty rather than deleted.
    std::vector<std::string> names = m.ValueNames(kBryndDefaults);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Orvman", "Release"}));
    EXPECT_TRUE(m.Boxes().empty());

    // A vendor with no tree is reported as kClearDefaultNoKey, and the key is not created as a
    // side effect of opening it.
    EXPECT_EQ(ClearDefaultKeyValues("Nobody"), kClearDefaultNoKey);
    EXPECT_FALSE(m.KeyExists("SOFTWARE\\Nobody"));
    EXPECT_TRUE(m.Boxes().empty());
    EXPECT_EQ(m.registry()->OpenHandles(), 0u);
}

TEST(ClearDefaults, RootKeyThatIsNoVendorNameClearsNothing) {
    // "" would make SOFTWARE itself the vendor tree, "Veldmark\\x" a key
    // inside another tree.
    TestMachine m;
    m.SetString("SOFTWARE\\Orvell\\Features\\Defaults", "Release", "7.0");
    m.SetString("SOFTWARE\\Veldmark\\x\\Orvell\\Features\\Defaults", "Release", "7.1");
    // A single backslash is also refused, as are the two cases described above.
    for (const char* rootKey : {"", "\\", "Veldmark\\x"}) {
        SCOPED_TRACE(rootKey);
        EXPECT_EQ(ClearDefaultEntryInUnusedRegistryTree(rootKey), kClearDefaultNoKey);
        EXPECT_EQ(ClearDefaultKeyValues(rootKey), kClearDefaultNoKey);
    }
    // Both decoy values are untouched, so no call wrote through a key that is not a vendor tree.
    EXPECT_EQ(m.Value("SOFTWARE\\Orvell\\Features\\Defaults", "Release"), "7.0");
    EXPECT_EQ(m.Value("SOFTWARE\\Veldmark\\x\\Orvell\\Features\\Defaults", "Release"), "7.1");
    EXPECT_TRUE(m.Boxes().empty());
}

TEST(ClearDefaults, RefusedWritesShowTheSystemText) {
    struct Case {
        const char* failingValue;
        int result;
        const char* caption;
        const char* releaseAfter;
    };
    // When the Orvman write fails, Release keeps "8.1B", so a refused Orvman write stops the
    // function before Release is cleared. The captions name the function, the value and the
    // returned code, while the text comes from SystemText.
    const Case cases[] = {
        {"Orvman", kClearDefaultOrvmanNotSet,
         "ClearDefaultKeyValues -- Bad call to RegSetValueEx for Orvman returned 5", "8.1B"},
        {"Release", kClearDefaultReleaseNotSet,
         "ClearDefaultKeyValues -- Bad call to RegSetValueEx for Release returned 5", "8.1B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingValue);
        TestMachine m(Fixture("two_trees.reg"));
        const std::string failing = c.failingValue;
        // Every SetValue on the named value is refused, whatever key it targets.
        m.registry()->faults.Add([&](const qmx::testing::Call& call) {
            return call.op == "SetValue" && call.name == failing ? platform::kAccessDenied
                                                                 : platform::kOk;
        });
        EXPECT_EQ(ClearDefaultKeyValues("Brynd"), c.result);
        ASSERT_EQ(m.Boxes().size(), 1u);
        EXPECT_EQ(m.Boxes()[0].caption, c.caption);
        EXPECT_EQ(m.Boxes()[0].text, SystemText(5));
        // Release is unchanged in both cases, so neither failure leaves one value cleared and the
        // other not.
        EXPECT_EQ(m.Value(kBryndDefaults, "Release"), c.releaseAfter);
        EXPECT_EQ(m.registry()->OpenHandles(), 0u);
    }
}

TEST(ClearDefaults, UnusedTreeIsClearedOnlyWhereItExists) {
    TestMachine m;
    m.SetString(kVeldmarkDefaults, "Release", "9.0");
    m.SetString(kVeldmarkDefaults, "Orvman", "D:\\orvman");
    // This tree has a Releases key but no Defaults key.
    m.CreateKey("SOFTWARE\\Brynd\\Orvell\\Releases");

    EXPECT_EQ(ClearDefaultEntryInUnusedRegistryTree("Veldmark"), kClearDefaultOk);
    EXPECT_EQ(m.Value(kVeldmarkDefaults, "Release"), "");
    EXPECT_EQ(m.Value(kVeldmarkDefaults, "Orvman"), "");

    // A tree without a Defaults key has nothing to clear; nothing is created.
    EXPECT_EQ(ClearDefaultEntryInUnusedRegistryTree("Brynd"), kClearDefaultOk);
    EXPECT_FALSE(m.KeyExists(kBryndDefaults));
    EXPECT_EQ(ClearDefaultEntryInUnusedRegistryTree("Nobody"), kClearDefaultOk);
    EXPECT_FALSE(m.KeyExists("SOFTWARE\\Nobody"));
    EXPECT_TRUE(m.Boxes().empty());

    // Once a Defaults key exists, a refused write is reported with its own code and one box, as in
    // ClearDefaultKeyValues.
    m.registry()->faults.Add([](const qmx::testing::Call& call) {
        return call.op == "SetValue" && call.name == "Release" ? platform::kAccessDenied
                                                               : platform::kOk;
    });
    EXPECT_EQ(ClearDefaultEntryInUnusedRegistryTree("Veldmark"), kClearDefaultReleaseNotSet);
    EXPECT_EQ(m.Boxes().size(), 1u);

    // A Defaults key that is there but refuses the change is not "nothing to clear".
    m.registry()->faults.Clear();
    m.registry()->DenyAccess(kVeldmarkDefaults, platform::kKeySetValue);
    // Denying set-value access makes the open fail, which is reported as kClearDefaultNoKey and
    // not as kClearDefaultOk.
    EXPECT_EQ(ClearDefaultEntryInUnusedRegistryTree("Veldmark"), kClearDefaultNoKey);
    EXPECT_EQ(m.registry()->OpenHandles(), 0u);
}

// ---- SetDefaultVersion -----------------------------------------------------

// The product's tools of releases 9.0 and 8.2 under D:\orvman, Veldmark
// releases 9.0 and 8.2 with a history each, and a Brynd tree whose default
// is 8.1B.
struct ProductMachine {
    // The tools are placed under the given orvman root, so tests can vary the path length and
    // whether it contains blanks.
    explicit ProductMachine(const std::string& orvman = "D:\\orvman")
        : m(Fixture("two_trees.reg")) {
        m.InstallStandIn(orvman + "\\perl5\\install.bat");
        for (const char* release : {"9.0", "8.2"}) {
            m.InstallStandIn(orvman + "\\" + release + "\\bin\\orvreg.exe");
            m.InstallStandIn(orvman + "\\" + release + "\\bin\\makelive.bat");
        }
        // Each release gets one history record up front, so its history exists and
        // SetDefaultVersion can append to it. The tests count these records so they can skip them.
        m.LinkHistoryLibrary();
        EXPECT_EQ(WriteToQMXHistoryFile("Orvell", "T9.0.0.0", "PR", "I", "setup", "", "", "", "",
                                        "", "", "", "", ""),
                  kHistoryWritten);
        EXPECT_EQ(WriteToQMXHistoryFile("Orvell", "T8.2.0.0", "PR", "I", "setup", "", "", "", "",
                                        "", "", "", "", ""),
                  kHistoryWritten);
    }
    // Initialised from two_trees.reg in the constructor's initialiser list before the body
    // installs files and writes history.
    TestMachine m;
};

TEST(SetDefaultVersion, RunsTheToolsInOrderAndClearsTheOtherTree) {
    ProductMachine p;
    // On success there are six launches in a fixed order: the perl installer, run in its own perl5
    // directory, then orvreg with r, f, p and e, then makelive, all run from the orvman root.
    EXPECT_EQ(SetDefaultVersion("D:\\orvman", "9.0", "8.2", "jsmith"), kSetDefaultOk);
    const std::vector<ProgramCall> calls = p.m.Calls();
    ASSERT_EQ(calls.size(), 6u);
    const std::string orvreg = "D:\\orvman\\9.0\\bin\\orvreg.exe";
    // Each row gives the program, working directory, full command line and the arguments as the
    // program receives them. The installer takes no arguments.
    const ProgramCall expected[] = {
        {"D:\\orvman\\perl5\\install.bat",
         "D:\\orvman\\perl5",
         "D:\\orvman\\perl5\\install.bat",
         {}},
        {orvreg, "D:\\orvman", orvreg + " r 9.0 l", {"r", "9.0", "l"}},
        {orvreg, "D:\\orvman", orvreg + " f D:\\orvman r", {"f", "D:\\orvman", "r"}},
        {orvreg, "D:\\orvman", orvreg + " p D:\\orvman\\9.0", {"p", "D:\\orvman\\9.0"}},
        {orvreg, "D:\\orvman", orvreg + " e D:\\orvman\\9.0", {"e", "D:\\orvman\\9.0"}},
        {"D:\\orvman\\9.0\\bin\\makelive.bat",
         "D:\\orvman",
         "D:\\orvman\\9.0\\bin\\makelive.bat D:\\orvman\\9.0",
         {"D:\\orvman\\9.0"}},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].program, expected[i].program);
        EXPECT_EQ(calls[i].dir, expected[i].dir);
        EXPECT_EQ(calls[i].cmdLine, expected[i].cmdLine);
        EXPECT_EQ(calls[i].args, expected[i].args);
    }
    // After all six steps succeed, the Defaults values under kBryndDefaults, which held 8.1B in
    // the fixture, are emptied, not deleted.
    EXPECT_EQ(p.m.Value(kBryndDefaults, "Release"), "");
    EXPECT_EQ(p.m.Value(kBryndDefaults, "Orvman"), "");
    EXPECT_TRUE(p.m.Boxes().empty());
}

TEST(SetDefaultVersion, RecordsTheChangeForNewAndOldRelease) {
    struct Case {
        const char* oldVersion;
        std::vector<std::string> new90;  // CU records added to orvell-9.0
        std::vector<std::string> old82;  // and to orvell-8.2
    };
    // Service pack 0, number 0, type CU, install, status U, user, comment.
    const std::string cu = "SP=0|N=0|T=6|O=1|ST=3|UN=jsmith|C=";
    // Every record shares the cu prefix and differs only in the comment text after C=.
    const std::string switched = cu + "Switched from 8.2 to 9.0|";
    // An empty old version adds "Set Default to 9.0" only to the new release's history. Switching
    // from 8.2 adds the same "Switched from" record to both histories. An old version equal to the
    // new one is written once, to the new history only.
    const Case cases[] = {
        {"", {cu + "Set Default to 9.0|"}, {}},
        {"8.2", {switched}, {switched}},
        {"9.0", {cu + "Switched from 9.0 to 9.0|"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oldVersion);
        ProductMachine p;
        // The counts before the call exclude the records ProductMachine wrote while setting up.
        const size_t before90 = p.m.HistoryRecords("orvell-9.0").size();
        const size_t before82 = p.m.HistoryRecords("orvell-8.2").size();
        EXPECT_EQ(SetDefaultVersion("D:\\orvman", "9.0", c.oldVersion, "jsmith"), kSetDefaultOk);
        std::vector<std::string> got90 = p.m.HistoryRecords("orvell-9.0");
        std::vector<std::string> got82 = p.m.HistoryRecords("orvell-8.2");
        got90.erase(got90.begin(), got90.begin() + static_cast<long>(before90));
        got82.erase(got82.begin(), got82.begin() + static_cast<long>(before82));
        ASSERT_EQ(got90.size(), c.new90.size());
        ASSERT_EQ(got82.size(), c.old82.size());
        for (size_t i = 0; i < got90.size(); ++i) EXPECT_EQ(got90[i], c.new90[i]);
        for (size_t i = 0; i < got82.size(); ++i) EXPECT_EQ(got82[i], c.old82[i]);
        EXPECT_TRUE(p.m.Boxes().empty());
    }
}

TEST(SetDefaultVersion, FirstFailedStartEndsTheOperation) {
    struct Case {
        size_t failingStep;  // 1..6
        int result;
        const char* box;
    };
    const char* const orvreg = "D:\\orvman\\9.0\\bin\\orvreg.exe";
    const Case cases[] = {
        {1, kSetDefaultPerlFailed,
         "Bad call to LaunchProcess for \"D:\\orvman\\perl5\\install.bat\""},
        {2, kSetDefaultReleaseFailed, nullptr},
        {3, kSetDefaultOrvmanFailed, nullptr},
        {4, kSetDefaultPathFailed, nullptr},
        {5, kSetDefaultLiveFailed, nullptr},
        {6, kSetDefaultLiveFailed,
         "Bad call to LaunchProcess returned -1 for \"D:\\orvman\\9.0\\bin\\makelive.bat\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingStep);
        TestMachine m(Fixture("two_trees.reg"));
        auto fake = std::make_unique<qmx::testing::FakeProcessLauncher>();
        auto* launcher = fake.get();
        // Outcomes are consumed one per launch. Only the last of failingStep entries fails to
        // create its process, so steps before it succeed and step failingStep fails; for example,
        // failingStep 3 fails the "f" orvreg call.
        launcher->outcomes.resize(c.failingStep);
        launcher->outcomes.back().createError = platform::kFileNotFound;
        // Ownership moves to the machine; the raw launcher pointer is kept to inspect the requests
        // afterwards.
        platform::machine().SetProcesses(std::move(fake));

        EXPECT_EQ(SetDefaultVersion("D:\\orvman", "9.0", "", "jsmith"), c.result);
        // Exactly failingStep launches were requested, so the operation stops at the first
        // failure.
        EXPECT_EQ(launcher->requests.size(), c.failingStep);  // nothing after the failure
        // Every launch that was made waits with the same timeout and runs hidden.
        for (platform::Dword t : launcher->timeouts) EXPECT_EQ(t, 90000u);
        for (const auto& r : launcher->requests) EXPECT_TRUE(r.hidden);
        // LaunchProcess's own box, then this operation's.
        ASSERT_EQ(m.Boxes().size(), 2u);
        EXPECT_EQ(m.Boxes()[0].caption.rfind("LaunchProcess -- Bad call to CreateProcess(", 0), 0u);
        EXPECT_EQ(m.Boxes()[1].caption, "SetDefaultVersion");
        // Steps 2 to 5 all run orvreg, so their message names orvreg.exe. Step 5, the "e" call,
        // already reports kSetDefaultLiveFailed, the same code as makelive in step 6. Only the
        // installer's message omits "returned -1".
        const std::string box =
            c.box ? c.box
                  : "Bad call to LaunchProcess returned -1 for \"" + std::string(orvreg) + "\"";
        EXPECT_EQ(m.Boxes()[1].text, box);
        // Neither the other tree nor the history is touched.
        EXPECT_EQ(m.Value(kBryndDefaults, "Release"), "8.1B");
    }
}

TEST(SetDefaultVersion, PathsWithBlanksArriveWhole) {
    ProductMachine p("D:\\Orvell Files\\orvman");
    EXPECT_EQ(SetDefaultVersion("D:\\Orvell Files\\orvman", "9.0", "", "jsmith"), kSetDefaultOk);
    const std::vector<ProgramCall> calls = p.m.Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].dir, "D:\\Orvell Files\\orvman\\perl5");
    EXPECT_EQ(calls[2].args, (std::vector<std::string>{"f", "D:\\Orvell Files\\orvman", "r"}));
    // A path with a blank is quoted in the built command line, yet each program still receives it
    // as one argument without the quotes.
    EXPECT_EQ(
        calls[3].cmdLine,
        "\"D:\\Orvell Files\\orvman\\9.0\\bin\\orvreg.exe\" p \"D:\\Orvell Files\\orvman\\9.0\"");
    EXPECT_EQ(calls[3].args, (std::vector<std::string>{"p", "D:\\Orvell Files\\orvman\\9.0"}));
    EXPECT_EQ(calls[5].args, (std::vector<std::string>{"D:\\Orvell Files\\orvman\\9.0"}));
}

TEST(SetDefaultVersion, CommandLineThatDoesNotFitIsRefusedBeforeAnythingRuns) {
    // The longest command line is step 4's, "<orvreg> p <orvman>\9.0": 150
    // characters with an orvman path of 62, one more than the buffer holds.
    // Checked before the first step, so the default is not half switched.
    const std::string orvman = "D:\\" + std::string(59, 'o');
    ProductMachine p(orvman);
    // The over-long line is reported as kSetDefaultPathFailed, the code of step 4, which owns that
    // line, even though the check runs before step 1.
    EXPECT_EQ(SetDefaultVersion(orvman.c_str(), "9.0", "", "jsmith"), kSetDefaultPathFailed);
    EXPECT_TRUE(p.m.Calls().empty());
    ASSERT_EQ(p.m.Boxes().size(), 1u);
    EXPECT_EQ(p.m.Boxes()[0].caption, "SetDefaultVersion");
    EXPECT_EQ(p.m.Boxes()[0].text,
              "SetupAssist.DLL -- In SetDefaultVersion\n\nThe command line for \"" + orvman +
                  "\\9.0\\bin\\orvreg.exe\" cannot be built in 149 "
                  "characters; nothing was run");
    EXPECT_EQ(p.m.Value(kBryndDefaults, "Release"), "8.1B");

    // One character shorter: 148 characters, every step runs with its whole command line.
    const std::string fits = "D:\\" + std::string(58, 'o');
    ProductMachine q(fits);
    EXPECT_EQ(SetDefaultVersion(fits.c_str(), "9.0", "", "jsmith"), kSetDefaultOk);
    ASSERT_EQ(q.m.Calls().size(), 6u);
    EXPECT_EQ(q.m.Calls()[3].cmdLine.size(), 148u);
    // At 148 characters the path argument arrives whole, so nothing is truncated near the limit.
    EXPECT_EQ(q.m.Calls()[3].args, (std::vector<std::string>{"p", fits + "\\9.0"}));
}

TEST(SetDefaultVersion, ArgumentsThatNameNoReleaseRunNothing) {
    // An orvman path without a drive (the answer for a release whose root
    // was empty) or a version that leads elsewhere would run other programs.
    const struct {
        const char* orvman;
        const char* version;
        int result;
    } cases[] = {
        {"", "9.0", kSetDefaultPerlFailed},
        {"\\orvman", "9.0", kSetDefaultPerlFailed},
        {"D:\\orvman", "..\\..\\tools", kSetDefaultPerlFailed},
        {"D:\\orvman", "", kSetDefaultPerlFailed},
        {"D:\\orvman", "9.0\"", kSetDefaultReleaseFailed},  // a quote cannot reach a batch file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.orvman) + " " + c.version);
        ProductMachine p;
        EXPECT_EQ(SetDefaultVersion(c.orvman, c.version, "", "jsmith"), c.result);
        // In every case nothing is launched, exactly one SetDefaultVersion box is shown and the
        // fixture's default is unchanged.
        EXPECT_TRUE(p.m.Calls().empty());
        ASSERT_EQ(p.m.Boxes().size(), 1u);
        EXPECT_EQ(p.m.Boxes()[0].caption, "SetDefaultVersion");
        EXPECT_EQ(p.m.Value(kBryndDefaults, "Release"), "8.1B");
    }
}

TEST(SetDefaultVersion, NoOtherTreeNothingCreated) {
    TestMachine m;
    // Only one vendor tree exists here, holding one release.
    m.SetString("SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0", "ORVROOT", "D:\\orvman\\9.0");
    m.InstallStandIn("D:\\orvman\\perl5\\install.bat");
    m.InstallStandIn("D:\\orvman\\9.0\\bin\\orvreg.exe");
    m.InstallStandIn("D:\\orvman\\9.0\\bin\\makelive.bat");
    m.LinkHistoryLibrary();
    EXPECT_EQ(SetDefaultVersion("D:\\orvman", "9.0", "", "jsmith"), kSetDefaultOk);
    // The missing kBryndDefaults tree is neither an error nor created by the clearing step.
    EXPECT_FALSE(m.KeyExists("SOFTWARE\\Brynd"));
    // No history for 9.0 yet: the record is left out silently.
    EXPECT_TRUE(m.HistoryRecords("orvell-9.0").empty());
    EXPECT_TRUE(m.Boxes().empty());
}

// ---- FindLatestRelatedVersion ------------------------------------------------

struct RelatedCase {
    // Release key names to create under each tree's Releases key.
    std::vector<std::string> brynd;  // release keys registered per tree
    std::vector<std::string> veldmark;
    const char* versionID;
    int result;
    const char* latest;
};

// Each release becomes a key under <tree>\Orvell\Releases with an ORVROOT value, so the key exists
// and can be enumerated.
void Register(TestMachine& m, const char* tree, const std::vector<std::string>& releases) {
    for (const std::string& r : releases)
        m.SetString(std::string("SOFTWARE\\") + tree + "\\Orvell\\Releases\\" + r, "ORVROOT",
                    "D:\\orvman\\" + r);
}

TEST(FindLatestRelatedVersion, FindsTheLatestRelativeInEveryEnumerationOrder) {
    const RelatedCase cases[] = {
        {{}, {"9.0", "9.1", "9.2"}, "9.2", kRelatedFound, "9.1"},
        {{}, {"9.0", "8.2"}, "9.2", kRelatedFound, "9.0"},
        {{}, {"9.0", "8.2"}, "T9.3.1.4", kRelatedFound, "9.0"},
        {{}, {"8.2"}, "9.2", kRelatedNone, ""},
        {{}, {"8.2", "8.3", "9.0"}, "8.2", kRelatedFound, "8.3"},
        {{"8.1A", "8.1B", "8.1"}, {}, "8.1A", kRelatedFound, "8.1"},
        {{"8.1A", "8.1B", "8.1", "8.1b"}, {}, "8.1A", kRelatedFound, "8.1b"},
        {{"8.1A", "8.1B"}, {}, "8.1", kRelatedFound, "8.1B"},
        {{"8.0", "8.1A", "7.1"}, {}, "8.1B", kRelatedFound, "8.1A"},
        {{"8.0", "7.1"}, {}, "8.1B", kRelatedNone, ""},
        {{}, {"9.0"}, "9.0", kRelatedNoOther, ""},
        {{}, {}, "9.0", kRelatedNoOther, ""},
    };
    for (const RelatedCase& c : cases) {
        SCOPED_TRACE(c.versionID);
        TestMachine m;
        Register(m, "Brynd", c.brynd);
        Register(m, "Veldmark", c.veldmark);
        // The tree without releases still gets an empty Releases key, so its absence is not what
        // the case tests.
        if (c.brynd.empty()) m.CreateKey("SOFTWARE\\Brynd\\Orvell\\Releases");
        if (c.veldmark.empty()) m.CreateKey("SOFTWARE\\Veldmark\\Orvell\\Releases");
        // Every order the registry might hand the names out in.
        std::vector<std::string> order = c.brynd.empty() ? c.veldmark : c.brynd;
        std::sort(order.begin(), order.end());
        do {
            // The hook captures order by reference and rewrites the names handed out for any key
            // whose path contains "Releases".
            m.registry()->reorder = [&](const std::string& key, std::vector<std::string>& names) {
                if (key.find("Releases") != std::string::npos) names = order;
            };
            char buf[kReleaseIdBufferSize];
            std::strcpy(buf, "stale");
            EXPECT_EQ(FindLatestRelatedVersion(c.versionID, buf), c.result);
            EXPECT_STREQ(buf, c.latest);
        } while (std::next_permutation(order.begin(), order.end()));
        EXPECT_TRUE(m.Boxes().empty());
        EXPECT_EQ(m.registry()->OpenHandles(), 0u);
    }
}

TEST(FindLatestRelatedVersion, SilentFailures) {
    TestMachine m;
    char buf[kReleaseIdBufferSize];

    std::strcpy(buf, "stale");
    // With no Releases key at all the result is kRelatedNoReleasesKey, and the stale buffer is
    // still emptied.
    EXPECT_EQ(FindLatestRelatedVersion("9.0", buf), kRelatedNoReleasesKey);  // no Releases key
    EXPECT_STREQ(buf, "");
    // A versionID with no readable major number, including "", is rejected before the registry
    // matters.
    EXPECT_EQ(FindLatestRelatedVersion("abc", buf), kRelatedNoMajor);
    EXPECT_EQ(FindLatestRelatedVersion("", buf), kRelatedNoMajor);

    Register(m, "Veldmark", {"9.0", "9.1"});
    const char* const releases = "SOFTWARE\\Veldmark\\Orvell\\Releases";
    // Failing the key-information query gives kRelatedNoKeyInfo. The faults are cleared afterwards
    // so that the next check fails only the enumeration.
    m.registry()->InjectFault(releases, "QueryInfo", platform::kAccessDenied);
    EXPECT_EQ(FindLatestRelatedVersion("9.0", buf), kRelatedNoKeyInfo);
    m.registry()->faults.Clear();
    m.registry()->InjectFault(releases, "EnumKey", platform::kAccessDenied);
    EXPECT_EQ(FindLatestRelatedVersion("9.0", buf), kRelatedEnumFailed);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(m.Boxes().empty());
    EXPECT_EQ(m.registry()->OpenHandles(), 0u);
}

TEST(FindLatestRelatedVersion, NamesTooLongForTheCallersBufferAreSkipped) {
    TestMachine m;
    // The long name would rank highest, but it cannot fit a release buffer, so it is skipped
    // rather than copied.
    Register(m, "Veldmark", {"9.0", "9.1", "9.9" + std::string(kReleaseIdBufferSize, 'x')});
    char buf[kReleaseIdBufferSize + 8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(FindLatestRelatedVersion("9.0", buf), kRelatedFound);
    // 9.1 is returned intact, and the wider buffer shows nothing was written past its terminator.
    EXPECT_STREQ(buf, "9.1");
}

}  // namespace
