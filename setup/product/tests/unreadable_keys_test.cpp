// A key that is there but cannot be opened is never read as a missing one:
// each export that reads it fails with its own code and one box naming the
// key, while a key the system reports as not found still reads as absent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cleanup.h"
#include "defaults.h"
#include "platform/machine.h"
#include "removal.h"
#include "remove_versions_dlg.h"
#include "testing/test_machine.h"

using namespace qmx::product;

namespace {

namespace platform = qmx::platform;
using qmx::testing::TestMachine;

constexpr int kNotChecked = 1000;  // the absent key's answer is covered elsewhere

const char* const kBryndReleases = "SOFTWARE\\Brynd\\Orvell\\Releases";
const char* const kBryndDefaults = "SOFTWARE\\Brynd\\Orvell\\Features\\Defaults";
const char* const kVeldmarkReleases = "SOFTWARE\\Veldmark\\Orvell\\Releases";
const char* const kVeldmarkDefaults = "SOFTWARE\\Veldmark\\Orvell\\Features\\Defaults";
const char* const kBryndDbases = "SOFTWARE\\Brynd\\Orvell\\Dbases";

// 8.1B in the Brynd tree, 9.0 (the default) in the Veldmark tree.
void InstallTwoTrees(TestMachine& m) {
    m.SetString(std::string(kBryndReleases) + "\\8.1B", "ORVROOT", "C:\\orvman\\8.1B");
    m.SetString(kBryndDefaults, "Release", "");
    m.SetString(std::string(kVeldmarkReleases) + "\\9.0", "ORVROOT", "D:\\orvman\\9.0");
    m.SetString(kVeldmarkDefaults, "Release", "9.0");
    m.SetString(std::string(kBryndDbases) + "\\a", "RELEASE", "8.1B");
}

int GetDefault() {
    char buf[32];
    std::strcpy(buf, "stale");
    const int rc = GetDefaultVersion(buf);
    // Whatever the answer, a failure leaves no stale text behind.
    if (rc != kGetDefaultOk) {
        EXPECT_STREQ(buf, "");
    }
    return rc;
}

int FindRelated() {
    char buf[32];
    return FindLatestRelatedVersion("9.1", buf);
}

TEST(UnreadableKeys, DeniedKeyFailsTheExportAndMissingKeyReadsAsAbsent) {
    struct Case {
        const char* name;
        const char* key;
        std::function<int()> call;
        int deniedResult;
        int absentResult;  // when the key is reported as not found
    };
    const Case cases[] = {
        {"default, Brynd", kBryndDefaults, GetDefault, kGetDefaultBryndNoSize, kGetDefaultOk},
        {"default, Veldmark", kVeldmarkDefaults, GetDefault, kGetDefaultVeldmarkNoSize,
         kGetDefaultOk},
        {"related releases", kVeldmarkReleases, FindRelated, kRelatedNoKeyInfo,
         kRelatedNoReleasesKey},
        {"remove versions, Brynd releases", kBryndReleases,
         [] { return RemovePreviousVersions("9.0", "C:\\setup", 0, "T9.0.0.0", "dana"); },
         kRpvBryndKeyInfo, kRpvNothingToOffer},
        {"remove versions, Veldmark releases", kVeldmarkReleases,
         [] { return RemovePreviousVersions("8.1B", "C:\\setup", 0, "T8.1.0.0", "dana"); },
         kRpvVeldmarkKeyInfo, kRpvNothingToOffer},
        {"remove versions, Brynd default", kBryndDefaults,
         [] { return RemovePreviousVersions("9.0", "C:\\setup", 0, "T9.0.0.0", "dana"); },
         kRpvBryndDefaultSize, kNotChecked},
        {"remove versions, Veldmark default", kVeldmarkDefaults,
         [] { return RemovePreviousVersions("9.0", "C:\\setup", 0, "T9.0.0.0", "dana"); },
         kRpvVeldmarkDefaultSize, kNotChecked},
        {"clear unused tree", "SOFTWARE\\Brynd",
         [] { return ClearDefaultEntryInUnusedRegistryTree("Brynd"); }, kClearDefaultNoKey,
         kClearDefaultOk},
        {"clear unused tree, its default", kBryndDefaults,
         [] { return ClearDefaultEntryInUnusedRegistryTree("Brynd"); }, kClearDefaultNoKey,
         kClearDefaultOk},
        {"database releases", kBryndDbases,
         [] { return DeleteDbaseKeyReleaseValues("8.1B", "Brynd"); }, kDbaseReleasesNoInfo,
         kDbaseReleasesOk},
        {"global clean-up", "SOFTWARE\\Veldmark", [] { return GlobalOrvellCleanUp("C:\\setup"); },
         kCleanUpDirsNotHanded, kNotChecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TestMachine m;
            InstallTwoTrees(m);
            m.registry()->DenyAccess(c.key);
            EXPECT_EQ(c.call(), c.deniedResult);
            const auto boxes = m.Boxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].caption.find(c.key), std::string::npos) << boxes[0].caption;
            EXPECT_EQ(boxes[0].text,
                      platform::machine().system().ErrorText(platform::kAccessDenied));
            // Nothing was taken away on the strength of a tree it could not read.
            EXPECT_TRUE(m.KeyExists(std::string(kBryndReleases) + "\\8.1B"));
            EXPECT_TRUE(m.KeyExists(std::string(kVeldmarkReleases) + "\\9.0"));
            EXPECT_EQ(m.registry()->OpenHandles(), 0u);
        }
        if (c.absentResult == kNotChecked) continue;
        TestMachine m;
        InstallTwoTrees(m);
        m.registry()->InjectFault(c.key, "OpenKey", platform::kFileNotFound);
        EXPECT_EQ(c.call(), c.absentResult);
        EXPECT_TRUE(m.Boxes().empty());
        EXPECT_EQ(m.registry()->OpenHandles(), 0u);
    }
}

}  // namespace
