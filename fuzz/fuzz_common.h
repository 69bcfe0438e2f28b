// Helpers shared by the history-store fuzz targets.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "testing/scratch_dir.h"

// A private store for the whole fuzzing process, removed at exit. The
// history library finds it through QMXHIST_BASEDIR.
inline const std::string& FuzzStoreBase() {
    static const qmx::testing::ScratchDir scratch("qmxfuzz");
    static const std::string base = [] {
        if (scratch.Path().empty()) std::abort();
        setenv("QMXHIST_BASEDIR", scratch.Path().c_str(), 1);
        std::error_code ec;
        std::filesystem::create_directories(scratch.Path() + "/Veldmark/history", ec);
        if (ec) std::abort();
        return scratch.Path();
    }();
    return base;
}

inline std::string FuzzHistoryDir() {
    return FuzzStoreBase() + "/Veldmark/history";
}
