// End-to-end tests of the qmxhist program: each test runs the built tool on a
// fresh store in a temporary folder (QMXHIST_BASEDIR) and checks its standard
// output, standard error, exit status and the files it leaves.
#include "tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"

// Tool copies this environment into the child, so the tool inherits everything the test runner has
// except QMXHIST_BASEDIR, which is swapped for the scratch store's folder.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using qmx::tool::kExitError;
using qmx::tool::kExitFailed;
using qmx::tool::kExitNewer;
using qmx::tool::kExitNone;
using qmx::tool::kExitOk;
using qmx::tool::kExitYes;

// The outcome of one run. status stays -1 when the spawn fails or the child ends by a signal, so
// any comparison with an exit code then fails instead of passing by accident.
struct Result {
    std::string out;
    std::string err;
    int status = -1;
};

// The first line of an error; the tests of the second line are together below.
std::string FirstLine(const std::string& err) {
    // find gives npos when there is no line feed, and npos + 1 wraps to 0, so an empty or
    // unterminated stderr yields "". For "a\nb", find gives 1 and the result is "a\n", line feed
    // included, which is why the expected strings end in "\n".
    return err.substr(0, err.find('\n') + 1);
}

// Binary mode returns CR, BEL and every other byte unchanged. A file that cannot be opened yields
// an empty string, because nothing is inserted into the stringstream.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Records are written in tests with '|' standing for the BEL separator.
std::string Bel(std::string text) {
    // Every '|' is replaced, so text passed through Bel cannot keep a literal '|'. Records that
    // need one are written with '\a' spelled out instead.
    for (char& c : text) {
        if (c == '|') c = '\a';
    }
    return text;
}

// Gives each test a fresh scratch folder. base_ is what QMXHIST_BASEDIR is set to, and hist_ =
// base_/Veldmark/history is where the tests expect the store's files, master-0.0 and the
// product-release files.
class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test stops here if the scratch folder could not be made, so the tool is never
        // pointed at a folder derived from an empty path.
        ASSERT_FALSE(scratch_.Path().empty());
        root_ = scratch_.Path();
        base_ = root_ / "etc";
        hist_ = base_ / "Veldmark" / "history";
        // The whole chain is created, so each test starts with an existing but empty history
        // folder. Tests of a missing store remove it again themselves.
        fs::create_directories(hist_);
    }

    // Runs the tool; stdout goes to `stdoutPath` when given (e.g. /dev/full).
    Result Tool(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
        // By default stdout is captured in root_/out. O_TRUNC below empties it on each run, so a
        // run never sees the previous run's output.
        const std::string outPath = stdoutPath.empty() ? (root_ / "out").string() : stdoutPath;
        const std::string errPath = (root_ / "err").string();

        std::vector<std::string> envStore;
        // 16 is the length of "QMXHIST_BASEDIR=". Any inherited value is dropped, so the tool can
        // never see the caller's real store; the scratch value is appended below.
        for (char** e = environ; *e != nullptr; ++e) {
            if (strncmp(*e, "QMXHIST_BASEDIR=", 16) != 0) envStore.emplace_back(*e);
        }
        envStore.push_back("QMXHIST_BASEDIR=" + base_.string());
        std::vector<char*> envp;
        // data() gives a writable char* into envStore's strings. These pointers stay valid until
        // Tool returns, which is after posix_spawnp has copied them.
        for (auto& s : envStore) envp.push_back(s.data());
        envp.push_back(nullptr);

        // The memory-check run points these at an unsanitised build of the
        // tool and at valgrind.
        const char* toolPath = getenv("QMXHIST_TOOL_UNDER_TEST");
        // An unset or empty override falls back to QMXHIST_TOOL, the path the build passes in.
        if (toolPath == nullptr || *toolPath == '\0') toolPath = QMXHIST_TOOL;
        std::vector<std::string> argStore;
        // The wrapper is split on whitespace and its words come first, so argv[0] becomes the
        // wrapper program and the tool path becomes one of its arguments.
        if (const char* wrapper = getenv("QMXHIST_TOOL_WRAPPER"); wrapper != nullptr) {
            std::istringstream words(wrapper);
            for (std::string w; words >> w;) argStore.push_back(w);
        }
        // Without a wrapper, the tool path itself is argv[0] and is what posix_spawnp runs.
        argStore.push_back(toolPath);
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argStore) argv.push_back(s.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The opens happen only in the child, as fds 1 and 2; the test process keeps its own
        // descriptors. stdin is inherited unchanged.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid;
        Result r;
        // posix_spawnp searches PATH only when argv[0] has no slash, which matters for a wrapper
        // given by bare name. On failure it returns an error number and does not set errno.
        int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // EXPECT is used rather than ASSERT because Tool returns a value. On failure r goes back
        // with status -1 and empty out and err.
        EXPECT_EQ(rc, 0);
        if (rc != 0) return r;
        int wstatus = 0;
        // Blocks until the child ends, so the capture files are complete before they are read.
        waitpid(pid, &wstatus, 0);
        EXPECT_TRUE(WIFEXITED(wstatus)) << "tool did not exit normally";
        // A child killed by a signal reports -1, which matches no kExit constant.
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        // When stdout went to a caller-given path such as /dev/full, it is not read back and out
        // stays empty.
        if (stdoutPath.empty()) r.out = Slurp(outPath);
        r.err = Slurp(errPath);
        return r;
    }

    // Runs a step that must succeed silently (exit 0, nothing on stderr).
    void Ok(const std::vector<std::string>& args) {
        // ASSERT here returns only from Ok. The calling test keeps running, but the failure with
        // the tool's stderr is already recorded.
        Result r = Tool(args);
        ASSERT_EQ(r.status, kExitOk) << r.err;
        ASSERT_EQ(r.err, "");
    }

    void WriteHist(const std::string& name, const std::string& records) {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the next Tool call. It replaces any existing file of that name.
        std::ofstream(hist_ / name, std::ios::binary) << Bel(records);
    }
    std::string ReadHist(const std::string& name) { return Slurp(hist_ / name); }

    // orvell 9.0 at build 7 with fix 1.5 and fix 1.7, which requires 1.5.
    void MakeOrvell() {
        // The first run installs the release (PR); as AppendWritesOneRecordPerRun shows, it
        // creates orvell-9.0 and the master entry. The two FX runs append to that file, and only
        // the last one carries a requirement (-r).
        Ok({"-a", "I", "-p", "orvell", "-v", "T9.0.0.7", "-t", "PR", "-n", "admin", "-l",
            "/opt/orvell", "-g", "16/02/06", "-h", "11:19"});
        Ok({"-a", "I", "-p", "orvell", "-v", "T9.0.1.5", "-t", "FX", "-n", "admin", "-d",
            "lib/a.so;bin/b", "-f", "F100;F101", "-g", "16/02/06", "-h", "11:20"});
        Ok({"-a", "I", "-p", "orvell", "-v", "T9.0.1.7", "-t", "FX", "-n", "ops", "-r", "9.0.1.5",
            "-c", "needs 1.5", "-g", "17/02/06", "-h", "09:00"});
    }

    // scratch_ is declared first, so it exists before root_, base_ and hist_ are set from it in
    // SetUp.
    qmx::testing::ScratchDir scratch_{"qmxhist-tool"};
    fs::path root_, base_, hist_;
};

// ---- Command line ---------------------------------------------------------

TEST_F(ToolTest, VersionOptionWinsUnlessReplaced) {
    // The version is printed when "-version" is one word, when it is split as -v or -u followed by
    // "ersion", after an -e action, and after an earlier -v 9.0.
    const std::vector<std::vector<std::string>> printing = {
        {"-version"},
        {"-v", "ersion"},
        {"-u", "ersion"},
        {"-a", "I", "-e", "-version", "orvell", "T9.0"},
        {"-v", "9.0", "-version"},
    };
    for (const auto& args : printing) {
        Result r = Tool(args);
        // args[0] labels a failing case in the report.
        EXPECT_EQ(r.out, "V11.0.0.0\n") << args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, kExitOk);
    }

    // A later -v replaces it; a positional "ersion" is just a bad version.
    Result later = Tool({"-version", "-v", "9.0", "-u", "V11"});
    EXPECT_EQ(later.out, "");
    EXPECT_EQ(later.status, kExitOk);
    // As the second positional argument, "ersion" is read as orvell's version string and is
    // rejected as one.
    Result positional = Tool({"orvell", "ersion"});
    EXPECT_EQ(positional.err, "qmxhist: ERROR invalid paramter: Invalid product version\n");
    EXPECT_EQ(positional.status, kExitError);
}

TEST_F(ToolTest, HelpAndVersionBesideTheOldOptions) {
    // TOOL_FIXTURES is the fixture folder the build passes in. The help text must begin with
    // usage.txt and go on to list the long options.
    const std::string usage = Slurp(fs::path(TOOL_FIXTURES) / "usage.txt");
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-q", "--help", "orvell"}, {"--he"}}) {
        // "--he" is accepted as --help, and so is --help placed among other arguments.
        Result help = Tool(args);
        EXPECT_EQ(help.out.substr(0, usage.size()), usage);
        EXPECT_NE(help.out.find("\n  --json "), std::string::npos);
        EXPECT_NE(help.out.find("\n  --facts "), std::string::npos);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.status, kExitOk);
    }

    // The same number as -version, without its status letter.
    Result version = Tool({"--version"});
    EXPECT_EQ(version.out, "qmxhist 11.0.0.0\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, kExitOk);
    // --json does not change the -version output: the status letter stays.
    EXPECT_EQ(Tool({"-version", "--json"}).out, "V11.0.0.0\n");

    // Unknown long options are rejected as unknown short ones are.
    Result unknown = Tool({"--helpme"});
    // An unknown long option prints the usage text on stdout and exits kExitError, the same as an
    // unknown short option.
    EXPECT_EQ(unknown.out, usage);
    EXPECT_EQ(unknown.status, kExitError);
    // Two actions give kExitFailed, not kExitError; the CommandLineErrors table shows the same for
    // -q with -w.
    Result twoActions = Tool({"--facts", "-q"});
    EXPECT_EQ(twoActions.err, "Invalid or too many actions\n");
    EXPECT_EQ(twoActions.status, kExitFailed);
}

TEST_F(ToolTest, RejectedOptionPrintsUsage) {
    const std::string usage = Slurp(fs::path(TOOL_FIXTURES) / "usage.txt");
    // "-a" with nothing after it lacks its argument, and is rejected like an unknown option.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-z"}, {"-a"}}) {
        Result r = Tool(args);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.status, kExitError);
    }
}

TEST_F(ToolTest, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    // Only the first stderr line is compared. The second lines, which name files and reasons, are
    // checked in ErrorsNameThePathAndTheReason.
    const Case cases[] = {
        {{"orvell", "T9.0", "extra"}, "qmxhist: ERROR To many paramters\n", kExitError},
        {{"-a", "I", "-e", "-t", "PR", "-n", "me", "orvell", "T9.0.0.1"},
         "Invalid or too many actions\n",
         kExitFailed},
        {{"-q", "-w"}, "Invalid or too many actions\n", kExitFailed},
        // "-k" becomes the argument of -a.
        {{"-a", "-k", "-t", "PR", "-n", "me", "orvell", "T9.0.0.1"},
         "qmxhist: ERROR No operation specified\n",
         kExitError},
        {{"-a", "I", "-n", "me", "orvell", "T9.0.0.1"},
         "qmxhist: ERROR No item type specified\n",
         kExitError},
        {{"-a", "I", "-t", "PR", "orvell", "T9.0.0.1"},
         "qmxhist: ERROR No user name specified\n",
         kExitError},
        {{"-a", "I", "-t", "FX", "-n", "me", "orvell", "T9.0.1.1"},
         "qmxhist: ERROR Operation failed (100) Open failed\n",
         kExitError},
        {{"-a", "I", "-t", "PR", "-n", "me", "orvell", "9.0.0.1"},
         "qmxhist: ERROR Operation failed (115) No status defined in version string\n",
         kExitError},
        {{"-a", "I", "-t", "PR", "-n", "me", "-g", "01/01/06", "orvell", "T9.0.0.1"},
         "qmxhist: ERROR Operation failed (109) Time must be provided\n",
         kExitError},
        {{"-a", "I", "-t", "PR", "-n", "me", "-c", "bell\a", "orvell", "T9.0.0.1"},
         "qmxhist: ERROR Operation failed (105) Write failed\n",
         kExitError},
        {{"-a", "I", "-t", "PR", "-n", "me", "../evil", "T9.0.0.1"},
         "qmxhist: ERROR Operation failed (100) Open failed\n",
         kExitError},
        {{"-e", "-t", "SS", "orvell", "T9.0.1.1"},
         "qmxhist: ERROR Query failed: Invalid type\n",
         kExitError},
        {{"-e", "-t", "FX", "orvell", "T9.0"},
         "qmxhist: ERROR Query failed: Invalid item version\n",
         kExitError},
    };
    for (const Case& c : cases) {
        Result r = Tool(c.args);
        // Every case is refused before any output, so stdout must be empty.
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(FirstLine(r.err), c.err);
        EXPECT_EQ(r.status, c.status) << c.err;
    }
    // None of these may have written a record, nor touched the master file.
    for (const auto& entry : fs::directory_iterator(hist_)) {
        EXPECT_EQ(fs::file_size(entry.path()), 0u) << entry.path();
    }
    // The "../evil" case must not create a file named evil-9.0 in the scratch root either.
    EXPECT_FALSE(fs::exists(hist_ / "master-0.0"));
    EXPECT_FALSE(fs::exists(root_ / "evil-9.0"));
}

TEST_F(ToolTest, CheckVersionComparesNumbersOnly) {
    const std::pair<const char*, int> cases[] = {
        {"V11.0.0.0", kExitOk},
        {"V10.9.9.9", kExitYes},
        {"V12", kExitOk},
        {"T11.0.0.1", kExitOk},
        {"11.0.0.0", kExitYes},
        {"B11", kExitOk},
        {"V11.0.0", kExitOk},
        {"V10.99", kExitYes},
        // Numbers past int are newer than any, never wrapped round to small ones.
        {"V4294967297.0.0.0", kExitOk},
        {"V11.4294967295", kExitOk},
        {"V-4294967285", kExitYes},
    };
    // Each pair is copied into version and status.
    for (auto [version, status] : cases) {
        Result r = Tool({"-u", version});
        EXPECT_EQ(r.status, status) << version;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// ---- Append, existence test, latest version, directories -----------------

TEST_F(ToolTest, AppendWritesOneRecordPerRun) {
    // One record per run, with fields separated by BEL. -d and -f values are split on ';' into
    // repeated FD and FF fields, and only the third run has an RF field.
    MakeOrvell();
    EXPECT_EQ(ReadHist("orvell-9.0"),
              Bel("SP=0|N=7|T=1|O=1|ST=1|UN=admin|TL=/opt/orvell|D=16/02/06|T=11:19|\n"
                  "SP=1|N=5|T=5|O=1|ST=1|UN=admin|D=16/02/06|T=11:20|FD=lib/a.so|FD=bin/b|"
                  "FF=F100|FF=F101|\n"
                  "SP=1|N=7|T=5|O=1|ST=1|UN=ops|C=needs 1.5|D=17/02/06|T=09:00|RF=9.0.1.5|\n"));
    // The master record keeps the release's major in SP and its minor in N (9 and 0 here). These
    // are the fields WalkRelease in the summary code reads back as Major and Minor.
    EXPECT_EQ(ReadHist("master-0.0"),
              Bel("SP=9|N=0|T=0|O=1|ST=0|UN=admin|TL=0.7|C=orvell|D=16/02/06|T=11:19|\n"));

    // Positional product and version override -p and -v.
    Ok({"-a", "U", "-p", "other", "-v", "T1.0.0.1", "-t", "FX", "-n", "ops", "-g", "18/02/06", "-h",
        "10:00", "orvell", "T9.0.1.7"});
    // The uninstall record (O=2) lands in orvell-9.0, showing the positional product and version
    // were used.
    EXPECT_NE(ReadHist("orvell-9.0").find(Bel("SP=1|N=7|T=5|O=2|ST=1|UN=ops|D=18/02/06|")),
              std::string::npos);
    EXPECT_FALSE(fs::exists(hist_ / "other-1.0"));
}

TEST_F(ToolTest, ExistenceTestAnswersThroughExitStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // In each case c.args[2] is the type and the last argument the version; both label a failure.
    auto check = [this](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            Result r = Tool(c.args);
            EXPECT_EQ(r.out, c.out) << c.args[2] << " " << c.args.back();
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, c.status) << c.args[2] << " " << c.args.back();
        }
    };
    MakeOrvell();
    // The type letters are matched case-insensitively, and positional arguments override -p and
    // -v. A release with no file (T8.1) answers "does not exist" with kExitOk rather than an
    // error.
    check({
        {{"-e", "-t", "FX", "orvell", "T9.0.1.5"}, "Item exists\n", kExitYes},
        {{"-e", "-t", "fx", "-p", "x", "-v", "T1.0.1.5", "orvell", "T9.0.1.5"},
         "Item exists\n",
         kExitYes},
        {{"-e", "-t", "FX", "orvell", "T9.0.1.6"}, "Item does not exist\n", kExitOk},
        {{"-e", "-t", "PR", "orvell", "T9.0"}, "Item exists\n", kExitYes},
        {{"-e", "-t", "PR", "orvell", "T8.1"}, "Item does not exist\n", kExitOk},
    });

    // Service pack 2 supersedes the fixes of pack 1 and the base release.
    Ok({"-a", "I", "-p", "orvell", "-v", "T9.0.2.1", "-t", "SP", "-n", "admin"});
    // An SP 1 query and the base PR query now report a newer item (kExitNewer), and FX 1.5 of pack
    // 1 no longer counts as present.
    check({
        {{"-e", "-t", "SP", "orvell", "T9.0.2"}, "Item exists\n", kExitYes},
        {{"-e", "-t", "SP", "orvell", "T9.0.1"}, "Newer item exists\n", kExitNewer},
        {{"-e", "-t", "PR", "orvell", "T9.0"}, "Newer item exists\n", kExitNewer},
        {{"-e", "-t", "FX", "orvell", "T9.0.1.5"}, "Item does not exist\n", kExitOk},
    });
}

TEST_F(ToolTest, LatestVersionPrintsLastInstalledRelease) {
    // Without a master file, the library's own open-error code is passed out as the exit status,
    // and nothing is printed.
    Result none = Tool({"-y", "orvell"});
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.status, HIST_ERR_OPEN);  // the library's code: no master file yet
    // With no product at all, -y answers kExitNone instead of an error.
    EXPECT_EQ(Tool({"-y"}).status, kExitNone);

    MakeOrvell();
    // The product is matched without regard to case but printed as given. Then come the base
    // release's version and the location from its -l.
    Result r = Tool({"-y", "ORVELL"});
    EXPECT_EQ(r.out, "ORVELL T9.0.0.7 /opt/orvell\n");
    EXPECT_EQ(r.status, kExitOk);

    // An SS and SE pair installs a service-pack group. -y then reports it, and the location is
    // empty, with the trailing space kept.
    Ok({"-a", "I", "-p", "orvell", "-v", "V9.0.1.9", "-t", "SS", "-n", "admin"});
    Ok({"-a", "I", "-p", "orvell", "-v", "V9.0.1.9", "-t", "SE", "-n", "admin"});
    EXPECT_EQ(Tool({"-y", "orvell"}).out, "orvell V9.0.1.9 \n");
    EXPECT_EQ(Tool({"-y", "gateway"}).status, kExitNone);
}

TEST_F(ToolTest, DirectoryCreation) {
    // -k builds Veldmark/history under an existing base, silently. A second -k on the finished
    // folder also succeeds.
    fs::remove_all(base_ / "Veldmark");
    Result r = Tool({"-k"});
    EXPECT_EQ(r.status, kExitOk);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(fs::is_directory(hist_));
    EXPECT_EQ(Tool({"-k"}).status, kExitOk);

    // With base_ itself gone, -k does not create it. It exits kExitFailed with a second line
    // naming base_ and the remedy.
    fs::remove_all(base_);
    r = Tool({"-k"});
    EXPECT_EQ(r.status, kExitFailed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "qmxhist: Install failed : No such file or directory\nqmxhist: " + base_.string() +
                  ": No such file or directory; create it or set QMXHIST_BASEDIR to the "
                  "store's folder\n");
}

TEST_F(ToolTest, DirectoryCreationNamesWhatIsNoFileInAStoreFilesPlace) {
    // A symlink, a FIFO and a folder are put where the store expects three regular files.
    MakeOrvell();
    fs::rename(hist_ / "orvell-9.0", root_ / "orvell-9.0");
    fs::create_symlink(root_ / "orvell-9.0", hist_ / "orvell-9.0");
    fs::remove(hist_ / "master-0.0");
    ASSERT_EQ(mkfifo((hist_ / "master-0.0").c_str(), 0600), 0);
    fs::create_directory(hist_ / "acme-2.0");
    Result r = Tool({"-k"});
    // Each odd entry gets a line of its own; the expected text lists acme-2.0, master-0.0 and
    // orvell-9.0 in that order.
    EXPECT_EQ(r.status, kExitFailed);
    EXPECT_EQ(r.err, "qmxhist: " + hist_.string() +
                         "/acme-2.0 is a folder, not a file: the store neither reads nor writes "
                         "it\n"
                         "qmxhist: " +
                         hist_.string() +
                         "/master-0.0 is a FIFO, not a file: the store neither reads nor writes "
                         "it\n"
                         "qmxhist: " +
                         hist_.string() +
                         "/orvell-9.0 is a symbolic link, not a file: the store neither reads nor "
                         "writes it\n");
    // Anything else in the folder is not the store's business.
    fs::remove(hist_ / "master-0.0");
    fs::remove(hist_ / "orvell-9.0");
    fs::remove(hist_ / "acme-2.0");
    fs::create_symlink("/etc/passwd", hist_ / "notes");
    // A link named "notes" matches no store file name, so -k ignores it and succeeds even though
    // it points outside the store.
    EXPECT_EQ(Tool({"-k"}).status, kExitOk);
}

// Each error keeps its first line and names, on a second, the file of the
// store involved, the system's reason and the remedy where there is one.
TEST_F(ToolTest, ErrorsNameThePathAndTheReason) {
    // Each case gives the full stderr, with both lines, and shares one exit status per check call.
    struct Case {
        std::vector<std::string> args;
        std::string err;  // $H stands for the history folder
    };
    const std::string noStore =
        "qmxhist: $H: No such file or directory; run qmxhist -k to create the store\n";
    auto check = [this](const std::vector<Case>& cases, int status) {
        for (const Case& c : cases) {
            Result r = Tool(c.args);
            std::string want = c.err;
            // Each pass replaces the first "$H" left in want with the history folder's path, until
            // none remain.
            for (size_t at; (at = want.find("$H")) != std::string::npos;) {
                want.replace(at, 2, hist_.string());
            }
            EXPECT_EQ(r.err, want) << c.args[0];
            EXPECT_EQ(r.status, status) << c.args[0];
        }
    };

    // A store that was never created.
    fs::remove_all(base_ / "Veldmark");
    // Without the store, each action keeps its own first line, and every one adds the same noStore
    // line. The -w line ends in the errno that OpenSummaryFolder passes on, here ENOENT.
    check(
        {
            {{"-q"}, "qmxhist: ERROR Master file: Open failed\n" + noStore},
            {{"orvell"}, "qmxhist: ERROR Access master file Open failed\n" + noStore},
            {{"orvell", "T9.0"},
             "qmxhist: ERROR Cannot access history file for orvell 9.0: Open failed\n" + noStore},
            {{"-a", "I", "-t", "PR", "-n", "me", "orvell", "T9.0.0.1"},
             "qmxhist: ERROR Operation failed (101) Create Failed\n" + noStore},
            {{"-m", "-t", "FX", "orvell", "T9.0.1.5"},
             "qmxhist: ERROR Cannot access history file for orvell 9.0: Open failed\n" + noStore},
            {{"-w"}, "qmxhist: ERROR Open of $H/Summary.ini failed 2\n" + noStore},
        },
        kExitError);

    // A store without this release, or with a damaged file.
    const std::string badName =
        "Invalid product name: a product name is a file name: no / or \\, no control "
        "characters, no leading -, under 100 bytes\n";
    const std::string cannotHold =
        "the store cannot hold a line feed, carriage return or BEL character, nor more than 999 "
        "bytes\n";
    // orvell-8.1 is written by hand with no T field and is not in the master file. It serves the
    // damaged-file cases below.
    ASSERT_EQ(Tool({"-k"}).status, kExitOk);
    MakeOrvell();
    WriteHist("orvell-8.1", "SP=0|N=7|XX=1|\n");
    check(
        {
            {{"orvell", "T7.0"},
             "qmxhist: ERROR Cannot access history file for orvell 7.0: Open failed\n"
             "qmxhist: $H/orvell-7.0: No such file or directory; qmxhist -q lists the "
             "installed releases\n"},
            {{"-a", "I", "-t", "FX", "-n", "me", "orvell", "T7.0.1.1"},
             "qmxhist: ERROR Operation failed (100) Open failed\n"
             "qmxhist: $H/orvell-7.0: No such file or directory; install the release (-t PR) "
             "first\n"},
            {{"ORVELL", "T8.1"},
             "qmxhist: ERROR Cannot access history file for ORVELL 8.1: Invalid file format\n"
             "qmxhist: $H/orvell-8.1:1: record does not parse: field T: missing or not a "
             "number; qmxhist --check names all that readers refuse\n"},
            {{"-e", "-t", "FX", "orvell", "T8.1.1.1"},
             "qmxhist: ERROR Query failed: Invalid file format\n"
             "qmxhist: $H/orvell-8.1: Invalid file format\n"},
            {{"-s", "r", "../evil", "T9.0"},
             "qmxhist: ERROR Cannot access history file for ../evil 9.0: Open failed\n"
             "qmxhist: ../evil: " +
                 badName},
            {{"-a", "I", "-t", "FX", "-n", "me", "-d", "a;" + std::string(1000, 'x'), "orvell",
              "T9.0.1.9"},
             "qmxhist: ERROR Operation failed (105) Write failed\n"
             "qmxhist: -d: " +
                 cannotHold},
            // A line end in a value could let a torn record read as whole.
            {{"-a", "I", "-t", "FX", "-n", "me", "-c", "fix for\nthe crash", "orvell", "T9.0.1.9"},
             "qmxhist: ERROR Operation failed (105) Write failed\nqmxhist: -c: " + cannotHold},
            {{"-a", "I", "-t", "FX", "-n", "me", "-d", "a;b\rc", "orvell", "T9.0.1.9"},
             "qmxhist: ERROR Operation failed (105) Write failed\nqmxhist: -d: " + cannotHold},
            // A product name becomes a file name and the master's value.
            {{"-a", "I", "-t", "PR", "-n", "me", "-p", "", "-v", "T9.0.0.1"},
             "qmxhist: ERROR Operation failed (110) No product specified\n"},
            {{"-a", "I", "-t", "PR", "-n", "me", "-p", "-orvell", "-v", "T9.0.0.1"},
             "qmxhist: ERROR Operation failed (100) Open failed\nqmxhist: -orvell: " + badName},
            {{"-a", "I", "-t", "PR", "-n", "me", "-p", "orv\x1b[2Jell", "-v", "T9.0.0.1"},
             "qmxhist: ERROR Operation failed (100) Open failed\nqmxhist: orv\x1b[2Jell: " +
                 badName},
            // Errors about the arguments alone keep their single line.
            {{"-a", "I", "-t", "FX", "-n", "me", "orvell", "T9.0"},
             "qmxhist: ERROR Operation failed (113) Invalid item version\n"},
        },
        kExitError);
    // The refused -d and -c values must have left no trace in the release file.
    EXPECT_EQ(ReadHist("orvell-9.0").find("x;"), std::string::npos);
    EXPECT_EQ(ReadHist("orvell-9.0").find("crash"), std::string::npos);
    // Exactly master-0.0, orvell-9.0 and orvell-8.1 remain, so no refused append, such as the one
    // for the -orvell product, created a file.
    EXPECT_EQ(std::distance(fs::directory_iterator(hist_), fs::directory_iterator()), 3);

    // A write that fails names standard output and the system's reason.
    Result full = Tool({"-s", "r", "orvell", "T9.0"}, "/dev/full");
    EXPECT_EQ(full.err,
              "qmxhist: ERROR Write to standard output failed\n"
              "qmxhist: standard output: No space left on device\n");
}

// ---- Status query ---------------------------------------------------------

TEST_F(ToolTest, StatusQuerySelectorLayouts) {
    // The first selector letter chooses which records are listed (v current, f by FX item, r every
    // record, s one item). The letters after it choose the fields, for example o for Op, g and h
    // for date and time, n for Installer.
    MakeOrvell();
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // -j switches to the machine-readable layout: the version is padded, then '|' comes before
    // each value.
    const Case cases[] = {
        {{"-s", "voghn", "orvell", "T9.0"},
         "PR-T9.0.0.7     Op: I 16/02/06 11:19 Installer: admin\n"
         "FX-T9.0.1.5     Op: I 16/02/06 11:20 Installer: admin\n"
         "FX-T9.0.1.7     Op: I 17/02/06 09:00 Installer: ops\n"},
        {{"-j", "-s", "vtun", "orvell", "T9.0"},
         "PR-T9.0.0.7    |PR|PR-T9.0.0.7|admin\n"
         "FX-T9.0.1.5    |FX|FX-T9.0.1.5|admin\n"
         "FX-T9.0.1.7    |FX|FX-T9.0.1.7|ops\n"},
        // Default selectors: absent fields leave no empty lines.
        {{"orvell", "T9.0"},
         "PR-T9.0.0.7     Op: I 16/02/06 11:19 Installer: admin\n Location: /opt/orvell\n\n"
         "FX-T9.0.1.5     Op: I 16/02/06 11:20 Installer: admin\n"
         " Components: lib/a.so;bin/b\n Fixed: F100;F101\n\n"
         "FX-T9.0.1.7     Op: I 17/02/06 09:00 Installer: ops\n"
         " Comment: needs 1.5\n Required: 9.0.1.5\n\n"},
        // Machine-readable: every "!" is a line break, absent values are bare "|".
        {{"-j", "-s", "f", "orvell", "T9.0"},
         "PR-T9.0.0.7    |I|16/02/06|11:19|admin\n|\n|\n|\n|\n|/opt/orvell\n|\n|\n\n"
         "FX-T9.0.1.5    |I|16/02/06|11:20|admin\n|\n|\n|lib/a.so;bin/b\n|F100;F101\n|\n|\n|\n\n"
         "FX-T9.0.1.7    |I|17/02/06|09:00|ops\n|\n|needs 1.5\n|\n|\n|\n|\n|9.0.1.5\n\n"},
        // Unknown characters are literal text; a selector string of separators.
        {{"-s", "r[o]-l.", "orvell", "T9.0"},
         "PR-T9.0.0.7    [ Op: I]- Location: /opt/orvell.\n"
         "FX-T9.0.1.5    [ Op: I]-.\n"
         "FX-T9.0.1.7    [ Op: I]-.\n"},
        {{"-s", "sgd", "orvell", "T9.0.1.5"},
         "FX-T9.0.1.5     16/02/06 Components: lib/a.so;bin/b\n"},
        {{"-s", "sg", "-t", "PR", "orvell", "T9.0.1.5"}, ""},
    };
    // c.args[0] and [1] label the failing case.
    for (const Case& c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, kExitOk);
    }
}

TEST_F(ToolTest, StatusQueryFollowsReplayAndGroups) {
    // A service-pack group whose fix 1.3 was later removed: the current view
    // shows the group as SP with the removed fix, the fix view the rest.
    WriteHist("orvell-9.0",
              "SP=0|N=7|T=1|O=1|ST=1|UN=a|\n"
              "SP=1|N=2|T=3|O=1|ST=2|UN=a|\n"
              "SP=1|N=3|T=5|O=1|ST=2|UN=a|\n"
              "SP=1|N=4|T=5|O=1|ST=2|UN=a|\n"
              "SP=1|N=2|T=4|O=1|ST=2|UN=a|\n"
              "SP=1|N=3|T=5|O=2|ST=2|UN=b|\n");
    // The current view folds the group into one SP line and keeps the uninstalled 1.3 as its own U
    // line. 1.4 does not appear there.
    EXPECT_EQ(Tool({"-s", "vo", "orvell", "T9.0"}).out,
              "PR-T9.0.0.7     Op: I\nSP-V9.0.1.2     Op: I\nFX-V9.0.1.3     Op: U\n");
    // The FX view lists the base release and FX 1.4 only.
    EXPECT_EQ(Tool({"-s", "fo", "orvell", "T9.0"}).out,
              "PR-T9.0.0.7     Op: I\nFX-V9.0.1.4     Op: I\n");
    // "r" lists all six records in file order, with SS and SE as written, so nothing is folded or
    // replayed.
    EXPECT_EQ(Tool({"-s", "rn", "orvell", "T9.0"}).out,
              "PR-T9.0.0.7     Installer: a\nSS-V9.0.1.2     Installer: a\n"
              "FX-V9.0.1.3     Installer: a\nFX-V9.0.1.4     Installer: a\n"
              "SE-V9.0.1.2     Installer: a\nFX-V9.0.1.3     Installer: b\n");
}

TEST_F(ToolTest, StatusQueryOverAllReleases) {
    MakeOrvell();
    // "Orvell" differs from "orvell" only in case, yet both releases of the product are listed. A
    // dash line and an empty line separate the releases.
    Ok({"-a", "I", "-p", "Orvell", "-v", "B8.1.0.3", "-t", "PR", "-n", "admin"});
    Ok({"-a", "I", "-p", "gateway", "-v", "V2.1.0.1", "-t", "PR", "-n", "admin"});

    const std::string both =
        "PR-T9.0.0.7     Op: I\nFX-T9.0.1.5     Op: I\nFX-T9.0.1.7     Op: I\n"
        "--------------------------------------------------\n\n"
        "PR-B8.1.0.3     Op: I\n";
    EXPECT_EQ(Tool({"-s", "vo", "orvell"}).out, both);
    // With -p, "-v multi" asks for every release, the same as giving no version.
    EXPECT_EQ(Tool({"-s", "vo", "-p", "ORVELL", "-v", "multi"}).out, both);

    // Removing 8.1 takes it out of the master file's installed releases.
    Ok({"-a", "U", "-p", "orvell", "-v", "T8.1", "-t", "PR", "-n", "admin"});
    EXPECT_FALSE(fs::exists(hist_ / "orvell-8.1"));
    EXPECT_EQ(Tool({"-s", "vo", "orvell"}).out,
              "PR-T9.0.0.7     Op: I\nFX-T9.0.1.5     Op: I\nFX-T9.0.1.7     Op: I\n");
    // A product never recorded prints nothing, and says so on stderr.
    Result none = Tool({"nothing"});
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "qmxhist: no release of nothing is recorded\n");
    EXPECT_EQ(none.status, kExitOk);
}

TEST_F(ToolTest, StatusQueryErrors) {
    MakeOrvell();
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    // Every case ends in kExitError with an empty stdout. Item selectors such as "s" need a full
    // item version, so T9.0.1, T9.0 and the implied "multi" are refused.
    const Case cases[] = {
        {{"-s", "x", "orvell", "T7.0"},
         "",
         "qmxhist: ERROR Cannot access history file for orvell 7.0: Open failed\n"},
        {{"-s", "x", "orvell", "T9.0"}, "", "qmxhist: ERROR 'x' is not a valid query type\n"},
        {{"-s", "s", "orvell", "T9.0.1"}, "", "qmxhist: ERROR 1 is not a valid item version\n"},
        {{"-s", "s", "orvell", "T9.0"}, "", "qmxhist: ERROR T9.0 is not a valid item version\n"},
        {{"-s", "s", "orvell"}, "", "qmxhist: ERROR multi is not a valid item version\n"},
        {{"orvell", "T9"}, "", "qmxhist: ERROR invalid paramter: Invalid product version\n"},
        {{"-p", "orvell", "-s", "x"}, "", "qmxhist: ERROR 'x' is not a valid query type\n"},
        {{"-s", "", "orvell", "T9.0"}, "", "qmxhist: ERROR '' is not a valid query type\n"},
    };
    for (const Case& c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(r.out, c.out) << c.err;
        EXPECT_EQ(FirstLine(r.err), c.err);
        EXPECT_EQ(r.status, kExitError);
    }

    // A damaged file is reported, not half printed.
    WriteHist("orvell-9.0", "SP=0|N=7|T=1|O=1|\nSP=1|XX=1|\n");
    Result bad = Tool({"orvell", "T9.0"});
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(FirstLine(bad.err),
              "qmxhist: ERROR Cannot access history file for orvell 9.0: Invalid file format\n");
    EXPECT_EQ(bad.status, kExitError);

    // Without the master file, a product-wide query cannot list releases.
    fs::remove(hist_ / "master-0.0");
    EXPECT_EQ(FirstLine(Tool({"orvell"}).err), "qmxhist: ERROR Access master file Open failed\n");
}

// ---- Product list and removal list ----------------------------------------

TEST_F(ToolTest, ProductList) {
    // With no action at all, the tool lists products and needs the master file for that.
    Result empty = Tool({});
    EXPECT_EQ(FirstLine(empty.err), "qmxhist: ERROR Master file: Open failed\n");
    EXPECT_EQ(empty.status, kExitError);

    MakeOrvell();
    Ok({"-a", "I", "-p", "Gateway", "-v", "V2.1.0.1", "-t", "PR", "-n", "admin"});
    // Gateway is installed, then uninstalled under another case, and orvell gets a second release.
    Ok({"-a", "U", "-p", "gateway", "-v", "V2.1", "-t", "PR", "-n", "admin"});
    Ok({"-a", "I", "-p", "orvell", "-v", "T8.1.0.1", "-t", "PR", "-n", "admin"});

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The default list shows installed releases only, newest orvell release first. "-s r" shows
    // every master record, including the U entry. A product filter is matched without regard to
    // case, and gateway alone lists nothing since its last state is U.
    const Case cases[] = {
        {{}, "orvell  9.0 I\norvell  8.1 I\n"},
        {{"-q"}, "orvell  9.0 I\norvell  8.1 I\n"},
        {{"-q", "-s", "r"}, "orvell  9.0 I\nGateway  2.1 I\ngateway  2.1 U\norvell  8.1 I\n"},
        {{"-q", "-s", "r", "GATEWAY"}, "Gateway  2.1 I\ngateway  2.1 U\n"},
        {{"-q", "gateway"}, ""},
    };
    for (const Case& c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, kExitOk);
    }
}

TEST_F(ToolTest, RemovalList) {
    // 1.9 requires 1.7, which requires 1.5 (from MakeOrvell).
    MakeOrvell();
    Ok({"-a", "I", "-p", "orvell", "-v", "T9.0.1.9", "-t", "FX", "-n", "ops", "-r", "9.0.1.7"});
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    // The removal list for 1.5 names the items that depend on it, 1.9 then 1.7, with the build
    // padded to four digits. 1.9 has no dependents, so it gives kExitNone with nothing printed; an
    // item never installed is an error.
    const Case cases[] = {
        {{"-m", "-t", "FX", "orvell", "T9.0.1.5"}, "9.0.1.0009;9.0.1.0007\n", "", kExitOk},
        {{"-m", "-t", "FX", "orvell", "T9.0.1.9"}, "", "", kExitNone},
        {{"-m", "-t", "FX", "orvell", "T9.0.1.6"},
         "",
         "qmxhist: ERROR Item not installed\n",
         kExitError},
        {{"-m", "orvell", "T9.0.1.5"}, "", "qmxhist: ERROR No item type specified\n", kExitError},
        {{"-m", "-t", "FX", "orvell", "T9.0"},
         "",
         "qmxhist: ERROR T9.0 is not a valid item version\n",
         kExitError},
        {{"-m", "-t", "FX", "orvell", "T9.0.1.x"},
         "",
         "qmxhist: ERROR 1.x is not a valid item version\n",
         kExitError},
        {{"-m", "-t", "FX", "orvell"},
         "",
         "qmxhist: ERROR invalid paramter: No product version specified\n",
         kExitError},
        {{"-m", "-t", "FX", "orvell", "T6.0.1.5"},
         "",
         "qmxhist: ERROR Cannot access history file for orvell 6.0: Open failed\n",
         kExitError},
    };
    for (const Case& c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(FirstLine(r.err), c.err);
        EXPECT_EQ(r.status, c.status) << c.args.back();
    }
}

// ---- Summary file ---------------------------------------------------------

TEST_F(ToolTest, SummaryVersionBlocks) {
    // In orvell-9.0 the FX records are not version records, so WalkRelease finds only the PR base
    // and writes no second section.
    MakeOrvell();
    // gateway: a base release and two service packs; the latest wins.
    Ok({"-a", "I", "-p", "gateway", "-v", "V2.1.0.3", "-t", "PR", "-n", "admin"});
    Ok({"-a", "I", "-p", "gateway", "-v", "V2.1.1.4", "-t", "SP", "-n", "admin"});
    Ok({"-a", "I", "-p", "gateway", "-v", "V2.1.2.7", "-t", "SP", "-n", "admin"});
    // An older orvell release is left out: only the highest one counts.
    Ok({"-a", "I", "-p", "orvell", "-v", "T8.1.0.1", "-t", "PR", "-n", "admin"});

    // -w writes Summary.ini quietly; nothing goes to stdout or stderr.
    Result r = Tool({"-w"});
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(r.status, kExitOk);
    const std::string orvellBase =
        "[orvell]\nVersion=T9.0.0.7\nStatus=T\nMajor=9\nMinor=0\nServicePack=0\nBuild=7\n"
        "EasyVersion=T9.0 Build 7\nEasyCompare=EC09.00.000.007T\n";
    // Gateway is not the orvell product, so WalkRelease keeps the last current version record, SP
    // 2.7. A nonzero service pack adds " SP 2", and status V adds no Build.
    const std::string gateway =
        "[gateway]\nVersion=V2.1.2.7\nStatus=V\nMajor=2\nMinor=1\nServicePack=2\nBuild=7\n"
        "EasyVersion=V2.1 SP 2\nEasyCompare=EC02.01.002.007V\n\n";
    // Only one orvell release appears, and it is 9.0, not 8.1.
    EXPECT_EQ(ReadHist("Summary.ini"), orvellBase + "\n" + gateway);

    // A service-pack group on orvell adds the second section.
    Ok({"-a", "I", "-p", "orvell", "-v", "V9.0.1.9", "-t", "SS", "-n", "admin"});
    Ok({"-a", "I", "-p", "orvell", "-v", "V9.0.1.10", "-t", "FX", "-n", "admin"});
    Ok({"-a", "I", "-p", "orvell", "-v", "V9.0.1.9", "-t", "SE", "-n", "admin"});
    ASSERT_EQ(Tool({"-w", "ORVELL"}).status, kExitOk);
    // The second section of the product starts with a blank line (IniSink's count). Pack 1, build
    // 9, status V gives "V9.0 SP 1" with no Build part.
    EXPECT_EQ(ReadHist("Summary.ini"),
              orvellBase +
                  "\n[Orvell Service Pack]\nVersion=V9.0.1.9\nStatus=V\nMajor=9\nMinor=0\n"
                  "ServicePack=1\nBuild=9\nEasyVersion=V9.0 SP 1\nEasyCompare=EC09.00.001.009V\n"
                  "\n");
}

TEST_F(ToolTest, SummarySkipsUnreadableReleases) {
    // master lists orvell 9.0 (file missing) and gateway 2.1 (status U, SP 3).
    WriteHist("master-0.0",
              "SP=9|N=0|T=0|O=1|ST=0|C=orvell|\n"
              "SP=2|N=1|T=0|O=1|ST=0|C=gateway|\n");
    WriteHist("gateway-2.1", "SP=3|N=12|T=1|O=1|ST=3|\n");
    ASSERT_EQ(Tool({"-w"}).status, kExitOk);
    EXPECT_EQ(ReadHist("Summary.ini"),
              "[gateway]\nVersion=U2.1.3.12\nStatus=U\nMajor=2\nMinor=1\nServicePack=3\n"
              "Build=12\nEasyVersion=U2.1 SP 3\nEasyCompare=EC02.01.003.012U\n\n");
}

TEST_F(ToolTest, FailedSummaryKeepsThePreviousOne) {
    // A previous summary that the failed run must leave as it is.
    WriteHist("Summary.ini", "[old]\n");
    // OpenSummaryMaster fails, discards the temporary file and exits, before anything is written
    // to it.
    Result r = Tool({"-w"});  // no master file
    EXPECT_EQ(FirstLine(r.err), "qmxhist: ERROR Master file: Open failed\n");
    EXPECT_EQ(r.status, kExitError);
    EXPECT_EQ(ReadHist("Summary.ini"), "[old]\n");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(hist_), fs::directory_iterator()), 1);

    // With the history folder gone, OpenSummaryFolder's open fails before any temporary file
    // exists, and it reports errno 2 (ENOENT).
    fs::remove_all(base_ / "Veldmark");
    r = Tool({"-w"});
    EXPECT_EQ(FirstLine(r.err),
              "qmxhist: ERROR Open of " + (hist_ / "Summary.ini").string() + " failed 2\n");
    EXPECT_EQ(r.status, kExitError);
}

// acme gives a second product that still reads fine, so the summary would not be empty if a broken
// release were left out.
TEST_F(ToolTest, SummaryKeepsThePreviousOneWhenAReleaseCannotBeRead) {
    MakeOrvell();
    Ok({"-a", "I", "-p", "acme", "-v", "T2.0.0.1", "-t", "PR", "-n", "admin"});
    Ok({"-w"});
    const std::string before = ReadHist("Summary.ini");
    // A folder in place of a listed release's file, then a record that does not parse.
    fs::rename(hist_ / "orvell-9.0", root_ / "orvell-9.0");
    fs::create_directory(hist_ / "orvell-9.0");
    // WalkRelease fails on the folder, so DoSummaryIni discards the new summary even though acme
    // was written into it.
    Result r = Tool({"-w"});
    EXPECT_EQ(r.status, kExitError);
    EXPECT_EQ(FirstLine(r.err),
              "qmxhist: ERROR Cannot access history file for orvell 9.0: Open failed\n");
    EXPECT_EQ(ReadHist("Summary.ini"), before);
    fs::remove(hist_ / "orvell-9.0");
    fs::rename(root_ / "orvell-9.0", hist_ / "orvell-9.0");
    // The restored file gets a trailing line that does not parse, and this too leaves the previous
    // summary.
    std::ofstream(hist_ / "orvell-9.0", std::ios::app) << "junk\n";
    EXPECT_EQ(Tool({"-w"}).status, kExitError);
    EXPECT_EQ(ReadHist("Summary.ini"), before);
    // master-0.0, orvell-9.0, acme-2.0 and Summary.ini remain, so neither failed run left a
    // temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(hist_), fs::directory_iterator()), 4);
}

TEST_F(ToolTest, EveryReportPrintsWhatReadsAndNamesWhatDoesNot) {
    MakeOrvell();
    Ok({"-a", "I", "-p", "acme", "-v", "T2.0.0.1", "-t", "PR", "-n", "admin", "-d", "lib/a.so",
        "-f", "F100", "-g", "18/02/06", "-h", "10:00"});
    Ok({"-a", "I", "-p", "orvell", "-v", "T8.1.0.1", "-t", "PR", "-n", "admin", "-g", "18/02/06",
        "-h", "10:30"});
    std::ofstream(hist_ / "orvell-9.0", std::ios::app) << "junk\n";
    // Every report gives these same two stderr lines and exits kExitError, yet still prints what
    // the other releases hold.
    const std::string named =
        "qmxhist: ERROR Cannot access history file for orvell 9.0: Invalid "
        "file format\nqmxhist: " +
        (hist_ / "orvell-9.0").string() +
        ":4: record does not parse: field SP: missing or not a number; "
        "qmxhist --check names all that readers refuse\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;  // what the readable release gives
    } cases[] = {
        {{"--log"},
         "16/02/06 11:19 orvell 9.0 master 9.0.0.7 I admin\n"
         "18/02/06 10:00 acme 2.0 master 2.0.0.1 I admin\n"
         "18/02/06 10:00 acme 2.0 PR T2.0.0.1 I admin\n"
         "18/02/06 10:30 orvell 8.1 master 8.1.0.1 I admin\n"
         "18/02/06 10:30 orvell 8.1 PR T8.1.0.1 I admin\n"},
        {{"--owner", "lib/a.so"}, "acme 2.0 PR T2.0.0.1 lib/a.so\n"},
        {{"--fixed", "F100"}, "acme 2.0 PR T2.0.0.1\n"},
        {{"-s", "rn", "orvell"}, "PR-T8.1.0.1     Installer: admin\n"},
    };
    for (const Case& c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, named) << c.args[0];
        EXPECT_EQ(r.status, kExitError) << c.args[0];
    }

    // Release files without their master file: nothing can be said of what
    // is installed, and no report says "none".
    fs::remove(hist_ / "master-0.0");
    // Each report needs the master file to know what is installed, so none of them prints anything
    // and all of them name master-0.0 as missing.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-q"}, {"-w"}, {"--log"}, {"--owner", "lib/a.so"}, {"--fixed", "F100"}, {"acme"}}) {
        Result r = Tool(args);
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_NE(r.err.find("master-0.0: No such file or directory"), std::string::npos)
            << args[0] << r.err;
        EXPECT_EQ(r.status, kExitError) << args[0];
    }
    // -y goes on returning the library's open-error code as its exit status.
    EXPECT_EQ(Tool({"-y", "acme"}).status, HIST_ERR_OPEN);
    // With no release file either, there is simply nothing installed.
    fs::remove(hist_ / "orvell-9.0");
    fs::remove(hist_ / "orvell-8.1");
    fs::remove(hist_ / "acme-2.0");
    // With neither a master file nor release files, --log reads an empty store: empty output,
    // kExitOk.
    Result none = Tool({"--log"});
    EXPECT_EQ(none.out + none.err, "");
    EXPECT_EQ(none.status, kExitOk);
}

// ---- A store written elsewhere ---------------------------------------------

TEST_F(ToolTest, ReadsStoreWithCrLfAndNoStatusField) {
    // Files copied from a Windows machine: CR LF line ends, and an older writer
    // that left out the status field (read as T).
    for (const auto& entry : fs::directory_iterator(fs::path(TOOL_FIXTURES) / "crlf-store")) {
        // The fixture files are copied byte for byte, so their CR LF line ends reach the tool
        // unchanged.
        fs::copy_file(entry.path(), hist_ / entry.path().filename());
    }
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // The missing status field shows up as T everywhere. The product keeps the master's case
    // ("Legacy") in -q and in the summary section name.
    const Case cases[] = {
        {{"-q"}, "Legacy  3.2 I\n", kExitOk},
        {{"-s", "vogl", "legacy"},
         "PR-T3.2.0.4     Op: I 01/03/04 Location: C:\\Legacy\nFX-T3.2.1.2     Op: I 02/03/04\n",
         kExitOk},
        {{"-e", "-t", "FX", "legacy", "T3.2.1.2"}, "Item exists\n", kExitYes},
        {{"-y", "legacy"}, "legacy T3.2.0.4 C:\\Legacy\n", kExitOk},
        {{"-w"}, "", kExitOk},
    };
    for (const Case& c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }
    // There is no service pack and the status is T, so EasyVersion takes the " Build 4" form.
    EXPECT_EQ(ReadHist("Summary.ini"),
              "[Legacy]\nVersion=T3.2.0.4\nStatus=T\nMajor=3\nMinor=2\nServicePack=0\nBuild=4\n"
              "EasyVersion=T3.2 Build 4\nEasyCompare=EC03.02.000.004T\n\n");
}

TEST_F(ToolTest, DebugOptionTracesTheLibrary) {
    MakeOrvell();
    Result r = Tool({"-x", "-e", "-t", "FX", "orvell", "T9.0.1.5"});
    // The trace goes to stdout, ahead of the answer.
    EXPECT_NE(r.out.find("Opening "), std::string::npos) << r.out;
    // "Item exists\n" is 12 characters, so the answer must be the last thing printed after the
    // trace.
    EXPECT_EQ(r.out.substr(r.out.size() - 12), "Item exists\n");
    EXPECT_EQ(r.status, kExitYes);
}

// ---- Output that cannot be written ----------------------------------------

TEST_F(ToolTest, UnwritableOutputIsAnError) {
    MakeOrvell();
    // A single write failure is enough to turn the exit status into kExitError.
    Result r = Tool({"-s", "r", "orvell", "T9.0"}, "/dev/full");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "qmxhist: ERROR Write to standard output failed\n");
    EXPECT_EQ(r.status, kExitError);
}

// ---- Machine-readable layout ------------------------------------------------

TEST_F(ToolTest, MachineReadableValuesKeepTheirFieldsAndLines) {
    // A "|" or a line end inside a value would add a field or split a record.
    // (Older writers stored line ends in values; they still read.)
    WriteHist("master-0.0", "SP=9|N=0|T=0|O=1|ST=0|C=orvell|\n");
    // Written raw, not through Bel, so the '|' inside the UN and FF values stays a literal
    // character while '\a' separates the fields.
    std::ofstream(hist_ / "orvell-9.0", std::ios::binary)
        << "SP=0\aN=7\aT=1\aO=1\aST=1\aUN=a|b\aTL=C:\\Orvell x\aC=one\ntwo\r\aD=16/02/06\a"
           "T=11:19\aFF=F|1\aFF=F2\a\n";
    Result r = Tool({"-j", "-s", "rnclf", "orvell", "T9.0"});
    // In -j output, '|' is escaped as \x7c, line feed and CR as \n and \r, and the two FF values
    // are joined with ';'.
    EXPECT_EQ(r.out, "PR-T9.0.0.7    |a\\x7cb|one\\ntwo\\r|C:\\Orvell x|F\\x7c1;F2\n");
    // The human layout prints values as they are.
    EXPECT_EQ(Tool({"-s", "rn", "orvell", "T9.0"}).out, "PR-T9.0.0.7     Installer: a|b\n");
}

// ---- A refused product install ----------------------------------------------

TEST_F(ToolTest, RefusedProductInstallLeavesNoReleaseBehind) {
    // A comment holding BEL cannot be stored: the install fails and the
    // release stays uninstalled and readable.
    Result r = Tool(
        {"-a", "I", "-t", "PR", "-n", "admin", "-c", Bel("bad|comment"), "orvell", "T9.0.0.7"});
    // The BEL inside the -c value is refused before anything is stored.
    EXPECT_EQ(FirstLine(r.err), "qmxhist: ERROR Operation failed (105) Write failed\n");
    EXPECT_NE(r.status, kExitOk);
    // Neither the release file nor the master file is created, so the store stays empty.
    EXPECT_FALSE(fs::exists(hist_ / "orvell-9.0"));
    EXPECT_FALSE(fs::exists(hist_ / "master-0.0"));

    // A later query treats the release as never installed, with no error.
    Result e = Tool({"-e", "-t", "PR", "orvell", "T9.0"});
    EXPECT_EQ(e.out, "Item does not exist\n");
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(e.status, kExitOk);
}

}  // namespace

// ---- Records the store must refuse, and what they must not change ----------

namespace {

// Adds a snapshot of the whole history folder, so a refused command can be checked to change
// nothing on disk.
class StoreGuardTest : public ToolTest {
  protected:
    // Every file of the history folder with its content.
    std::map<std::string, std::string> Store() {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(hist_))
            files[e.path().filename()] = Slurp(e.path());
        return files;
    }
    // Runs each append, which must fail (exit 4, nothing on stdout) and
    // leave the store as it was.
    void Refused(const std::vector<std::vector<std::string>>& appends) {
        // Only one snapshot is taken, before the first append. Every append must fail, and
        // together they must leave the folder exactly as it was.
        const auto before = Store();
        for (const auto& args : appends) {
            Result r = Tool(args);
            EXPECT_EQ(r.status, kExitError) << args[4] << " " << args[6];
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err, "");
        }
        EXPECT_EQ(Store(), before);
    }
};

TEST_F(StoreGuardTest, MasterProductCannotBeRecorded) {
    MakeOrvell();
    // "master" in any mix of case is refused as a product, for install and uninstall, for PR and
    // FX alike, whatever the version.
    Refused({
        {"-a", "U", "-p", "MASTER", "-v", "T0.0", "-t", "PR", "-n", "x"},
        {"-a", "I", "-p", "master", "-v", "T0.0.1.1", "-t", "FX", "-n", "x"},
        {"-a", "I", "-p", "Master", "-v", "T0.0.0.1", "-t", "PR", "-n", "x"},
        {"-a", "U", "-p", "mASTER", "-v", "T0.0.1.1", "-t", "FX", "-n", "x"},
        {"-a", "I", "-p", "MaStEr", "-v", "T9.0.0.1", "-t", "PR", "-n", "x"},
    });
    // The reports read the master file as before.
    Result r = Tool({"-q"});
    // The master file still lists only orvell, and the summary still builds.
    EXPECT_EQ(r.out, "orvell  9.0 I\n");
    EXPECT_EQ(r.status, kExitOk);
    EXPECT_EQ(Tool({"-w"}).status, kExitOk);
}

TEST_F(StoreGuardTest, UnknownTypeIsNotRecorded) {
    MakeOrvell();
    // Type names the tool does not know, including an empty one, are refused for appends.
    Refused({
        {"-a", "I", "-p", "orvell", "-v", "T9.0.1.9", "-t", "fix", "-n", "x"},
        {"-a", "U", "-p", "orvell", "-v", "T9.0.1.5", "-t", "fx1", "-n", "x"},
        {"-a", "I", "-p", "orvell", "-v", "T9.0.0.8", "-t", "product", "-n", "x"},
        {"-a", "I", "-p", "orvell", "-v", "T9.0.0.8", "-t", "", "-n", "x"},
    });
    // A query keeps its answer: the unknown type looks for the fix.
    Result e = Tool({"-e", "-t", "fix", "orvell", "T9.0.1.5"});
    EXPECT_EQ(e.out, "Item exists\n");
    EXPECT_EQ(e.status, kExitYes);

    // A record of type -1 that an older build wrote still reads and shows.
    std::ofstream(hist_ / "orvell-9.0", std::ios::binary | std::ios::app)
        << Bel("SP=1|N=9|T=-1|O=1|ST=1|UN=old|D=01/01/06|T=10:00|\n");
    Result s = Tool({"-s", "r", "orvell", "T9.0"});
    // The unknown type is shown as "Invalid Type" instead of making the whole report fail.
    EXPECT_NE(s.out.find("Invalid Type-T9.0.1.9 Op: I 01/01/06 10:00 Installer: old\n"),
              std::string::npos)
        << s.out;
    EXPECT_EQ(s.status, kExitOk);
}

TEST_F(StoreGuardTest, RemovalListAfterARepeatedInstall) {
    Ok({"-a", "I", "-p", "orvell", "-v", "T9.0.0.7", "-t", "PR", "-n", "admin"});
    Ok({"-a", "I", "-p", "orvell", "-v", "T9.0.1.20", "-t", "FX", "-n", "admin"});
    // 1.21 requires 1.20 and 1.22 requires 1.21. 1.20 is then installed a second time.
    Ok({"-a", "I", "-p", "orvell", "-v", "T9.0.1.21", "-t", "FX", "-n", "admin", "-r", "9.0.1.20"});
    Ok({"-a", "I", "-p", "orvell", "-v", "T9.0.1.22", "-t", "FX", "-n", "admin", "-r", "9.0.1.21"});
    Ok({"-a", "I", "-p", "orvell", "-v", "T9.0.1.20", "-t", "FX", "-n", "admin"});
    // The first pass checks the list after the reinstall, then uninstalls 1.20 once. The second
    // pass checks that this single uninstall does not change the list, then uninstalls again.
    for (const char* step : {"reinstalled", "then uninstalled once"}) {
        Result r = Tool({"-m", "-t", "FX", "orvell", "T9.0.1.20"});
        // The repeated install of 1.20 does not duplicate its dependents: 1.22 and 1.21 each
        // appear once.
        EXPECT_EQ(r.out, "9.0.1.0022;9.0.1.0021\n") << step;
        EXPECT_EQ(r.err, "") << step;
        EXPECT_EQ(r.status, kExitOk) << step;
        Ok({"-a", "U", "-p", "orvell", "-v", "T9.0.1.20", "-t", "FX", "-n", "admin"});
    }
}

// A killed -w leaves its temporary file; the next run removes such files,
// and only those: regular files of its own naming that no running -w holds.
TEST_F(StoreGuardTest, SummaryRemovesTheTemporaryFilesOfKilledRuns) {
    MakeOrvell();
    // These two names are removed by the run below.
    for (const char* stale : {"Summary.ini.Ab12Cd", "Summary.ini.x9Y8z7"}) {
        std::ofstream(hist_ / stale) << "[stale]\n";
    }
    std::ofstream(root_ / "outside") << "keep\n";
    // The link, folder and FIFO below have suffixes of the same shape as the removed files, but
    // none of them is a regular file, so each must survive.
    fs::create_symlink(root_ / "outside", hist_ / "Summary.ini.LnkLnk");
    fs::create_directory(hist_ / "Summary.ini.DirDir");
    ASSERT_EQ(mkfifo((hist_ / "Summary.ini.FifoAB").c_str(), 0600), 0);
    // These are regular files that the run must keep: one suffix is shorter, one holds '-', one is
    // longer, one has another base name, and one is locked.
    const std::vector<std::string> others = {"Summary.ini.keep", "Summary.ini.ab-12c",
                                             "Summary.ini.ABCDEFG", "Other.ini.Ab12Cd",
                                             "Summary.ini.LiveAB"};
    for (const std::string& name : others) std::ofstream(hist_ / name) << "[other]\n";
    // A run still writing holds a lock on its file.
    int live = open((hist_ / "Summary.ini.LiveAB").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    // The lock is held by the test process until close, which comes after the run, so the run sees
    // the file as in use.
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    Result r = Tool({"-w"});
    close(live);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(r.status, kExitOk);
    // Only the two unlocked regular files of the matching shape are gone.
    EXPECT_FALSE(fs::exists(hist_ / "Summary.ini.Ab12Cd"));
    EXPECT_FALSE(fs::exists(hist_ / "Summary.ini.x9Y8z7"));
    EXPECT_TRUE(fs::is_symlink(hist_ / "Summary.ini.LnkLnk"));
    // The link's target outside the store keeps its content, so cleanup neither follows nor writes
    // through the link.
    EXPECT_EQ(Slurp(root_ / "outside"), "keep\n");
    EXPECT_TRUE(fs::is_directory(hist_ / "Summary.ini.DirDir"));
    EXPECT_TRUE(fs::is_fifo(hist_ / "Summary.ini.FifoAB"));
    for (const std::string& name : others) EXPECT_EQ(Slurp(hist_ / name), "[other]\n") << name;
    EXPECT_NE(ReadHist("Summary.ini").find("[orvell]"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((hist_ / "Summary.ini").c_str(), &st), 0);
    // The new summary is 0644 whatever the umask, because of TempFile::SetMode in OpenSummaryTemp.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The summary is written into the history folder itself, never through a
// link put in its place.
TEST_F(StoreGuardTest, SummaryFollowsNoLinkedFolder) {
    MakeOrvell();
    const fs::path elsewhere = root_ / "elsewhere";
    // hist_ becomes a symlink to the real folder, so every path still resolves, but only through
    // the link.
    fs::rename(hist_, elsewhere);
    fs::create_directory_symlink(elsewhere, hist_);
    // OpenSummaryFolder opens the folder with O_NOFOLLOW, so the open fails on the link and -w
    // exits kExitError.
    Result r = Tool({"-w"});
    EXPECT_EQ(r.status, kExitError);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(elsewhere / "Summary.ini"));
    // Only master-0.0 and orvell-9.0 remain in the real folder, so neither a summary nor a
    // temporary file was written there.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2);
}

}  // namespace
