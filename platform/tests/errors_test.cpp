/*
 * Checks ErrorText's message for a known code and its fallback for an unknown one.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

TEST(ErrorText, KnownAndUnknownCodes) {
    EXPECT_EQ(qmx::platform::ErrorText(2), "The system cannot find the file specified.");
    EXPECT_EQ(qmx::platform::ErrorText(99999), "Unknown error 99999.");
}
