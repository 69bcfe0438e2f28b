// History files: where they lie, opening and loading them, and the reader of
// the record format.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hist_internal.h"

namespace {

constexpr const char* kVendorDir = "Veldmark";
constexpr const char* kHistoryDir = "history";
constexpr const char* kMasterName = "Master";
constexpr const char* kSummaryName = "Summary.ini";

// Makes a newly created directory entry durable.
void SyncParentDirectory(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return;
    char dir[HIST_PATH_SIZE];
    size_t n = static_cast<size_t>(slash - path);
    if (n == 0) n = 1;  // the root itself
    if (n >= sizeof dir) return;
    std::memcpy(dir, path, n);
    dir[n] = '\0';
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Matches the literal lit at s[pos]; advances on success.
bool Literal(std::string_view s, size_t& pos, std::string_view lit) {
    if (s.substr(pos, lit.size()) != lit) return false;
    pos += lit.size();
    return true;
}

// "<Key>=%d\a" at s[pos]; advances only on a full match.
bool IntField(std::string_view s, size_t& pos, std::string_view key, int& out) {
    size_t p = pos;
    int value = 0;
    if (!Literal(s, p, key) || !Literal(s, p, "=") || !HistScanInt(s, p, value) ||
        !Literal(s, p, "\a")) {
        return false;
    }
    out = value;
    pos = p;
    return true;
}

enum class TextMatch { kNone, kValue, kTooLong };

// "<Key>=<one or more bytes other than BEL and NUL>\a" at s[pos]; advances
// only on a full match. A value longer than the format allows is reported
// instead of being read.
TextMatch TextField(std::string_view s, size_t& pos, std::string_view key,
                    std::string_view& value) {
    size_t p = pos;
    if (!Literal(s, p, key) || !Literal(s, p, "=")) return TextMatch::kNone;
    size_t start = p;
    while (p < s.size() && s[p] != '\a' && s[p] != '\0') ++p;
    if (p == start || p >= s.size() || s[p] != '\a') return TextMatch::kNone;
    if (p - start > HIST_MAX_VALUE) return TextMatch::kTooLong;
    value = s.substr(start, p - start);
    pos = p + 1;
    return TextMatch::kValue;
}

// Shows the record's line as the trace does: BEL bytes as "|".
void TraceLine(std::string_view s, size_t pos) {
    for (size_t p = pos; p < s.size() && s[p] != '\n' && s[p] != '\0'; ++p) {
        std::putchar(s[p] == '\a' ? '|' : s[p]);
    }
    std::putchar('\n');
}

}  // namespace

bool HistValidProductName(const char* Name) {
    if (Name == nullptr) return false;
    size_t n = std::strlen(Name);
    return n < HIST_MAX_NAME && std::strpbrk(Name, "/\\") == nullptr;
}

int GetHistoryDirectory(char* Buf, size_t Size) {
    char base[HIST_PATH_SIZE];
    if (Buf == nullptr || Size == 0) return 1;
    Buf[0] = '\0';
    if (GetBaseDirectory(base, sizeof base) != 0) return 1;
    const char* sep = HistSeparator();
    int n = std::snprintf(Buf, Size, "%s%s%s%s%s", base, sep, kVendorDir, sep, kHistoryDir);
    if (n < 0 || static_cast<size_t>(n) >= Size) {
        Buf[0] = '\0';
        return 1;
    }
    return 0;
}

int GetFilePath(char* Buf, size_t Size, const HIST__FILE* File) {
    if (Buf == nullptr || Size == 0) return HIST_ERR_OPEN;
    Buf[0] = '\0';
    // A product name is a file name, never a path.
    if (File == nullptr || !HistValidProductName(File->Name)) return HIST_ERR_OPEN;
    char dir[HIST_PATH_SIZE];
    if (GetHistoryDirectory(dir, sizeof dir) != 0) return HIST_ERR_OPEN;
    char name[HIST_MAX_NAME];
    size_t i = 0;
    for (; File->Name[i] != '\0'; ++i) {
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(File->Name[i])));
    }
    name[i] = '\0';
    size_t limit = Size < HIST_PATH_SIZE ? Size : HIST_PATH_SIZE;
    int n = std::snprintf(Buf, limit, "%s%s%s-%d.%d", dir, HistSeparator(), name, File->Major,
                          File->Minor);
    if (n < 0 || static_cast<size_t>(n) >= limit) {
        Buf[0] = '\0';
        return HIST_ERR_OPEN;
    }
    return 0;
}

void GetMasterFile(HIST__FILE* File) {
    File->Name = const_cast<char*>(kMasterName);
    File->Major = 0;
    File->Minor = 0;
}

void GetIniFilePath(char* Buf) {
    if (Buf == nullptr) return;
    char dir[HIST_PATH_SIZE];
    Buf[0] = '\0';
    if (GetHistoryDirectory(dir, sizeof dir) != 0) return;
    int n = std::snprintf(Buf, HIST_PATH_SIZE, "%s%s%s", dir, HistSeparator(), kSummaryName);
    if (n < 0 || n >= HIST_PATH_SIZE) Buf[0] = '\0';
}

namespace {

// Parses one record at Buf[pos] into item and moves pos past it.
// 0 or HIST_ERR_FORMAT.
int ParseRecord(std::string_view Buf, size_t& pos, HIST__ITEM* item) {
    static constexpr std::string_view kTextKeys[] = {"UN", "TL", "BL", "BI", "C", "D", "T"};
    static constexpr std::string_view kListKeys[] = {"FD", "FF", "RF"};
    const size_t size = Buf.size();

    // Fixed header; white space before it (line ends, blank lines) is passed over.
    size_t p = pos;
    while (p < size && IsSpace(Buf[p])) ++p;
    if (!IntField(Buf, p, "SP", item->ServicePack) || !IntField(Buf, p, "N", item->Number) ||
        !IntField(Buf, p, "T", item->Type) || !IntField(Buf, p, "O", item->Operation)) {
        return HIST_ERR_FORMAT;
    }
    if (!IntField(Buf, p, "ST", item->Status)) item->Status = HIST_STATUS_T;

    char** textFields[] = {&item->UserName,  &item->TargetLocation, &item->BackupLocation,
                           &item->BespokeID, &item->Comment,        &item->Date,
                           &item->Time};
    for (size_t k = 0; k < 7; ++k) {
        std::string_view value;
        TextMatch m = TextField(Buf, p, kTextKeys[k], value);
        if (m == TextMatch::kTooLong) return HIST_ERR_FORMAT;
        if (m == TextMatch::kValue) *textFields[k] = HistStrDup(value);
    }

    // Each list is allocated at its exact length: a record keeps it for as
    // long as the handle lives.
    char*** listFields[] = {&item->FixDetails, &item->FaultsFixed, &item->RequiredFixes};
    for (size_t k = 0; k < 3; ++k) {
        size_t count = 0;
        size_t scan = p;
        std::string_view value;
        TextMatch m;
        while ((m = TextField(Buf, scan, kListKeys[k], value)) == TextMatch::kValue) ++count;
        if (m == TextMatch::kTooLong) return HIST_ERR_FORMAT;
        if (count == 0) continue;
        auto** list = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
        if (list == nullptr) return HIST_ERR_FORMAT;
        *listFields[k] = list;
        for (size_t i = 0; i < count; ++i) {
            TextField(Buf, p, kListKeys[k], value);
            list[i] = HistStrDup(value);
        }
    }

    // The record's line end: an optional carriage return, then one byte.
    if (p < size && Buf[p] == '\r') ++p;
    pos = p + 1;
    return 0;
}

}  // namespace

int BuildItemList(HIST__CB* CB, std::string_view Buf) {
    HistTrace("Processing history records\n");
    const size_t size = Buf.size();
    if (size <= 2) return 0;
    // Records are gathered first and handed to the array in one step.
    std::vector<void*> records;
    int rc = 0;
    try {
        records.reserve(size / 64 + 1);
        size_t pos = 0;
        do {
            auto* item = static_cast<HIST__ITEM*>(std::calloc(1, sizeof(HIST__ITEM)));
            if (item == nullptr) {
                rc = HIST_ERR_FORMAT;
                break;
            }
            if (HistDebug) TraceLine(Buf, pos);
            if (ParseRecord(Buf, pos, item) != 0) {
                HistTrace("Format error\n");
                HistFreeItem(item);
                rc = HIST_ERR_FORMAT;
                break;
            }
            try {
                records.push_back(item);
            } catch (...) {
                HistFreeItem(item);
                throw;
            }
        } while (pos + 2 < size);
    } catch (...) {
        rc = HIST_ERR_FORMAT;  // out of memory
    }
    if (!HistDaAppendMany(&CB->ItemArray, records.data(), records.size())) {
        for (void* r : records) HistFreeItem(static_cast<HIST__ITEM*>(r));
        return HIST_ERR_FORMAT;
    }
    return rc;
}

int HistOpen(HIST__CB** Handle, const HIST__FILE* File, int Mode, int OpenExisting) {
    if (Handle == nullptr) return HIST_ERR_OPEN;
    if (Mode != HIST_MODE_APPEND && Mode != HIST_MODE_READ) return HIST_ERR_OPEN_MODE;
    char path[HIST_PATH_SIZE];
    // Nothing is created for a name that is not a file name.
    if (GetFilePath(path, sizeof path, File) != 0) return HIST_ERR_OPEN;

    // New files get exactly the flavour's permissions.
    ::umask(0);

    auto* cb = static_cast<HIST__CB*>(std::calloc(1, sizeof(HIST__CB)));
    if (cb == nullptr) return HIST_ERR_OPEN;
    cb->FD = -1;
    cb->Details = *File;
    cb->Details.Name = HistStrDup(File->Name);
    HistDaInit(&cb->ItemArray);
    if (cb->Details.Name == nullptr) {
        std::free(cb);
        return HIST_ERR_OPEN;
    }

    HistTrace("Opening %s\n", path);
    const int flags = (Mode == HIST_MODE_APPEND ? O_WRONLY | O_APPEND : O_RDONLY) | O_CLOEXEC;
    int result = HIST_ERR_OPEN;
    int fd = ::open(path, flags);
    if (fd < 0 && errno == ENOENT && OpenExisting == 0) {
        result = HIST_ERR_CREATE;
        fd = ::open(path, flags | O_CREAT | O_EXCL, HistNewFileMode());
        if (fd >= 0) {
            SyncParentDirectory(path);
        } else if (errno == EEXIST) {
            fd = ::open(path, flags);  // someone else created it meanwhile
        }
    }
    if (fd < 0) {
        int err = errno;
        std::free(cb->Details.Name);
        std::free(cb);
        HistTrace("Open failed %d\n", err);
        return result;
    }
    cb->FD = fd;
    *Handle = cb;
    if (Mode == HIST_MODE_APPEND) return HIST_OK;

    struct stat st;
    if (::fstat(fd, &st) != 0) return HIST_ERR_STAT;
    if (st.st_size == 0) {
        HistTrace("Read failed - zero length file");
        return HIST_ERR_READ;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    char* buf = static_cast<char*>(std::malloc(size + 1));
    size_t got = 0;
    if (buf != nullptr) {
        while (got < size) {
            ssize_t n = ::read(fd, buf + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    if (got < size) {
        HistTrace("Read failed expected %d received %d\n", static_cast<int>(size),
                  static_cast<int>(got));
        std::free(buf);
        return HIST_ERR_READ;
    }
    buf[size] = '\0';
    int rc = BuildItemList(cb, std::string_view(buf, size));
    std::free(buf);
    return rc;
}

int HistOpenMaster(HIST__CB** CB) {
    HIST__FILE master;
    GetMasterFile(&master);
    return HistOpen(CB, &master, HIST_MODE_READ, 1);
}

void HistClose(HIST__CB* Handle) {
    if (Handle == nullptr) return;
    if (Handle->ItemArray.Buf != nullptr) {
        for (void** p = Handle->ItemArray.Buf; *p != nullptr; ++p) {
            HistFreeItem(static_cast<HIST__ITEM*>(*p));
        }
    }
    HistDaFree(&Handle->ItemArray);
    std::free(Handle->Details.Name);
    if (Handle->FD >= 0) ::close(Handle->FD);
    std::free(Handle);
}
