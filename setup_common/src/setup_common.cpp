/*
 * Shared helpers of the setup libraries: printf-style formatting, stop-icon error boxes, trace
 * notes, and the rule sets for QmxSetup and SetupAssist. Format and TraceF both go through
 * FormatV. OperationTrace traces an entering note when built and one leaving note, from Leave with
 * the result and outputs or else from its destructor. ModuleStateGuard switches the UI's current
 * module when the rules ask for it, and on destruction flushes the registry once and restores the
 * module it saved.
 */
#include "setup_common/setup_common.h"

#include <cstdio>

namespace qmx::setup {

const LibraryRules kQmxSetupRules = {
    "QmxSetup",
    "QmxSetup.DLL -- ",
    '~',
    /*queryHistoryForProductInstall=*/true,
    /*productInstallAtServicePackIsSp=*/true,
    /*switchModuleState=*/true,
};

const LibraryRules kSetupAssistRules = {
    "SetupAssist",
    "SetupAssist.DLL -- ",
    '^',
    /*queryHistoryForProductInstall=*/false,
    /*productInstallAtServicePackIsSp=*/false,
    /*switchModuleState=*/true,
};

std::string FormatV(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Measures first on a copy, because the first vsnprintf consumes the va_list; for "%d" with
    // 42, n is 2.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // An encoding error (negative n) or empty output both give an empty string.
    if (n <= 0) return std::string();
    // One extra byte for the terminating null vsnprintf writes; the resize below drops it again (3
    // bytes, then length 2).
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

void SystemTextErrorBox(platform::Dword code, const std::string& caption,
                        const platform::Dialog* owner) {
    auto& m = platform::machine();
    m.ui().MessageBox(owner, m.system().ErrorText(code), caption,
                      platform::kMbOk | platform::kMbIconStop);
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
    // Each pair adds a blank line and "name = value"; note "Entering X" with {"a", "1"} becomes
    // "Entering X\n\na = 1".
    for (const auto& [name, value] : values) note += Format("\n\n%s = %s", name, value.c_str());
    return note;
}

}  // namespace

OperationTrace::OperationTrace(const char* operation, TraceValues args) : operation_(operation) {
    Trace(WithValues(Format("%sEntering %s", ThisLibrary().prefix, operation), args));
}

OperationTrace::~OperationTrace() {
    // Skipped after Leave, so each operation gets exactly one leaving note.
    if (!left_) Trace(Format("%sLeaving %s", ThisLibrary().prefix, operation_));
}

int OperationTrace::Leave(int result, TraceValues outputs) {
    left_ = true;
    Trace(WithValues(
        Format("%sLeaving %s\n\nnRetVal = %d", ThisLibrary().prefix, operation_, result), outputs));
    return result;
}

ModuleStateGuard::ModuleStateGuard(const LibraryRules& rules) : active_(rules.switchModuleState) {
    if (active_) saved_ = platform::machine().ui().SetCurrentModule(rules.name);
}

ModuleStateGuard::~ModuleStateGuard() {
    // The export's registry changes reach the machine once, as a whole.
    auto& m = platform::machine();
    // A non-zero code is a failed save; a destructor cannot report it, so it is only traced.
    if (platform::Dword rc = m.registry().Flush())
        Trace(Format("%sThe registry could not be saved: %s", ThisLibrary().prefix,
                     m.system().ErrorText(rc).c_str()));
    // Restores only what the constructor switched; saved_ is unset otherwise.
    if (active_) m.ui().SetCurrentModule(saved_);
}

}  // namespace qmx::setup
