#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/testing.h"

using namespace qmx::platform;
using qmx::testing::TempMachine;

TEST(Libraries, LoadsByBareNameAlongTheSearchPath) {
    TempMachine tm;
    auto& libs = machine().libraries();
    LibraryHandle lib = 0;
    EXPECT_EQ(libs.Load("testlib.dll", &lib), kModuleNotFound);

    // From the system folder, as a link to a host shared object, without
    // case and without the extension.
    tm.Link("C:\\WINDOWS\\system32\\TestLib.DLL", MACHINE_TESTLIB);
    ASSERT_EQ(libs.Load("testlib", &lib), kOk);
    int (*answer)() = nullptr;
    ASSERT_EQ(libs.GetProc(lib, "TestLibAnswer", &answer), kOk);
    EXPECT_EQ(answer(), 42);
    void* missing = nullptr;
    EXPECT_EQ(libs.GetProc(lib, "NoSuchFunction", &missing), kProcNotFound);
    EXPECT_EQ(libs.Free(lib), kOk);
    EXPECT_EQ(libs.Free(lib), kInvalidHandle);
}

TEST(Libraries, SearchOrderPathAndExplicitPaths) {
    TempMachine tm("[machine]\npath = D:\\orvman\\bin\n[drives]\nC = fixed\nD = fixed\n");
    auto& libs = machine().libraries();
    tm.Link("D:\\orvman\\bin\\regutil.dll", MACHINE_TESTLIB);
    tm.Link("D:\\orvman\\9.0\\bin\\SUP\\regutil.dll", MACHINE_TESTLIB);
    tm.WriteFile("D:\\orvman\\junk.dll", "not a library");
    LibraryHandle a = 0, b = 0, c = 0;
    EXPECT_EQ(libs.Load("regutil.dll", &a), kOk);  // from the machine's PATH
    EXPECT_EQ(libs.Load("D:\\orvman\\9.0\\bin\\sup\\REGUTIL.DLL", &b), kOk);
    EXPECT_EQ(libs.Load("D:\\orvman\\9.0\\bin\\Brynd\\regutil.dll", &c), kModuleNotFound);
    EXPECT_EQ(libs.Load("D:\\orvman\\junk.dll", &c), kBadExeFormat);
    int (*add)(int, int) = nullptr;
    ASSERT_EQ(libs.GetProc(b, "TestLibAdd", &add), kOk);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(tm.LoadedLibraries(), 2u);
    libs.Free(a);
    libs.Free(b);
    EXPECT_EQ(tm.LoadedLibraries(), 0u);
}

// A FIFO or a folder where a library belongs is refused at once: loading
// it would wait for a writer that never comes.
TEST(Libraries, OnlyARegularFileIsLoaded) {
    TempMachine tm;
    const std::string fifo = tm.Host("C:\\WINDOWS\\system32\\piped.dll");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(tm.Host("C:\\WINDOWS\\system32\\folder.dll").c_str(), 0755), 0);
    LibraryHandle lib = 0;
    EXPECT_EQ(machine().libraries().Load("piped.dll", &lib), kBadExeFormat);
    EXPECT_EQ(machine().libraries().Load("folder.dll", &lib), kBadExeFormat);
}
