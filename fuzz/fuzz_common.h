// Helpers shared by the history-store fuzz targets.
#pragma once

#include <cstdlib>
#include <string>

// A private store for the whole fuzzing process, removed at exit. The
// history library finds it through QMXHIST_BASEDIR.
inline const std::string& FuzzStoreBase() {
    static const std::string base = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/qmxfuzz.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        setenv("QMXHIST_BASEDIR", tmpl.c_str(), 1);
        std::string cmd = "mkdir -p '" + tmpl + "/Veldmark/history'";
        if (std::system(cmd.c_str()) != 0) std::abort();
        static std::string forCleanup = tmpl;
        std::atexit([] {
            std::string rm = "rm -rf '" + forCleanup + "'";
            if (std::system(rm.c_str()) != 0) { /* best effort */
            }
        });
        return tmpl;
    }();
    return base;
}

inline std::string FuzzHistoryDir() {
    return FuzzStoreBase() + "/Veldmark/history";
}
