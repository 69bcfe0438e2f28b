// The qmxhist command-line tool: shared state and the action entry points.
//
// The command line is parsed once in main() into the variables below; the
// actions only read them. String values point into argv, nothing is copied.
#pragma once

#include "qmxhist.h"

namespace tool {

// Action bits; exactly one of them may be set when the tool dispatches.
enum : int {
    kActAppend = 1,
    kActModQuery = 2,
    kActProdQuery = 4,
    kActStatusQuery = 8,
    kActExist = 16,
    kActInstall = 32,
    kActCheckVersion = 64,
    kActSummaryIni = 128,
    kActLatestVersion = 256,
};

// The tool's own version, in full-version-identifier form. QMXHIST_VERSION
// ("11.0.0.0") comes from the project's version in CMake.
#ifndef QMXHIST_VERSION
#error "QMXHIST_VERSION is set by CMake (link the qmxhist_version target)"
#endif
inline constexpr const char* kToolVersion = "V" QMXHIST_VERSION;

extern int Action;
extern char* Operation;
extern char* Product;
extern char* Version;
extern char* Type;
extern char* Name;
extern char* Comment;
extern char* Target;
extern char* Backup;
extern char* Bespoke;
extern char* Details;
extern char* Fixed;
extern char* Required;
extern char* Date;
extern char* Time;
extern char* Query;
extern int MachineReadable;
extern char* ItemVersion;
extern int Status;

// Error exits: "qmxhist: ERROR " and the message on stderr, exit status 4.
[[noreturn]] void ErrExit(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ErrFile(const HIST__FILE* file, int code);

// Ends the run with `status`. A harness that runs the tool in-process (the
// command-line fuzzer) installs a hook that must not return.
using ExitHook = void (*)(int status);
void SetExitHook(ExitHook hook);
[[noreturn]] void Exit(int status);

// Puts the command-line variables and the product walk back to their
// initial state, so that the tool can run again in the same process.
void ResetState();

// Prints the usage text on stdout.
void Usage();

// Parses argv into the variables above and returns the chosen action,
// or exits (usage, -version, too many positionals).
int ParseCommandLine(int argc, char** argv);

// Runs the action chosen by ParseCommandLine and returns the exit status.
int Dispatch(int action);

// Status letter of a status code: T, V, U, B or a blank.
char StatusLetter(int status);

// Next product release to report on; 1 when `file` was filled, 0 at the end.
int GetProduct(HIST__FILE* file);

// Actions that print no report.
void DoAppend();
int DoExist();
int DoCheckVersion();
int DoGetLatestVersion();
int DoInstall();

// Reports.
void DoStatusQuery();
void PrintItem(const HIST__FILE* file, const HIST__ITEM* item, int mode);
void DoProdQuery();
int DoModQuery();
int DoSummaryIni();

}  // namespace tool
