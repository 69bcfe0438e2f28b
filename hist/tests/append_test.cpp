// Appending records: the bytes written, the master file, release removal,
// and records that must not be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "hist_internal.h"
#include "store_fixture.h"

namespace {

// Builds a record with status T, user "admin" and a fixed date and time, so expected file contents
// can be written out literally. Its strings are literals cast to char*, so such a record must
// never go to HistFreeItem, which calls std::free on every text field.
HIST__ITEM Record(int type, int op, int sp, int num) {
    HIST__ITEM r{};
    r.Status = HIST_STATUS_T;
    r.Type = type;
    r.Operation = op;
    r.ServicePack = sp;
    r.Number = num;
    r.UserName = const_cast<char*>("admin");
    r.Date = const_cast<char*>("16/02/06");
    r.Time = const_cast<char*>("11:19");
    return r;
}

}  // namespace

class AppendTest : public StoreTest {
  protected:
    // Appends one record through a fresh append handle on Orvell 9.0.
    int AppendOne(HIST__ITEM& rec, const char* product = "Orvell") {
        // Each call opens a new append handle on the product's 9.0 release, so every append opens
        // the file again. A failed open's code is returned as is, and HistAppend is reached only
        // after a successful open.
        HIST__FILE f = Release(product, 9, 0);
        Handle h;
        int rc = HistOpen(&h.cb, &f, HIST_MODE_APPEND, 0);
        if (rc != 0) return rc;
        return HistAppend(h.cb, &rec);
    }
    // Frees what HistAppend put into a record when it supplied the date.
    static void FreeGenerated(HIST__ITEM& rec, const char* date, const char* time) {
        // HistAppend puts newly allocated date and time strings into the record when it supplies
        // them, so a pointer that no longer equals the caller's buffer is one the library
        // allocated and must be freed here.
        if (rec.Date != date) std::free(rec.Date);
        if (rec.Time != time) std::free(rec.Time);
    }
};

// Worked example: a product install of sp 0, number 7 into release 9.0 writes a master record with
// SP=9, N=0, T=0, ST=0 and TL=0.7. The release number moves into SP/N, and the record's own
// sp.number moves into TL. The product name is kept as given in C, while the release file name is
// lowercased to "orvell-9.0".
TEST_F(AppendTest, ProductInstallWritesMasterThenRelease) {
    HIST__ITEM rec = Record(HIST_TYPE_PR, HIST_OP_INSTALL, 0, 7);
    rec.Status = HIST_STATUS_T;
    ASSERT_EQ(AppendOne(rec), HIST_OK);
    EXPECT_EQ(ReadFile("master-0.0"),
              "SP=9\aN=0\aT=0\aO=1\aST=0\aUN=admin\aTL=0.7\aC=Orvell\aD=16/02/06\aT=11:19\a\n");
    EXPECT_EQ(ReadFile("orvell-9.0"),
              "SP=0\aN=7\aT=1\aO=1\aST=1\aUN=admin\aD=16/02/06\aT=11:19\a\n");
    // Owner-only, whatever the umask.
    for (const char* name : {"master-0.0", "orvell-9.0"}) {
        struct stat st;
        ASSERT_EQ(stat(PathOf(name).c_str(), &st), 0);
        // Only the permission bits are compared; masking with 0777 drops the file-type bits that
        // st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
    }

    // A second release appends to the same master file, in the caller's case.
    HIST__FILE f = Release("ORVELL", 8, 1);
    Handle h;
    ASSERT_EQ(HistOpen(&h.cb, &f, HIST_MODE_APPEND, 0), HIST_OK);
    HIST__ITEM rec2 = Record(HIST_TYPE_PR, HIST_OP_INSTALL, 2, 31);
    rec2.Status = HIST_STATUS_B;
    ASSERT_EQ(HistAppend(h.cb, &rec2), HIST_OK);
    EXPECT_EQ(ReadFile("master-0.0"),
              "SP=9\aN=0\aT=0\aO=1\aST=0\aUN=admin\aTL=0.7\aC=Orvell\aD=16/02/06\aT=11:19\a\n"
              "SP=8\aN=1\aT=0\aO=1\aST=0\aUN=admin\aTL=2.31\aC=ORVELL\aD=16/02/06\aT=11:19\a\n");
    EXPECT_EQ(ReadFile("orvell-8.1"),
              "SP=2\aN=31\aT=1\aO=1\aST=4\aUN=admin\aD=16/02/06\aT=11:19\a\n");
}

// Shows the key order SP, N, T, O, ST, UN, TL, BL, C, D, T, then the FD, FF and RF lists. Empty
// strings, such as the user name and bespoke id, are left out, as is the empty list entry.
// Installed and Display appear nowhere in the written line. Status V is ST=2 and an FX record is
// T=5.
TEST_F(AppendTest, EveryFieldInOrderAndEmptyValuesLeftOut) {
    char* details[] = {const_cast<char*>("bin/a"), const_cast<char*>(""),
                       const_cast<char*>("lib/c"), const_cast<char*>("doc/b"), nullptr};
    char* faults[] = {const_cast<char*>("QX-1"), nullptr};
    char* required[] = {const_cast<char*>("9.0.1.0003"), const_cast<char*>("9.0.1.0004"), nullptr};
    HIST__ITEM rec = Record(HIST_TYPE_FX, HIST_OP_INSTALL, 1, 12);
    rec.Status = HIST_STATUS_V;
    rec.UserName = const_cast<char*>("");
    rec.TargetLocation = const_cast<char*>("D:\\orv");
    rec.BackupLocation = const_cast<char*>("/bk");
    rec.BespokeID = const_cast<char*>("");
    rec.Comment = const_cast<char*>("why");
    rec.FixDetails = details;
    rec.FaultsFixed = faults;
    rec.RequiredFixes = required;
    rec.Installed = 1;
    rec.Display = 1;
    // The release file is created empty first; AppendOne opens with existing set to 0.
    WriteFile("orvell-9.0", "");
    ASSERT_EQ(AppendOne(rec), HIST_OK);
    EXPECT_EQ(ReadFile("orvell-9.0"),
              "SP=1\aN=12\aT=5\aO=1\aST=2\aTL=D:\\orv\aBL=/bk\aC=why\aD=16/02/06\aT=11:19\a"
              "FD=bin/a\aFD=lib/c\aFD=doc/b\aFF=QX-1\aRF=9.0.1.0003\aRF=9.0.1.0004\a\n");
    EXPECT_FALSE(Exists("master-0.0"));  // only product records touch the master file

    Handle h;
    HIST__FILE f = Release("Orvell", 9, 0);
    ASSERT_EQ(HistOpen(&h.cb, &f, HIST_MODE_READ, 1), HIST_OK);
    ASSERT_EQ(h.count(), 1);
    // On reading back, a left-out value comes back as a null pointer rather than an empty string.
    EXPECT_EQ(h.item(0)->UserName, nullptr);
    EXPECT_EQ(h.item(0)->BespokeID, nullptr);
    EXPECT_STREQ(h.item(0)->FixDetails[2], "doc/b");
    // The dropped empty entry shortens the list: three details remain, then the terminating null.
    EXPECT_EQ(h.item(0)->FixDetails[3], nullptr);
}

// Four long values, 2199 characters of data in all, must survive two appends and a read. The
// 999-character comment is accepted, while the 1000-character value in the refusal test is
// rejected, so the length bound lies between them.
TEST_F(AppendTest, LargeRecordIsWrittenWholeAndReadsBack) {
    const std::string a(400, 'a'), b(400, 'b'), c(400, 'c'), d(999, 'd');
    HIST__ITEM rec = Record(HIST_TYPE_SP, HIST_OP_INSTALL, 1, 9);
    rec.TargetLocation = const_cast<char*>(a.c_str());
    rec.BackupLocation = const_cast<char*>(b.c_str());
    rec.BespokeID = const_cast<char*>(c.c_str());
    rec.Comment = const_cast<char*>(d.c_str());
    WriteFile("orvell-9.0", "");
    ASSERT_EQ(AppendOne(rec), HIST_OK);
    ASSERT_EQ(AppendOne(rec), HIST_OK);
    Handle h;
    HIST__FILE f = Release("Orvell", 9, 0);
    ASSERT_EQ(HistOpen(&h.cb, &f, HIST_MODE_READ, 1), HIST_OK);
    ASSERT_EQ(h.count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(h.item(i)->TargetLocation, a);
        EXPECT_EQ(h.item(i)->BackupLocation, b);
        EXPECT_EQ(h.item(i)->BespokeID, c);
        EXPECT_EQ(h.item(i)->Comment, d);
    }
}

TEST_F(AppendTest, DateAndTimeRules) {
    WriteFile("orvell-9.0", "");
    // A date without a time is refused.
    for (const char* time : {static_cast<const char*>(nullptr), ""}) {
        HIST__ITEM rec = Record(HIST_TYPE_FX, HIST_OP_INSTALL, 1, 5);
        rec.Time = const_cast<char*>(time);
        EXPECT_EQ(AppendOne(rec), HIST_ERR_NO_TIME);
    }
    // So is a product record, before the master file is touched.
    HIST__ITEM pr = Record(HIST_TYPE_PR, HIST_OP_INSTALL, 0, 7);
    pr.Time = nullptr;
    // For a product record the time check comes before the master write, so neither file is
    // touched.
    EXPECT_EQ(AppendOne(pr), HIST_ERR_NO_TIME);
    EXPECT_EQ(ReadFile("orvell-9.0"), "");
    EXPECT_FALSE(Exists("master-0.0"));

    // Without a date the current date and time are used, replacing a given time.
    char givenTime[] = "99:99";
    char emptyDate[] = "";
    HIST__ITEM rec = Record(HIST_TYPE_PR, HIST_OP_INSTALL, 0, 7);
    // An empty date makes HistAppend take the current date and time, replacing both pointers in
    // the record, even though a time was given.
    rec.Date = emptyDate;
    rec.Time = givenTime;
    ASSERT_EQ(AppendOne(rec), HIST_OK);
    ASSERT_NE(rec.Date, emptyDate);
    ASSERT_NE(rec.Time, givenTime);
    EXPECT_STREQ(givenTime, "99:99");  // the caller's string is left alone
    EXPECT_TRUE(std::regex_match(rec.Date, std::regex(R"(\d\d/\d\d/\d\d)"))) << rec.Date;
    EXPECT_TRUE(std::regex_match(rec.Time, std::regex(R"(\d\d:\d\d)"))) << rec.Time;
    // The same generated date and time must end both the release record and the master record.
    const std::string when = std::string("D=") + rec.Date + "\aT=" + rec.Time + "\a\n";
    EXPECT_EQ(ReadFile("orvell-9.0"), "SP=0\aN=7\aT=1\aO=1\aST=1\aUN=admin\a" + when);
    EXPECT_EQ(ReadFile("master-0.0"),
              "SP=9\aN=0\aT=0\aO=1\aST=0\aUN=admin\aTL=0.7\aC=Orvell\a" + when);
    FreeGenerated(rec, emptyDate, givenTime);
}

// SS, SE and CU records cannot be uninstalled. Each is refused with HIST_ERR_OPERATION and nothing
// is written.
TEST_F(AppendTest, GroupMarkersAndCuCannotBeUninstalled) {
    WriteFile("orvell-9.0", "");
    for (int type : {HIST_TYPE_SS, HIST_TYPE_SE, HIST_TYPE_CU}) {
        HIST__ITEM rec = Record(type, HIST_OP_UNINSTALL, 1, 0);
        EXPECT_EQ(AppendOne(rec), HIST_ERR_OPERATION) << type;
    }
    EXPECT_EQ(ReadFile("orvell-9.0"), "");
    HIST__ITEM rec = Record(HIST_TYPE_CU, HIST_OP_INSTALL, 0, 1);
    // With no status letter the record is written with ST=0; a CU record is type 6.
    rec.Status = HIST_STATUS_NONE;
    EXPECT_EQ(AppendOne(rec), HIST_OK);
    EXPECT_EQ(ReadFile("orvell-9.0"),
              "SP=0\aN=1\aT=6\aO=1\aST=0\aUN=admin\aD=16/02/06\aT=11:19\a\n");
}

// Removing a product appends an O=2 record to the master and deletes the release file. The master
// record carries TL=0.0, from the uninstall record's sp 0 and number 0.
TEST_F(AppendTest, ProductUninstallRecordsInMasterAndDeletesTheFile) {
    HIST__ITEM inst = Record(HIST_TYPE_PR, HIST_OP_INSTALL, 0, 7);
    ASSERT_EQ(AppendOne(inst), HIST_OK);
    HIST__FILE f = Release("Orvell", 9, 0);
    Handle h;
    // Opened with existing set to 1: the release file must already be there, having been created
    // by the install above.
    ASSERT_EQ(HistOpen(&h.cb, &f, HIST_MODE_APPEND, 1), HIST_OK);
    HIST__ITEM rem = Record(HIST_TYPE_PR, HIST_OP_UNINSTALL, 0, 0);
    rem.UserName = const_cast<char*>("root");
    // The trace flag is switched on only around this call, so its "Unlink" line can be captured
    // from stdout. It is reset afterwards so later tests print nothing.
    HistSetDebug(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(HistAppend(h.cb, &rem), HIST_OK);
    std::string trace = testing::internal::GetCapturedStdout();
    HistSetDebug(0);
    // After the deletion the handle's descriptor is -1, so a further append through it fails with
    // HIST_ERR_WRITE.
    EXPECT_EQ(h.cb->FD, -1);
    EXPECT_FALSE(Exists("orvell-9.0"));
    EXPECT_NE(trace.find("Unlink " + PathOf("orvell-9.0")), std::string::npos) << trace;
    EXPECT_EQ(ReadFile("master-0.0"),
              "SP=9\aN=0\aT=0\aO=1\aST=0\aUN=admin\aTL=0.7\aC=Orvell\aD=16/02/06\aT=11:19\a\n"
              "SP=9\aN=0\aT=0\aO=2\aST=0\aUN=root\aTL=0.0\aC=Orvell\aD=16/02/06\aT=11:19\a\n");

    // The handle can still be closed; it writes nothing more.
    HIST__ITEM fx = Record(HIST_TYPE_FX, HIST_OP_INSTALL, 1, 1);
    EXPECT_EQ(HistAppend(h.cb, &fx), HIST_ERR_WRITE);
    HIST__CB* cb = nullptr;
    // With existing set to 1, a release whose file is gone cannot be opened for reading.
    EXPECT_EQ(HistOpen(&cb, &f, HIST_MODE_READ, 1), HIST_ERR_OPEN);

    // Removing a release whose file is already gone: nothing to delete, so
    // the master's record and success.
    Handle again;
    // Opening with existing set to 0 succeeds even though the file is gone. Removal then has no
    // file to delete, still records to the master and returns success, which makes three master
    // lines.
    ASSERT_EQ(HistOpen(&again.cb, &f, HIST_MODE_APPEND, 0), HIST_OK);
    EXPECT_EQ(HistAppend(again.cb, &rem), HIST_OK);
    const std::string master = ReadFile("master-0.0");
    EXPECT_EQ(std::count(master.begin(), master.end(), '\n'), 3);
}

TEST_F(AppendTest, MasterFailureStopsTheProductRecord) {
    // A directory in the master file's place makes it impossible to open for writing.
    std::filesystem::create_directory(PathOf("master-0.0"));  // cannot be opened for writing
    WriteFile("orvell-9.0", "");
    HIST__ITEM rec = Record(HIST_TYPE_PR, HIST_OP_INSTALL, 0, 7);
    EXPECT_EQ(AppendOne(rec), HIST_ERR_MASTER);
    HIST__ITEM rem = Record(HIST_TYPE_PR, HIST_OP_UNINSTALL, 0, 0);
    // Both install and uninstall fail with HIST_ERR_MASTER. The release file is neither written
    // nor deleted, so the master record comes first.
    EXPECT_EQ(AppendOne(rem), HIST_ERR_MASTER);
    EXPECT_TRUE(Exists("orvell-9.0"));
    EXPECT_EQ(ReadFile("orvell-9.0"), "");
}

TEST_F(AppendTest, ValuesThatCannotBeReadBackAreRefused) {
    const std::string tooLong(1000, 'x');
    char* bellList[] = {const_cast<char*>("ok"), const_cast<char*>("b\ad"), nullptr};
    char* longList[] = {const_cast<char*>(tooLong.c_str()), nullptr};
    // Each case is a captureless lambda stored as a plain function pointer. The long string and
    // the two lists are therefore passed in as arguments instead of being captured.
    struct Case {
        const char* what;
        void (*set)(HIST__ITEM&, const std::string&, char**, char**);
    } cases[] = {
        {"user", [](HIST__ITEM& r, const std::string&, char**,
                    char**) { r.UserName = const_cast<char*>("ad\amin"); }},
        {"target", [](HIST__ITEM& r, const std::string& l, char**,
                      char**) { r.TargetLocation = const_cast<char*>(l.c_str()); }},
        {"comment", [](HIST__ITEM& r, const std::string&, char**,
                       char**) { r.Comment = const_cast<char*>("\a"); }},
        // A line end inside a value would let a torn record pass for a whole one.
        {"line feed", [](HIST__ITEM& r, const std::string&, char**,
                         char**) { r.Comment = const_cast<char*>("fix for\nthe crash"); }},
        {"carriage return", [](HIST__ITEM& r, const std::string&, char**,
                               char**) { r.BespokeID = const_cast<char*>("b\r"); }},
        {"line feed in a list",
         [](HIST__ITEM& r, const std::string&, char**, char**) {
             // Static, because a captureless lambda cannot capture a local array, and the list
             // must outlive the call that sets it.
             static char* list[] = {const_cast<char*>("bin/a\nbin/b"), nullptr};
             r.FaultsFixed = list;
         }},
        {"time", [](HIST__ITEM& r, const std::string&, char**,
                    char**) { r.Time = const_cast<char*>("11:19\a"); }},
        {"fix details",
         [](HIST__ITEM& r, const std::string&, char** b, char**) { r.FixDetails = b; }},
        {"required fixes",
         [](HIST__ITEM& r, const std::string&, char**, char** l) { r.RequiredFixes = l; }},
    };
    // Both FX and product records are checked. A product record must be refused before the master
    // file is created, which the check that the master does not exist confirms.
    for (int type : {HIST_TYPE_FX, HIST_TYPE_PR}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (type == HIST_TYPE_PR ? " PR" : " FX"));
            // The release file is reset to one whole record each time, so any stray bytes would
            // show in the comparison.
            WriteFile("orvell-9.0", "SP=0\aN=7\aT=1\aO=1\aST=1\a\n");
            HIST__ITEM rec = Record(type, HIST_OP_INSTALL, 1, 3);
            c.set(rec, tooLong, bellList, longList);
            EXPECT_EQ(AppendOne(rec), HIST_ERR_WRITE);
            EXPECT_EQ(ReadFile("orvell-9.0"), "SP=0\aN=7\aT=1\aO=1\aST=1\a\n");
            EXPECT_FALSE(Exists("master-0.0"));
        }
    }
}

// A tail with no final line feed is cut back, and the new record written, only when the tail could
// be the start of one record. Anything else leaves the file untouched with HIST_ERR_FORMAT, and
// readers then fail too.
TEST_F(AppendTest, TornTailIsCutOnlyWhenItCanBeOneRecord) {
    const std::string before = "SP=0\aN=7\aT=1\aO=1\aST=1\a\n";
    const std::string fx = "SP=1\aN=3\aT=5\aO=1\aST=1\aUN=admin\aD=16/02/06\aT=11:19\a\n";
    std::string longTail = "SP=1\aN=9\aT=5\aO=1\a";
    while (longTail.size() < kHistMaxRecord) longTail += "FD=" + std::string(990, 'f') + "\a";
    struct Case {
        const char* what;
        std::string tail;
        int rc;  // 0: the tail is cut and the record follows the whole ones
    } cases[] = {
        {"torn inside a value", "SP=1\aN=9\aT=5\aO=1\aFD=bin/or", 0},
        {"torn inside a key", "SP=1\aN=9\aT=5\aO=1\aF", 0},
        {"torn inside a number", "SP=1\aN=-", 0},
        {"a whole record but its line feed", "SP=1\aN=9\aT=5\aO=1\aD=01/01/06\aT=10:00\a", 0},
        // A value holding a line feed, torn after it: cutting after that line
        // feed would leave the stub before it to fail every reader.
        {"torn after a line feed in a value", "the crash\aD=16/02/06\aT=11:1", HIST_ERR_FORMAT},
        {"lines ended by CR alone", "SP=0\aN=8\aT=5\aO=1\a\rSP=0\aN=9\aT=5\aO=1\a\r",
         HIST_ERR_FORMAT},
        {"fields out of order", "SP=1\aN=9\aT=5\aO=1\aBL=b\aTL=", HIST_ERR_FORMAT},
        {"a hand edit", "# removed by hand", HIST_ERR_FORMAT},
        {"longer than a record can be", longTail, HIST_ERR_FORMAT},
    };
    for (int type : {HIST_TYPE_FX, HIST_TYPE_PR}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (type == HIST_TYPE_PR ? " PR" : " FX"));
            // The master is removed for each case, so that its absence proves a refused product
            // record wrote nothing there.
            std::remove((dir_ + "/master-0.0").c_str());
            WriteFile("orvell-9.0", before + c.tail);
            HIST__ITEM rec = Record(type, HIST_OP_INSTALL, 1, 3);
            EXPECT_EQ(AppendOne(rec), c.rc);
            if (c.rc != 0) {
                // Nothing cut, nothing written, and no master record either.
                EXPECT_EQ(ReadFile("orvell-9.0"), before + c.tail);
                EXPECT_FALSE(Exists("master-0.0"));
                Handle h;
                HIST__FILE f = Release("Orvell", 9, 0);
                EXPECT_EQ(HistOpen(&h.cb, &f, HIST_MODE_READ, 1), HIST_ERR_FORMAT);
            } else if (type == HIST_TYPE_FX) {
                EXPECT_EQ(ReadFile("orvell-9.0"), before + fx);
            } else {
                // For product records only the first 12 characters after the kept record are
                // compared, "SP=1\aN=3\aT=1": 5 for "SP=1\a", 4 for "N=3\a" and 3 for "T=1". This
                // confirms the tail was cut and the type is 1.
                EXPECT_EQ(ReadFile("orvell-9.0").substr(0, before.size() + 12),
                          before + "SP=1\aN=3\aT=1");
            }
        }
    }
}

TEST_F(AppendTest, RecordLongerThanATornTailIsRefused) {
    // kHistMaxRecord/990+1 entries of 990 characters make at least 990 more characters than
    // kHistMaxRecord, before any keys are added, so the record cannot be written whole.
    std::vector<std::string> parts(kHistMaxRecord / 990 + 1, std::string(990, 'p'));
    std::vector<char*> list;
    for (std::string& p : parts) list.push_back(p.data());
    list.push_back(nullptr);
    WriteFile("orvell-9.0", "SP=0\aN=7\aT=1\aO=1\aST=1\a\n");
    HIST__ITEM rec = Record(HIST_TYPE_FX, HIST_OP_INSTALL, 1, 3);
    rec.FixDetails = list.data();
    EXPECT_EQ(AppendOne(rec), HIST_ERR_WRITE);
    EXPECT_EQ(ReadFile("orvell-9.0"), "SP=0\aN=7\aT=1\aO=1\aST=1\a\n");
    // Ending the list after kHistMaxRecord/1000 entries leaves at most 0.99 of kHistMaxRecord in
    // data, plus keys, and the same record is then accepted. rec.FixDetails points into this
    // vector, so the change takes effect.
    list[kHistMaxRecord / 1000] = nullptr;  // a little less: written whole
    EXPECT_EQ(AppendOne(rec), HIST_OK);
}

TEST_F(AppendTest, ShortWriteIsAFailureAndIsCutOff) {
    const std::string before = "SP=0\aN=7\aT=1\aO=1\aST=1\a\n";
    WriteFile("orvell-9.0", before);
    // The file-size limit makes the kernel accept only part of the record;
    // a limit at the current size makes it accept nothing.
    for (rlim_t room : {rlim_t{10}, rlim_t{0}}) {
        // The limit is set in a forked child so it cannot affect the test process. Exit codes: 3
        // if setrlimit fails, 4 if the open fails, 0 only if HistAppend returned HIST_ERR_WRITE,
        // and 1 otherwise.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Ignoring SIGXFSZ makes a write past the limit return short or fail, instead of
            // killing the child.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {before.size() + room, before.size() + room};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(3);
            HIST__FILE f = Release("Orvell", 9, 0);
            HIST__CB* cb = nullptr;
            if (HistOpen(&cb, &f, HIST_MODE_APPEND, 1) != 0) _exit(4);
            HIST__ITEM rec = Record(HIST_TYPE_FX, HIST_OP_INSTALL, 1, 3);
            rec.Comment = const_cast<char*>("a comment long enough to cross the limit");
            int rc = HistAppend(cb, &rec);
            HistClose(cb);
            // _exit ends the child without running the parent's test teardown or flushing its
            // copied buffers.
            _exit(rc == HIST_ERR_WRITE ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "room " << room;
        // Whether part of the record was written or none of it, the file must be back to its
        // original bytes.
        EXPECT_EQ(ReadFile("orvell-9.0"), before) << "room " << room;
    }
    Handle h;
    HIST__FILE f = Release("Orvell", 9, 0);
    // The cut-back file still parses as exactly one whole record.
    EXPECT_EQ(HistOpen(&h.cb, &f, HIST_MODE_READ, 1), HIST_OK);
    EXPECT_EQ(h.count(), 1);
}

TEST_F(AppendTest, AppendWithoutHandleOrRecordFails) {
    HIST__ITEM rec = Record(HIST_TYPE_FX, HIST_OP_INSTALL, 1, 3);
    // A null handle and a null record are both refused with HIST_ERR_WRITE.
    EXPECT_EQ(HistAppend(nullptr, &rec), HIST_ERR_WRITE);
    HIST__FILE f = Release("Orvell", 9, 0);
    Handle h;
    ASSERT_EQ(HistOpen(&h.cb, &f, HIST_MODE_APPEND, 0), HIST_OK);
    EXPECT_EQ(HistAppend(h.cb, nullptr), HIST_ERR_WRITE);
}

// Only the library's own master records reach the master file: no spelling
// of the master identity opens it for appending, a reader never creates it,
// and a handle read from it takes no record.
TEST_F(AppendTest, MasterFileIsWrittenOnlyByTheLibrary) {
    HIST__ITEM inst = Record(HIST_TYPE_PR, HIST_OP_INSTALL, 0, 7);
    ASSERT_EQ(AppendOne(inst), HIST_OK);
    const std::string master = ReadFile("master-0.0");

    // The reserved name is matched without case, so every spelling is refused for appending.
    for (const char* name : {"Master", "MASTER", "master", "mAsTeR"}) {
        SCOPED_TRACE(name);
        for (int existing : {0, 1}) {
            HIST__FILE f = Release(name, 0, 0);
            HIST__CB* cb = nullptr;
            // Refused whatever the existing flag, and the handle pointer is left null.
            EXPECT_EQ(HistOpen(&cb, &f, HIST_MODE_APPEND, existing), HIST_ERR_OPEN);
            EXPECT_EQ(cb, nullptr);
            // Release 9.0 of the reserved name is refused too, and no "master-9.0" appears.
            f.Major = 9;  // any release of the reserved product
            EXPECT_EQ(HistOpen(&cb, &f, HIST_MODE_APPEND, existing), HIST_ERR_OPEN);
            EXPECT_EQ(cb, nullptr);
        }
        HIST__FILE f = Release(name, 0, 0);
        Handle h;
        // Reading the master file is allowed, and it holds the one install record.
        ASSERT_EQ(HistOpen(&h.cb, &f, HIST_MODE_READ, 1), HIST_OK);
        EXPECT_EQ(h.count(), 1);
        HIST__ITEM rem = Record(HIST_TYPE_PR, HIST_OP_UNINSTALL, 0, 0);  // would delete the file
        // A handle opened for reading takes no record. Even a product uninstall, which would
        // delete the file, returns HIST_ERR_OPEN and leaves the master unchanged.
        EXPECT_EQ(HistAppend(h.cb, &rem), HIST_ERR_OPEN);
        HIST__ITEM fx = Record(HIST_TYPE_FX, HIST_OP_INSTALL, 1, 1);
        EXPECT_EQ(HistAppend(h.cb, &fx), HIST_ERR_OPEN);
        EXPECT_EQ(ReadFile("master-0.0"), master);
        EXPECT_FALSE(Exists("master-9.0"));
    }

    // Missing, it is not created empty by a reader; the next product record
    // creates it with its record.
    ASSERT_EQ(unlink(PathOf("master-0.0").c_str()), 0);
    HIST__FILE m = Release("master", 0, 0);
    HIST__CB* cb = nullptr;
    // With existing set to 0, a reader still cannot open a missing master and does not create it.
    EXPECT_EQ(HistOpen(&cb, &m, HIST_MODE_READ, 0), HIST_ERR_OPEN);
    EXPECT_EQ(cb, nullptr);
    EXPECT_FALSE(Exists("master-0.0"));
    // The next product install recreates the master with byte-for-byte the same contents as
    // before.
    ASSERT_EQ(AppendOne(inst), HIST_OK);
    EXPECT_EQ(ReadFile("master-0.0"), master);
}

// A record of a type outside the table could never be selected or removed
// again: refused, nothing written, the master file untouched.
TEST_F(AppendTest, TypesOutsideTheTableAreRefused) {
    HIST__ITEM inst = Record(HIST_TYPE_PR, HIST_OP_INSTALL, 0, 7);
    ASSERT_EQ(AppendOne(inst), HIST_OK);
    const std::string release = ReadFile("orvell-9.0");
    const std::string master = ReadFile("master-0.0");
    // Each of these integers must be refused with HIST_ERR_TYPE, for either operation.
    for (int type : {-1, 0, 7, 100}) {
        for (int op : {HIST_OP_INSTALL, HIST_OP_UNINSTALL}) {
            HIST__ITEM rec = Record(type, op, 1, 3);
            EXPECT_EQ(AppendOne(rec), HIST_ERR_TYPE) << type << " " << op;
        }
    }
    // An operation that is neither install nor uninstall, before anything
    // is written (a product record would write the master's first).
    for (int type : {HIST_TYPE_PR, HIST_TYPE_FX}) {
        // Operations other than install and uninstall are refused with HIST_ERR_OPERATION,
        // including for product records, before any master write.
        for (int op : {-1, 0, 3, 9}) {
            HIST__ITEM rec = Record(type, op, 1, 3);
            EXPECT_EQ(AppendOne(rec), HIST_ERR_OPERATION) << type << " " << op;
        }
    }
    // After every refusal both files must still hold exactly what the first install wrote.
    EXPECT_EQ(ReadFile("orvell-9.0"), release);
    EXPECT_EQ(ReadFile("master-0.0"), master);
}
