/*
 * Checks that the library's message prefix is its name followed by ".DLL -- ".
 */
#include <gtest/gtest.h>

#include "setup_common/setup_common.h"

TEST(LibraryIdentity, PrefixEndsInBlank) {
    std::string prefix = qmx::setup::ThisLibrary().prefix;
    EXPECT_EQ(prefix, std::string(qmx::setup::ThisLibrary().name) + ".DLL -- ");
}
