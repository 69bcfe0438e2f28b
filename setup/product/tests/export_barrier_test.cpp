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
using qmx::setup::kHistoryAppendFailed;
using qmx::setup::kLaunchNotStarted;
using qmx::setup::kUninstOk;
using qmx::setup::kUninstUnInitializeDone;

namespace {

// Each entry names an export, the result it must give when an exception is raised inside it, a
// flag, and a call with fixed arguments. QMX_EXPORT_MAP is handed to the helper with the list.
TEST(ExportBarrier, AnExceptionInsideAnyExportEndsInItsFailureResult) {
    // One buffer serves every call that fills text, and sizeof buffer gives them its 300-byte
    // capacity.
    char buffer[300] = "untouched";
    // Starting from "X:" lets the last check show that ChooseDrive emptied the drive.
    char drive[3] = "X:";
    // The command line is a writable array rather than a string literal.
    char commandLine[] = "\"C:\\tool.exe\"";
    // Starting at 0 lets the check after the run show that LaunchProcess wrote its failure code.
    std::uint32_t exitCode = 0;
    // Receives the services-were-running answer of the stop call.
    int wereRunning = 0;
    // Lambdas that fill outputs capture them by reference, so the checks after the run see what
    // the failing calls left.
    qmx::testing::ExpectEveryExportStopsCleanly(
        "SetupAssist", QMX_EXPORT_MAP,
        {
            {"LaunchProcess", kLaunchNotStarted, true,
             [&] { return LaunchProcess("C:\\tool.exe", commandLine, "", 1, &exitCode, 1000); }},
            {"WriteToQMXHistoryFile", kHistoryAppendFailed, true,
             [] {
                 // Every text argument but the first five is empty.
                 return WriteToQMXHistoryFile("Orvell", "V9.0.0.0", "PR", "I", "dana", "", "", "",
                                              "", "", "", "", "", "");
             }},
            {"DecodeHistoryError", kDecodeHistoryErrorDone, false,
             [&] { return DecodeHistoryError(buffer, 115); }},
            {"UninstInitialize", kUninstOk, true,
             [] { return UninstInitialize(nullptr, nullptr, 0); }},
            {"UninstUnInitialize", kUninstUnInitializeDone, false,
             [] { return UninstUnInitialize(nullptr, nullptr, 0); }},
            {"GetVersionOrvRoot", kVersionRootNoKey, true,
             [&] { return GetVersionOrvRoot(buffer, "9.0", sizeof buffer, "9.0"); }},
            {"GetVersionOrvmanPath", kOrvmanPathFailed, true,
             [&] { return GetVersionOrvmanPath(buffer, "9.0", sizeof buffer, "9.0"); }},
            {"GetDefaultVersion", kGetDefaultBryndNoSize, true,
             [&] { return GetDefaultVersion(buffer); }},
            {"SetDefaultVersion", kSetDefaultPerlFailed, true,
             [] { return SetDefaultVersion("D:\\orvman", "9.0", "", "dana"); }},
            {"FindLatestRelatedVersion", kRelatedEnumFailed, true,
             [&] { return FindLatestRelatedVersion("9.0", buffer); }},
            {"ClearDefaultEntryInUnusedRegistryTree", kClearDefaultNoKey, true,
             [] { return ClearDefaultEntryInUnusedRegistryTree("Brynd"); }},
            {"CopyRegistryTree", kCopyTreeFailed, true,
             [] {
                 // Copies one key to another under the same root, with the overwrite flag set to
                 // 1.
                 return CopyRegistryTree("SOFTWARE\\Veldmark", "A", "SOFTWARE\\Veldmark", "B", 1,
                                         "D:\\orvman\\9.0\\bin", "9.0");
             }},
            {"ClearRegistryKey", kClearKeySubkeysLeft, true,
             [] { return ClearRegistryKey("SOFTWARE\\Veldmark"); }},
            {"ChooseDrive", kChooseDriveNotShown, true,
             [&] { return ChooseDrive(drive, "Where?", "200 Mb"); }},
            {"RenameDirectory", kRenameFailed, true,
             [] { return RenameDirectory("D:\\a", "D:\\b"); }},
            {"DeleteDirectory", kDeleteDirectoryNotRun, true,
             [] { return DeleteDirectory("D:\\setup", "D:\\orvman"); }},
            // Its records go through WriteToQMXHistoryFile, whose own barrier answers.
            {"SpecialTest", kSpecialTestDone, false, [] { return SpecialTest(); }},
            {"RemovePreviousVersions", kRpvBadParameters, true,
             [] { return RemovePreviousVersions("", "D:\\setup", 1, "", "dana"); }},
            {"StopOrvellServices", kStopCannotRun, true,
             [&] { return StopOrvellServices("9.0", &wereRunning); }},
            {"StartOrvellServices", kStartCannotRun, true,
             [] { return StartOrvellServices("9.0"); }},
            {"Logoff", kLogoffRefused, true, [] { return Logoff(); }},
            {"RemoveVersion", kRemoveVersionFilesFailed, true,
             [] { return RemoveVersion(1, "9.0", "D:\\setup", 0, 0, 0, "dana"); }},
            {"GlobalOrvellCleanUp", kCleanUpDirsNotHanded, true,
             [] { return GlobalOrvellCleanUp("D:\\setup"); }},
        });
    // Even when an exception ends the call, LaunchProcess's exit-code output ends as
    // kNotEnoughMemory.
    EXPECT_EQ(qmx::platform::kNotEnoughMemory, exitCode);  // LaunchProcess's failure code
    EXPECT_STREQ("", drive);  // ChooseDrive's answer when it does not end with Next
}

}  // namespace
