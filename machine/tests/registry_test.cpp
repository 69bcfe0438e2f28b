/*
 * Tests the machine's registry as reached through machine().registry(). The tests cover name
 * matching, enumeration order, size queries, delete rules, access rights, injected faults and the
 * registry.reg file behind it. Handles come from CreateKey or OpenKey and are closed with
 * CloseKey, and changes stay in memory until Flush writes them out. A second MachineRegistry on
 * the same file acts as an outside writer, and each side must see the other's flushed changes.
 * Once the file cannot be read, calls return kRegistryCorrupt until a good file is back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "testing/testing.h"

using namespace qmx::platform;
using qmx::testing::TempMachine;

namespace {

// Creates or opens a path under kLocalMachine with full rights and returns the open handle, which
// the caller must close. A failure is recorded with the path as a test failure but does not stop
// the test.
RegKey Create(const std::string& path) {
    RegKey k = 0;
    EXPECT_EQ(machine().registry().CreateKey(kLocalMachine, path, kKeyAllAccess, &k), kOk) << path;
    return k;
}

// Lists subkey names by asking for index 0, 1, 2 and so on until EnumKey stops returning kOk. It
// then checks that the loop ended on kNoMoreItems rather than on some other error.
std::vector<std::string> SubKeys(RegKey k) {
    std::vector<std::string> names;
    std::string n;
    Dword i = 0;
    Dword rc;
    while ((rc = machine().registry().EnumKey(k, i++, &n)) == kOk) names.push_back(n);
    EXPECT_EQ(rc, kNoMoreItems);
    return names;
}

}  // namespace

TEST(Registry, NamesIgnoreCaseButKeepSpelling) {
    TempMachine tm;
    auto& reg = machine().registry();
    RegKey k = Create("SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0");
    EXPECT_EQ(reg.SetString(k, "ORVROOT", "D:\\orvman\\9.0"), kOk);
    EXPECT_EQ(reg.CloseKey(k), kOk);

    RegKey k2 = 0;
    // The path used to open the key differs in case from the one it was created with, and it still
    // matches.
    ASSERT_EQ(
        reg.OpenKey(kLocalMachine, "software\\VELDMARK\\orvell\\releases\\9.0", kKeyRead, &k2),
        kOk);
    std::string v;
    EXPECT_EQ(reg.GetString(k2, "orvroot", &v), kOk);
    EXPECT_EQ(v, "D:\\orvman\\9.0");
    std::string name;
    // Enumeration returns the spelling used when the value was set, not the spelling of the later
    // lookup.
    EXPECT_EQ(reg.EnumValue(k2, 0, &name), kOk);
    EXPECT_EQ(name, "ORVROOT");
    reg.CloseKey(k2);

    RegKey parent = 0;
    ASSERT_EQ(reg.OpenKey(kLocalMachine, "SOFTWARE", kKeyRead, &parent), kOk);
    // The parent lists its child in the spelling the child was created with.
    EXPECT_EQ(SubKeys(parent), std::vector<std::string>{"Veldmark"});
    reg.CloseKey(parent);
    // Every handle opened in this test has been closed, so the registry counts none as open.
    EXPECT_EQ(tm.registry()->OpenHandles(), 0u);
}

TEST(Registry, EnumerationInfoAndSizeProtocol) {
    TempMachine tm;
    auto& reg = machine().registry();
    RegKey r = Create("SOFTWARE\\Brynd\\Orvell\\Releases");
    for (const char* rel : {"8.1b", "8.1A", "8.0a", "8.1"})
        reg.CloseKey(Create(std::string("SOFTWARE\\Brynd\\Orvell\\Releases\\") + rel));
    // Subkeys come back in this sorted order, whatever order they were created in.
    EXPECT_EQ(SubKeys(r), (std::vector<std::string>{"8.0a", "8.1", "8.1A", "8.1b"}));

    EXPECT_EQ(reg.SetString(r, "LongerValueName", "abc"), kOk);
    EXPECT_EQ(reg.SetDword(r, "Count", 7), kOk);
    RegKeyInfo info;
    ASSERT_EQ(reg.QueryInfo(r, &info), kOk);
    EXPECT_EQ(info.subKeys, 4u);
    // maxSubKeyLen is the longest subkey name, 4 characters for each of these. maxValueNameLen is
    // 15, the length of LongerValueName.
    EXPECT_EQ(info.maxSubKeyLen, 4u);
    EXPECT_EQ(info.values, 2u);
    EXPECT_EQ(info.maxValueNameLen, 15u);

    Dword type = 0, size = 0;
    // A null buffer asks only for the type and size: "abc" needs 4 bytes once its terminator is
    // counted.
    ASSERT_EQ(reg.QueryValue(r, "LongerValueName", &type, nullptr, &size), kOk);
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(size, 4u);  // terminator counted
    char small[2];
    Dword smallSize = sizeof small;
    // A 2-byte buffer is too small, so the call returns kMoreData and sets the size to the 4 bytes
    // needed.
    EXPECT_EQ(reg.QueryValue(r, "LongerValueName", &type, small, &smallSize), kMoreData);
    EXPECT_EQ(smallSize, 4u);
    EXPECT_EQ(reg.QueryValue(r, "missing", &type, nullptr, &size), kFileNotFound);
    std::string name;
    // With two values, index 2 is already past the end.
    EXPECT_EQ(reg.EnumValue(r, 2, &name), kNoMoreItems);
    reg.CloseKey(r);
}

TEST(Registry, DeleteRulesAndDeletedHandles) {
    TempMachine tm;
    auto& reg = machine().registry();
    RegKey a = Create("SOFTWARE\\A");
    reg.CloseKey(Create("SOFTWARE\\A\\B"));
    RegKey sw = 0;
    ASSERT_EQ(reg.OpenKey(kLocalMachine, "SOFTWARE", kKeyAllAccess, &sw), kOk);
    EXPECT_EQ(reg.DeleteKey(sw, "a"), kAccessDenied);  // still has a subkey
    // The relative path is matched without regard to case, so A\b removes the subkey B, and a
    // second delete finds nothing.
    EXPECT_EQ(reg.DeleteKey(sw, "A\\b"), kOk);
    EXPECT_EQ(reg.DeleteKey(sw, "A\\B"), kFileNotFound);
    EXPECT_EQ(reg.DeleteKey(sw, "A"), kOk);
    // A handle opened on a key that was deleted afterwards now fails with kKeyDeleted.
    EXPECT_EQ(reg.SetString(a, "x", "y"), kKeyDeleted);
    reg.CloseKey(a);
    reg.CloseKey(sw);

    // Rights: a read handle may not write, a write handle may not read.
    RegKey w = Create("SOFTWARE\\W"), rd = 0, wr = 0;
    reg.CloseKey(w);
    // kKeyRead lets a handle read but not set values; kKeySetValue allows the reverse.
    ASSERT_EQ(reg.OpenKey(kLocalMachine, "SOFTWARE\\W", kKeyRead, &rd), kOk);
    EXPECT_EQ(reg.SetString(rd, "v", "1"), kAccessDenied);
    ASSERT_EQ(reg.OpenKey(kLocalMachine, "SOFTWARE\\W", kKeySetValue, &wr), kOk);
    EXPECT_EQ(reg.SetString(wr, "v", "1"), kOk);
    std::string v;
    EXPECT_EQ(reg.GetString(wr, "v", &v), kAccessDenied);
    reg.CloseKey(rd);
    reg.CloseKey(wr);
}

TEST(Registry, InjectedDenialsAndFaults) {
    TempMachine tm;
    auto& reg = machine().registry();
    reg.CloseKey(Create("SOFTWARE\\Veldmark\\Orvell\\Dbases\\db1"));
    reg.CloseKey(Create("SOFTWARE\\Veldmark\\Orvell\\Dbases\\db2"));
    // The denial is given in lower case and applies to the key however it is spelled; it takes
    // away only kKeyQueryValue.
    tm.registry()->DenyAccess("software\\veldmark\\orvell", kKeyQueryValue);
    tm.registry()->InjectFault("SOFTWARE\\Veldmark\\Orvell\\Dbases\\db2", "DeleteKey", 5);
    tm.registry()->InjectFault("SOFTWARE\\Veldmark\\Orvell\\Dbases", "EnumKey", 1015);

    RegKey k = 0;
    // Since the denial blocks this kKeyRead open, kKeyRead must include query rights. An open that
    // asks only to set values passes.
    EXPECT_EQ(reg.OpenKey(kLocalMachine, "SOFTWARE\\Veldmark\\Orvell", kKeyRead, &k),
              kAccessDenied);
    EXPECT_EQ(reg.OpenKey(kLocalMachine, "SOFTWARE\\Veldmark\\Orvell", kKeySetValue, &k), kOk);
    reg.CloseKey(k);

    RegKey d = 0;
    ASSERT_EQ(reg.OpenKey(kLocalMachine, "SOFTWARE\\Veldmark\\Orvell\\Dbases", kKeyAllAccess, &d),
              kOk);
    std::string name;
    // An injected fault comes back from the named call on the named key with the code exactly as
    // given.
    EXPECT_EQ(reg.EnumKey(d, 0, &name), 1015u);
    // The DeleteKey fault is tied to db2 only, so db1 is still deleted. db2, named here in other
    // case, fails, and the test expects that failure as kAccessDenied.
    EXPECT_EQ(reg.DeleteKey(d, "db1"), kOk);
    EXPECT_EQ(reg.DeleteKey(d, "DB2"), kAccessDenied);
    reg.CloseKey(d);
}

TEST(Registry, FileRoundTripAndOutsideChanges) {
    TempMachine tm;
    auto& reg = machine().registry();
    RegKey k = Create("SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment");
    const std::string tricky = "quote \" back\\slash";
    // PATH is stored with the expanding string type, and that type is checked again after the file
    // round trip.
    EXPECT_EQ(reg.SetString(k, "PATH", "C:\\WINNT;D:\\orvman\\bin", kRegExpandSz), kOk);
    EXPECT_EQ(reg.SetString(k, "Tricky", tricky), kOk);
    EXPECT_EQ(reg.SetString(k, "Lines", "a\nb"), kOk);
    // An empty name sets the key's default value.
    EXPECT_EQ(reg.SetString(k, "", "default"), kOk);
    EXPECT_EQ(reg.SetDword(k, "Flag", 0xdeadbeef), kOk);
    reg.CloseKey(k);

    auto fileText = [&] {
        std::ifstream in(tm.folder() + "/registry.reg");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    // Changes wait in memory for the flush and then go out in one write.
    EXPECT_EQ(fileText().find("Tricky"), std::string::npos);
    // Writes counts writes to the file, and none has happened before Flush.
    EXPECT_EQ(tm.registry()->Writes(), 0u);
    EXPECT_EQ(reg.Flush(), kOk);
    EXPECT_EQ(reg.Flush(), kOk);  // nothing pending: nothing written
    EXPECT_EQ(tm.registry()->Writes(), 1u);
    std::string file = fileText();
    // The file starts with the REGEDIT4 header. Inside quoted strings, a quote and a backslash are
    // each written with a backslash before them, and a dword is written in lowercase hex.
    EXPECT_EQ(file.rfind("REGEDIT4\n", 0), 0u);
    EXPECT_NE(file.find("\"Tricky\"=\"quote \\\" back\\\\slash\""), std::string::npos);
    EXPECT_NE(file.find("\"Flag\"=dword:deadbeef"), std::string::npos);

    // A second registry on the same file reads back the same values.
    MachineRegistry other(tm.folder() + "/registry.reg");
    RegKey o = 0;
    ASSERT_EQ(
        other.OpenKey(kLocalMachine, "system\\controlset001\\control\\session manager\\environment",
                      kKeyRead, &o),
        kOk);
    std::string v;
    Dword type = 0, size = 0;
    EXPECT_EQ(other.GetString(o, "Tricky", &v), kOk);
    EXPECT_EQ(v, tricky);
    EXPECT_EQ(other.GetString(o, "Lines", &v), kOk);
    EXPECT_EQ(v, "a\nb");
    EXPECT_EQ(other.GetString(o, "", &v), kOk);
    EXPECT_EQ(v, "default");
    EXPECT_EQ(other.QueryValue(o, "PATH", &type, nullptr, &size), kOk);
    EXPECT_EQ(type, kRegExpandSz);
    // A change made through the other copy is seen by the machine's registry.
    RegKey ow = 0;
    // An empty subkey path opens the same key again, here with full rights, since o was opened
    // only to read.
    ASSERT_EQ(other.OpenKey(o, "", kKeyAllAccess, &ow), kOk);
    EXPECT_EQ(other.DeleteValue(ow, "Tricky"), kOk);
    EXPECT_EQ(other.Flush(), kOk);
    RegKey again = 0;
    ASSERT_EQ(
        reg.OpenKey(kLocalMachine, "SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment",
                    kKeyRead, &again),
        kOk);
    // The machine's registry picks up the flushed delete from the other copy without any call to
    // reload, so the value is gone.
    EXPECT_EQ(reg.GetString(again, "Tricky", &v), kFileNotFound);
    reg.CloseKey(again);
    other.CloseKey(o);
    other.CloseKey(ow);
}

TEST(Registry, NamesTheFileCannotCarryAreRefused) {
    TempMachine tm;
    auto& reg = machine().registry();
    RegKey k = 0;
    // A key name with a line break or ']' cannot be written as a key line in the file, so it is
    // refused. A value name with a line break is refused too, though value data may hold one, as
    // the round-trip test shows.
    EXPECT_EQ(reg.CreateKey(kLocalMachine, "SOFTWARE\\bad\nname", kKeyAllAccess, &k),
              kInvalidParameter);
    EXPECT_EQ(reg.CreateKey(kLocalMachine, "SOFTWARE\\a]b", kKeyAllAccess, &k), kInvalidParameter);
    k = Create("SOFTWARE\\ok");
    EXPECT_EQ(reg.SetString(k, "line\nbreak", "v"), kInvalidParameter);
    reg.CloseKey(k);
}

TEST(Registry, UnreadableFileIsNeverOverwritten) {
    const std::string bad = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"v\"=strange\n";
    // The machine starts with a file whose last value line does not parse.
    TempMachine tm("", bad);
    RegKey k = 0;
    // The call finds the file unreadable and returns kRegistryCorrupt instead of creating the key.
    EXPECT_EQ(machine().registry().CreateKey(kLocalMachine, "SOFTWARE\\Y", kKeyAllAccess, &k),
              kRegistryCorrupt);
    std::ifstream in(tm.folder() + "/registry.reg");
    std::stringstream ss;
    ss << in.rdbuf();
    // The file is left exactly as it was, byte for byte.
    EXPECT_EQ(ss.str(), bad);
}

// Handles and enumeration positions stay right while keys come and go, and
// when someone else rewrites the file.
TEST(Registry, HandlesAndEnumerationFollowChanges) {
    TempMachine tm;
    auto& reg = machine().registry();
    RegKey rel = Create("SOFTWARE\\Veldmark\\Orvell\\Releases");
    for (const char* r : {"8.1A", "8.2", "9.0"})
        reg.CloseKey(Create(std::string("SOFTWARE\\Veldmark\\Orvell\\Releases\\") + r));
    RegKey r82 = 0;
    ASSERT_EQ(reg.OpenKey(rel, "8.2", kKeyAllAccess, &r82), kOk);
    std::string name;
    // Enumeration indices are positions in the current sorted list. Index 1 is 8.2 now, and it
    // becomes 9.0 once 8.2 is deleted.
    ASSERT_EQ(reg.EnumKey(rel, 0, &name), kOk);
    ASSERT_EQ(reg.EnumKey(rel, 1, &name), kOk);
    EXPECT_EQ(name, "8.2");
    EXPECT_EQ(reg.DeleteKey(rel, "8.2"), kOk);
    EXPECT_EQ(reg.EnumKey(rel, 1, &name), kOk);
    EXPECT_EQ(name, "9.0");
    // The handle opened on 8.2 before the deletion now refuses writes.
    EXPECT_EQ(reg.SetString(r82, "ORVROOT", "x"), kKeyDeleted);
    reg.CloseKey(Create("SOFTWARE\\Veldmark\\Orvell\\Releases\\8.5"));
    // The new 8.5 sorts between 8.1A and 9.0, so it takes index 1.
    EXPECT_EQ(reg.EnumKey(rel, 1, &name), kOk);
    EXPECT_EQ(name, "8.5");
    EXPECT_EQ(SubKeys(rel), (std::vector<std::string>{"8.1A", "8.5", "9.0"}));
    // The flush puts the tree on disk so that the second registry reads it.
    ASSERT_EQ(reg.Flush(), kOk);

    // Another writer replaces the file: the tree is read anew.
    MachineRegistry other(tm.folder() + "/registry.reg");
    RegKey o = 0;
    ASSERT_EQ(
        other.OpenKey(kLocalMachine, "SOFTWARE\\Veldmark\\Orvell\\Releases", kKeyAllAccess, &o),
        kOk);
    EXPECT_EQ(other.DeleteKey(o, "8.1A"), kOk);
    other.CloseKey(o);
    ASSERT_EQ(other.Flush(), kOk);
    // The rel handle, opened before the file was replaced, now lists the tree read anew from that
    // file.
    EXPECT_EQ(SubKeys(rel), (std::vector<std::string>{"8.5", "9.0"}));
    reg.CloseKey(r82);
    reg.CloseKey(rel);
}

namespace {

// Replaces the machine's registry.reg by a new file (a new inode, as a
// person's editor or another writer would leave it).
void ReplaceRegistry(const TempMachine& tm, const std::string& text) {
    // Writes the text to path.new, and the stream closes at the end of the inner block, so all of
    // it is written before the rename. POSIX rename swaps the name in one step, so a reader sees
    // either the old file or the whole new one.
    const std::string path = tm.folder() + "/registry.reg";
    {
        std::ofstream out(path + ".new", std::ios::binary);
        out << text;
    }
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

}  // namespace

// A registry that was refused, or whose file cannot be read, answers no
// call from what it read before: neither as empty nor from a tree read in
// part. It says which file and why, and is usable again once the file is.
TEST(Registry, RefusedRegistryAnswersNothingUntilFixed) {
    const std::string good =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0]\n"
        "\"ORVROOT\"=\"D:\\\\orvman\\\\9.0\"\n";
    std::string deep = "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell";
    for (int i = 0; i < 600; ++i) deep += "\\k";
    deep += "]\n";
    struct Case {
        const char* name;
        std::function<void(const TempMachine&)> spoil;
        const char* reason;
    } cases[] = {
        {"a value that does not read",
         [&](const TempMachine& tm) { ReplaceRegistry(tm, good + "\"stray\"=dword:zz\n"); },
         " line 5: bad dword"},
        {"too deep", [&](const TempMachine& tm) { ReplaceRegistry(tm, good + deep); },
         " line 6: key deeper than 512 levels"},
        {"a folder",
         [](const TempMachine& tm) {
             const std::string path = tm.folder() + "/registry.reg";
             ASSERT_EQ(std::remove(path.c_str()), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
         },
         ": Is a directory"},
        // A FIFO must be refused at once: opening it to read would wait
        // for a writer that never comes.
        {"a FIFO",
         [](const TempMachine& tm) {
             const std::string path = tm.folder() + "/registry.reg";
             ASSERT_EQ(std::remove(path.c_str()), 0);
             ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
         },
         ": not a regular file"},
    };
    // Each case gets its own machine with the good file, and a handle opened while the registry is
    // healthy, so the checks cover handles that predate the damage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine tm("", good);
        auto& reg = machine().registry();
        const std::string file = tm.folder() + "/registry.reg";
        RegKey rel = 0;
        ASSERT_EQ(
            reg.OpenKey(kLocalMachine, "SOFTWARE\\Veldmark\\Orvell\\Releases", kKeyRead, &rel),
            kOk);
        std::string reason;
        EXPECT_EQ(reg.Health(&reason), kOk);

        c.spoil(tm);
        // Health reports the fault with a reason made of the file path followed by the case's
        // text.
        EXPECT_EQ(reg.Health(&reason), kRegistryCorrupt);
        EXPECT_EQ(reason, file + c.reason);
        // Neither a handle opened before nor a new one reads anything.
        std::string name, value;
        RegKey k = 0;
        RegKeyInfo info;
        // Enumerating, querying, opening, creating and deleting all return kRegistryCorrupt,
        // whether they go through the old handle or a new open.
        EXPECT_EQ(reg.EnumKey(rel, 0, &name), kRegistryCorrupt);
        EXPECT_EQ(reg.QueryInfo(rel, &info), kRegistryCorrupt);
        EXPECT_EQ(
            reg.OpenKey(kLocalMachine, "SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0", kKeyRead, &k),
            kRegistryCorrupt);
        EXPECT_EQ(reg.CreateKey(kLocalMachine, "SOFTWARE\\New", kKeyAllAccess, &k),
                  kRegistryCorrupt);
        EXPECT_EQ(reg.DeleteKey(rel, "9.0"), kRegistryCorrupt);

        // A folder or FIFO left at the path is removed first, so that the rename puts a regular
        // file there.
        if (::access(file.c_str(), F_OK) == 0 && !std::filesystem::is_regular_file(file))
            std::filesystem::remove(file);
        ReplaceRegistry(tm, good);
        // With the good file back, Health recovers, and the old handle works again without being
        // reopened.
        EXPECT_EQ(reg.Health(&reason), kOk);
        EXPECT_EQ(reg.EnumKey(rel, 0, &name), kOk);
        EXPECT_EQ(name, "9.0");
        reg.CloseKey(rel);
    }
}

// Many editors begin a UTF-8 file with a byte-order mark: it is read as
// nothing and written back as it was.
TEST(Registry, ByteOrderMarkIsReadAndKept) {
    const std::string bom = "\xEF\xBB\xBF";
    // Besides the mark, the file uses CRLF line ends.
    TempMachine tm("", bom +
                           "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\"
                           "Releases\\9.0]\r\n\"ORVROOT\"=\"D:\\\\orvman\\\\9.0\"\r\n");
    auto& reg = machine().registry();
    std::string reason;
    ASSERT_EQ(reg.Health(&reason), kOk) << reason;
    RegKey k = 0;
    ASSERT_EQ(
        reg.OpenKey(kLocalMachine, "SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0", kKeyAllAccess, &k),
        kOk);
    std::string v;
    EXPECT_EQ(reg.GetString(k, "ORVROOT", &v), kOk);
    EXPECT_EQ(v, "D:\\orvman\\9.0");
    EXPECT_EQ(reg.SetString(k, "Extra", "x"), kOk);
    reg.CloseKey(k);
    ASSERT_EQ(reg.Flush(), kOk);
    const std::string text = qmx::testing::HostText(tm.folder() + "/registry.reg");
    // After the flush the mark is still first, and the header line now ends in a plain newline.
    EXPECT_EQ(text.rfind(bom + "REGEDIT4\n", 0), 0u) << text;
    EXPECT_NE(text.find("\"Extra\"=\"x\""), std::string::npos);
}
