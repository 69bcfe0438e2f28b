// No C++ exception leaves an export of QmxSetup (see export_barrier.h).
#include "testing/export_barrier.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "odbc.h"
#include "setup_common/history_bridge.h"
#include "setup_common/launch_process.h"
#include "setup_common/uninst_hook.h"

namespace {

using qmx::driver::kOdbcFailed;
using qmx::setup::kHistoryAppendFailed;
using qmx::setup::kLaunchNotStarted;
using qmx::setup::kUninstOdbcNotStarted;
using qmx::setup::kUninstUnInitializeDone;

// Each entry names an export, the failure result it must answer when an exception is raised inside
// it, a flag, and a call whose arguments reach the export's body.
TEST(ExportBarrier, AnExceptionInsideAnyExportEndsInItsFailureResult) {
    // Writable and 300 bytes long, as GetDriverTargetLocation's output needs.
    char path[300] = "untouched";
    // Writable because RegisterDriver changes its argument in place; this text already holds NULs
    // where semicolons would be.
    char driver[] = "Orvell SQL\0Driver=orvsql.dll\0";
    char commandLine[] = "\"C:\\tool.exe\"";
    std::uint32_t exitCode = 0;
    qmx::testing::ExpectEveryExportStopsCleanly(
        "QmxSetup", QMX_EXPORT_MAP,
        {
            {"LaunchProcess", kLaunchNotStarted, true,
             [&] { return LaunchProcess("C:\\tool.exe", commandLine, "", 1, &exitCode, 1000); }},
            {"WriteToQMXHistoryFile", kHistoryAppendFailed, true,
             [] {
                 return WriteToQMXHistoryFile("OrvSQL-ODBC", "V1.0.0.1", "PR", "I", "dana", "", "",
                                              "", "", "", "", "", "", "");
             }},
            // QmxSetup's failure of the hook: the ODBC removal could not be started.
            {"UninstInitialize", kUninstOdbcNotStarted, true,
             [] { return UninstInitialize(nullptr, nullptr, 0); }},
            {"UninstUnInitialize", kUninstUnInitializeDone, false,
             [] { return UninstUnInitialize(nullptr, nullptr, 0); }},
            {"GetDriverTargetLocation", kOdbcFailed, true,
             [&] { return GetDriverTargetLocation("Orvell SQL", path); }},
            {"RegisterDriver", kOdbcFailed, true, [&] { return RegisterDriver(driver); }},
            {"UnRegisterDriver", kOdbcFailed, true, [] { return UnRegisterDriver(); }},
        });
    // Even on the exceptional path LaunchProcess has stored a code through exitCode, and it must
    // be kNotEnoughMemory.
    EXPECT_EQ(qmx::platform::kNotEnoughMemory, exitCode);  // LaunchProcess's failure code
}

}  // namespace
