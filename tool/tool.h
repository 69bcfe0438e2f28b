// The qmxhist command-line tool: its options and the action entry points.
//
// The command line is parsed once in main() into an Options; the actions only
// read it. String values point into argv, nothing is copied.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "qmxhist.h"

namespace qmx::tool {

// Exit statuses. Scripts test them: the numbers are the tool's interface and
// never change. The yes/no actions answer through the first three; several
// meanings share 1, each named for what it says where it is returned. -y
// exits with the library's code (HIST_ERR_) when its lookup failed.
enum ExitStatus : int {
    kExitOk = 0,      // done; the answer "no" of -e, -u, --owner and --fixed
    kExitYes = 1,     // -e: installed; -u: older; --owner, --fixed: found
    kExitNewer = 2,   // -e: a newer item of that kind is installed
    kExitNone = 1,    // -m: nothing to remove; -y: nothing installed;
                      // --log, --facts --strict: the product is not recorded
    kExitFailed = 1,  // -k failed; --check: not sound; two or more actions
    kExitError = 4,   // an error, named on stderr
};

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
    kActFacts = 512,      // --facts
    kActCheck = 1024,     // --check
    kActLog = 2048,       // --log
    kActOwner = 4096,     // --owner COMPONENT
    kActFixed = 8192,     // --fixed PROBLEM
    kActMetrics = 16384,  // --metrics [FILE]
};

// The tool's own version, in full-version-identifier form. QMXHIST_VERSION
// ("11.0.0.0") comes from the project's version in CMake.
#ifndef QMXHIST_VERSION
#error "QMXHIST_VERSION is set by CMake (link the qmxhist_version target)"
#endif
inline constexpr const char* kToolVersion = "V" QMXHIST_VERSION;

// The parsed command line.
struct Options {
    int Action = 0;  // action bits
    const char* Operation = nullptr;
    const char* Product = nullptr;
    const char* Version = nullptr;
    const char* Type = nullptr;
    const char* Name = nullptr;
    const char* Comment = nullptr;
    const char* Target = nullptr;
    const char* Backup = nullptr;
    const char* Bespoke = nullptr;
    const char* Details = nullptr;
    const char* Fixed = nullptr;
    const char* Required = nullptr;
    const char* Date = nullptr;
    const char* Time = nullptr;
    const char* Query = nullptr;  // -s: query letter and selectors
    int MachineReadable = 0;
    int Json = 0;                         // --json: reports as JSON Lines
    const char* Since = nullptr;          // --since: the first day --log shows
    const char* Until = nullptr;          // --until: the last day or minute --log shows
    int Strict = 0;                       // --strict: --facts fails when not all was read
    const char* MetricsFile = nullptr;    // --metrics FILE
    std::vector<const char*> Components;  // --owner, each time it is given
    const char* Problem = nullptr;        // --fixed
};

// Error exits: "qmxhist: ERROR " and the message on stderr, kExitError.
[[noreturn]] void ErrExit(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ErrFile(const HIST__FILE* file, int code);
// The first line alone, for an error that adds its second line itself.
void ErrLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes to stderr as the human layout writes to stdout: on a terminal the
// control characters of the text are escaped, all but its final line feed.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same, with a second line naming the store path involved and the
// system's reason: strerror(err), or `otherwise` when no system call failed
// (err 0). A missing store is named as such, with the command that creates
// it; `hint` (may be null) follows when the file itself is what is missing.
[[noreturn]] void ErrExitAt(const char* path, int err, const char* otherwise, const char* hint,
                            const char* format, ...) __attribute__((format(printf, 5, 6)));
// Why a product name cannot name a history file.
inline constexpr const char* kBadProductName =
    "Invalid product name: a product name is a file name: no / or \\, no control characters, "
    "no leading -, under 100 bytes";
// True when the store's history folder is there: a file missing inside it
// is missing, not unreadable.
bool HistoryFolderExists();
// Just that second line, for the errors that keep their own first line.
void PrintWhere(const char* path, int err, const char* otherwise, const char* hint = nullptr);
// errno of a failed library call with result `code`, when that result comes
// from a failing system call; 0 otherwise. Callers clear errno before the call.
int SystemError(int code, int err);
// The path of a release's history file, or false when its name cannot name one.
bool ReleasePath(const HIST__FILE* file, char (&path)[HIST_PATH_SIZE]);
// The path of the master file.
void MasterPath(char (&path)[HIST_PATH_SIZE]);

// Ends the run with `status` (an ExitStatus). A harness that runs the tool in-process (the
// command-line fuzzer) installs a hook that must not return.
using ExitHook = void (*)(int status);
void SetExitHook(ExitHook hook);
[[noreturn]] void Exit(int status);

// Prints the usage text on stdout.
void Usage();

// Parses argv into the options with the chosen action, or exits (usage,
// -version, too many positionals). Starts the option scan afresh, so that
// the tool can run again in the same process.
Options ParseCommandLine(int argc, char** argv);

// Runs the action chosen by ParseCommandLine and returns the exit status.
int Dispatch(const Options& options);

// Status letter of a status code: T, V, U, B or a blank.
char StatusLetter(int status);

// ---- Output of the human layout ----

// Prints a value of the human layout on stdout: as it stands on a pipe or in
// a file, with its control characters escaped when stdout is a terminal, so
// that no value from the store can send the terminal a command.
void PutValue(std::string_view text);

// ---- Dates of the records ----

// A record's date ("%d/%m/%y": two-digit years below 70 are 20yy) and time
// ("%H:%M") as minutes since 1 January 0000, for ordering; false when
// either does not read as such.
bool StampMinutes(const char* date, const char* time, long long& minutes);
// The ISO 8601 form of the same, "2026-12-13T22:46"; empty when it does not read.
std::string IsoWhen(const char* date, const char* time);
// An end of a --log window: DD/MM/YY or YYYY-MM-DD (the day's first minute,
// or with lastMinute its last) or YYYY-MM-DDTHH:MM (that minute); false when
// the text is none of them.
bool WindowMinutes(const char* text, bool lastMinute, long long& minutes);

// ---- The installed releases ----

// An installed release of the master file: the product as the master spells
// it, the release and the line of its entry.
struct InstalledRelease {
    HIST__FILE file;  // Name points into the master's record
    const HIST__ITEM* entry;
};
// Each release of `product` (every product when null) that the master file
// lists as installed, in the master's order. An error exit when the master
// cannot be read; none when there is no store or no master file yet.
std::vector<InstalledRelease> InstalledReleases(HIST__CB*& master, const char* product);
// The same, without the exit: false, with the library's result and errno in
// rc and err, when the master cannot be read.
bool ReadInstalledReleases(HIST__CB*& master, const char* product,
                           std::vector<InstalledRelease>& releases, int& rc, int& err);
// True when the master file holds any record of `product`; false when there
// is no master file.
bool ProductRecorded(HIST__CB* master, const char* product);
// "qmxhist: no release of PRODUCT is recorded" on stderr.
void NotRecordedNotice(const char* product);
// Opens a release's history file for reading: 0 with *cb set, HIST_ERR_OPEN
// with *missing set when the file is not there, or the library's code.
int OpenRelease(const HIST__FILE* file, HIST__CB** cb, bool* missing);
// The release a history file's name stands for ("orvell-9.0"): false for a
// name that is no release file's.
bool ReleaseOfName(const std::string& name, std::string& product, int& major, int& minor);
// True when the history folder holds a release's history file.
bool StoreHoldsReleaseFiles();
// Opens a release's file for a report over several releases, which prints
// what can be read and names what cannot: true with *cb set; false when
// there is nothing to read. A missing file says nothing (--check names a
// master entry without its file); any other failure is named as ErrFile
// names it, and sets *failed, so that the report goes on with the rest and
// ends with kExitError.
bool OpenReportRelease(const HIST__FILE* file, HIST__CB** cb, bool* failed);
// The record's version identifier in the release `file`: "T9.0.1.5", without
// a blank for a missing status letter.
std::string VersionName(const HIST__FILE* file, const HIST__ITEM* item);
// "9.0".
std::string ReleaseName(int major, int minor);
// The error lines of ErrFile, without the exit.
void FileErrorLines(const HIST__FILE* file, int code);

// --json and --facts objects; the tool's output has always carried DEL as it is.
using common::JsonObject;

// What a release holds now, from its history file open on cb (the records
// belong to cb): the current version (the last product or pack record of the
// current view, as -y names it), the packs and fixes installed, and the
// file's last record.
struct ReleaseState {
    const HIST__ITEM* current = nullptr;
    std::vector<const HIST__ITEM*> packs;
    std::vector<const HIST__ITEM*> fixes;
    const HIST__ITEM* last = nullptr;
    const char* location =
        nullptr;  // where the release lies: the last location of a version record
};
ReleaseState ReadReleaseState(HIST__CB* cb);

// A fix reference as JSON, in its one form with its parts:
// {"fix":"9.0.1.0020","service_pack":1,"number":20}, whichever way it was
// written; one that does not read as a reference stays as written, with
// null parts.
std::string FixJson(const char* ref);
// The same three members, added to an object being built.
JsonObject& AddFix(JsonObject& object, const char* ref);
std::string FixJson(const HIST__FILE* file, const HIST__ITEM* item);

// ---- Every installed release at once, for --facts and --metrics ----

// A file of the store that could not be read: its path, the line (0: the
// file as a whole) and why.
struct ReadError {
    std::string path;
    size_t line;
    std::string reason;
};
// Why the store file `name` of the history folder (at `path`) did not read,
// the library having answered `code` with errno `err`: the line of the first
// record readers refuse when it does not parse, else the system's reason.
ReadError UnreadableFile(const char* path, const char* name, int code, int err);
// Names such a file on stderr, with the line, and points to --check, which
// names all that readers refuse.
void PrintUnreadable(const ReadError& error);
struct SurveyedRelease {
    InstalledRelease release;
    HIST__CB* cb;  // open while the survey lives
    ReleaseState state;
};
struct StoreSurvey {
    StoreSurvey() = default;
    StoreSurvey(const StoreSurvey&) = delete;
    StoreSurvey& operator=(const StoreSurvey&) = delete;
    ~StoreSurvey();
    void Fail(const std::string& path, size_t line, const std::string& reason);

    bool present = false;  // the store's history folder is there
    HIST__CB* master = nullptr;
    std::vector<SurveyedRelease> releases;
    std::vector<ReadError> errors;
};
// Reads every installed release of `product` (every product when null) that
// can be read, and names the others; never exits.
void SurveyStore(const char* product, StoreSurvey& survey);
// One line on stderr for what a survey could not read, if anything.
void SayUnreadable(const StoreSurvey& survey);
// What --check would answer, printing nothing: kExitOk sound, kExitFailed
// findings, kExitError unreadable.
int CheckStoreQuietly();

// The walk over the releases a status query reports on: the one release
// that `Version` names, or every installed release of the product for "multi".
struct ProductWalk {
    ProductWalk() = default;
    ProductWalk(const ProductWalk&) = delete;
    ProductWalk& operator=(const ProductWalk&) = delete;
    ~ProductWalk();

    HIST__CB* MasterCB = nullptr;  // opened on the first step of a "multi" walk
    int First = 1;                 // a single release is yielded once
    char* ItemVersion = nullptr;   // the item version inside Version, or none
    int Status = 0;
};
// Next product release to report on; 1 when `file` was filled, 0 at the end.
int GetProduct(const Options& options, ProductWalk& walk, HIST__FILE* file);

// Actions that print no report.
void DoAppend(const Options& options);
int DoExist(const Options& options);
int DoCheckVersion(const Options& options);
int DoGetLatestVersion(const Options& options);
int DoInstall();

// Opens the master file for the product list and the summary; an error
// exit ("Master file: ...") when it cannot be read.
HIST__CB* OpenMaster();
// That error exit, for the library's result `code` and errno `err`.
[[noreturn]] void MasterError(int code, int err);

// Reports.
void DoStatusQuery(const Options& options);
void PrintItem(const Options& options, const HIST__FILE* file, const HIST__ITEM* item, int mode);
int DoProdQuery(const Options& options);
int DoModQuery(const Options& options);
int DoSummaryIni(const Options& options);
// True for the name of a temporary file of the summary's writer.
bool IsSummaryTemp(const char* name);
int DoFacts(const Options& options);
int DoCheck(const Options& options);
int DoLog(const Options& options);
int DoOwner(const Options& options);
int DoMetrics(const Options& options);

}  // namespace qmx::tool
