// Flat interface for installer scripts: whole operations on string
// arguments. Every call opens what it needs and closes it again, keeps no
// state between calls and never writes into its arguments, so string
// constants may be passed and separate threads may call it on separate
// arguments.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "hist_internal.h"
#include "select_internal.h"

namespace {

// Owns the name that HistGetProduct copies into a file identity.
struct FileIdentity {
    HIST__FILE file{};
    FileIdentity() = default;
    FileIdentity(const FileIdentity&) = delete;
    FileIdentity& operator=(const FileIdentity&) = delete;
    ~FileIdentity() { std::free(file.Name); }
};

// Closes a handle that HistOpen delivered, whatever the result.
struct OpenHandle {
    HIST__CB* cb = nullptr;
    OpenHandle() = default;
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;
    ~OpenHandle() {
        if (cb != nullptr) HistClose(cb);
    }
};

// Releases the lists split from the arguments.
struct Tokens {
    char** list = nullptr;
    bool lost = false;  // the argument had items but they could not be kept
    explicit Tokens(const char* param) : list(Tokenise(param)) {
        lost = list == nullptr && param != nullptr && param[std::strspn(param, ";")] != '\0';
    }
    Tokens(const Tokens&) = delete;
    Tokens& operator=(const Tokens&) = delete;
    ~Tokens() { std::free(list); }
};

// True only when the release's history file is not there: one that cannot
// be looked at is not "missing".
bool ReleaseFileMissing(const HIST__FILE* File) {
    char path[HIST_PATH_SIZE];
    struct stat st;
    return GetFilePath(path, sizeof path, File) == 0 && ::lstat(path, &st) != 0 && errno == ENOENT;
}

bool Given(const char* S) {
    return S != nullptr && S[0] != '\0';
}

// Type of a query's argument; -1 for a name not in the table, which only one
// flavour accepts.
bool LookUpType(const char* Name, int* Type) {
    *Type = HistTypeToEnum(Name);
    return !(*Type == -1 && HistUnknownTypeIsError());
}

// The records of a release file as a flat query sees them: their headers,
// and whether the selection lists each.
struct Selection {
    HistHeaders headers;
    std::vector<uint8_t> shown;
    // The file is not there: the only failure that means "never installed".
    // A file that is there but cannot be read is an error like any other.
    bool missing = false;
};

// Reads File's record headers as HistOpen reads the file and applies the
// selection Fltr: HistOpen's result. Out of memory, nothing is listed, as
// HistFilter does.
int Select(const HIST__FILE* File, int Fltr, Selection& Sel) {
    if (int rc = HistLoadHeaders(File, Sel.headers); rc != HIST_OK) {
        Sel.missing = rc == HIST_ERR_OPEN && errno == ENOENT;
        return rc;
    }
    try {
        Sel.shown = HistSelectRelease(Sel.headers, Fltr);
    } catch (...) {
        Sel.headers.fields.clear();
        Sel.shown.clear();
    }
    return HIST_OK;
}

}  // namespace

char** qmxhist::Tokenise(const char* Param) {
    if (Param == nullptr) return nullptr;
    const size_t len = std::strlen(Param);
    size_t count = 0;
    for (size_t i = 0; i < len; ++i) {
        if (Param[i] != ';' && (i == 0 || Param[i - 1] == ';')) ++count;
    }
    if (count == 0) return nullptr;
    const size_t slots = (count + 1) * sizeof(char*);
    char* block = static_cast<char*>(std::malloc(slots + len + 1));
    if (block == nullptr) return nullptr;
    char** list = reinterpret_cast<char**>(block);
    char* text = block + slots;
    std::memcpy(text, Param, len + 1);
    // Cut the items apart in the copy only.
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == ';') text[i] = '\0';
    }
    size_t k = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] != '\0' && (i == 0 || text[i - 1] == '\0')) list[k++] = text + i;
    }
    list[k] = nullptr;
    return list;
}

namespace {

// "I" or "U", in either case, into Code.
int ReadOperation(const char* Operation, int& Code) {
    switch (Operation != nullptr ? qmx::common::AsciiUpper(Operation[0]) : 0) {
        case 'I':
            Code = HIST_OP_INSTALL;
            return HIST_OK;
        case 'U':
            Code = HIST_OP_UNINSTALL;
            return HIST_OK;
        default:
            return HIST_ERR_OPERATION;
    }
}

// The record's type, status and item numbers, into `Item`.
int ReadItemKind(const char* Type, int Status, const char* ItemVersion, HIST__ITEM& Item) {
    // A record is never stored with a type outside the table, whatever the
    // flavour: it could not be selected or removed again.
    const int type = HistTypeToEnum(Type);
    if (!HistKnownType(type)) return HIST_ERR_TYPE;
    if (Status == HIST_STATUS_NONE && Item.Operation != HIST_OP_UNINSTALL && type != HIST_TYPE_CU)
        return HIST_ERR_NO_STATUS;

    int sp = 0;
    int num = 0;
    if (HistGetItemVersion(ItemVersion, &sp, &num) != 0) {
        // Removing a whole release needs no item version.
        if (type != HIST_TYPE_PR || Item.Operation != HIST_OP_UNINSTALL)
            return HIST_ERR_ITEM_VERSION;
        sp = 0;
        num = 0;
    }
    Item.Status = Status;
    Item.ServicePack = sp;
    Item.Number = num;
    Item.Type = type;
    return HIST_OK;
}

// A date needs its time; without a date the append stamps both. Into
// DateOut and TimeOut.
int ReadStamp(const char* Date, const char* Time, const char*& DateOut, const char*& TimeOut) {
    DateOut = nullptr;
    TimeOut = nullptr;
    if (Given(Date)) {
        if (!Given(Time)) return HIST_ERR_NO_TIME;
        DateOut = Date;
        TimeOut = Time;
    }
    return HIST_OK;
}

// Appends the record to the release's file, or answers why not.
int WriteFlatRecord(HIST__FILE* File, HIST__ITEM& Item) {
    const char* const date = Item.Date;
    const char* const time = Item.Time;
    OpenHandle handle;
    if (int refused = HistAppendRefusal(&Item, File); refused != HIST_OK) {
        // A record that will not be written creates no file: an empty one
        // would leave the release unreadable. A file that is there, or one
        // that cannot be opened, answers as it would for the append.
        int rc = HistOpen(&handle.cb, File, HIST_MODE_APPEND, 1);
        if (rc == HIST_ERR_OPEN && Item.Type == HIST_TYPE_PR && ReleaseFileMissing(File))
            return refused;
        return rc != HIST_OK ? rc : refused;
    }
    // Only a product record may start a release's history file.
    int rc = HistOpen(&handle.cb, File, HIST_MODE_APPEND, Item.Type == HIST_TYPE_PR ? 0 : 1);
    if (rc == HIST_OK) rc = HistAppend(handle.cb, &Item);
    // The append stamps the record with date and time strings of its own.
    if (Item.Date != date) std::free(Item.Date);
    if (Item.Time != time) std::free(Item.Time);
    return rc;
}

}  // namespace

int HistAppendFlat(const char* Product, const char* Version, const char* Type,
                   const char* Operation, const char* Name, const char* Location,
                   const char* Backup, const char* Bespoke, const char* Date, const char* Time,
                   const char* Comment, const char* Details, const char* Fixed,
                   const char* Required) {
    FileIdentity id;
    int status = 0;
    char* itemVersion = nullptr;
    if (int rc = HistGetProduct(&id.file, Product, Version, &status, &itemVersion); rc != HIST_OK)
        return rc;

    HIST__ITEM item{};
    if (int rc = ReadOperation(Operation, item.Operation); rc != HIST_OK) return rc;
    if (int rc = ReadItemKind(Type, status, itemVersion, item); rc != HIST_OK) return rc;
    const char* date = nullptr;
    const char* time = nullptr;
    if (int rc = ReadStamp(Date, Time, date, time); rc != HIST_OK) return rc;

    Tokens details(Details);
    Tokens fixed(Fixed);
    Tokens required(Required);
    // Out of memory: write nothing rather than a record without its lists.
    if (details.lost || fixed.lost || required.lost) return HIST_ERR_WRITE;

    // HistAppend only reads the record's strings.
    item.UserName = const_cast<char*>(Name);
    item.TargetLocation = const_cast<char*>(Location);
    item.BackupLocation = const_cast<char*>(Backup);
    item.BespokeID = const_cast<char*>(Bespoke);
    item.Date = const_cast<char*>(date);
    item.Time = const_cast<char*>(time);
    item.Comment = const_cast<char*>(Comment);
    item.FixDetails = details.list;
    item.FaultsFixed = fixed.list;
    item.RequiredFixes = required.list;
    return WriteFlatRecord(&id.file, item);
}

int HistQueryFlat(const char* Product, const char* Version, const char* SType) {
    FileIdentity id;
    int status = 0;
    char* itemVersion = nullptr;
    if (int rc = HistGetProduct(&id.file, Product, Version, &status, &itemVersion); rc != HIST_OK)
        return rc;

    if (SType == nullptr) return HIST_ERR_TYPE;
    int type = 0;
    if (!LookUpType(SType, &type)) return HIST_ERR_TYPE;
    if (type == HIST_TYPE_SS || type == HIST_TYPE_SE) return HIST_ERR_TYPE;

    int sp = 0;
    int num = 0;
    if (HistGetItemVersion(itemVersion, &sp, &num) != 0) {
        if (type == HIST_TYPE_FX) return HIST_ERR_ITEM_VERSION;
        if (type == HIST_TYPE_SP && sp == 0) return HIST_ERR_ITEM_VERSION;
    }

    Selection sel;
    if (int rc =
            Select(&id.file, type == HIST_TYPE_FX ? HIST_FILTER_FIXES : HIST_FILTER_CURRENT, sel);
        rc != HIST_OK) {
        // A release that was never installed has no file.
        if (type == HIST_TYPE_PR && sel.missing) return HIST_QUERY_NOT_INSTALLED;
        return rc;
    }
    const HistFieldList& f = sel.headers.fields;
    if (type == HIST_TYPE_PR || type == HIST_TYPE_SP) {
        int answer = type == HIST_TYPE_PR ? HIST_QUERY_INSTALLED : HIST_QUERY_NOT_INSTALLED;
        for (size_t i = 0; i < f.size(); ++i) {
            if (!sel.shown[i]) continue;
            if (f[i].type != HIST_TYPE_PR && f[i].type != HIST_TYPE_SP && f[i].type != HIST_TYPE_SS)
                continue;
            if (f[i].sp == sp) answer = HIST_QUERY_INSTALLED;
            if (f[i].sp > sp) return HIST_QUERY_NEWER;
        }
        return answer;
    }
    for (size_t i = 0; i < f.size(); ++i) {
        if (sel.shown[i] && f[i].type == HIST_TYPE_FX && f[i].sp == sp && f[i].num == num)
            return HIST_QUERY_INSTALLED;
    }
    return HIST_QUERY_NOT_INSTALLED;
}

int HistGetLatestFlat(char* Current, char* Location, const char* Product, const char* Version) {
    FileIdentity id;
    int status = 0;
    char* itemVersion = nullptr;
    if (int rc = HistGetProduct(&id.file, Product, Version, &status, &itemVersion); rc != HIST_OK)
        return rc;

    Selection sel;
    if (int rc = Select(&id.file, HIST_FILTER_CURRENT, sel); rc != HIST_OK) {
        return sel.missing ? HIST_LATEST_NONE : rc;
    }
    const HistFieldList& f = sel.headers.fields;
    size_t latest = f.size();
    for (size_t i = 0; i < f.size(); ++i) {
        if (sel.shown[i] &&
            (f[i].type == HIST_TYPE_PR || f[i].type == HIST_TYPE_SP || f[i].type == HIST_TYPE_SS))
            latest = i;
    }
    if (latest == f.size()) return HIST_LATEST_NONE;
    // Every PR, SP and SS record keeps its version.
    const HistHeaders::Version* version = sel.headers.VersionOf(latest);
    if (version == nullptr) return HIST_LATEST_NONE;
    if (Current != nullptr) {
        std::snprintf(Current, HIST_VERSION_BUF_SIZE, "%c%d.%d.%d.%d",
                      HistStatusLetter(version->status), id.file.Major, id.file.Minor, f[latest].sp,
                      f[latest].num);
    }
    if (Location != nullptr) {
        const std::string& where = version->location;
        std::snprintf(Location, HIST_LOCATION_BUF_SIZE, "%.*s", static_cast<int>(where.size()),
                      where.data());
    }
    return HIST_LATEST_FOUND;
}

int HistGetVersionFlat(char* Current, char* Location, const char* Product) {
    if (Product == nullptr) return HIST_LATEST_NONE;
    OpenHandle master;
    if (int rc = HistOpenMaster(&master.cb); rc != HIST_OK) return rc;
    HistFilterMaster(master.cb, Product, HIST_FILTER_CURRENT);
    // The buffers describe the last listed release that has a version. One
    // that has none (its file gone since the master was read, as another
    // thread or process removed it, or a file without a product record)
    // leaves them and the answer as they were: it is skipped as a missing
    // one is.
    int answer = HIST_LATEST_NONE;
    HIST__ITEM* it = nullptr;
    while (HistNextItem(master.cb, &it)) {
        if (it->ServicePack < 0) continue;
        char release[HIST_VERSION_BUF_SIZE];
        std::snprintf(release, sizeof release, "%d.%d.0.0", it->ServicePack, it->Number);
        const int rc = HistGetLatestFlat(Current, Location, Product, release);
        // A listed release that cannot be read is an error, never "none".
        if (rc != HIST_LATEST_FOUND && rc != HIST_LATEST_NONE) return rc;
        if (rc == HIST_LATEST_FOUND) answer = HIST_LATEST_FOUND;
    }
    return answer;
}
