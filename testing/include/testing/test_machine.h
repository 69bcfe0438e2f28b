// The throw-away machine of the SetupAssist tests: registry set-up and
// read-back, the product's programs as recording stand-ins (installed
// releases with their service and log tools among them), every box from the
// transcript, and a front end that keeps every dialog state the user was
// shown.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "ui/ui.h"

namespace qmx::testing {

// One dialog state shown to the user (before each of their actions).
struct Screen {
    std::string title;
    int templateId = 0;
    std::vector<platform::ControlState> controls;

    const platform::ControlState* Control(int id) const;
};

// Scripted actions (the platform's script language), with every dialog
// state recorded.
class RecordingFrontEnd : public platform::FrontEnd {
  public:
    explicit RecordingFrontEnd(const std::string& script) : script_(script) {}
    int AnswerBox(const platform::MessageBoxView& box, std::string* note) override {
        return script_.AnswerBox(box, note);
    }
    platform::UserAction NextAction(const platform::Dialog& dlg) override;

    std::vector<Screen> screens;

  private:
    platform::ScriptedFrontEnd script_;
};

// One call of a stand-in program: the Windows program path, the working
// directory (Windows form, e.g. "D:\orvman"), the command line and the
// arguments as the program received them.
struct ProgramCall {
    std::string program, dir, cmdLine;
    std::vector<std::string> args;
};

class TestMachine {
  public:
    // `registryReg`: registry.reg text (REGEDIT4), empty for an empty registry.
    explicit TestMachine(const std::string& registryReg = "", const std::string& machineIni = "");
    ~TestMachine();

    TempMachine& temp() { return tm_; }
    // The machine's registry (fault rules, open handles, file writes).
    TestRegistry* registry() { return tm_.registry(); }

    // Makes "qmxhist.dll" of C:\WINDOWS\system32 the history library, so
    // that history records land in this machine's store.
    void LinkHistoryLibrary();
    // Records of a history file of the store ("orvell-9.0"), fields joined
    // with "|" and the date and time fields left off.
    std::vector<std::string> HistoryRecords(const std::string& file);

    // Registry: keys are paths below HKEY_LOCAL_MACHINE.
    void SetString(const std::string& keyPath, const std::string& name, const std::string& value);
    void CreateKey(const std::string& keyPath);
    bool KeyExists(const std::string& keyPath);
    // A string value; "<missing>" when the key or value cannot be read.
    std::string Value(const std::string& keyPath, const std::string& name);
    std::vector<std::string> SubKeys(const std::string& keyPath);
    std::vector<std::string> ValueNames(const std::string& keyPath);

    // A recording stand-in at `winPath` (orvreg.exe, makelive.bat, ...):
    // appends one line per call to the machine's calls.log and ends with
    // `exitCode`. remove.bat stand-ins also delete their one argument.
    void InstallStandIn(const std::string& winPath, int exitCode = 0);
    void InstallRemoveBat(const std::string& programDir);
    std::vector<ProgramCall> Calls();

    // An installed release at `orvRoot`: bin\orvserv.exe and bin\jlog.exe
    // as stand-ins, bin\rawlog and files\{config,devices,orvellrc}, each
    // file naming itself.
    void InstallReleaseFiles(const std::string& orvRoot);
    // The setup program's directory with its remove.bat.
    void InstallSetupDir(const std::string& dir = "C:\\setup");
    // What the service tool answers to -q: "running", "stopped" or an exit code.
    void SetServers(const std::string& state);
    // Switches the service tool was run with, in order ("-q", "-e", ...).
    std::vector<std::string> ServiceCalls();
    // Lines of a log a stand-in keeps in the machine folder.
    std::vector<std::string> MachineLog(const std::string& name);

    // Files.
    void WriteFile(const std::string& winPath, const std::string& content) {
        tm_.WriteFile(winPath, content);
    }
    void MakeDir(const std::string& winPath);
    bool Exists(const std::string& winPath);
    // A file's content; "<missing>" when it cannot be read.
    std::string Read(const std::string& winPath);

    // UI: replaces the front end with a recording one running `script`.
    RecordingFrontEnd& Script(const std::string& script);
    RecordingFrontEnd& ui() { return *ui_; }
    // Every box shown so far, whatever the front end.
    std::vector<Box> Boxes() { return tm_.Boxes(); }
    // Transcript lines of one event kind ("modeless", "dialog", ...).
    std::vector<std::string> Transcript(const std::string& event) {
        return tm_.TranscriptEvents(event);
    }

    // Trace notes written so far.
    std::string TraceText();

  private:
    TempMachine tm_;
    RecordingFrontEnd* ui_ = nullptr;
    std::string tracePath_;
    std::map<std::string, std::string>
        savedEnv_;                       // variables set for the test, with their old values
    std::vector<std::string> unsetEnv_;  // variables that were not set before
};

// The text of a file in the test program's fixtures folder.
std::string Fixture(const std::string& name);

// Defined by the test program that uses TestMachine: its fixtures folder
// and the built history library.
std::string FixturesFolder();
std::string HistoryLibrary();

}  // namespace qmx::testing
