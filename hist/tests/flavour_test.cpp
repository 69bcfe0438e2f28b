// The two builds: the POSIX flavour linked into the tests, and the Windows
// flavour, qmxhist_windows.so, loaded the way the setup libraries load it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hist_internal.h"
#include "store_fixture.h"
#include "testing/scratch_dir.h"

TEST(HistFlavour, PosixBuild) {
    EXPECT_STREQ(HistSeparator(), "/");
    EXPECT_EQ(HistNewFileMode(), 0644u);
    EXPECT_EQ(HistNewDirMode(), 0755u);
    EXPECT_FALSE(HistUnknownTypeIsError());

    char buf[HIST_PATH_SIZE];
    unsetenv("QMXHIST_BASEDIR");
    ASSERT_EQ(GetBaseDirectory(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/etc");
    setenv("QMXHIST_BASEDIR", "", 1);  // empty counts as unset
    ASSERT_EQ(GetBaseDirectory(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/etc");
    setenv("QMXHIST_BASEDIR", "/srv/store", 1);
    ASSERT_EQ(GetBaseDirectory(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/srv/store");
    GetIniFilePath(buf);
    EXPECT_STREQ(buf, "/srv/store/Veldmark/history/Summary.ini");

    // A base directory too long for a path opens nothing.
    setenv("QMXHIST_BASEDIR", std::string(HIST_PATH_SIZE, 'd').c_str(), 1);
    EXPECT_NE(GetBaseDirectory(buf, sizeof buf), 0);
    HIST__FILE f = Release("Orvell", 9, 0);
    HIST__CB* cb = nullptr;
    EXPECT_EQ(HistOpen(&cb, &f, HIST_MODE_APPEND, 0), HIST_ERR_OPEN);
    EXPECT_EQ(cb, nullptr);
    unsetenv("QMXHIST_BASEDIR");
}

namespace {

struct SharedLib {
    void* handle = dlopen(QMXHIST_WINDOWS_SO, RTLD_NOW | RTLD_LOCAL);
    ~SharedLib() {
        if (handle != nullptr) dlclose(handle);
    }
    template <typename F>
    F get(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
};

}  // namespace

TEST(HistFlavour, WindowsBuildKeepsTheStoreInTheMachinesWindowsDirectory) {
    SharedLib lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto open = lib.get<int (*)(HIST__CB**, const HIST__FILE*, int, int)>("HistOpen");
    auto append = lib.get<int (*)(HIST__CB*, HIST__ITEM*)>("HistAppend");
    auto close = lib.get<void (*)(HIST__CB*)>("HistClose");
    auto iniPath = lib.get<void (*)(char*)>("GetIniFilePath");
    ASSERT_TRUE(open && append && close && iniPath);
    // Internal functions stay inside.
    EXPECT_EQ(dlsym(lib.handle, "GetFilePath"), nullptr);
    EXPECT_EQ(dlsym(lib.handle, "BuildItemList"), nullptr);
    EXPECT_EQ(dlsym(lib.handle, "HistDebug"), nullptr);

    const qmx::testing::ScratchDir scratch("qmxhist-machine");
    ASSERT_FALSE(scratch.Path().empty());
    const std::string machine = scratch.Path();
    const std::string history = machine + "/C/WINDOWS/Veldmark/history";
    std::filesystem::create_directories(history);
    HIST__FILE f = Release("Orvell", 9, 0);

    // No machine: a clean failure, nothing created anywhere.
    unsetenv("QMX_MACHINE");
    setenv("QMXHIST_BASEDIR", machine.c_str(), 1);  // not the Windows build's setting
    HIST__CB* cb = nullptr;
    EXPECT_EQ(open(&cb, &f, HIST_MODE_APPEND, 0), HIST_ERR_OPEN);
    EXPECT_EQ(cb, nullptr);
    char buf[HIST_PATH_SIZE] = "x";
    iniPath(buf);
    EXPECT_STREQ(buf, "");

    setenv("QMX_MACHINE", machine.c_str(), 1);
    iniPath(buf);
    EXPECT_EQ(std::string(buf), history + "/Summary.ini");
    ASSERT_EQ(open(&cb, &f, HIST_MODE_APPEND, 0), 0);
    HIST__ITEM rec{};
    rec.Type = HIST_TYPE_FX;
    rec.Operation = HIST_OP_INSTALL;
    rec.Status = HIST_STATUS_T;
    rec.ServicePack = 1;
    rec.Number = 5;
    rec.Date = const_cast<char*>("16/02/06");
    rec.Time = const_cast<char*>("11:19");
    EXPECT_EQ(append(cb, &rec), 0);
    close(cb);

    struct stat st;
    ASSERT_EQ(stat((history + "/orvell-9.0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // owner read and write
    EXPECT_FALSE(std::filesystem::exists(machine + "/Veldmark"));

    unsetenv("QMX_MACHINE");
    unsetenv("QMXHIST_BASEDIR");
}

// The Windows build finds its store through the machine: the Windows
// directory of machine.ini, spelled in any case, and never a folder that a
// link takes out of the machine.
TEST(HistFlavour, WindowsBuildStoreFollowsTheMachinesRules) {
    SharedLib lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto install = lib.get<int (*)()>("HistInstall");
    auto appendFlat = lib.get<decltype(&HistAppendFlat)>("HistAppendFlat");
    ASSERT_TRUE(install && appendFlat);
    auto append = [&](const char* version) {
        return appendFlat("Orvell", version, "PR", "I", "admin", nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    const qmx::testing::ScratchDir scratch("qmxhist-machine");
    ASSERT_FALSE(scratch.Path().empty());
    namespace fs = std::filesystem;
    const std::string machine = scratch.Path() + "/machine";
    fs::create_directories(machine);
    setenv("QMX_MACHINE", machine.c_str(), 1);

    // windows = D:\WINNT, the folder spelled in lower case on the host.
    fs::create_directories(machine + "/C");
    fs::create_directories(machine + "/D/winnt");
    std::ofstream(machine + "/machine.ini") << "[machine]\nwindows = D:\\WINNT\n"
                                               "[drives]\nC = fixed\nD = fixed\n";
    EXPECT_EQ(install(), 0);
    EXPECT_EQ(append("T9.0.0.7"), 0);
    EXPECT_TRUE(fs::is_regular_file(machine + "/D/winnt/Veldmark/history/orvell-9.0"));
    EXPECT_FALSE(fs::exists(machine + "/C/WINDOWS"));

    // C:\WINDOWS\Veldmark linked out of the machine, to a folder that
    // exists or to one that does not yet: nothing is created out there.
    const std::string outside = scratch.Path() + "/outside";
    fs::remove(machine + "/machine.ini");
    fs::create_directories(machine + "/C/WINDOWS");
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a folder");
        fs::remove_all(outside);
        if (!dangling) fs::create_directories(outside + "/history");
        fs::remove(machine + "/C/WINDOWS/Veldmark");
        fs::create_directory_symlink(outside, machine + "/C/WINDOWS/Veldmark");
        EXPECT_NE(install(), 0);
        EXPECT_NE(append("T9.0.0.7"), 0);
        EXPECT_FALSE(fs::exists(outside + "/history/orvell-9.0"));
        EXPECT_FALSE(fs::exists(outside + "/history/master-0.0"));
        EXPECT_EQ(dangling, !fs::exists(outside));
    }
    unsetenv("QMX_MACHINE");
}
