// Store paths, opening history files, and the reader's tolerances.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "hist_internal.h"
#include "store_fixture.h"

using FilesTest = StoreTest;

// GetFilePath lowercases the product name and joins major and minor with a dot, so "Orvell" and
// "ORVELL" at 9 and 0 both land on orvell-9.0 in the store directory. The master file follows the
// same scheme with 0.0, while the summary ini file keeps its capitals.
TEST_F(FilesTest, PathsAreLowerCasedReleaseFiles) {
    char buf[HIST_PATH_SIZE];
    HIST__FILE f = Release("Orvell", 9, 0);
    ASSERT_EQ(GetFilePath(buf, sizeof buf, &f), 0);
    EXPECT_EQ(std::string(buf), PathOf("orvell-9.0"));
    f = Release("ORVELL", 9, 0);
    ASSERT_EQ(GetFilePath(buf, sizeof buf, &f), 0);
    EXPECT_EQ(std::string(buf), PathOf("orvell-9.0"));
    GetMasterFile(&f);
    EXPECT_STREQ(f.Name, "Master");
    ASSERT_EQ(GetFilePath(buf, sizeof buf, &f), 0);
    EXPECT_EQ(std::string(buf), PathOf("master-0.0"));
    GetIniFilePath(buf);
    EXPECT_EQ(std::string(buf), PathOf("Summary.ini"));
    ASSERT_EQ(GetHistoryDirectory(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), dir_);

    // Without the override the store is /etc's.
    unsetenv("QMXHIST_BASEDIR");
    // With the override gone, the path falls back to the fixed /etc location, and major 10 with
    // minor 2 gives the suffix "10.2".
    f = Release("Orvell", 10, 2);
    ASSERT_EQ(GetFilePath(buf, sizeof buf, &f), 0);
    EXPECT_STREQ(buf, "/etc/Veldmark/history/orvell-10.2");
}

TEST_F(FilesTest, ProductNameMustBeAFileName) {
    // A name that is not a plain file name opens nothing and creates nothing,
    // even where creating is allowed.
    std::filesystem::create_directories(base_ + "/Veldmark/elsewhere");
    // 100 bytes is one more than the 99-byte name accepted further down, so this name is rejected
    // by its length alone.
    const std::string tooLong(100, 'a');
    // Each name either climbs out of the history directory or holds a separator of either slash
    // kind; "../elsewhere/x" would reach the directory made above if it were resolved as a path.
    const char* bad[] = {"../elsewhere/x", "a/b", "a\\b", "..\\x", tooLong.c_str()};
    for (const char* name : bad) {
        for (int mode : {0, 1}) {
            HIST__FILE f = Release(name, 9, 0);
            // cb starts as a sentinel that is not a real handle, so the check below can tell
            // whether a failed HistOpen wrote to it.
            HIST__CB* cb = reinterpret_cast<HIST__CB*>(0x1);
            EXPECT_EQ(HistOpen(&cb, &f, mode, 0), HIST_ERR_OPEN) << name;
            EXPECT_EQ(cb, reinterpret_cast<HIST__CB*>(0x1)) << "no handle delivered";
        }
    }
    // Both directories stay empty even after mode 0 with a fourth argument of 0, the combination
    // that creates files further down.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    EXPECT_TRUE(std::filesystem::is_empty(base_ + "/Veldmark/elsewhere"));
    HIST__CB* cb = nullptr;
    // A null file description is reported as an open failure too.
    EXPECT_EQ(HistOpen(&cb, nullptr, 0, 0), HIST_ERR_OPEN);

    // 99 bytes is still a name.
    const std::string longest(99, 'b');
    // Opening for append with a 99-byte name succeeds, and the first append creates name-1.0 on
    // disk.
    HIST__FILE f = Release(longest.c_str(), 1, 0);
    Handle h;
    EXPECT_EQ(HistOpen(&h.cb, &f, 0, 0), HIST_OK);
    // The record is zero-initialised, so every field not set below stays null or zero.
    HIST__ITEM rec{};
    rec.Type = HIST_TYPE_CU;
    rec.Operation = HIST_OP_INSTALL;
    rec.Date = const_cast<char*>("16/02/06");
    rec.Time = const_cast<char*>("11:19");
    EXPECT_EQ(HistAppend(h.cb, &rec), HIST_OK);
    EXPECT_TRUE(Exists(longest + "-1.0"));
}

TEST_F(FilesTest, OpenModesAndMissingFiles) {
    HIST__FILE f = Release("Orvell", 9, 0);
    {
        HIST__CB* cb = nullptr;
        // Only 0 and 1 are accepted as the third argument. The values 2 and -1 fail with the mode
        // error, whatever the fourth argument is, and no file appears.
        EXPECT_EQ(HistOpen(&cb, &f, 2, 0), HIST_ERR_OPEN_MODE);
        EXPECT_EQ(HistOpen(&cb, &f, -1, 1), HIST_ERR_OPEN_MODE);
        EXPECT_EQ(cb, nullptr);
        EXPECT_FALSE(Exists("orvell-9.0"));
    }
    {
        HIST__CB* cb = nullptr;
        // With the fourth argument set to 1 a missing file is an open error in both modes, and no
        // handle is returned.
        EXPECT_EQ(HistOpen(&cb, &f, 1, 1), HIST_ERR_OPEN);  // missing, must exist
        EXPECT_EQ(cb, nullptr);
        EXPECT_EQ(HistOpen(&cb, &f, 0, 1), HIST_ERR_OPEN);
        EXPECT_EQ(cb, nullptr);
        EXPECT_FALSE(Exists("orvell-9.0"));
    }
    {
        Handle h;  // missing, appending: the first append creates it
        ASSERT_EQ(HistOpen(&h.cb, &f, 0, 0), HIST_OK);
        // An FD of -1 shows that no file is open yet, because the file is only created by the
        // first append.
        EXPECT_EQ(h.cb->FD, -1);
        EXPECT_STREQ(h.cb->Details.Name, "Orvell");
        // Details.Name is a separate copy held by the handle, so later changes to the caller's
        // HIST__FILE do not reach it.
        EXPECT_NE(h.cb->Details.Name, f.Name);  // the handle's own copy
        EXPECT_EQ(h.cb->Details.Major, 9);
        EXPECT_EQ(h.count(), 0);
        EXPECT_FALSE(Exists("orvell-9.0"));
        HIST__ITEM* it = nullptr;
        EXPECT_EQ(HistDaNext(&h.cb->ItemArray, reinterpret_cast<void**>(&it)), 0);
    }
    WriteFile("orvell-9.0", "");
    {
        Handle h;  // exists but empty: reading fails with HIST_ERR_READ, handle delivered
        // An existing but empty file is a read error, yet a handle is still delivered, so the
        // caller holds it despite the error code.
        EXPECT_EQ(HistOpen(&h.cb, &f, 1, 1), HIST_ERR_READ);
        ASSERT_NE(h.cb, nullptr);
    }
    {
        HIST__FILE g = Release("Other", 1, 2);
        Handle h;  // missing, reading, may create: read as empty, not created
        // Reading a missing file with creation allowed behaves like reading an empty one: a read
        // error and a handle come back, and no file is left behind.
        EXPECT_EQ(HistOpen(&h.cb, &g, 1, 0), HIST_ERR_READ);
        ASSERT_NE(h.cb, nullptr);
        EXPECT_FALSE(Exists("other-1.2"));
    }
    {
        // Creation fails: no history directory.
        std::filesystem::remove_all(dir_);
        HIST__CB* cb = nullptr;
        // Once the history directory is removed, an append open that may create fails with the
        // create error, not the open error.
        EXPECT_EQ(HistOpen(&cb, &f, 0, 0), HIST_ERR_CREATE);
        EXPECT_EQ(cb, nullptr);
    }
}

class ReaderTest : public StoreTest {
  protected:
    // Load writes the given bytes to orvell-9.0 and opens it for reading in must-exist mode. It
    // returns HistOpen's code, so each test checks the parse result and the loaded handle
    // together.
    int Load(const std::string& bytes, Handle& h) {
        WriteFile("orvell-9.0", bytes);
        HIST__FILE f = Release("Orvell", 9, 0);
        return HistOpen(&h.cb, &f, 1, 1);
    }
};

TEST_F(ReaderTest, FullRecordLoadsEveryField) {
    Handle h;
    // Every field is key=value ended by a BEL. FD, FF and RF may repeat and are collected in order
    // into null-terminated lists. T appears twice: the first, 5, is read as the Type and the
    // second, 11:19, as the Time, so a field's position decides which one it fills.
    ASSERT_EQ(Load("SP=1\aN=7\aT=5\aO=2\aST=3\aUN=admin\aTL=D:\\orv\aBL=/bk\aBI=cust7\a"
                   "C=a comment\aD=16/02/06\aT=11:19\aFD=a\aFD=b\aFF=QX-1\aRF=9.0.1.0003\a\n",
                   h),
              0);
    ASSERT_EQ(h.count(), 1);
    const HIST__ITEM* it = h.item(0);
    EXPECT_EQ(it->ServicePack, 1);
    EXPECT_EQ(it->Number, 7);
    EXPECT_EQ(it->Type, 5);
    EXPECT_EQ(it->Operation, 2);
    EXPECT_EQ(it->Status, 3);
    EXPECT_STREQ(it->UserName, "admin");
    EXPECT_STREQ(it->TargetLocation, "D:\\orv");
    EXPECT_STREQ(it->BackupLocation, "/bk");
    EXPECT_STREQ(it->BespokeID, "cust7");
    EXPECT_STREQ(it->Comment, "a comment");
    EXPECT_STREQ(it->Date, "16/02/06");
    EXPECT_STREQ(it->Time, "11:19");
    ASSERT_NE(it->FixDetails, nullptr);
    EXPECT_STREQ(it->FixDetails[0], "a");
    EXPECT_STREQ(it->FixDetails[1], "b");
    EXPECT_EQ(it->FixDetails[2], nullptr);
    ASSERT_NE(it->FaultsFixed, nullptr);
    EXPECT_STREQ(it->FaultsFixed[0], "QX-1");
    EXPECT_EQ(it->FaultsFixed[1], nullptr);
    ASSERT_NE(it->RequiredFixes, nullptr);
    EXPECT_STREQ(it->RequiredFixes[0], "9.0.1.0003");
    EXPECT_EQ(it->RequiredFixes[1], nullptr);
    EXPECT_EQ(h.cb->Pos, 0);
    EXPECT_EQ(h.cb->Item, 0);
}

TEST_F(ReaderTest, OptionalFieldsAbsent) {
    Handle h;
    // The first record has only the four header fields, so each text and list pointer stays null
    // rather than pointing at an empty string. The second record shows that a list ends in null
    // right after its last repeat.
    ASSERT_EQ(Load("SP=0\aN=5\aT=5\aO=1\a\nSP=1\aN=2\aT=2\aO=1\aFD=x\aFD=y\aRF=9.0.0.0005\a\n", h),
              0);
    ASSERT_EQ(h.count(), 2);
    const HIST__ITEM* a = h.item(0);
    EXPECT_EQ(a->Status, 1);  // no ST means status T
    for (const char* s : {a->UserName, a->TargetLocation, a->BackupLocation, a->BespokeID,
                          a->Comment, a->Date, a->Time}) {
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(a->FixDetails, nullptr);
    EXPECT_EQ(a->FaultsFixed, nullptr);
    EXPECT_EQ(a->RequiredFixes, nullptr);
    const HIST__ITEM* b = h.item(1);
    ASSERT_NE(b->FixDetails, nullptr);
    EXPECT_STREQ(b->FixDetails[1], "y");
    EXPECT_EQ(b->FixDetails[2], nullptr);
    EXPECT_EQ(b->FaultsFixed, nullptr);
    ASSERT_NE(b->RequiredFixes, nullptr);
    EXPECT_EQ(b->RequiredFixes[1], nullptr);
}

TEST_F(ReaderTest, LineEndTolerances) {
    const std::string r1 = "SP=0\aN=7\aT=1\aO=1\aST=1\aUN=admin\a";
    const std::string r2 = "SP=1\aN=9\aT=2\aO=1\aST=2\aD=01/02/03\aT=04:05\a";
    struct Case {
        const char* what;
        std::string bytes;
        int rc;
        int records;
    } cases[] = {
        {"LF", r1 + "\n" + r2 + "\n", 0, 2},
        {"CRLF", r1 + "\r\n" + r2 + "\r\n", 0, 2},
        // A record exists once its line feed is written: what follows the
        // last one is a record torn by a writer that died, and is never read,
        // whole-looking or not. Only what can be the start of one record as
        // the writer writes it passes for that; anything else is damage.
        {"no final LF", r1 + "\n" + r2, 0, 1},
        {"no final LF, CR", r1 + "\r\n" + r2 + "\r", HIST_ERR_FORMAT, 1},
        {"torn after a BEL", r1 + "\nSP=1\aN=9\aT=5\aO=1\a", 0, 1},
        {"torn inside a value", r1 + "\nSP=1\aN=9\aT=5\aO=1\aFD=bin/or", 0, 1},
        {"torn first record", "SP=1\aN=9\aT=5\aO=1\aFD=a\a", 0, 0},
        {"CR line ends", r1 + "\r" + r2 + "\r", HIST_ERR_FORMAT, 0},
        {"torn after a line feed in a value", r1 + "\nSP=1\aN=9\aT=5\aO=1\aC=fix for\nthe cr",
         HIST_ERR_FORMAT, 2},
        {"one trailing byte", r1 + "\n" + r2 + "\n\n", 0, 2},
        {"two trailing bytes", r1 + "\n" + r2 + "\nzz", HIST_ERR_FORMAT, 2},
        {"three blank lines", r1 + "\n" + r2 + "\n\n\n\n", HIST_ERR_FORMAT, 2},
        {"blank lines between records", r1 + "\n\n\n \t\n" + r2 + "\n", 0, 2},
        {"leading blank lines", "\n\n" + r1 + "\n", 0, 1},
        {"numbers with blanks and signs", "SP= +1\aN=-2\aT=\n5\aO=1\aST= 2\a\n", 0, 1},
        {"one byte file", "x", HIST_ERR_FORMAT, 0},
        {"two byte file", "\n\n", 0, 0},
        {"three byte file", "abc", HIST_ERR_FORMAT, 0},
        {"three bytes and a line feed", "abc\n", HIST_ERR_FORMAT, 0},
        {"BL before TL", "SP=0\aN=5\aT=5\aO=1\aBL=b\aTL=t\a\n", HIST_ERR_FORMAT, 1},
        {"unknown key", r1 + "\nSP=0\aN=5\aT=5\aO=1\aXX=1\a\n", HIST_ERR_FORMAT, 2},
        {"header incomplete", "SP=0\aN=5\aT=5\a\n", HIST_ERR_FORMAT, 0},
        {"header without final BEL", "SP=0\aN=5\aT=5\aO=1\n", HIST_ERR_FORMAT, 0},
        {"number missing", "SP=\aN=5\aT=5\aO=1\a\n", HIST_ERR_FORMAT, 0},
        {"empty text value", "SP=0\aN=5\aT=5\aO=1\aUN=\a\n", HIST_ERR_FORMAT, 1},
        {"value without closing BEL", "SP=0\aN=5\aT=5\aO=1\aUN=admin\n", HIST_ERR_FORMAT, 1},
        {"NUL inside a value", std::string("SP=0\aN=5\aT=5\aO=1\aUN=ad\0min\a\n", 28),
         HIST_ERR_FORMAT, 1},
    };
    // A record is kept once its header parses; a stray field is found when the
    // next record's header fails to parse, so the record before it stays.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h;
        // For the "no final LF" case, r1 ends in a line feed and counts, while r2 has none and is
        // dropped as torn, giving 0 with one record. Adding a trailing CR after r2 cannot be the
        // start of a record as a writer writes it, so that case becomes a format error, and r1 is
        // still kept.
        EXPECT_EQ(Load(c.bytes, h), c.rc);
        ASSERT_NE(h.cb, nullptr);  // delivered on success and on HIST_ERR_FORMAT
        // The count is checked on format errors too, because records parsed before the damage
        // remain in the handle.
        EXPECT_EQ(h.count(), c.records);
    }
}

TEST_F(ReaderTest, ValuesKeepTheirBytes) {
    // A line feed or carriage return inside a value belongs to the value; only
    // BEL ends it. A value of 999 bytes loads; 1000 bytes cannot be a value.
    const std::string v999(999, 'v');
    Handle h;
    // UN holds LF and CR bytes, C is 999 bytes long and D holds bytes outside ASCII. All three are
    // stored unchanged, because only a BEL closes a value.
    ASSERT_EQ(Load("SP=0\aN=5\aT=5\aO=1\aUN=two\nlines\r\aC=" + v999 + "\aD=\xe9t\xe9\a\n", h), 0);
    ASSERT_EQ(h.count(), 1);
    EXPECT_STREQ(h.item(0)->UserName, "two\nlines\r");
    EXPECT_EQ(std::string(h.item(0)->Comment), v999);
    EXPECT_STREQ(h.item(0)->Date, "\xe9t\xe9");

    Handle h2;
    // The 1000-byte FD value in the second record fails the load, but the first record survives,
    // so the count is 1.
    EXPECT_EQ(
        Load("SP=0\aN=5\aT=5\aO=1\a\nSP=0\aN=6\aT=5\aO=1\aFD=" + std::string(1000, 'w') + "\a\n",
             h2),
        HIST_ERR_FORMAT);
    EXPECT_EQ(h2.count(), 1);
}

TEST_F(ReaderTest, TraceShowsEachRecordLine) {
    // The debug switch is global, so it is set back to 0 below to keep later tests quiet.
    HistSetDebug(1);
    testing::internal::CaptureStdout();
    {
        Handle h;
        // Each record line is traced with its BELs shown as '|' and its own line end kept. The
        // second line has "Qxy" where a key belongs, and the trace then prints "xy" followed by
        // "Format error".
        EXPECT_EQ(Load("SP=0\aN=5\aT=5\aO=1\a\r\nSP=1\aN=2\aT=5\aO=1\aQxy\n", h), HIST_ERR_FORMAT);
    }
    std::string out = testing::internal::GetCapturedStdout();
    HistSetDebug(0);
    EXPECT_EQ(out, "Opening " + PathOf("orvell-9.0") +
                       "\n"
                       "Processing history records\n"
                       "SP=0|N=5|T=5|O=1|\r\n"
                       "SP=1|N=2|T=5|O=1|Qxy\n"
                       "xy\n"
                       "Format error\n");
}

TEST_F(ReaderTest, TraceOfOpenFailures) {
    HIST__FILE f = Release("Orvell", 9, 0);
    HistSetDebug(1);
    testing::internal::CaptureStdout();
    HIST__CB* cb = nullptr;
    EXPECT_EQ(HistOpen(&cb, &f, 1, 1), HIST_ERR_OPEN);
    WriteFile("orvell-9.0", "");
    Handle h;
    EXPECT_EQ(HistOpen(&h.cb, &f, 1, 1), HIST_ERR_READ);
    std::string out = testing::internal::GetCapturedStdout();
    HistSetDebug(0);
    const std::string opening = "Opening " + PathOf("orvell-9.0") + "\n";
    // The zero-length message ends without a line feed, unlike the other trace lines.
    EXPECT_EQ(out, opening + "Open failed 2\n" + opening + "Read failed - zero length file");

    // Quiet when the switch is off.
    testing::internal::CaptureStdout();
    // This open gets the read error but still writes a handle into cb. That handle is not wrapped
    // in a Handle, so HistClose releases it by hand.
    EXPECT_EQ(HistOpen(&cb, &f, 1, 1), HIST_ERR_READ);
    HistClose(cb);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(FilesTest, ReadingADirectoryFailsCleanly) {
    std::filesystem::create_directory(PathOf("orvell-9.0"));
    HIST__FILE f = Release("Orvell", 9, 0);
    HIST__CB* cb = nullptr;
    // Opening a directory for reading fails at the open step, with errno left at EISDIR. The
    // append mode with must-exist fails the same way.
    EXPECT_EQ(HistOpen(&cb, &f, 1, 1), HIST_ERR_OPEN);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(HistOpen(&cb, &f, 0, 1), HIST_ERR_OPEN);
    EXPECT_EQ(cb, nullptr);
}

TEST_F(FilesTest, OpenMasterReadsTheMasterFileOnly) {
    HIST__CB* cb = nullptr;
    // HistOpenMaster only reads: a missing master file is an open error and is never created.
    EXPECT_EQ(HistOpenMaster(&cb), HIST_ERR_OPEN);  // never created by reading
    EXPECT_FALSE(Exists("master-0.0"));
    WriteFile("master-0.0", "SP=9\aN=0\aT=0\aO=1\aST=0\aC=Orvell\a\n");
    Handle h;
    ASSERT_EQ(HistOpenMaster(&h.cb), HIST_OK);
    EXPECT_STREQ(h.cb->Details.Name, "Master");
    ASSERT_EQ(h.count(), 1);
    EXPECT_STREQ(h.item(0)->Comment, "Orvell");
    // The explicit ST=0 gives status 0 instead of the 1 that a record without ST gets.
    EXPECT_EQ(h.item(0)->Status, 0);
    // HistClose is expected to accept a null handle without effect.
    HistClose(nullptr);
}
