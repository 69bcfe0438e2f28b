/*
 * Exercises the registry-tree exports against a TestMachine registry that can deny access, fail a
 * single operation on a named key, count open handles and export its whole text for
 * before-and-after comparison. ClearRegistryKey is checked with its two halves, DeleteSubkeys and
 * DeleteKeyValues. Each failing step of the halves has its own negative result and a box carrying
 * the system text, and ClearRegistryKey adds a summary box. CopyRegistryTree runs in a fixture
 * that places copies of the helper library where each version looks for it and resets the loaded
 * library before and after each test.
 */
#include "regtree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/machine.h"
#include "testing/test_machine.h"

using namespace qmx::product;

namespace {

using qmx::testing::TestMachine;
namespace platform = qmx::platform;
namespace fs = std::filesystem;

const char* const kKey = "SOFTWARE\\Veldmark\\Orvell\\Smanager";

// Boxes carry the system's own message for a code, so expected texts come from the same machine.
std::string SystemText(platform::Dword code) {
    return platform::machine().system().ErrorText(code);
}

// kKey with values (the unnamed default one too) and two levels of subkeys:
// a, b\c\d, b\c2 and e, enumerated in that order.
void MakeTree(TestMachine& m) {
    const std::string k = kKey;
    // The empty name is the key's unnamed default value, the first of the three values counted
    // later.
    m.SetString(k, "", "default");
    m.SetString(k, "TraceFile", "C:\\trace.log");
    m.SetString(k, "Level", "3");
    m.SetString(k + "\\a", "x", "1");
    m.SetString(k + "\\b\\c\\d", "y", "2");
    // b\c2 and e are created without values: empty subkeys must go too.
    m.CreateKey(k + "\\b\\c2");
    m.CreateKey(k + "\\e");
}

// The key survives and only its contents go. Zero open handles shows that every key opened on the
// way was closed.
TEST(ClearRegistryKey, EmptiesKeyOfSubkeysAndValuesButKeepsIt) {
    TestMachine m;
    MakeTree(m);
    EXPECT_EQ(ClearRegistryKey(kKey), kClearKeyOk);
    EXPECT_TRUE(m.KeyExists(kKey));
    EXPECT_TRUE(m.SubKeys(kKey).empty());
    EXPECT_TRUE(m.ValueNames(kKey).empty());
    EXPECT_TRUE(m.Boxes().empty());
    EXPECT_EQ(m.registry()->OpenHandles(), 0u);

    // Already empty: nothing to do, nothing shown.
    EXPECT_EQ(ClearRegistryKey(kKey), kClearKeyOk);
    EXPECT_TRUE(m.Boxes().empty());
}

// The open fails with the system text for kFileNotFound. The summary then reports DeleteSubkeys'
// -1 and returns kClearKeySubkeysLeft, and the missing key is not created.
TEST(ClearRegistryKey, MissingKeyShowsTheOpenFailureAndTheSummary) {
    TestMachine m;
    EXPECT_EQ(ClearRegistryKey("SOFTWARE\\Nobody"), kClearKeySubkeysLeft);
    ASSERT_EQ(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[0].caption, "DeleteSubkeys -- Bad call to RegOpenKeyEx");
    EXPECT_EQ(m.Boxes()[0].text, SystemText(platform::kFileNotFound));
    EXPECT_EQ(m.Boxes()[1].caption, "ClearRegistryKey");
    EXPECT_EQ(m.Boxes()[1].text,
              "Bad call to DeleteSubkeys for key \"SOFTWARE\\Nobody\" returned -1");
    EXPECT_FALSE(m.KeyExists("SOFTWARE\\Nobody"));
}

// Every spelling of the root is refused with kInvalidParameter before anything is changed, whether
// null, empty, backslashes, the full hive name or a lower-case short form with a trailing
// backslash.
TEST(ClearRegistryKey, KeyNamingTheRootIsRefusedAndNothingIsTouched) {
    // Opening the empty path opens HKEY_LOCAL_MACHINE itself.
    const char* roots[] = {nullptr, "", "\\", "\\\\", "HKEY_LOCAL_MACHINE", "hklm\\"};
    for (const char* root : roots) {
        SCOPED_TRACE(root ? root : "(null)");
        TestMachine m;
        MakeTree(m);
        const std::string before = m.registry()->ExportText();
        EXPECT_EQ(ClearRegistryKey(root), kClearKeySubkeysLeft);
        EXPECT_EQ(m.registry()->ExportText(), before);
        ASSERT_EQ(m.Boxes().size(), 2u);
        EXPECT_EQ(m.Boxes()[0].caption, "DeleteSubkeys -- Bad call to RegOpenKeyEx");
        EXPECT_EQ(m.Boxes()[0].text, SystemText(platform::kInvalidParameter));
        EXPECT_EQ(m.Boxes()[1].caption, "ClearRegistryKey");
        EXPECT_EQ(m.Boxes()[1].text, "Bad call to DeleteSubkeys for key \"" +
                                         std::string(root ? root : "") + "\" returned -1");

        // Neither half takes it on its own.
        EXPECT_EQ(DeleteKeyValues(root ? root : ""), -1);
        EXPECT_EQ(m.Boxes().back().caption, "DeleteKeyValues -- Bad call to RegOpenKeyEx");
        EXPECT_EQ(m.registry()->ExportText(), before);
    }
}

// The delete of d fails with kAccessDenied. Enumeration runs a, b, e, so a is gone before b fails
// and e is never reached, leaving b and e.
TEST(ClearRegistryKey, DeepFailureShowsItsLevelThenTheSummary) {
    TestMachine m;
    MakeTree(m);
    const std::string k = kKey;
    m.registry()->InjectFault(k + "\\b\\c\\d", "DeleteKey", platform::kAccessDenied);

    EXPECT_EQ(ClearRegistryKey(kKey), kClearKeySubkeysLeft);
    ASSERT_EQ(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[0].caption, "DeleteSubkeys -- Bad RegDeleteKey for \"d\" returned 5");
    EXPECT_EQ(m.Boxes()[0].text, SystemText(platform::kAccessDenied));
    EXPECT_EQ(m.Boxes()[1].caption, "ClearRegistryKey");
    // The summary quotes 1, the answer of each level above the failing one.
    EXPECT_EQ(m.Boxes()[1].text, "Bad call to DeleteSubkeys for key \"" + k + "\" returned 1");
    // Siblings before the failure are gone, those after it stay; values untouched.
    EXPECT_EQ(m.SubKeys(kKey), (std::vector<std::string>{"b", "e"}));
    EXPECT_EQ(m.SubKeys(k + "\\b\\c"), (std::vector<std::string>{"d"}));
    EXPECT_EQ(m.ValueNames(kKey).size(), 3u);
    EXPECT_EQ(m.registry()->OpenHandles(), 0u);

    // Every level above the failing one answers 1 without a box of its own.
    m.registry()->faults.Clear();
    m.registry()->InjectFault(k + "\\b\\c\\d", "DeleteKey", platform::kAccessDenied);
    // Only the level where the delete failed returns -5. The levels above pass up 1, and each of
    // the three calls adds one box: 2 + 3 = 5.
    EXPECT_EQ(DeleteSubkeys(k + "\\b\\c"), -5);
    EXPECT_EQ(DeleteSubkeys(k + "\\b"), 1);
    EXPECT_EQ(DeleteSubkeys(k), 1);
    EXPECT_EQ(m.Boxes().size(), 5u);
}

// DeleteSubkeys maps each failing step to its own result: open -1, query info -2, delete -5,
// enumeration -6.
TEST(DeleteSubkeys, EachFailureHasItsResultAndBox) {
    struct Case {
        const char* name;
        std::function<void(TestMachine&)> arm;
        int result;
        std::string caption;
    };
    const std::string k = kKey;
    const Case cases[] = {
        {"denied", [&](TestMachine& m) { m.registry()->DenyAccess(k); }, -1,
         "DeleteSubkeys -- Bad call to RegOpenKeyEx"},
        {"info",
         [&](TestMachine& m) {
             // QueryInfo is one of the operation names a fault can be set on, here for kKey
             // itself.
             m.registry()->InjectFault(k, "QueryInfo", platform::kAccessDenied);
         },
         -2, "DeleteSubkeys -- Bad call to RegQueryInfoKey returned 5"},
        {"enum",
         [&](TestMachine& m) { m.registry()->InjectFault(k, "EnumKey", platform::kAccessDenied); },
         -6, "DeleteSubkeys -- Bad call to RegEnumKeyEx returned 5"},
        {"delete", [&](TestMachine& m) { m.registry()->InjectFault(k + "\\a", "DeleteKey", 5); },
         -5, "DeleteSubkeys -- Bad RegDeleteKey for \"a\" returned 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine m;
        MakeTree(m);
        c.arm(m);
        EXPECT_EQ(DeleteSubkeys(kKey), c.result);
        // Exactly one box per failure, owned by no window, and every handle closed even on the
        // failing path.
        ASSERT_EQ(m.Boxes().size(), 1u);
        EXPECT_EQ(m.Boxes()[0].caption, c.caption);
        EXPECT_EQ(m.Boxes()[0].text, SystemText(platform::kAccessDenied));
        EXPECT_EQ(m.Boxes()[0].owner, "");
        EXPECT_EQ(m.registry()->OpenHandles(), 0u);
    }
}

// DeleteKeyValues maps its steps differently: open -1, query info -2, value delete -4, value
// enumeration -5.
TEST(DeleteKeyValues, EachFailureHasItsResultAndBox) {
    struct Case {
        const char* name;
        std::function<void(TestMachine&)> arm;
        int result;
        std::string caption;
    };
    const std::string k = kKey;
    const Case cases[] = {
        {"denied", [&](TestMachine& m) { m.registry()->DenyAccess(k, platform::kKeySetValue); }, -1,
         "DeleteKeyValues -- Bad call to RegOpenKeyEx"},
        {"info",
         [&](TestMachine& m) {
             m.registry()->InjectFault(k, "QueryInfo", platform::kAccessDenied);
         },
         -2, "DeleteKeyValues -- Bad call to RegQueryInfoKey returned 5"},
        {"delete",
         [&](TestMachine& m) {
             m.registry()->InjectFault(k, "DeleteValue", platform::kAccessDenied);
         },
         -4, "DeleteKeyValues -- Bad RegDeleteValue for \"\" returned 5"},
        {"enum",
         [&](TestMachine& m) {
             m.registry()->InjectFault(k, "EnumValue", platform::kAccessDenied);
         },
         -5, "DeleteKeyValues -- Bad call to RegEnumValue returned 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine m;
        MakeTree(m);
        c.arm(m);
        EXPECT_EQ(DeleteKeyValues(kKey), c.result);
        ASSERT_EQ(m.Boxes().size(), 1u);
        EXPECT_EQ(m.Boxes()[0].caption, c.caption);
        EXPECT_EQ(m.Boxes()[0].text, SystemText(platform::kAccessDenied));
        EXPECT_EQ(m.registry()->OpenHandles(), 0u);
    }

    // Through ClearRegistryKey: subkeys go, the value failure gives -3.
    TestMachine m;
    MakeTree(m);
    m.registry()->InjectFault(k, "DeleteValue", platform::kAccessDenied);
    // Subkeys are cleared before values, so they are gone even though the value step fails. The
    // value failure turns into kClearKeyValuesLeft, and the summary quotes its -4.
    EXPECT_EQ(ClearRegistryKey(kKey), kClearKeyValuesLeft);
    ASSERT_EQ(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[1].caption, "ClearRegistryKey");
    EXPECT_EQ(m.Boxes()[1].text, "Bad call to DeleteSubValues for key \"" + k + "\" returned -4");
    EXPECT_TRUE(m.SubKeys(kKey).empty());
}

// ---- CopyRegistryTree ------------------------------------------------------

class CopyRegistryTreeTest : public ::testing::Test {
  protected:
    // Both copies are real files, so the loader sees two distinct libraries, under SUP for 9.0 and
    // under another subfolder for 8.1B.
    void SetUp() override {
        // The product keeps the loaded library between calls, so each test starts without one.
        ForgetRegUtilLibrary();  // each test has a machine, and a library loader, of its own
        m.SetString("SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0", "ORVROOT", "D:\\orvman\\9.0");
        m.SetString("SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0\\Sub", "Deep", "yes");
        // Copies, not links: each is a library of its own to the loader.
        for (const char* dll : {"D:\\orvman\\9.0\\bin\\SUP\\regutil.dll",
                                "C:\\orvman\\8.1B\\bin\\Brynd\\regutil.dll"})
            fs::copy_file(SA_REGUTIL_SO, m.temp().Host(dll), fs::copy_options::overwrite_existing);
    }
    void TearDown() override { ForgetRegUtilLibrary(); }

    // The library path each CopyRegTree call was answered by.
    std::vector<std::string> AnsweredBy() {
        std::vector<std::string> out;
        for (const auto& c : m.Calls()) out.push_back(c.program);
        return out;
    }

    // One machine per fixture instance, created before SetUp runs.
    TestMachine m;
};

// A failed load keeps nothing, a successful one is kept, and later calls use it whatever bin
// directory they pass.
TEST_F(CopyRegistryTreeTest, LoadsOnceAndKeepsTheFirstLibrary) {
    const char* const from = "SOFTWARE\\Veldmark\\Orvell\\Releases";
    // No library in 9.1's bin directory: nothing is kept, the next call loads again.
    EXPECT_EQ(CopyRegistryTree(from, "9.0", from, "9.0-a", 0, "D:\\orvman\\9.1\\bin", "9.1"),
              kCopyTreeNoLibrary);
    ASSERT_EQ(m.Boxes().size(), 1u);
    EXPECT_EQ(m.Boxes()[0].caption, "CopyRegistryTree");
    // The path tried is the bin directory with \SUP\regutil.dll appended.
    EXPECT_EQ(m.Boxes()[0].text,
              "Bad call to LoadLibrary(\"D:\\orvman\\9.1\\bin\\SUP\\regutil.dll\")  126");

    EXPECT_EQ(CopyRegistryTree(from, "9.0", from, "9.0-a", 0, "D:\\orvman\\9.0\\bin", "9.0"),
              kCopyTreeOk);
    EXPECT_EQ(m.Value(std::string(from) + "\\9.0-a", "ORVROOT"), "D:\\orvman\\9.0");
    // The copy takes the whole tree, the nested Sub key included.
    EXPECT_EQ(m.Value(std::string(from) + "\\9.0-a\\Sub", "Deep"), "yes");

    // 8.1B would load its Brynd copy; the library loaded for 9.0 answers instead.
    EXPECT_EQ(CopyRegistryTree(from, "9.0", "SOFTWARE\\Brynd", "Copy", 1, "C:\\orvman\\8.1B\\bin",
                               "8.1B"),
              kCopyTreeOk);
    EXPECT_EQ(m.Value("SOFTWARE\\Brynd\\Copy", "ORVROOT"), "D:\\orvman\\9.0");
    const std::string first = m.temp().Host("D:\\orvman\\9.0\\bin\\SUP\\regutil.dll");
    EXPECT_EQ(AnsweredBy(), (std::vector<std::string>{first, first}));
    // The failed load made no call, so only the two copies are recorded, both answered by the 9.0
    // copy.
    ASSERT_EQ(m.Calls().size(), 2u);
    EXPECT_EQ(m.Calls()[1].args, (std::vector<std::string>{"SOFTWARE\\Veldmark\\Orvell\\Releases",
                                                           "9.0", "SOFTWARE\\Brynd", "Copy", "1"}));
    EXPECT_EQ(m.Boxes().size(), 1u);
}

TEST_F(CopyRegistryTreeTest, FailuresOfTheLibraryAndOfItsFunction) {
    const char* const from = "SOFTWARE\\Veldmark\\Orvell\\Releases";
    // The target exists and may not be overwritten: the stand-in answers 3.
    EXPECT_EQ(CopyRegistryTree(from, "9.0", from, "9.0", 0, "D:\\orvman\\9.0\\bin", "9.0"),
              kCopyTreeFailed);
    ASSERT_EQ(m.Boxes().size(), 1u);
    EXPECT_EQ(m.Boxes()[0].caption, "CopyRegistryTree");
    EXPECT_EQ(m.Boxes()[0].text, "Bad call to DLL function \"CopyRegTree\" returned 3");

    // A library without CopyRegTree.
    ForgetRegUtilLibrary();
    // The history library stands where regutil.dll is looked for, so the load succeeds but the
    // lookup of CopyRegTree fails.
    m.temp().Link("C:\\other\\bin\\SUP\\regutil.dll", SA_QMXHIST_SO);
    EXPECT_EQ(CopyRegistryTree(from, "9.0", from, "x", 0, "C:\\other\\bin", "9.0"),
              kCopyTreeNoFunction);
    ASSERT_EQ(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[1].text, "Bad call to GetProcAddress for proc \"CopyRegTree\"  127");
}

// All three calls are refused before any library is loaded, so no call is recorded and the
// registry text is unchanged.
TEST_F(CopyRegistryTreeTest, TreeNamingTheRootIsRefusedBeforeTheLibraryIsLoaded) {
    const char* const from = "SOFTWARE\\Veldmark\\Orvell\\Releases";
    const char* const bin = "D:\\orvman\\9.0\\bin";
    const std::string before = m.registry()->ExportText();
    // An empty target with overwriting would replace the whole registry;
    // an empty source would copy all of it.
    EXPECT_EQ(CopyRegistryTree(from, "9.0", "", "", 1, bin, "9.0"), kCopyTreeFailed);
    EXPECT_EQ(CopyRegistryTree("\\", nullptr, from, "copy", 1, bin, "9.0"), kCopyTreeFailed);
    EXPECT_EQ(CopyRegistryTree(from, "9.0", "HKEY_LOCAL_MACHINE", "\\", 1, bin, "9.0"),
              kCopyTreeFailed);
    EXPECT_EQ(m.registry()->ExportText(), before);
    EXPECT_TRUE(m.Calls().empty());
    ASSERT_EQ(m.Boxes().size(), 3u);
    EXPECT_EQ(m.Boxes()[0].caption, "CopyRegistryTree");
    // The key name is the root path and the name joined by a backslash: an empty root and an empty
    // name give "\", which names the registry root.
    EXPECT_EQ(m.Boxes()[0].text, "Can't open key \"\\\": it names the root of the registry");
}

}  // namespace
