/*
 * ParseDecimal is tested for blanks, sign, digits and each overflow rule, LeadingNumber for its
 * clamping, JSON escaping with DEL kept or escaped, and case folding that touches only ASCII
 * letters.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using qmx::common::Overflow;

// When ok is false, ParseDecimal must leave both value and pos as they were.
struct DecimalCase {
    const char* in;
    Overflow overflow;
    bool zeroWithoutDigits;
    bool ok;
    int value;   // when ok
    size_t end;  // where pos stops when ok; pos stays 0 otherwise
};

TEST(ParseDecimal, ReadsBlanksSignAndDigitsUnderEachOverflowRule) {
    const DecimalCase cases[] = {
        {"42.7", Overflow::kRefuse, false, true, 42, 2},
        {" \t\n\v\f\r-0007x", Overflow::kRefuse, false, true, -7, 11},
        {"+5", Overflow::kRefuse, false, true, 5, 2},
        {"2147483647", Overflow::kRefuse, false, true, INT_MAX, 10},
        {"-2147483648", Overflow::kRefuse, false, true, INT_MIN, 11},
        {"2147483648", Overflow::kRefuse, false, false, 0, 0},
        {"-2147483649", Overflow::kRefuse, false, false, 0, 0},
        {"4294967297", Overflow::kRefuse, false, false, 0, 0},
        {"2147483648", Overflow::kClamp, false, true, INT_MAX, 10},
        {"-99999999999999999999", Overflow::kClamp, false, true, INT_MIN, 21},
        {"", Overflow::kRefuse, false, false, 0, 0},
        {"-", Overflow::kRefuse, false, false, 0, 0},
        {"- 5", Overflow::kRefuse, false, false, 0, 0},
        {"x1", Overflow::kRefuse, false, false, 0, 0},
        // As atoi: no digits read as 0.
        {"x1", Overflow::kClamp, true, true, 0, 0},
        {" +", Overflow::kClamp, true, true, 0, 2},
        // Only ASCII digits and blanks: a byte past 0x7f is neither.
        {"\xa0"
         "5",
         Overflow::kRefuse, false, false, 0, 0},
    };
    for (const DecimalCase& c : cases) {
        size_t pos = 0;
        // A value no parse gives shows that a refused parse leaves the caller's value untouched.
        int value = -12345;
        const bool ok =
            qmx::common::ParseDecimal(c.in, pos, value, c.overflow, c.zeroWithoutDigits);
        EXPECT_EQ(ok, c.ok) << c.in;
        EXPECT_EQ(value, c.ok ? c.value : -12345) << c.in;
        EXPECT_EQ(pos, c.ok ? c.end : 0u) << c.in;
    }
    // LeadingNumber reads a leading number, clamping "99999999999" to INT_MAX and reading no
    // digits as 0.
    EXPECT_EQ(qmx::common::LeadingNumber(" 12abc"), 12);
    EXPECT_EQ(qmx::common::LeadingNumber("99999999999"), INT_MAX);
    EXPECT_EQ(qmx::common::LeadingNumber("abc"), 0);
}

TEST(AppendJsonString, DelIsKeptOrEscapedAsAsked) {
    std::string kept, escaped;
    // The input holds an ASCII letter, DEL, a valid two-byte UTF-8 é, a stray 0xff and a control
    // byte; only DEL is treated differently by the two modes.
    qmx::common::AppendJsonString(kept, "a\x7f\xc3\xa9\xff\x01", qmx::common::JsonDel::kAsIs);
    qmx::common::AppendJsonString(escaped, "a\x7f\xc3\xa9\xff\x01", qmx::common::JsonDel::kEscaped);
    EXPECT_EQ(kept, "\"a\x7f\xc3\xa9\\u00ff\\u0001\"");
    EXPECT_EQ(escaped, "\"a\\u007f\xc3\xa9\\u00ff\\u0001\"");
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
    EXPECT_TRUE(qmx::common::IEquals("Orvell.BAT", "orvell.bat"));
    EXPECT_FALSE(qmx::common::IEquals("\xc9", "\xe9"));  // Latin-1 É and é stay apart
    EXPECT_FALSE(qmx::common::IEquals("ab", "abc"));
    EXPECT_TRUE(qmx::common::ILess("ABC", "abd"));
    EXPECT_TRUE(qmx::common::ILess("ab", "ABC"));
    EXPECT_FALSE(qmx::common::IsAsciiLetter('\xe9'));
}

}  // namespace
