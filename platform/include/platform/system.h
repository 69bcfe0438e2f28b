// System services: command line, Windows folders, error texts, log-off,
// local accounts and trace notes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace qmx::platform {

struct MachineConfig;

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
    virtual void Trace(const std::string& note);
};

}  // namespace qmx::platform
