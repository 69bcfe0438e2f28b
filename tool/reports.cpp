// Read-only reports of the qmxhist tool: status query, product list and
// removal list.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/text.h"
#include "tool.h"

namespace qmx::tool {

namespace {

const char kDefaultSelectors[] = "oghn!b!c!d!f!l!i!r!";
const char kReleaseSeparator[] = "--------------------------------------------------\n\n";

// A value of the machine-readable layout. "|" separates its fields and a line
// ends its records, so a value holding either is written \x7c, \n or \r: the
// fields stay where readers look for them, and every ordinary value is
// printed as it stands (--json is the form that keeps every value exact).
void PutField(const char* text) {
    std::string field;
    for (const char* p = text; *p != '\0'; ++p) {
        // clang-format off
        switch (*p) {
            case '|': field += "\\x7c"; break;
            case '\n': field += "\\n"; break;
            case '\r': field += "\\r"; break;
            default: field += *p;
        }
        // clang-format on
    }
    PutValue(field);
}

void PrintList(char** list, void (*put)(const char*)) {
    for (int i = 0; list[i] != nullptr; ++i) {
        if (i > 0) fputc(';', stdout);
        put(list[i]);
    }
}

void PutText(const char* text) {
    PutValue(text);
}

// Required fixes in the one form of a fix reference with its parts,
// whatever form the installer wrote.
std::vector<std::string> FixReferences(char** list) {
    std::vector<std::string> refs;
    for (int i = 0; list != nullptr && list[i] != nullptr; ++i) refs.push_back(FixJson(list[i]));
    return refs;
}

void PrintItemJson(const HIST__FILE* file, const HIST__ITEM* item, const char* typeName) {
    const char letter = StatusLetter(item->Status);
    const char status[2] = {letter, '\0'};
    JsonObject()
        .Text("product", file->Name)
        .Text("release", ReleaseName(file->Major, file->Minor).c_str())
        .Text("version", VersionName(file, item).c_str())
        .Text("type", typeName)
        .Text("operation", item->Operation == HIST_OP_INSTALL     ? "I"
                           : item->Operation == HIST_OP_UNINSTALL ? "U"
                                                                  : nullptr)
        .Text("status", letter != ' ' ? status : nullptr)
        .Text("user", item->UserName)
        .Text("location", item->TargetLocation)
        .Text("backup", item->BackupLocation)
        .Text("bespoke_id", item->BespokeID)
        .Text("date", item->Date)
        .Text("time", item->Time)
        .Text("comment", item->Comment)
        .List("fix_details", item->FixDetails)
        .List("faults_fixed", item->FaultsFixed)
        .Array("required_fixes", FixReferences(item->RequiredFixes))
        .Bool("installed", item->Installed != 0)
        .Line();
}

int QueryMode(char letter) {
    // clang-format off
    switch (letter) {
        case 'r': return HIST_FILTER_ALL;
        case 'v': return HIST_FILTER_CURRENT;
        case 'f': return HIST_FILTER_FIXES;
        case 's': return HIST_FILTER_ALL;
        default: return -1;
    }
    // clang-format on
}

}  // namespace

void MasterError(int code, int err) {
    char path[HIST_PATH_SIZE];
    MasterPath(path);
    ErrExitAt(path, SystemError(code, err), HistErrToString(code), nullptr, "Master file: %s",
              HistErrToString(code));
}

HIST__CB* OpenMaster() {
    HIST__CB* master = nullptr;
    errno = 0;
    const int rc = HistOpenMaster(&master);
    if (rc != 0) MasterError(rc, errno);
    return master;
}

void PrintItem(const Options& options, const HIST__FILE* file, const HIST__ITEM* item, int mode) {
    const char* typeName = HistTypeToString(item->Type, mode);
    if (options.Json) {
        PrintItemJson(file, item, typeName);
        return;
    }
    char id[128];
    snprintf(id, sizeof id, "%s-%c%d.%d.%d.%d", typeName, StatusLetter(item->Status), file->Major,
             file->Minor, item->ServicePack, item->Number);
    printf("%-15s", id);

    const char* const query = options.Query;
    const char* sel = query[0] != '\0' && query[1] != '\0' ? query + 1 : kDefaultSelectors;
    for (; *sel != '\0'; ++sel) {
        const char* label = nullptr;
        const char* text = nullptr;
        char** list = nullptr;
        // clang-format off
        switch (*sel) {
            case '!': fputc('\n', stdout); continue;
            case 'o': label = "Op"; text = item->Installed ? "I" : "U"; break;
            case 'g': label = ""; text = item->Date; break;
            case 'h': label = ""; text = item->Time; break;
            case 'n': label = "Installer"; text = item->UserName; break;
            case 'b': label = "Backup"; text = item->BackupLocation; break;
            case 'c': label = "Comment"; text = item->Comment; break;
            case 'd': label = "Components"; list = item->FixDetails; break;
            case 'f': label = "Fixed"; list = item->FaultsFixed; break;
            case 'l': label = "Location"; text = item->TargetLocation; break;
            case 'i': label = "Bespoke"; text = item->BespokeID; break;
            case 'r': label = "Required"; list = item->RequiredFixes; break;
            case 't': label = "Type"; text = typeName; break;
            case 'u': label = "Version"; text = id; break;
            default: fputc(*sel, stdout); continue;
        }
        // clang-format on

        if (options.MachineReadable) {
            fputc('|', stdout);
        } else {
            // Absent fields leave no trace, not even the line break after them.
            if (text == nullptr && list == nullptr) {
                if (sel[1] == '!') ++sel;
                continue;
            }
            if (label[0] == '\0') {
                fputc(' ', stdout);
            } else {
                printf(" %s: ", label);
            }
        }
        void (*put)(const char*) = options.MachineReadable ? PutField : PutText;
        if (text != nullptr) {
            put(text);
        } else if (list != nullptr) {
            PrintList(list, put);
        }
    }
    fputc('\n', stdout);
}

namespace {

// The item version a specific-fix query (-s s) asks for; an error exit
// when the version names none.
void SpecificItem(const Options& options, const ProductWalk& walk, int& sp, int& num) {
    if (HistGetItemVersion(walk.ItemVersion, &sp, &num) != 0) {
        // Without any item version, name the whole version that lacked one.
        ErrExit("%s is not a valid item version",
                walk.ItemVersion != nullptr ? walk.ItemVersion : options.Version);
    }
}

// One release's part of the status query, its file open on cb: the records
// the query selects.
void ReportRelease(const Options& options, const ProductWalk& walk, HIST__FILE* file,
                   HIST__CB* cb) {
    const char* const query = options.Query;

    int mode = QueryMode(query[0]);
    if (mode < 0) {
        // An empty query would otherwise put a NUL byte into the message.
        if (query[0] == '\0') ErrExit("'' is not a valid query type");
        ErrExit("'%c' is not a valid query type", query[0]);
    }

    int sp = 0, num = 0;
    if (query[0] == 's') SpecificItem(options, walk, sp, num);

    HistFilter(cb, mode);
    HIST__ITEM* item = nullptr;
    if (query[0] == 's') {
        const int wantType = options.Type != nullptr ? HistTypeToEnum(options.Type) : 0;
        const HIST__ITEM* found = nullptr;
        while (HistNextItem(cb, &item)) {
            if (item->ServicePack == sp && item->Number == num &&
                (options.Type == nullptr || item->Type == wantType)) {
                found = item;
            }
        }
        if (found != nullptr) PrintItem(options, file, found, mode);
    } else {
        while (HistNextItem(cb, &item)) PrintItem(options, file, item, mode);
    }
    HistClose(cb);
}

}  // namespace

void DoStatusQuery(const Options& given) {
    static char kMulti[] = "multi";
    Options options = given;
    if (options.Version == nullptr) options.Version = kMulti;

    bool first = true;
    bool failed = false;
    HIST__FILE file = {};
    ProductWalk walk;
    while (GetProduct(options, walk, &file)) {
        HIST__CB* cb = nullptr;
        if (options.Version != kMulti) {
            // The one release asked for: nothing else to print.
            errno = 0;
            if (int rc = HistOpen(&cb, &file, HIST_MODE_READ, 1); rc != 0) ErrFile(&file, rc);
        } else if (!OpenReportRelease(&file, &cb, &failed)) {
            free(file.Name);
            file.Name = nullptr;
            continue;
        }
        // JSON Lines hold objects only, however many releases there are.
        if (!first && !options.Json) fputs(kReleaseSeparator, stdout);
        first = false;
        ReportRelease(options, walk, &file, cb);
        free(file.Name);
        file.Name = nullptr;
    }
    if (failed) Exit(kExitError);
    // Silence is the answer for a product without releases; a mistyped name
    // gets a word on stderr besides.
    if (first && options.Version == kMulti) {
        HIST__CB* master = nullptr;
        if (HistOpenMaster(&master) == 0 && !ProductRecorded(master, options.Product))
            NotRecordedNotice(options.Product);
        HistClose(master);
    }
}

namespace {

// The current version of an installed release a master entry names, and its
// status letter; "" for a release not installed or without its file. False
// when the file cannot be read (named on stderr).
bool CurrentVersion(const HIST__ITEM* entry, std::string& version, char& letter) {
    version.clear();
    letter = ' ';
    if (!entry->Installed || entry->Comment == nullptr) return true;
    const HIST__FILE file = {entry->Comment, entry->ServicePack, entry->Number};
    HIST__CB* cb = nullptr;
    bool missing = false;
    if (int rc = OpenRelease(&file, &cb, &missing); rc != 0) {
        if (missing) return true;  // --check names a master entry without its file
        FileErrorLines(&file, rc);
        return false;
    }
    if (const HIST__ITEM* current = ReadReleaseState(cb).current; current != nullptr) {
        version = VersionName(&file, current);
        letter = StatusLetter(current->Status);
    }
    HistClose(cb);
    return true;
}

}  // namespace

int DoProdQuery(const Options& options) {
    HIST__CB* master = OpenMaster();
    HistFilterMaster(master, options.Product,
                     options.Query[0] == 'r' ? HIST_FILTER_ALL : HIST_FILTER_CURRENT);
    HIST__ITEM* entry = nullptr;
    bool listed = false;
    bool whole = true;
    while (HistNextItem(master, &entry)) {
        listed = true;
        if (options.Json) {
            // A master record names a release: its product, major and minor;
            // an installed one's current version and status are in its file.
            std::string version;
            char letter = ' ';
            whole = CurrentVersion(entry, version, letter) && whole;
            const char status[2] = {letter, '\0'};
            JsonObject()
                .Text("product", entry->Comment)
                .Text("release", ReleaseName(entry->ServicePack, entry->Number).c_str())
                .Text("version", version.empty() ? nullptr : version.c_str())
                .Text("status", letter != ' ' ? status : nullptr)
                .Text("operation", entry->Operation == HIST_OP_INSTALL     ? "I"
                                   : entry->Operation == HIST_OP_UNINSTALL ? "U"
                                                                           : nullptr)
                .Text("user", entry->UserName)
                .Text("date", entry->Date)
                .Text("time", entry->Time)
                .Bool("installed", entry->Installed != 0)
                .Line();
            continue;
        }
        PutValue(qmx::common::OrEmpty(entry->Comment));
        printf(" %c%d.%d %s\n", StatusLetter(entry->Status), entry->ServicePack, entry->Number,
               entry->Installed ? "I" : "U");
    }
    if (!listed && options.Product != nullptr && !ProductRecorded(master, options.Product))
        NotRecordedNotice(options.Product);
    HistClose(master);
    // The releases that could be read were listed; the others were named.
    return whole ? kExitOk : kExitError;
}

int DoModQuery(const Options& options) {
    HIST__FILE file = {};
    char* itemVersion = nullptr;
    int status = 0;
    int rc = HistGetProduct(&file, options.Product, options.Version, &status, &itemVersion);
    if (rc != 0) ErrExit("invalid paramter: %s", HistErrToString(rc));
    if (options.Type == nullptr) ErrExit("No item type specified");

    HIST__CB* cb = nullptr;
    errno = 0;
    rc = HistOpen(&cb, &file, HIST_MODE_READ, 1);
    if (rc != 0) ErrFile(&file, rc);

    int sp = 0, num = 0;
    if (HistGetItemVersion(itemVersion, &sp, &num) != 0) {
        ErrExit("%s is not a valid item version",
                itemVersion != nullptr ? itemVersion : options.Version);
    }

    char** list = nullptr;
    rc = HistModQuery(&list, cb, sp, num, HistTypeToEnum(options.Type));
    if (rc == HIST_MOD_NO_MATCH) ErrExit("Item not installed");
    if (rc == HIST_MOD_LISTED && list != nullptr && options.Json) {
        const std::string release = ReleaseName(file.Major, file.Minor);
        for (char** p = list; *p != nullptr; ++p) {
            JsonObject line;
            line.Text("product", file.Name).Text("release", release.c_str());
            AddFix(line, *p).Line();
        }
    } else if (rc == HIST_MOD_LISTED && list != nullptr) {
        PrintList(list, PutText);
        fputc('\n', stdout);
    }
    if (list != nullptr) {
        for (char** p = list; *p != nullptr; ++p) free(*p);
        free(list);
    }

    HistClose(cb);
    free(file.Name);
    return rc == HIST_MOD_LISTED ? kExitOk : kExitNone;
}

}  // namespace qmx::tool
