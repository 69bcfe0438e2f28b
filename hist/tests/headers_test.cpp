// The flat queries ask the reader for the record headers only, traced or
// not; HistOpen asks it for whole records. Both must give the same answers,
// on random histories and on the reader's edge cases (among them the long
// records and window edges of an earlier reader that read through a moving
// window).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hist_internal.h"
#include "select_internal.h"
#include "store_fixture.h"

namespace {

int Pick(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

std::string Field(const char* key, const std::string& value) {
    return std::string(key) + "=" + value + "\a";
}

// A random value of `len` bytes that a record can hold (no BEL, no NUL; line
// ends allowed).
std::string Value(std::mt19937& rng, int len) {
    static const char kBytes[] = "abcXYZ019/:.-_ \n\r\xe9";
    std::string v;
    for (int i = 0; i < len; ++i) v.push_back(kBytes[Pick(rng, 0, sizeof kBytes - 2)]);
    return v;
}

// One record as the library writes it, with now and then the liberties the
// reader allows: no ST, blanks and signs in numbers, CRLF, blank lines.
std::string RandomRecord(std::mt19937& rng, int longest) {
    static const int kTypes[] = {
        HIST_TYPE_PR, HIST_TYPE_SP, HIST_TYPE_SS, HIST_TYPE_SE, HIST_TYPE_FX,
        HIST_TYPE_FX, HIST_TYPE_FX, HIST_TYPE_FX, HIST_TYPE_CU, 7};
    const int type = kTypes[Pick(rng, 0, 9)];
    const int op = Pick(rng, 0, 9) < 7 ? 1 : (Pick(rng, 0, 9) < 9 ? 2 : 3);
    std::string r;
    if (Pick(rng, 0, 19) == 0) r += "\n \t";
    char head[160];
    if (Pick(rng, 0, 29) == 0) {
        std::snprintf(head, sizeof head, "SP= +%d\aN=%d\aT=\n%d\aO=%d\a", Pick(rng, 0, 3),
                      Pick(rng, 0, 40), type, op);
    } else {
        std::snprintf(head, sizeof head, "SP=%d\aN=%d\aT=%d\aO=%d\a", Pick(rng, 0, 3),
                      Pick(rng, 0, 40), type, op);
    }
    r += head;
    if (Pick(rng, 0, 9) != 0) r += Field("ST", std::to_string(Pick(rng, 0, 4)));
    static const char* const kText[] = {"UN", "TL", "BL", "BI", "C", "D", "T"};
    for (const char* key : kText) {
        if (Pick(rng, 0, 2) == 0) r += Field(key, Value(rng, Pick(rng, 1, longest)));
    }
    static const char* const kLists[] = {"FD", "FF", "RF"};
    for (const char* key : kLists) {
        for (int n = Pick(rng, 0, 3) == 0 ? Pick(rng, 1, 4) : 0; n > 0; --n) {
            r += Field(key, Value(rng, Pick(rng, 1, longest)));
        }
    }
    r += Pick(rng, 0, 7) == 0 ? "\r\n" : "\n";
    return r;
}

// A history of `records` records; with `spoil`, some byte near the end of a
// record is replaced, so that loading may stop there with HIST_ERR_FORMAT.
std::string RandomHistory(std::mt19937& rng, int records, int longest, bool spoil) {
    std::string text;
    for (int i = 0; i < records; ++i) text += RandomRecord(rng, longest);
    if (spoil && !text.empty()) {
        static const char kSpoilers[] = "\aX=\0\n5";
        const size_t at = static_cast<size_t>(
            Pick(rng, static_cast<int>(text.size() * 3 / 4), static_cast<int>(text.size()) - 1));
        text[at] = kSpoilers[Pick(rng, 0, sizeof kSpoilers - 2)];
    }
    if (Pick(rng, 0, 9) == 0) text += Pick(rng, 0, 1) == 0 ? "\n" : "zz";
    return text;
}

// Loads the file both ways and compares what the flat queries rely on.
class HeadersTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Records removing SS, SE or CU make the replay complain on stderr.
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        StoreTest::TearDown();
    }

    // The records' headers and selections agree with a loaded handle's.
    void ExpectSameRecords(const std::string& what) {
        HIST__FILE f = Release("Orvell", 9, 0);
        Handle h;
        const int full = HistOpen(&h.cb, &f, HIST_MODE_READ, 1);
        HistHeaders headers;
        ASSERT_EQ(HistLoadHeaders(&f, headers), full) << what;
        ASSERT_EQ(headers.fields.size(), static_cast<size_t>(h.count())) << what;
        for (int i = 0; i < h.count(); ++i) {
            const HIST__ITEM* it = h.item(i);
            const HistFields& hf = headers.fields[static_cast<size_t>(i)];
            ASSERT_EQ(hf.type, it->Type) << what << " record " << i;
            ASSERT_EQ(hf.op, it->Operation) << what << " record " << i;
            ASSERT_EQ(hf.sp, it->ServicePack) << what << " record " << i;
            ASSERT_EQ(hf.num, it->Number) << what << " record " << i;
            const HistHeaders::Version* v = headers.VersionOf(static_cast<size_t>(i));
            if (it->Type == HIST_TYPE_PR || it->Type == HIST_TYPE_SP || it->Type == HIST_TYPE_SS) {
                ASSERT_NE(v, nullptr) << what << " record " << i;
                EXPECT_EQ(v->status, it->Status) << what << " record " << i;
                EXPECT_EQ(v->location, it->TargetLocation != nullptr ? it->TargetLocation : "")
                    << what;
            } else {
                EXPECT_EQ(v, nullptr) << what << " record " << i;
            }
        }
        for (int mode : {HIST_FILTER_ALL, HIST_FILTER_CURRENT, HIST_FILTER_FIXES}) {
            HistFilter(h.cb, mode);
            const std::vector<uint8_t> shown = HistSelectRelease(headers.fields, mode);
            ASSERT_EQ(shown.size(), headers.fields.size());
            for (int i = 0; i < h.count(); ++i) {
                ASSERT_EQ(shown[static_cast<size_t>(i)], h.item(i)->Display)
                    << what << " mode " << mode << " record " << i;
            }
        }
    }

    // Every flat query gives the same answer with and without tracing.
    void ExpectSameAnswers(const std::string& what, const std::vector<std::string>& versions) {
        auto both = [&](auto query) {
            HistSetDebug(1);
            ::testing::internal::CaptureStdout();
            const auto traced = query();
            ::testing::internal::GetCapturedStdout();
            HistSetDebug(0);
            return std::make_pair(traced, query());
        };
        for (const std::string& v : versions) {
            for (const char* type : {"FX", "PR", "SP", "CU"}) {
                auto [traced, quiet] =
                    both([&] { return HistQueryFlat("Orvell", v.c_str(), type); });
                EXPECT_EQ(quiet, traced) << what << " " << type << " " << v;
            }
        }
        auto [traced, quiet] = both([&] {
            char current[HIST_VERSION_BUF_SIZE] = "-";
            char location[HIST_LOCATION_BUF_SIZE] = "-";
            const int rc = HistGetLatestFlat(current, location, "Orvell", "T9.0");
            return std::to_string(rc) + " " + current + " " + location;
        });
        EXPECT_EQ(quiet, traced) << what;
    }

    // A whole file read at once (as tracing does) and one read through the
    // moving window give the same records, every string included.
    void ExpectSameWindowedLoad(const std::string& what) {
        HIST__FILE f = Release("Orvell", 9, 0);
        Handle whole;
        HistSetDebug(1);
        ::testing::internal::CaptureStdout();
        const int rcWhole = HistOpen(&whole.cb, &f, HIST_MODE_READ, 1);
        ::testing::internal::GetCapturedStdout();
        HistSetDebug(0);
        Handle windowed;
        ASSERT_EQ(HistOpen(&windowed.cb, &f, HIST_MODE_READ, 1), rcWhole) << what;
        ASSERT_EQ(windowed.count(), whole.count()) << what;
        auto text = [](const char* s) {
            return s != nullptr ? std::string(s) : std::string("(none)");
        };
        auto list = [&](char** l) {
            std::string all;
            for (char** p = l; p != nullptr && *p != nullptr; ++p) all += text(*p) + "|";
            return l == nullptr ? std::string("(none)") : all;
        };
        for (int i = 0; i < whole.count(); ++i) {
            const HIST__ITEM* a = whole.item(i);
            const HIST__ITEM* b = windowed.item(i);
            ASSERT_EQ(b->ServicePack, a->ServicePack) << what << " record " << i;
            ASSERT_EQ(b->Number, a->Number) << what << " record " << i;
            ASSERT_EQ(b->Type, a->Type) << what << " record " << i;
            ASSERT_EQ(b->Operation, a->Operation) << what << " record " << i;
            ASSERT_EQ(b->Status, a->Status) << what << " record " << i;
            for (auto field : {&HIST__ITEM::UserName, &HIST__ITEM::TargetLocation,
                               &HIST__ITEM::BackupLocation, &HIST__ITEM::BespokeID,
                               &HIST__ITEM::Comment, &HIST__ITEM::Date, &HIST__ITEM::Time}) {
                ASSERT_EQ(text(b->*field), text(a->*field)) << what << " record " << i;
            }
            for (auto field :
                 {&HIST__ITEM::FixDetails, &HIST__ITEM::FaultsFixed, &HIST__ITEM::RequiredFixes}) {
                ASSERT_EQ(list(b->*field), list(a->*field)) << what << " record " << i;
            }
        }
    }
};

TEST_F(HeadersTest, RandomHistoriesAnswerAlike) {
    std::mt19937 rng(4711);
    for (int round = 0; round < 200; ++round) {
        const std::string text = RandomHistory(rng, Pick(rng, 1, 30), 12, round % 3 == 0);
        WriteFile("orvell-9.0", text);
        const std::string what = "round " + std::to_string(round);
        ExpectSameRecords(what);
        std::vector<std::string> versions;
        for (int k = 0; k < 4; ++k) {
            versions.push_back("T9.0." + std::to_string(Pick(rng, 0, 3)) + "." +
                               std::to_string(Pick(rng, 0, 40)));
        }
        versions.push_back("T9.0." + std::to_string(Pick(rng, 0, 3)));
        ExpectSameAnswers(what, versions);
        if (HasFatalFailure()) return;
    }
}

// Tracing only adds output: a traced flat query, which reads the headers
// only, prints what loading the whole file and selecting print.
TEST_F(HeadersTest, TracedFlatQueryPrintsTheLoadAndSelectionTrace) {
    std::mt19937 rng(99);
    auto traced = [](auto run) {
        HistSetDebug(1);
        ::testing::internal::CaptureStdout();
        run();
        std::string out = ::testing::internal::GetCapturedStdout();
        HistSetDebug(0);
        return out;
    };
    for (int round = 0; round < 40; ++round) {
        WriteFile("orvell-9.0", RandomHistory(rng, Pick(rng, 1, 30), 12, round % 3 == 0));
        for (const char* type : {"FX", "PR"}) {
            const std::string flat = traced([&] { HistQueryFlat("Orvell", "T9.0.1.9", type); });
            const std::string full = traced([&] {
                HIST__FILE f = Release("Orvell", 9, 0);
                Handle h;
                if (HistOpen(&h.cb, &f, HIST_MODE_READ, 1) == HIST_OK)
                    HistFilter(h.cb,
                               std::string(type) == "FX" ? HIST_FILTER_FIXES : HIST_FILTER_CURRENT);
            });
            ASSERT_EQ(flat, full) << "round " << round << " " << type;
        }
    }
}

TEST_F(HeadersTest, ReaderEdgeCasesAnswerAlike) {
    const std::string r1 = "SP=0\aN=7\aT=1\aO=1\aST=1\aUN=admin\aTL=/opt/orvell\a";
    const std::string r2 = "SP=1\aN=9\aT=5\aO=1\aST=2\aD=01/02/03\aT=04:05\a";
    const std::string r3 = "SP=1\aN=2\aT=2\aO=1\aTL=sp\a";
    const std::vector<std::string> files = {
        r1 + "\n" + r2 + "\n",
        r1 + "\r\n" + r2 + "\r\n",
        r1 + "\n" + r2,
        r1 + "\n" + r2 + "\n\n",
        r1 + "\n" + r2 + "\nzz",
        r1 + "\n" + r2 + "\n\n\n\n",
        "\n\n" + r1 + "\n",
        "SP=0\aN=7\aT=1\aO=1\aTL=no status\a\n" + r2 + "\n",
        "SP= +1\aN=-2\aT=\n1\aO=1\aST= 2\a\n",
        "x",
        "\n\n",
        "abc",
        // HIST_ERR_FORMAT midway: the records before the faulty one are kept and
        // the flat queries answer it.
        r1 + "\n" + r3 + "\n" + r2 + "\nSP=0\aN=5\aT=5\aO=1\aXX=1\a\n" + r2 + "\n",
        r1 + "\n" + r3 + "\n" + std::string("SP=0\aN=5\aT=5\aO=1\aUN=ad\0min\a\n", 28) + r2 + "\n",
        r1 + "\nSP=0\aN=6\aT=5\aO=1\aFD=" + std::string(1000, 'w') + "\a\n",
        r1 + "\nSP=0\aN=5\aT=5\a\n",
    };
    for (size_t i = 0; i < files.size(); ++i) {
        WriteFile("orvell-9.0", files[i]);
        const std::string what = "file " + std::to_string(i);
        ExpectSameRecords(what);
        ExpectSameAnswers(what, {"T9.0.1.9", "T9.0.0.7", "T9.0.1", "T9.0.0.5"});
        ExpectSameWindowedLoad(what);
    }
    // No file, and an empty one.
    ExpectSameAnswers("no file", {"T9.0.1.9"});
    WriteFile("orvell-9.0", "");
    ExpectSameRecords("empty file");
    ExpectSameAnswers("empty file", {"T9.0.1.9"});
}

TEST_F(HeadersTest, LongHistoriesReadThroughTheWindow) {
    // Files far longer than the reading window, with values up to the
    // longest a record holds, one record longer than the window on its own,
    // and faults placed late in the file.
    std::mt19937 rng(1234);
    std::string longRecord = "SP=2\aN=3\aT=5\aO=1\a";
    for (int i = 0; i < 120; ++i)
        longRecord += Field("FD", std::string(999, static_cast<char>('a' + i % 26)));
    longRecord += "\n";
    for (int round = 0; round < 4; ++round) {
        std::string text = RandomHistory(rng, 150, 999, false);
        text += longRecord + RandomHistory(rng, 60, 999, round % 2 == 1);
        WriteFile("orvell-9.0", text);
        const std::string what = "round " + std::to_string(round);
        ExpectSameWindowedLoad(what);
        ExpectSameRecords(what);
        ExpectSameAnswers(what, {"T9.0.2.3", "T9.0.1.9", "T9.0.1"});
        if (HasFatalFailure()) return;
    }
}

TEST_F(HeadersTest, RecordEndsAtTheWindowEdge) {
    // A first record of about 64 KiB (the reading window) whose carriage
    // return, line feed or last value falls on either side of the edge.
    for (int delta = -4; delta <= 4; ++delta) {
        for (const char* end : {"\r\n", "\n", "\r"}) {
            std::string first = "SP=0\aN=1\aT=1\aO=1\aTL=edge\a";
            const size_t want =
                (size_t{64} << 10) + static_cast<size_t>(delta + 8) - 8 - std::strlen(end) + 1;
            while (first.size() + 1004 < want) first += Field("FD", std::string(999, 'v'));
            first += Field("FF", std::string(want - first.size() - 4, 'w'));
            first += end;
            const std::string text = first + "SP=1\aN=2\aT=5\aO=1\a\nSP=1\aN=3\aT=5\aO=2\a\n";
            WriteFile("orvell-9.0", text);
            const std::string what =
                "delta " + std::to_string(delta) + " end " + std::to_string(std::strlen(end));
            ExpectSameWindowedLoad(what);
            ExpectSameRecords(what);
            ExpectSameAnswers(what, {"T9.0.1.2", "T9.0.1.3"});
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(HeadersTest, OddBytesAtTheWindowEdge) {
    // What older files may hold, and what the reader refuses, placed so that
    // the 64 KiB window ends at each of their bytes in turn: a header read
    // through the window must answer as the whole file read at once.
    const std::string next = "SP=1\aN=3\aT=5\aO=1\aFD=lib/a\a\n";
    const std::vector<std::string> odd = {
        "SP=1\aN=2\aT=5\aO=1\aC=fix for\nthe crash\aFD=x\a\n" + next,  // line feed in a value
        "SP= \n 1\aN=\n-2\aT=5\aO=1\aST=\r\n3\a\n" + next,             // numbers across lines
        "SP=1\aN=2\aT=5\aO=1\aUN=a\r\n" + next,                        // no BEL, a line end
        "SP=1\aN=2\aT=5\aO=1\aXX=1\a\n" + next,                        // unknown key: 104
        "SP=1\aN=2\aT=5\aO=1\a\rSP=1\aN=4\aT=5\aO=1\a\r\n" + next,     // a CR line end
        "SP=1\aN=2\aT=5\aO=1\a\n\n\n\n",                               // blank lines after
        "SP=1\aN=9\aT=5\aO=1\aFD=bin/or",                              // torn: not read
        "SP=1\aN=9\aT=5\aO=1\aC=" + std::string(70000, 'w'),           // tail too long: 104
        "SP=1\aN=2\aT=5\aO=1\aC=" + std::string(70000, 'w') + "\a\n" + next,  // value too long
    };
    for (size_t i = 0; i < odd.size(); ++i) {
        const size_t span = std::min<size_t>(odd[i].size(), 48) + 2;
        for (size_t before = 0; before <= span; ++before) {
            // A first record that ends `before` bytes short of the window's end.
            std::string first = "SP=0\aN=1\aT=1\aO=1\aTL=edge\a";
            const size_t want = (size_t{64} << 10) - before;
            while (want - first.size() > 2000) first += Field("FD", std::string(999, 'v'));
            const size_t rest = want - first.size() - 9;  // two values of 999 bytes at most
            first += Field("FF", std::string(rest / 2, 'w')) +
                     Field("FF", std::string(rest - rest / 2, 'w')) + "\n";
            ASSERT_EQ(first.size(), want);
            WriteFile("orvell-9.0", first + odd[i]);
            const std::string what = "case " + std::to_string(i) + " at " + std::to_string(before);
            ExpectSameRecords(what);
            ExpectSameAnswers(what, {"T9.0.1.2", "T9.0.1.3"});
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
