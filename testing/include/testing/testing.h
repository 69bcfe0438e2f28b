// Test support, linked by test programs only (never by a product): a
// throw-away machine folder installed as the current machine, a fake process
// launcher, and one way to make a platform call fail.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "machine/files.h"
#include "machine/library.h"
#include "machine/machine.h"
#include "machine/process.h"
#include "machine/profile.h"
#include "machine/registry.h"
#include "machine/system.h"
#include "ui/ui.h"

namespace qmx::platform::testing {

// One call of a platform service, as a fault rule sees it.
struct Call {
    std::string op;  // the method's name: "OpenKey", "QueryValue", "CopyFile", "RequestLogoff", ...
    // Registry: the key's full path below HKEY_LOCAL_MACHINE as opened (for
    // OpenKey, CreateKey and DeleteKey the key opened, created or deleted).
    // Files: the Windows path (the source of CopyFile and MoveFile).
    std::string path;
    // Registry: the value's name. Files: the target of CopyFile and MoveFile.
    // System: the account's name, or the note of a Trace.
    std::string name;
    Dword access = 0;       // OpenKey, CreateKey: the rights asked for; DeleteKey: all
    bool withData = false;  // QueryValue: a read into a buffer, not a size query
};

// Answers the error code a call fails with, kOk to let it through.
using FaultRule = std::function<Dword(const Call&)>;

// The rules a wrapped service asks before each call: the first that answers
// non-zero fails the call with that code, and the call never reaches the
// service (CloseKey still closes the key).
class Faults {
  public:
    void Add(FaultRule rule) { rules_.push_back(std::move(rule)); }
    void Clear() { rules_.clear(); }
    Dword Check(const Call& call) const;

  private:
    std::vector<FaultRule> rules_;
};

// The machine's registry as a TempMachine's tests see it: every call passes
// to a MachineRegistry on the machine's registry.reg, except those a fault
// rule fails. It also keeps what tests check afterwards: the keys left open
// and the writes of the registry file.
class TestRegistry : public Registry {
  public:
    explicit TestRegistry(std::string regFile);
    ~TestRegistry() override;

    Faults faults;
    // Shorthands for two rules. `keyPath` is a full path below
    // HKEY_LOCAL_MACHINE, compared without case. DenyAccess: opening or
    // creating the key with any right in `rights`, or deleting it, answers
    // kAccessDenied. InjectFault: the call `op` on that key answers `code`.
    void DenyAccess(const std::string& keyPath, Dword rights = kKeyAllAccess);
    void InjectFault(const std::string& keyPath, const std::string& op, Dword code);
    // Changes the order in which a key's subkeys are enumerated.
    std::function<void(const std::string& keyPath, std::vector<std::string>& names)> reorder;

    // Keys opened or created here and not closed yet.
    std::size_t OpenHandles() const { return paths_.size(); }
    // Times a Flush wrote the registry file.
    std::size_t Writes() const { return writes_; }
    // Whole registry as REGEDIT4 text, as it would be written.
    std::string ExportText() { return inner_.ExportText(); }

    Dword OpenKey(RegKey parent, const std::string& subKey, Dword access, RegKey* out) override;
    Dword CreateKey(RegKey parent, const std::string& subKey, Dword access, RegKey* out,
                    bool* created = nullptr) override;
    Dword CloseKey(RegKey key) override;
    Dword QueryValue(RegKey key, const std::string& name, Dword* type, void* data,
                     Dword* size) override;
    Dword SetValue(RegKey key, const std::string& name, Dword type, const void* data,
                   Dword size) override;
    Dword DeleteValue(RegKey key, const std::string& name) override;
    Dword EnumKey(RegKey key, Dword index, std::string* name) override;
    Dword EnumValue(RegKey key, Dword index, std::string* name, Dword* type = nullptr,
                    std::string* data = nullptr) override;
    Dword QueryInfo(RegKey key, RegKeyInfo* info) override;
    Dword DeleteKey(RegKey parent, const std::string& subKey) override;
    Dword Flush() override;

  private:
    std::string PathOf(RegKey key, const std::string& subKey = "") const;
    Dword Fail(const char* op, RegKey key, const std::string& name = "",
               bool withData = false) const;

    MachineRegistry inner_;
    std::string regFile_;
    std::map<RegKey, std::string> paths_;
    std::size_t writes_ = 0;
};

// One string field of a JSON transcript line ("caption", "title", "what",
// ...), unescaped; empty when the line has no such string field.
std::string JsonField(const std::string& line, const std::string& field);

// The names a linker version script lists as global, in its order (what a
// setup library exports); empty when the file cannot be read.
std::vector<std::string> ExportedNames(const std::string& mapFile);

// A message box as the user saw it. `owner` is the owning dialog's title,
// empty for a box without an owner.
struct Box {
    std::string caption, text, owner;
    Dword style = 0;
};

// Makes a machine in a fresh temporary folder, installs it as machine(),
// and removes both again when it goes out of scope (the previous machine is
// restored). Default drives: C: fixed (10 GB free) and D: fixed (2 GB free);
// C:\WINDOWS\system32 exists.
class TempMachine {
  public:
    // `machineIni`: replaces the default machine.ini text when not empty.
    explicit TempMachine(const std::string& machineIni = "", const std::string& registryReg = "");
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const std::string& Folder() const { return folder_; }
    Machine& Get() { return machine(); }
    // Host path of a Windows path in this machine (parents created).
    std::string Host(const std::string& winPath);
    // Writes a file (parents created).
    void WriteFile(const std::string& winPath, const std::string& content);
    // Writes an executable shell script: "#!/bin/sh\n" + body.
    void WriteScript(const std::string& winPath, const std::string& body);
    // Symbolic link in the machine to a host file (e.g. a .dll to a .so).
    void Link(const std::string& winPath, const std::string& hostTarget);
    std::string ReadFile(const std::string& winPath);
    // The machine's registry, wrapped from the start (fault rules, open
    // handles, file writes).
    TestRegistry* Registry() { return registry_; }
    // Fault rules for the file system and the system services; the service
    // is wrapped at the first call.
    Faults& FileFaults();
    Faults& SystemFaults();
    // Libraries loaded through the machine and not freed yet (code must
    // unload what it loads); the loader is wrapped from the start.
    std::size_t LoadedLibraries() const;
    // Scripted UI from script text; the transcript stays in memory.
    void SetUiScript(const std::string& script);
    // Transcript lines whose "event" is `event` ("box", "dialog", ...).
    std::vector<std::string> TranscriptEvents(const std::string& event);
    // Every message box shown so far, whatever the front end.
    std::vector<Box> Boxes();

  private:
    std::string folder_;
    std::unique_ptr<Machine> previous_;
    TestRegistry* registry_ = nullptr;
    const std::set<LibraryHandle>* loaded_ = nullptr;
    Faults* fileFaults_ = nullptr;
    Faults* systemFaults_ = nullptr;
};

// Process launcher that never starts anything: each Create answers the next
// scripted result (default: started, ends at once with exit code 0) and
// records the request.
class FakeProcessLauncher : public ProcessLauncher {
  public:
    struct Outcome {
        Dword createError = kOk;  // non-zero: Create fails with it
        Dword waitResult = kWaitObject0;
        Dword waitError = kOk;  // with waitResult kWaitFailed
        Dword exitCode = 0;
        Dword exitCodeError = kOk;  // non-zero: GetExitCode fails with it
    };
    std::vector<Outcome> outcomes;  // consumed in order; then `fallback`
    Outcome fallback;
    std::vector<LaunchRequest> requests;  // what was asked, in order
    std::vector<Dword> timeouts;          // each Wait's limit

    Dword Create(const LaunchRequest& request, ProcessHandle* out) override;
    Dword Wait(ProcessHandle process, Dword timeoutMs, Dword* lastError) override;
    Dword GetExitCode(ProcessHandle process, Dword* exitCode) override;
    Dword Close(ProcessHandle process) override;

  private:
    std::vector<Outcome> live_;
};

}  // namespace qmx::platform::testing
