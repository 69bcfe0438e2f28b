// Installer support shared by both setup libraries: which library this is,
// error boxes, trace notes and the module-state guard.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/machine.h"
#include "ui/ui.h"

// Exported functions of the setup libraries: plain C names, made visible
// here and listed in each library's linker version script. Every export is
// declared `QMX_EXPORT int QMX_API Name(...)`, in the Windows API calling
// convention (the callee removes the arguments), except QmxSetup's three
// ODBC exports, which the driver package's script calls with the caller
// removing them and so go without QMX_API. Only 32-bit x86 tells the two
// apart; elsewhere there is one convention and QMX_API is empty.
#define QMX_EXPORT extern "C" __attribute__((visibility("default")))
#if defined(__i386__)
#define QMX_API __attribute__((stdcall))
#else
#define QMX_API
#endif

namespace qmx::setup {

// How long a program the setup libraries start may run before they stop
// waiting for it (it is left running).
inline constexpr std::uint32_t kLaunchTimeoutMs = 90000;

// What differs between QmxSetup and SetupAssist. Other parts of the
// installer support add fields here rather than copying code.
struct LibraryRules {
    const char* name;         // "QmxSetup" / "SetupAssist"
    const char* prefix;       // "QmxSetup.DLL -- " / "SetupAssist.DLL -- "
    char uninstallSeparator;  // '~' / '^'
    // History bridge: turn a "PR" install at a service-pack level into "SP".
    bool productInstallAtServicePackIsSp;
    // Exports switch to the library's own resources and dialog state.
    bool switchModuleState;
    // What UninstInitialize answers when it is stopped by a failure of its
    // own: QmxSetup's code for an ODBC removal that cannot be started, or
    // SetupAssist's 0, which lets the uninstaller go on.
    int uninstInitializeFailure;
};

extern const LibraryRules kQmxSetupRules;
extern const LibraryRules kSetupAssistRules;

// The rules of the library this code is linked into: each library (and
// each test program) defines it once.
const LibraryRules& ThisLibrary();

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

// Error box: `text` as body, `caption` (the failing operation's name) as
// caption, stop icon, OK button. Owner: a dialog for boxes raised by its own
// buttons, otherwise none.
void ErrorBox(const std::string& text, const std::string& caption,
              const platform::Dialog* owner = nullptr);
// System-text error box: the system's message text for `code` as body and
// `caption` (already filled in) as caption.
void SystemTextErrorBox(platform::Dword code, const std::string& caption,
                        const platform::Dialog* owner = nullptr);

// A failure that the person is told of: shows the error box and answers
// `result`, so each such way out is one statement,
//     return trace.Leave(FailWithBox(kStartCannotRun, text, op));
template <typename Result>
Result FailWithBox(Result result, const std::string& text, const std::string& caption,
                   const platform::Dialog* owner = nullptr) {
    ErrorBox(text, caption, owner);
    return result;
}
// The same with the system-text error box for `code`.
template <typename Result>
Result FailWithSystemTextBox(Result result, platform::Dword code, const std::string& caption,
                             const platform::Dialog* owner = nullptr) {
    SystemTextErrorBox(code, caption, owner);
    return result;
}

// Whether the machine's registry can be read. When it was refused or
// cannot be read, shows the error box that names its file and the reason
// and answers false: an export that reads the registry then answers its
// failure at once instead of taking the registry for empty.
bool RegistryReadable(const char* operation);

// Trace notes go to the file named by $QMX_TRACE, nowhere when unset.
void Trace(const std::string& note);
void TraceF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Names and values of an operation's arguments or outputs: one
// "\n\nname = value" each in its trace note.
using TraceValues = std::initializer_list<std::pair<const char*, std::string>>;

// The trace of one operation: "%sEntering %s" (library prefix, operation)
// and its arguments when it is made, "%sLeaving %s" with the result and any
// outputs when the operation answers through Leave:
//     OperationTrace trace(op, {{"lpszRelease", release}});
//     ...
//     return trace.Leave(rc);
// Result and trace are written once, so they cannot disagree; a way out
// that does not go through Leave still gets its "Leaving" note, without a
// result, when the trace goes out of scope.
class OperationTrace {
  public:
    explicit OperationTrace(const char* operation, TraceValues args = {});
    ~OperationTrace();
    OperationTrace(const OperationTrace&) = delete;
    OperationTrace& operator=(const OperationTrace&) = delete;

    // Writes the "Leaving" note now and answers `result`.
    [[nodiscard]] int Leave(int result, TraceValues outputs = {});

  private:
    const char* operation_;
    bool left_ = false;
};

// The end of every export: the setup engine that calls it is no C++
// caller, so no C++ exception (out of memory, a fault further down) may
// leave an export. Each export is a function-try-block ending in
//     } catch (...) {
//         return ExportFailed("RemoveVersion", -8);
//     }
// with its Part's failure result. ExportFailed traces what stopped the
// call and, unless `showBox` is false (exports whose Part shows nothing),
// shows the system-text error box for it with the library's own resources
// current: out of memory, or an internal error. `errorCode` (optional)
// receives that code. It answers `result` and never throws.
int ExportFailed(const char* operation, int result, bool showBox = true,
                 platform::Dword* errorCode = nullptr) noexcept;

// Makes the library's own resources and dialog state current for the life
// of the guard and restores the caller's afterwards; when it closes, the
// registry changes of the call are written to the machine at once. Put one
// at the top of every export.
class ModuleStateGuard {
  public:
    explicit ModuleStateGuard(const LibraryRules& rules = ThisLibrary());
    ~ModuleStateGuard();
    ModuleStateGuard(const ModuleStateGuard&) = delete;
    ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;

  private:
    bool active_;
    std::string saved_;
};

}  // namespace qmx::setup
