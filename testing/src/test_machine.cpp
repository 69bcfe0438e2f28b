#include "testing/test_machine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine.h"

namespace platform = qmx::platform;
namespace fs = std::filesystem;

namespace qmx::testing {

// Returns the first control with this id, or nullptr. The pointer points into controls and is
// invalidated if that vector changes.
const platform::ControlState* Screen::Control(int id) const {
    for (const auto& c : controls)
        if (c.tmpl.id == id) return &c;
    return nullptr;
}

platform::UserAction RecordingFrontEnd::NextAction(const platform::Dialog& dlg) {
    // The screen is recorded before the script chooses, so the test sees the dialog as it stood
    // when the action was picked.
    screens.push_back({dlg.Title(), dlg.Template().id, dlg.Controls()});
    return script_.NextAction(dlg);
}

std::string Fixture(const std::string& name) {
    // The fixtures folder is resolved once per process, on the first call. A missing fixture reads
    // as empty text through HostText.
    static const fs::path dir = FixturesFolder();
    return HostText((dir / name).string());
}

// ---- TestMachine ---------------------------------------------------------

TestMachine::TestMachine(const std::string& registryReg, const std::string& machineIni)
    : tm_(machineIni, registryReg) {
    tracePath_ = tm_.folder() + "/trace.log";
    // Trace notes, the history store and the stand-ins find this machine
    // through the environment.
    for (const auto& [var, value] : {std::pair<std::string, std::string>{"QMX_TRACE", tracePath_},
                                     {"QMX_MACHINE", tm_.folder()}}) {
        // Each variable's prior value is saved, or its absence noted, so the destructor can
        // restore the environment exactly.
        if (const char* old = std::getenv(var.c_str()))
            savedEnv_[var] = old;
        else
            unsetEnv_.push_back(var);
        ::setenv(var.c_str(), value.c_str(), 1);
    }
    // Replaces the ScriptedFrontEnd that TempMachine installed with a recording one, so screens
    // are captured from the start.
    Script("");
}

TestMachine::~TestMachine() {
    for (const auto& [var, value] : savedEnv_) ::setenv(var.c_str(), value.c_str(), 1);
    for (const auto& var : unsetEnv_) ::unsetenv(var.c_str());
}

void TestMachine::LinkHistoryLibrary() {
    tm_.Link("C:\\WINDOWS\\system32\\qmxhist.dll", HistoryLibrary());
}

std::vector<std::string> TestMachine::HistoryRecords(const std::string& file) {
    std::vector<std::string> out;
    // A missing file gives an empty list. In each line, '\a' becomes '|' and everything from the
    // first "D=" onward is cut: "A\aD=x" gives "A|". A line without "D=" is kept whole.
    std::ifstream in(tm_.folder() + "/C/WINDOWS/Veldmark/history/" + file);
    std::string line;
    while (std::getline(in, line)) {
        for (char& c : line)
            if (c == '\a') c = '|';
        out.push_back(line.substr(0, line.find("D=")));
    }
    return out;
}

void TestMachine::SetString(const std::string& keyPath, const std::string& name,
                            const std::string& value) {
    platform::Registry& reg = platform::machine().registry();
    platform::RegKey k = 0;
    // Any failure, including one injected by a fault rule, aborts the process.
    if (reg.CreateKey(platform::kLocalMachine, keyPath, platform::kKeyAllAccess, &k) !=
        platform::kOk)
        std::abort();
    reg.SetString(k, name, value);
    reg.CloseKey(k);
}

void TestMachine::CreateKey(const std::string& keyPath) {
    platform::Registry& reg = platform::machine().registry();
    platform::RegKey k = 0;
    if (reg.CreateKey(platform::kLocalMachine, keyPath, platform::kKeyAllAccess, &k) !=
        platform::kOk)
        std::abort();
    reg.CloseKey(k);
}

bool TestMachine::KeyExists(const std::string& keyPath) {
    platform::Registry& reg = platform::machine().registry();
    platform::RegKey k = 0;
    // Any open failure, including access denied, reads as "no key".
    if (reg.OpenKey(platform::kLocalMachine, keyPath, platform::kKeyQueryValue, &k) !=
        platform::kOk)
        return false;
    reg.CloseKey(k);
    return true;
}

std::string TestMachine::Value(const std::string& keyPath, const std::string& name) {
    platform::Registry& reg = platform::machine().registry();
    platform::RegKey k = 0;
    if (reg.OpenKey(platform::kLocalMachine, keyPath, platform::kKeyQueryValue, &k) !=
        platform::kOk)
        return "<missing>";
    std::string v;
    platform::Dword rc = reg.GetString(k, name, &v);
    reg.CloseKey(k);
    // Both an open failure and a read failure give "<missing>". Neither can be told apart from a
    // stored value that is literally "<missing>".
    return rc == platform::kOk ? v : "<missing>";
}

std::vector<std::string> TestMachine::SubKeys(const std::string& keyPath) {
    platform::Registry& reg = platform::machine().registry();
    std::vector<std::string> out;
    platform::RegKey k = 0;
    if (reg.OpenKey(platform::kLocalMachine, keyPath, platform::kKeyRead, &k) != platform::kOk)
        return out;
    std::string name;
    // Enumeration stops at the first non-kOk code. An open failure gives the same empty list as a
    // key with no subkeys.
    for (platform::Dword i = 0; reg.EnumKey(k, i, &name) == platform::kOk; ++i) out.push_back(name);
    reg.CloseKey(k);
    return out;
}

std::vector<std::string> TestMachine::ValueNames(const std::string& keyPath) {
    platform::Registry& reg = platform::machine().registry();
    std::vector<std::string> out;
    platform::RegKey k = 0;
    if (reg.OpenKey(platform::kLocalMachine, keyPath, platform::kKeyRead, &k) != platform::kOk)
        return out;
    std::string name;
    for (platform::Dword i = 0; reg.EnumValue(k, i, &name) == platform::kOk; ++i)
        out.push_back(name);
    reg.CloseKey(k);
    return out;
}

void TestMachine::InstallStandIn(const std::string& winPath, int exitCode) {
    std::string body = Fixture("standin.sh");
    // The fixture begins with its own "#!/bin/sh" line.
    body = body.substr(body.find('\n') + 1);
    tm_.WriteScript(winPath, body + "exit " + std::to_string(exitCode) + "\n");
}

void TestMachine::InstallRemoveBat(const std::string& programDir) {
    std::string body = Fixture("remove.sh");
    tm_.WriteScript(programDir + "\\remove.bat", body.substr(body.find('\n') + 1));
}

std::vector<ProgramCall> TestMachine::Calls() {
    std::vector<ProgramCall> calls;
    std::ifstream in(tm_.folder() + "/calls.log");
    std::string line;
    while (std::getline(in, line)) {
        // program<TAB>dir<TAB>cmdline<TAB>arg...; fields are free of tabs here.
        std::vector<std::string> f;
        // Splits on tabs: "p\td\tc\ta\tb" gives program p, dir d, cmdLine c and args {a,b}. An
        // empty line gives one empty field, so a call with an empty program. A trailing tab gives
        // a trailing empty argument.
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            f.push_back(
                line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        ProgramCall c;
        if (f.size() > 0) c.program = f[0];
        if (f.size() > 1) c.dir = f[1];
        if (f.size() > 2) c.cmdLine = f[2];
        for (size_t i = 3; i < f.size(); ++i) c.args.push_back(f[i]);
        calls.push_back(c);
    }
    return calls;
}

void TestMachine::MakeDir(const std::string& winPath) {
    // This overload throws std::filesystem_error on failure, unlike the error_code calls in
    // TempMachine.
    fs::create_directories(tm_.Host(winPath));
}

bool TestMachine::Exists(const std::string& winPath) {
    // Goes through the files service, so file fault rules apply once fileFaults has wrapped it.
    return platform::machine().files().Exists(winPath);
}

RecordingFrontEnd& TestMachine::Script(const std::string& script) {
    auto fe = std::make_unique<RecordingFrontEnd>(script);
    // ui_ points into the front end now owned by the UI. It stays valid until the next Script call
    // replaces that front end.
    ui_ = fe.get();
    platform::machine().ui().SetFrontEnd(std::move(fe));
    return *ui_;
}

std::string TestMachine::TraceText() {
    return HostText(tracePath_);
}

std::string TestMachine::Read(const std::string& winPath) {
    std::string content;
    // Any read failure, injected or real, gives "<missing>".
    if (platform::machine().files().ReadFile(winPath, &content) != platform::kOk)
        return "<missing>";
    return content;
}

void TestMachine::InstallReleaseFiles(const std::string& orvRoot) {
    tm_.WriteScript(orvRoot + "\\bin\\orvserv.exe", Fixture("svcrm_orvserv.sh"));
    tm_.WriteScript(orvRoot + "\\bin\\jlog.exe", Fixture("svcrm_jlog.sh"));
    tm_.WriteFile(orvRoot + "\\bin\\rawlog", "rawlog of " + orvRoot + "\ntxn 2\n");
    tm_.WriteFile(orvRoot + "\\files\\config", "config of " + orvRoot + "\n");
    tm_.WriteFile(orvRoot + "\\files\\devices", "devices of " + orvRoot + "\n");
    tm_.WriteFile(orvRoot + "\\files\\orvellrc", "orvellrc of " + orvRoot + "\n");
}

void TestMachine::InstallSetupDir(const std::string& dir) {
    tm_.WriteScript(dir + "\\remove.bat", Fixture("svcrm_remove.sh"));
}

void TestMachine::SetServers(const std::string& state) {
    // Overwrites the whole state file each time, ending with a newline.
    std::ofstream(tm_.folder() + "/orvserv.state") << state << "\n";
}

std::vector<std::string> TestMachine::ServiceCalls() {
    std::vector<std::string> calls;
    for (const std::string& line : MachineLog("orvserv.log"))
        if (!line.empty() && line[0] == '-') calls.push_back(line.substr(0, line.find(' ')));
    return calls;
}

std::vector<std::string> TestMachine::MachineLog(const std::string& name) {
    return HostLines(tm_.folder() + "/" + name);
}

}  // namespace qmx::testing
