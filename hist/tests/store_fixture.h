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

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qmxhist-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        dir_ = base_ + "/Veldmark/history";
        std::filesystem::create_directories(dir_);
        setenv("QMXHIST_BASEDIR", base_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
        unsetenv("QMXHIST_BASEDIR");
    }

    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
    bool Exists(const std::string& name) const {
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

    std::string base_;
    std::string dir_;
};

// Owns a handle from HistOpen.
struct Handle {
    HIST__CB* cb = nullptr;
    ~Handle() { HistClose(cb); }
    int count() const {
        int n = 0;
        if (cb != nullptr && cb->ItemArray.Buf != nullptr) {
            while (cb->ItemArray.Buf[n] != nullptr) ++n;
        }
        return n;
    }
    HIST__ITEM* item(int i) const { return static_cast<HIST__ITEM*>(cb->ItemArray.Buf[i]); }
};

inline HIST__FILE Release(const char* name, int major, int minor) {
    HIST__FILE f;
    f.Name = const_cast<char*>(name);
    f.Major = major;
    f.Minor = minor;
    return f;
}
