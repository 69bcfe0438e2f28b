#include "svcrm_machine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace p = qmx::platform;

namespace svcrm {

namespace {

// Splits on '\n'; a final newline adds no empty line, and any '\r' stays in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// A file that cannot be opened yields an empty string.
std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::string Fixture(const std::string& name) {
    std::filesystem::path dir = SA_FIXTURES_DIR;
    return ReadHost((dir / name).string());
}

std::string JsonField(const std::string& line, const std::string& field) {
    // Only a string field written as "name":" with no spaces matches, and the first such field in
    // the line wins.
    std::string key = "\"" + field + "\":\"";
    std::size_t pos = line.find(key);
    if (pos == std::string::npos) return "";
    std::string out;
    for (std::size_t i = pos + key.size(); i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') break;
        // An unescaped quote ends the value, and a backslash as the last character is kept as it
        // is. Example: "text":"a\tb" gives a, tab, b.
        if (c != '\\' || i + 1 >= line.size()) {
            out += c;
            continue;
        }
        char e = line[++i];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
                if (i + 4 < line.size()) {
                    out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
                    i += 4;
                }
                break;
            default:
                // Other escapes, such as \" and \\, give the escaped character itself.
                out += e;
                break;
        }
    }
    return out;
}

OrvellMachine::OrvellMachine(const std::string& registryReg, const std::string& machineIni)
    : tm_(machineIni, registryReg.empty() ? "REGEDIT4\n" : registryReg) {
    tracePath_ = tm_.Folder() + "/trace.txt";
    setenv("QMX_TRACE", tracePath_.c_str(), 1);
    tm_.SetUiScript("");
}

OrvellMachine::~OrvellMachine() {
    unsetenv("QMX_TRACE");
}

void OrvellMachine::InstallReleaseFiles(const std::string& orvRoot) {
    tm_.WriteScript(orvRoot + "\\bin\\orvserv.exe", Fixture("svcrm_orvserv.sh"));
    tm_.WriteScript(orvRoot + "\\bin\\jlog.exe", Fixture("svcrm_jlog.sh"));
    tm_.WriteFile(orvRoot + "\\bin\\rawlog", "rawlog of " + orvRoot + "\ntxn 2\n");
    tm_.WriteFile(orvRoot + "\\files\\config", "config of " + orvRoot + "\n");
    tm_.WriteFile(orvRoot + "\\files\\devices", "devices of " + orvRoot + "\n");
    tm_.WriteFile(orvRoot + "\\files\\orvellrc", "orvellrc of " + orvRoot + "\n");
}

void OrvellMachine::InstallSetupDir(const std::string& dir) {
    tm_.WriteScript(dir + "\\remove.bat", Fixture("svcrm_remove.sh"));
}

void OrvellMachine::SetServers(const std::string& state) {
    // Overwrites orvserv.state in the machine folder with a single line holding the state.
    std::ofstream(tm_.Folder() + "/orvserv.state") << state << "\n";
}

std::vector<std::string> OrvellMachine::ServiceCalls() {
    std::vector<std::string> calls;
    // Only lines starting with '-' count, and each is cut at its first space, so a line "-e
    // C:\orv" records "-e".
    for (const std::string& line : MachineLog("orvserv.log"))
        if (!line.empty() && line[0] == '-') calls.push_back(line.substr(0, line.find(' ')));
    return calls;
}

std::vector<std::string> OrvellMachine::MachineLog(const std::string& name) {
    return Lines(ReadHost(tm_.Folder() + "/" + name));
}

bool OrvellMachine::Exists(const std::string& winPath) {
    return p::machine().files().Exists(winPath);
}

std::string OrvellMachine::Read(const std::string& winPath) {
    std::string content;
    // Goes through the platform's file layer, so winPath is a Windows path; any failure reads as
    // "<missing>".
    if (p::machine().files().ReadFile(winPath, &content) != p::kOk) return "<missing>";
    return content;
}

void OrvellMachine::Write(const std::string& winPath, const std::string& content) {
    tm_.WriteFile(winPath, content);
}

bool OrvellMachine::KeyExists(const std::string& path) {
    auto& reg = p::machine().registry();
    p::RegKey key = 0;
    if (reg.OpenKey(p::kLocalMachine, path, p::kKeyRead, &key) != p::kOk) return false;
    reg.CloseKey(key);
    return true;
}

std::string OrvellMachine::Value(const std::string& keyPath, const std::string& name) {
    auto& reg = p::machine().registry();
    p::RegKey key = 0;
    if (reg.OpenKey(p::kLocalMachine, keyPath, p::kKeyRead, &key) != p::kOk) return "<missing>";
    std::string value;
    p::Dword err = reg.GetString(key, name, &value);
    reg.CloseKey(key);
    return err == p::kOk ? value : "<missing>";
}

std::vector<Box> OrvellMachine::Boxes() {
    std::vector<Box> boxes;
    for (const std::string& line : tm_.TranscriptEvents("box"))
        boxes.push_back({JsonField(line, "caption"), JsonField(line, "text")});
    return boxes;
}

std::vector<std::string> OrvellMachine::Transcript(const std::string& event) {
    return tm_.TranscriptEvents(event);
}

std::string OrvellMachine::TraceText() {
    return ReadHost(tracePath_);
}

}  // namespace svcrm
