// Command line of the qmxhist tool: option parsing, usage text and dispatch.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool.h"

namespace tool {

int Action = 0;
char* Operation = nullptr;
char* Product = nullptr;
char* Version = nullptr;
char* Type = nullptr;
char* Name = nullptr;
char* Comment = nullptr;
char* Target = nullptr;
char* Backup = nullptr;
char* Bespoke = nullptr;
char* Details = nullptr;
char* Fixed = nullptr;
char* Required = nullptr;
char* Date = nullptr;
char* Time = nullptr;
const char* Query = nullptr;
int MachineReadable = 0;
int Json = 0;
char* ItemVersion = nullptr;
int Status = 0;
char* Since = nullptr;
char* Component = nullptr;
char* Problem = nullptr;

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
    "  --facts [product] - the installed releases as one JSON object (an Ansible local fact)",
    "  --check        - checks the store without changing it: exit 0 sound, 1 findings",
    "  --log [--since DD/MM/YY] [product]",
    "                 - every record of the store in time order",
    "  --owner component [product]",
    "                 - the installed fixes and packs that carry the component",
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
    kOptHelp = 1000,
    kOptVersion,
    kOptJson,
    kOptFacts,
    kOptCheck,
    kOptLog,
    kOptSince,
    kOptOwner,
    kOptFixed
};
const struct option kLong[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"json", no_argument, nullptr, kOptJson},
    {"facts", no_argument, nullptr, kOptFacts},
    {"check", no_argument, nullptr, kOptCheck},
    {"log", no_argument, nullptr, kOptLog},
    {"since", required_argument, nullptr, kOptSince},
    {"owner", required_argument, nullptr, kOptOwner},
    {"fixed", required_argument, nullptr, kOptFixed},
    {nullptr, 0, nullptr, 0},
};

// The query when -s is not given.
constexpr char kDefaultQuery[] = "v";

}  // namespace

void Usage() {
    for (const char* line : kUsage) {
        fputs(line, stdout);
        fputc('\n', stdout);
    }
}

void ResetState() {
    Action = 0;
    Operation = Product = Version = Type = Name = Comment = Target = Backup = Bespoke = nullptr;
    Details = Fixed = Required = Date = Time = ItemVersion = nullptr;
    Since = Component = Problem = nullptr;
    Query = nullptr;
    MachineReadable = 0;
    Json = 0;
    Status = 0;
    ResetProductWalk();
    optind = 0;  // glibc: start getopt afresh, internal state included
}

int ParseCommandLine(int argc, char** argv) {
    Action = 0;
    Query = kDefaultQuery;

    int opt;
    // Long options only with two dashes: "-version" stays -v with "ersion".
    while ((opt = getopt_long(argc, argv, "a:b:c:d:ef:g:h:i:jkl:mn:p:qr:s:t:u:v:wxy", kLong,
                              nullptr)) != -1) {
        // clang-format off
        switch (opt) {
            case 'a':
                Action |= kActAppend;
                Operation = optarg;
                break;
            case 'b': Backup = optarg; break;
            case 'c': Comment = optarg; break;
            case 'd': Details = optarg; break;
            case 'e': Action |= kActExist; break;
            case 'f': Fixed = optarg; break;
            case 'g': Date = optarg; break;
            case 'h': Time = optarg; break;
            case 'i': Bespoke = optarg; break;
            case 'j': MachineReadable = 1; break;
            case 'k': Action |= kActInstall; break;
            case 'l': Target = optarg; break;
            case 'm': Action |= kActModQuery; break;
            case 'n': Name = optarg; break;
            case 'p': Product = optarg; break;
            case 'q': Action |= kActProdQuery; break;
            case 'r': Required = optarg; break;
            case 's': Query = optarg; break;
            case 't': Type = optarg; break;
            case 'u':
                Action |= kActCheckVersion;
                Version = optarg;
                break;
            case 'v': Version = optarg; break;
            case 'w': Action |= kActSummaryIni; break;
            case 'x': HistSetDebug(1); break;
            case 'y': Action |= kActLatestVersion; break;
            case kOptHelp:
                Usage();
                for (const char* line : kLongOptions) printf("%s\n", line);
                Exit(0);
            case kOptVersion:
                printf("qmxhist %s\n", QMXHIST_VERSION);
                Exit(0);
            case kOptJson: Json = 1; break;
            case kOptFacts: Action |= kActFacts; break;
            case kOptCheck: Action |= kActCheck; break;
            case kOptLog: Action |= kActLog; break;
            case kOptSince: Since = optarg; break;
            case kOptOwner:
                Action |= kActOwner;
                Component = optarg;
                break;
            case kOptFixed:
                Action |= kActFixed;
                Problem = optarg;
                break;
            default:
                Usage();
                Exit(4);
        }
        // clang-format on
    }

    // "-version" reaches us as -v with the argument "ersion"; it is checked
    // before the positionals so that a positional "ersion" is a plain version.
    if (Version != nullptr && strcmp(Version, "ersion") == 0) {
        printf("%s\n", kToolVersion);
        Exit(0);
    }

    int positional = 0;
    for (int i = optind; i < argc; ++i, ++positional) {
        if (positional == 0) {
            Product = argv[i];
        } else if (positional == 1) {
            Version = argv[i];
        } else {
            ErrExit("To many paramters");
        }
    }

    if (Action == 0) Action = Product != nullptr ? kActStatusQuery : kActProdQuery;
    if (Since != nullptr && Action != kActLog) ErrExit("--since goes with --log");
    return Action;
}

int Dispatch(int action) {
    // clang-format off
    switch (action) {
        case kActAppend: DoAppend(); return 0;
        case kActModQuery: return DoModQuery();
        case kActProdQuery: DoProdQuery(); return 0;
        case kActStatusQuery: DoStatusQuery(); return 0;
        case kActExist: return DoExist();
        case kActInstall: return DoInstall();
        case kActCheckVersion: return DoCheckVersion();
        case kActSummaryIni: return DoSummaryIni();
        case kActLatestVersion: return DoGetLatestVersion();
        case kActFacts: return DoFacts();
        case kActCheck: return DoCheck();
        case kActLog: return DoLog();
        case kActOwner:
        case kActFixed: return DoOwner();
        default:
            fputs("Invalid or too many actions\n", stderr);
            return 1;
    }
    // clang-format on
}

}  // namespace tool
