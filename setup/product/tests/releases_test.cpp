/*
 * Tests that release identifiers decode into major, minor and letter parts and choose a registry
 * tree and library folder, and that a release's ORVROOT value is read at three levels.
 * GetVersionOrvmanPath reads the root the way GetVersionOrvRoot does, and GetVersionOrvRoot and
 * GetOrvRootForRelease each open a release key and read ORVROOT. Each registry test builds a
 * TestMachine, usually from two_trees.reg, and checks four things: the result code, the caller's
 * output, the message boxes the machine recorded, and that no registry handle is left open.
 * Outputs start as "stale" or are filled with 'x', so the tests also show that a failure empties
 * the output and writes nothing past the bytes it may use.
 */
#include "releases.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/machine.h"
#include "testing/test_machine.h"

using namespace qmx::product;

namespace {

// One row of the decode table: the identifier, the expected parts, the tree it picks, the tree it
// does not pick, and the library folder.
struct DecodeCase {
    const char* id;
    int major;
    int minor;
    // '^' is what DecodeVersionID reports when no letter follows the minor number.
    char alpha;
    const char* rootKey;
    // Even the empty identifier, which picks no root key, still names a tree here.
    const char* unusedRootKey;
    const char* dllDir;
};

TEST(ReleasesDecode, IdentifiersDecodeAndPickTheirVendorTree) {
    // Releases 8.0 and 8.1 pick the tree whose name is also their library folder, and 8.2, 9 and
    // 10 pick the other tree and "SUP". Leading letters ("T", "WS", "V") and extra dots are
    // skipped. The last letter after the minor number wins, so "8.1Ab" gives 'b'. Signs are read
    // ("-3.+4" gives -3 and 4), and an overlong major saturates to 2147483647. "abc" falls back to
    // 0.0 in the 8.0/8.1 tree.
    const DecodeCase cases[] = {
        {"8.1B", 8, 1, 'B', "Brynd", "Veldmark", "Brynd"},
        {"8.1", 8, 1, '^', "Brynd", "Veldmark", "Brynd"},
        {"8.0a", 8, 0, 'a', "Brynd", "Veldmark", "Brynd"},
        {"8.2", 8, 2, '^', "Veldmark", "Brynd", "SUP"},
        {"9.0", 9, 0, '^', "Veldmark", "Brynd", "SUP"},
        {"10.0", 10, 0, '^', "Veldmark", "Brynd", "SUP"},
        {"T9.0.0.7", 9, 0, '^', "Veldmark", "Brynd", "SUP"},
        {"WS8.1A", 8, 1, 'A', "Brynd", "Veldmark", "Brynd"},
        {"8.1Ab", 8, 1, 'b', "Brynd", "Veldmark", "Brynd"},
        {"9", 9, 0, '^', "Veldmark", "Brynd", "SUP"},
        {"9..0", 9, 0, '^', "Veldmark", "Brynd", "SUP"},
        {".8.2.", 8, 2, '^', "Veldmark", "Brynd", "SUP"},
        {"V8.1A.0.3", 8, 1, 'A', "Brynd", "Veldmark", "Brynd"},
        {"abc", 0, 0, '^', "Brynd", "Veldmark", "Brynd"},
        {"-3.+4", -3, 4, '^', "Brynd", "Veldmark", "Brynd"},
        {"99999999999.1", 2147483647, 1, '^', "Veldmark", "Brynd", "SUP"},
        {"", 0, 0, '^', "", "Brynd", "Brynd"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.id);
        // The outputs start at values DecodeVersionID never reports, so each row shows that all
        // three are written, even for input with no digits.
        int major = -1, minor = -1;
        char alpha = 0;
        DecodeVersionID(c.id, major, minor, alpha);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(alpha, c.alpha);
        // Each Derive function must overwrite "stale", including with "" for the empty identifier.
        std::string root = "stale", unused = "stale", dll = "stale";
        DeriveRootKeyFromVersionID(c.id, root);
        DeriveUnusedRootKeyFromVersionID(c.id, unused);
        DeriveDllLibraryDirFromVersionID(c.id, dll);
        EXPECT_EQ(root, c.rootKey);
        EXPECT_EQ(unused, c.unusedRootKey);
        EXPECT_EQ(dll, c.dllDir);
    }
}

}  // namespace

namespace {

using qmx::testing::Box;
using qmx::testing::Fixture;
using qmx::testing::TestMachine;
namespace platform = qmx::platform;

// The system's message for an error code, which is what the registry failure boxes carry as their
// text.
std::string SystemText(platform::Dword code) {
    return platform::machine().system().ErrorText(code);
}

// Fails every ORVROOT read that hands a buffer, but not the size query.
void FailValueRead(TestMachine& m, platform::Dword code) {
    // The hook matches only a QueryValue that passes a buffer. The size query still succeeds, so
    // the callers get past it and report the failed value read. The hook stays for the rest of the
    // test.
    m.registry()->faults.Add([code](const qmx::testing::Call& c) {
        return c.op == "QueryValue" && c.name == "ORVROOT" && c.withData ? code : platform::kOk;
    });
}

// RegistryKeyExists has three answers: present, missing, or failed. The lookup ignores case, and
// the optional code pointer receives the reason for a failure. It shows no box and leaves no
// handle open.
TEST(ReleasesRegistry, RegistryKeyExistsTellsMissingFromUnreadable) {
    TestMachine m(Fixture("two_trees.reg"));
    m.registry()->DenyAccess("SOFTWARE\\Veldmark\\Orvell\\Releases\\8.2", platform::kKeyQueryValue);
    EXPECT_EQ(RegistryKeyExists("SOFTWARE\\Brynd"), RegPresence::kPresent);
    EXPECT_EQ(RegistryKeyExists("software\\VELDMARK\\orvell"), RegPresence::kPresent);
    EXPECT_EQ(RegistryKeyExists("SOFTWARE\\Nobody"), RegPresence::kMissing);
    // Denied is there, not missing; the code says why.
    platform::Dword code = 0;
    EXPECT_EQ(RegistryKeyExists("SOFTWARE\\Veldmark\\Orvell\\Releases\\8.2", &code),
              RegPresence::kFailed);
    EXPECT_EQ(code, platform::kAccessDenied);
    EXPECT_EQ(m.registry()->OpenHandles(), 0u);
    EXPECT_TRUE(m.Boxes().empty());
}

// The same release lookup serves both trees once the caller names the tree. Success is silent and
// leaves every handle closed.
TEST(ReleasesRegistry, GetOrvRootForReleaseReadsEitherTree) {
    TestMachine m(Fixture("two_trees.reg"));
    std::string root = "stale";
    EXPECT_EQ(GetOrvRootForRelease("8.1B", "Brynd", root), kOrvRootOk);
    EXPECT_EQ(root, "C:\\orvman\\8.1B");
    EXPECT_EQ(GetOrvRootForRelease("9.0", "Veldmark", root), kOrvRootOk);
    EXPECT_EQ(root, "D:\\orvman\\9.0");
    EXPECT_TRUE(m.Boxes().empty());
    EXPECT_EQ(m.registry()->OpenHandles(), 0u);
}

// Every failure empties root. An empty release or tree is refused before any lookup and shows no
// box. An unregistered release shows a stop-icon OK box with no owner. Two more cases report the
// system error text, with the code in the caption: a key without ORVROOT fails the size query (2),
// and a refused value read fails with 5.
TEST(ReleasesRegistry, GetOrvRootForReleaseFailures) {
    TestMachine m(Fixture("two_trees.reg"));
    // This key exists but has no ORVROOT, so it opens and the size query then fails.
    m.SetString("SOFTWARE\\Veldmark\\Orvell\\Releases\\9.1", "Other", "x");
    std::string root = "stale";

    EXPECT_EQ(GetOrvRootForRelease("", "Veldmark", root), kOrvRootNoRelease);
    EXPECT_EQ(root, "");
    root = "stale";
    EXPECT_EQ(GetOrvRootForRelease("9.0", "", root), kOrvRootNoRelease);
    EXPECT_EQ(root, "");
    EXPECT_TRUE(m.Boxes().empty());

    root = "stale";
    EXPECT_EQ(GetOrvRootForRelease("7.0", "Brynd", root), kOrvRootNoKey);
    EXPECT_EQ(root, "");
    ASSERT_EQ(m.Boxes().size(), 1u);
    EXPECT_EQ(m.Boxes()[0].caption, "GetOrvRootForRelease");
    // The message text, double space included, must match exactly.
    EXPECT_EQ(m.Boxes()[0].text,
              "Can't open Releases\\7.0 key  SOFTWARE\\Brynd\\Orvell\\Releases\\7.0");
    EXPECT_EQ(m.Boxes()[0].style, platform::kMbOk | platform::kMbIconStop);
    EXPECT_EQ(m.Boxes()[0].owner, "");

    root = "stale";
    EXPECT_EQ(GetOrvRootForRelease("9.1", "Veldmark", root), kOrvRootNoSize);
    EXPECT_EQ(root, "");
    ASSERT_EQ(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[1].caption,
              "GetOrvRootForRelease -- Bad call made to RegQueryValueEx returned 2");
    EXPECT_EQ(m.Boxes()[1].text, SystemText(2));

    FailValueRead(m, platform::kAccessDenied);
    root = "stale";
    EXPECT_EQ(GetOrvRootForRelease("9.0", "Veldmark", root), kOrvRootNoValue);
    EXPECT_EQ(root, "");
    ASSERT_EQ(m.Boxes().size(), 3u);
    EXPECT_EQ(m.Boxes()[2].caption,
              "GetOrvRootForRelease -- Bad call made to RegQueryValueEx(ORVROOT) returned 5");
    EXPECT_EQ(m.Boxes()[2].text, SystemText(5));
    EXPECT_EQ(m.registry()->OpenHandles(), 0u);
}

TEST(ReleasesRegistry, GetVersionOrvRootNeedsOneByteToSpare) {
    TestMachine m;
    const std::string root20 = "D:\\orvman\\9.0\\abcdef";  // 20 characters
    ASSERT_EQ(root20.size(), 20u);
    m.SetString("SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0", "ORVROOT", root20);

    char buf[40];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetVersionOrvRoot(buf, "9.0", 21, "9.0"), kVersionRootTooSmall);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(buf[1], 'x');  // nothing written past the empty string
    ASSERT_EQ(m.Boxes().size(), 1u);
    EXPECT_EQ(m.Boxes()[0].caption, "GetVersionOrvRoot");
    EXPECT_EQ(m.Boxes()[0].text, "Buffer size is too small");

    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetVersionOrvRoot(buf, "9.0", 22, "T9.0.0.7"), kVersionRootOk);
    EXPECT_EQ(std::string(buf), root20);
    // The byte just past the 22 allowed stays 'x'.
    EXPECT_EQ(buf[22], 'x');
    EXPECT_EQ(m.Boxes().size(), 1u);
    EXPECT_EQ(m.registry()->OpenHandles(), 0u);
}

// Failures empty buf, as with GetOrvRootForRelease, but this function's captions always name
// ORVROOT.
TEST(ReleasesRegistry, GetVersionOrvRootFailures) {
    TestMachine m(Fixture("two_trees.reg"));
    m.SetString("SOFTWARE\\Brynd\\Orvell\\Releases\\8.1A", "Other", "x");
    char buf[64];

    // 9.0 is registered only under Veldmark: an old version identifier looks in Brynd.
    std::strcpy(buf, "stale");
    EXPECT_EQ(GetVersionOrvRoot(buf, "9.0", sizeof buf, "8.1"), kVersionRootNoKey);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(m.Boxes().size(), 1u);
    EXPECT_EQ(m.Boxes()[0].caption, "GetVersionOrvRoot");
    EXPECT_EQ(m.Boxes()[0].text,
              "Can't open Releases\\9.0 key in SOFTWARE\\Brynd\\Orvell\\Releases\\9.0");

    std::strcpy(buf, "stale");
    // The 8.1A key exists without ORVROOT, so the size query answers 2 and the result is
    // kVersionRootNoSize.
    EXPECT_EQ(GetVersionOrvRoot(buf, "8.1A", sizeof buf, "8.1A"), kVersionRootNoSize);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[1].caption,
              "GetVersionOrvRoot -- Bad call made to RegQueryValueEx(ORVROOT) returned 2");
    EXPECT_EQ(m.Boxes()[1].text, SystemText(2));

    FailValueRead(m, platform::kAccessDenied);
    EXPECT_EQ(GetVersionOrvRoot(buf, "9.0", sizeof buf, "9.0"), kVersionRootNoValue);
    ASSERT_EQ(m.Boxes().size(), 3u);
    EXPECT_EQ(m.Boxes()[2].caption,
              "GetVersionOrvRoot -- Bad call made to RegQueryValueEx(ORVROOT) returned 5");
    EXPECT_EQ(m.registry()->OpenHandles(), 0u);
}

// The path is the root's drive followed by "\orvman", so "D:\orvman\9.0" gives "D:\orvman", with
// nothing written past its terminator. The caller's size bounds only the path written. A
// 14-character root is still read when size is 10, which just holds the 9-character "C:\orvman"
// and its terminator.
TEST(ReleasesRegistry, GetVersionOrvmanPathTakesTheDriveOfTheRoot) {
    TestMachine m(Fixture("two_trees.reg"));
    char buf[200];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetVersionOrvmanPath(buf, "9.0", sizeof buf, "9.0"), kOrvmanPathOk);
    EXPECT_STREQ(buf, "D:\\orvman");
    EXPECT_EQ(buf[10], 'x');
    EXPECT_EQ(GetVersionOrvmanPath(buf, "8.1B", 10, "8.1B"), kOrvmanPathOk);
    EXPECT_STREQ(buf, "C:\\orvman");
    EXPECT_TRUE(m.Boxes().empty());
}

// A root without a leading drive letter is read as if ORVROOT were absent. GetVersionOrvRoot and
// GetOrvRootForRelease answer the size failure with code 2, and GetVersionOrvmanPath reports -2 in
// a second box.
TEST(ReleasesRegistry, RootWithoutADriveCountsAsMissing) {
    // An orvman path built from such a root would be "" or ":\orvman", and
    // the tools run from it would be found relative to the current drive.
    for (const char* value : {"", "\\orvman\\9.0", "orvman", "9:\\orvman\\9.0", ":"}) {
        SCOPED_TRACE(value);
        TestMachine m;
        m.SetString("SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0", "ORVROOT", value);
        char buf[64];
        std::strcpy(buf, "stale");
        EXPECT_EQ(GetVersionOrvmanPath(buf, "9.0", sizeof buf, "9.0"), kOrvmanPathFailed);
        EXPECT_STREQ(buf, "");
        ASSERT_EQ(m.Boxes().size(), 2u);
        EXPECT_EQ(m.Boxes()[0].caption,
                  "GetVersionOrvRoot -- Bad call made to RegQueryValueEx(ORVROOT) returned 2");
        EXPECT_EQ(m.Boxes()[1].text, "Bad call to \"GetVersionOrvRoot\" returned -2");
        std::strcpy(buf, "stale");
        EXPECT_EQ(GetVersionOrvRoot(buf, "9.0", sizeof buf, "9.0"), kVersionRootNoSize);
        EXPECT_STREQ(buf, "");
        std::string root = "stale";
        EXPECT_EQ(GetOrvRootForRelease("9.0", "Veldmark", root), kOrvRootNoSize);
        EXPECT_EQ(root, "");
        EXPECT_EQ(m.Boxes().back().caption,
                  "GetOrvRootForRelease -- Bad call made to RegQueryValueEx returned 2");
    }
}

// Names holding a separator or "..", or ending in one, are refused before any key is opened. The
// ORVROOT set below 9.0 shows that a lookup would have found a value.
TEST(ReleasesRegistry, ReleaseThatIsNoKeyNameIsNotLookedUp) {
    // "9.0\\" would open Releases\9.0, ".." Orvell, "9.0\\x" a key below 9.0.
    TestMachine m(Fixture("two_trees.reg"));
    m.SetString("SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0\\x", "ORVROOT", "D:\\x");
    for (const char* release : {"9.0\\", "9.0/", "..", "9.0\\x", "\\9.0"}) {
        SCOPED_TRACE(release);
        std::string root = "stale";
        EXPECT_EQ(GetOrvRootForRelease(release, "Veldmark", root), kOrvRootNoRelease);
        EXPECT_EQ(root, "");
        char buf[64];
        EXPECT_EQ(GetVersionOrvRoot(buf, release, sizeof buf, "9.0"), kVersionRootNoKey);
    }
}

// An unregistered release gives two boxes: the inner one from GetVersionOrvRoot, then the outer
// one with -1. Roots read into a 50-byte buffer need a byte to spare: 49 characters is refused
// with -3, and 48 is accepted.
TEST(ReleasesRegistry, GetVersionOrvmanPathFailures) {
    TestMachine m(Fixture("two_trees.reg"));
    char buf[64];

    std::strcpy(buf, "stale");
    EXPECT_EQ(GetVersionOrvmanPath(buf, "7.0", sizeof buf, "7.0"), kOrvmanPathFailed);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[0].caption, "GetVersionOrvRoot");
    EXPECT_EQ(m.Boxes()[0].text,
              "Can't open Releases\\7.0 key in SOFTWARE\\Brynd\\Orvell\\Releases\\7.0");
    EXPECT_EQ(m.Boxes()[1].caption, "GetVersionOrvmanPath");
    EXPECT_EQ(m.Boxes()[1].text, "Bad call to \"GetVersionOrvRoot\" returned -1");

    // A root of 49 characters does not fit the 50-byte buffer with a byte to spare.
    m.SetString("SOFTWARE\\Veldmark\\Orvell\\Releases\\9.1", "ORVROOT",
                "E:\\" + std::string(46, 'r'));
    m.SetString("SOFTWARE\\Veldmark\\Orvell\\Releases\\9.2", "ORVROOT",
                "F:\\" + std::string(45, 'r'));
    std::strcpy(buf, "stale");
    EXPECT_EQ(GetVersionOrvmanPath(buf, "9.1", sizeof buf, "9.1"), kOrvmanPathFailed);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(m.Boxes().size(), 4u);
    EXPECT_EQ(m.Boxes()[2].text, "Buffer size is too small");
    EXPECT_EQ(m.Boxes()[3].text, "Bad call to \"GetVersionOrvRoot\" returned -3");
    EXPECT_EQ(GetVersionOrvmanPath(buf, "9.2", sizeof buf, "9.2"), kOrvmanPathOk);
    EXPECT_STREQ(buf, "F:\\orvman");

    // A buffer too small for "X:\orvman" is refused, not overrun.
    char small[12];
    std::memset(small, 'x', sizeof small);
    // Size 9 cannot hold the 9 characters of "D:\orvman" plus the terminator, so only the first
    // byte is cleared.
    EXPECT_EQ(GetVersionOrvmanPath(small, "9.0", 9, "9.0"), kOrvmanPathFailed);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[1], 'x');
    ASSERT_EQ(m.Boxes().size(), 5u);
    EXPECT_EQ(m.Boxes()[4].caption, "GetVersionOrvmanPath");
}

}  // namespace
