// Global clean-up: both vendor trees, service keys, event-log source, the
// environment, local accounts, Perl registration and every fixed drive's
// orvman directory.
#include "cleanup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "setup_common/history_bridge.h"
#include "testing/test_machine.h"
#include "testing/testing.h"

using namespace qmx::product;

namespace platform = qmx::platform;
using qmx::testing::TestMachine;
using Lines = std::vector<std::string>;
using qmx::setup::kHistoryWritten;

namespace {

// The environment is read and seeded under ControlSet001, while the service keys use
// CurrentControlSet; the PATH and ORVROOT checks below rely on the steps working at this exact
// path.
const char kEnvKey[] = "SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment";
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
const char kEventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// The machine has three fixed drives, C to E, and F as a CD drive. The Perl and orvman-directory
// tests use F to show that non-fixed drives are skipped. The product's user and group are the
// accounts to delete, and Administrator is the one that must survive.
const char kMachineIni[] =
    "[machine]\n"
    "windows = C:\\WINDOWS\n"
    "system = C:\\WINDOWS\\system32\n"
    "[drives]\n"
    "C = fixed 10737418240\n"
    "D = fixed 2147483648\n"
    "E = fixed 2147483648\n"
    "F = cdrom 0\n"
    "[users]\n"
    "Orvell User\n"
    "Administrator\n"
    "[groups]\n"
    "Orvell Users\n";

// Two service keys spell the product name in different case and must go, while Spooler and the
// Winlogon event source must stay. The environment's PATH holds one orvman entry between two
// others, and TEMP shows that unrelated values are left untouched.
std::string SystemKeys() {
    return "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ORVELL90]\n\"Start\"=dword:"
           "00000002\n\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\orvellsrv]\n\"Start\"=dword:"
           "00000003\n\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Spooler]\n\"Start\"=dword:"
           "00000002\n\n"
           "[HKEY_LOCAL_"
           "MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\orvellmsgs]\n"
           "\"EventMessageFile\"=\"D:\\\\orvman\\\\9.0\\\\bin\\\\msgs.dll\"\n\n"
           "[HKEY_LOCAL_"
           "MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Winlogon]\n\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment]\n"
           "\"ORVROOT\"=\"D:\\\\orvman\\\\9.0\"\n"
           "\"PATH\"=\"C:\\\\WINNT\\\\system32;D:\\\\orvman\\\\9.0\\\\bin;C:\\\\bin\"\n"
           "\"TEMP\"=\"C:\\\\temp\"\n\n";
}

// The release key and the trace key spell the product's key in different case, yet the full
// clean-up expects the whole vendor key to be gone.
std::string BryndTree() {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\ORVELL\\Releases\\8.1B]\n\"ORVROOT\"=\"E:"
           "\\\\orvman\\\\8.1B\"\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Smanager\\Trace]\n"
           "\"TraceFile\"=\"E:\\\\orvman\\\\smtrace.log\"\n\n";
}

// With otherProduct set, a sibling product key is added under the same vendor; it must keep the
// vendor key alive after the product's tree is removed.
std::string VeldmarkTree(bool otherProduct) {
    std::string tree =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Features\\Defaults]\n\"Release\"=\"\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Smanager\\Trace]\n"
        "\"TraceFile\"=\"C:\\\\orvell\\\\sm.trc\"\n\n";
    if (otherProduct)
        tree +=
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Ledger\\Setup]\n\"Dir\"=\"C:\\\\ledger\"\n\n";
    return tree;
}

// TestMachine's registry text starts with the REGEDIT4 header, so each tree helper supplies only
// the body.
std::string Registry(const std::string& body) {
    return "REGEDIT4\n\n" + body;
}

// The cases pin StripOrvmanFromPath's rules: an entry containing orvman in any case is dropped,
// empty entries vanish, CR and LF split entries just as ';' does, and every kept entry ends with
// ';'. Worked cases: "C:\a;C:\b" keeps both entries and gains one trailing ';', while
// "D:\orvman\bin" keeps nothing and becomes empty.
TEST(PathEditTest, OrvmanEntriesAreDroppedAndEveryKeptEntryEndsWithASeparator) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\WINNT\\system32;D:\\orvman\\9.0\\bin;C:\\bin", "C:\\WINNT\\system32;C:\\bin;"},
        {"D:\\ORVMAN\\bin;C:\\x", "C:\\x;"},
        {"C:\\a;C:\\b", "C:\\a;C:\\b;"},
        {"C:\\a;C:\\b;", "C:\\a;C:\\b;"},
        {";;C:\\a;;;", "C:\\a;"},
        {"C:\\a\r\nD:\\OrvMan\\bin\nC:\\b", "C:\\a;C:\\b;"},
        {"D:\\orvman\\bin", ""},
        {"", ""},
        {"%SystemRoot%\\system32;%ORVROOT%\\..\\orvman", "%SystemRoot%\\system32;"},
        {"C:\\orv man;C:\\Program Files\\x", "C:\\orv man;C:\\Program Files\\x;"},
    };
    // The path is streamed so that a failing case names its input.
    for (const Case& c : cases) EXPECT_EQ(StripOrvmanFromPath(c.path), c.expected) << c.path;
}

// The seeded PATH is a plain string; after the step it must be an expandable string holding only
// the kept entries.
TEST(PathEditTest, PathIsRewrittenAsAnExpandableString) {
    TestMachine m(Registry(SystemKeys()));
    ASSERT_EQ(ModifyEnvironmentKeyVariablePATH(), kPathOk);
    auto& reg = platform::machine().registry();
    platform::RegKey env = 0;
    ASSERT_EQ(reg.OpenKey(platform::kLocalMachine, kEnvKey, platform::kKeyRead, &env), 0u);
    platform::Dword type = 0, size = 0;
    // A null buffer asks only for the value's type and size.
    ASSERT_EQ(reg.QueryValue(env, "PATH", &type, nullptr, &size), 0u);
    EXPECT_EQ(type, platform::kRegExpandSz);
    std::string path;
    ASSERT_EQ(reg.GetString(env, "PATH", &path), 0u);
    reg.CloseKey(env);
    EXPECT_EQ(path, "C:\\WINNT\\system32;C:\\bin;");
    EXPECT_EQ(m.Value(kEnvKey, "TEMP"), "C:\\temp");
    EXPECT_NE(m.TraceText().find("PATH set to \"C:\\WINNT\\system32;C:\\bin;\""),
              std::string::npos);

    // A second run changes nothing.
    ASSERT_EQ(ModifyEnvironmentKeyVariablePATH(), kPathOk);
    EXPECT_EQ(m.Value(kEnvKey, "PATH"), "C:\\WINNT\\system32;C:\\bin;");
    EXPECT_TRUE(m.Boxes().empty());
    // No handle stays open across both runs, so every key the step opened was closed.
    EXPECT_EQ(m.temp().registry()->OpenHandles(), 0u);
}

// Neither failure shows a box. A missing key answers kPathKeyNotOpened; a key without PATH answers
// kPathNoSize, and PATH stays absent.
TEST(PathEditTest, MissingKeyOrValueIsTracedOnly) {
    TestMachine noKey;
    EXPECT_EQ(ModifyEnvironmentKeyVariablePATH(), kPathKeyNotOpened);
    EXPECT_NE(noKey.TraceText().find(std::string("Can't open Key: \"") + kEnvKey + "\""),
              std::string::npos);

    TestMachine noPath(
        Registry(std::string("[HKEY_LOCAL_MACHINE\\") + kEnvKey + "]\n\"TEMP\"=\"C:\\\\t\"\n"));
    EXPECT_EQ(ModifyEnvironmentKeyVariablePATH(), kPathNoSize);
    // <missing> is what TestMachine::Value answers for an absent value.
    EXPECT_EQ(noPath.Value(kEnvKey, "PATH"), "<missing>");
    EXPECT_TRUE(noPath.Boxes().empty());
    EXPECT_TRUE(noKey.Boxes().empty());
}

// Deletion matches the product name anywhere in the service key's name and in any case; unrelated
// services stay.
TEST(SystemKeysTest, ServiceKeysNamingOrvellAreDeleted) {
    TestMachine m(Registry(SystemKeys()));
    EXPECT_EQ(RemoveOrvellVersionKeys(), kServiceKeysOk);
    EXPECT_FALSE(m.KeyExists(std::string(kServicesKey) + "\\ORVELL90"));
    EXPECT_FALSE(m.KeyExists(std::string(kServicesKey) + "\\orvellsrv"));
    EXPECT_TRUE(m.KeyExists(std::string(kServicesKey) + "\\Spooler"));
    // The event-log source goes in its own step.
    EXPECT_TRUE(m.KeyExists(std::string(kEventLogKey) + "\\orvellmsgs"));
    // A second run finds nothing to delete and still answers kServiceKeysOk without a box.
    EXPECT_EQ(RemoveOrvellVersionKeys(), kServiceKeysOk);
    EXPECT_TRUE(m.Boxes().empty());
    EXPECT_EQ(m.temp().registry()->OpenHandles(), 0u);
}

// A matching service key with its own subkey cannot be deleted. The step then shows one box and
// stops at once, so matches later in the enumeration are left alone.
TEST(SystemKeysTest, ServiceKeyWithSubkeysStopsTheDeletions) {
    TestMachine m(Registry(
        SystemKeys() +
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\OrvellAgent\\Parameters]\n"));
    EXPECT_EQ(RemoveOrvellVersionKeys(), kServiceKeyKept);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "RemoveOrvellVersionKeys");
    EXPECT_EQ(boxes[0].text, std::string("Can't delete sub-key \"OrvellAgent\" from key \"") +
                                 kServicesKey + "\"");
    // Names are taken in the registry's order: ORVELL90 came first, orvellsrv after.
    EXPECT_FALSE(m.KeyExists(std::string(kServicesKey) + "\\ORVELL90"));
    EXPECT_TRUE(m.KeyExists(std::string(kServicesKey) + "\\orvellsrv"));
    EXPECT_EQ(m.temp().registry()->OpenHandles(), 0u);

    // Unlike the PATH step, this step shows a missing Services key in a box as well as answering
    // kServicesNotOpened.
    TestMachine none;
    EXPECT_EQ(RemoveOrvellVersionKeys(), kServicesNotOpened);
    ASSERT_EQ(none.Boxes().size(), 1u);
    EXPECT_EQ(none.Boxes()[0].text, std::string("Can't open Key: \"") + kServicesKey + "\"");
}

TEST(SystemKeysTest, EventLogSourceAndOrvroot) {
    TestMachine m(Registry(SystemKeys()));
    EXPECT_EQ(RemoveOrvellMsgKey(), kMsgKeyOk);
    EXPECT_FALSE(m.KeyExists(std::string(kEventLogKey) + "\\orvellmsgs"));
    EXPECT_TRUE(m.KeyExists(std::string(kEventLogKey) + "\\Winlogon"));
    // Run again, each step finds nothing to delete and answers its Kept code, which appears in the
    // trace only.
    EXPECT_EQ(RemoveOrvellMsgKey(), kMsgKeyKept);

    EXPECT_EQ(RemoveEnvORVROOTKey(), kEnvOrvrootOk);
    EXPECT_EQ(m.Value(kEnvKey, "ORVROOT"), "<missing>");
    EXPECT_EQ(m.Value(kEnvKey, "TEMP"), "C:\\temp");
    EXPECT_EQ(RemoveEnvORVROOTKey(), kEnvOrvrootKept);

    std::string trace = m.TraceText();
    EXPECT_NE(trace.find(std::string("Can't delete sub-key \"orvellmsgs\" from key \"") +
                         kEventLogKey + "\""),
              std::string::npos);
    EXPECT_NE(
        trace.find(std::string("Can't delete Value \"ORVROOT\" from key \"") + kEnvKey + "\""),
        std::string::npos);
    EXPECT_TRUE(m.Boxes().empty());

    TestMachine none;
    EXPECT_EQ(RemoveOrvellMsgKey(), kEventLogNotOpened);
    EXPECT_EQ(RemoveEnvORVROOTKey(), kEnvOrvrootKeyNotOpened);
    ASSERT_EQ(none.Boxes().size(), 1u);  // only the event-log key's failure is shown
    EXPECT_EQ(none.Boxes()[0].caption, "RemoveOrvellMsgKey");
}

TEST(VendorTreeTest, VendorKeyGoesOnlyWhenNothingElseIsLeftInIt) {
    {
        TestMachine m(Registry(VeldmarkTree(false) + BryndTree()));
        EXPECT_EQ(RemoveRootKeyOrvellKey("C:\\setup", "Veldmark"), kOrvellKeyOk);
        EXPECT_FALSE(m.KeyExists("SOFTWARE\\Veldmark"));
        EXPECT_TRUE(m.KeyExists("SOFTWARE\\Brynd\\ORVELL\\Releases\\8.1B"));
        EXPECT_TRUE(m.KeyExists("SOFTWARE"));
        EXPECT_EQ(m.temp().registry()->OpenHandles(), 0u);
    }
    {
        // A second product under the vendor keeps the vendor key alive; only the product's own
        // subtree goes, and the sibling's value survives.
        TestMachine m(Registry(VeldmarkTree(true)));
        EXPECT_EQ(RemoveRootKeyOrvellKey("C:\\setup", "Veldmark"), kOrvellKeyOk);
        EXPECT_FALSE(m.KeyExists("SOFTWARE\\Veldmark\\Orvell"));
        EXPECT_EQ(m.Value("SOFTWARE\\Veldmark\\Ledger\\Setup", "Dir"), "C:\\ledger");
        EXPECT_TRUE(m.Boxes().empty());
    }
}

// A vendor key that does not exist appears in the trace only and answers kVendorKeyNotOpened.
TEST(VendorTreeTest, FailuresAndRefusedRootKeys) {
    TestMachine m(
        Registry(VeldmarkTree(false) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Nothing\\Here]\n\n"));
    EXPECT_EQ(RemoveRootKeyOrvellKey("C:\\setup", "Brynd"), kVendorKeyNotOpened);
    EXPECT_NE(m.TraceText().find("Can't open Key: \"SOFTWARE\\Brynd\""), std::string::npos);
    EXPECT_TRUE(m.Boxes().empty());

    // A vendor without the product's tree: DeleteSubkeys' box, then ours.
    EXPECT_EQ(RemoveRootKeyOrvellKey("C:\\setup", "Nothing"), kOrvellSubkeysKept);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // Only the second box, the step's own, is checked word for word.
    EXPECT_EQ(boxes[1].caption, "RemoveRootKeyOrvellKey");
    EXPECT_EQ(boxes[1].text,
              "Bad call to DeleteSubkeys for key \"SOFTWARE\\Nothing\\ORVELL\" returned -1");
    EXPECT_TRUE(m.KeyExists("SOFTWARE\\Nothing\\Here"));

    // A root key that is not one key name never reaches SOFTWARE itself.
    for (const char* bad : {"", "Veldmark\\Orvell", "..\\SOFTWARE"}) {
        // Each refused name answers kVendorKeyNotOpened and leaves the seeded product tree whole.
        EXPECT_EQ(RemoveRootKeyOrvellKey("C:\\setup", bad), kVendorKeyNotOpened) << bad;
        EXPECT_TRUE(m.KeyExists("SOFTWARE\\Veldmark\\Orvell\\Features\\Defaults")) << bad;
    }
    EXPECT_EQ(m.temp().registry()->OpenHandles(), 0u);
}

// A key that cannot be closed is shown in a box, and its result replaces the
// step's: one code after work that went well, another after a failure.
TEST(VendorTreeTest, KeysThatCannotBeClosed) {
    // Each case makes CloseKey fail on one key and, optionally, DeleteKey fail first on another.
    // step is a captureless lambda converted to a plain function pointer, and result is the code
    // the step must answer.
    const struct {
        const char* closing;
        const char* failingDelete;  // a key whose deletion fails first, or null
        int (*step)();
        int result;
    } cases[] = {
        {kServicesKey, nullptr, [] { return RemoveOrvellVersionKeys(); }, kServicesNotClosed},
        {kServicesKey, "SYSTEM\\CurrentControlSet\\Services\\ORVELL90",
         [] { return RemoveOrvellVersionKeys(); }, kServicesNotClosed},
        {kEventLogKey, nullptr, [] { return RemoveOrvellMsgKey(); }, kEventLogNotClosed},
        {kEnvKey, nullptr, [] { return RemoveEnvORVROOTKey(); }, kEnvOrvrootKeyNotClosed},
        {kEnvKey, nullptr, [] { return ModifyEnvironmentKeyVariablePATH(); }, kPathKeyNotClosed},
        {"SOFTWARE\\Veldmark", nullptr, [] { return RemoveRootKeyOrvellKey("C:\\s", "Veldmark"); },
         kVendorKeyNotClosed},
        {"SOFTWARE\\Veldmark", "SOFTWARE\\Veldmark\\Orvell",
         [] { return RemoveRootKeyOrvellKey("C:\\s", "Veldmark"); }, kOrvellKeyNotClosedAfterError},
        {"SOFTWARE", nullptr, [] { return RemoveRootKeyOrvellKey("C:\\s", "Veldmark"); },
         kSoftwareKeyNotClosed},
        {"SOFTWARE", "SOFTWARE\\Veldmark",
         [] { return RemoveRootKeyOrvellKey("C:\\s", "Veldmark"); }, kOrvellKeyNotClosedAfterError},
    };
    // Both services cases answer kServicesNotClosed. The vendor step instead answers
    // kOrvellKeyNotClosedAfterError once a delete has failed, whichever of its keys then fails to
    // close.
    for (const auto& c : cases) {
        const std::string label =
            std::string(c.closing) + " / " + (c.failingDelete ? c.failingDelete : "-");
        // Each case gets a fresh machine, so one case's faults and deletions cannot reach the
        // next.
        TestMachine m(Registry(SystemKeys() + VeldmarkTree(false)));
        // Faults are set by key path and operation name, and the faulted call returns
        // kAccessDenied.
        m.temp().registry()->InjectFault(c.closing, "CloseKey", platform::kAccessDenied);
        if (c.failingDelete)
            m.temp().registry()->InjectFault(c.failingDelete, "DeleteKey", platform::kAccessDenied);
        EXPECT_EQ(c.step(), c.result) << label;
        auto boxes = m.Boxes();
        ASSERT_FALSE(boxes.empty()) << label;
        // The close failure's box must be the last one, after any box from the failed delete.
        EXPECT_EQ(boxes.back().text, std::string("Can't close key \"") + c.closing + "\"") << label;
        // A CloseKey made to fail must still release the handle in the test registry, or this
        // count would not reach zero.
        EXPECT_EQ(m.temp().registry()->OpenHandles(), 0u) << label;
    }
}

// The step removes the service log and the file named by the vendor's TraceFile value, but not the
// directory holding that file.
TEST(SystemFilesTest, ServiceLogAndTraceFileAreDeleted) {
    TestMachine m(Registry(VeldmarkTree(false)));
    m.WriteFile("C:\\service.log", "log");
    m.WriteFile("C:\\orvell\\sm.trc", "trace");
    EXPECT_EQ(RemoveOrvellSystemFiles("C:\\setup", "Veldmark"), kSystemFilesOk);
    EXPECT_FALSE(m.Exists("C:\\service.log"));
    EXPECT_FALSE(m.Exists("C:\\orvell\\sm.trc"));
    EXPECT_TRUE(m.Exists("C:\\orvell"));
    // Nothing left to delete is no failure.
    EXPECT_EQ(RemoveOrvellSystemFiles("C:\\setup", "Veldmark"), kSystemFilesOk);
    EXPECT_TRUE(m.Boxes().empty());
    EXPECT_EQ(m.temp().registry()->OpenHandles(), 0u);
}

// The vendor's trace key lacks TraceFile, so the size query fails: the step answers
// kTraceFileNoSize and shows one box whose caption names the failed call.
TEST(SystemFilesTest, Failures) {
    TestMachine m(Registry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Smanager\\Trace]\n\"Other\"=\"x\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Smanager\\Trace]\n"
        "\"TraceFile\"=\"C:\\\\orvell\"\n"));
    EXPECT_EQ(RemoveOrvellSystemFiles("C:\\setup", "Veldmark"), kTraceFileNoSize);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption,
              "RemoveOrvellSystemFiles -- Bad call to RegQueryValueEx-size,TraceFile");

    // A vendor without a trace key answers kTraceKeyNotOpened, and the failure appears in the
    // trace only.
    EXPECT_EQ(RemoveOrvellSystemFiles("C:\\setup", "Other"), kTraceKeyNotOpened);
    EXPECT_NE(m.TraceText().find("Can't open Key: \"SOFTWARE\\Other\\Orvell\\Smanager\\Trace\""),
              std::string::npos);

    // A trace file value that names a directory deletes nothing.
    m.WriteFile("C:\\orvell\\keep.txt", "keep");
    // The second vendor's TraceFile names C:\orvell, a directory, so the step answers
    // kSystemFilesOk and the file inside survives.
    EXPECT_EQ(RemoveOrvellSystemFiles("C:\\setup", "Brynd"), kSystemFilesOk);
    EXPECT_TRUE(m.Exists("C:\\orvell\\keep.txt"));
    EXPECT_EQ(m.temp().registry()->OpenHandles(), 0u);
}

TEST(AccountsTest, UserAndGroupAreDeletedAndFailuresTraced) {
    // NetErrorText turns the codes it knows into bracketed text; any other code, 0 included, falls
    // back to "( unknown error )".
    EXPECT_STREQ(NetErrorText(5), "( user has insufficient access rights )");
    EXPECT_STREQ(NetErrorText(1376), "( alias group does not exist )");
    EXPECT_STREQ(NetErrorText(2220), "( group not found )");
    EXPECT_STREQ(NetErrorText(2221), "( user name not found )");
    EXPECT_STREQ(NetErrorText(2226), "( must be primary domain controller )");
    EXPECT_STREQ(NetErrorText(2351), "( invalid computer name )");
    EXPECT_STREQ(NetErrorText(0), "( unknown error )");
    EXPECT_STREQ(NetErrorText(2222), "( unknown error )");

    // The machine has an empty registry and uses the machine description above.
    TestMachine m("", kMachineIni);
    // The cast reaches the test system's account lists; the assert guards against a machine whose
    // system is of another type.
    auto* sys = dynamic_cast<platform::MachineSystem*>(&platform::machine().system());
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(RemoveOrvellUsers(), kUsersOk);
    // Only the product's user and group are deleted, and Administrator remains.
    EXPECT_EQ(sys->Users(), Lines{"Administrator"});
    EXPECT_TRUE(sys->Groups().empty());

    // Both already gone: the group's failure decides.
    EXPECT_EQ(RemoveOrvellUsers(), kGroupKept);
    // Each failure is traced with the call, the account, the code and NetErrorText's text on the
    // next line, and no box is shown.
    std::string trace = m.TraceText();
    EXPECT_NE(
        trace.find("Bad call to NetUserDel(Orvell User) returned 2221\n( user name not found )"),
        std::string::npos);
    EXPECT_NE(
        trace.find("Bad call to NetLocalGroupDel(Orvell Users) returned 2220\n( group not found )"),
        std::string::npos);
    EXPECT_TRUE(m.Boxes().empty());
}

// A missing user does not stop the group's deletion; the result then reports the user's failure,
// kUserKept.
TEST(AccountsTest, UserAlreadyGoneStillDeletesTheGroup) {
    TestMachine m("", "[drives]\nC = fixed\n[groups]\nOrvell Users\n");
    auto* sys = dynamic_cast<platform::MachineSystem*>(&platform::machine().system());
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(RemoveOrvellUsers(), kUserKept);
    EXPECT_TRUE(sys->Groups().empty());
    EXPECT_NE(m.TraceText().find("( user name not found )"), std::string::npos);
}

// With '#', the step searches the fixed drives in order and runs the first rmperl.bat it finds. A
// script that exists only on the CD drive is never run, yet the step still answers kPerlKeysOk.
TEST(PerlTest, FirstFixedDriveWithTheScriptIsUsed) {
    TestMachine m("", kMachineIni);
    const std::string script = qmx::testing::Fixture("svcrm_rmperl.sh");
    m.temp().WriteScript("F:\\orvman\\perl5\\rmperl.bat", script);  // CD drive: never
    EXPECT_EQ(RemovePERLKeys('#'), kPerlKeysOk);
    EXPECT_TRUE(m.MachineLog("rmperl.log").empty());

    m.temp().WriteScript("E:\\orvman\\perl5\\rmperl.bat", script);
    m.temp().WriteScript("D:\\orvman\\perl5\\rmperl.bat", script);
    EXPECT_EQ(RemovePERLKeys('#'), kPerlKeysOk);
    // The logged line contains /D/orvman/perl5: of the copies on D and E, D's ran.
    Lines log = m.MachineLog("rmperl.log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("/D/orvman/perl5"), std::string::npos) << log[0];

    // A drive letter picks that drive's script directly.
    EXPECT_EQ(RemovePERLKeys('E'), kPerlKeysOk);
    log = m.MachineLog("rmperl.log");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("/E/orvman/perl5"), std::string::npos) << log[1];

    // A drive without the script still answers kPerlKeysOk, and the trace names the path it could
    // not find.
    EXPECT_EQ(RemovePERLKeys('C'), kPerlKeysOk);
    EXPECT_NE(m.TraceText().find("Could not find \"C:\\orvman\\perl5\\rmperl.bat\""),
              std::string::npos);
    EXPECT_NE(m.TraceText().find("found \"D:\\orvman\\perl5\\rmperl.bat\"  -- about to launch"),
              std::string::npos);
    EXPECT_TRUE(m.Boxes().empty());

    // A script that cannot be started.
    m.WriteFile("C:\\orvman\\perl5\\rmperl.bat", "not a program");
    // A file that cannot be launched answers kPerlKeysNotRun; the step's own box is the second of
    // two.
    EXPECT_EQ(RemovePERLKeys('C'), kPerlKeysNotRun);
    auto boxes = m.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, "RemovePERLKeys");
    EXPECT_EQ(boxes[1].text, "Bad call to LaunchProcess for \"C:\\orvman\\perl5\\rmperl.bat\"");
}

// A release is any entry of <drive>:\orvman whose name starts with a digit: Save9.0 and perl5 do
// not count, but 0readme.txt does.
TEST(DriveCheckTest, OnlyEntriesBeginningWithADigitAreReleases) {
    struct Case {
        std::vector<std::string> entries;
        bool installed;
    };
    const Case cases[] = {
        {{}, false},
        {{"Save9.0\\rawlog.001", "perl5\\rmperl.bat", "bin\\x"}, false},
        {{"Save9.0\\rawlog.001", "9.0\\bin\\x"}, true},
        {{"8.1B\\bin\\x"}, true},
        {{"0readme.txt"}, true},
    };
    for (const Case& c : cases) {
        TestMachine m;
        for (const auto& e : c.entries) m.WriteFile("D:\\orvman\\" + e, "");
        EXPECT_EQ(CheckDriveForInstalledOrvellVersions('D'), c.installed) << c.entries.size();
        // A drive that does not exist answers false.
        EXPECT_FALSE(CheckDriveForInstalledOrvellVersions('Q'));
    }
}

// The setup directory's remove.bat runs once for each fixed drive, C included even though it has
// no orvman directory, and never for the CD drive F. Each run's argument goes to remove.log.
TEST(OrvmanDirsTest, RemoveScriptRunsForEveryFixedDrive) {
    TestMachine m("", kMachineIni);
    m.InstallSetupDir();
    m.WriteFile("D:\\orvman\\9.0\\bin\\x", "");
    m.WriteFile("E:\\orvman\\Save8.1B\\config.001", "");
    m.WriteFile("F:\\orvman\\9.0\\bin\\x", "");
    EXPECT_EQ(RemoveOrvmanDirFromAllDrives("C:\\setup"), kOrvmanDirsOk);
    EXPECT_EQ(m.MachineLog("remove.log"), (Lines{"C:\\orvman", "D:\\orvman", "E:\\orvman"}));
    EXPECT_FALSE(m.Exists("D:\\orvman"));
    EXPECT_FALSE(m.Exists("E:\\orvman"));
    EXPECT_TRUE(m.Exists("F:\\orvman\\9.0\\bin\\x"));
    // The script itself, in the setup directory, survives.
    EXPECT_TRUE(m.Exists("C:\\setup\\remove.bat"));

    // Without the script every run fails; the step still answers 0.
    TestMachine bare("", kMachineIni);
    EXPECT_EQ(RemoveOrvmanDirFromAllDrives("C:\\setup"), kOrvmanDirsOk);
    // One box appears per fixed drive, one for each of the three runs that could not start.
    EXPECT_EQ(bare.Boxes().size(), 3u);
}

// Puts on the machine what the clean-up removes: the setup directory, a Perl script on D, a saved
// configuration on D that is not a release, and the trace and service log files.
class GlobalCleanUpTest : public ::testing::Test {
  protected:
    void Install(TestMachine& m) {
        m.InstallSetupDir();
        m.temp().WriteScript("D:\\orvman\\perl5\\rmperl.bat",
                             qmx::testing::Fixture("svcrm_rmperl.sh"));
        m.WriteFile("D:\\orvman\\Save9.0\\config.001", "");
        m.WriteFile("E:\\orvman\\smtrace.log", "");
        m.WriteFile("C:\\orvell\\sm.trc", "");
        m.WriteFile("C:\\service.log", "");
    }
};

TEST_F(GlobalCleanUpTest, BothTreesAreCleared) {
    TestMachine m(Registry(BryndTree() + VeldmarkTree(false) + SystemKeys()), kMachineIni);
    Install(m);
    m.LinkHistoryLibrary();  // its releases have no history: nothing to record
    // Every step must either succeed or leave only trace lines: the result is kCleanUpOk and no
    // box is shown.
    EXPECT_EQ(GlobalOrvellCleanUp("C:\\setup"), kCleanUpOk);

    EXPECT_FALSE(m.KeyExists("SOFTWARE\\Brynd"));
    EXPECT_FALSE(m.KeyExists("SOFTWARE\\Veldmark"));
    EXPECT_TRUE(m.KeyExists("SOFTWARE"));
    EXPECT_FALSE(m.KeyExists(std::string(kServicesKey) + "\\ORVELL90"));
    EXPECT_FALSE(m.KeyExists(std::string(kServicesKey) + "\\orvellsrv"));
    EXPECT_TRUE(m.KeyExists(std::string(kServicesKey) + "\\Spooler"));
    EXPECT_FALSE(m.KeyExists(std::string(kEventLogKey) + "\\orvellmsgs"));
    EXPECT_EQ(m.Value(kEnvKey, "ORVROOT"), "<missing>");
    EXPECT_EQ(m.Value(kEnvKey, "PATH"), "C:\\WINNT\\system32;C:\\bin;");
    EXPECT_FALSE(m.Exists("C:\\service.log"));
    EXPECT_FALSE(m.Exists("C:\\orvell\\sm.trc"));
    EXPECT_FALSE(m.Exists("D:\\orvman"));
    EXPECT_FALSE(m.Exists("E:\\orvman"));
    // rmperl.log has one line: the Perl script ran once although both trees were cleared.
    EXPECT_EQ(m.MachineLog("rmperl.log").size(), 1u);
    EXPECT_EQ(m.MachineLog("remove.log"), (Lines{"C:\\orvman", "D:\\orvman", "E:\\orvman"}));
    auto* sys = dynamic_cast<platform::MachineSystem*>(&platform::machine().system());
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->Users(), Lines{"Administrator"});
    EXPECT_TRUE(sys->Groups().empty());
    EXPECT_TRUE(m.Boxes().empty());
    // The second tree's run of the shared steps finds nothing left.
    std::string trace = m.TraceText();
    EXPECT_NE(trace.find("Bad call to RemoveOrvellMsgKey returned -2"), std::string::npos);
    EXPECT_NE(trace.find("Bad call to RemoveEnvORVROOTKey returned -2"), std::string::npos);
    EXPECT_EQ(m.temp().registry()->OpenHandles(), 0u);
}

// With only one vendor tree present, none of the other tree's steps runs, and the vendor key stays
// for its other product.
TEST_F(GlobalCleanUpTest, OnlyOneTreeAndAnotherProductOfTheVendor) {
    TestMachine m(Registry(VeldmarkTree(true) + SystemKeys()), kMachineIni);
    Install(m);
    EXPECT_EQ(GlobalOrvellCleanUp("C:\\setup"), kCleanUpOk);
    EXPECT_TRUE(m.KeyExists("SOFTWARE\\Veldmark\\Ledger\\Setup"));
    EXPECT_FALSE(m.KeyExists("SOFTWARE\\Veldmark\\Orvell"));
    EXPECT_FALSE(m.KeyExists(std::string(kEventLogKey) + "\\orvellmsgs"));
    EXPECT_EQ(m.Value(kEnvKey, "PATH"), "C:\\WINNT\\system32;C:\\bin;");
    // The Brynd tree does not exist: none of its steps ran.
    std::string trace = m.TraceText();
    EXPECT_EQ(trace.find("lpszRootKey = Brynd"), std::string::npos);
    EXPECT_NE(trace.find("lpszRootKey = Veldmark"), std::string::npos);
    EXPECT_EQ(trace.find("RemoveOrvellMsgKey returned"), std::string::npos);
    // The file lay in E:\orvman, which the per-drive script removes even though no release lived
    // there.
    EXPECT_TRUE(m.Exists("E:\\orvman\\smtrace.log") == false);  // removed with E:\orvman
}

TEST_F(GlobalCleanUpTest, FailingStepsDoNotChangeTheResult) {
    // Nothing of the product is left at all, not even its accounts.
    TestMachine m("", "[drives]\nC = fixed\nD = fixed\nE = fixed\nF = cdrom 0\n");
    // The setup directory does not exist either; failing steps are traced or shown in boxes, but
    // never returned.
    EXPECT_EQ(GlobalOrvellCleanUp("C:\\nowhere"), kCleanUpOk);
    std::string trace = m.TraceText();
    // The accounts step's failure is only traced, with its own code.
    EXPECT_NE(trace.find("Bad call to \"RemoveOrvellUsers\" returned -3"), std::string::npos);
    EXPECT_EQ(m.Boxes().size(), 3u);  // remove.bat missing on each fixed drive
}

}  // namespace

namespace {

TEST(CleanUpHistory, ReleasesStillRegisteredAreRecordedAsRemoved) {
    // 8.1A and 8.1B share the history release 8.1: one removal record for
    // it, one for 9.0, and none for a release that had no history.
    TestMachine m(
        "REGEDIT4\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Releases\\8.1A]\n"
        "\"ORVROOT\"=\"D:\\\\orvman\\\\8.1A\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Releases\\8.1B]\n"
        "\"ORVROOT\"=\"D:\\\\orvman\\\\8.1B\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0]\n"
        "\"ORVROOT\"=\"D:\\\\orvman\\\\9.0\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Releases\\9.1]\n"
        "\"ORVROOT\"=\"D:\\\\orvman\\\\9.1\"\n");
    m.InstallSetupDir();
    m.LinkHistoryLibrary();
    // Four install records are written: three for registered releases and one for 7.0, which
    // neither tree registers.
    for (const char* v : {"V8.1A.0.0", "V8.1B.0.0", "V9.0.0.0", "V7.0.0.0"})
        ASSERT_EQ(WriteToQMXHistoryFile("Orvell", v, "PR", "I", "installer", "", "", "", "", "", "",
                                        "", "", ""),
                  kHistoryWritten);
    EXPECT_EQ(GlobalOrvellCleanUp("C:\\setup"), kCleanUpOk);
    EXPECT_FALSE(m.KeyExists("SOFTWARE\\Veldmark"));
    EXPECT_FALSE(m.KeyExists("SOFTWARE\\Brynd"));
    // The master file holds the four install records and the two removal records.
    const Lines master = m.HistoryRecords("master-0.0");
    ASSERT_EQ(master.size(), 6u);
    std::vector<std::string> removed;
    for (const std::string& r : master)
        if (r.find("|O=2|") != std::string::npos) removed.push_back(r.substr(0, r.find("|N=")));
    EXPECT_EQ(removed, (Lines{"SP=8", "SP=9"}));
    // The per-release files of 8.1 and 9.0 end empty, while 7.0, never registered in either tree,
    // keeps its one record.
    EXPECT_EQ(m.HistoryRecords("orvell-8.1").size(), 0u);
    EXPECT_EQ(m.HistoryRecords("orvell-9.0").size(), 0u);
    EXPECT_EQ(m.HistoryRecords("orvell-7.0").size(), 1u);
    // (This machine has no service keys: the clean-up's own boxes say so.)
    for (const auto& box : m.Boxes())
        EXPECT_EQ(box.text.find("WriteToQMXHistoryFile"), std::string::npos) << box.text;
}

}  // namespace
