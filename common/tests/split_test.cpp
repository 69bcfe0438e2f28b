/*
 * SplitAtRuns treats each run of the separator as one cut and gives no empty part at either end,
 * so "..9..0." gives only "9" and "0".
 */
#include "common/split.h"

#include <gtest/gtest.h>

namespace {

using qmx::common::SplitAtRuns;
using Parts = std::vector<std::string>;

TEST(SplitAtRuns, RunsAndEndsGiveNoEmptyPart) {
    const struct {
        const char* text;
        Parts parts;
    } cases[] = {
        {"", {}},
        {"...", {}},
        {"T9.0.1.7", {"T9", "0", "1", "7"}},
        {"..9..0.", {"9", "0"}},
        {"setup~orvell~T9.0", {"setup~orvell~T9", "0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitAtRuns(c.text, '.'), c.parts) << c.text;
    EXPECT_EQ(SplitAtRuns("un.exe~~orvell~9.0~", '~'), (Parts{"un.exe", "orvell", "9.0"}));
}

}  // namespace
