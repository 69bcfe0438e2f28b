/*
 * Provides the test machine for the setup tests: a TempMachine plus its environment, a recording
 * UI front end, and an optional registry wrapper that can inject failures and reorder subkeys. The
 * constructor points QMX_TRACE and QMX_MACHINE at the machine and installs a RecordingFrontEnd
 * with an empty script; the destructor puts both variables back as they were. RecordingFrontEnd
 * keeps every message box and dialog screen it is shown before passing the question on to its
 * script. The other helpers reach the registry and files through the platform machine, and read
 * the call log and history files straight from the machine folder.
 */
#include "test_machine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine.h"

namespace pf = qmx::platform;
namespace fs = std::filesystem;

namespace sa_test {

// Returns the first control with the id, or nullptr; the pointer stays valid only while this
// Screen's controls are unchanged.
const pf::ControlState* Screen::Control(int id) const {
    for (const auto& c : controls)
        if (c.tmpl.id == id) return &c;
    return nullptr;
}

int RecordingFrontEnd::AnswerBox(const pf::MessageBoxView& box, std::string* note) {
    // Records the box, with an empty owner title when the box has no owner, before the script
    // picks the answer.
    boxes.push_back(
        {box.caption, box.text, box.owner ? box.owner->Title() : std::string(), box.style});
    return script_.AnswerBox(box, note);
}

pf::UserAction RecordingFrontEnd::NextAction(const pf::Dialog& dlg) {
    // Each call takes a snapshot of the dialog's title, template id and controls, so a dialog
    // asked for several actions adds several screens.
    screens.push_back({dlg.Title(), dlg.Template().id, dlg.Controls()});
    return script_.NextAction(dlg);
}

std::string Fixture(const std::string& name) {
    // The directory path is built once; a missing fixture reads as an empty string.
    static const fs::path dir = SA_FIXTURES_DIR;
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---- HookedRegistry ------------------------------------------------------

std::string HookedRegistry::PathOf(RegKey key, const std::string& sub) const {
    // Paths are relative to the local-machine root, which has an empty base, as does any handle
    // not opened through this wrapper. Example: a handle opened for SOFTWARE\X, with sub Y, gives
    // SOFTWARE\X\Y.
    std::string base;
    if (key != pf::kLocalMachine) {
        auto it = paths_.find(key);
        if (it != paths_.end()) base = it->second;
    }
    if (sub.empty()) return base;
    return base.empty() ? sub : base + "\\" + sub;
}

HookedRegistry::Dword HookedRegistry::Fail(const char* op, RegKey key, const std::string& name,
                                           bool withData) const {
    // The fail hook returns non-zero to make the operation fail with that code; without a hook,
    // every operation goes through.
    return fail ? fail(op, PathOf(key), name, withData) : pf::kOk;
}

HookedRegistry::Dword HookedRegistry::OpenKey(RegKey parent, const std::string& subKey,
                                              Dword access, RegKey* out) {
    // The hook sees the full path before the inner registry does, so an injected failure leaves
    // *out unset and records no path.
    if (Dword rc = fail ? fail("OpenKey", PathOf(parent, subKey), "", false) : pf::kOk) return rc;
    Dword rc = inner_->OpenKey(parent, subKey, access, out);
    // Remembering the handle's path lets later value and enumeration calls report the full key
    // path to the hooks.
    if (rc == pf::kOk) paths_[*out] = PathOf(parent, subKey);
    return rc;
}

HookedRegistry::Dword HookedRegistry::CreateKey(RegKey parent, const std::string& subKey,
                                                Dword access, RegKey* out, bool* created) {
    if (Dword rc = fail ? fail("CreateKey", PathOf(parent, subKey), "", false) : pf::kOk) return rc;
    Dword rc = inner_->CreateKey(parent, subKey, access, out, created);
    if (rc == pf::kOk) paths_[*out] = PathOf(parent, subKey);
    return rc;
}

HookedRegistry::Dword HookedRegistry::CloseKey(RegKey key) {
    // The path is forgotten even when the inner close fails.
    paths_.erase(key);
    return inner_->CloseKey(key);
}

HookedRegistry::Dword HookedRegistry::QueryValue(RegKey key, const std::string& name, Dword* type,
                                                 void* data, Dword* size) {
    // withData is false for a size-only query with null data, so a hook can fail just the read of
    // the data.
    if (Dword rc = Fail("QueryValue", key, name, data != nullptr)) return rc;
    return inner_->QueryValue(key, name, type, data, size);
}

HookedRegistry::Dword HookedRegistry::SetValue(RegKey key, const std::string& name, Dword type,
                                               const void* data, Dword size) {
    if (Dword rc = Fail("SetValue", key, name)) return rc;
    return inner_->SetValue(key, name, type, data, size);
}

HookedRegistry::Dword HookedRegistry::DeleteValue(RegKey key, const std::string& name) {
    if (Dword rc = Fail("DeleteValue", key, name)) return rc;
    return inner_->DeleteValue(key, name);
}

HookedRegistry::Dword HookedRegistry::EnumKey(RegKey key, Dword index, std::string* name) {
    if (Dword rc = Fail("EnumKey", key, "")) return rc;
    if (!reorder) return inner_->EnumKey(key, index, name);
    // With a reorder hook, every call enumerates all subkeys from the inner registry, lets the
    // hook rearrange them for this key path and answers the index-th one; the hook runs again for
    // each index.
    std::vector<std::string> names;
    std::string n;
    for (Dword i = 0; inner_->EnumKey(key, i, &n) == pf::kOk; ++i) names.push_back(n);
    reorder(PathOf(key), names);
    // Past the last name this answers kNoMoreItems, which ends the usual index loop; a null name
    // only checks the index.
    if (index >= names.size()) return pf::kNoMoreItems;
    if (name) *name = names[index];
    return pf::kOk;
}

HookedRegistry::Dword HookedRegistry::EnumValue(RegKey key, Dword index, std::string* name,
                                                Dword* type, std::string* data) {
    if (Dword rc = Fail("EnumValue", key, "")) return rc;
    return inner_->EnumValue(key, index, name, type, data);
}

HookedRegistry::Dword HookedRegistry::QueryInfo(RegKey key, pf::RegKeyInfo* info) {
    if (Dword rc = Fail("QueryInfo", key, "")) return rc;
    return inner_->QueryInfo(key, info);
}

HookedRegistry::Dword HookedRegistry::DeleteKey(RegKey parent, const std::string& subKey) {
    if (Dword rc = fail ? fail("DeleteKey", PathOf(parent, subKey), "", false) : pf::kOk) return rc;
    return inner_->DeleteKey(parent, subKey);
}

// ---- TestMachine ---------------------------------------------------------

TestMachine::TestMachine(const std::string& registryReg, const std::string& machineIni)
    : tm_(machineIni, registryReg) {
    registry_ = tm_.Registry();
    tracePath_ = tm_.Folder() + "/trace.log";
    // Trace notes, the history store and the stand-ins find this machine
    // through the environment.
    for (const auto& [var, value] : {std::pair<std::string, std::string>{"QMX_TRACE", tracePath_},
                                     {"QMX_MACHINE", tm_.Folder()}}) {
        // Earlier values are saved and unset variables are listed, so the destructor can restore
        // the environment exactly.
        if (const char* old = std::getenv(var.c_str()))
            savedEnv_[var] = old;
        else
            unsetEnv_.push_back(var);
        ::setenv(var.c_str(), value.c_str(), 1);
    }
    // Starts with an empty UI script in a fresh RecordingFrontEnd.
    Script("");
}

TestMachine::~TestMachine() {
    for (const auto& [var, value] : savedEnv_) ::setenv(var.c_str(), value.c_str(), 1);
    for (const auto& var : unsetEnv_) ::unsetenv(var.c_str());
}

HookedRegistry& TestMachine::Hook() {
    // The first call moves the current registry into a HookedRegistry and installs that; later
    // calls return the same wrapper, which the platform machine owns.
    if (!hook_) {
        auto inner = pf::machine().SetRegistry(nullptr);
        auto hook = std::make_unique<HookedRegistry>(std::move(inner));
        hook_ = hook.get();
        pf::machine().SetRegistry(std::move(hook));
    }
    return *hook_;
}

void TestMachine::LinkHistoryLibrary() {
    tm_.Link("C:\\WINDOWS\\system32\\qmxhist.dll", SA_QMXHIST_SO);
}

std::vector<std::string> TestMachine::HistoryRecords(const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(tm_.Folder() + "/C/WINDOWS/Veldmark/history/" + file);
    std::string line;
    while (std::getline(in, line)) {
        // Records use BEL as their separator, which becomes '|' for readable expectations;
        // everything from the first "D=" on is dropped, and a line without one is kept whole.
        for (char& c : line)
            if (c == '\a') c = '|';
        out.push_back(line.substr(0, line.find("D=")));
    }
    return out;
}

void TestMachine::SetString(const std::string& keyPath, const std::string& name,
                            const std::string& value) {
    pf::Registry& reg = pf::machine().registry();
    pf::RegKey k = 0;
    // A setup step that cannot create its key stops the test run outright.
    if (reg.CreateKey(pf::kLocalMachine, keyPath, pf::kKeyAllAccess, &k) != pf::kOk) std::abort();
    reg.SetString(k, name, value);
    reg.CloseKey(k);
}

void TestMachine::CreateKey(const std::string& keyPath) {
    pf::Registry& reg = pf::machine().registry();
    pf::RegKey k = 0;
    if (reg.CreateKey(pf::kLocalMachine, keyPath, pf::kKeyAllAccess, &k) != pf::kOk) std::abort();
    reg.CloseKey(k);
}

bool TestMachine::KeyExists(const std::string& keyPath) {
    pf::Registry& reg = pf::machine().registry();
    pf::RegKey k = 0;
    // Existence is tested by opening the key with query-value access only.
    if (reg.OpenKey(pf::kLocalMachine, keyPath, pf::kKeyQueryValue, &k) != pf::kOk) return false;
    reg.CloseKey(k);
    return true;
}

std::string TestMachine::Value(const std::string& keyPath, const std::string& name) {
    pf::Registry& reg = pf::machine().registry();
    pf::RegKey k = 0;
    if (reg.OpenKey(pf::kLocalMachine, keyPath, pf::kKeyQueryValue, &k) != pf::kOk)
        return "<missing>";
    std::string v;
    pf::Dword rc = reg.GetString(k, name, &v);
    reg.CloseKey(k);
    return rc == pf::kOk ? v : "<missing>";
}

std::vector<std::string> TestMachine::SubKeys(const std::string& keyPath) {
    pf::Registry& reg = pf::machine().registry();
    std::vector<std::string> out;
    pf::RegKey k = 0;
    // A key that cannot be opened gives an empty list; enumeration runs until the registry answers
    // anything but kOk.
    if (reg.OpenKey(pf::kLocalMachine, keyPath, pf::kKeyRead, &k) != pf::kOk) return out;
    std::string name;
    for (pf::Dword i = 0; reg.EnumKey(k, i, &name) == pf::kOk; ++i) out.push_back(name);
    reg.CloseKey(k);
    return out;
}

std::vector<std::string> TestMachine::ValueNames(const std::string& keyPath) {
    pf::Registry& reg = pf::machine().registry();
    std::vector<std::string> out;
    pf::RegKey k = 0;
    if (reg.OpenKey(pf::kLocalMachine, keyPath, pf::kKeyRead, &k) != pf::kOk) return out;
    std::string name;
    for (pf::Dword i = 0; reg.EnumValue(k, i, &name) == pf::kOk; ++i) out.push_back(name);
    reg.CloseKey(k);
    return out;
}

void TestMachine::InstallStandIn(const std::string& winPath, int exitCode) {
    std::string body = Fixture("standin.sh");
    // The fixture begins with its own "#!/bin/sh" line.
    body = body.substr(body.find('\n') + 1);
    // Example: exit code 3 makes the script end with "exit 3".
    tm_.WriteScript(winPath, body + "exit " + std::to_string(exitCode) + "\n");
}

void TestMachine::InstallRemoveBat(const std::string& programDir) {
    std::string body = Fixture("remove.sh");
    // Drops the fixture's first line as InstallStandIn does; a fixture without a newline is kept
    // whole, since npos + 1 is 0.
    tm_.WriteScript(programDir + "\\remove.bat", body.substr(body.find('\n') + 1));
}

std::vector<Call> TestMachine::Calls() {
    std::vector<Call> calls;
    std::ifstream in(tm_.Folder() + "/calls.log");
    std::string line;
    while (std::getline(in, line)) {
        // program<TAB>dir<TAB>cmdline<TAB>arg...; fields are free of tabs here.
        std::vector<std::string> f;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            // Example: "a\tb\tc\td\te" gives program a, dir b, command line c and arguments d and
            // e; an empty line gives one empty field and a Call with every field empty.
            f.push_back(
                line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        Call c;
        if (f.size() > 0) c.program = f[0];
        if (f.size() > 1) c.dir = f[1];
        if (f.size() > 2) c.cmdLine = f[2];
        for (size_t i = 3; i < f.size(); ++i) c.args.push_back(f[i]);
        calls.push_back(c);
    }
    return calls;
}

void TestMachine::MakeDir(const std::string& winPath) {
    fs::create_directories(tm_.Host(winPath));
}

bool TestMachine::Exists(const std::string& winPath) {
    return pf::machine().files().Exists(winPath);
}

RecordingFrontEnd& TestMachine::Script(const std::string& script) {
    // ui_ then points only at the new front end, whose records start empty.
    auto fe = std::make_unique<RecordingFrontEnd>(script);
    ui_ = fe.get();
    pf::machine().ui().SetFrontEnd(std::move(fe));
    return *ui_;
}

std::string TestMachine::TraceText() {
    // Empty until a trace note has been written.
    std::ifstream in(tracePath_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace sa_test
