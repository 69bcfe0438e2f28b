// System services: command line, Windows folders, error texts, log-off,
// local accounts and trace notes.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace qmx::platform {

class System {
  public:
    virtual ~System() = default;

    // The process command line. Starts as $QMX_COMMAND_LINE when set (the
    // stand-in engine sets it to what the uninstaller's would be), else the
    // host command line; SetCommandLine replaces it.
    virtual std::string CommandLine() = 0;
    virtual void SetCommandLine(const std::string& commandLine) = 0;

    virtual std::string WindowsDirectory() = 0;  // "C:\\WINDOWS" unless configured
    virtual std::string SystemDirectory() = 0;   // "C:\\WINDOWS\\system32" unless configured

    // The system's message text for an error code (see ErrorText).
    virtual std::string ErrorText(Dword code) { return platform::ErrorText(code); }

    // Asks for the interactive user to be logged off. 0 accepted (recorded
    // in the machine), otherwise the refusal's error code.
    virtual Dword RequestLogoff(Dword flags, Dword reason) = 0;

    // Deletes a local user / local group: 0, kNerrUserNotFound (2221),
    // kNerrGroupNotFound (2220), kAccessDenied.
    virtual Dword DeleteLocalUser(const std::string& name) = 0;
    virtual Dword DeleteLocalGroup(const std::string& name) = 0;

    // Appends a trace note to the file named by $QMX_TRACE (nothing when
    // unset or empty). Notes are never shown to the user.
    virtual void Trace(const std::string& note) = 0;
};

// Passes every call on to the system services it wraps. A fake derives from
// it and overrides only the calls it changes.
class SystemWrapper : public System {
  public:
    explicit SystemWrapper(std::unique_ptr<System> target) : target_(std::move(target)) {}
    System& target() { return *target_; }

    std::string CommandLine() override { return target_->CommandLine(); }
    void SetCommandLine(const std::string& commandLine) override {
        target_->SetCommandLine(commandLine);
    }
    std::string WindowsDirectory() override { return target_->WindowsDirectory(); }
    std::string SystemDirectory() override { return target_->SystemDirectory(); }
    std::string ErrorText(Dword code) override { return target_->ErrorText(code); }
    Dword RequestLogoff(Dword flags, Dword reason) override {
        return target_->RequestLogoff(flags, reason);
    }
    Dword DeleteLocalUser(const std::string& name) override {
        return target_->DeleteLocalUser(name);
    }
    Dword DeleteLocalGroup(const std::string& name) override {
        return target_->DeleteLocalGroup(name);
    }
    void Trace(const std::string& note) override { target_->Trace(note); }

  private:
    std::unique_ptr<System> target_;
};

}  // namespace qmx::platform
