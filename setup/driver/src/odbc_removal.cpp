/*
 * Undoes the package's ODBC registrations by reading the "ODBC Remove" section of a profile-format
 * removal log and passing each name listed there to the installer's removal functions. Each kind
 * has its own numbered keys, read from 1 up to the first missing or empty one. Translators go
 * first, then drivers together with their data sources, then data sources, and last at most one
 * driver manager release. The installer's answers are ignored, so one refused entry stops nothing.
 */
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "odbc.h"
#include "platform/machine.h"
#include "setup_common/setup_common.h"

namespace qmx::driver {
namespace {

constexpr const char* kSection = "ODBC Remove";
// Values are read into 260 bytes: at most 259 characters of each count.
constexpr platform::Dword kValueSize = 260;

std::string ReadLogValue(const std::string& key, const char* logPath) {
    char value[kValueSize] = {};
    platform::machine().profile().GetString(kSection, key.c_str(), "", value, kValueSize, logPath);
    // Forces a terminator even when the profile read filled all 260 bytes.
    value[kValueSize - 1] = '\0';
    return value;
}

// Calls `remove` for "<prefix>1", "<prefix>2", ... up to the first key that
// is missing or empty.
template <typename Remove>
void RemoveNumbered(const char* prefix, const char* logPath, Remove remove) {
    for (long n = 1;; ++n) {
        std::string name = ReadLogValue(prefix + std::to_string(n), logPath);
        // A missing key and a present but empty one both read as "" through the "" default, so
        // "DSN3=" stops the list before DSN4.
        if (name.empty()) return;
        setup::TraceF("%sIn UndoODBC\n\nRemoving %s%ld = \"%s\"", setup::ThisLibrary().prefix,
                      prefix, n, name.c_str());
        remove(name.c_str());
    }
}

}  // namespace

int UndoODBC(const char* lpszLogPath) {
    const char* op = "UndoODBC";
    const char* logPath = common::OrEmpty(lpszLogPath);
    setup::OperationTrace trace(op, {{"lpszLogPath", logPath}});

    LoadedInstaller installer;
    if (!installer.loaded()) {
        return trace.Leave(
            setup::FailWithBox(kOdbcFailed, "UndoODBC sunable to load ODBC DLL", op));
    }
    const OdbcInstaller& in = installer.get();
    if (!in.removeTranslator || !in.removeDriver || !in.removeDriverManager ||
        !in.removeDSNFromIni) {
        setup::Trace(setup::Format("%sIn %s\n\nThe ODBC installer lacks a removal function",
                                   setup::ThisLibrary().prefix, op));
        return trace.Leave(kOdbcFailed);
    }

    // What the installer answers takes no part: an entry it refuses is
    // passed over.
    DWORD usageCount = 0;
    RemoveNumbered("Translator", logPath,
                   [&](const char* name) { in.removeTranslator(name, &usageCount); });
    RemoveNumbered("Driver", logPath,
                   [&](const char* name) { in.removeDriver(name, 1, &usageCount); });
    RemoveNumbered("DSN", logPath, [&](const char* name) { in.removeDSNFromIni(name); });
    std::string manager = ReadLogValue("Manager", logPath);
    // strtol reads the leading number: "2", " 3" and "1x" are nonzero and release once, while "0",
    // "", "abc" and a missing key give 0 and release nothing. Never more than one release,
    // whatever the value.
    if (std::strtol(manager.c_str(), nullptr, 10) != 0) in.removeDriverManager(&usageCount);
    return trace.Leave(kOdbcDone);
}

}  // namespace qmx::driver
