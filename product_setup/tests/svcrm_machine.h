// A throw-away machine with installed Orvell releases, for the tests of
// service control, version removal and global clean-up: the release's
// programs are the stand-in scripts of tests/fixtures, and the helpers read
// back what the stand-ins, the registry and the transcript recorded.
#pragma once

#include <string>
#include <vector>

#include "platform/testing.h"

namespace svcrm {

// Content of tests/fixtures/<name>.
std::string Fixture(const std::string& name);

// One field of a JSON transcript line ("caption", "text", "what", ...), the
// string unescaped; empty when the line has no such string field.
std::string JsonField(const std::string& line, const std::string& field);

struct Box {
    std::string caption, text;
};

class OrvellMachine {
  public:
    // registry.reg text; the default registers nothing.
    explicit OrvellMachine(const std::string& registryReg = "", const std::string& machineIni = "");
    ~OrvellMachine();

    qmx::platform::testing::TempMachine& Temp() { return tm_; }

    // A release directory with bin\orvserv.exe, bin\jlog.exe, bin\rawlog and
    // files\{config,devices,orvellrc}, each file naming itself.
    void InstallReleaseFiles(const std::string& orvRoot);
    // The setup program's directory C:\setup with its remove.bat.
    void InstallSetupDir(const std::string& dir = "C:\\setup");
    // "running", "stopped" or an exit code for the -q question.
    void SetServers(const std::string& state);

    // Switches the service tool was run with, in order ("-q", "-e", ...).
    std::vector<std::string> ServiceCalls();
    // Lines of a log kept by a stand-in in the machine folder.
    std::vector<std::string> MachineLog(const std::string& name);

    bool Exists(const std::string& winPath);
    std::string Read(const std::string& winPath);
    void Write(const std::string& winPath, const std::string& content);

    bool KeyExists(const std::string& path);
    // A string value; "<missing>" when the key or value cannot be read.
    std::string Value(const std::string& keyPath, const std::string& name);

    std::vector<Box> Boxes();
    std::vector<std::string> Transcript(const std::string& event);
    // The trace notes written so far ($QMX_TRACE of this machine).
    std::string TraceText();

  private:
    qmx::platform::testing::TempMachine tm_;
    std::string tracePath_;
};

}  // namespace svcrm
