/*
 * Tests the uninstall hook in three parts: how SplitUninstallCommand cuts the uninstaller's
 * command line, what RunUninstInitialize does under both library rule sets, and how
 * PromptForUserId handles its Request User ID dialog. The UninstHook fixture gives each test a
 * TempMachine, a fake history log, a FakeProcessLauncher that records launch requests and
 * timeouts, and a UI script that answers one dialog with a name. Tests pick the real or fake
 * qmxhist library by linking one at kHistDll. Leaving it unlinked makes the load fail.
 * RunUninstInitialize reads the command line set on the machine, asks for a user id, records the
 * removal in history, may run the ODBC undo step from its steps, and then launches the clean-up
 * program.
 */
#include "setup_common/uninst_hook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fake_history.h"
#include "setup_common/history_bridge.h"
#include "setup_common/request_user_id.h"
#include "testing/testing.h"
#include "ui/ui_terminal.h"

namespace {

namespace platform = qmx::platform;
using qmx::setup::kHistoryWritten;
using qmx::setup::kQmxSetupRules;
using qmx::setup::kSetupAssistRules;
using qmx::setup::kUninstOdbcNotStarted;
using qmx::setup::kUninstOk;
using qmx::setup::UninstallCommand;
using qmx::testing::Box;
using qmx::testing::HostLines;
using qmx::testing::JsonField;

constexpr const char* kHistDll = "C:\\WINDOWS\\system32\\qmxhist.dll";

// These cases pin down the splitting rules. The first token, the uninstaller's own command, is
// dropped. Empty tokens are skipped rather than kept as empty fields. Anything after the fifth
// field is ignored. With package false, only product and version are kept. A line without the
// given separator yields all fields empty.
TEST(SplitUninstallCommand, TokensAfterTheUninstallersOwnCommand) {
    struct Case {
        const char* line;
        char separator;
        bool package;
        UninstallCommand expected;
    } const cases[] = {
        {"C:\\WINDOWS\\IsUninst.exe -f x.isu~OrvSQL-ODBC~V1.0.0.1~C:\\Drv~clean.exe~/q /s",
         '~',
         true,
         {"OrvSQL-ODBC", "V1.0.0.1", "C:\\Drv", "clean.exe", "/q /s"}},
        {"un~Prod~~9.0", '~', true, {"Prod", "9.0", "", "", ""}},
        {"un~~~Prod~9.0~~", '~', true, {"Prod", "9.0", "", "", ""}},
        {"un~a~b~c~d~e~ignored", '~', true, {"a", "b", "c", "d", "e"}},
        {"un", '~', true, {}},
        {"", '~', true, {}},
        {"un~Prod~9.0", '^', false, {}},
        {"un^orvell^9.0^C:\\Drv^clean.exe", '^', false, {"orvell", "9.0", "", "", ""}},
        // The first token is whatever comes first, even after a leading separator.
        {"~Prod~9.0", '~', true, {"9.0", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        UninstallCommand got = qmx::setup::SplitUninstallCommand(c.line, c.separator, c.package);
        EXPECT_EQ(
            (std::vector<std::string>{got.product, got.version, got.directory, got.program,
                                      got.arguments}),
            (std::vector<std::string>{c.expected.product, c.expected.version, c.expected.directory,
                                      c.expected.program, c.expected.arguments}))
            << c.line;
    }
}

// g_undone collects each log path the ODBC undo step receives. kSteps binds that step to the
// product OrvSQL-ODBC, so other products never reach RecordUndo.
std::vector<std::string> g_undone;
int RecordUndo(const char* logPath) {
    g_undone.push_back(logPath);
    return 1;
}
const qmx::setup::UninstPackageSteps kSteps = {"OrvSQL-ODBC", &RecordUndo};

class UninstHook : public ::testing::Test {
  protected:
    // The fake launcher is installed before any hook runs, so no test starts a real program.
    // g_undone is cleared here because it is a global shared across tests.
    void SetUp() override {
        fakeLog = UseFakeHistoryLog(tm);
        g_undone.clear();
        auto fake = std::make_unique<qmx::testing::FakeProcessLauncher>();
        // The machine owns the fake after the move, and this pointer stays usable only while the
        // machine keeps it.
        launcher = fake.get();
        platform::machine().SetProcesses(std::move(fake));
        tm.SetUiScript("type 1039 \"jsmith\"\nclick 1\n");
    }
    void UseRealLibrary() { tm.Link(kHistDll, QMXHIST_SO); }
    void UseFake() { tm.Link(kHistDll, std::string(FAKE_QMXHIST_DIR) + "/fake_qmxhist_full.so"); }
    void CommandLine(const std::string& line) { platform::machine().system().SetCommandLine(line); }
    std::vector<std::string> StoreLines(const std::string& file) {
        // A store file that does not exist gives no lines, which is how the tests see that a
        // release's record was removed.
        return HostLines(tm.folder() + "/C/WINDOWS/Veldmark/history/" + file);
    }
    // Each dialog the front end showed becomes one transcript event, so the count of titles is the
    // count of times the user was asked.
    std::vector<std::string> DialogTitles() {
        std::vector<std::string> titles;
        for (const auto& line : tm.TranscriptEvents("dialog"))
            titles.push_back(JsonField(line, "title"));
        return titles;
    }

    qmx::testing::TempMachine tm;
    qmx::testing::FakeProcessLauncher* launcher = nullptr;
    std::string fakeLog;
};

TEST_F(UninstHook, DriverPackageRemovalRecordsUndoesOdbcAndRunsTheCleanUpProgram) {
    UseRealLibrary();
    // An install record written under SetupAssist rules gives the hook an existing OrvSQL-ODBC
    // release to remove.
    ASSERT_EQ(qmx::setup::WriteHistoryRecord(kSetupAssistRules, "OrvSQL-ODBC", "V1.0.0.1", "PR",
                                             "I", "installer", "", "", "", "", "", "", "", "", ""),
              kHistoryWritten);
    tm.WriteFile("C:\\Drv\\_UNODBC.LOG", "[ODBC Remove]\n");
    CommandLine(
        "C:\\WINDOWS\\IsUninst.exe -f C:\\Drv\\x.isu~OrvSQL-ODBC~V1.0.0.1~C:\\Drv~"
        "clean.exe~/q");
    // Escape, the close box and Enter on an empty box all ask again.
    tm.SetUiScript("escape\nclose\nreturn\ntype 1039 \"jsmith\"\nclick 1\n");

    EXPECT_EQ(qmx::setup::RunUninstInitialize(kQmxSetupRules, &kSteps), kUninstOk);

    // The escape, close and empty return each bring the dialog back, and the fourth one is
    // answered. That makes four dialogs and no box.
    EXPECT_EQ(DialogTitles(), std::vector<std::string>(4, "Request User ID"));
    EXPECT_TRUE(tm.BoxTexts().empty());
    EXPECT_TRUE(StoreLines("orvsql-odbc-1.0").empty());  // removed with the release
    auto master = StoreLines("master-0.0");
    ASSERT_EQ(master.size(), 2u);
    // The removal is appended to the master store as a second line carrying the user name typed
    // into the dialog.
    EXPECT_NE(master[1].find("O=2\aST=0\aUN=jsmith\a"), std::string::npos) << master[1];
    EXPECT_EQ(g_undone, std::vector<std::string>{"C:\\Drv\\_UNODBC.LOG"});
    ASSERT_EQ(launcher->requests.size(), 1u);
    const platform::LaunchRequest& run = launcher->requests[0];
    // The program path joins the directory and program tokens. The command line quotes that path
    // and appends the arguments token. The program runs hidden from the directory, with a 90000 ms
    // timeout.
    EXPECT_EQ(run.program, "C:\\Drv\\clean.exe");
    EXPECT_EQ(run.commandLine, "\"C:\\Drv\\clean.exe\" /q");
    EXPECT_EQ(run.workingDir, "C:\\Drv");
    EXPECT_TRUE(run.hidden);
    EXPECT_EQ(launcher->timeouts, std::vector<platform::Dword>{90000});
}

// Other does not match the product in kSteps, so the undo step is skipped. With no arguments
// token, the command line is just the quoted program path.
TEST_F(UninstHook, OtherProductsSkipTheOdbcStepButRunTheProgram) {
    UseFake();
    CommandLine("un~Other~V2.0.0.1~C:\\Pkg~tidy.bat");
    EXPECT_EQ(qmx::setup::RunUninstInitialize(kQmxSetupRules, &kSteps), kUninstOk);
    EXPECT_TRUE(g_undone.empty());
    ASSERT_EQ(launcher->requests.size(), 1u);
    EXPECT_EQ(launcher->requests[0].commandLine, "\"C:\\Pkg\\tidy.bat\"");
    EXPECT_EQ(HostLines(fakeLog).back(), "HistAppendFlat|Other|V2.0.0.1|PR|U|jsmith|||||||||");
    EXPECT_TRUE(tm.BoxTexts().empty());
}

// Valid logs sit at 259 and 260 characters. Only the 259-character path is accepted; the
// 260-character one gets the same does-not-exist box as a missing file.
TEST_F(UninstHook, OdbcLogThatCannotBeUsedStopsTheHookAfterTheRecord) {
    UseFake();
    const std::string at259(244, 'a');  // "C:\" + 244 + "\_UNODBC.LOG" = 259 characters
    const std::string at260(245, 'a');
    tm.WriteFile("C:\\" + at259 + "\\_UNODBC.LOG", "[ODBC Remove]\n");
    tm.WriteFile("C:\\" + at260 + "\\_UNODBC.LOG", "[ODBC Remove]\n");
    // A directory named _UNODBC.LOG is not accepted as the log file.
    std::filesystem::create_directories(tm.Host("C:\\Dir\\_UNODBC.LOG"));
    struct Case {
        std::string tokens;
        std::string box;  // empty: the ODBC step runs
    } const cases[] = {
        {"", "Target location of ODBC Uninstall log not passed."},
        {"~C:\\Missing~clean.exe", "UnODBC Log File \"C:\\Missing\\_UNODBC.LOG\" Does not exist."},
        {"~C:\\Dir~clean.exe", "UnODBC Log File \"C:\\Dir\\_UNODBC.LOG\" Does not exist."},
        {"~C:\\" + at260 + "~clean.exe",
         "UnODBC Log File \"C:\\" + at260 + "\\_UNODBC.LOG\" Does not exist."},
        {"~C:\\" + at259 + "~clean.exe", ""},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh scripted front end so that its own dialog is answered with
        // jsmith.
        platform::machine().ui().SetFrontEnd(
            std::make_unique<platform::ScriptedFrontEnd>("type 1039 \"jsmith\"\nclick 1\n"));
        const std::size_t boxesBefore = tm.BoxTexts().size();
        launcher->requests.clear();
        g_undone.clear();
        std::filesystem::remove(fakeLog);
        CommandLine("un~OrvSQL-ODBC~V1.0.0.1" + c.tokens);

        int rc = qmx::setup::RunUninstInitialize(kQmxSetupRules, &kSteps);

        // The history record is written in every case, before the log check can stop the hook.
        EXPECT_EQ(HostLines(fakeLog).back(),
                  "HistAppendFlat|OrvSQL-ODBC|V1.0.0.1|PR|U|jsmith|||||||||")
            << c.tokens;
        std::vector<Box> boxes = tm.BoxTexts();
        // Only the boxes shown during this case are compared.
        boxes.erase(boxes.begin(), boxes.begin() + static_cast<long>(boxesBefore));
        if (c.box.empty()) {
            EXPECT_EQ(rc, kUninstOk);
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(g_undone.size(), 1u);
            EXPECT_EQ(launcher->requests.size(), 1u);
        } else {
            // A log that cannot be used returns kUninstOdbcNotStarted, and neither the undo step
            // nor the clean-up program runs.
            EXPECT_EQ(rc, kUninstOdbcNotStarted) << c.tokens;
            EXPECT_EQ(boxes, std::vector<Box>({{"UninstInitialize", c.box}})) << c.tokens;
            EXPECT_TRUE(g_undone.empty()) << c.tokens;
            EXPECT_TRUE(launcher->requests.empty()) << c.tokens;
        }
    }
}

// Neither history library is linked here, so loading it fails. Both the history write and the
// launch fail, yet the hook still returns kUninstOk after showing two boxes for each failure.
TEST_F(UninstHook, FailuresAreShownAndTheHookGoesOn) {
    // No qmxhist.dll in this machine, and the program cannot be started.
    launcher->fallback.createError = platform::kFileNotFound;
    CommandLine("un~Other~V1.0~C:\\Pkg~tidy.exe~-x");
    EXPECT_EQ(qmx::setup::RunUninstInitialize(kQmxSetupRules, &kSteps), kUninstOk);
    const std::string prefix = "QmxSetup.DLL -- In ";
    EXPECT_EQ(tm.BoxTexts(),
              (std::vector<Box>{
                  {"WriteToQMXHistoryFile",
                   prefix + "WriteToQMXHistoryFile\n\nUnable to load dll library \"qmxhist.dll\""},
                  {"UninstInitialize",
                   prefix + "UninstInitialize\n\nUnable to write an entry to the QMX History Log "
                            "to record the uninstalation of \"Other\" Version = \"V1.0\"\n"
                            "nRetVal = 1"},
                  {"LaunchProcess -- Bad call to CreateProcess(\"C:\\Pkg\\tidy.exe\" -x)",
                   platform::ErrorText(platform::kFileNotFound)},
                  {"UninstInitialize",
                   prefix + "UninstInitialize\n\nUnable to launch \"C:\\Pkg\\tidy.exe\" "
                            "[error:-1,2]"},
              }));
}

TEST_F(UninstHook, ADialogThatCannotBeShownEndsTheAskingWithABox) {
    UseFake();
    // With an empty script the dialog cannot be answered. DoModal returns -1, the asking ends with
    // one box, and the record is written with an empty user name.
    tm.SetUiScript("");  // every dialog escaped, until the front end gives up
    CommandLine("un~Other~V1.0.0.1");
    EXPECT_EQ(qmx::setup::RunUninstInitialize(kQmxSetupRules, &kSteps), kUninstOk);
    EXPECT_EQ(tm.BoxTexts(),
              std::vector<Box>({{"UninstInitialize",
                                 "QmxSetup.DLL -- In UninstInitialize\n\nBad call to "
                                 "dlg1.DoModal() returned -1:  "}}));
    EXPECT_EQ(HostLines(fakeLog).back(), "HistAppendFlat|Other|V1.0.0.1|PR|U||||||||||");
}

TEST_F(UninstHook, SetupAssistReadsProductAndVersionAfterCarets) {
    UseRealLibrary();
    ASSERT_EQ(qmx::setup::WriteHistoryRecord(kSetupAssistRules, "orvell", "T9.0.0.7", "PR", "I",
                                             "installer", "", "", "", "", "", "", "", "", ""),
              kHistoryWritten);
    tm.WriteFile("C:\\Drv\\_UNODBC.LOG", "[ODBC Remove]\n");

    // "~" means nothing to SetupAssist: no product, nothing recorded, no box.
    CommandLine("un~orvell~9.0~C:\\Drv~clean.exe");
    // Under SetupAssist rules only the caret separator splits the line, so this tilde line yields
    // no product. The installed release's record stays in place.
    EXPECT_EQ(qmx::setup::RunUninstInitialize(kSetupAssistRules, nullptr), kUninstOk);
    EXPECT_EQ(StoreLines("orvell-9.0").size(), 1u);
    EXPECT_TRUE(tm.BoxTexts().empty());

    tm.SetUiScript("type 1039 \"jsmith\"\nclick 1\n");
    CommandLine("un^orvell^9.0^C:\\Drv^clean.exe");
    EXPECT_EQ(qmx::setup::RunUninstInitialize(kSetupAssistRules, nullptr), kUninstOk);
    // SetupAssist removes the release record and adds a master line, but it gets only product and
    // version and null steps, so no program is launched.
    EXPECT_TRUE(StoreLines("orvell-9.0").empty());
    EXPECT_EQ(StoreLines("master-0.0").size(), 2u);
    EXPECT_TRUE(launcher->requests.empty());
    EXPECT_TRUE(tm.BoxTexts().empty());
}

TEST_F(UninstHook, PromptForUserIdKeepsAskingUntilANameIsGiven) {
    // Escape, Enter on an empty box, and a click with an empty name each ask again. The fourth
    // dialog's name replaces the previous value, and the call returns 1.
    tm.SetUiScript("escape\nreturn\ntype 1039 \"\"\nclick 1\ntype 1039 \"ann\"\nreturn\n");
    std::string id = "previous";
    EXPECT_EQ(qmx::setup::PromptForUserId(&id), 1);
    EXPECT_EQ(id, "ann");
    EXPECT_EQ(DialogTitles().size(), 4u);
    const std::string dialog = tm.TranscriptEvents("dialog").front();
    EXPECT_NE(dialog.find("\"id\":156"), std::string::npos) << dialog;
}

// At a terminal the key line says what Escape does here: the prompt comes
// again, since a name is required; it cancels nothing.
TEST(RequestUserId, TheTerminalsKeyLineSaysANameIsRequired) {
    platform::UserInterface ui;
    platform::Dialog dlg(ui, qmx::setup::RequestUserIdTemplate(), nullptr);
    // The dialog is rendered at 80 columns with the user id edit in focus, and only the text from
    // the Keys line onward is compared.
    const std::string screen =
        platform::TerminalFrontEnd::RenderDialog(dlg, qmx::setup::kUserIdEdit, 80);
    const std::string keys = screen.substr(screen.find("\nKeys:") + 1);
    EXPECT_EQ("Keys: Tab move  Enter press  Esc/Ctrl-C clear (a name is required)\n", keys);
}

}  // namespace
