/*
 * Exercises LaunchProcess on a TempMachine, sometimes running scripts the machine stands behind
 * Windows-style program paths and sometimes with a FakeProcessLauncher installed through
 * machine().SetProcesses. Each test calls it through Launch and then checks three things: the
 * return code, the exit or error code written through the out pointer, and the message boxes the
 * machine recorded. Scripts report what they saw by writing files under the machine folder, which
 * Slurp reads back.
 */
#include "setup_common/launch_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/testing.h"

using namespace qmx::platform;
using qmx::setup::kLaunchNoExitCode;
using qmx::setup::kLaunchNotStarted;
using qmx::setup::kLaunchOk;
using qmx::setup::kLaunchTimedOut;
using qmx::setup::kLaunchWaitFailed;
using qmx::testing::Box;
using qmx::testing::FakeProcessLauncher;
using qmx::testing::TempMachine;

namespace {

struct Result {
    int rc;
    std::uint32_t code;
};

// The out value starts at 12345 so a test can see whether LaunchProcess overwrote it. cmd is a
// by-value copy, so cmd.data() yields the writable char buffer the call takes.
Result Launch(const std::string& prog, std::string cmd, const char* dir = "", int hidden = 1,
              std::uint32_t timeout = 10000) {
    std::uint32_t code = 12345;
    int rc = LaunchProcess(prog.c_str(), cmd.data(), dir, hidden, &code, timeout);
    return {rc, code};
}

// Every line comes back ending in a newline, even a last line that had none. A missing file gives
// an empty string, which the timeout test relies on while it polls.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::string s, line;
    while (std::getline(in, line)) s += line + "\n";
    return s;
}

}  // namespace

TEST(LaunchProcess, ExitCodeIsHandedBack) {
    TempMachine tm;
    tm.WriteScript("C:\\bin\\three.exe", "exit 3\n");
    Result r = Launch("C:\\bin\\three.exe", "\"C:\\bin\\three.exe\" -x");
    EXPECT_EQ(r.rc, kLaunchOk);
    EXPECT_EQ(r.code, 3u);
    EXPECT_TRUE(tm.BoxTexts().empty());
}

TEST(LaunchProcess, MissingProgramShowsTheSystemText) {
    TempMachine tm;
    const std::string cmd = "\"C:\\bin\\none.exe\" /q";
    Result r = Launch("C:\\bin\\none.exe", cmd);
    EXPECT_EQ(r.rc, kLaunchNotStarted);
    EXPECT_EQ(r.code, kPathNotFound);  // C:\bin does not exist either
    EXPECT_EQ(tm.BoxTexts(),
              (std::vector<Box>{{"LaunchProcess -- Bad call to CreateProcess(" + cmd + ")",
                                 "The system cannot find the path specified."}}));
    // Once C:\bin exists, the same missing program reports kFileNotFound instead of kPathNotFound.
    tm.WriteFile("C:\\bin\\other", "");
    r = Launch("C:\\bin\\none.exe", cmd);
    EXPECT_EQ(r.code, kFileNotFound);
}

TEST(LaunchProcess, TimeoutLeavesTheProgramRunning) {
    TempMachine tm;
    tm.WriteScript("C:\\slow.exe",
                   "echo $$ > \"$QMX_MACHINE/pid\"\nsleep 5\ntouch \"$QMX_MACHINE/done\"\n");
    const std::string cmd = "C:\\slow.exe";
    // A 200 ms timeout against a script that sleeps 5 seconds forces the timed-out path.
    Result r = Launch("C:\\slow.exe", cmd, "", 1, 200);
    EXPECT_EQ(r.rc, kLaunchTimedOut);
    EXPECT_EQ(r.code, kWaitTimeout);
    // Unlike start, wait and exit-code failures, this box has just LaunchProcess as caption, with
    // the failed call and the system text together in the body.
    EXPECT_EQ(
        tm.BoxTexts(),
        (std::vector<Box>{{"LaunchProcess", "Bad call to WaitForSingleObject(" + cmd +
                                                ")\nThe system has timed out or dead-locked."}}));
    std::string pid;
    // The script may not have written its pid yet, so this polls up to 100 times at 20 ms
    // intervals, about two seconds in all.
    for (int i = 0; i < 100 && pid.empty(); ++i) {
        pid = Slurp(tm.folder() + "/pid");
        if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(pid.empty());
    // Signal 0 only tests that the process exists. The SIGKILL below then stops it so it does not
    // outlive the test.
    EXPECT_EQ(::kill(std::stoi(pid), 0), 0);  // still running after LaunchProcess returned
    ::kill(std::stoi(pid), SIGKILL);
}

TEST(LaunchProcess, DirectoryAndWindowFlag) {
    TempMachine tm;
    tm.WriteScript("D:\\orvman\\9.0\\bin\\probe.exe",
                   "pwd > \"$QMX_MACHINE/where\"\necho $QMX_WINDOW >> \"$QMX_MACHINE/where\"\n");
    // The case with an empty dir expects the child to start in this directory.
    ASSERT_EQ(machine().files().SetCurrentDirectory("D:\\orvman"), kOk);
    struct Case {
        const char* dir;
        int hidden;
        std::string want;
    } cases[] = {
        {"", 0, tm.folder() + "/D/orvman\nnormal\n"},  // caller's current directory
        {"d:\\ORVMAN\\9.0\\bin", 1, tm.folder() + "/D/orvman/9.0/bin\nhidden\n"},
    };
    for (const auto& c : cases) {
        // The second case gives the directory in different letter case, and the script still lands
        // in D/orvman/9.0/bin under the machine folder. QMX_WINDOW reads normal for hidden 0 and
        // hidden for 1.
        Result r = Launch("D:\\orvman\\9.0\\bin\\probe.exe", "probe.exe", c.dir, c.hidden);
        EXPECT_EQ(r.rc, kLaunchOk);
        EXPECT_EQ(Slurp(tm.folder() + "/where"), c.want) << c.dir;
    }
}

TEST(LaunchProcess, WaitAndExitCodeFailuresEachShowOneBox) {
    TempMachine tm;
    auto* fake = new FakeProcessLauncher();
    machine().SetProcesses(std::unique_ptr<ProcessLauncher>(fake));
    // The three launches below meet waitFails, codeFails and negative in that order, one outcome
    // per launch.
    FakeProcessLauncher::Outcome waitFails, codeFails, negative;
    waitFails.waitResult = kWaitFailed;
    waitFails.waitError = kInvalidHandle;
    codeFails.exitCodeError = kAccessDenied;
    // An exit code of 0xFFFFFFFF is still kLaunchOk and comes back unchanged, with no box.
    negative.exitCode = 0xFFFFFFFFu;
    fake->outcomes = {waitFails, codeFails, negative};

    Result r = Launch("C:\\x.exe", "x a");
    EXPECT_EQ(r.rc, kLaunchWaitFailed);
    EXPECT_EQ(r.code, kInvalidHandle);
    r = Launch("C:\\x.exe", "x b");
    EXPECT_EQ(r.rc, kLaunchNoExitCode);
    EXPECT_EQ(r.code, kAccessDenied);
    r = Launch("C:\\x.exe", "x c", "", 1, kInfinite);
    EXPECT_EQ(r.rc, kLaunchOk);
    EXPECT_EQ(r.code, 0xFFFFFFFFu);
    // kInfinite reaches the launcher's wait as given, and hidden 1 arrives as a hidden request.
    EXPECT_EQ(fake->timeouts.back(), kInfinite);
    EXPECT_TRUE(fake->requests.back().hidden);
    EXPECT_EQ(
        tm.BoxTexts(),
        (std::vector<Box>{
            {"LaunchProcess -- Bad call to WaitForSingleObject(x a)", "The handle is invalid."},
            {"LaunchProcess -- Bad call to GetExitCodeProcess(x b)", "Access is denied."}}));
}

// QMX_TRACE is set only around the first call, and the second call checks that nothing is traced
// once it is unset.
TEST(LaunchProcess, TracesToTheTraceFileAndRunsInTheLibrarysModuleState) {
    TempMachine tm;
    const std::string trace = tm.folder() + "/trace.txt";
    ::setenv("QMX_TRACE", trace.c_str(), 1);
    machine().ui().SetCurrentModule("engine");
    Result r = Launch("C:\\none.exe", "none.exe arg");
    ::unsetenv("QMX_TRACE");
    EXPECT_EQ(r.rc, kLaunchNotStarted);
    // LaunchProcess switches to its own module state while it runs and puts back the caller's
    // module before returning. The box event below shows QmxSetup was current when the box
    // appeared.
    EXPECT_EQ(machine().ui().CurrentModule(), "engine");  // the caller's state is back
    auto boxes = tm.TranscriptEvents("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\"module\":\"QmxSetup\""), std::string::npos);
    std::string notes = Slurp(trace);
    // rfind starting at position 0 checks that the notes begin with the Entering note and its
    // first argument.
    EXPECT_EQ(notes.rfind("QmxSetup.DLL -- Entering LaunchProcess\n\nlpszProg = C:\\none.exe", 0),
              0u)
        << notes;
    EXPECT_NE(notes.find("QmxSetup.DLL -- Leaving LaunchProcess\n\nnRetVal = -1"),
              std::string::npos);

    Launch("C:\\none.exe", "none.exe arg");  // without QMX_TRACE nothing more is written
    EXPECT_EQ(Slurp(trace), notes);
}
