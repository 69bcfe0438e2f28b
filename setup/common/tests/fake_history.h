// The stand-in history library (fakes/fake_qmxhist.c) set up for a test
// machine: it finds the machine's Windows folder through QMX_MACHINE, logs
// each call to the answered file, and returns 0 until a test sets one of
// its FAKE_HIST_*_RC variables.
#pragma once

#include <cstdlib>
#include <string>

#include "testing/testing.h"

inline std::string UseFakeHistoryLog(const qmx::testing::TempMachine& tm) {
    setenv("QMX_MACHINE", tm.folder().c_str(), 1);
    std::string log = tm.folder() + "/fake_hist.log";
    setenv("FAKE_HIST_LOG", log.c_str(), 1);
    for (const char* v : {"FAKE_HIST_INSTALL_RC", "FAKE_HIST_QUERY_RC", "FAKE_HIST_APPEND_RC"})
        unsetenv(v);
    return log;
}
