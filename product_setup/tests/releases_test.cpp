/*
 * Tests the decoding of release identifiers into major, minor and alpha parts, and the registry
 * roots and library directory derived from them.
 */
#include "releases.h"

#include <gtest/gtest.h>

namespace {

// The expected results for one identifier; '^' as alpha marks an identifier with no letter after
// the minor number.
struct DecodeCase {
  const char* id;
  int major;
  int minor;
  char alpha;
  const char* rootKey;
  const char* unusedRootKey;
  const char* dllDir;
};

TEST(ReleasesDecode, IdentifiersDecodeAndPickTheirVendorTree) {
  // The table expects 8.1 and lower to use the Brynd tree, 8.2 and up the Veldmark tree with SUP,
  // an over-long major to clamp to 2147483647, and an empty identifier to give an empty root key.
  const DecodeCase cases[] = {
      {"8.1B", 8, 1, 'B', "Brynd", "Veldmark", "Brynd"},
      {"8.1", 8, 1, '^', "Brynd", "Veldmark", "Brynd"},
      {"8.0a", 8, 0, 'a', "Brynd", "Veldmark", "Brynd"},
      {"8.2", 8, 2, '^', "Veldmark", "Brynd", "SUP"},
      {"9.0", 9, 0, '^', "Veldmark", "Brynd", "SUP"},
      {"10.0", 10, 0, '^', "Veldmark", "Brynd", "SUP"},
      {"T9.0.0.7", 9, 0, '^', "Veldmark", "Brynd", "SUP"},
      {"WS8.1A", 8, 1, 'A', "Brynd", "Veldmark", "Brynd"},
      {"8.1Ab", 8, 1, 'b', "Brynd", "Veldmark", "Brynd"},
      {"9", 9, 0, '^', "Veldmark", "Brynd", "SUP"},
      {"9..0", 9, 0, '^', "Veldmark", "Brynd", "SUP"},
      {".8.2.", 8, 2, '^', "Veldmark", "Brynd", "SUP"},
      {"V8.1A.0.3", 8, 1, 'A', "Brynd", "Veldmark", "Brynd"},
      {"abc", 0, 0, '^', "Brynd", "Veldmark", "Brynd"},
      {"-3.+4", -3, 4, '^', "Brynd", "Veldmark", "Brynd"},
      {"99999999999.1", 2147483647, 1, '^', "Veldmark", "Brynd", "SUP"},
      {"", 0, 0, '^', "", "Brynd", "Brynd"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.id);
    // The outputs start at -1, 0 and "stale", so each expectation shows that the call wrote the
    // value rather than leaving it alone.
    int major = -1, minor = -1;
    char alpha = 0;
    DecodeVersionID(c.id, major, minor, alpha);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(alpha, c.alpha);
    std::string root = "stale", unused = "stale", dll = "stale";
    DeriveRootKeyFromVersionID(c.id, root);
    DeriveUnusedRootKeyFromVersionID(c.id, unused);
    DeriveDllLibraryDirFromVersionID(c.id, dll);
    EXPECT_EQ(root, c.rootKey);
    EXPECT_EQ(unused, c.unusedRootKey);
    EXPECT_EQ(dll, c.dllDir);
  }
}

}  // namespace
