/*
 * Gives setup control of a release's servers and offers the log-off. Each operation gets the
 * release's root, either from FindReleaseRoot or from its caller, and runs the release's orvserv
 * tool through RunServiceTool: -q queries, -e stops, -s starts and -r unregisters. It asks before
 * stopping running servers and shows ServiceToolFailedBox when a run cannot be launched. The
 * exported entry points hold a ModuleStateGuard, trace their arguments and result through
 * OperationTrace, and turn any escaping exception into ExportFailed's answer; OKToRemove does none
 * of this.
 */
#include "services.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drive_utils.h"
#include "product.h"
#include "releases.h"
#include "service_dialogs.h"
#include "setup_common/launch_process.h"

namespace qmx::product {

namespace {

// Each question has one %s, which Format fills with the release name.
const char kStopQuestion[] =
    "The servers for Orvell version %s are running.\n\nDo you wish to stop the servers?\n\n"
    "WARNING:   If you answer Yes, all users will be\ndisconnected from any databases using "
    "these servers.";
const char kRemoveQuestion[] =
    "The servers for Orvell version %s are running. This\nversion cannot be removed until the "
    "servers are stopped.\n\nDo you wish to stop the servers?\n\nWARNING: If you answer Yes, "
    "all users will be\ndisconnected from any databases using these servers.";
const char kReinstallQuestion[] =
    "The servers for Orvell version %s are running. This\nversion cannot be re-installed until "
    "the servers are stopped.\n\nDo you wish to stop the servers?\n\nWARNING: If you answer "
    "Yes, all users will be\ndisconnected from any databases using these servers.";

// Runs "<root>\bin\orvserv.exe <switch>" hidden in the bin directory.
// Answers LaunchProcess's result; *exitCode as LaunchProcess left it.
int RunServiceTool(const char* caller, const std::string& orvRoot, const char* toolSwitch,
                   std::uint32_t* exitCode) {
    // The bin directory is both where the tool lives and the working directory it runs in.
    std::string binDir = orvRoot + "\\bin";
    return setup::RunProgram(caller, binDir + "\\orvserv.exe", {toolSwitch}, binDir, exitCode,
                             setup::kLaunchTimeoutMs);
}

// The box for an orvserv run to `purpose` ("stop", "start", "unregister")
// the release's servers that could not be launched.
void ServiceToolFailedBox(const char* op, const char* purpose, const std::string& release,
                          int launch, std::uint32_t exitCode) {
    // The text carries both numbers: the launch result and the tool's exit code, cast to int so
    // that 0xFFFFFFFF shows as -1.
    ErrorBox(Format("An error occurred while launching\norvserv to %s %s servers[error:%d,%d]",
                    purpose, release.c_str(), launch, static_cast<int>(exitCode)),
             op);
}

// The query's exit code is a signed 32-bit number; below 1 means running.
bool QueryTellsRunning(std::uint32_t exitCode) {
    // Worked values: 0 and 0xFFFFFFFF (read as -1) count as running, while 1 and 2 count as
    // stopped.
    return static_cast<std::int32_t>(exitCode) < 1;
}

}  // namespace

QMX_EXPORT int QMX_API StopOrvellServices(const char* lpszRelease, int* bServicesWereRunning) try {
    ModuleStateGuard guard;
    const char* op = "StopOrvellServices";
    std::string release = OrEmpty(lpszRelease);
    OperationTrace trace(op, {{"lpszRelease", release}});
    int ignored = 0;
    // A null pointer is allowed: writes then land in a local, so no later line has to test the
    // pointer.
    int& wereRunning = bServicesWereRunning ? *bServicesWereRunning : ignored;
    wereRunning = 0;
    if (!RegistryReadable(op)) return trace.Leave(kStopNoRoot, {{"bServicesWereRunning", "0"}});

    const std::optional<ReleaseRoot> root = FindReleaseRoot(op, release, /*boxNamesPlace=*/true);
    if (!root) return trace.Leave(kStopNoRoot);

    std::uint32_t exitCode = 0;
    // A query that cannot be launched is not a failure: the call answers kStopDone with the
    // servers taken as not running, so nothing is stopped.
    if (RunServiceTool(op, root->orvRoot, "-q", &exitCode) != 0) {
        TraceF("%sIn %s -- the query could not run; taking the servers as stopped",
               ThisLibrary().prefix, op);
        return trace.Leave(kStopDone, {{"bServicesWereRunning", "0"}});
    }
    if (!QueryTellsRunning(exitCode)) {
        return trace.Leave(kStopDone, {{"bServicesWereRunning", "0"}});
    }
    // Anything but kIdOk declines: No, Escape, or -1 when the dialog cannot be shown.
    if (AskStopServers(Format(kStopQuestion, release.c_str())) != platform::kIdOk) {
        return trace.Leave(kStopDeclined, {{"bServicesWereRunning", "0"}});
    }

    PleaseWaitWindow wait(Format("The Orvell %s Services are being stopped", release.c_str()));
    wait.Show();
    // Only the launch result decides; the stop run's exit code appears only in the failure box.
    int launch = RunServiceTool(op, root->orvRoot, "-e", &exitCode);
    wait.Hide();
    int result = kStopDone;
    if (launch != 0) {
        ServiceToolFailedBox(op, "stop", release, launch, exitCode);
        result = kStopCannotRun;
    } else {
        // This is the only line that sets 1, and only after the servers were found running and the
        // stop run launched.
        wereRunning = 1;
    }
    return trace.Leave(result, {{"bServicesWereRunning", std::to_string(wereRunning)}});
} catch (...) {
    return ExportFailed("StopOrvellServices", kStopCannotRun);
}

QMX_EXPORT int QMX_API StartOrvellServices(const char* lpszRelease) try {
    ModuleStateGuard guard;
    const char* op = "StartOrvellServices";
    std::string release = OrEmpty(lpszRelease);
    OperationTrace trace(op, {{"lpszRelease", release}});
    PleaseWaitWindow wait(Format("The Orvell %s Services are being started", release.c_str()));
    // A null or empty release is rejected before the registry is touched or the wait window is
    // shown.
    if (release.empty()) {
        return trace.Leave(kStartNoRelease);
    }
    if (!RegistryReadable(op)) return trace.Leave(kStartNoRoot);
    const std::optional<ReleaseRoot> root = FindReleaseRoot(op, release, /*boxNamesPlace=*/true);
    if (!root) return trace.Leave(kStartNoRoot);
    std::uint32_t exitCode = 0;
    wait.Show();
    // The wait window stays visible only while the start run lasts, and it is hidden before any
    // failure box appears.
    int launch = RunServiceTool(op, root->orvRoot, "-s", &exitCode);
    wait.Hide();
    if (launch != 0) {
        ServiceToolFailedBox(op, "start", release, launch, exitCode);
        return trace.Leave(kStartCannotRun);
    }
    return trace.Leave(kStartDone);
} catch (...) {
    return ExportFailed("StartOrvellServices", kStartCannotRun);
}

// The order is query, then (only if running) ask and stop, then unregister. Unregistering happens
// whether or not the servers were running, and any launch failure after the query refuses the
// removal.
int OKToRemove(const char* lpszRelease, const char* lpszOrvRoot, int nCleanRegistry) {
    const char* op = "OKToRemove";
    std::string release = OrEmpty(lpszRelease);
    std::string orvRoot = OrEmpty(lpszOrvRoot);
    OperationTrace trace(op, {{"lpszRelease", release},
                              {"lpszOrvRoot", orvRoot},
                              {"nCleanRegistry", std::to_string(nCleanRegistry)}});

    std::uint32_t exitCode = 0;
    if (RunServiceTool(op, orvRoot, "-q", &exitCode) != 0) {
        // Without an answer the removal goes ahead, but nothing is unregistered.
        TraceF("%sIn %s -- the query could not run; going ahead without unregistering",
               ThisLibrary().prefix, op);
        return trace.Leave(kRemoveMayGo);
    }
    if (QueryTellsRunning(exitCode)) {
        // A non-zero nCleanRegistry means removal and picks kRemoveQuestion; zero means
        // re-installation.
        const char* question = nCleanRegistry != 0 ? kRemoveQuestion : kReinstallQuestion;
        if (AskStopServers(Format(question, release.c_str())) != platform::kIdOk) {
            return trace.Leave(kRemoveRefused);
        }
        // As in StopOrvellServices, only the stop run's launch result is checked before going on
        // to unregister.
        int launch = RunServiceTool(op, orvRoot, "-e", &exitCode);
        if (launch != 0) {
            ServiceToolFailedBox(op, "stop", release, launch, exitCode);
            return trace.Leave(kRemoveRefused);
        }
    }
    int launch = RunServiceTool(op, orvRoot, "-r", &exitCode);
    if (launch != 0) {
        ServiceToolFailedBox(op, "unregister", release, launch, exitCode);
        return trace.Leave(kRemoveRefused);
    }
    return trace.Leave(kRemoveMayGo);
}

QMX_EXPORT int QMX_API Logoff() try {
    ModuleStateGuard guard;
    const char* op = "Logoff";
    OperationTrace trace(op);
    // No, Escape and an unshowable dialog all answer kLogoffDeclined without any request being
    // made.
    if (AskLogoff() != platform::kIdOk) {
        return trace.Leave(kLogoffDeclined);
    }
    // A plain log-off request: applications are not forced, no reason code.
    constexpr platform::Dword kLogoffFlags = 0;
    platform::Dword err = platform::machine().system().RequestLogoff(kLogoffFlags, 0);
    if (err != platform::kOk) {
        // The box carries the system text for err, and the call answers kLogoffRefused.
        return trace.Leave(FailWithSystemTextBox(
            kLogoffRefused, err, Format("%s -- Bad call to \"ExitWindowsEx\" returned %d", op, 0)));
    }
    // kLogoffStarted only means RequestLogoff returned kOk; the log-off itself follows outside
    // this call.
    return trace.Leave(kLogoffStarted);
} catch (...) {
    return ExportFailed("Logoff", kLogoffRefused);
}

}  // namespace qmx::product
