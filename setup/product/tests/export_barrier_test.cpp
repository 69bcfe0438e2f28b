// No C++ exception leaves an export of SetupAssist (see export_barrier.h).
#include "testing/export_barrier.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "cleanup.h"
#include "defaults.h"
#include "drive_utils.h"
#include "regtree.h"
#include "releases.h"
#include "removal.h"
#include "remove_versions_dlg.h"
#include "services.h"
#include "setup_common/history_bridge.h"
#include "setup_common/launch_process.h"
#include "setup_common/uninst_hook.h"

using namespace qmx::product;

namespace {

TEST(ExportBarrier, AnExceptionInsideAnyExportEndsInItsFailureResult) {
    char buffer[300] = "untouched";
    char drive[3] = "X:";
    char commandLine[] = "\"C:\\tool.exe\"";
    std::uint32_t exitCode = 0;
    int wereRunning = 0;
    qmx::testing::ExpectEveryExportStopsCleanly(
        "SetupAssist", QMX_EXPORT_MAP,
        {
            {"LaunchProcess", -1, true,
             [&] { return LaunchProcess("C:\\tool.exe", commandLine, "", 1, &exitCode, 1000); }},
            {"WriteToQMXHistoryFile", 12, true,
             [] {
                 return WriteToQMXHistoryFile("Orvell", "V9.0.0.0", "PR", "I", "dana", "", "", "",
                                              "", "", "", "", "", "");
             }},
            {"DecodeHistoryError", 0, false, [&] { return DecodeHistoryError(buffer, 115); }},
            {"UninstInitialize", 0, true, [] { return UninstInitialize(nullptr, nullptr, 0); }},
            {"UninstUnInitialize", 0, false,
             [] { return UninstUnInitialize(nullptr, nullptr, 0); }},
            {"GetVersionOrvRoot", -1, true,
             [&] { return GetVersionOrvRoot(buffer, "9.0", sizeof buffer, "9.0"); }},
            {"GetVersionOrvmanPath", -1, true,
             [&] { return GetVersionOrvmanPath(buffer, "9.0", sizeof buffer, "9.0"); }},
            {"GetDefaultVersion", -1, true, [&] { return GetDefaultVersion(buffer); }},
            {"SetDefaultVersion", -1, true,
             [] { return SetDefaultVersion("D:\\orvman", "9.0", "", "dana"); }},
            {"FindLatestRelatedVersion", 4, true,
             [&] { return FindLatestRelatedVersion("9.0", buffer); }},
            {"ClearDefaultEntryInUnusedRegistryTree", -1, true,
             [] { return ClearDefaultEntryInUnusedRegistryTree("Brynd"); }},
            {"CopyRegistryTree", 3, true,
             [] {
                 return CopyRegistryTree("SOFTWARE\\Veldmark", "A", "SOFTWARE\\Veldmark", "B", 1,
                                         "D:\\orvman\\9.0\\bin", "9.0");
             }},
            {"ClearRegistryKey", -2, true, [] { return ClearRegistryKey("SOFTWARE\\Veldmark"); }},
            {"ChooseDrive", -1, true, [&] { return ChooseDrive(drive, "Where?", "200 Mb"); }},
            {"RenameDirectory", -1, true, [] { return RenameDirectory("D:\\a", "D:\\b"); }},
            {"DeleteDirectory", 3, true, [] { return DeleteDirectory("D:\\setup", "D:\\orvman"); }},
            // Its records go through WriteToQMXHistoryFile, whose own barrier answers.
            {"SpecialTest", 0, false, [] { return SpecialTest(); }},
            {"RemovePreviousVersions", -1, true,
             [] { return RemovePreviousVersions("", "D:\\setup", 1, "", "dana"); }},
            {"StopOrvellServices", 2, true,
             [&] { return StopOrvellServices("9.0", &wereRunning); }},
            {"StartOrvellServices", 3, true, [] { return StartOrvellServices("9.0"); }},
            {"Logoff", -1, true, [] { return Logoff(); }},
            {"RemoveVersion", -8, true,
             [] { return RemoveVersion(1, "9.0", "D:\\setup", 0, 0, 0, "dana"); }},
            {"GlobalOrvellCleanUp", -7, true, [] { return GlobalOrvellCleanUp("D:\\setup"); }},
        });
    EXPECT_EQ(qmx::platform::kNotEnoughMemory, exitCode);  // LaunchProcess's failure code
    EXPECT_STREQ("", drive);  // ChooseDrive's answer when it does not end with Next
}

}  // namespace
