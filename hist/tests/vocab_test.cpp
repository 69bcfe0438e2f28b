// Item types, version identifiers, error texts and record release.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "hist_internal.h"

#if defined(__SANITIZE_ADDRESS__)
// Set under the address sanitiser, whether it is detected through GCC's macro or Clang's feature
// check.
#define QMX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QMX_TEST_ASAN 1
#endif
#endif
#ifdef QMX_TEST_ASAN
// The sanitiser's allocator interface; not every compiler ships its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the program holds from malloc now, from the sanitiser's allocator
// where it replaces malloc.
size_t AllocatedBytes() {
#ifdef QMX_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    // uordblks of mallinfo2 is glibc's count of bytes currently allocated.
    return mallinfo2().uordblks;
#endif
}

}  // namespace

// Type names match without regard to case, and only the exact two-letter names count, so "PRX", ""
// and null give -1. In the other direction, type 3 answers "SS" or "SP" depending on its second
// argument, and types outside 1 to 6 answer "Invalid Type".
TEST(HistVocab, TypeNamesBothWays) {
    struct Case {
        const char* name;
        int type;
    } cases[] = {{"PR", 1}, {"sp", 2},  {"Ss", 3}, {"SE", 4},   {"fx", 5},
                 {"CU", 6}, {"XY", -1}, {"", -1},  {"PRX", -1}, {nullptr, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(HistTypeToEnum(c.name), c.type) << (c.name ? c.name : "(null)");
    }
    EXPECT_STREQ(HistTypeToString(3, 0), "SS");
    EXPECT_STREQ(HistTypeToString(3, 1), "SP");
    EXPECT_STREQ(HistTypeToString(4, 2), "SP");
    EXPECT_STREQ(HistTypeToString(5, 1), "FX");
    EXPECT_STREQ(HistTypeToString(0, 0), "Invalid Type");
    EXPECT_STREQ(HistTypeToString(7, 0), "Invalid Type");
    EXPECT_STREQ(HistTypeToString(-1, 1), "Invalid Type");
}

TEST(HistVocab, GetProductParsesFullVersions) {
    struct Case {
        const char* version;
        int rc, status, major, minor;
        const char* itemVersion;  // null: left as the caller set it
    } cases[] = {
        {"T9.0.1.7", HIST_OK, 1, 9, 0, "1.7"},
        {"t9.0.1.7", HIST_OK, 1, 9, 0, "1.7"},
        {"v8.1", HIST_OK, 2, 8, 1, nullptr},
        {"U10.2.3.4", HIST_OK, 3, 10, 2, "3.4"},
        {"b9.0", HIST_OK, 4, 9, 0, nullptr},
        {"9.0", HIST_OK, 0, 9, 0, nullptr},
        {"T9.0.", HIST_OK, 1, 9, 0, ""},
        {"T 9. 1", HIST_OK, 1, 9, 1, nullptr},  // white space before each number, as %d allows
        {"T-1.+2", HIST_OK, 1, -1, 2, nullptr},
        {"X9.0", HIST_ERR_BAD_VERSION, 0, -1, -1, nullptr},
        {"T9", HIST_ERR_BAD_VERSION, 1, 9, -1, nullptr},
        {"T9.0A", HIST_ERR_BAD_VERSION, 1, 9, 0, nullptr},
        {"T9 .0", HIST_ERR_BAD_VERSION, 1, 9, -1, nullptr},
        {"", HIST_ERR_BAD_VERSION, 0, -1, -1, nullptr},
        {"T99999999999.0", HIST_ERR_BAD_VERSION, 1, -1, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Major and minor start at -1, so failing rows show how far the parse got: "T9" sets major
        // 9 and status 1 but leaves minor at -1.
        HIST__FILE f{nullptr, -1, -1};
        // -7 is no status the parse can produce, so every row proves status was written.
        int status = -7;
        char* iv = nullptr;
        EXPECT_EQ(HistGetProduct(&f, "Orvell", c.version, &status, &iv), c.rc);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(f.Major, c.major);
        EXPECT_EQ(f.Minor, c.minor);
        // The product name is set and needs freeing even in rows that fail; the test releases it
        // with std::free.
        ASSERT_NE(f.Name, nullptr);
        EXPECT_STREQ(f.Name, "Orvell");
        if (c.itemVersion == nullptr) {
            EXPECT_EQ(iv, nullptr);
        } else {
            ASSERT_NE(iv, nullptr);
            EXPECT_STREQ(iv, c.itemVersion);
        }
        std::free(f.Name);
    }
}

TEST(HistVocab, GetProductMissingArgumentsAndConstantVersion) {
    HIST__FILE f{nullptr, 0, 0};
    int status = 0;
    char* iv = nullptr;
    // A null or empty product gives HIST_ERR_NO_PRODUCT and a null version gives
    // HIST_ERR_NO_VERSION; in all three cases Name stays null, so nothing needs freeing.
    EXPECT_EQ(HistGetProduct(&f, nullptr, "T9.0", &status, &iv), HIST_ERR_NO_PRODUCT);
    EXPECT_EQ(HistGetProduct(&f, "", "T9.0", &status, &iv), HIST_ERR_NO_PRODUCT);
    EXPECT_EQ(HistGetProduct(&f, "Orvell", nullptr, &status, &iv), HIST_ERR_NO_VERSION);
    EXPECT_EQ(f.Name, nullptr);

    // The version may live in read-only memory: the status letter is read,
    // not upper-cased in place.
    static const char kVersion[] = "t9.0.1.7";
    ASSERT_EQ(HistGetProduct(&f, "Orvell", kVersion, &status, &iv), HIST_OK);
    EXPECT_STREQ(kVersion, "t9.0.1.7");
    // kVersion + 5 is the "1.7" after "t9.0.".
    EXPECT_EQ(iv, kVersion + 5);  // points into the caller's string, no copy
    std::free(f.Name);
}

// The answer is 0 only for two numbers joined by a dot with nothing but white space after them,
// and 1 otherwise; fields the parse did not reach become 0. For example "3" gives 1 with 3 and 0,
// and "1 .7" gives 1 with 1 and 0. Null text gives HIST_ERR_ITEM_VERSION with both fields 0.
TEST(HistVocab, ItemVersions) {
    struct Case {
        const char* text;
        int rc, sp, num;
    } cases[] = {
        {"1.7", 0, 1, 7},    {"1.7  ", 0, 1, 7},
        {"1.7\n", 0, 1, 7},  {" 1. 7", 0, 1, 7},
        {"-1.+7", 0, -1, 7}, {"1.7a", 1, 1, 7},
        {"1.7.2", 1, 1, 7},  {"1.7 x", 1, 1, 7},
        {"3", 1, 3, 0},      {"3.", 1, 3, 0},
        {"", 1, 0, 0},       {".7", 1, 0, 0},
        {"1 .7", 1, 1, 0},   {nullptr, HIST_ERR_ITEM_VERSION, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Both outputs start at 99, so every row also shows they were written.
        int sp = 99, num = 99;
        EXPECT_EQ(HistGetItemVersion(c.text, &sp, &num), c.rc);
        EXPECT_EQ(sp, c.sp);
        EXPECT_EQ(num, c.num);
    }
}

TEST(HistVocab, ErrorTexts) {
    // The texts are listed in code order from HIST_ERR_OPEN up to HIST_ERR_NO_STATUS.
    const char* expected[] = {"Open failed",
                              "Create Failed",
                              "Read failed",
                              "Stat failed",
                              "Invalid file format",
                              "Write failed",
                              "Invalid operation",
                              "Invalid open mode",
                              "Problem with master file",
                              "Time must be provided",
                              "No product specified",
                              "No product version specified",
                              "Invalid product version",
                              "Invalid item version",
                              "Invalid type",
                              "No status defined in version string"};
    EXPECT_STREQ(HistErrToString(0), "No error");
    // The index code - HIST_ERR_OPEN relies on the error codes being consecutive.
    for (int code = HIST_ERR_OPEN; code <= HIST_ERR_NO_STATUS; ++code) {
        EXPECT_STREQ(HistErrToString(code), expected[code - HIST_ERR_OPEN]) << code;
    }
    // Codes just outside the range, -1, 1 and 2 all give the fallback text.
    for (int code : {HIST_ERR_OPEN - 1, HIST_ERR_NO_STATUS + 1, -1, 1, 2}) {
        EXPECT_STREQ(HistErrToString(code), "Unknow error code") << code;
    }
    // The flat copy fits the documented 36-byte buffer for every code.
    for (int code = HIST_ERR_OPEN - 1; code <= HIST_ERR_NO_STATUS + 1; ++code) {
        char buf[HIST_ERRTEXT_BUF_SIZE];
        // Filling the buffer with 'x' makes a missing terminator show up as a failed STREQ.
        std::memset(buf, 'x', sizeof buf);
        HistErrToStringFlat(buf, code);
        EXPECT_STREQ(buf, HistErrToString(code));
    }
}

TEST(HistVocab, FreeItemReleasesEverything) {
    // Measures the bytes the allocator holds before a record is built, after it is built, and
    // after it is released.
    const size_t before = AllocatedBytes();
    auto* item = static_cast<HIST__ITEM*>(std::calloc(1, sizeof(HIST__ITEM)));
    item->UserName = HistStrDup("admin");
    item->Comment = HistStrDup("c");
    item->Date = HistStrDup("01/01/26");
    HIST_DYN__ARRAY list;
    HistDaInit(&list);
    for (const char* s : {"a", "b", "c"}) HistDaAppend(&list, HistStrDup(s));
    // The record takes the dynamic array's buffer as its component list, so HistFreeItem must
    // release the list and its three strings too.
    item->FixDetails = reinterpret_cast<char**>(list.Buf);
    const size_t built = AllocatedBytes();
    HistFreeItem(item);
    HistFreeItem(nullptr);
    FreeArray(nullptr);
    const size_t after = AllocatedBytes();
    // Checks that the counter saw the allocations at all; without it, after == before would prove
    // nothing.
    EXPECT_GT(built, before);
    // Every string, the list and the record itself are given back.
    EXPECT_EQ(after, before);
}

TEST(HistVocab, StatusLettersAndStorableValues) {
    // The letters are the reverse of the status numbers parsed in GetProductParsesFullVersions;
    // any other number answers a space.
    EXPECT_EQ(HistStatusLetter(1), 'T');
    EXPECT_EQ(HistStatusLetter(2), 'V');
    EXPECT_EQ(HistStatusLetter(3), 'U');
    EXPECT_EQ(HistStatusLetter(4), 'B');
    EXPECT_EQ(HistStatusLetter(0), ' ');
    EXPECT_EQ(HistStatusLetter(5), ' ');

    // Null is storable, and a value may have up to 999 characters; 1000 characters, BEL, LF or CR
    // make it unstorable.
    EXPECT_TRUE(HistValueStorable(nullptr));
    EXPECT_TRUE(HistValueStorable(std::string(999, 'x').c_str()));
    EXPECT_FALSE(HistValueStorable(std::string(1000, 'x').c_str()));
    EXPECT_FALSE(HistValueStorable("a\ab"));
    EXPECT_FALSE(HistValueStorable("line\nbreak"));
    EXPECT_FALSE(HistValueStorable("line\rbreak"));
}
