#include "setup_common/uninst_hook.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/split.h"
#include "platform/process.h"
#include "setup_common/history_bridge.h"
#include "setup_common/launch_process.h"
#include "setup_common/request_user_id.h"

namespace qmx::setup {

namespace {

constexpr const char* kOperation = "UninstInitialize";

bool IsFile(const std::string& winPath) {
    platform::Dword attributes = 0;
    return platform::machine().files().GetAttributes(winPath, &attributes) == platform::kOk &&
           (attributes & platform::kAttrDirectory) == 0;
}

}  // namespace

UninstallCommand SplitUninstallCommand(const std::string& commandLine, char separator,
                                       bool packageTokens) {
    const std::vector<std::string> tokens = common::SplitAtRuns(commandLine, separator);
    UninstallCommand cmd;
    std::string* fields[] = {&cmd.product, &cmd.version, &cmd.directory, &cmd.program,
                             &cmd.arguments};
    const std::size_t wanted = packageTokens ? 5 : 2;
    // tokens[0] is the uninstaller's own command.
    for (std::size_t i = 0; i < wanted && i + 1 < tokens.size(); ++i) *fields[i] = tokens[i + 1];
    return cmd;
}

namespace {

UninstallCommand ReadUninstallCommand(const LibraryRules& rules, bool packageTokens) {
    UninstallCommand cmd = SplitUninstallCommand(platform::machine().system().CommandLine(),
                                                 rules.uninstallSeparator, packageTokens);
    TraceF(
        "%sIn %s\n\nproduct = \"%s\" version = \"%s\" directory = \"%s\" program = \"%s\" "
        "arguments = \"%s\"",
        rules.prefix, kOperation, cmd.product.c_str(), cmd.version.c_str(), cmd.directory.c_str(),
        cmd.program.c_str(), cmd.arguments.c_str());
    return cmd;
}

// Asks until a name is given; a dialog that cannot be shown at all ends
// the asking, since showing it again would fail the same way. The removal
// is recorded without a name then.
std::string AskUserId(const LibraryRules& rules) {
    std::string userId;
    int code = PromptForUserId(&userId);
    if (code != platform::kIdOk) {
        ErrorBox(Format("%sIn %s\n\nBad call to dlg1.DoModal() returned %d:  ", rules.prefix,
                        kOperation, code),
                 kOperation);
    }
    return userId;
}

void RecordRemoval(const LibraryRules& rules, const UninstallCommand& cmd,
                   const std::string& userId) {
    int rc = WriteHistoryRecord(rules, cmd.product.c_str(), cmd.version.c_str(), "PR", "U",
                                userId.c_str(), "", "", "", "", "", "", "", "", "");
    if (rc != 0) {
        ErrorBox(Format("%sIn %s\n\nUnable to write an entry to the QMX History Log to record "
                        "the uninstalation of \"%s\" Version = \"%s\"\nnRetVal = %d",
                        rules.prefix, kOperation, cmd.product.c_str(), cmd.version.c_str(), rc),
                 kOperation);
    }
}

// Undoes the ODBC set-up the package's log lists, for the package that
// has one.
int UndoPackageOdbc(const UninstPackageSteps& steps, const UninstallCommand& cmd) {
    if (!steps.odbcProduct || cmd.product != steps.odbcProduct) return kUninstOk;
    if (cmd.directory.empty()) {
        return FailWithBox(kUninstOdbcNotStarted,
                           "Target location of ODBC Uninstall log not passed.", kOperation);
    }
    const std::string logPath = cmd.directory + "\\_UNODBC.LOG";
    // A path too long for the log buffer is refused whole: a cut path
    // could name another file.
    if (logPath.size() > kMaxLogPath || !IsFile(logPath)) {
        return FailWithBox(kUninstOdbcNotStarted,
                           Format("UnODBC Log File \"%s\" Does not exist.", logPath.c_str()),
                           kOperation);
    }
    if (steps.undoOdbc) steps.undoOdbc(logPath.c_str());
    return kUninstOk;
}

// Runs the package's clean-up program, when the command line names one.
void RunCleanupProgram(const LibraryRules& rules, const UninstallCommand& cmd) {
    if (cmd.program.empty()) return;
    const std::string programPath = cmd.directory + "\\" + cmd.program;
    // The arguments token is a command line of its own: its arguments
    // are taken apart and quoted again beside the program's path.
    std::vector<std::string> args = platform::SplitCommandLine("x " + cmd.arguments);
    args.erase(args.begin());
    std::uint32_t exitCode = 0;
    int launched = RunProgram(kOperation, programPath, args, cmd.directory, &exitCode,
                              kLaunchTimeoutMs, /*quoteProgram=*/true);
    if (launched != 0) {
        ErrorBox(Format("%sIn %s\n\nUnable to launch \"%s\" [error:%d,%d]", rules.prefix,
                        kOperation, programPath.c_str(), launched, static_cast<int>(exitCode)),
                 kOperation);
    }
}

int Run(const LibraryRules& rules, const UninstPackageSteps* steps) {
    const UninstallCommand cmd = ReadUninstallCommand(rules, steps != nullptr);
    RecordRemoval(rules, cmd, AskUserId(rules));
    if (steps == nullptr) return kUninstOk;
    if (int rc = UndoPackageOdbc(*steps, cmd)) return rc;
    RunCleanupProgram(rules, cmd);
    return kUninstOk;
}

}  // namespace

int RunUninstInitialize(const LibraryRules& rules, const UninstPackageSteps* steps) {
    OperationTrace trace(kOperation);
    int rc = Run(rules, steps);
    return trace.Leave(rc);
}

}  // namespace qmx::setup
