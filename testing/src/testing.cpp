/*
 * Sets up a throwaway simulated machine for tests and reads back what happened on it. TempMachine
 * writes machine.ini and an optional registry file into a scratch folder and makes a folder per
 * configured drive. It installs a SimulatedMachine over that folder, then swaps in a TestRegistry
 * and a library loader that counts open libraries; the previous machine is reinstalled on
 * destruction. Path helpers map Windows paths into the folder, transcript helpers pick fields out
 * of JSON event lines, and FakeProcessLauncher hands each launch the next scripted outcome.
 */
#include "testing/testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/host_file.h"
#include "common/text.h"

namespace qmx::testing {

namespace fs = std::filesystem;

namespace {

// Passes every call to the machine's loader and keeps the libraries loaded
// and not freed yet.
class CountingLibraries : public platform::LibraryLoaderWrapper {
  public:
    using LibraryLoaderWrapper::LibraryLoaderWrapper;
    // A set of handles loaded and not yet freed. Loading the same handle twice counts once, and a
    // single Free removes it.
    std::set<platform::LibraryHandle> loaded;

    platform::Dword Load(const std::string& name, platform::LibraryHandle* out,
                         const std::string& callerDir) override {
        platform::Dword rc = target().Load(name, out, callerDir);
        if (rc == platform::kOk) loaded.insert(*out);
        return rc;
    }
    platform::Dword Free(platform::LibraryHandle lib) override {
        platform::Dword rc = target().Free(lib);
        if (rc == platform::kOk) loaded.erase(lib);
        return rc;
    }
};

// Used when the caller gives no ini. Both listed drives get folders in the constructor.
const char* kDefaultIni =
    "[machine]\n"
    "windows = C:\\WINDOWS\n"
    "system = C:\\WINDOWS\\system32\n"
    "path = C:\\WINDOWS\\system32;C:\\WINDOWS\n"
    "current = C:\\\n"
    "\n[drives]\n"
    "C = fixed 10737418240\n"
    "D = fixed 2147483648\n";
}  // namespace

TempMachine::TempMachine(const std::string& machineIni, const std::string& registryReg) {
    // Aborts if the scratch folder could not be made, since every later path is built from it.
    if (scratch_.Path().empty()) std::abort();
    const std::string& dir = scratch_.Path();
    std::string ini = machineIni.empty() ? kDefaultIni : machineIni;
    common::WriteHostFileAtomic(dir + "/machine.ini", ini);
    std::vector<std::string> errors;
    // Only the drive list is used from the parse; parse errors are collected but not checked.
    platform::MachineConfig cfg = platform::MachineConfig::Parse(ini, &errors);
    // A folder that cannot be made shows up as the first test's failure.
    std::error_code ec;
    for (const auto& d : cfg.drives)
        fs::create_directories(dir + "/" + std::string(1, d.letter), ec);
    fs::create_directories(dir + "/C/WINDOWS/system32", ec);
    // With no registry text no file is written, but TestRegistry is still given this path.
    if (!registryReg.empty()) common::WriteHostFileAtomic(dir + "/registry.reg", registryReg);
    previous_ = platform::InstallMachine(platform::SimulatedMachine::Open(dir));
    auto registry = std::make_unique<TestRegistry>(dir + "/registry.reg");
    registry_ = registry.get();
    platform::machine().SetRegistry(std::move(registry));
    // Same take-out-and-put-back pattern as Wrap: the old loader is removed with nullptr, wrapped,
    // and reinstalled. loaded_ points into the wrapper, which the machine then owns.
    auto libraries = std::make_unique<CountingLibraries>(platform::machine().SetLibraries(nullptr));
    loaded_ = &libraries->loaded;
    platform::machine().SetLibraries(std::move(libraries));
    // Tests read the transcript in memory; a file named in the environment
    // belongs to whoever runs the tests, not to this machine.
    platform::machine().ui().SetTranscriptFile("");
    platform::machine().ui().SetFrontEnd(std::make_unique<platform::ScriptedFrontEnd>(""));
}

TempMachine::~TempMachine() {
    // Reinstalls the earlier machine and drops this one with its wrappers, so registry_ and
    // loaded_ no longer point at live objects.
    platform::InstallMachine(std::move(previous_));
}

std::string TempMachine::Host(const std::string& winPath) {
    std::string p = winPath;
    for (char& c : p)
        if (c == '\\') c = '/';
    // winPath must start with a drive letter and colon. "c:\\a\\b" maps to "<folder>/C/a/b", with
    // the letter uppercased. The parent folders are created as a side effect, with errors ignored.
    std::string host = folder() + "/" + std::string(1, common::AsciiUpper(p[0])) + p.substr(2);
    std::error_code ec;
    fs::create_directories(fs::path(host).parent_path(), ec);
    return host;
}

void TempMachine::WriteFile(const std::string& winPath, const std::string& content) {
    common::WriteHostFileAtomic(Host(winPath), content);
}

void TempMachine::WriteScript(const std::string& winPath, const std::string& body) {
    std::string host = Host(winPath);
    // The shebang is prepended and the mode set to 0755 so the host can run the file.
    common::WriteHostFileAtomic(host, "#!/bin/sh\n" + body);
    ::chmod(host.c_str(), 0755);
}

void TempMachine::Link(const std::string& winPath, const std::string& hostTarget) {
    std::string host = Host(winPath);
    ::unlink(host.c_str());
    if (::symlink(hostTarget.c_str(), host.c_str()) != 0) std::abort();
}

std::string TempMachine::ReadFile(const std::string& winPath) {
    std::string s;
    // A read failure gives an empty string.
    common::ReadHostFile(Host(winPath), &s);
    return s;
}

std::size_t TempMachine::LoadedLibraries() const {
    return loaded_->size();
}

void TempMachine::SetUiScript(const std::string& script) {
    platform::machine().ui().SetFrontEnd(std::make_unique<platform::ScriptedFrontEnd>(script));
}

std::vector<std::string> TempMachine::TranscriptEvents(const std::string& event) {
    std::vector<std::string> out;
    // rfind at position 0 is a starts-with test. A line only matches when "event" is its first
    // key, written with no spaces.
    std::string tag = "{\"event\":\"" + event + "\"";
    for (const auto& l : platform::machine().ui().Transcript())
        if (l.rfind(tag, 0) == 0) out.push_back(l);
    return out;
}

std::vector<Box> TempMachine::Boxes() {
    std::vector<Box> boxes;
    for (const std::string& line : TranscriptEvents("box")) {
        Box b{JsonField(line, "caption"), JsonField(line, "text"), JsonField(line, "owner")};
        // The number right after "\"style\":" (8 characters) is parsed with strtoul. A line
        // without a style leaves the Box's default.
        std::size_t style = line.find("\"style\":");
        if (style != std::string::npos)
            b.style =
                static_cast<platform::Dword>(std::strtoul(line.c_str() + style + 8, nullptr, 10));
        boxes.push_back(b);
    }
    return boxes;
}

std::vector<Box> TempMachine::BoxTexts() {
    std::vector<Box> boxes = Boxes();
    // Each Box is rebuilt from caption and text only, so owner and style take their defaults and
    // do not affect comparisons.
    for (Box& b : boxes) b = Box{b.caption, b.text};
    return boxes;
}

std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "[" << b.caption << "] " << b.text;
}

std::string HostText(const std::string& hostPath) {
    std::string text;
    // A missing or unreadable file gives empty text.
    if (!common::ReadHostFile(hostPath, &text)) text.clear();
    return text;
}

std::vector<std::string> HostLines(const std::string& hostPath) {
    std::vector<std::string> lines;
    std::istringstream in(HostText(hostPath));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> ExportedNames(const std::string& mapFile) {
    std::string text;
    std::vector<std::string> names;
    if (!common::ReadHostFile(mapFile, &text)) return names;
    bool global = false;
    for (const std::string& raw : common::Split(text, '\n')) {
        const std::string line = common::Trim(raw);
        // Reads a linker version script. Lines ending in ';' after "global:" are names, and
        // "local:" or a line starting with it switches that off. For example, "global:\n
        // foo;\nlocal: *;" gives {foo}.
        if (line == "global:" || line == "local:" || line.rfind("local:", 0) == 0) {
            global = line == "global:";
            continue;
        }
        if (global && line.size() > 1 && line.back() == ';')
            names.push_back(common::Trim(line.substr(0, line.size() - 1)));
    }
    return names;
}

std::string JsonField(const std::string& line, const std::string& field) {
    // Only string-valued fields match. The first occurrence anywhere in the line is used, even
    // inside a nested object.
    const std::string key = "\"" + field + "\":\"";
    std::size_t pos = line.find(key);
    if (pos == std::string::npos) return "";
    std::string out;
    // Reading stops at the first unescaped quote. A backslash as the last character is kept as is.
    for (pos += key.size(); pos < line.size() && line[pos] != '"'; ++pos) {
        if (line[pos] != '\\' || pos + 1 >= line.size()) {
            out += line[pos];
            continue;
        }
        char e = line[++pos];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
                if (pos + 4 < line.size()) {
                    out += static_cast<char>(
                        std::strtol(line.substr(pos + 1, 4).c_str(), nullptr, 16));
                    pos += 4;
                }
                break;
            default:
                out += e;
        }
    }
    return out;
}

platform::Dword FakeProcessLauncher::Create(const platform::LaunchRequest& request,
                                            platform::ProcessHandle* out) {
    // Every request is recorded, even ones set to fail. Outcomes are used first in, first out,
    // with fallback once the list is empty.
    requests.push_back(request);
    Outcome o = fallback;
    if (!outcomes.empty()) {
        o = outcomes.front();
        outcomes.erase(outcomes.begin());
    }
    if (o.createError != platform::kOk) {
        *out = 0;
        return o.createError;
    }
    live_.push_back(o);
    *out = static_cast<platform::ProcessHandle>(live_.size());
    return platform::kOk;
}

platform::Dword FakeProcessLauncher::Wait(platform::ProcessHandle process,
                                          platform::Dword timeoutMs, platform::Dword* lastError) {
    timeouts.push_back(timeoutMs);
    if (process == 0 || process > live_.size()) {
        if (lastError) *lastError = platform::kInvalidHandle;
        return platform::kWaitFailed;
    }
    const Outcome& o = live_[process - 1];
    // lastError is written only when the outcome's waitResult is kWaitFailed.
    if (o.waitResult == platform::kWaitFailed && lastError) *lastError = o.waitError;
    return o.waitResult;
}

platform::Dword FakeProcessLauncher::GetExitCode(platform::ProcessHandle process,
                                                 platform::Dword* exitCode) {
    if (process == 0 || process > live_.size()) return platform::kInvalidHandle;
    const Outcome& o = live_[process - 1];
    if (o.exitCodeError != platform::kOk) return o.exitCodeError;
    *exitCode = o.exitCode;
    return platform::kOk;
}

platform::Dword FakeProcessLauncher::Terminate(platform::ProcessHandle process,
                                               platform::Dword /*timeoutMs*/) {
    if (process == 0 || process > live_.size()) return platform::kInvalidHandle;
    // Terminate only records the handle. Later Wait and GetExitCode calls still give the scripted
    // outcome.
    terminated.push_back(process);
    return platform::kOk;
}

platform::Dword FakeProcessLauncher::Close(platform::ProcessHandle process) {
    // Close only checks that the handle is in range. The handle stays usable afterwards.
    return (process == 0 || process > live_.size()) ? platform::kInvalidHandle : platform::kOk;
}

}  // namespace qmx::testing
