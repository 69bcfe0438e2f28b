// Service control through the release's service tool, and the log-off offer.
#include "services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/test_machine.h"
#include "testing/testing.h"

using namespace qmx::product;

namespace platform = qmx::platform;
using qmx::testing::TestMachine;
using Calls = std::vector<std::string>;

namespace {

const char kRegistry[] =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0]\n"
    "\"ORVROOT\"=\"D:\\\\orvman\\\\9.0\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Releases\\8.1B]\n"
    "\"ORVROOT\"=\"D:\\\\orvman\\\\8.1B\"\n";

// The per-case tests build a fresh TestMachine and read results from it rather than from m, so the
// functions under test act on the most recently constructed machine.
class ServicesTest : public ::testing::Test {
  protected:
    // Puts the 9.0 release files, orvserv.exe among them, under D:\orvman\9.0, so the tests that
    // use m can launch the service tool from its bin folder.
    ServicesTest() : m(kRegistry) { m.InstallReleaseFiles("D:\\orvman\\9.0"); }

    // Titles of the modal dialogs opened so far.
    std::vector<std::string> Dialogs() {
        // Each "dialog" transcript line is JSON, and only its title is kept, in the order the
        // dialogs were opened.
        std::vector<std::string> titles;
        for (const auto& line : m.Transcript("dialog"))
            titles.push_back(qmx::testing::JsonField(line, "title"));
        return titles;
    }
    // The text shown in control `id` of the last dialog state written.
    std::string ShownText(int id) {
        auto states = m.Transcript("state");
        // Returns sentinel text instead of failing, so the EXPECT_EQ message shows whether the
        // dialog or the control was missing.
        if (states.empty()) return "<no dialog>";
        const std::string& s = states.back();
        // The trailing comma keeps ids apart: asking for 10 searches for {"id":10, which does not
        // match {"id":1018,.
        std::string key = "{\"id\":" + std::to_string(id) + ",";
        auto pos = s.find(key);
        if (pos == std::string::npos) return "<no control>";
        // Reads the text field starting at this control's object, not at the start of the state
        // line.
        return qmx::testing::JsonField(s.substr(pos), "text");
    }
    // Names of the please-wait window's events, in order, for example create, show, hide, destroy.
    std::vector<std::string> ModelessEvents() {
        std::vector<std::string> what;
        for (const auto& line : m.Transcript("modeless"))
            what.push_back(qmx::testing::JsonField(line, "what"));
        return what;
    }

    TestMachine m;
};

TEST_F(ServicesTest, StopAsksOnlyWhenTheQueryAnswersBelowOne) {
    struct Case {
        const char* state;
        const char* script;
        int result;
        int wereRunning;
        Calls calls;
        bool asked;
    };
    // Query answers "running" and "-1" are below one, so the question is asked; "stopped" and "5"
    // are not, so nothing is asked. wereRunning is 1 only when the user agreed and -e was run.
    const Case cases[] = {
        {"stopped", "", kStopDone, 0, {"-q"}, false},
        {"running", "click 1\n", kStopDone, 1, {"-q", "-e"}, true},
        {"running", "click 2\n", kStopDeclined, 0, {"-q"}, true},
        {"running", "escape\n", kStopDeclined, 0, {"-q"}, true},
        {"running", "return\n", kStopDeclined, 0, {"-q"}, true},  // No is the default button
        {"-1", "click 1\n", kStopDone, 1, {"-q", "-e"}, true},
        {"5", "", kStopDone, 0, {"-q"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.script);
        TestMachine fresh(kRegistry);
        fresh.InstallReleaseFiles("D:\\orvman\\9.0");
        fresh.SetServers(c.state);
        fresh.Script(c.script);
        // 7 is a sentinel, so each case proves the function writes wereRunning, including when it
        // writes 0.
        int wereRunning = 7;
        EXPECT_EQ(StopOrvellServices("9.0", &wereRunning), c.result);
        EXPECT_EQ(wereRunning, c.wereRunning);
        EXPECT_EQ(fresh.ServiceCalls(), c.calls);
        EXPECT_EQ(fresh.Transcript("dialog").size(), c.asked ? 1u : 0u);
        // Declining is not an error, so no case shows a message box.
        EXPECT_TRUE(fresh.Boxes().empty());
    }
}

TEST_F(ServicesTest, StopShowsTheQuestionAndThePleaseWaitWindow) {
    m.SetServers("running");
    m.Script("click 1\n");
    int wereRunning = 0;
    ASSERT_EQ(StopOrvellServices("9.0", &wereRunning), kStopDone);
    EXPECT_EQ(Dialogs(), std::vector<std::string>{"Confirm Stop Servers"});
    EXPECT_EQ(
        ShownText(1018),
        "The servers for Orvell version 9.0 are running.\n\nDo you wish to stop the servers?\n\n"
        "WARNING:   If you answer Yes, all users will be\ndisconnected from any databases using "
        "these servers.");
    // The please-wait window lives through the whole stop. Its first event carries the message
    // naming the release.
    EXPECT_EQ(ModelessEvents(), (std::vector<std::string>{"create", "show", "hide", "destroy"}));
    auto modeless = m.Transcript("modeless");
    EXPECT_NE(modeless.front().find("The Orvell 9.0 Services are being stopped"),
              std::string::npos);
    // The tool runs hidden in the release's bin directory.
    auto log = m.MachineLog("orvserv.log");
    // The first log line records where the tool ran.
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("/D/orvman/9.0/bin"), std::string::npos) << log[0];
}

TEST_F(ServicesTest, StopWithoutTheReleaseKey) {
    int wereRunning = 9;
    // 7.3 has no release key, so the lookup shows its own box and StopOrvellServices adds a second
    // box naming the -1 it returned.
    EXPECT_EQ(StopOrvellServices("7.3", &wereRunning), kStopNoRoot);
    // wereRunning is reset to 0 even when no root is found.
    EXPECT_EQ(wereRunning, 0);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "GetOrvRootForRelease");
    EXPECT_EQ(boxes[1].caption, "StopOrvellServices");
    EXPECT_EQ(
        boxes[1].text,
        "SetupAssist.DLL -- In StopOrvellServices\n\nBad call to \"GetOrvRootForRelease\" for 7.3 "
        "returned -1");

    TestMachine empty(kRegistry);
    EXPECT_EQ(StopOrvellServices("", &wereRunning), kStopNoRoot);
    boxes = empty.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // An empty release name gives -7 and only one box, so the lookup does not show a box of its
    // own here. The double space in "for  returned" is the empty name.
    EXPECT_NE(boxes[0].text.find("for  returned -7"), std::string::npos) << boxes[0].text;
}

TEST_F(ServicesTest, MissingServiceToolCountsAsStoppedAndSkipsUnregistering) {
    TestMachine bare(kRegistry);
    // The bin folder exists but orvserv.exe does not, so the query launch fails.
    bare.WriteFile("D:\\orvman\\9.0\\bin\\rawlog", "x");  // release without orvserv.exe
    int wereRunning = 5;
    // A failed query is treated as not running: the result is kStopDone with wereRunning 0 and no
    // question asked.
    EXPECT_EQ(StopOrvellServices("9.0", &wereRunning), kStopDone);
    EXPECT_EQ(wereRunning, 0);
    EXPECT_TRUE(bare.Transcript("dialog").empty());
    auto boxes = bare.Boxes();
    ASSERT_EQ(boxes.size(), 1u);  // LaunchProcess's own
    EXPECT_EQ(boxes[0].caption.rfind("LaunchProcess -- Bad call to CreateProcess(", 0), 0u);

    EXPECT_EQ(OKToRemove("9.0", "D:\\orvman\\9.0", 1), kRemoveMayGo);
    // OKToRemove adds exactly one more box and asks nothing, yet still lets removal go.
    EXPECT_EQ(bare.Boxes().size(), 2u);
    EXPECT_TRUE(bare.Transcript("dialog").empty());
}

TEST_F(ServicesTest, StopThatCannotRunReportsTheLaunchResult) {
    m.SetServers("running");
    m.Script("click 1\n");
    auto fake = std::make_unique<qmx::testing::FakeProcessLauncher>();
    auto* launcher = fake.get();
    // Outcomes are consumed in launch order: index 0 answers the -q query, index 1 the -e stop.
    launcher->outcomes = {{}, {}};
    launcher->outcomes[0].exitCode = 0;     // -q: running
    launcher->outcomes[1].createError = 2;  // -e: cannot start
    platform::machine().SetProcesses(std::move(fake));
    int wereRunning = 3;
    EXPECT_EQ(StopOrvellServices("9.0", &wereRunning), kStopCannotRun);
    EXPECT_EQ(wereRunning, 0);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, "StopOrvellServices");
    EXPECT_EQ(boxes[1].text,
              "An error occurred while launching\norvserv to stop 9.0 servers[error:-1,2]");
    ASSERT_EQ(launcher->requests.size(), 2u);
    EXPECT_EQ(launcher->requests[1].commandLine, "D:\\orvman\\9.0\\bin\\orvserv.exe -e");
    EXPECT_EQ(launcher->requests[1].workingDir, "D:\\orvman\\9.0\\bin");
    EXPECT_TRUE(launcher->requests[1].hidden);
    EXPECT_EQ(launcher->timeouts,
              std::vector<platform::Dword>{90000});  // the failed start is not waited for
    // The please-wait window is destroyed on the failure path too.
    EXPECT_EQ(ModelessEvents().back(), "destroy");
}

TEST_F(ServicesTest, Start) {
    EXPECT_EQ(StartOrvellServices(""), kStartNoRelease);
    // With an empty release the window is still created and destroyed, but no box is shown.
    EXPECT_EQ(ModelessEvents(), (std::vector<std::string>{"create", "destroy"}));
    EXPECT_TRUE(m.Boxes().empty());

    EXPECT_EQ(StartOrvellServices("9.0"), kStartDone);
    EXPECT_EQ(m.ServiceCalls(), Calls{"-s"});
    auto modeless = m.Transcript("modeless");
    // Index 2 is the create event of this second call, because the first call used indexes 0 and
    // 1.
    EXPECT_NE(modeless[2].find("The Orvell 9.0 Services are being started"), std::string::npos);

    EXPECT_EQ(StartOrvellServices("6.0"), kStartNoRoot);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(
        boxes[1].text,
        "SetupAssist.DLL -- In StartOrvellServices\n\nBad call to \"GetOrvRootForRelease\" for 6.0 "
        "returned -1");

    // 8.1B is registered but its bin folder is missing.
    EXPECT_EQ(StartOrvellServices("8.1B"), kStartCannotRun);
    boxes = m.Boxes();
    // Four boxes: two from the 6.0 call, then the failed launch's box and StartOrvellServices' own
    // box.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[3].caption, "StartOrvellServices");
    EXPECT_EQ(boxes[3].text,
              "An error occurred while launching\norvserv to start 8.1B servers[error:-1,3]");
    EXPECT_EQ(ModelessEvents().back(), "destroy");
}

TEST_F(ServicesTest, OkToRemoveStopsAndUnregisters) {
    struct Case {
        const char* state;
        const char* script;
        int clean;
        int result;
        Calls calls;
        const char* questionPart;  // empty: no question
    };
    // clean picks the wording: 1 asks about removal, 0 about re-installing. -r runs only once the
    // servers are stopped or already were; a refusal stops before both -e and -r.
    const Case cases[] = {
        {"stopped", "", 1, kRemoveMayGo, {"-q", "-r"}, ""},
        {"running", "click 1\n", 1, kRemoveMayGo, {"-q", "-e", "-r"}, "cannot be removed until"},
        {"running",
         "click 1\n",
         0,
         kRemoveMayGo,
         {"-q", "-e", "-r"},
         "cannot be re-installed until"},
        {"running", "click 2\n", 1, kRemoveRefused, {"-q"}, "cannot be removed until"},
        {"-1", "escape\n", 0, kRemoveRefused, {"-q"}, "cannot be re-installed until"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.script + " / " + std::to_string(c.clean));
        TestMachine fresh(kRegistry);
        fresh.InstallReleaseFiles("D:\\orvman\\9.0");
        fresh.SetServers(c.state);
        fresh.Script(c.script);
        EXPECT_EQ(OKToRemove("9.0", "D:\\orvman\\9.0", c.clean), c.result);
        EXPECT_EQ(fresh.ServiceCalls(), c.calls);
        auto states = fresh.Transcript("state");
        // An empty questionPart means no dialog state should have been written.
        if (*c.questionPart == '\0') {
            EXPECT_TRUE(states.empty());
        } else {
            ASSERT_FALSE(states.empty());
            EXPECT_NE(states[0].find(c.questionPart), std::string::npos);
            // The state is stored as JSON, so the line break appears as an escaped \n in the
            // searched text.
            EXPECT_NE(states[0].find("The servers for Orvell version 9.0 are running. This\\n"),
                      std::string::npos);
        }
        // OKToRemove never opens the please-wait window.
        EXPECT_TRUE(fresh.Transcript("modeless").empty());
    }
}

TEST_F(ServicesTest, OkToRemoveFailuresOfStopAndUnregister) {
    struct Case {
        std::vector<qmx::testing::FakeProcessLauncher::Outcome> outcomes;
        const char* text;
    };
    qmx::testing::FakeProcessLauncher::Outcome running, notRunning, cannotStart, timesOut;
    // 0xFFFFFFFF as a signed exit code is -1, which is below one and so counts as running.
    running.exitCode = 0xFFFFFFFFu;  // -1 reads as running
    notRunning.exitCode = 1;
    cannotStart.createError = 2;
    timesOut.waitResult = platform::kWaitTimeout;
    // First case: the stop launch cannot start. Second: the servers are not running, so -r is
    // launched directly and its wait times out, reported as -4 with the wait result.
    const Case cases[] = {
        {{running, cannotStart},
         "An error occurred while launching\norvserv to stop 9.0 servers[error:-1,2]"},
        {{notRunning, timesOut},
         "An error occurred while launching\norvserv to unregister 9.0 servers[error:-4,258]"},
    };
    for (const Case& c : cases) {
        TestMachine fresh(kRegistry);
        fresh.Script("click 1\n");
        auto fake = std::make_unique<qmx::testing::FakeProcessLauncher>();
        fake->outcomes = c.outcomes;
        platform::machine().SetProcesses(std::move(fake));
        // The fake launcher does not need release files, so fresh is given none.
        EXPECT_EQ(OKToRemove("9.0", "D:\\orvman\\9.0", 1), kRemoveRefused);
        auto boxes = fresh.Boxes();
        ASSERT_EQ(boxes.size(), 2u);  // LaunchProcess's, then ours
        EXPECT_EQ(boxes[1].caption, "OKToRemove");
        EXPECT_EQ(boxes[1].text, c.text);
    }
}

TEST_F(ServicesTest, Logoff) {
    m.Script("click 2\n");
    EXPECT_EQ(Logoff(), kLogoffDeclined);
    EXPECT_EQ(Dialogs(), std::vector<std::string>{"Confirm Log Off"});
    EXPECT_EQ(
        ShownText(1030),
        "You will need to log-off and log-on again before accessing Orvell from this terminal.\n\n"
        "          DO YOU WISH TO LOG-OFF NOW?");

    m.Script("click 1\n");
    EXPECT_EQ(Logoff(), kLogoffStarted);
    bool loggedOff = false;
    // Any platform event mentioning logoff counts as the request having been made.
    for (const auto& e : platform::CurrentMachine().Events())
        loggedOff = loggedOff || e.find("logoff") != std::string::npos;
    EXPECT_TRUE(loggedOff);

    // The injected fault fails only the RequestLogoff operation with access denied. Every other
    // system call succeeds.
    m.temp().systemFaults().Add([](const qmx::testing::Call& c) {
        return c.op == "RequestLogoff" ? platform::kAccessDenied : platform::kOk;
    });
    m.Script("click 1\n");
    EXPECT_EQ(Logoff(), kLogoffRefused);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Logoff -- Bad call to \"ExitWindowsEx\" returned 0");
    // The box text is the platform's message for error 5.
    EXPECT_EQ(boxes[0].text, platform::ErrorText(5));
}

}  // namespace
