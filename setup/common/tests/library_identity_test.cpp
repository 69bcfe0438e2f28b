// Each built setup library answers by its own rules, seen through its
// exports only: its name leads its trace notes, and its own separator
// takes the uninstaller's command line apart.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/testing.h"

namespace {

using qmx::testing::HostText;

// Sets environment variables for the life of the object, then restores them.
class ScopedEnv {
  public:
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old ? old : ""});
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->wasSet)
                ::setenv(it->name, it->value.c_str(), 1);
            else
                ::unsetenv(it->name);
        }
    }

  private:
    struct Saved {
        const char* name;
        bool wasSet;
        std::string value;
    };
    std::vector<Saved> saved_;
};

TEST(LibraryIdentity, EachLibraryTracesAndSplitsByItsOwnRules) {
    // One command line holding both separators: "~" and "^" cut it differently.
    const std::string commandLine = "C:\\uninst.exe~Alpha~1^Beta^2";
    struct Case {
        const char* library;
        const char* prefix;
        const char* product;
        const char* version;
    };
    const Case cases[] = {
        {QMXSETUP_SO, "QmxSetup.DLL -- ", "Alpha", "1^Beta^2"},
        {SETUPASSIST_SO, "SetupAssist.DLL -- ", "Beta", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        qmx::testing::TempMachine tm;
        const std::string trace = tm.folder() + "/trace.log";
        {
            // The library makes its own machine from these at its first call.
            ScopedEnv env;
            env.Set("QMX_MACHINE", tm.folder());
            env.Set("QMX_TRACE", trace);
            env.Set("QMX_COMMAND_LINE", commandLine);
            env.Set("QMX_UI_SCRIPT", "");
            env.Set("QMX_UI", "");
            env.Set("QMX_UI_TRANSCRIPT", tm.folder() + "/transcript.log");
            void* lib = ::dlopen(c.library, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(lib, nullptr) << ::dlerror();
            using Uninst = int (*)(void*, void*, long);
            auto uninst = reinterpret_cast<Uninst>(::dlsym(lib, "UninstInitialize"));
            ASSERT_NE(uninst, nullptr);
            uninst(nullptr, nullptr, 0);
            ::dlclose(lib);
        }
        const std::string text = HostText(trace);
        EXPECT_EQ(text.find(std::string(c.prefix) + "Entering UninstInitialize"), 0u) << text;
        EXPECT_NE(text.find(std::string(c.prefix) + "In UninstInitialize\n\nproduct = \"" +
                            c.product + "\" version = \"" + c.version + "\""),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string(c.prefix) + "Leaving UninstInitialize"), std::string::npos)
            << text;
    }
}

}  // namespace
