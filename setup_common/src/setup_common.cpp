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

void TraceEntering(const char* operation,
                   std::initializer_list<std::pair<const char*, std::string>> args) {
    std::string note = Format("%sEntering %s", ThisLibrary().prefix, operation);
    for (const auto& [name, value] : args) note += Format("\n\n%s = %s", name, value.c_str());
    Trace(note);
}

void TraceLeaving(const char* operation, long result,
                  std::initializer_list<std::pair<const char*, std::string>> outputs) {
    std::string note =
        Format("%sLeaving %s\n\nnRetVal = %ld", ThisLibrary().prefix, operation, result);
    for (const auto& [name, value] : outputs) note += Format("\n\n%s = %s", name, value.c_str());
    Trace(note);
}

ModuleStateGuard::ModuleStateGuard(const LibraryRules& rules) : active_(rules.switchModuleState) {
    if (active_) saved_ = platform::machine().ui().SetCurrentModule(rules.name);
}

ModuleStateGuard::~ModuleStateGuard() {
    // The export's registry changes reach the machine once, as a whole.
    auto& m = platform::machine();
    if (platform::Dword rc = m.registry().Flush())
        Trace(Format("%sThe registry could not be saved: %s", ThisLibrary().prefix,
                     m.system().ErrorText(rc).c_str()));
    if (active_) m.ui().SetCurrentModule(saved_);
}

}  // namespace qmx::setup
