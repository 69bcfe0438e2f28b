/*
 * Tests the machine's profile reader, local accounts, logoff, Windows folders, how the machine is
 * set up, and how host errno values turn into Windows codes. Most tests open a TempMachine whose
 * machine.ini sets the folders, drives, users and groups. Deleting an account rewrites that file,
 * and actions are recorded as events read through CurrentMachine().Events(). Two tests swap the
 * installed machine with InstallMachine and put the previous one back at the end, so the tests
 * after them run on the machine they expect.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../src/util.h"
#include "testing/testing.h"

using namespace qmx::platform;
using qmx::testing::TempMachine;

TEST(Profile, ReadsLikeGetPrivateProfileString) {
    TempMachine tm;
    tm.WriteFile("C:\\Drv\\_UNODBC.LOG",
                 "; removal log\n[Other]\nDriver1=wrong\n[odbc remove]\n"
                 "  DRIVER1 =  OrvSQL Driver 32bit  \nDriver3=third\nManager=\"2\"\nEmpty=\n");
    auto& p = machine().profile();
    // The file path is given in different case from the one it was written under, and it still
    // opens.
    const std::string log = "c:\\drv\\_unodbc.log";
    struct Case {
        const char* key;
        const char* def;
        Dword size;
        const char* want;
    } cases[] = {
        {"Driver1", "", 260, "OrvSQL Driver 32bit"},
        {"driver2", "", 260, ""},
        {"Driver2", "none  ", 260, "none"},  // default loses trailing blanks
        {"Manager", "0", 260, "2"},          // quotes dropped
        {"Empty", "x", 260, ""},
        {"Driver1", "", 7, "OrvSQL"},  // caller's limit
    };
    for (const auto& c : cases) {
        char buf[260];
        // The section name is matched without case, so Driver1 under [Other] is never read. Blanks
        // around keys and values are trimmed, and surrounding quotes dropped. An empty value
        // returns "" rather than the default, and a size of 7 leaves room for 6 characters plus
        // the terminator. The return value is the length copied.
        Dword n = p.GetString("ODBC Remove", c.key, c.def, buf, c.size, log);
        EXPECT_STREQ(buf, c.want) << c.key;
        EXPECT_EQ(n, std::strlen(c.want)) << c.key;
    }
    char buf[64];
    // A missing file gives the default, 4 characters long.
    EXPECT_EQ(
        p.GetString("ODBC Remove", "Driver1", "dflt", buf, sizeof buf, "C:\\Drv\\missing.log"), 4u);
    // A null key lists the section's key names, each followed by a NUL: 7+1, 7+1, 7+1 and 5+1 make
    // 30. The first name keeps its spelling from the file.
    EXPECT_EQ(p.GetString("ODBC Remove", nullptr, "", buf, sizeof buf, log), 30u);
    EXPECT_STREQ(buf, "DRIVER1");
}

TEST(System, AccountsLogoffAndFolders) {
    TempMachine tm(
        "[machine]\nwindows = C:\\WINNT\nsystem = C:\\WINNT\\system32\n[drives]\nC = fixed\n"
        "[users]\nOrvell User\nAdministrator\n[groups]\nOrvell Users\n");
    auto& s = machine().system();
    EXPECT_EQ(s.WindowsDirectory(), "C:\\WINNT");
    EXPECT_EQ(s.SystemDirectory(), "C:\\WINNT\\system32");
    // User names match without case, and the second delete finds nothing.
    EXPECT_EQ(s.DeleteLocalUser("orvell user"), kOk);
    EXPECT_EQ(s.DeleteLocalUser("Orvell User"), kNerrUserNotFound);
    EXPECT_EQ(s.DeleteLocalGroup("Orvell Users"), kOk);
    EXPECT_EQ(s.DeleteLocalGroup("Orvell Users"), kNerrGroupNotFound);
    EXPECT_EQ(s.RequestLogoff(0, 0), kOk);
    // From here on, the fault hook answers kAccessDenied for every RequestLogoff.
    tm.systemFaults().Add(
        [](const qmx::testing::Call& c) { return c.op == "RequestLogoff" ? kAccessDenied : kOk; });
    EXPECT_EQ(machine().system().RequestLogoff(0, 0), kAccessDenied);

    auto events = CurrentMachine().Events();
    // There are three events. The user deletion comes first, with the name as it was passed, and
    // the first logoff comes last.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "{\"event\":\"delete-user\",\"name\":\"orvell user\"}");
    EXPECT_EQ(events[2].rfind("{\"event\":\"logoff\"", 0), 0u);
    // The accounts are gone from machine.ini too; the rest of it stays.
    std::ifstream in(tm.folder() + "/machine.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str().find("Orvell User"), std::string::npos);
    EXPECT_NE(ss.str().find("Administrator"), std::string::npos);
    EXPECT_NE(ss.str().find("windows = C:\\WINNT"), std::string::npos);

    s.SetCommandLine("C:\\uninst.exe ~Prod~9.0");
    EXPECT_EQ(s.CommandLine(), "C:\\uninst.exe ~Prod~9.0");
}

// The lines that go are the ones the machine's reader took the accounts
// from, with its comment rules: after a tab too, and on the section line.
TEST(System, DeletedAccountLeavesMachineIniWhateverItsComments) {
    TempMachine tm(
        "[machine]\nwindows = C:\\WINNT\n[drives]\nC = fixed\n"
        "[users] ; local accounts\nbob\t; the admin\nOrvell User ;x\n[groups]\nbob\n");
    auto& s = machine().system();
    // Bob matches bob only in [users]; the [groups] entry and the commented section line stay.
    EXPECT_EQ(s.DeleteLocalUser("Bob"), kOk);
    EXPECT_EQ(s.DeleteLocalUser("orvell user"), kOk);
    std::ifstream in(tm.folder() + "/machine.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    // Each deleted user's whole line goes, trailing comment included.
    EXPECT_EQ(ss.str(),
              "[machine]\nwindows = C:\\WINNT\n[drives]\nC = fixed\n"
              "[users] ; local accounts\n[groups]\nbob\n");
}

TEST(System, MachineWithoutFolderFailsCleanly) {
    // InstallMachine returns the machine it replaces, and that machine is put back at the end.
    auto previous = InstallMachine(SimulatedMachine::Empty());
    // With no folder there are no drives, so file calls fail with kPathNotFound, yet the registry
    // still creates keys.
    EXPECT_EQ(machine().files().CreateDirectory("C:\\x"), kPathNotFound);
    EXPECT_TRUE(machine().files().DriveRoots().empty());
    RegKey k = 0;
    EXPECT_EQ(machine().registry().CreateKey(kLocalMachine, "SOFTWARE\\x", kKeyAllAccess, &k), kOk);
    machine().registry().CloseKey(k);
    InstallMachine(std::move(previous));
}

TEST(System, MachineComesFromQmxMachineWithDefaultsWhenUnconfigured) {
    TempMachine tm;  // only for a folder to remove afterwards
    const std::string dir = tm.folder() + "/bare";
    std::filesystem::create_directories(dir + "/C");
    std::filesystem::create_directories(dir + "/F");
    std::filesystem::create_directories(dir + "/lowercase-is-not-a-drive");
    // Clearing the installed machine makes CurrentMachine build a new one from QMX_MACHINE.
    auto saved = InstallMachine(nullptr);
    ::setenv("QMX_MACHINE", dir.c_str(), 1);
    SimulatedMachine& m = CurrentMachine();
    ::unsetenv("QMX_MACHINE");
    EXPECT_EQ(m.Folder(), dir);
    // Only the folders named by a single capital letter become drives, and they are fixed drives.
    EXPECT_EQ(m.files().DriveRoots(), (std::vector<std::string>{"C:\\", "F:\\"}));
    EXPECT_EQ(m.files().GetDriveType("F:\\"), DriveType::Fixed);
    // Without a machine.ini, the Windows folders take these defaults.
    EXPECT_EQ(m.system().WindowsDirectory(), "C:\\WINDOWS");
    EXPECT_EQ(m.system().SystemDirectory(), "C:\\WINDOWS\\system32");
    RegKey k = 0;
    EXPECT_EQ(m.registry().CreateKey(kLocalMachine, "SOFTWARE\\New", kKeyAllAccess, &k), kOk);
    m.registry().CloseKey(k);
    // A flush creates registry.reg in the machine folder.
    EXPECT_EQ(m.registry().Flush(), kOk);
    EXPECT_TRUE(std::filesystem::exists(dir + "/registry.reg"));
    InstallMachine(std::move(saved));
}

// A host error reaches setup code as the Windows code that says what
// happened, and every such code has its text: access denied stays for
// refusals (e2e_machine_limits pushes real full, read-only and size-limited
// writes through the machine).
TEST(System, HostErrorsKeepTheirMeaning) {
    // Each listed errno must map to exactly the code given here.
    const struct {
        int err;
        Dword code;
    } cases[] = {{ENOSPC, 112}, {EDQUOT, 112},       {EIO, 1117},   {EFBIG, 223},
                 {EROFS, 19},   {ENAMETOOLONG, 206}, {ELOOP, 1921}, {EACCES, kAccessDenied}};
    for (const auto& c : cases) EXPECT_EQ(detail::ErrnoToWin(c.err), c.code) << strerror(c.err);
    // Every errno from 1 to 133 must map to a code whose text is known, and only EACCES, EPERM and
    // EISDIR may become kAccessDenied.
    for (int e = 1; e < 134; ++e) {
        const Dword code = detail::ErrnoToWin(e);
        EXPECT_NE(ErrorText(code).rfind("Unknown error", 0), 0u) << strerror(e);
        if (e != EACCES && e != EPERM && e != EISDIR) {
            EXPECT_NE(code, kAccessDenied) << strerror(e);
        }
    }
}
