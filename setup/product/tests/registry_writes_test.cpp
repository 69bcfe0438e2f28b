// The registry file is written once per export call, when the call ends,
// never after each change: clearing a deep tree or setting the default
// rewrites registry.reg once.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "defaults.h"
#include "regtree.h"
#include "testing/test_machine.h"

using namespace qmx::product;

namespace {

using qmx::testing::TestMachine;

std::string RegistryFile(TestMachine& m) {
    std::ifstream in(m.temp().folder() + "/registry.reg");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(RegistryWrites, OneWritePerExportCallWhenItEnds) {
    std::string reg = "REGEDIT4\n\n";
    std::string path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Deep";
    for (int i = 0; i < 200; ++i, path += "\\k")
        reg += "[" + path + "]\n\"Level\"=dword:" + std::to_string(1000 + i) + "\n\n";
    TestMachine m(reg);
    ASSERT_EQ(m.registry()->Writes(), 0u);
    EXPECT_EQ(ClearRegistryKey("SOFTWARE\\Veldmark\\Orvell\\Deep"), kClearKeyOk);
    EXPECT_EQ(m.registry()->Writes(), 1u);
    // On disk as soon as the call has returned.
    std::string text = RegistryFile(m);
    EXPECT_EQ(text.find("Deep\\k"), std::string::npos);
    EXPECT_EQ(text.find("\"Level\""), std::string::npos);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Deep]"),
              std::string::npos);

    // A call that changes nothing writes nothing.
    char latest[32] = "";
    FindLatestRelatedVersion("9.0", latest);
    EXPECT_EQ(m.registry()->Writes(), 1u);
}

}  // namespace
