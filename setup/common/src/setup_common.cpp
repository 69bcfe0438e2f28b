/*
 * Shared helpers used by both setup libraries: each library's rules, printf-style formatting,
 * error boxes, trace notes, and the guard and handler every export wraps itself in. OperationTrace
 * writes an "Entering" note when built and one "Leaving" note later, with the result through Leave
 * or bare from its destructor. ExportFailed runs inside an export's catch handler, rethrows to
 * classify the exception and reports it without throwing. ModuleStateGuard switches the UI's
 * current module for the export's duration and, when destroyed, flushes the registry before
 * switching back.
 */
#include "setup_common/setup_common.h"

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

namespace qmx::setup {

// The two rule sets differ in their name and prefix, their one-character field, whether a product
// install at a service pack is recorded as "SP", and the result UninstInitialize returns on
// failure.
const LibraryRules kQmxSetupRules = {
    "QmxSetup",
    "QmxSetup.DLL -- ",
    '~',
    /*productInstallAtServicePackIsSp=*/true,
    /*switchModuleState=*/true,
    /*uninstInitializeFailure=*/-1,
};

const LibraryRules kSetupAssistRules = {
    "SetupAssist",
    "SetupAssist.DLL -- ",
    '^',
    /*productInstallAtServicePackIsSp=*/false,
    /*switchModuleState=*/true,
    /*uninstInitializeFailure=*/0,
};

// Works in two passes. The first measures the output with a copy of args, because a va_list can be
// walked only once. The second formats into a buffer one byte longer for vsnprintf's NUL and then
// trims it; for example "%d" with 42 gives n = 2, a 3-byte buffer, then size 2. A result of n <= 0
// covers both empty output and an encoding error.
std::string FormatV(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = FormatV(fmt, args);
    va_end(args);
    return s;
}

void ErrorBox(const std::string& text, const std::string& caption, const platform::Dialog* owner) {
    platform::machine().ui().MessageBox(owner, text, caption,
                                        platform::kMbOk | platform::kMbIconStop);
}

// The box text is the system's message for code, not text from the caller.
void SystemTextErrorBox(platform::Dword code, const std::string& caption,
                        const platform::Dialog* owner) {
    auto& m = platform::machine();
    m.ui().MessageBox(owner, m.system().ErrorText(code), caption,
                      platform::kMbOk | platform::kMbIconStop);
}

// On an unhealthy registry, shows a box captioned with the operation and returns false, so the
// caller can stop before touching the registry.
bool RegistryReadable(const char* operation) {
    std::string reason;
    if (platform::machine().registry().Health(&reason) == platform::kOk) return true;
    ErrorBox(Format("%sIn %s\n\nThe registry cannot be read: %s", ThisLibrary().prefix, operation,
                    reason.c_str()),
             operation);
    return false;
}

void Trace(const std::string& note) {
    platform::machine().system().Trace(note);
}

void TraceF(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = FormatV(fmt, args);
    va_end(args);
    Trace(s);
}

namespace {

std::string WithValues(std::string note, TraceValues values) {
    // Each name/value pair adds a blank line and then "name = value".
    for (const auto& [name, value] : values) note += Format("\n\n%s = %s", name, value.c_str());
    return note;
}

}  // namespace

OperationTrace::OperationTrace(const char* operation, TraceValues args) : operation_(operation) {
    Trace(WithValues(Format("%sEntering %s", ThisLibrary().prefix, operation), args));
}

// Runs on its own only when Leave was not called, as when an exception unwinds the export.
// Exceptions are swallowed because a destructor throwing during unwinding would terminate the
// program.
OperationTrace::~OperationTrace() {
    if (left_) return;
    try {
        Trace(Format("%sLeaving %s", ThisLibrary().prefix, operation_));
    } catch (...) {
        // Out of memory for a note: the trace goes without it.
    }
}

// Setting left_ before tracing means that even if this note throws, the destructor writes no
// second note.
int OperationTrace::Leave(int result, TraceValues outputs) {
    left_ = true;
    Trace(WithValues(
        Format("%sLeaving %s\n\nnRetVal = %d", ThisLibrary().prefix, operation_, result), outputs));
    return result;
}

namespace {

// The Windows code for the exception being handled, and its own words.
platform::Dword HandledExceptionCode(std::string* what) {
    // A bare throw rethrows the exception being handled, so this may only be called inside a catch
    // handler; called with none active, it calls std::terminate. A length_error counts as out of
    // memory, the same as bad_alloc.
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        *what = e.what();
        return platform::kNotEnoughMemory;
    } catch (const std::length_error& e) {
        *what = e.what();
        return platform::kNotEnoughMemory;
    } catch (const std::exception& e) {
        *what = e.what();
        return platform::kInternalError;
    } catch (...) {
        *what = "not a standard exception";
        return platform::kInternalError;
    }
}

}  // namespace

// Returns result unchanged, so the export reports its own failure number whatever was thrown.
// errorCode is optional.
int ExportFailed(const char* operation, int result, bool showBox,
                 platform::Dword* errorCode) noexcept {
    // Stays kInternalError if the classification step is never reached.
    platform::Dword code = platform::kInternalError;
    try {
        std::string what;
        code = HandledExceptionCode(&what);
        if (errorCode != nullptr) *errorCode = code;
        Trace(Format("%sLeaving %s\n\nnRetVal = %d\n\nstopped by an exception: %s",
                     ThisLibrary().prefix, operation, result, what.c_str()));
        if (showBox) {
            // A fresh guard is needed because the export's own guard was destroyed before its
            // catch handler began; the box is shown with the module switched again.
            ModuleStateGuard guard;
            SystemTextErrorBox(code, Format("%s -- Stopped by an unexpected error", operation));
        }
    } catch (...) {
        // Out of memory even for the report: the result still says it failed.
        if (errorCode != nullptr) *errorCode = code;
    }
    return result;
}

ModuleStateGuard::ModuleStateGuard(const LibraryRules& rules) : active_(rules.switchModuleState) {
    if (active_) saved_ = platform::machine().ui().SetCurrentModule(rules.name);
}

ModuleStateGuard::~ModuleStateGuard() {
    // The export's registry changes reach the machine once, as a whole. A
    // destructor must not throw, whatever saving them costs.
    try {
        auto& m = platform::machine();
        // Flush returns nonzero on failure. The export's registry changes are saved here, so every
        // export holding a guard commits them whether it returns or throws.
        if (platform::Dword rc = m.registry().Flush())
            Trace(Format("%sThe registry could not be saved: %s", ThisLibrary().prefix,
                         m.system().ErrorText(rc).c_str()));
    } catch (...) {
        try {
            Trace(Format("%sThe registry could not be saved: out of memory", ThisLibrary().prefix));
        } catch (...) {
        }
    }
    // The module is restored only after the flush, and whether or not the flush succeeded.
    if (active_) platform::machine().ui().SetCurrentModule(std::move(saved_));
}

}  // namespace qmx::setup
