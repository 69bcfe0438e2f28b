// A scratch history store for one test: a temporary base directory named by
// QMXHIST_BASEDIR, with Veldmark/history inside, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "qmxhist.h"
#include "testing/scratch_dir.h"

// Each test gets its own base directory; SetUp makes base/Veldmark/history and points
// QMXHIST_BASEDIR at the base, so library calls in the test use only this store.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here stops SetUp, and the test body does not run without a scratch
        // directory.
        ASSERT_FALSE(scratch_.Path().empty());
        base_ = scratch_.Path();
        dir_ = base_ + "/Veldmark/history";
        std::filesystem::create_directories(dir_);
        setenv("QMXHIST_BASEDIR", base_.c_str(), 1);
    }
    // Unsetting the variable keeps a later test from inheriting this test's base directory.
    void TearDown() override { unsetenv("QMXHIST_BASEDIR"); }

    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
    bool Exists(const std::string& name) const {
        // symlink_status looks at the entry itself, so a dangling link still counts as existing.
        return std::filesystem::exists(std::filesystem::symlink_status(PathOf(name)));
    }
    void WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream out(PathOf(name), std::ios::binary);
        out << bytes;
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Constructed before SetUp runs, which then reads its path.
    qmx::testing::ScratchDir scratch_{"qmxhist-test"};
    std::string base_;
    std::string dir_;
};

// Owns a handle from HistOpen.
struct Handle {
    HIST__CB* cb = nullptr;
    // HistClose runs even when cb is still null, for example after a failed open.
    ~Handle() { HistClose(cb); }
    // Counts the entries of ItemArray.Buf up to the first null pointer; an absent handle or buffer
    // counts as 0.
    int count() const {
        int n = 0;
        if (cb != nullptr && cb->ItemArray.Buf != nullptr) {
            while (cb->ItemArray.Buf[n] != nullptr) ++n;
        }
        return n;
    }
    HIST__ITEM* item(int i) const { return static_cast<HIST__ITEM*>(cb->ItemArray.Buf[i]); }
};

// The name pointer is stored as given, not copied, so the string must outlive the record.
inline HIST__FILE Release(const char* name, int major, int minor) {
    HIST__FILE f;
    f.Name = const_cast<char*>(name);
    f.Major = major;
    f.Minor = minor;
    return f;
}
