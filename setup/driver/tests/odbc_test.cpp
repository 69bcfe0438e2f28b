// QmxSetup's ODBC work against the host's real ODBC installer library, set
// up in a private configuration folder, and against a recording stand-in
// where the real installer cannot show a behaviour.
#include "odbc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/testing.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Runs one call that reaches the host's installer library. The library
// keeps allocations it never frees and is unloaded after each call, so the
// leak checker could not even name it; what it allocates is not ours to
// answer for. The same code paths run under the leak checker with the
// stand-in installer.
template <typename Call>
auto Real(Call call) {
#if defined(__SANITIZE_ADDRESS__)
    // Leak checking is off only around the call and is turned on again before returning, so the
    // rest of the test is still checked.
    __lsan_disable();
    auto result = call();
    __lsan_enable();
    return result;
#else
    return call();
#endif
}

namespace platform = qmx::platform;
using qmx::driver::kOdbcDone;
using qmx::driver::kOdbcFailed;
using qmx::testing::Box;
using qmx::testing::HostLines;
using qmx::testing::HostText;

// Where LoadOdbcDll looks when the machine's system folder is C:\WINDOWS\system32;
// UseRealInstaller and UseFake link this path to a host library.
constexpr const char* kOdbcDll = "C:\\WINDOWS\\system32\\ODBCCP32.DLL";
// The removal log's path on the test machine, written with tm.WriteFile.
constexpr const char* kLog = "C:\\Drv\\_UNODBC.LOG";

void WriteHost(const std::string& hostPath, const std::string& text) {
    // Writes straight to the host file system, not the test machine's drive, for the installer's
    // own configuration files; the temporary stream replaces any old content.
    std::ofstream(hostPath) << text;
}

class OdbcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder of this test's own, so tests share no driver or data source entries.
        config = tm.folder() + "/odbc";
        std::filesystem::create_directories(config);
        // The installer reads and writes only this folder's files.
        setenv("ODBCSYSINI", config.c_str(), 1);
        // Relative name inside the ODBCSYSINI folder, which is the file Drivers() reads.
        setenv("ODBCINSTINI", "odbcinst.ini", 1);
        setenv("ODBCINI", (config + "/odbc.ini").c_str(), 1);
        setenv("HOME", config.c_str(), 1);
        fakeLog = tm.folder() + "/fake_odbc.log";
        setenv("FAKE_ODBC_LOG", fakeLog.c_str(), 1);
        // The process environment outlives each test, so a failure setting left by an earlier test
        // is cleared here.
        for (const char* v : {"FAKE_ODBC_FAIL", "FAKE_ODBC_ERRORS", "FAKE_ODBC_ERROR_RC"})
            unsetenv(v);
    }
    void UseRealInstaller() { tm.Link(kOdbcDll, ODBCINST_SO); }
    void UseFake(const std::string& variant = "full") {
        tm.Link(kOdbcDll, std::string(FAKE_ODBCCP32_DIR) + "/fake_odbccp32_" + variant + ".so");
    }
    std::string Drivers() { return HostText(config + "/odbcinst.ini"); }
    std::string Sources() { return HostText(config + "/odbc.ini"); }
    std::vector<std::string> Calls() { return HostLines(fakeLog); }
    std::size_t LoadedLibraries() { return tm.LoadedLibraries(); }

    qmx::testing::TempMachine tm;
    std::string config, fakeLog;
};

TEST_F(OdbcTest, RegisterAndUnregisterTheDriverWithTheRealInstaller) {
    UseRealInstaller();
    char description[] =
        "OrvSQL Driver 32bit;Driver=C:\\Drv\\orvsql.dll;Setup=C:\\Drv\\orvsqls.dll;";
    const std::size_t length = std::strlen(description);
    ASSERT_EQ(Real([&] { return RegisterDriver(description); }), kOdbcDone);
    // Only the name is left as a C string, since the first ";" is now a NUL; the buffer's full
    // length shows every ";" replaced, the last one included.
    EXPECT_STREQ(description, "OrvSQL Driver 32bit");
    EXPECT_EQ(std::string(description, length),
              std::string("OrvSQL Driver 32bit\0Driver=C:\\Drv\\orvsql.dll\0"
                          "Setup=C:\\Drv\\orvsqls.dll\0",
                          length));
    // The first registration writes UsageCount=1 beside the entries.
    EXPECT_NE(Drivers().find("[OrvSQL Driver 32bit]\nDriver=C:\\Drv\\orvsql.dll\n"
                             "Setup=C:\\Drv\\orvsqls.dll\nUsageCount=1\n"),
              std::string::npos)
        << Drivers();

    // Registering again raises the driver's usage count; each removal lowers it.
    char again[] = "OrvSQL Driver 32bit;Driver=C:\\Drv\\orvsql.dll;Setup=C:\\Drv\\orvsqls.dll";
    // This description has no final ";", yet still registers, because the installer's copy is
    // closed with two NULs.
    ASSERT_EQ(Real([&] { return RegisterDriver(again); }), kOdbcDone);
    EXPECT_NE(Drivers().find("UsageCount=2"), std::string::npos) << Drivers();
    EXPECT_EQ(Real(UnRegisterDriver), kOdbcDone);
    EXPECT_NE(Drivers().find("UsageCount=1"), std::string::npos) << Drivers();
    EXPECT_EQ(Real(UnRegisterDriver), kOdbcDone);
    EXPECT_EQ(Drivers().find("OrvSQL Driver 32bit"), std::string::npos) << Drivers();
    EXPECT_TRUE(tm.BoxTexts().empty());

    // No longer registered: the installer's refusal is shown, the result is 0.
    EXPECT_EQ(Real(UnRegisterDriver), kOdbcFailed);
    EXPECT_EQ(tm.BoxTexts(),
              std::vector<Box>({{"SQLRemoveDriver",
                                 "QmxSetup.DLL -- In SQLRemoveDriver\n\nComponent not "
                                 "found in the registry"}}));
    // Each LoadedInstaller has freed its library.
    EXPECT_EQ(LoadedLibraries(), 0u);
}

TEST_F(OdbcTest, UnregisterFindsTheDriverWhateverTheCaseOfItsName) {
    // Registered by another setup with its own spelling: the installer, like
    // the Windows registry, takes it for the same driver.
    UseRealInstaller();
    char description[] = "orvsql driver 32bit;Driver=C:\\Drv\\orvsql.dll;";
    // Registered under a lower-case spelling; UnRegisterDriver asks for kDriverName in its own
    // case.
    ASSERT_EQ(Real([&] { return RegisterDriver(description); }), kOdbcDone);
    ASSERT_NE(Drivers().find("[orvsql driver 32bit]"), std::string::npos) << Drivers();
    EXPECT_EQ(Real(UnRegisterDriver), kOdbcDone);
    EXPECT_TRUE(tm.BoxTexts().empty());
    EXPECT_EQ(Drivers().find("orvsql driver 32bit"), std::string::npos) << Drivers();
}

TEST_F(OdbcTest, InstallerRefusalIsShownWithItsOwnText) {
    UseRealInstaller();
    char description[] = ";";
    // ";" becomes a list with an empty first entry, which the installer refuses; exactly one box
    // shows its record.
    EXPECT_EQ(Real([&] { return RegisterDriver(description); }), kOdbcFailed);
    EXPECT_EQ(tm.BoxTexts(), std::vector<Box>({{"SQLInstallDriverEx",
                                                "QmxSetup.DLL -- In SQLInstallDriverEx\n\nInvalid "
                                                "keyword-value pairs"}}));
}

TEST_F(OdbcTest, TargetLocationLeavesTheDescriptionAlone) {
    UseRealInstaller();
    const char description[] = "OrvSQL Driver 32bit;Driver=orvsql.dll;";
    char path[300];
    std::memset(path, '#', sizeof path);
    ASSERT_EQ(Real([&] { return GetDriverTargetLocation(description, path); }), kOdbcDone);
    EXPECT_STREQ(description, "OrvSQL Driver 32bit;Driver=orvsql.dll;");
    // The real installer answers its configuration folder, the one SetUp named through ODBCSYSINI.
    EXPECT_EQ(std::string(path), config);                    // where this installer keeps its files
    EXPECT_EQ(Drivers().find("OrvSQL"), std::string::npos);  // an inquiry registers nothing
    EXPECT_TRUE(tm.BoxTexts().empty());

    // A description that does not fit the 300-byte copy is refused whole.
    const std::string tooLong = "OrvSQL Driver 32bit;Driver=" + std::string(273, 'x');
    // 20 characters of name and ";", 7 of "Driver=" and 273 of x make 300, one more than the 299
    // allowed.
    ASSERT_EQ(tooLong.size(), 300u);
    std::memset(path, '#', sizeof path);
    EXPECT_EQ(Real([&] { return GetDriverTargetLocation(tooLong.c_str(), path); }), kOdbcFailed);
    // Refused before loading: the caller's buffer is untouched and LoadOdbcDll shows no box.
    EXPECT_EQ(path[0], '#');
    EXPECT_EQ(tm.BoxTexts(),
              std::vector<Box>({{"GetDriverTargetLocation",
                                 "QmxSetup.DLL -- In GetDriverTargetLocation\n\nThe "
                                 "driver description is longer than 299 characters"}}));
}

TEST_F(OdbcTest, UndoOdbcRemovesWhatTheLogListsUpToTheFirstGap) {
    UseRealInstaller();
    WriteHost(config + "/odbcinst.ini",
              "[ODBC Drivers]\nDrvA=Installed\nDrvB=Installed\nDrvC=Installed\n\n"
              "[DrvA]\nDriver=a.so\nUsageCount=1\n\n[DrvB]\nDriver=b.so\nUsageCount=1\n\n"
              "[DrvC]\nDriver=c.so\nUsageCount=1\n");
    WriteHost(config + "/odbc.ini",
              "[SrcX]\nDriver=DrvB\n\n[SrcY]\nDriver=DrvB\n\n[SrcZ]\nDriver=DrvC\n");
    // Driver2 sits in another section, so the driver list stops after Driver1 and DrvC stays; the
    // empty DSN3 stops the data sources before SrcY; the unknown translator is refused by the
    // installer and passed over.
    tm.WriteFile(kLog,
                 "[Other]\nDriver2=DrvB\n\n[ODBC Remove]\nDriver1=DrvA\nDriver3=DrvC\n"
                 "DSN1=SrcX\nDSN2=SrcZ\nDSN3=\nDSN4=SrcY\nTranslator1=NoSuchTranslator\n"
                 "Manager=1\n");

    EXPECT_EQ(Real([&] { return qmx::driver::UndoODBC(kLog); }), kOdbcDone);

    const std::string drivers = Drivers(), sources = Sources();
    EXPECT_EQ(drivers.find("[DrvA]"), std::string::npos) << drivers;
    EXPECT_NE(drivers.find("[DrvB]"), std::string::npos) << drivers;
    EXPECT_NE(drivers.find("[DrvC]"), std::string::npos) << drivers;  // after the gap
    EXPECT_EQ(sources.find("[SrcX]"), std::string::npos) << sources;
    EXPECT_EQ(sources.find("[SrcZ]"), std::string::npos) << sources;
    EXPECT_NE(sources.find("[SrcY]"), std::string::npos) << sources;  // after the empty DSN3
    // UndoODBC shows no error records, so the refused translator leaves no box.
    EXPECT_TRUE(tm.BoxTexts().empty());
    EXPECT_EQ(LoadedLibraries(), 0u);
}

TEST_F(OdbcTest, UndoOdbcWithoutItsSectionRemovesNothing) {
    UseRealInstaller();
    const std::string drivers = "[DrvA]\nDriver=a.so\nUsageCount=1\n";
    WriteHost(config + "/odbcinst.ini", drivers);
    // An empty log, an empty section and entries in another section all remove nothing and still
    // answer kOdbcDone.
    for (const char* log : {"", "[ODBC Remove]\n", "[Elsewhere]\nDriver1=DrvA\n"}) {
        tm.WriteFile(kLog, log);
        EXPECT_EQ(Real([&] { return qmx::driver::UndoODBC(kLog); }), kOdbcDone) << log;
    }
    EXPECT_EQ(Drivers(), drivers);
    EXPECT_TRUE(tm.BoxTexts().empty());
}

TEST_F(OdbcTest, WithoutTheInstallerLibraryEveryCallFailsWithItsBoxes) {
    // Nothing is linked at the library's path, so every load fails with the same box.
    const Box load = {"LoadOdbcDll",
                      "LoadLib of C:\\WINDOWS\\system32\\ODBCCP32.DLL failed. err#=126\r\n"};
    char description[] = "OrvSQL Driver 32bit;Driver=a;";
    char path[300] = "untouched";
    EXPECT_EQ(GetDriverTargetLocation(description, path), kOdbcFailed);
    EXPECT_EQ(RegisterDriver(description), kOdbcFailed);
    EXPECT_EQ(UnRegisterDriver(), kOdbcFailed);
    EXPECT_EQ(qmx::driver::UndoODBC(kLog), kOdbcFailed);
    EXPECT_STREQ(path, "untouched");
    EXPECT_STREQ(description, "OrvSQL Driver 32bit;Driver=a;");
    // One load box for each of the four calls, then UndoODBC's own box after its load box.
    EXPECT_EQ(tm.BoxTexts(),
              (std::vector<Box>{
                  load, load, load, load, {"UndoODBC", "UndoODBC sunable to load ODBC DLL"}}));
}

TEST(LoadOdbcDll, SystemFolderEndingInABackslashGetsNoSecondOne) {
    // A machine whose system folder already ends in a backslash; nothing is linked, so the load
    // fails and the box shows the path that was tried.
    qmx::testing::TempMachine tm(
        "[machine]\nwindows = C:\\WINDOWS\nsystem = C:\\WINDOWS\\system32\\\n\n[drives]\n"
        "C = fixed\n");
    EXPECT_FALSE(qmx::driver::LoadOdbcDll().has_value());
    EXPECT_EQ(tm.BoxTexts(),
              std::vector<Box>({{"LoadOdbcDll",
                                 "LoadLib of C:\\WINDOWS\\system32\\ODBCCP32.DLL failed. "
                                 "err#=126\r\n"}}));
}

TEST_F(OdbcTest, UndoOdbcRemovesByKindInAFixedOrder) {
    UseFake();
    // Keys are written out of order; the calls come by kind, numbered order within each kind, with
    // the manager release last.
    tm.WriteFile(kLog,
                 "[ODBC Remove]\nManager=1\nDSN1=S1\nDriver2=D2\nTranslator1=T1\nDSN2=S2\n"
                 "Driver1=D1\nTranslator2=T2\n");
    EXPECT_EQ(qmx::driver::UndoODBC(kLog), kOdbcDone);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SQLRemoveTranslator|T1", "SQLRemoveTranslator|T2",
                                                 "SQLRemoveDriver|D1|1", "SQLRemoveDriver|D2|1",
                                                 "SQLRemoveDSNFromIni|S1", "SQLRemoveDSNFromIni|S2",
                                                 "SQLRemoveDriverManager"}));
}

// Removing D1 is made to fail, showing that a refusal neither stops UndoODBC nor opens a box.
TEST_F(OdbcTest, ManagerValueReleasesTheDriverManagerAtMostOnce) {
    UseFake();
    // Removals the installer refuses are passed over.
    setenv("FAKE_ODBC_FAIL", "SQLRemoveDriver", 1);
    const std::pair<const char*, int> cases[] = {
        {"Manager=0\n", 0},  {"Manager=\n", 0},   {"", 0}, {"Manager=abc\n", 0}, {"Manager=2\n", 1},
        {"Manager= 3\n", 1}, {"Manager=1x\n", 1},
    };
    for (const auto& [manager, releases] : cases) {
        std::filesystem::remove(fakeLog);
        tm.WriteFile(kLog, std::string("[ODBC Remove]\nDriver1=D1\n") + manager);
        EXPECT_EQ(qmx::driver::UndoODBC(kLog), kOdbcDone) << manager;
        std::vector<std::string> expected = {"SQLRemoveDriver|D1|1"};
        if (releases) expected.push_back("SQLRemoveDriverManager");
        EXPECT_EQ(Calls(), expected) << manager;
    }
    EXPECT_TRUE(tm.BoxTexts().empty());
}

TEST_F(OdbcTest, UndoOdbcNeedsAllFourRemovalFunctions) {
    UseFake("no_remove_dsn");
    tm.WriteFile(kLog, "[ODBC Remove]\nDriver1=D1\nManager=1\n");
    EXPECT_EQ(qmx::driver::UndoODBC(kLog), kOdbcFailed);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(tm.BoxTexts().empty());
    EXPECT_EQ(LoadedLibraries(), 0u);
}

TEST_F(OdbcTest, RegisterDriverHandsTheInstallerAClosedList) {
    UseFake();
    char description[] = "OrvSQL Driver 32bit;Driver=x.dll;Setup=y.dll";  // no final ";"
    EXPECT_EQ(RegisterDriver(description), kOdbcDone);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "SQLInstallDriverManager|300",
                           "SQLInstallDriverEx|2|(null)|OrvSQL Driver 32bit|Driver=x.dll|"
                           "Setup=y.dll|300"}));
    EXPECT_STREQ(description, "OrvSQL Driver 32bit");
}

TEST_F(OdbcTest, FailedStepsStopAndShowEveryPendingError) {
    UseFake();
    struct Case {
        const char* fail;
        const char* errors;
        int (*call)();
        std::vector<std::string> calls;
        std::vector<Box> boxes;
    };
    auto reg = [] {
        char d[] = "OrvSQL Driver 32bit;Driver=x;";
        return RegisterDriver(d);
    };
    auto box = [](const char* caption, int n) {
        return Box{caption, std::string("QmxSetup.DLL -- In ") + caption +
                                "\n\nfake installer error " + std::to_string(n)};
    };
    // For each case the named function fails with the given number of records: the export stops
    // there, leaving later calls unmade, and shows one box per record in order.
    const Case cases[] = {
        {"SQLInstallDriverManager",
         "1",
         reg,
         {"SQLInstallDriverManager|300"},
         {box("SQLInstallDriverManager", 1)}},
        {"SQLInstallDriverEx",
         "2",
         reg,
         {"SQLInstallDriverManager|300",
          "SQLInstallDriverEx|2|(null)|OrvSQL Driver 32bit|Driver=x|300"},
         {box("SQLInstallDriverEx", 1), box("SQLInstallDriverEx", 2)}},
        {"SQLRemoveDriver",
         "1",
         UnRegisterDriver,
         {"SQLRemoveDriver|OrvSQL Driver 32bit|0"},
         {box("SQLRemoveDriver", 1)}},
        {"SQLRemoveDriverManager",
         "3",
         UnRegisterDriver,
         {"SQLRemoveDriver|OrvSQL Driver 32bit|0", "SQLRemoveDriverManager"},
         {box("SQLRemoveDriverManager", 1), box("SQLRemoveDriverManager", 2),
          box("SQLRemoveDriverManager", 3)}},
    };
    for (const auto& c : cases) {
        // A new machine per case, so its BoxTexts hold only this case's boxes.
        qmx::testing::TempMachine machine;
        machine.Link(kOdbcDll, std::string(FAKE_ODBCCP32_DIR) + "/fake_odbccp32_full.so");
        std::filesystem::remove(fakeLog);
        setenv("FAKE_ODBC_FAIL", c.fail, 1);
        setenv("FAKE_ODBC_ERRORS", c.errors, 1);
        EXPECT_EQ(c.call(), kOdbcFailed) << c.fail;
        EXPECT_EQ(Calls(), c.calls) << c.fail;
        EXPECT_EQ(machine.BoxTexts(), c.boxes) << c.fail;
    }
}

TEST_F(OdbcTest, ErrorReportEndsWhateverTheInstallerAnswers) {
    UseFake();
    setenv("FAKE_ODBC_FAIL", "SQLRemoveDriver", 1);
    // 0 is SQL_SUCCESS, so every record number asked shows a box and only the cap of 8 ends the
    // report.
    setenv("FAKE_ODBC_ERROR_RC", "0", 1);  // a record for every number asked
    EXPECT_EQ(UnRegisterDriver(), kOdbcFailed);
    EXPECT_EQ(tm.BoxTexts().size(), 8u);
    EXPECT_EQ(tm.BoxTexts().back().text, "QmxSetup.DLL -- In SQLRemoveDriver\n\nendless error 8");

    // -1 is SQL_ERROR: eight records are still asked for, but none is shown, so the count stays at
    // the earlier 8.
    setenv("FAKE_ODBC_ERROR_RC", "-1", 1);  // an error for every number asked
    EXPECT_EQ(UnRegisterDriver(), kOdbcFailed);
    EXPECT_EQ(tm.BoxTexts().size(), 8u);
}

}  // namespace
