// Test support, linked by test programs only (never by a product): a
// throw-away machine folder installed as the current machine, a fake process
// launcher, and one way to make a platform call fail.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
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
#include "machine/test_hooks.h"
#include "testing/scratch_dir.h"
#include "ui/ui.h"

namespace qmx::testing {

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
    platform::Dword access = 0;  // OpenKey, CreateKey: the rights asked for; DeleteKey: all
    bool withData = false;       // QueryValue: a read into a buffer, not a size query
};

// Answers the error code a call fails with, kOk to let it through.
using FaultRule = std::function<platform::Dword(const Call&)>;

// The rules a wrapped service asks before each call: the first that answers
// non-zero fails the call with that code, and the call never reaches the
// service (CloseKey still closes the key).
class Faults {
  public:
    void Add(FaultRule rule) { rules_.push_back(std::move(rule)); }
    void Clear() { rules_.clear(); }
    platform::Dword Check(const Call& call) const;

  private:
    std::vector<FaultRule> rules_;
};

// The machine's registry as a TempMachine's tests see it: every call passes
// to a MachineRegistry on the machine's registry.reg, except those a fault
// rule fails. It also keeps what tests check afterwards: the keys left open
// and the writes of the registry file.
class TestRegistry : public platform::RegistryWrapper {
  public:
    explicit TestRegistry(std::string regFile);
    ~TestRegistry() override;

    Faults faults;
    // Shorthands for two rules. `keyPath` is a full path below
    // HKEY_LOCAL_MACHINE, compared without case. DenyAccess: opening or
    // creating the key with any right in `rights`, or deleting it, answers
    // kAccessDenied. InjectFault: the call `op` on that key answers `code`.
    void DenyAccess(const std::string& keyPath, platform::Dword rights = platform::kKeyAllAccess);
    void InjectFault(const std::string& keyPath, const std::string& op, platform::Dword code);
    // Changes the order in which a key's subkeys are enumerated.
    std::function<void(const std::string& keyPath, std::vector<std::string>& names)> reorder;

    // Keys opened or created here and not closed yet.
    std::size_t OpenHandles() const { return paths_.size(); }
    // Times a Flush wrote the registry file.
    std::size_t Writes() const { return writes_; }
    // Whole registry as REGEDIT4 text, as it would be written.
    std::string ExportText();

    platform::Dword OpenKey(platform::RegKey parent, const std::string& subKey,
                            platform::Dword access, platform::RegKey* out) override;
    platform::Dword CreateKey(platform::RegKey parent, const std::string& subKey,
                              platform::Dword access, platform::RegKey* out,
                              bool* created = nullptr) override;
    platform::Dword CloseKey(platform::RegKey key) override;
    platform::Dword QueryValue(platform::RegKey key, const std::string& name, platform::Dword* type,
                               void* data, platform::Dword* size) override;
    platform::Dword SetValue(platform::RegKey key, const std::string& name, platform::Dword type,
                             const void* data, platform::Dword size) override;
    platform::Dword DeleteValue(platform::RegKey key, const std::string& name) override;
    platform::Dword EnumKey(platform::RegKey key, platform::Dword index,
                            std::string* name) override;
    platform::Dword EnumValue(platform::RegKey key, platform::Dword index, std::string* name,
                              platform::Dword* type = nullptr,
                              std::string* data = nullptr) override;
    platform::Dword QueryInfo(platform::RegKey key, platform::RegKeyInfo* info) override;
    platform::Dword DeleteKey(platform::RegKey parent, const std::string& subKey) override;
    platform::Dword Flush() override;

  private:
    std::string PathOf(platform::RegKey key, const std::string& subKey = "") const;
    platform::Dword Fail(const char* op, platform::RegKey key, const std::string& name = "",
                         bool withData = false) const;

    std::string regFile_;
    std::map<platform::RegKey, std::string> paths_;
    std::size_t writes_ = 0;
};

// A host file's whole text, and its lines without their line ends; empty
// when the file cannot be read.
std::string HostText(const std::string& hostPath);
std::vector<std::string> HostLines(const std::string& hostPath);

// One string field of a JSON transcript line ("caption", "title", "what",
// ...), unescaped; empty when the line has no such string field.
std::string JsonField(const std::string& line, const std::string& field);

// The names a linker version script lists as global, in its order (what a
// setup library exports); empty when the file cannot be read.
std::vector<std::string> ExportedNames(const std::string& mapFile);

// A message box as the user saw it. `owner` is the owning dialog's title,
// empty for a box without an owner.
struct Box {
    std::string caption, text;
    std::string owner = {};
    platform::Dword style = 0;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b);

// Makes a machine in a fresh temporary folder, installs it as platform::machine(),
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

    const std::string& folder() const { return scratch_.Path(); }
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
    TestRegistry* registry() { return registry_; }
    // Fault rules for the file system and the system services; the service
    // is wrapped at the first call.
    Faults& fileFaults();
    Faults& systemFaults();
    // Libraries loaded through the machine and not freed yet (code must
    // unload what it loads); the loader is wrapped from the start.
    std::size_t LoadedLibraries() const;
    // Scripted UI from script text; the transcript stays in memory.
    void SetUiScript(const std::string& script);
    // Transcript lines whose "event" is `event` ("box", "dialog", ...).
    std::vector<std::string> TranscriptEvents(const std::string& event);
    // Every message box shown so far, whatever the front end.
    std::vector<Box> Boxes();
    // What each box said, its caption and text only, for tests that
    // compare the boxes whole.
    std::vector<Box> BoxTexts();

  private:
    ScratchDir scratch_{"qmx-machine"};  // goes last, once the machine is gone
    std::unique_ptr<platform::SimulatedMachine> previous_;
    TestRegistry* registry_ = nullptr;
    const std::set<platform::LibraryHandle>* loaded_ = nullptr;
    Faults* fileFaults_ = nullptr;
    Faults* systemFaults_ = nullptr;
};

// Process launcher that never starts anything: each Create answers the next
// scripted result (default: started, ends at once with exit code 0) and
// records the request.
class FakeProcessLauncher : public platform::ProcessLauncher {
  public:
    struct Outcome {
        platform::Dword createError = platform::kOk;  // non-zero: Create fails with it
        platform::Dword waitResult = platform::kWaitObject0;
        platform::Dword waitError = platform::kOk;  // with waitResult platform::kWaitFailed
        platform::Dword exitCode = 0;
        platform::Dword exitCodeError = platform::kOk;  // non-zero: GetExitCode fails with it
    };
    std::vector<Outcome> outcomes;  // consumed in order; then `fallback`
    Outcome fallback;
    std::vector<platform::LaunchRequest> requests;  // what was asked, in order
    std::vector<platform::Dword> timeouts;          // each Wait's limit

    platform::Dword Create(const platform::LaunchRequest& request,
                           platform::ProcessHandle* out) override;
    platform::Dword Wait(platform::ProcessHandle process, platform::Dword timeoutMs,
                         platform::Dword* lastError) override;
    platform::Dword GetExitCode(platform::ProcessHandle process,
                                platform::Dword* exitCode) override;
    platform::Dword Close(platform::ProcessHandle process) override;
    platform::Dword Terminate(platform::ProcessHandle process, platform::Dword timeoutMs) override;
    std::vector<platform::ProcessHandle> terminated;  // each Terminate's handle

  private:
    std::vector<Outcome> live_;
};

}  // namespace qmx::testing
