/*
 * Tests the machine's command-line splitting and building, and its process launcher.
 * SplitCommandLine and BuildCommandLine are checked against fixed cases and then against each
 * other, since every built line must split back into the program and arguments it came from. The
 * launch tests write shell scripts onto the simulated drives. They start them through
 * machine().processes() by calling Create, Wait, GetExitCode and Close in that order, then read
 * back what the script wrote or returned. Each test opens a TempMachine first; its folder holds
 * the host copies of the drives.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "testing/testing.h"

using namespace qmx::platform;
using qmx::testing::TempMachine;

// Each case pairs a line with the list it must split into. Backslashes count only before a quote.
// An even run of them is halved and the quote opens or closes a group, so two backslashes then a
// quote give one backslash and the space after stays inside the argument. An odd run is halved and
// leaves a literal quote. Two quotes in a row inside a group give one quote, and an unclosed group
// runs to the end. The program name ends at its closing quote whatever backslash comes before it.
TEST(CommandLine, SplitsByWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" /q", {"C:\\Program Files\\x.exe", "/q"}},
        {"C:\\dir\\x.exe C:\\dir\\", {"C:\\dir\\x.exe", "C:\\dir\\"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},    // 3 backslashes + quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},  // 2 backslashes + quote opens a group
        {"p a\\\\b", {"p", "a\\\\b"}},        // backslashes not before a quote
        {"p \"\"", {"p", ""}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"\"C:\\x\\\" y", {"C:\\x\\", "y"}},  // program: no backslash rules
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// A null line marks a case BuildCommandLine must refuse. Parts that hold blanks, tabs, & or %, and
// empty parts, are quoted. A quoted part's trailing backslash is doubled so it cannot escape the
// closing quote, and backslashes before an inner quote are doubled and the quote escaped. Parts
// with none of these stay bare, even with trailing backslashes. For .bat or .cmd in any case,
// quotes, percent signs and line breaks are refused anywhere, since quoting does not hide them
// from the interpreter.
TEST(CommandLine, BuildQuotesWhatWouldSplitAndRefusesWhatCannotBeQuoted) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        const char* line;  // null: refused
    } cases[] = {
        {"D:\\orvman\\9.0\\bin\\orvserv.exe", {"-q"}, "D:\\orvman\\9.0\\bin\\orvserv.exe -q"},
        {"D:\\orvman\\9.0 beta\\bin\\jlog.exe",
         {"-h", ".\\RawLog"},
         "\"D:\\orvman\\9.0 beta\\bin\\jlog.exe\" -h .\\RawLog"},
        {"C:\\My Setup\\remove.bat",
         {"D:\\orvman\\9.0 beta"},
         "\"C:\\My Setup\\remove.bat\" \"D:\\orvman\\9.0 beta\""},
        {"p.exe",
         {"", "a\tb", "C:\\dir x\\", "a\"b", "x&y", "50%"},
         "p.exe \"\" \"a\tb\" \"C:\\dir x\\\\\" \"a\\\"b\" \"x&y\" \"50%\""},
        {"p.exe", {"C:\\x\\\\", "a\\\\\"b"}, "p.exe C:\\x\\\\ \"a\\\\\\\\\\\"b\""},
        {"p.exe", {}, "p.exe"},
        {"p\".exe", {}, nullptr},                      // a program cannot hold a quote
        {"p.exe", {std::string("a\0b", 3)}, nullptr},  // nor can any line hold a NUL
        {"x.BAT", {"a\"b"}, nullptr},                  // batch files: the interpreter
        {"x.cmd", {"100%"}, nullptr},                  // sees quotes, variables and
        {"x.bat", {"a\nb"}, nullptr},                  // line ends inside quotes too
        {"C:\\100%\\x.bat", {}, nullptr},
        {"x.bat", {"a&b", "a b"}, "x.bat \"a&b\" \"a b\""},
    };
    for (const auto& c : cases) {
        // Starting from a non-empty value shows that a refusal empties the output rather than
        // leaving it as it was.
        std::string line = "stale";
        bool built = BuildCommandLine(c.program, c.args, &line);
        EXPECT_EQ(built, c.line != nullptr) << c.program;
        if (!c.line) {
            EXPECT_EQ(line, "");
            continue;
        }
        EXPECT_EQ(line, c.line);
        // An accepted line must also split back into exactly the program followed by the
        // arguments.
        std::vector<std::string> parts{c.program};
        parts.insert(parts.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(SplitCommandLine(line), parts) << line;
    }
}

// Fuzzes the build-then-split round trip; the seed is fixed, so every run checks the same 5000
// cases.
TEST(CommandLine, BuiltLinesSplitBackIntoTheirParts) {
    // Random parts over the characters that matter to the rules.
    const std::string alphabet = "ab \t\\\"&%^()=;,";
    std::mt19937 rng(14);
    for (int round = 0; round < 5000; ++round) {
        std::vector<std::string> parts;
        // Each round has 1 to 4 parts of 0 to 6 characters each; the first part is the program.
        int n = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
            std::string part;
            int len = static_cast<int>(rng() % 7);
            for (int k = 0; k < len; ++k) part += alphabet[rng() % alphabet.size()];
            parts.push_back(part);
        }
        std::vector<std::string> args(parts.begin() + 1, parts.end());
        std::string line;
        // The alphabet has no dot and no NUL, so no program ends in .bat or .cmd. The only refusal
        // left is a quote in the program, and that is what is asserted.
        if (!BuildCommandLine(parts[0], args, &line)) {
            EXPECT_NE(parts[0].find('"'), std::string::npos) << parts[0];
            continue;
        }
        ASSERT_EQ(SplitCommandLine(line), parts) << line;
    }
}

namespace {

// The return code of each launch stage; a stage that never ran keeps 0.
struct LaunchResult {
    Dword create = 0, wait = 0, lastError = 0, exitCode = 0;
};

// Runs one request through Create, Wait and GetExitCode. If Create fails, nothing else runs and
// there is no handle to close. The exit code is read only when Wait reports that the process
// ended, and the handle is closed after a timeout too.
LaunchResult Launch(const LaunchRequest& req, Dword timeout = 10000) {
    auto& p = machine().processes();
    LaunchResult r;
    ProcessHandle h = 0;
    r.create = p.Create(req, &h);
    if (r.create != kOk) return r;
    r.wait = p.Wait(h, timeout, &r.lastError);
    if (r.wait == kWaitObject0) p.GetExitCode(h, &r.exitCode);
    p.Close(h);
    return r;
}

}  // namespace

TEST(Processes, RunsStandInsWithArgumentsEnvironmentAndDirectory) {
    TempMachine tm;
    // The script records its working directory, its argument count with the first two arguments,
    // QMX_WINDOW and QMX_CMDLINE, then exits with 3 so that the exit code is checked as well.
    tm.WriteScript("D:\\orvman\\9.0\\bin\\orvserv.exe",
                   "{ pwd; echo \"$#:$1:$2\"; echo \"$QMX_WINDOW\"; printf '%s\\n' "
                   "\"$QMX_CMDLINE\"; } > \"$QMX_MACHINE/out\"\n"
                   "exit 3\n");
    LaunchRequest req;
    // This path differs in case from the one the script was written under and must still be found.
    req.program = "d:\\ORVMAN\\9.0\\bin\\orvserv.exe";
    req.commandLine = "\"D:\\orvman\\9.0\\bin\\orvserv.exe\" -q \"two words\"";
    req.workingDir = "D:\\orvman\\9.0\\bin";
    req.hidden = true;
    LaunchResult r = Launch(req);
    EXPECT_EQ(r.create, kOk);
    EXPECT_EQ(r.wait, kWaitObject0);
    EXPECT_EQ(r.exitCode, 3u);
    std::ifstream in(tm.folder() + "/out");
    std::string dir, args, window, cmd;
    std::getline(in, dir);
    std::getline(in, args);
    std::getline(in, window);
    std::getline(in, cmd);
    // The Windows working directory maps to the same path under the machine folder, with the drive
    // letter as the first folder.
    EXPECT_EQ(dir, tm.folder() + "/D/orvman/9.0/bin");
    // The program part of the command line is not passed on, and the quoted two words arrive as
    // one argument, so $# is 2.
    EXPECT_EQ(args, "2:-q:two words");
    EXPECT_EQ(window, "hidden");
    EXPECT_EQ(cmd, req.commandLine);
    // The launch is recorded as exactly one event, and it carries the window mode.
    auto events = CurrentMachine().Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("\"window\":\"hidden\""), std::string::npos);
}

TEST(Processes, EmptyDirectoryUsesTheMachinesCurrentOneAndOutputCanBeRedirected) {
    TempMachine tm;
    tm.WriteScript("C:\\tools\\jlog.exe", "pwd\necho \"$1 $2\"\n");
    // With workingDir left empty, the child starts in the directory set here.
    ASSERT_EQ(machine().files().SetCurrentDirectory("C:\\tools"), kOk);
    LaunchRequest req;
    req.program = "C:\\tools\\jlog.exe";
    req.commandLine = "C:\\tools\\jlog.exe -h .\\RawLog";
    // stdoutFile sends the child's standard output to this Windows path, so its lines can be read
    // back from the machine folder.
    req.stdoutFile = "C:\\tools\\jlog-h.001";
    EXPECT_EQ(Launch(req).exitCode, 0u);
    EXPECT_EQ(tm.ReadFile("C:\\tools\\jlog-h.001"), tm.folder() + "/C/tools\n-h .\\RawLog\n");
}

TEST(Processes, FailuresToStart) {
    TempMachine tm;
    tm.WriteFile("C:\\bin\\plain.exe", "not a program");
    tm.WriteScript("C:\\bin\\ok.exe", "exit 0\n");
    struct Case {
        const char* program;
        const char* dir;
        Dword rc;
    } cases[] = {
        {"C:\\bin\\missing.exe", "", kFileNotFound},
        {"C:\\nodir\\missing.exe", "", kPathNotFound},
        {"C:\\bin\\plain.exe", "", kBadExeFormat},
        {"C:\\bin", "", kAccessDenied},
        {"C:\\bin\\ok.exe", "C:\\nodir", kDirectoryInvalid},
        {"C:\\..\\..\\bin\\sh", "", kBadPathname},
    };
    // Each case fails at Create, so Launch returns before Wait. The cases are a missing file in an
    // existing folder, a missing folder, a file written as plain data rather than with
    // WriteScript, a folder given as the program, a missing working directory, and a path whose ..
    // steps climb above the drive root.
    for (const auto& c : cases) {
        LaunchRequest req;
        req.program = c.program;
        req.commandLine = c.program;
        req.workingDir = c.dir;
        EXPECT_EQ(Launch(req).create, c.rc) << c.program;
    }
}

TEST(Processes, TimeoutLeavesTheProgramRunning) {
    TempMachine tm;
    // The program names its process, so that the test can stop it.
    tm.WriteScript("C:\\slow.exe", "echo $$ > \"$QMX_MACHINE/C/slow.pid\"\nexec sleep 5\n");
    auto& launcher = machine().processes();
    LaunchRequest req;
    req.program = "C:\\slow.exe";
    req.commandLine = "C:\\slow.exe";
    ProcessHandle h = 0;
    ASSERT_EQ(launcher.Create(req, &h), kOk);
    Dword err = 0;
    // A short wait must time out while the script sleeps; the handle stays open for the second
    // wait below.
    EXPECT_EQ(launcher.Wait(h, 100, &err), kWaitTimeout);
    Dword code = 0;
    EXPECT_EQ(launcher.GetExitCode(h, &code), kOk);
    // A process that is still running reports kStillActive as its exit code.
    EXPECT_EQ(code, kStillActive);
    std::string pidLine;
    // Polls every 10 ms, up to 3000 times, until the pid file ends in a newline, so a half-written
    // number is never parsed. exec keeps the shell's pid, so this pid is the sleeping process.
    for (int i = 0; i < 3000 && (pidLine.empty() || pidLine.back() != '\n'); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pidLine = tm.ReadFile("C:\\slow.pid");
    }
    const int pid = std::atoi(pidLine.c_str());
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing; it only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);  // still there
    ::kill(pid, SIGKILL);
    // Once the process is killed, an unbounded wait on the same handle reports that it ended.
    EXPECT_EQ(launcher.Wait(h, kInfinite, &err), kWaitObject0);
    launcher.Close(h);
}

TEST(Processes, ExitCodeFileCarriesNegativeCodes) {
    TempMachine tm;
    // The script exits with 0 but writes -1 to the file named by QMX_EXIT_CODE_FILE. The file's
    // value wins, and -1 read as a 32-bit unsigned code is 0xFFFFFFFF.
    tm.WriteScript("C:\\neg.exe", "echo -1 > \"$QMX_EXIT_CODE_FILE\"\nexit 0\n");
    LaunchRequest req;
    req.program = "C:\\neg.exe";
    req.commandLine = "C:\\neg.exe";
    EXPECT_EQ(Launch(req).exitCode, 0xFFFFFFFFu);
}
