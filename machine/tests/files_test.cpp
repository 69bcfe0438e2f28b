/*
 * Exercises the machine's file system through a TempMachine: how Windows paths map onto host files
 * in the machine folder, the current directory, copy, move, delete and find, drive configuration,
 * and machine.ini parsing. Several tests plant host symlinks or FIFOs straight into the machine
 * folder. They check that the platform refuses these instead of following links out of the machine
 * or blocking on a pipe. Each test builds its TempMachine first and then reaches the files,
 * system, process, UI and registry parts through machine().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/durable.h"
#include "testing/scratch_dir.h"
#include "testing/testing.h"

using namespace qmx::platform;
using qmx::testing::TempMachine;

TEST(Files, PathsResolveWithoutCaseAndStayInsideTheMachine) {
    TempMachine tm;
    tm.WriteFile("D:\\Orvman\\9.0\\bin\\RawLog", "log");
    auto& f = dynamic_cast<MachineFileSystem&>(machine().files());
    std::string host, full;
    // The lower-cased query still answers the spelling on disk. In FullPath, "x\.." cancels before
    // lookup, so the result lands in bin.
    ASSERT_EQ(f.ToHostPath("d:\\ORVMAN\\9.0\\BIN\\rawlog", &host), kOk);
    EXPECT_EQ(host, tm.folder() + "/D/Orvman/9.0/bin/RawLog");
    ASSERT_EQ(f.FullPath("D:/orvman/./9.0/x/../bin/new.txt", &full), kOk);
    EXPECT_EQ(full, "D:\\Orvman\\9.0\\bin\\new.txt");  // stored spelling kept, new name as given

    // Each of these climbs above a drive root, names an unconfigured drive, or uses a form the
    // machine refuses. An empty path counts as missing, not bad.
    struct Case {
        const char* path;
        Dword rc;
    } cases[] = {
        {"C:\\..\\..\\etc\\passwd", kBadPathname},
        {"D:\\orvman\\..\\..\\x", kBadPathname},
        {"Q:\\nowhere", kPathNotFound},          // no such drive
        {"\\\\server\\share\\f", kBadPathname},  // UNC
        {"C:\\a<b", kInvalidName},
        {"", kPathNotFound},
    };
    for (const auto& c : cases) EXPECT_EQ(f.ToHostPath(c.path, &host), c.rc) << c.path;

    // A link out of the machine is refused; a .dll link is only for libraries.
    ASSERT_EQ(::symlink("/etc", (tm.folder() + "/C/etc").c_str()), 0);
    // passwd exists under the host's /etc, so the denial cannot come from a missing file. Exists
    // answers false instead of reporting an error.
    EXPECT_EQ(f.ToHostPath("C:\\etc\\passwd", &host), kAccessDenied);
    EXPECT_FALSE(f.Exists("C:\\etc\\passwd"));
    tm.Link("C:\\WINDOWS\\system32\\HOST.DLL", "/etc/hostname");
    // Lower-case host.dll still reaches the HOST.DLL link, so the denial is not a failed lookup.
    EXPECT_EQ(f.ToHostPath("C:\\WINDOWS\\system32\\host.dll", &host), kAccessDenied);
    EXPECT_EQ(f.ToHostLibraryPath("C:\\WINDOWS\\system32\\host.dll", &host), kOk);
}

TEST(Files, DriveFolderLinkedOutOfTheMachineIsRefused) {
    TempMachine tm("[drives]\nC = fixed\nE = fixed\n");
    // rmdir succeeding shows the configured drive had an empty E folder. Replacing it with a link
    // to / must make the whole drive unreachable.
    ASSERT_EQ(::rmdir((tm.folder() + "/E").c_str()), 0);
    ASSERT_EQ(::symlink("/", (tm.folder() + "/E").c_str()), 0);
    std::string host;
    EXPECT_EQ(
        dynamic_cast<MachineFileSystem&>(machine().files()).ToHostPath("E:\\etc\\passwd", &host),
        kAccessDenied);
}

TEST(Files, CurrentDirectoryAndRelativePaths) {
    TempMachine tm;
    tm.WriteFile("D:\\setup\\remove.bat", "x");
    auto& f = machine().files();
    EXPECT_EQ(f.GetCurrentDirectory(), "C:\\");
    // The stored spelling is kept: "d:\SETUP" becomes "D:\setup". A leading backslash is then
    // relative to the current drive's root.
    EXPECT_EQ(f.SetCurrentDirectory("d:\\SETUP"), kOk);
    EXPECT_EQ(f.GetCurrentDirectory(), "D:\\setup");
    EXPECT_TRUE(f.Exists("remove.bat"));
    EXPECT_TRUE(f.Exists("\\setup\\remove.bat"));
    // A missing last component answers kFileNotFound, a missing parent kPathNotFound, and a file
    // kDirectoryInvalid. None of these failures moves the current directory.
    EXPECT_EQ(f.SetCurrentDirectory("D:\\missing"), kFileNotFound);
    EXPECT_EQ(f.SetCurrentDirectory("D:\\missing\\deeper"), kPathNotFound);
    EXPECT_EQ(f.SetCurrentDirectory("D:\\setup\\remove.bat"), kDirectoryInvalid);
    EXPECT_EQ(f.GetCurrentDirectory(), "D:\\setup");
}

TEST(Files, CopyMoveDeleteAndDirectories) {
    TempMachine tm;
    tm.WriteFile("D:\\orvman\\9.0\\files\\config", "cfg");
    auto& f = machine().files();
    ASSERT_EQ(f.CreateDirectory("D:\\Orvman\\Save9.0"), kOk);
    // Names that differ only in case are the same entry, so the second directory is refused.
    EXPECT_EQ(f.CreateDirectory("d:\\orvman\\save9.0"), kAlreadyExists);
    EXPECT_EQ(f.CreateDirectory("D:\\no\\such"), kPathNotFound);

    EXPECT_EQ(f.CopyFile("D:\\orvman\\9.0\\files\\config", "D:\\orvman\\Save9.0\\config.001", true),
              kOk);
    // With the last argument true, an existing target fails, again matched ignoring case.
    EXPECT_EQ(f.CopyFile("D:\\orvman\\9.0\\files\\config", "D:\\orvman\\Save9.0\\CONFIG.001", true),
              kFileExists);
    EXPECT_EQ(
        f.CopyFile("D:\\orvman\\9.0\\files\\devices", "D:\\orvman\\Save9.0\\devices.001", true),
        kFileNotFound);
    EXPECT_EQ(f.CopyFile("D:\\orvman\\9.0\\nodir\\x", "D:\\orvman\\Save9.0\\x", true),
              kPathNotFound);
    EXPECT_EQ(tm.ReadFile("D:\\orvman\\Save9.0\\config.001"), "cfg");

    // Moving onto an existing directory is refused rather than merged.
    EXPECT_EQ(f.MoveFile("D:\\orvman\\9.0", "D:\\orvman\\Save9.0"), kAlreadyExists);
    EXPECT_EQ(f.MoveFile("D:\\orvman\\9.0", "D:\\orvman\\9.0-old"), kOk);
    EXPECT_TRUE(f.IsDirectory("D:\\orvman\\9.0-OLD\\files"));
    // RemoveDirectory needs an empty directory, and deleting the same file twice answers
    // kFileNotFound the second time.
    EXPECT_EQ(f.RemoveDirectory("D:\\orvman\\Save9.0"), kDirNotEmpty);
    EXPECT_EQ(f.DeleteFile("D:\\orvman\\Save9.0\\config.001"), kOk);
    EXPECT_EQ(f.DeleteFile("D:\\orvman\\Save9.0\\config.001"), kFileNotFound);
    EXPECT_EQ(f.RemoveDirectory("D:\\orvman\\Save9.0"), kOk);
    Dword attrs = 0;
    EXPECT_EQ(f.GetAttributes("D:\\orvman\\Save9.0", &attrs), kFileNotFound);
}

TEST(Files, FindMatchesPatternsWithoutCase) {
    TempMachine tm;
    for (const char* n : {"D:\\orvman\\9.0\\x", "D:\\orvman\\8.1A\\x", "D:\\orvman\\Save9.0\\x",
                          "D:\\orvman\\perl5\\x", "D:\\orvman\\readme.TXT"})
        tm.WriteFile(n, "");
    auto& f = machine().files();
    // Joins the found names, marking directories with a slash, and checks the answer code for each
    // pattern.
    auto names = [&](const std::string& pattern, Dword want) {
        std::vector<FindEntry> found;
        EXPECT_EQ(f.Find(pattern, &found), want) << pattern;
        std::string s;
        for (auto& e : found) s += e.name + ((e.attributes & kAttrDirectory) ? "/ " : " ");
        return s;
    };
    EXPECT_EQ(names("D:\\orvman\\9*", kOk), "9.0/ ");
    // ? stands for exactly one character before the dot, so Save9.0 and perl5 do not match.
    EXPECT_EQ(names("D:\\ORVMAN\\?.*", kOk), "8.1A/ 9.0/ ");
    EXPECT_EQ(names("d:\\orvman\\*.txt", kOk), "readme.TXT ");
    // The listing is sorted ignoring case: perl5, readme.TXT, Save9.0. Plain byte order would put
    // Save9.0 first.
    EXPECT_EQ(names("D:\\orvman\\*.*", kOk), "8.1A/ 9.0/ perl5/ readme.TXT Save9.0/ ");
    // An existing folder with no match answers kFileNotFound, while a missing folder answers
    // kPathNotFound; both leave the list empty.
    EXPECT_EQ(names("D:\\orvman\\7*", kFileNotFound), "");
    EXPECT_EQ(names("D:\\nothing\\*", kPathNotFound), "");
}

TEST(Files, DrivesTypesAndFreeSpace) {
    // Each drive line gives a type and an optional free-space figure in bytes. network maps to
    // Remote, and an unconfigured letter maps to NoRootDir.
    TempMachine tm(
        "[drives]\nC = fixed 536870912\nD = fixed\nE = cdrom 0\nF = network 1\nG = removable\n");
    auto& f = machine().files();
    EXPECT_EQ(f.DriveRoots(), (std::vector<std::string>{"C:\\", "D:\\", "E:\\", "F:\\", "G:\\"}));
    EXPECT_EQ(f.GetDriveType("C:\\"), DriveType::Fixed);
    EXPECT_EQ(f.GetDriveType("E:\\"), DriveType::CdRom);
    EXPECT_EQ(f.GetDriveType("F:\\"), DriveType::Remote);
    EXPECT_EQ(f.GetDriveType("G:\\"), DriveType::Removable);
    EXPECT_EQ(f.GetDriveType("Z:\\"), DriveType::NoRootDir);
    std::uint64_t free = 0;
    EXPECT_EQ(f.GetFreeSpace("C:\\", &free), kOk);
    EXPECT_EQ(free, 536870912u);
    EXPECT_EQ(f.GetFreeSpace("D:\\", &free), kOk);  // the host folder's own
    EXPECT_GT(free, 0u);
}

TEST(Files, MachineIniMistakesAreReportedNotFatal) {
    std::vector<std::string> errors;
    // The three bad lines (unknown type floppy, two-letter drive EE, negative size) each add an
    // error and are skipped while the good lines apply. The ';' in path follows no blank, so it
    // stays in the value.
    MachineConfig c = MachineConfig::Parse(
        "[drives]\nC = fixed 100\nD = floppy\nEE = fixed\nF = fixed -5\n[machine]\npath = "
        "C:\\a;D:\\b\n",
        &errors);
    ASSERT_EQ(c.drives.size(), 1u);
    EXPECT_EQ(c.drives[0].freeBytes, 100u);
    EXPECT_EQ(c.path, "C:\\a;D:\\b");
    EXPECT_EQ(errors.size(), 3u);
}

// Every host write of the platform refuses a link that leads out of the
// machine, whether its target exists or not: files, copies, a program's
// output, events.log, registry.reg, the trace and transcript files.
TEST(Files, NothingIsWrittenThroughALinkOutOfTheMachine) {
    TempMachine tm;
    tm.WriteFile("D:\\orvman\\9.0\\files\\config", "cfg");
    tm.WriteScript("C:\\tools\\jlog.exe", "echo report\n");
    const qmx::testing::ScratchDir scratch("qmx-outside");
    ASSERT_FALSE(scratch.Path().empty());
    const std::string& outside = scratch.Path();
    const std::string save = tm.Host("D:\\orvman\\Save9.0\\x");
    const std::string saveDir = save.substr(0, save.rfind('/'));
    // n gives each planted target a fresh name, so one round's files cannot satisfy another
    // round's check.
    int n = 0;
    // A link in the machine to a fresh outside name (dangling) or to an
    // existing outside file; answers the outside path.
    auto plant = [&](const std::string& host, bool dangling) {
        std::string target = outside + "/t" + std::to_string(n++);
        // For an existing target, a file holding the marker text is made inside a new directory.
        if (!dangling) std::filesystem::create_directories(target + ".d"), target += ".d/f";
        if (!dangling) {
            FILE* f = std::fopen(target.c_str(), "w");
            std::fputs("untouched", f);
            std::fclose(f);
        }
        ::unlink(host.c_str());
        EXPECT_EQ(::symlink(target.c_str(), host.c_str()), 0) << host;
        return target;
    };
    auto slurp = [](const std::string& host) {
        std::ifstream in(host);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto untouched = [&](const std::string& target) {
        // A target counts as untouched if it still does not exist or still holds the marker.
        return !std::filesystem::exists(target) || slurp(target) == "untouched";
    };
    auto& f = machine().files();
    for (bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to an existing file");
        std::string t = plant(saveDir + "/jlog-h.001", dangling);
        EXPECT_EQ(f.WriteFile("D:\\orvman\\Save9.0\\jlog-h.001", "x"), kAccessDenied);
        EXPECT_TRUE(untouched(t));
        t = plant(saveDir + "/config.001", dangling);
        // Both modes of CopyFile must fail; the fail-if-exists mode only needs some error, not a
        // particular code.
        EXPECT_EQ(
            f.CopyFile("D:\\orvman\\9.0\\files\\config", "D:\\orvman\\Save9.0\\config.001", false),
            kAccessDenied);
        EXPECT_NE(
            f.CopyFile("D:\\orvman\\9.0\\files\\config", "D:\\orvman\\Save9.0\\config.001", true),
            kOk);
        EXPECT_TRUE(untouched(t));
        t = plant(saveDir + "/report", dangling);
        LaunchRequest req;
        req.program = "C:\\tools\\jlog.exe";
        req.commandLine = "jlog.exe";
        req.stdoutFile = "D:\\orvman\\Save9.0\\report";
        ProcessHandle h = 0;
        // The process is refused before it runs, so its output never reaches the link.
        EXPECT_EQ(machine().processes().Create(req, &h), kAccessDenied);
        EXPECT_TRUE(untouched(t));

        // Files of the machine folder itself and the files named by the
        // environment: the link is left alone and nothing reaches its target.
        t = plant(tm.folder() + "/events.log", dangling);
        // RecordEvent answers nothing to check; the only test is that the outside target stays as
        // it was.
        CurrentMachine().RecordEvent("logoff", "");
        EXPECT_TRUE(untouched(t));
        t = plant(tm.folder() + "/trace.txt", dangling);
        ::setenv("QMX_TRACE", (tm.folder() + "/trace.txt").c_str(), 1);
        machine().system().Trace("note");
        ::unsetenv("QMX_TRACE");
        EXPECT_TRUE(untouched(t));
        t = plant(tm.folder() + "/ui.jsonl", dangling);
        machine().ui().SetTranscriptFile(tm.folder() + "/ui.jsonl");
        machine().ui().MessageBox(nullptr, "text", "caption", kMbOk);
        machine().ui().SetTranscriptFile("");
        EXPECT_TRUE(untouched(t));
        // The registry is written whole through a temporary file of a fresh
        // random name, always created new (a link there is refused: the
        // temporary file's own tests), and nothing of it stays.
        RegKey k = 0;
        ASSERT_EQ(
            machine().registry().CreateKey(kLocalMachine, "SOFTWARE\\Veldmark", kKeyAllAccess, &k),
            kOk);
        EXPECT_EQ(machine().registry().SetString(k, "Release", "9.0"), kOk);
        machine().registry().CloseKey(k);
        EXPECT_EQ(machine().registry().Flush(), kOk);
        // After Flush, every name in the folder must give an empty TempTarget, and registry.reg
        // must hold the new value.
        for (const auto& e : std::filesystem::directory_iterator(tm.folder()))
            EXPECT_EQ(qmx::common::TempTarget(e.path().filename().string()), "") << e.path();
        EXPECT_NE(slurp(tm.folder() + "/registry.reg").find("\"Release\"=\"9.0\""),
                  std::string::npos);
    }
    // Links that stay inside the machine still work.
    ASSERT_EQ(::symlink((tm.folder() + "/D/orvman/9.0/files/config").c_str(),
                        (saveDir + "/inside").c_str()),
              0);
    EXPECT_EQ(f.WriteFile("D:\\orvman\\Save9.0\\inside", "new"), kOk);
    EXPECT_EQ(tm.ReadFile("D:\\orvman\\9.0\\files\\config"), "new");
}

TEST(Files, APipeWhereAFileBelongsIsRefusedNotWaitedOn) {
    // Nothing ever writes to these pipes: a read or copy that opened one
    // for reading would wait for ever.
    TempMachine tm;
    tm.WriteFile("D:\\orvman\\9.0\\files\\devices", "d");
    const std::string pipe = tm.Host("D:\\orvman\\9.0\\files\\config");
    // The FIFO takes config's place, so ReadFile and CopyFile must reject it by its file type
    // rather than open it and block.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto& f = machine().files();
    std::string content = "old";
    EXPECT_EQ(f.ReadFile("D:\\orvman\\9.0\\files\\config", &content), kAccessDenied);
    // A refused read leaves the output string as it was, and the refused copy creates no target.
    EXPECT_EQ(content, "old");
    EXPECT_EQ(f.CopyFile("D:\\orvman\\9.0\\files\\config", "D:\\orvman\\config.001", true),
              kAccessDenied);
    EXPECT_FALSE(f.Exists("D:\\orvman\\config.001"));
    // Folders are refused as before; regular files read and copy.
    EXPECT_EQ(f.ReadFile("D:\\orvman\\9.0\\files", &content), kAccessDenied);
    EXPECT_EQ(f.ReadFile("D:\\orvman\\9.0\\files\\devices", &content), kOk);
    EXPECT_EQ(content, "d");
    EXPECT_EQ(f.CopyFile("D:\\orvman\\9.0\\files\\devices", "D:\\orvman\\devices.001", true), kOk);
}
