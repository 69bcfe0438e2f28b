/*
 * Checks the drive-page, window, directory and history exports against a TestMachine, which
 * supplies drives, files, scripted dialog answers, and a record of message boxes, launched
 * programs, transcripts and trace text. Each test builds its own machine and scripts any answers
 * before calling the export. It then reads back screens, boxes, calls and transcripts to see what
 * the call showed and did. The tests expect each failure to show one or more boxes and to end in a
 * result code.
 */
#include "drive_utils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/machine.h"
#include "setup_common/history_bridge.h"
#include "testing/test_machine.h"

using namespace qmx::product;

namespace {

using qmx::testing::ProgramCall;
using qmx::testing::Screen;
using qmx::testing::TestMachine;
namespace platform = qmx::platform;
namespace fs = std::filesystem;

// One megabyte, 1,048,576 bytes; every size in the free-space cases is built from it.
constexpr std::uint64_t kMb = 1024 * 1024;

// The cases pin the switch from megabytes to gigabytes. The megabyte count is truncated, so kMb -
// 1 shows 0 and 1024 MB plus kMb - 1 still shows 1024. 1025 MB is the first size shown in
// gigabytes, with one decimal: 1025 / 1024 = 1.0009 shows as 1.0.
TEST(FreeSpace, MegabytesUpTo1024GigabytesAbove) {
    // Each case pairs a byte count with its exact text, leading blanks included. The largest,
    // ~0ull, is 2^64 - 1 bytes: one byte short of 2^34 GB, so one decimal rounds it to
    // 17179869184.0.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "    0 Mb free space"},
        {kMb - 1, "    0 Mb free space"},
        {5 * kMb, "    5 Mb free space"},
        {512 * kMb, "   512 Mb free space"},
        {1024 * kMb, "   1024 Mb free space"},
        {1024 * kMb + kMb - 1, "   1024 Mb free space"},
        {1025 * kMb, "   1.0 Gb free space"},
        {1536 * kMb, "   1.5 Gb free space"},
        {5ull << 30, "   5.0 Gb free space"},  // above 4 GB: the high half counts 4096 MB
        {(4ull << 30) + 512 * kMb, "   4.5 Gb free space"},
        {~0ull, "   17179869184.0 Gb free space"},
    };
    for (const auto& c : cases) {
        // A failing comparison reports the byte count of its case.
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FormatFreeSpace(c.bytes), c.text);
    }
}

// The default machine has a D: drive reading 2.0 Gb and no Q: drive. A box appears only for the
// drive whose read fails, and that read still gives the zero-megabyte text rather than an empty
// string.
TEST(FreeSpace, UnreadableDriveShowsTheSystemTextAndCountsAsEmpty) {
    TestMachine m;
    EXPECT_EQ(GetFreeSpaceCString("D:\\"), "   2.0 Gb free space");
    EXPECT_TRUE(m.Boxes().empty());
    EXPECT_EQ(GetFreeSpaceCString("Q:\\"), "    0 Mb free space");
    ASSERT_EQ(m.Boxes().size(), 1u);
    EXPECT_EQ(m.Boxes()[0].caption, "GetFreeSpaceCString -- Bad call to GetDiskFreeSpaceEx");
    // The box text is the system's own message for kPathNotFound, not text of the library's.
    EXPECT_EQ(m.Boxes()[0].text, platform::machine().system().ErrorText(platform::kPathNotFound));
    EXPECT_EQ(m.Boxes()[0].style, platform::kMbOk | platform::kMbIconStop);
}

// ---- ChooseDrive -----------------------------------------------------------

const char* const kDrivesIni =
    "[machine]\n"
    "windows = C:\\WINDOWS\n"
    "current = C:\\\n"
    "[drives]\n"
    "E = cdrom 0\n"
    "D = fixed 1073741824\n"
    "C = fixed 1074790400\n"
    "F = network 5368709120\n"
    "G = removable 1048576\n"
    "H = ram 1048576\n";

// An empty result when the page has no drive list lets the comparison fail instead of
// dereferencing null.
std::vector<std::string> Rows(const Screen& s) {
    const platform::ControlState* list = s.Control(kIdDriveList);
    return list ? list->rows : std::vector<std::string>{};
}

// Of the six drives in kDrivesIni, only the two fixed ones are offered.
TEST(ChooseDrive, OffersFixedDrivesOnlyWithTheirFreeSpace) {
    TestMachine m("", kDrivesIni);
    // "click 1" presses the control with id platform::kIdOk, the Next button.
    m.Script("click 1\n");
    // No terminator in the three bytes: EXPECT_STREQ passes only if ChooseDrive writes both "C:"
    // and its NUL.
    char drive[3] = {'x', 'x', 'x'};
    EXPECT_EQ(ChooseDrive(drive, "Pick the drive.", "Orvell needs 300 Mb."), kChooseDriveNext);
    EXPECT_STREQ(drive, "C:");

    ASSERT_EQ(m.ui().screens.size(), 1u);
    const Screen& s = m.ui().screens[0];
    EXPECT_EQ(s.title, "Choose Destination Location");
    // C: holds 1074790400 bytes = 1025 MB, so it shows 1.0 Gb. D: holds 1073741824 = exactly 1024
    // MB, so it stays in megabytes. The rows come in letter order although the ini lists D before
    // C.
    EXPECT_EQ(Rows(s),
              (std::vector<std::string>{"C:\\   1.0 Gb free space", "D:\\   1024 Mb free space"}));
    // The first row is preselected, so pressing Next without choosing yields C:.
    EXPECT_EQ(s.Control(kIdDriveList)->selection, 0);
    EXPECT_EQ(s.Control(kIdInstructions)->text, "Pick the drive.");
    EXPECT_EQ(s.Control(kIdSizeInformation)->text, "Orvell needs 300 Mb.");
    EXPECT_EQ(s.Control(kIdBack)->text, "< &Back");
    EXPECT_EQ(s.Control(platform::kIdOk)->text, "&Next >");
    EXPECT_TRUE(s.Control(platform::kIdOk)->tmpl.isDefault);
    EXPECT_EQ(s.Control(platform::kIdCancel)->text, "Cancel");
    EXPECT_TRUE(m.Boxes().empty());

    // The trace records the entry with the instructions and the exit with nRetVal = 1, the value
    // returned for Next, and the chosen drive.
    const std::string trace = m.TraceText();
    EXPECT_NE(
        trace.find("SetupAssist.DLL -- Entering ChooseDrive\n\nlpszInstructions = Pick the drive."),
        std::string::npos);
    EXPECT_NE(trace.find("SetupAssist.DLL -- Leaving ChooseDrive\n\nnRetVal = 1\n\nlpszDrive = C:"),
              std::string::npos);
}

TEST(ChooseDrive, BackNextAndCancelPaths) {
    struct Case {
        const char* script;
        int result;
        const char* drive;
        // The list ids used: 1002 is the drive list, where row 1 is D:; 1007 is Back; 2 is Cancel;
        // 1 is Next or, on Exit Setup, Resume.
        std::vector<std::string> titles;  // dialogs shown, in order of their screens
    };
    const std::string cd = "Choose Destination Location";
    const std::string exit = "Exit Setup";
    // A selection step adds a second drive-page screen before Next, so that case lists cd twice.
    // Cancel always passes through Exit Setup. Resume returns to the drive page, while Exit Setup
    // or no answer ends in kChooseDriveCancel.
    const Case cases[] = {
        {"select 1002 1\nclick 1\n", kChooseDriveNext, "D:", {cd, cd}},
        {"return\n", kChooseDriveNext, "C:", {cd}},
        {"click 1007\n", kChooseDriveBack, "", {cd}},
        {"click \"< &Back\"\n", kChooseDriveBack, "", {cd}},
        {"click 2\nclick 1\nclick 1\n",
         kChooseDriveNext,
         "C:",
         {cd, exit, cd}},                                            // Cancel, Resume, Next
        {"click 2\nclick 2\n", kChooseDriveCancel, "", {cd, exit}},  // Cancel, Exit Setup
        {"escape\nreturn\n", kChooseDriveCancel, "", {cd, exit}},    // Exit Setup is the default
        {"close\nclick \"&Resume\"\nclick 1007\n", kChooseDriveBack, "", {cd, exit, cd}},
        {"", kChooseDriveCancel, "", {cd, exit}},  // nobody answers
    };
    // A fresh machine per case keeps screens, boxes and transcripts from carrying over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TestMachine m("", kDrivesIni);
        m.Script(c.script);
        char drive[3] = {'x', 'x', 'x'};
        EXPECT_EQ(ChooseDrive(drive, "", ""), c.result);
        // On Back or Cancel the buffer comes back as an empty string, never with the 'x' bytes.
        EXPECT_STREQ(drive, c.drive);
        std::vector<std::string> titles;
        for (const Screen& s : m.ui().screens) titles.push_back(s.title);
        EXPECT_EQ(titles, c.titles);
        // The Exit Setup question belongs to the drive page.
        for (const std::string& line : m.Transcript("dialog")) {
            // Each transcript line is JSON text. Any Exit Setup entry must name the drive page as
            // its owner.
            if (line.find("\"title\":\"Exit Setup\"") != std::string::npos) {
                EXPECT_NE(line.find("\"owner\":\"Choose Destination Location\""), std::string::npos)
                    << line;
            }
        }
    }
}

// C: has 1048576 bytes, exactly 1 MB, so its row reads "1 Mb". D: becomes unreadable below but
// keeps its row at 0 Mb.
TEST(ChooseDrive, UnreadableFreeSpaceShowsAsNone) {
    TestMachine m(
        "", "[machine]\nwindows = C:\\WINDOWS\n[drives]\nC = fixed 1048576\nD = fixed 1048576\n");
    fs::remove_all(m.temp().folder() + "/D");  // its free space cannot be read
    m.Script("click 1\n");
    char drive[3] = {'x', 'x', 'x'};
    EXPECT_EQ(ChooseDrive(drive, "", ""), kChooseDriveNext);
    EXPECT_STREQ(drive, "C:");
    ASSERT_EQ(m.ui().screens.size(), 1u);
    EXPECT_EQ(Rows(m.ui().screens[0]),
              (std::vector<std::string>{"C:\\    1 Mb free space", "D:\\    0 Mb free space"}));
    ASSERT_EQ(m.Boxes().size(), 1u);
    EXPECT_EQ(m.Boxes()[0].caption, "GetFreeSpaceCString -- Bad call to GetDiskFreeSpaceEx");
    // The free-space box has no owner, unlike Exit Setup, which belongs to the drive page.
    EXPECT_EQ(m.Boxes()[0].owner, "");
}

// With only cdrom and network drives there are no rows. Next still returns kChooseDriveNext, with
// an empty drive and no box.
TEST(ChooseDrive, NoFixedDriveNoRowNoDrive) {
    TestMachine m("",
                  "[machine]\nwindows = C:\\WINDOWS\n[drives]\nE = cdrom 0\nF = network 1048576\n");
    m.Script("click 1\n");
    char drive[3] = {'x', 'x', 'x'};
    EXPECT_EQ(ChooseDrive(drive, "", ""), kChooseDriveNext);
    EXPECT_STREQ(drive, "");
    ASSERT_EQ(m.ui().screens.size(), 1u);
    EXPECT_TRUE(Rows(m.ui().screens[0]).empty());
    EXPECT_TRUE(m.Boxes().empty());
}

// ---- Exit Setup and Please Wait -------------------------------------------

TEST(ExitSetupDialog, ResumeOrExit) {
    // Return presses the default button, Exit Setup, so it gives kIdCancel just as Escape and
    // "click 2" do.
    const struct {
        const char* script;
        int result;
    } cases[] = {{"click 1\n", platform::kIdOk},
                 {"click 2\n", platform::kIdCancel},
                 {"return\n", platform::kIdCancel},
                 {"escape\n", platform::kIdCancel}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TestMachine m;
        m.Script(c.script);
        EXPECT_EQ(DoExitSetupDialog(), c.result);
        ASSERT_EQ(m.ui().screens.size(), 1u);
        const Screen& s = m.ui().screens[0];
        EXPECT_EQ(s.title, "Exit Setup");
        std::vector<std::string> texts;
        // Only the static texts are collected, in control order, so the two messages are checked
        // in sequence.
        for (const auto& ctl : s.controls)
            if (ctl.tmpl.kind == platform::ControlKind::Static) texts.push_back(ctl.text);
        EXPECT_EQ(texts,
                  (std::vector<std::string>{
                      "Setup is not complete.  If you quit the Setup program now, the program will "
                      "not be "
                      "installed.\n\nYou may run the Setup program at a later time to complete the "
                      "installation.",
                      "To continue installing the program, click Resume.  To quit the\nSetup "
                      "program, click "
                      "Exit Setup."}));
        EXPECT_EQ(s.Control(platform::kIdOk)->text, "&Resume");
        EXPECT_EQ(s.Control(platform::kIdCancel)->text, "E&xit Setup");
        // Exit Setup, not Resume, is the default, which is why Return quits.
        EXPECT_TRUE(s.Control(platform::kIdCancel)->tmpl.isDefault);
        EXPECT_FALSE(s.Control(platform::kIdOk)->tmpl.isDefault);
    }
}

// The constructor with a message creates the window; leaving the block destroys it with the
// object.
TEST(PleaseWaitWindow, CreateShowHideDestroy) {
    TestMachine m;
    {
        PleaseWaitWindow wait("The Orvell 9.0 Services are being stopped");
        EXPECT_TRUE(wait.IsCreated());
        wait.Hide();
        wait.Show();
    }  // destroyed with the object
    // A default-constructed window is never created, so it adds no event, and its Destroy adds
    // none either.
    PleaseWaitWindow again;
    EXPECT_FALSE(again.IsCreated());
    again.Destroy();  // nothing to destroy: nothing happens

    const std::vector<std::string> events = m.Transcript("modeless");
    // Exactly four events: the one object's create, hide, show and destroy, in that order, each
    // titled "Please Wait ...".
    ASSERT_EQ(events.size(), 4u);
    const char* const whats[] = {"create", "hide", "show", "destroy"};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_NE(events[i].find(std::string("\"what\":\"") + whats[i] + "\""), std::string::npos)
            << events[i];
        EXPECT_NE(events[i].find("\"Please Wait ...\""), std::string::npos) << events[i];
    }
    // The create event carries the message as static control 1038.
    EXPECT_NE(events[0].find("{\"id\":1038,\"kind\":\"static\",\"text\":\"The Orvell 9.0 Services "
                             "are being stopped\""),
              std::string::npos)
        << events[0];
}

// ---- RenameDirectory -------------------------------------------------------

TEST(RenameDirectory, RenamesInPlaceAndRefusesAnExistingName) {
    // The rename moves contents with the directory: the file under bin is found under the new
    // name.
    TestMachine m;
    m.WriteFile("D:\\orvman\\9.0\\bin\\orvserv.exe", "x");
    m.MakeDir("D:\\orvman\\8.2");
    EXPECT_EQ(RenameDirectory("D:\\orvman\\9.0", "D:\\orvman\\9.0.old"), kRenameOk);
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0.old\\bin\\orvserv.exe"));
    EXPECT_FALSE(m.Exists("D:\\orvman\\9.0"));
    EXPECT_TRUE(m.Boxes().empty());

    // The first call fails because the target exists, the second because the source is missing;
    // each shows a box.
    EXPECT_EQ(RenameDirectory("D:\\orvman\\9.0.old", "D:\\orvman\\8.2"), kRenameFailed);
    EXPECT_EQ(RenameDirectory("D:\\orvman\\7.0", "D:\\orvman\\7.1"), kRenameFailed);
    ASSERT_EQ(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[0].caption, "RenameDirectory");
    EXPECT_EQ(m.Boxes()[0].text,
              "RenameDirectory -- Bad call made to "
              "rename(\"D:\\orvman\\9.0.old\",\"D:\\orvman\\8.2\") returned -1");
    // A refused rename leaves the source and its contents where they were.
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0.old\\bin\\orvserv.exe"));
}

// ---- DeleteDirectory -------------------------------------------------------

TEST(DeleteDirectory, HandsTheTargetToRemoveBatInItsDirectory) {
    // InstallRemoveBat places a working remove.bat in C:\setup; deleting the target is that batch
    // file's work, not DeleteDirectory's.
    TestMachine m;
    m.InstallRemoveBat("C:\\setup");
    m.WriteFile("D:\\orvman\\9.0\\bin\\orvserv.exe", "x");
    m.WriteFile("D:\\orvman\\8.2\\bin\\orvserv.exe", "x");
    // The command line is the batch path and the target, run with the program directory as working
    // directory.
    EXPECT_EQ(DeleteDirectory("C:\\setup", "D:\\orvman\\9.0"), kDeleteDirectoryRun);
    EXPECT_FALSE(m.Exists("D:\\orvman\\9.0"));
    EXPECT_TRUE(m.Exists("D:\\orvman\\8.2\\bin\\orvserv.exe"));
    const std::vector<ProgramCall> calls = m.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "C:\\setup\\remove.bat");
    EXPECT_EQ(calls[0].dir, "C:\\setup");
    EXPECT_EQ(calls[0].cmdLine, "C:\\setup\\remove.bat D:\\orvman\\9.0");
    // args is what the program receives after its command line is split, so it proves the target
    // stays one argument.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"D:\\orvman\\9.0"}));
    EXPECT_TRUE(m.Boxes().empty());
    EXPECT_NE(m.TraceText().find(
                  "SetupAssist.DLL -- In DeleteDirectory -- About to call LaunchProcess\n\n"
                  "pszCmdLine = C:\\setup\\remove.bat D:\\orvman\\9.0"),
              std::string::npos);
}

// Quotes are added when a path holds a blank, & or ;. A target ending in a backslash gets that
// backslash doubled before the closing quote, so it cannot escape the quote: "D:\Orvell Files\"
// arrives unchanged as the single argument.
TEST(DeleteDirectory, PathsWithBlanksOrSeparatorsStayOneArgument) {
    struct Case {
        const char* programDir;
        const char* target;
        const char* cmdLine;
    };
    const Case cases[] = {
        {"C:\\Setup Files", "D:\\Orvell Files\\9.0",
         "\"C:\\Setup Files\\remove.bat\" \"D:\\Orvell Files\\9.0\""},
        {"C:\\setup", "D:\\Orvell & D:\\keep", "C:\\setup\\remove.bat \"D:\\Orvell & D:\\keep\""},
        {"C:\\setup", "D:\\Orvell;D:\\keep", "C:\\setup\\remove.bat \"D:\\Orvell;D:\\keep\""},
        {"C:\\setup", "D:\\Orvell Files\\", "C:\\setup\\remove.bat \"D:\\Orvell Files\\\\\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        TestMachine m;
        m.InstallRemoveBat(c.programDir);
        // These two directories are what the pieces after & or ; would name if the command line
        // were split there.
        m.WriteFile("D:\\Orvell\\keep.txt", "x");
        m.WriteFile("D:\\keep\\keep.txt", "x");
        m.WriteFile("D:\\Orvell Files\\9.0\\bin\\orvserv.exe", "x");
        EXPECT_EQ(DeleteDirectory(c.programDir, c.target), kDeleteDirectoryRun);
        const std::vector<ProgramCall> calls = m.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].cmdLine, c.cmdLine);
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{c.target}));
        EXPECT_EQ(calls[0].dir, c.programDir);
        // Whatever the target names, the other directories stay.
        EXPECT_TRUE(m.Exists("D:\\Orvell\\keep.txt"));
        EXPECT_TRUE(m.Exists("D:\\keep\\keep.txt"));
    }
}

// No remove.bat is installed here, so the launch fails. That gives two boxes, the launch failure
// then DeleteDirectory's own, and the directory stays.
TEST(DeleteDirectory, ScriptThatCannotRunFails) {
    TestMachine m;
    m.MakeDir("D:\\orvman\\9.0");
    EXPECT_EQ(DeleteDirectory("C:\\setup", "D:\\orvman\\9.0"), kDeleteDirectoryNotRun);
    ASSERT_EQ(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[0].caption,
              "LaunchProcess -- Bad call to CreateProcess(C:\\setup\\remove.bat D:\\orvman\\9.0)");
    EXPECT_EQ(m.Boxes()[1].caption, "DeleteDirectory");
    EXPECT_EQ(m.Boxes()[1].text, "Bad call to \"remove.bat\" for D:\\orvman\\9.0");
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0"));

    // A double quote cannot be in a directory name, and the command
    // interpreter expands a percent sign even inside quotes: nothing is run.
    m.InstallRemoveBat("C:\\setup");
    // Both refusals happen before any launch, so no call is recorded.
    EXPECT_EQ(DeleteDirectory("C:\\setup", "D:\\orvman\\9.0\" \"D:\\orvman"),
              kDeleteDirectoryNotRun);
    EXPECT_EQ(DeleteDirectory("C:\\setup", "D:\\orvman\\%ORVROOT%"), kDeleteDirectoryNotRun);
    EXPECT_TRUE(m.Calls().empty());
    // Each refused target adds two boxes, the LaunchProcess refusal then DeleteDirectory's
    // summary: indexes 2 and 3 for the quote, 4 and 5 for the percent sign.
    ASSERT_EQ(m.Boxes().size(), 6u);
    EXPECT_EQ(m.Boxes()[2].caption, "LaunchProcess");
    // The box names the part, the character and why no quoting helps.
    const std::string cannot =
        "SetupAssist.DLL -- In DeleteDirectory\n\nThe command line for "
        "\"C:\\setup\\remove.bat\" cannot be built: the argument ";
    EXPECT_EQ(m.Boxes()[2].text,
              cannot +
                  "\"D:\\orvman\\9.0\" \"D:\\orvman\" holds a quote (\"), which the "
                  "command interpreter of a batch file takes as its own quoting");
    EXPECT_EQ(m.Boxes()[4].text,
              cannot +
                  "\"D:\\orvman\\%ORVROOT%\" holds a percent sign (%), which the command "
                  "interpreter of a batch file expands even inside quotes");
    EXPECT_EQ(m.Boxes()[3].text, "Bad call to \"remove.bat\" for D:\\orvman\\9.0\" \"D:\\orvman");
    EXPECT_EQ(m.Boxes()[5].text, "Bad call to \"remove.bat\" for D:\\orvman\\%ORVROOT%");
    EXPECT_TRUE(m.Exists("D:\\orvman\\9.0"));
}

// The batch file ends with exit code 7, yet the call counts as run and shows no box.
TEST(DeleteDirectory, ExitCodeOfTheScriptIsNotExamined) {
    TestMachine m;
    m.InstallStandIn("C:\\setup\\remove.bat", 7);
    EXPECT_EQ(DeleteDirectory("C:\\setup", "D:\\orvman\\9.0"), kDeleteDirectoryRun);
    EXPECT_EQ(m.Calls().size(), 1u);
    EXPECT_TRUE(m.Boxes().empty());

    // Waiting is limited to 90 seconds, with the window hidden.
    auto fake = std::make_unique<qmx::testing::FakeProcessLauncher>();
    auto* launcher = fake.get();
    launcher->fallback.waitResult = platform::kWaitTimeout;
    platform::machine().SetProcesses(std::move(fake));
    // A wait that times out makes the call count as not run.
    EXPECT_EQ(DeleteDirectory("C:\\setup", "D:\\orvman\\9.0"), kDeleteDirectoryNotRun);
    ASSERT_EQ(launcher->timeouts.size(), 1u);
    // 90000 milliseconds is the 90-second limit.
    EXPECT_EQ(launcher->timeouts[0], 90000u);
    EXPECT_TRUE(launcher->requests[0].hidden);
    EXPECT_EQ(launcher->requests[0].workingDir, "C:\\setup");
}

// ---- SpecialTest -----------------------------------------------------------

TEST(SpecialTest, WritesTwoFixedRecords) {
    // LinkHistoryLibrary makes the history library available, so both records can be written.
    TestMachine m;
    m.LinkHistoryLibrary();
    EXPECT_EQ(SpecialTest(), kSpecialTestDone);
    const std::vector<std::string> records = m.HistoryRecords("orvell-9.0");
    ASSERT_EQ(records.size(), 2u);
    // Only the text before "|UN=" is compared, so the fixed fields are checked and what follows is
    // not.
    EXPECT_EQ(records[0].substr(0, records[0].find("|UN=")), "SP=0|N=0|T=1|O=1|ST=1");
    EXPECT_EQ(records[1].substr(0, records[1].find("|UN=")), "SP=0|N=7|T=6|O=1|ST=1");
    EXPECT_NE(records[1].find("|C=Set Default Version to 9.0|"), std::string::npos);
    EXPECT_TRUE(m.Boxes().empty());
}

// Without the library each write fails: two boxes per record, four in all, while SpecialTest still
// returns kSpecialTestDone.
TEST(SpecialTest, FailedWritesAreShownButNotReturned) {
    TestMachine m;  // no history library on this machine
    EXPECT_EQ(SpecialTest(), kSpecialTestDone);
    ASSERT_EQ(m.Boxes().size(), 4u);
    EXPECT_EQ(m.Boxes()[1].caption, "SpecialTest");
    // Boxes 1 and 3 are SpecialTest's own, one per record, naming its version and the result 1.
    EXPECT_EQ(m.Boxes()[1].text, "Bad call to \"WriteToQMXHistoryFile\" for T9.0.0.0 returned 1");
    EXPECT_EQ(m.Boxes()[3].text, "Bad call to \"WriteToQMXHistoryFile\" for T9.0.0.7 returned 1");
}

}  // namespace
