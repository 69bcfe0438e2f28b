// Command line of the qmxhist tool: option parsing, usage text and dispatch.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool.h"

namespace qmx::tool {

namespace {

// Installation scripts parse this text, so it is kept line for line.
const char* const kUsage[] = {
    "Usage: qmxhist -a I|U -p product -v version -t type -n name -c comment",
    "               [-l location] [-b backuploc] [-i bespoke] [-d details]",
    "               [-f fixed] [-r required] [-g date -h time]",
    "       qmxhist [-q] [-j] [-s query] product [version]",
    "       qmxhist -m -t type product version",
    "       qmxhist -e -t type product version",
    "       qmxhist -k",
    "       qmxhist -version",
    "       qmxhist -u version",
    "       qmxhist -y product",
    "",
    "  -a adds a new record. requires paramater I for install U for uninstall",
    "  -t type        - should be one of PR, FX, SP, SS, SE",
    "  -d details     - semicolon seperated list of fix components",
    "  -f fixed       - semicolon seperated list of faults fixed",
    "  -r required    - semicolon seperated list of fix numbers required",
    "  -g date        - default to current data",
    "  -h time        - default to current time",
    "",
    "  -q only queries the list of products",
    "  -j generates machine readable format",
    "",
    "  -s query       - defines the query type:",
    "       r - list all history records",
    "       v - list current version (SP +/- fixes) - the default",
    "       f - list installed fixes",
    "       s - list details of a specific fix",
    "       The query type may be followed by a list of field selectors",
    "",
    "  -m returns list of fixes that should be uninstalled with a particular",
    "     fix / service pack",
    "",
    "  -e test if product/service pack/fix is installed",
    "     returns 0 not installed, 1 installed, 2 newer version installed",
    "",
    "  -k creates required directory structure",
    "  -u compares the current tool version with the given version",
    "  -y prints latest installed version (and location) of product",
};

// What --help adds below the usage text, which stays as it always was.
const char* const kLongOptions[] = {
    "",
    "  --json         - reports as JSON Lines, one object a line",
    "  --facts [--strict] [product]",
    "                 - the installed releases as one JSON object (an Ansible local fact);",
    "                   what cannot be read is named inside, exit 0 (--strict: 4)",
    "  --metrics [file] - the installed releases in Prometheus' text format,",
    "                   written whole to the file when one is given",
    "  --check        - checks the store without changing it: exit 0 sound, 1 findings",
    "  --log [--since DATE] [--until DATE] [product]",
    "                 - every record of the store in time order; DATE is",
    "                   DD/MM/YY, YYYY-MM-DD or YYYY-MM-DDTHH:MM",
    "  --owner file [--owner file ...] [product]",
    "                 - the installed fixes and packs that carry the file: a",
    "                   component, an absolute path, a base name or a glob",
    "  --fixed problem [product]",
    "                 - the installed fixes and packs that fixed the problem",
    "                   (--owner, --fixed: exit 0 none, 1 found)",
    "  --version      - prints the version as qmxhist VERSION",
    "  --help         - prints this text",
    "",
    "  errors exit 4 after \"qmxhist: ERROR ...\" on standard error; see qmxhist(1)",
};

// getopt_long's answers for the long options, outside the short options' range.
enum : int {
    // Numbering starts at 1000, above every byte value, so no long option's code can equal a short
    // option letter or the ':' and '?' that getopt_long returns for errors.
    kOptHelp = 1000,
    kOptVersion,
    kOptJson,
    kOptFacts,
    kOptCheck,
    kOptLog,
    kOptSince,
    kOptUntil,
    kOptOwner,
    kOptFixed,
    kOptStrict,
    kOptMetrics
};
// Each entry leaves the flag pointer null, so getopt_long returns the val code itself; the
// all-null entry ends the table. Since the parser is getopt_long and not getopt_long_only, these
// names match only after two dashes.
const struct option kLong[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"json", no_argument, nullptr, kOptJson},
    {"facts", no_argument, nullptr, kOptFacts},
    {"check", no_argument, nullptr, kOptCheck},
    {"log", no_argument, nullptr, kOptLog},
    {"since", required_argument, nullptr, kOptSince},
    {"until", required_argument, nullptr, kOptUntil},
    {"strict", no_argument, nullptr, kOptStrict},
    {"metrics", no_argument, nullptr, kOptMetrics},
    {"owner", required_argument, nullptr, kOptOwner},
    {"fixed", required_argument, nullptr, kOptFixed},
    {nullptr, 0, nullptr, 0},
};

// The query when -s is not given.
constexpr char kDefaultQuery[] = "v";

}  // namespace

// Prints only the short-option usage, to stdout; --help adds kLongOptions after it, and a refused
// option exits after it.
void Usage() {
    for (const char* line : kUsage) {
        fputs(line, stdout);
        fputc('\n', stdout);
    }
}

namespace {

// An option the parser refused: what was wrong on stderr, the usage on
// stdout, exit 4.
[[noreturn]] void RejectedOption(int opt, char** argv) {
    // optind has already moved past the offending element, so the one before it is the text as
    // typed, such as a misspelt long option.
    const char* given = optind > 0 ? argv[optind - 1] : "";
    // For a short option optopt holds its letter. For a long option missing its argument it holds
    // the kOpt code, 1000 or more, and for an unknown long option glibc leaves it 0, so the range
    // test picks out the short forms.
    const bool isShort = optopt > 0 && optopt < 256;
    if (opt == ':' && isShort) {
        Say("qmxhist: option requires an argument -- '%c'\n", optopt);
    } else if (opt == ':') {
        Say("qmxhist: option '%s' requires an argument\n", given);
    } else if (isShort) {
        Say("qmxhist: invalid option -- '%c'\n", optopt);
    } else {
        Say("qmxhist: unrecognized option '%s'\n", given);
    }
    Usage();
    Exit(kExitError);
}

// One option of the command line, with its argument in optarg.
void TakeOption(Options& options, int opt, char** argv) {
    // clang-format off
    switch (opt) {
        case 'a':
            options.Action |= kActAppend;
            options.Operation = optarg;
            break;
        case 'b': options.Backup = optarg; break;
        case 'c': options.Comment = optarg; break;
        case 'd': options.Details = optarg; break;
        case 'e': options.Action |= kActExist; break;
        case 'f': options.Fixed = optarg; break;
        case 'g': options.Date = optarg; break;
        case 'h': options.Time = optarg; break;
        case 'i': options.Bespoke = optarg; break;
        case 'j': options.MachineReadable = 1; break;
        case 'k': options.Action |= kActInstall; break;
        case 'l': options.Target = optarg; break;
        case 'm': options.Action |= kActModQuery; break;
        case 'n': options.Name = optarg; break;
        case 'p': options.Product = optarg; break;
        case 'q': options.Action |= kActProdQuery; break;
        case 'r': options.Required = optarg; break;
        case 's': options.Query = optarg; break;
        case 't': options.Type = optarg; break;
        // -u fills Version, as -v and a positional version do, the last writer winning; "-u
        // ersion" therefore also meets the "-version" test in ParseCommandLine.
        case 'u':
            options.Action |= kActCheckVersion;
            options.Version = optarg;
            break;
        case 'v': options.Version = optarg; break;
        case 'w': options.Action |= kActSummaryIni; break;
        // Debugging is switched on as soon as the option is met, before later options are parsed
        // or any action runs.
        case 'x': HistSetDebug(1); break;
        case 'y': options.Action |= kActLatestVersion; break;
        // Help and version end the run at once, before the remaining options, the positionals or
        // the combination checks are seen.
        case kOptHelp:
            Usage();
            for (const char* line : kLongOptions) printf("%s\n", line);
            Exit(kExitOk);
        case kOptVersion:
            printf("qmxhist %s\n", QMXHIST_VERSION);
            Exit(kExitOk);
        case kOptJson: options.Json = 1; break;
        case kOptFacts: options.Action |= kActFacts; break;
        case kOptCheck: options.Action |= kActCheck; break;
        case kOptLog: options.Action |= kActLog; break;
        case kOptSince: options.Since = optarg; break;
        case kOptUntil: options.Until = optarg; break;
        case kOptStrict: options.Strict = 1; break;
        case kOptMetrics: options.Action |= kActMetrics; break;
        // --owner may be given many times, each adding one component to look for; --fixed keeps
        // only its last problem.
        case kOptOwner:
            options.Action |= kActOwner;
            options.Components.push_back(optarg);
            break;
        case kOptFixed:
            options.Action |= kActFixed;
            options.Problem = optarg;
            break;
        // Both '?' for an unknown option and ':' for a missing argument land here, as does any
        // code without a case.
        default:
            RejectedOption(opt, argv);
    }
    // clang-format on
}

// The product and version given without an option; a third is an error.
void TakePositionals(Options& options, int argc, char** argv) {
    // Counts the words getopt_long left after the options; GNU getopt moves non-option words
    // behind the options unless POSIXLY_CORRECT is set, so they may stand anywhere on the command
    // line.
    int positional = 0;
    for (int i = optind; i < argc; ++i, ++positional) {
        if (positional == 0) {
            // Positionals are taken after all options, so they override -p, -v or -u given
            // anywhere.
            options.Product = argv[i];
        } else if (positional == 1) {
            options.Version = argv[i];
        } else {
            ErrExit("To many paramters");
        }
    }
}

}  // namespace

Options ParseCommandLine(int argc, char** argv) {
    Options options;
    // -s replaces this whole string, so a selector list after the query letter comes only from -s.
    options.Query = kDefaultQuery;
    optind = 0;  // glibc: start getopt afresh, internal state included

    int opt;
    // Long options only with two dashes: "-version" stays -v with "ersion".
    // The parser's own messages would name the program by the path it was
    // run by; the tool says them itself, as "qmxhist: ...".
    opterr = 0;
    // The leading ':' makes a missing argument come back as ':' instead of '?', which
    // RejectedOption uses to word its message; a letter followed by ':' takes an argument.
    while ((opt = getopt_long(argc, argv, ":a:b:c:d:ef:g:h:i:jkl:mn:p:qr:s:t:u:v:wxy", kLong,
                              nullptr)) != -1) {
        TakeOption(options, opt, argv);
    }

    // "-version" reaches us as -v with the argument "ersion"; it is checked
    // before the positionals so that a positional "ersion" is a plain version.
    if (options.Version != nullptr && strcmp(options.Version, "ersion") == 0) {
        // Only the stored value is compared, so "-v ersion" prints too. This prints kToolVersion
        // alone, without the "qmxhist" prefix of --version.
        printf("%s\n", kToolVersion);
        Exit(kExitOk);
    }
    TakePositionals(options, argc, argv);

    // With no action option, a product from -p or from the positionals asks for its status, and no
    // product lists all products.
    if (options.Action == 0)
        options.Action = options.Product != nullptr ? kActStatusQuery : kActProdQuery;
    // These checks test Action for equality, so --since, --until or --strict also fail when their
    // action is combined with another.
    if (options.Since != nullptr && options.Action != kActLog) ErrExit("--since goes with --log");
    if (options.Until != nullptr && options.Action != kActLog) ErrExit("--until goes with --log");
    if (options.Strict && options.Action != kActFacts) ErrExit("--strict goes with --facts");
    // The first positional was stored as Product and is moved to MetricsFile; any Version, whether
    // from a second positional, -v or -u, is refused.
    if (options.Action == kActMetrics) {
        // The one positional of --metrics is where to write them.
        if (options.Version != nullptr) ErrExit("To many paramters");
        options.MetricsFile = options.Product;
        options.Product = nullptr;
    }
    return options;
}

// Returns the process exit code. DoAppend and DoStatusQuery return nothing, so their failures
// leave by exiting, as DoStatusQuery does with Exit(kExitError).
int Dispatch(const Options& options) {
    // clang-format off
    switch (options.Action) {
        case kActAppend: DoAppend(options); return kExitOk;
        case kActModQuery: return DoModQuery(options);
        case kActProdQuery: return DoProdQuery(options);
        case kActStatusQuery: DoStatusQuery(options); return kExitOk;
        case kActExist: return DoExist(options);
        case kActInstall: return DoInstall();
        case kActCheckVersion: return DoCheckVersion(options);
        case kActSummaryIni: return DoSummaryIni(options);
        case kActLatestVersion: return DoGetLatestVersion(options);
        case kActFacts: return DoFacts(options);
        case kActMetrics: return DoMetrics(options);
        case kActCheck: return DoCheck(options);
        case kActLog: return DoLog(options);
        // Both --owner and --fixed go to DoOwner.
        case kActOwner:
        case kActFixed: return DoOwner(options);
        default:
            fputs("Invalid or too many actions\n", stderr);
            return kExitFailed;
    }
    // clang-format on
}

}  // namespace qmx::tool
