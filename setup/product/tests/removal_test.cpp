// Version removal: save sets, the log tool, deletion of the release and of
// its registry entries, and the refusal to delete anything outside a
// drive's orvman tree.
#include "removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cleanup.h"
#include "setup_common/history_bridge.h"
#include "testing/test_machine.h"
#include "testing/testing.h"

using namespace qmx::product;

namespace platform = qmx::platform;
using qmx::setup::kHistoryWritten;
using qmx::testing::TestMachine;

namespace {

// Release 9.0 is registered in the tree for 8.2 and later and is named in the default entry. Two
// databases, one on 9.0 and one on 8.2, show that only matching references go.
const char kRelease90[] =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0]\n"
    "\"ORVROOT\"=\"D:\\\\orvman\\\\9.0\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Features\\Defaults]\n"
    "\"Release\"=\"9.0\"\n"
    "\"Orvman\"=\"D:\\\\orvman\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Dbases\\sales]\n"
    "\"RELEASE\"=\"9.0\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Dbases\\stock]\n"
    "\"RELEASE\"=\"8.2\"\n";

const char kReleaseKey[] = "SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0";
const char kDefaultsKey[] = "SOFTWARE\\Veldmark\\Orvell\\Features\\Defaults";
// Save sets go in "Save" plus the release name, beside the release in the drive's orvman folder.
const char kSaveDir[] = "D:\\orvman\\Save9.0";

// Copying from a source whose path contains one of the parts (any case)
// answers that part's code.
void FailCopies(TestMachine& machine,
                std::vector<std::pair<std::string, platform::Dword>> failures) {
    // Both the path and the parts are lowered, so the match ignores case.
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Only CopyFile calls are failed. The first part found in the path decides the code, and any
    // other call proceeds with kOk.
    machine.temp().fileFaults().Add([=](const qmx::testing::Call& call) {
        if (call.op != "CopyFile") return platform::kOk;
        for (const auto& [part, code] : failures)
            if (lower(call.path).find(lower(part)) != std::string::npos) return code;
        return platform::kOk;
    });
}

// Each test starts with release 9.0 on disk and the setup folder in place. The current directory
// is C:\setup, so tests can check that the removal puts it back.
class RemovalTest : public ::testing::Test {
  protected:
    explicit RemovalTest(const std::string& registry = kRelease90) : m(registry) {
        m.InstallReleaseFiles("D:\\orvman\\9.0");
        m.InstallSetupDir();
        platform::machine().files().SetCurrentDirectory("C:\\setup");
    }

    // For example, SaveFile("config") is "D:\orvman\Save9.0\config.001".
    std::string SaveFile(const std::string& member, const char* suffix = "001") {
        return std::string(kSaveDir) + "\\" + member + "." + suffix;
    }
    std::string CurrentDir() {
        std::string full;
        platform::machine().files().FullPath(".", &full);
        return full;
    }
    // True when the text appears anywhere in the machine's trace.
    bool Traced(const std::string& text) { return m.TraceText().find(text) != std::string::npos; }

    TestMachine m;
};

TEST_F(RemovalTest, RemovesTheReleaseAfterSavingItsFiles) {
    // A full removal makes set 001 with copies of rawlog, config, devices and orvellrc, plus the
    // jlog-h report of "jlog.exe -h .\RawLog". It deletes the release folder through the logged
    // removal and calls the service with -q then -r. The release key goes, but Releases stays.
    ASSERT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 1, "jsmith"), kRemoveVersionOk);

    EXPECT_EQ(m.Read(SaveFile("rawlog")), "rawlog of D:\\orvman\\9.0\ntxn 2\n");
    EXPECT_EQ(m.Read(SaveFile("config")), "config of D:\\orvman\\9.0\n");
    EXPECT_EQ(m.Read(SaveFile("devices")), "devices of D:\\orvman\\9.0\n");
    EXPECT_EQ(m.Read(SaveFile("orvellrc")), "orvellrc of D:\\orvman\\9.0\n");
    std::string report = m.Read(SaveFile("jlog-h"));
    EXPECT_NE(report.find("JLOG transaction log report"), std::string::npos) << report;
    EXPECT_NE(report.find("jlog.exe -h .\\RawLog"), std::string::npos) << report;
    EXPECT_NE(report.find("records: 2"), std::string::npos) << report;

    EXPECT_FALSE(m.Exists("D:\\orvman\\9.0"));
    EXPECT_EQ(m.MachineLog("remove.log"), std::vector<std::string>{"D:\\orvman\\9.0"});
    EXPECT_EQ(m.ServiceCalls(), (std::vector<std::string>{"-q", "-r"}));

    EXPECT_FALSE(m.KeyExists(kReleaseKey));
    EXPECT_TRUE(m.KeyExists("SOFTWARE\\Veldmark\\Orvell\\Releases"));
    // The default entry's values remain but are empty, while the sales database's RELEASE value is
    // gone entirely and the 8.2 reference is untouched.
    EXPECT_EQ(m.Value(kDefaultsKey, "Release"), "");
    EXPECT_EQ(m.Value(kDefaultsKey, "Orvman"), "");
    EXPECT_EQ(m.Value("SOFTWARE\\Veldmark\\Orvell\\Dbases\\sales", "RELEASE"), "<missing>");
    EXPECT_EQ(m.Value("SOFTWARE\\Veldmark\\Orvell\\Dbases\\stock", "RELEASE"), "8.2");
    EXPECT_TRUE(m.KeyExists("SOFTWARE\\Veldmark\\Orvell\\Dbases\\sales"));
    EXPECT_EQ(CurrentDir(), "C:\\setup");

    // This machine has no history library: the failed record is shown and
    // leaves the result alone.
    auto boxes = m.Boxes();
    // The history write fails (1) and is shown, yet the result stays kRemoveVersionOk.
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().caption, "RemoveVersion");
    EXPECT_EQ(boxes.back().text, "Bad call to \"WriteToQMXHistoryFile\" for 9.0 returned 1");
    EXPECT_TRUE(Traced("SetupAssist.DLL -- Entering RemoveVersion"));
    EXPECT_TRUE(Traced("About to delete the directory D:\\orvman\\9.0"));
}

// Blanks in both the release root and the setup folder. Because the servers were running, the
// service calls gain -e between -q and -r. GlobalOrvellCleanUp then removes each drive's orvman
// folder, and the removal log lists both drives after the release.
TEST(BlankPathsTest, ReleaseRootAndSetupFolderWithBlanksGoTheWholeWay) {
    // Every program gets each path as one argument: the servers are asked
    // and stopped, the log tool reads the raw log, the folder goes, and the
    // clean-up hands each drive's orvman folder to the setup's script.
    TestMachine m(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0]\n"
        "\"ORVROOT\"=\"D:\\\\orvman\\\\9.0 beta\"\n");
    m.InstallReleaseFiles("D:\\orvman\\9.0 beta");
    m.InstallSetupDir("C:\\My Setup");
    m.SetServers("running");
    m.Script("click 1\nclick 2\n");  // stop the servers; keep drive D:
    ASSERT_EQ(RemoveVersion(1, "9.0", "C:\\My Setup", 0, 1, 0, "jsmith"), kRemoveVersionOk);
    EXPECT_EQ(m.ServiceCalls(), (std::vector<std::string>{"-q", "-e", "-r"}));
    std::string report = m.Read("D:\\orvman\\Save9.0\\jlog-h.001");
    EXPECT_NE(report.find("records: 2"), std::string::npos) << report;
    EXPECT_FALSE(m.Exists("D:\\orvman\\9.0 beta"));
    EXPECT_FALSE(m.KeyExists(kReleaseKey));

    EXPECT_EQ(GlobalOrvellCleanUp("C:\\My Setup"), kCleanUpOk);
    EXPECT_FALSE(m.Exists("D:\\orvman"));
    EXPECT_EQ(m.MachineLog("remove.log"),
              (std::vector<std::string>{"D:\\orvman\\9.0 beta", "C:\\orvman", "D:\\orvman"}));
    for (const auto& box : m.Boxes())
        EXPECT_EQ(box.text.find("Refusing"), std::string::npos) << box.text;
}

// The second removal finds set 001 taken and writes 002, so the first set's config survives
// unchanged.
TEST_F(RemovalTest, EachRemovalWritesTheNextSaveSetAndNeverOverwrites) {
    ASSERT_EQ(RemoveVersion(0, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionOk);
    m.InstallReleaseFiles("D:\\orvman\\9.0");
    m.WriteFile("D:\\orvman\\9.0\\files\\config", "second config\n");
    ASSERT_EQ(RemoveVersion(0, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionOk);
    EXPECT_EQ(m.Read(SaveFile("config", "001")), "config of D:\\orvman\\9.0\n");
    EXPECT_EQ(m.Read(SaveFile("config", "002")), "second config\n");
    EXPECT_TRUE(m.Exists(SaveFile("jlog-h", "002")));
}

// DetermineSaveFileSuffix scans the current directory, so each case enters the save directory
// first. The placeholder keeps the directory present when no names are listed. The answer is the
// first number above start that no member of any name uses. For example, start 0 with 001 and 003
// present gives 2, and start 998 with 999 present gives 1000.
TEST_F(RemovalTest, SaveSetSuffixIsTheFirstFreeNumber) {
    struct Case {
        int start;
        std::vector<std::string> present;
        int expected;
    };
    const Case cases[] = {
        {0, {}, 1},
        {0, {"rawlog.001"}, 2},
        {0, {"config.001", "config.003"}, 2},
        {0, {"jlog-h.001", "orvellrc.002", "devices.003"}, 4},
        {0, {"RAWLOG.001"}, 2},  // names are matched without case
        {2, {"rawlog.003"}, 4},
        {998, {"rawlog.999"}, 1000},
        {0, {"rawlog.1", "config.01"}, 1},  // only three-digit names count
    };
    for (const Case& c : cases) {
        TestMachine fresh;
        fresh.WriteFile("D:\\orvman\\Save9.0\\placeholder", "");
        for (const auto& name : c.present) fresh.WriteFile("D:\\orvman\\Save9.0\\" + name, "x");
        ASSERT_EQ(platform::machine().files().SetCurrentDirectory(kSaveDir), 0u);
        int suffix = c.start;
        DetermineSaveFileSuffix(suffix);
        EXPECT_EQ(suffix, c.expected) << c.start << " with " << c.present.size() << " files";
    }
}

// With sets 001 and 003 present, the new set fills 002 and no set 004 is written. The overwrite
// argument keeps the release folder in place.
TEST_F(RemovalTest, GapsInTheSaveSetsAreFilled) {
    m.WriteFile(SaveFile("config", "001"), "old 1");
    m.WriteFile(SaveFile("config", "003"), "old 3");
    ASSERT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 1, 0), kFilesOk);
    EXPECT_EQ(m.Read(SaveFile("config", "001")), "old 1");
    EXPECT_EQ(m.Read(SaveFile("config", "002")), "config of D:\\orvman\\9.0\n");
    EXPECT_EQ(m.Read(SaveFile("config", "003")), "old 3");
    EXPECT_TRUE(m.Exists(SaveFile("jlog-h", "002")));
    EXPECT_FALSE(m.Exists(SaveFile("jlog-h", "004")));
}

// Copies whose source is absent are skipped without a box, and the report then says "records: 0
// (no raw log)". A release with no files folder at all still has its raw log saved.
TEST_F(RemovalTest, MissingSourcesAreLeftOutWithoutABox) {
    auto& fs = platform::machine().files();
    fs.DeleteFile("D:\\orvman\\9.0\\bin\\rawlog");
    fs.DeleteFile("D:\\orvman\\9.0\\files\\devices");
    ASSERT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 1, 0), kFilesOk);
    EXPECT_FALSE(m.Exists(SaveFile("rawlog")));
    EXPECT_FALSE(m.Exists(SaveFile("devices")));
    EXPECT_TRUE(m.Exists(SaveFile("config")));
    EXPECT_TRUE(m.Exists(SaveFile("orvellrc")));
    EXPECT_NE(m.Read(SaveFile("jlog-h")).find("records: 0 (no raw log)"), std::string::npos);
    EXPECT_TRUE(m.Boxes().empty());

    // A release without a files folder at all.
    TestMachine bare(kRelease90);
    bare.InstallSetupDir();
    bare.WriteFile("D:\\orvman\\9.0\\bin\\rawlog", "r\n");
    bare.temp().WriteScript("D:\\orvman\\9.0\\bin\\jlog.exe",
                            qmx::testing::Fixture("svcrm_jlog.sh"));
    EXPECT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 1, 0), kFilesOk);
    EXPECT_TRUE(bare.Exists(SaveFile("rawlog")));
    EXPECT_TRUE(bare.Boxes().empty());
}

// A failed raw-log copy stops the files step before anything else is saved or deleted. Its one box
// names both paths in the caption and carries the system text. The current directory is restored
// even so.
TEST_F(RemovalTest, RawLogThatCannotBeCopiedStopsTheFilesStepOnly) {
    FailCopies(m, {{"rawlog", 32}});
    ASSERT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 0, 1),
              kFilesRawLogNotSaved);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption,
              "RemoveVersionFiles -- Bad call to CopyFile(\"D:\\orvman\\9.0\\bin\\rawlog\","
              "\"D:\\Orvman\\Save9.0\\rawlog.001\") returned 32");
    EXPECT_EQ(boxes[0].text, platform::ErrorText(32));
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0\\bin\\rawlog"));
    EXPECT_FALSE(m.Exists(SaveFile("config")));
    EXPECT_FALSE(m.Exists(SaveFile("jlog-h")));
    EXPECT_TRUE(m.MachineLog("remove.log").empty());
    EXPECT_EQ(CurrentDir(), "C:\\setup");

    // RemoveVersion stops there: the release, still on disk, stays registered.
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionFilesFailed);
    EXPECT_TRUE(m.KeyExists(kReleaseKey));
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0"));
}

// Release 9.0 on disk, the setup's folder, and the history library with
// the release's installation recorded.
void InstallRecordedRelease(TestMachine& m) {
    m.InstallReleaseFiles("D:\\orvman\\9.0");
    m.InstallSetupDir();
    m.LinkHistoryLibrary();
    ASSERT_EQ(WriteToQMXHistoryFile("Orvell", "V9.0.0.0", "PR", "I", "installer", "", "", "", "",
                                    "", "", "", "", ""),
              kHistoryWritten);
}

std::string SavedMember(const std::string& member, const char* suffix) {
    return std::string(kSaveDir) + "\\" + member + "." + suffix;
}

// The "Confirm Unregister" question a removal showed, if any.
std::string UnregisterQuestion(const qmx::testing::RecordingFrontEnd& ui) {
    for (const auto& screen : ui.screens)
        if (screen.title == "Confirm Unregister" && screen.Control(1019))
            return screen.Control(1019)->text;
    return "";
}

// Four ways to leave the folder in place, each answered No then Yes. No returns -8 and changes
// nothing. Yes returns 0, removes the key, the default entry and the database reference, and adds
// a master record with O=2. It also empties the release's history file and writes the left-behind
// note. No case shows a RemoveVersion box or makes a second set.
TEST(KeptDirectoryTest, ReleaseWhoseDirectoryStaysIsUnregisteredOnlyWhenThePersonAgrees) {
    // However the files step leaves the directory in place, the person is
    // told what is left and asked. No keeps the keys, the default entry and
    // the databases' references, and records nothing. Yes finishes the
    // removal: the release is unregistered and its removal recorded.
    auto question = [](bool saved) {
        return std::string(
                   "Orvell version 9.0 could not be removed completely: its directory "
                   "D:\\orvman\\9.0 is still there.\n\n") +
               (saved ? "Its files are saved as set 001 in D:\\Orvman\\Save9.0.\n\n" : "") +
               "Do you wish to unregister version 9.0 anyway? Its removal is then recorded and "
               "the directory is left for the removal of all Orvell components to take.";
    };
    const struct {
        const char* name;
        std::function<void(TestMachine&)> arm;
        // Only the raw-log case saves nothing, so it alone passes false.
        bool saved = true;
    } cases[] = {
        {"raw log not copied",
         [](TestMachine& m) {
             FailCopies(m, {{"rawlog", 32}});
         },
         false},
        {"log tool missing",
         [](TestMachine&) {
             platform::machine().files().DeleteFile("D:\\orvman\\9.0\\bin\\jlog.exe");
         }},
        {"log tool past its time limit",
         [](TestMachine&) {
             // orvserv -q (not running), orvserv -r, then the log tool.
             auto fake = std::make_unique<qmx::testing::FakeProcessLauncher>();
             // Outcomes not set keep their defaults: orvserv -q exits 1 and the log tool's wait
             // times out.
             fake->outcomes.resize(3);
             fake->outcomes[0].exitCode = 1;
             fake->outcomes[2].waitResult = platform::kWaitTimeout;
             platform::machine().SetProcesses(std::move(fake));
         }},
        {"removal script leaves it",
         [](TestMachine& m) {
             // A removal script that exits 0 without deleting anything, so every earlier step
             // succeeds and the folder stays.
             m.temp().WriteScript("C:\\setup\\remove.bat", "#!/bin/sh\nexit 0\n");
         }},
    };
    for (const auto& c : cases) {
        for (bool agree : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (agree ? ", Yes" : ", No"));
            TestMachine m(kRelease90);
            InstallRecordedRelease(m);
            c.arm(m);
            // The script answers the unregister question: click 1 agrees and click 2 declines.
            auto& ui = m.Script(agree ? "click 1\n" : "click 2\n");
            EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 1, "jsmith"), agree ? 0 : -8);
            EXPECT_EQ(UnregisterQuestion(ui), question(c.saved));
            EXPECT_TRUE(m.Exists("D:\\orvman\\9.0"));
            EXPECT_EQ(m.KeyExists(kReleaseKey), !agree);
            EXPECT_EQ(m.Value(kDefaultsKey, "Release"), agree ? "" : "9.0");
            EXPECT_EQ(m.Value("SOFTWARE\\Veldmark\\Orvell\\Dbases\\sales", "RELEASE"),
                      agree ? "<missing>" : "9.0");
            auto master = m.HistoryRecords("master-0.0");
            ASSERT_EQ(master.size(), agree ? 2u : 1u);
            if (agree) {
                EXPECT_NE(master.back().find("|O=2|ST=0|UN=jsmith|"), std::string::npos)
                    << master.back();
            }
            EXPECT_EQ(m.HistoryRecords("orvell-9.0").size(), agree ? 0u : 1u);
            for (const auto& box : m.Boxes()) EXPECT_NE(box.caption, "RemoveVersion") << box.text;
            EXPECT_FALSE(m.Exists(SavedMember("config", "002")));
            // The folder left behind is noted beside the save sets, where it
            // outlives the release's history file.
            const std::string note = m.Read(std::string(kSaveDir) + "\\" + kLeftBehindNotes);
            if (agree) {
                EXPECT_NE(note.find(" Unregistered by jsmith; directory D:\\orvman\\9.0 left "
                                    "behind"),
                          std::string::npos)
                    << note;
                // The note mentions set 001 only in the cases that saved one.
                EXPECT_EQ(note.find("(save set 001)") != std::string::npos, c.saved) << note;
            } else {
                EXPECT_EQ(note, "<missing>");
            }
        }
    }
}

// With the log tool missing, a retry over unchanged files reuses set 001: the trace says so, and
// jlog-h.002 is never made. Each try shows the same boxes. Once config changes, the next removal
// writes set 002 and completes, leaving set 001 intact.
TEST(KeptDirectoryTest, RetryAfterTheSameFailureAddsNoSaveSet) {
    TestMachine m(kRelease90);
    m.InstallReleaseFiles("D:\\orvman\\9.0");
    m.InstallSetupDir();
    platform::machine().files().DeleteFile("D:\\orvman\\9.0\\bin\\jlog.exe");
    m.Script("click 2\nclick 2\nclick 1\n");
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionFilesFailed);
    const std::size_t boxesOfOneTry = m.Boxes().size();
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionFilesFailed);
    EXPECT_EQ(m.Boxes().size(), 2 * boxesOfOneTry);
    EXPECT_TRUE(m.Exists(SavedMember("config", "001")));
    EXPECT_FALSE(m.Exists(SavedMember("jlog-h", "002")));
    EXPECT_NE(m.TraceText().find("files already saved as set 001"), std::string::npos);

    // The release's files changed since: they make a set of their own.
    m.WriteFile("D:\\orvman\\9.0\\files\\config", "changed\n");
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionOk);
    EXPECT_EQ(m.Read(SavedMember("config", "002")), "changed\n");
    EXPECT_EQ(m.Read(SavedMember("config", "001")), "config of D:\\orvman\\9.0\n");
    EXPECT_FALSE(m.KeyExists(kReleaseKey));
}

// When the first argument is 0, nothing is unregistered, so no screen appears. The default entry
// is kept even though the sixth argument is 1, and the last box says why. A folder already gone
// does not block the cleaning.
TEST(KeptDirectoryTest, ReinstallWhoseDirectoryStaysIsNotRecorded) {
    // Without nCleanRegistry nothing is unregistered: nothing to ask.
    TestMachine m(kRelease90);
    m.InstallReleaseFiles("D:\\orvman\\9.0");
    m.InstallSetupDir();
    platform::machine().files().DeleteFile("D:\\orvman\\9.0\\bin\\jlog.exe");
    auto& ui = m.Script("");
    EXPECT_EQ(RemoveVersion(0, "9.0", "C:\\setup", 0, 0, 1, "jsmith"), kRemoveVersionFilesFailed);
    EXPECT_TRUE(ui.screens.empty());
    EXPECT_EQ(m.Value(kDefaultsKey, "Release"), "9.0");
    auto boxes = m.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text,
              "The directory D:\\orvman\\9.0 of 9.0 is still there: its removal is not "
              "recorded and its registry entries are kept");

    // A directory already gone (deleted by hand) holds nothing back: the log
    // tool cannot run, yet the release's entries are cleaned as before.
    TestMachine gone(kRelease90);
    gone.InstallSetupDir();
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 1, "jsmith"), kRemoveVersionOk);
    EXPECT_FALSE(gone.KeyExists(kReleaseKey));
    EXPECT_EQ(gone.Value(kDefaultsKey, "Release"), "");
}

// With bin removed, the rerun starts no program, asks nothing and shows no box. Config is still
// saved as set 001, with no set 002. A jlog-h.001 exists only when the earlier files step wrote
// it. The removal is recorded, giving two master records.
TEST(CutShortTest, RemovalCutShortInTheRemovalScriptFinishesQuietly) {
    // An earlier attempt saved set 001 and was killed inside the removal
    // script after bin went; the folder is half gone. Run again, the removal
    // keeps set 001, runs no tool of the release, asks nothing and finishes.
    for (bool savedBefore : {true, false}) {
        SCOPED_TRACE(savedBefore ? "saved before" : "nothing saved before");
        TestMachine m(kRelease90);
        InstallRecordedRelease(m);
        if (savedBefore) {
            ASSERT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 1, 0), kFilesOk);
        }
        // Deletes bin in the temp folder that holds drive D:, outside the machine's file calls.
        std::filesystem::remove_all(m.temp().folder() + "/D/orvman/9.0/bin");
        auto& ui = m.Script("");
        EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 1, "jsmith"), kRemoveVersionOk);
        for (const auto& box : m.Boxes()) ADD_FAILURE() << box.caption << ": " << box.text;
        EXPECT_TRUE(ui.screens.empty());
        EXPECT_TRUE(m.ServiceCalls().empty());
        EXPECT_FALSE(m.Exists("D:\\orvman\\9.0"));
        EXPECT_TRUE(m.Exists(SavedMember("config", "001")));
        EXPECT_EQ(m.Exists(SavedMember("jlog-h", "001")), savedBefore);
        EXPECT_FALSE(m.Exists(SavedMember("config", "002")));
        EXPECT_FALSE(m.KeyExists(kReleaseKey));
        EXPECT_EQ(m.HistoryRecords("master-0.0").size(), 2u);
    }

    // Already gone: nothing to save, no report of nothing, no box.
    TestMachine gone(kRelease90);
    gone.InstallSetupDir();
    gone.LinkHistoryLibrary();
    gone.WriteFile(SavedMember("config", "001"), "old\n");
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 1, "jsmith"), kRemoveVersionOk);
    for (const auto& box : gone.Boxes()) ADD_FAILURE() << box.caption << ": " << box.text;
    EXPECT_FALSE(gone.Exists(SavedMember("jlog-h", "002")));
    EXPECT_FALSE(gone.Exists(SavedMember("jlog-h", "001")));
    EXPECT_FALSE(gone.KeyExists(kReleaseKey));
}

// The release key is deleted along with its subkeys and their values.
TEST_F(RemovalTest, ReleaseKeyWithSubkeysGoesWhole) {
    m.CreateKey(std::string(kReleaseKey) + "\\Components\\Server");
    m.SetString(std::string(kReleaseKey) + "\\Components", "Server", "1");
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionOk);
    EXPECT_FALSE(m.KeyExists(kReleaseKey));
    EXPECT_FALSE(m.Exists("D:\\orvman\\9.0"));
}

// Both faults are found before any program runs or any file is saved. The result is
// kRemoveVersionNotUnregistered with one RemoveVersion box, and registry and history stay as they
// were.
TEST(UnregisterTest, ReleaseThatCannotBeUnregisteredKeepsItsFiles) {
    // Found before anything is touched: a key below the release's that
    // cannot be opened for deleting, or a registry that takes no write.
    const struct {
        const char* name;
        std::function<void(TestMachine&)> arm;
        const char* boxHolds;
    } cases[] = {
        {"subkey refused",
         [](TestMachine& m) {
             m.CreateKey(std::string(kReleaseKey) + "\\Components");
             m.temp().registry()->DenyAccess(std::string(kReleaseKey) + "\\Components");
         },
         "the key SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0\\Components cannot be opened "
         "for deleting"},
        {"registry read-only",
         [](TestMachine& m) { m.temp().registry()->InjectFault(kReleaseKey, "SetValue", 1015); },
         "the key SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0 cannot be changed (1015"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine m(kRelease90);
        InstallRecordedRelease(m);
        c.arm(m);
        EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 1, 1, "jsmith"),
                  kRemoveVersionNotUnregistered);
        auto boxes = m.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "RemoveVersion");
        EXPECT_NE(boxes[0].text.find(c.boxHolds), std::string::npos) << boxes[0].text;
        EXPECT_TRUE(m.ServiceCalls().empty());
        EXPECT_TRUE(m.Exists("D:\\orvman\\9.0\\bin\\rawlog"));
        EXPECT_FALSE(m.Exists(kSaveDir));
        EXPECT_TRUE(m.KeyExists(kReleaseKey));
        EXPECT_EQ(m.Value(kDefaultsKey, "Release"), "9.0");
        EXPECT_EQ(m.HistoryRecords("master-0.0").size(), 1u);
    }

    // Refused only when deleting: the result and a box say so, and the
    // history keeps the release the registry keeps.
    TestMachine m(kRelease90);
    InstallRecordedRelease(m);
    m.temp().registry()->InjectFault(kReleaseKey, "DeleteKey", 5);
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 0, "jsmith"),
              kRemoveVersionNotUnregistered);
    ASSERT_FALSE(m.Boxes().empty());
    EXPECT_EQ(m.Boxes().back().caption, "RemoveVersion");
    EXPECT_NE(m.Boxes().back().text.find("Orvell version 9.0 is still registered"),
              std::string::npos)
        << m.Boxes().back().text;
    EXPECT_TRUE(m.KeyExists(kReleaseKey));
    EXPECT_EQ(m.HistoryRecords("master-0.0").size(), 1u);
    EXPECT_EQ(m.HistoryRecords("orvell-9.0").size(), 1u);
}

// 8.1A and 8.1b share the history file orvell-8.1. Removing the first adds no master record and
// keeps both entries. Removing the last adds the O=2 record and empties the file.
TEST(SharedHistoryTest, ReleasesSharingAHistoryReleaseEndItOnlyWithTheLast) {
    TestMachine m(
        "REGEDIT4\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Releases\\8.1A]\n"
        "\"ORVROOT\"=\"D:\\\\orvman\\\\8.1A\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Releases\\8.1b]\n"
        "\"ORVROOT\"=\"D:\\\\orvman\\\\8.1b\"\n");
    m.InstallReleaseFiles("D:\\orvman\\8.1A");
    m.InstallReleaseFiles("D:\\orvman\\8.1b");
    m.InstallSetupDir();
    m.LinkHistoryLibrary();
    for (const char* v : {"V8.1A.0.0", "V8.1b.0.0"})
        ASSERT_EQ(WriteToQMXHistoryFile("Orvell", v, "PR", "I", "installer", "", "", "", "", "", "",
                                        "", "", ""),
                  kHistoryWritten);
    EXPECT_EQ(RemoveVersion(1, "8.1A", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionOk);
    EXPECT_FALSE(m.KeyExists("SOFTWARE\\Brynd\\Orvell\\Releases\\8.1A"));
    EXPECT_EQ(m.HistoryRecords("master-0.0").size(), 2u);  // both installs, no removal
    EXPECT_EQ(m.HistoryRecords("orvell-8.1").size(), 2u);
    EXPECT_EQ(RemoveVersion(1, "8.1b", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionOk);
    auto master = m.HistoryRecords("master-0.0");
    ASSERT_EQ(master.size(), 3u);
    EXPECT_NE(master.back().find("|O=2|"), std::string::npos) << master.back();
    EXPECT_EQ(m.HistoryRecords("orvell-8.1").size(), 0u);
}

// The script prints "first", starts a background job that prints "late" after 2 seconds, and
// itself sleeps 2 seconds before printing "late". Since waits are capped at 500 ms, LaunchJlog
// times out. After 2.5 seconds the report must hold neither "late", so the tool and its background
// job were both ended.
TEST(JlogTimeoutTest, LogToolPastItsTimeIsEndedWithWhatItStarted) {
    // The host launcher with every wait cut to a moment: the log tool is
    // past its time limit at once. What it started must not write on into
    // the report that a later attempt writes again.
    class ShortWaits : public platform::ProcessLauncherWrapper {
      public:
        using ProcessLauncherWrapper::ProcessLauncherWrapper;
        platform::Dword Wait(platform::ProcessHandle p, platform::Dword ms,
                             platform::Dword* err) override {
            // Every wait is capped at 500 ms and otherwise passed to the wrapped launcher.
            return target().Wait(p, std::min<platform::Dword>(ms, 500), err);
        }
    };
    TestMachine m(kRelease90);
    m.InstallReleaseFiles("D:\\orvman\\9.0");
    m.temp().WriteScript("D:\\orvman\\9.0\\bin\\jlog.exe",
                         "#!/bin/sh\necho first\n(sleep 2; echo late) &\nsleep 2\necho late\n");
    m.MakeDir(kSaveDir);
    auto& machine = platform::machine();
    // The launcher SetProcesses returns becomes the target the wrapper forwards to.
    machine.SetProcesses(std::make_unique<ShortWaits>(machine.SetProcesses(nullptr)));
    EXPECT_EQ(LaunchJlog(kSaveDir, 1, "D:\\orvman\\9.0"), kJlogTimedOut);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::string report = m.Read(std::string(kSaveDir) + "\\jlog-h.001");
    EXPECT_EQ(report.find("late"), std::string::npos) << report;
}

TEST_F(RemovalTest, FailedFilesStepIsTheResultWhenNothingFollows) {
    FailCopies(m, {{"rawlog", 32}});
    // With the first argument 0 no registry step follows, so the files failure is the result.
    EXPECT_EQ(RemoveVersion(0, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionFilesFailed);
    EXPECT_TRUE(m.KeyExists(kReleaseKey));
}

// Each failing copy shows one box, and the result is the code of the last member that failed. When
// config and orvellrc both fail, that is the orvellrc code. The raw log and its report are still
// saved.
TEST_F(RemovalTest, OtherCopyFailuresAreShownAndTheLastOneCounts) {
    struct Case {
        std::vector<std::pair<std::string, platform::Dword>> failures;
        int overwriteResult;
    };
    const Case cases[] = {
        {{{"config", 5}}, kFilesConfigNotSaved},
        {{{"devices", 5}}, kFilesDevicesNotSaved},
        {{{"config", 5}, {"orvellrc", 32}}, kFilesOrvellrcNotSaved},
    };
    for (const Case& c : cases) {
        TestMachine fresh(kRelease90);
        fresh.InstallReleaseFiles("D:\\orvman\\9.0");
        fresh.InstallSetupDir();
        FailCopies(fresh, c.failures);
        EXPECT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 1, 0),
                  c.overwriteResult);
        EXPECT_EQ(fresh.Boxes().size(), c.failures.size());
        EXPECT_TRUE(fresh.Exists(SaveFile("rawlog")));
        EXPECT_TRUE(fresh.Exists(SaveFile("jlog-h")));
        // Without bOverwrite the deletion still runs, and its result wins.
        EXPECT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 0, 0), kFilesOk);
        EXPECT_FALSE(fresh.Exists("D:\\orvman\\9.0"));
    }
}

// Overwrite mode saves the set but keeps the release folder. It shows no dialog and logs no
// removal.
TEST_F(RemovalTest, OverwriteKeepsTheDirectoryAndAsksNothing) {
    ASSERT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 1, 1), kFilesOk);
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0\\bin\\orvserv.exe"));
    EXPECT_TRUE(m.Exists(SaveFile("jlog-h")));
    EXPECT_TRUE(m.Transcript("dialog").empty());
    EXPECT_TRUE(m.MachineLog("remove.log").empty());
    EXPECT_TRUE(Traced("Overwriting existing files"));
}

// Only fullUninstall 1, with no other release folder on the drive, asks whether to clear the
// drive. Yes runs rmperl and removes the drive's orvman folder, save sets included. No or escape
// keeps it. A second release folder, or a fullUninstall of 0 or 2, means no question is asked.
TEST_F(RemovalTest, LastReleaseOnTheDrive) {
    struct Case {
        const char* script;
        int fullUninstall;
        bool otherRelease;
        bool asked;
        bool orvmanGone;
    };
    const Case cases[] = {
        {"click 1\n", 1, false, true, true},   {"click 2\n", 1, false, true, false},
        {"escape\n", 1, false, true, false},   {"click 1\n", 1, true, false, false},
        {"click 1\n", 0, false, false, false}, {"click 1\n", 2, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + std::to_string(c.fullUninstall) +
                     (c.otherRelease ? " other" : ""));
        TestMachine fresh(kRelease90);
        fresh.InstallReleaseFiles("D:\\orvman\\9.0");
        fresh.InstallSetupDir();
        // The rmperl script writes rmperl.log, which shows whether the drive clean-up ran.
        fresh.temp().WriteScript("D:\\orvman\\perl5\\rmperl.bat",
                                 qmx::testing::Fixture("svcrm_rmperl.sh"));
        if (c.otherRelease) fresh.WriteFile("D:\\orvman\\8.2\\bin\\x", "");
        fresh.Script(c.script);

        EXPECT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 0, c.fullUninstall),
                  kFilesOk);
        auto dialogs = fresh.Transcript("dialog");
        ASSERT_EQ(dialogs.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(qmx::testing::JsonField(dialogs[0], "title"), "Remove Orvell From Drive");
            auto state = fresh.Transcript("state").at(0);
            EXPECT_NE(state.find("There are no other vesions of Orvell installed on drive "
                                 "\\\"D\\\".\\n\\nDo you "
                                 "wish to remove all remaining Orvell components from this drive?"),
                      std::string::npos)
                << state;
        }
        EXPECT_FALSE(fresh.Exists("D:\\orvman\\9.0"));
        EXPECT_EQ(fresh.Exists("D:\\orvman"), !c.orvmanGone);
        EXPECT_EQ(fresh.Exists(kSaveDir), !c.orvmanGone);
        EXPECT_EQ(fresh.MachineLog("rmperl.log").size(), c.orvmanGone ? 1u : 0u);
        std::vector<std::string> removed{"D:\\orvman\\9.0"};
        if (c.orvmanGone) removed.push_back("D:\\orvman");
        EXPECT_EQ(fresh.MachineLog("remove.log"), removed);
    }
}

// With the first argument 0, the release key and database references stay. A sixth argument of 1
// still empties the default entry.
TEST_F(RemovalTest, WithoutCleanRegistryTheRegistryStays) {
    ASSERT_EQ(RemoveVersion(0, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionOk);
    EXPECT_TRUE(m.KeyExists(kReleaseKey));
    EXPECT_EQ(m.Value("SOFTWARE\\Veldmark\\Orvell\\Dbases\\sales", "RELEASE"), "9.0");
    EXPECT_EQ(m.Value(kDefaultsKey, "Release"), "9.0");

    m.InstallReleaseFiles("D:\\orvman\\9.0");
    ASSERT_EQ(RemoveVersion(0, "9.0", "C:\\setup", 0, 0, 1, "jsmith"), kRemoveVersionOk);
    EXPECT_EQ(m.Value(kDefaultsKey, "Release"), "");
    EXPECT_TRUE(m.KeyExists(kReleaseKey));
}

TEST_F(RemovalTest, DefaultEntryThatCannotBeClearedIsTracedOnly) {
    // Without the defaults key, clearing fails with -1. That failure gives
    // kRemoveVersionDefaultKept and appears in the trace only, never in a box.
    platform::machine().registry().DeleteKey(platform::kLocalMachine, kDefaultsKey);
    EXPECT_EQ(RemoveVersion(0, "9.0", "C:\\setup", 0, 0, 1, "jsmith"), kRemoveVersionDefaultKept);
    EXPECT_TRUE(Traced("Bad call to \"ClearDefaultKeyValues\" returned -1"));
    for (const auto& box : m.Boxes())
        EXPECT_EQ(box.text.find("ClearDefaultKeyValues"), std::string::npos);
}

TEST_F(RemovalTest, RegistryStepFailures) {
    auto* reg = m.temp().registry();
    ASSERT_NE(reg, nullptr);
    // With RegQueryInfoKey refused on Dbases, the database step reports -1 in two boxes and gives
    // kRemoveVersionDbasesKept. The Releases step still runs.
    reg->InjectFault("SOFTWARE\\Veldmark\\Orvell\\Dbases", "QueryInfo", 5);
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionDbasesKept);
    // This machine has no history library: that box follows the two.
    auto boxes = m.Boxes();
    ASSERT_GE(boxes.size(), 4u);
    EXPECT_EQ(
        boxes[boxes.size() - 4].caption,
        "DeleteDbaseKeyReleaseValues -- Bad call made to RegQueryInfoKey(hDbasesKey) returned 5");
    EXPECT_EQ(boxes[boxes.size() - 3].text,
              "Bad call to \"DeleteDbaseKeyReleaseValues\" for 9.0 returned -1");
    EXPECT_FALSE(m.KeyExists(kReleaseKey));  // the Releases step still ran
}

TEST_F(RemovalTest, ReleasesKeyThatCannotBeOpened) {
    // If Releases cannot be opened, the result is kRemoveVersionNoReleasesKey and the last box
    // says "Can't open Releases key".
    m.temp().registry()->InjectFault("SOFTWARE\\Veldmark\\Orvell\\Releases", "OpenKey", 5);
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 0, 0, "jsmith"), kRemoveVersionNoReleasesKey);
    EXPECT_EQ(m.Boxes().back().caption, "RemoveVersion");
    EXPECT_EQ(m.Boxes().back().text, "Can't open Releases key");
}

TEST_F(RemovalTest, UnregisteredReleaseTouchesNothing) {
    // An unregistered release stops at the root lookup. It gives two boxes (the inner one, then
    // RemoveVersion's with -1), calls no service and keeps the default entry.
    EXPECT_EQ(RemoveVersion(1, "7.0", "C:\\setup", 0, 1, 1, "jsmith"), kRemoveVersionNoRoot);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "GetOrvRootForRelease");
    EXPECT_EQ(boxes[1].caption, "RemoveVersion");
    EXPECT_EQ(boxes[1].text, "Bad call to \"GetOrvRootForRelease\" for 7.0 returned -1");
    EXPECT_TRUE(m.ServiceCalls().empty());
    EXPECT_EQ(m.Value(kDefaultsKey, "Release"), "9.0");
}

TEST_F(RemovalTest, ReleaseThatIsNoKeyNameTouchesNothing) {
    // "9.0\\" names Releases\9.0 once the path is taken apart: its key would
    // go while its files stay.
    for (const char* release : {"9.0\\", "", "..", "9.0/", "9.0\\.."}) {
        SCOPED_TRACE(release);
        EXPECT_EQ(RemoveVersion(1, release, "C:\\setup", 0, 1, 1, "jsmith"), kRemoveVersionNoRoot);
        EXPECT_EQ(m.Boxes().back().text, "Bad call to \"GetOrvRootForRelease\" for " +
                                             std::string(release) + " returned -7");
    }
    EXPECT_EQ(m.Boxes().size(), 5u);
    EXPECT_TRUE(m.ServiceCalls().empty());
    EXPECT_TRUE(m.KeyExists(kReleaseKey));
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0\\bin\\rawlog"));
    EXPECT_FALSE(m.Exists(kSaveDir));
    EXPECT_EQ(m.Value(kDefaultsKey, "Release"), "9.0");
}

TEST_F(RemovalTest, ServersLeftRunningStopEverything) {
    m.SetServers("running");
    // Declining to stop the running servers ends the removal before anything is saved or changed,
    // and shows no box.
    m.Script("click 2\n");
    EXPECT_EQ(RemoveVersion(1, "9.0", "C:\\setup", 0, 1, 1, "jsmith"),
              kRemoveVersionServersRunning);
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0\\bin\\rawlog"));
    EXPECT_FALSE(m.Exists(kSaveDir));
    EXPECT_TRUE(m.KeyExists(kReleaseKey));
    EXPECT_EQ(m.Value(kDefaultsKey, "Release"), "9.0");
    EXPECT_TRUE(m.Boxes().empty());
}

TEST_F(RemovalTest, LogToolFailures) {
    // Missing tool: its box, then the abandonment; the directory stays.
    platform::machine().files().DeleteFile("D:\\orvman\\9.0\\bin\\jlog.exe");
    // With jlog.exe missing, the launch failure is boxed and then the removal is abandoned in a
    // second box. The release folder stays, no drive dialog appears, and the current directory is
    // restored. The files step still returns kFilesOk.
    EXPECT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 0, 1), kFilesOk);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "LaunchJlog -- Bad call to CreateProcess(JLOG)");
    EXPECT_EQ(boxes[1].caption, "RemoveVersionFiles");
    EXPECT_EQ(boxes[1].text, "Can't launch JLOG [105]. Removal abandoned.");
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0\\bin\\orvserv.exe"));
    EXPECT_TRUE(m.Transcript("dialog").empty());
    EXPECT_EQ(CurrentDir(), "C:\\setup");

    // The output file cannot be created: silent.
    EXPECT_EQ(LaunchJlog("D:\\no\\such\\dir", 1, "D:\\orvman\\9.0"), kJlogNoReport);
    EXPECT_EQ(m.Boxes().size(), 2u);

    struct Case {
        qmx::testing::FakeProcessLauncher::Outcome outcome;
        int result;
        const char* caption;
        const char* text;
    };
    qmx::testing::FakeProcessLauncher::Outcome timeout, failed;
    timeout.waitResult = platform::kWaitTimeout;
    failed.waitResult = platform::kWaitFailed;
    failed.waitError = 6;
    const Case cases[] = {
        {timeout, kJlogTimedOut, "LaunchJlog",
         "The system has timed out or dead-locked \nin call to WaitForSingleObject(JLOG)"},
        {failed, kJlogWaitFailed, "LaunchJlog -- Bad call to WaitForSingleObject(JLOG)", ""},
    };
    for (const Case& c : cases) {
        TestMachine fresh;
        // A file in the save directory makes that directory exist for the report.
        fresh.WriteFile("D:\\orvman\\Save9.0\\x", "");
        auto fake = std::make_unique<qmx::testing::FakeProcessLauncher>();
        fake->fallback = c.outcome;
        auto* launcher = fake.get();
        platform::machine().SetProcesses(std::move(fake));
        EXPECT_EQ(LaunchJlog(kSaveDir, 1000, "D:\\orvman\\9.0"), c.result);
        // The report is created even though the tool never finishes, and suffix 1000 is written in
        // full.
        EXPECT_TRUE(fresh.Exists("D:\\orvman\\Save9.0\\jlog-h.1000"));
        ASSERT_EQ(launcher->requests.size(), 1u);
        EXPECT_EQ(launcher->requests[0].program, "D:\\orvman\\9.0\\bin\\jlog.exe");
        EXPECT_EQ(launcher->requests[0].commandLine, "D:\\orvman\\9.0\\bin\\jlog.exe -h .\\RawLog");
        EXPECT_EQ(launcher->requests[0].workingDir, "D:\\orvman\\9.0\\bin");
        EXPECT_EQ(launcher->requests[0].stdoutFile, "D:\\orvman\\Save9.0\\jlog-h.1000");
        EXPECT_TRUE(launcher->requests[0].hidden);
        // The log tool is waited on once, for 90000 ms (90 seconds).
        EXPECT_EQ(launcher->timeouts, std::vector<platform::Dword>{90000});
        auto boxes2 = fresh.Boxes();
        ASSERT_EQ(boxes2.size(), 1u);
        EXPECT_EQ(boxes2[0].caption, c.caption);
        // An empty expected text means only the caption is checked.
        if (*c.text) {
            EXPECT_EQ(boxes2[0].text, c.text);
        }
    }
}

TEST_F(RemovalTest, SaveDirectoryThatCannotBeMadeStopsBeforeCopying) {
    // A file standing where the save directory belongs makes CreateDirectory fail. The step stops
    // with one box before copying or deleting, and the current directory is restored.
    m.WriteFile(kSaveDir, "a file where the save directory belongs");
    EXPECT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\setup", 0, 1), kFilesNoSaveDir);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption.rfind("RemoveVersionFiles -- Bad call to CreateDirectory(", 0), 0u);
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0\\bin\\rawlog"));
    EXPECT_TRUE(m.MachineLog("remove.log").empty());
    EXPECT_EQ(CurrentDir(), "C:\\setup");
}

TEST_F(RemovalTest, CurrentDirectoryFallsBackWhenTheCallersCannotBeEntered) {
    ASSERT_EQ(platform::machine().files().SetCurrentDirectory("C:\\WINDOWS"), 0u);
    // When the setup folder does not exist, the current directory is left where the caller had it.
    EXPECT_EQ(RemoveVersionFiles("9.0", "D:\\orvman\\9.0", "C:\\missing", 1, 0), kFilesOk);
    EXPECT_EQ(CurrentDir(), "C:\\WINDOWS");
}

TEST(ReleaseDirectoryTest, OnlyDirectoriesInsideAnOrvmanTreeMayBeDeleted) {
    // Blanks and command characters are quoted on the script's command line.
    const char* accepted[] = {"D:\\orvman\\9.0",
                              "d:\\ORVMAN\\8.1B\\",
                              "D:/orvman/9.0",
                              "C:\\orvman\\releases\\9.0",
                              "D:\\orvman\\9.0.1",
                              "D:\\orvman\\9.0 beta",
                              "D:\\orvman\\9.0&rd /s /q x",
                              "D:\\orvman\\%ORVROOT%"};
    for (const char* root : accepted) EXPECT_TRUE(IsRemovableReleaseDirectory(root)) << root;
    const char* refused[] = {"",
                             "C:\\",
                             "C:",
                             "D:\\orvman",
                             "D:\\orvman\\",
                             "D:\\orvman\\\\",
                             "D:\\orvman\\..\\data",
                             "D:\\orvman\\9.0\\..\\..\\data",
                             "D:\\orvman\\.",
                             "D:\\orvman\\...",
                             "D:\\orvman\\. ",
                             "D:\\orvman\\ \\9.0",
                             "D:\\orvman\\\\9.0",
                             "D:\\data\\9.0",
                             "D:\\orvmanx\\9.0",
                             "D:orvman\\9.0",
                             "\\\\server\\share\\orvman\\9.0",
                             "9:\\orvman\\9.0",
                             "D:\\orvman\\9.0 D:\\data",
                             "D:\\orvman\\9.0&rd /s /q C:\\",
                             "D:\\orvman\\9.0|x",
                             "D:\\orvman\\9.0\"",
                             "D:\\orvman\\*"};
    for (const char* root : refused) EXPECT_FALSE(IsRemovableReleaseDirectory(root)) << root;
}

TEST(ReleaseDirectoryTest, UnsafeRootFromTheRegistryIsNeverDeleted) {
    // A root without a drive counts as no root at all (nothing runs);
    // one with a drive but outside an orvman tree is saved but not deleted.
    const struct {
        // Backslashes are doubled for the registry text, so "C:\\\\" in source becomes the ORVROOT
        // value "C:\".
        const char* root;
        int result;
    } cases[] = {{"C:\\\\", kRemoveVersionFilesFailed},
                 {"D:\\\\orvman", kRemoveVersionFilesFailed},
                 {"D:\\\\orvman\\\\..\\\\data", kRemoveVersionFilesFailed},
                 {"D:\\\\data", kRemoveVersionFilesFailed},
                 {"D:\\\\orvman\\\\9.0 D:\\\\data", kRemoveVersionFilesFailed},
                 {"", kRemoveVersionNoRoot},
                 {"\\\\orvman\\\\9.0", kRemoveVersionNoRoot}};
    // A root with a drive but outside an orvman tree gives kRemoveVersionFilesFailed, with a box
    // refusing the deletion. A root without a drive gives kRemoveVersionNoRoot and launches
    // nothing. In neither case does any command line reach remove.bat or the drive dialog appear.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        std::string reg =
            std::string(
                "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0]\n") +
            "\"ORVROOT\"=\"" + c.root + "\"\n";
        TestMachine fresh(reg);
        fresh.WriteFile("C:\\setup\\remove.bat", "");
        fresh.WriteFile("C:\\orvman\\perl5\\x", "");
        fresh.WriteFile("D:\\orvman\\perl5\\x", "");
        // Every program "runs": the servers are stopped and the log tool
        // works, so only the refusal can keep the removal script away.
        auto fake = std::make_unique<qmx::testing::FakeProcessLauncher>();
        fake->fallback.exitCode = 1;
        auto* launcher = fake.get();
        platform::machine().SetProcesses(std::move(fake));
        fresh.Script("click 1\nclick 1\n");

        EXPECT_EQ(RemoveVersion(0, "9.0", "C:\\setup", 0, 1, 0, "jsmith"), c.result);
        for (const auto& request : launcher->requests)
            EXPECT_EQ(request.commandLine.find("remove.bat"), std::string::npos)
                << request.commandLine;
        EXPECT_TRUE(fresh.Transcript("dialog").empty());
        if (c.result == kRemoveVersionNoRoot) {
            EXPECT_TRUE(launcher->requests.empty());
            continue;
        }
        bool refused = false;
        for (const auto& box : fresh.Boxes())
            refused =
                refused || (box.caption == "RemoveVersionFiles" &&
                            (box.text.rfind("Refusing to delete", 0) == 0 ||
                             box.text.find("does not begin with a drive") != std::string::npos));
        EXPECT_TRUE(refused);
    }
}

TEST_F(RemovalTest, ReleaseNameThatIsAPathSavesAndDeletesNothing) {
    // A release name that is a path, or is empty, makes no save directory, so nothing is saved,
    // nothing is deleted and D:\data is never created. Each call shows one box.
    EXPECT_EQ(RemoveVersionFiles("9.0\\..\\..\\data", "D:\\orvman\\9.0", "C:\\setup", 0, 1),
              kFilesNoSaveDir);
    EXPECT_EQ(RemoveVersionFiles("", "D:\\orvman\\9.0", "C:\\setup", 0, 1), kFilesNoSaveDir);
    EXPECT_FALSE(m.Exists("D:\\data"));
    EXPECT_FALSE(m.Exists(kSaveDir));
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0\\bin\\rawlog"));
    EXPECT_TRUE(m.MachineLog("remove.log").empty());
    EXPECT_EQ(m.Boxes().size(), 2u);
}

// Only RELEASE values that equal the release apart from case are deleted: "8.1A" and "8.1a" go.
// Other values, other releases, longer text beginning with the release, keys without RELEASE, and
// a dword RELEASE all stay. No handle is left open.
TEST(DatabaseReleaseTest, ReleaseValuesAreComparedWithoutCase) {
    TestMachine m(
        "REGEDIT4\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Dbases\\a]\n\"RELEASE\"=\"8.1A\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Dbases\\b]\n\"RELEASE\"=\"8.1a\"\n\"OTHER\"="
        "\"x\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Dbases\\c]\n\"RELEASE\"=\"8.2\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Dbases\\d]\n\"RELEASE\"=\"8.1A and then "
        "more\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Dbases\\e]\n\"NAME\"=\"e\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Dbases\\f]\n\"RELEASE\"=dword:00000008\n");
    const std::string base = "SOFTWARE\\Brynd\\Orvell\\Dbases\\";
    EXPECT_EQ(DeleteDbaseKeyReleaseValues("8.1A", "Brynd"), kDbaseReleasesOk);
    EXPECT_EQ(m.Value(base + "a", "RELEASE"), "<missing>");
    EXPECT_EQ(m.Value(base + "b", "RELEASE"), "<missing>");
    EXPECT_EQ(m.Value(base + "b", "OTHER"), "x");
    EXPECT_EQ(m.Value(base + "c", "RELEASE"), "8.2");
    EXPECT_EQ(m.Value(base + "d", "RELEASE"), "8.1A and then more");
    EXPECT_EQ(m.Value(base + "e", "NAME"), "e");
    EXPECT_TRUE(m.KeyExists(base + "f"));
    EXPECT_TRUE(m.Boxes().empty());
    EXPECT_EQ(m.temp().registry()->OpenHandles(), 0u);

    // No Dbases key in the other tree: nothing to do, traced only.
    EXPECT_EQ(DeleteDbaseKeyReleaseValues("9.0", "Veldmark"), kDbaseReleasesOk);
    EXPECT_NE(m.TraceText().find(
                  "Can't open Dbases key SOFTWARE\\Veldmark\\Orvell\\Dbases  (may not exist)"),
              std::string::npos);
    EXPECT_TRUE(m.Boxes().empty());
}

}  // namespace
