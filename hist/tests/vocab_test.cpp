#include <gtest/gtest.h>

#include "hist_internal.h"

TEST(HistVocab, ErrorTexts) {
    EXPECT_STREQ(HistErrToString(0), "No error");
    EXPECT_STREQ(HistErrToString(115), "No status defined in version string");
}
