// History files: where they lie, opening and loading them, and the reader of
// the record format.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hist_internal.h"

namespace {

constexpr const char* kMasterName = "Master";
constexpr const char* kSummaryName = "Summary.ini";

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The part of a file's content in memory while it is parsed: bytes
// [0, size) of it, which is all of it when `whole` is set. A parser that
// needs a byte past the end of a partial window notes it in `short_`: its
// answer then may change once more of the file is read.
struct Window {
    const char* data;
    size_t size;
    bool whole;
    bool short_ = false;

    bool Has(size_t p) {
        if (p < size) return true;
        if (!whole) short_ = true;
        return false;
    }
};

// Matches the literal lit at w[pos]; advances on success. Keys are a byte or
// two: compared in place.
inline bool Literal(Window& w, size_t& pos, std::string_view lit) {
    for (size_t i = 0; i < lit.size(); ++i) {
        if (!w.Has(pos + i) || w.data[pos + i] != lit[i]) return false;
    }
    pos += lit.size();
    return true;
}

inline bool IsDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// "<Key>=%d\a" at w[pos]; advances only on a full match.
inline bool IntField(Window& w, size_t& pos, std::string_view key, int& out) {
    size_t p = pos;
    if (!Literal(w, p, key) || !w.Has(p) || w.data[p] != '=') return false;
    ++p;
    int value = 0;
    if (w.Has(p) && IsDigit(w.data[p])) {
        // Plain digits, as nearly every stored number is: the same value and
        // the same overflow refusal as HistScanInt, without its blank and sign
        // handling.
        long long v = 0;
        do {
            v = v * 10 + (w.data[p] - '0');
            if (v > INT_MAX) return false;
            ++p;
        } while (w.Has(p) && IsDigit(w.data[p]));
        value = static_cast<int>(v);
    } else {
        // The scan never passes a BEL; without one in the window its answer
        // may depend on what follows.
        if (!w.whole && p < w.size && std::memchr(w.data + p, '\a', w.size - p) == nullptr)
            w.short_ = true;
        if (!HistScanInt(std::string_view(w.data, w.size), p, value)) return false;
    }
    if (!w.Has(p) || w.data[p] != '\a') return false;
    out = value;
    pos = p + 1;
    return true;
}

enum class TextMatch { kNone, kValue, kTooLong };

// "<Key>=<one or more bytes other than BEL and NUL>\a" at w[pos]; advances
// only on a full match. A value longer than the format allows is reported
// instead of being read.
inline TextMatch TextField(Window& w, size_t& pos, std::string_view key, std::string_view& value) {
    size_t p = pos;
    if (!Literal(w, p, key) || !w.Has(p) || w.data[p] != '=') return TextMatch::kNone;
    const size_t start = p + 1;
    // The value ends at the first BEL; a NUL before it, or no BEL at all, and
    // there is no value.
    size_t end = start;
    while (w.Has(end) && w.data[end] != '\a' && w.data[end] != '\0') ++end;
    if (end == start || end >= w.size || w.data[end] != '\a') return TextMatch::kNone;
    const size_t len = end - start;
    if (len > HIST_MAX_VALUE) return TextMatch::kTooLong;
    value = std::string_view(w.data + start, len);
    pos = end + 1;
    return TextMatch::kValue;
}

// Shows the record's line as the trace does: BEL bytes as "|".
void TraceLine(const Window& w, size_t pos) {
    for (size_t p = pos; p < w.size && w.data[p] != '\n' && w.data[p] != '\0'; ++p) {
        std::putchar(w.data[p] == '\a' ? '|' : w.data[p]);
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
    int n = std::snprintf(Buf, Size, "%s%s%s%s%s", base, sep, kHistVendorDir, sep, kHistHistoryDir);
    if (n < 0 || static_cast<size_t>(n) >= Size) {
        Buf[0] = '\0';
        return 1;
    }
    return 0;
}

int GetFileName(char* Buf, size_t Size, const HIST__FILE* File) {
    if (Buf == nullptr || Size == 0) return HIST_ERR_OPEN;
    Buf[0] = '\0';
    // A product name is a file name, never a path.
    if (File == nullptr || !HistValidProductName(File->Name)) return HIST_ERR_OPEN;
    char name[HIST_MAX_NAME];
    size_t i = 0;
    for (; File->Name[i] != '\0'; ++i) {
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(File->Name[i])));
    }
    name[i] = '\0';
    int n = std::snprintf(Buf, Size, "%s-%d.%d", name, File->Major, File->Minor);
    if (n < 0 || static_cast<size_t>(n) >= Size) {
        Buf[0] = '\0';
        return HIST_ERR_OPEN;
    }
    return 0;
}

int GetFilePath(char* Buf, size_t Size, const HIST__FILE* File) {
    if (Buf == nullptr || Size == 0) return HIST_ERR_OPEN;
    Buf[0] = '\0';
    char name[HIST_PATH_SIZE];
    if (GetFileName(name, sizeof name, File) != 0) return HIST_ERR_OPEN;
    char dir[HIST_PATH_SIZE];
    if (GetHistoryDirectory(dir, sizeof dir) != 0) return HIST_ERR_OPEN;
    size_t limit = Size < HIST_PATH_SIZE ? Size : HIST_PATH_SIZE;
    int n = std::snprintf(Buf, limit, "%s%s%s", dir, HistSeparator(), name);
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

constexpr std::string_view kTextKeys[] = {"UN", "TL", "BL", "BI", "C", "D", "T"};
constexpr std::string_view kListKeys[] = {"FD", "FF", "RF"};
constexpr size_t kTargetLocation = 1;  // index of "TL" in kTextKeys

// Parses one record at w[pos] and moves pos past it. The sink is told of
// each field as it is read: Header(sp, num, type, op, status), Text(k, value)
// for kTextKeys[k], ListItem(k, value) for kListKeys[k] and ListEnd(k) after
// each list (false when it cannot keep the list). 0 or HIST_ERR_FORMAT; when
// w.short_ is set afterwards, the answer is not final.
template <class Sink>
int ParseRecord(Window& w, size_t& pos, Sink& sink) {
    // Fixed header; white space before it (line ends, blank lines) is passed over.
    size_t p = pos;
    // Records nearly always start at once with "SP", which is no blank in any locale.
    while (w.Has(p) && w.data[p] != 'S' && IsSpace(w.data[p])) ++p;
    int sp = 0, num = 0, type = 0, op = 0, status = 0;
    if (!IntField(w, p, "SP", sp) || !IntField(w, p, "N", num) || !IntField(w, p, "T", type) ||
        !IntField(w, p, "O", op)) {
        return HIST_ERR_FORMAT;
    }
    if (!IntField(w, p, "ST", status)) status = HIST_STATUS_T;
    sink.Header(sp, num, type, op, status);

    for (size_t k = 0; k < std::size(kTextKeys); ++k) {
        std::string_view value;
        TextMatch m = TextField(w, p, kTextKeys[k], value);
        if (m == TextMatch::kTooLong) return HIST_ERR_FORMAT;
        if (m == TextMatch::kValue) sink.Text(k, value);
    }
    for (size_t k = 0; k < std::size(kListKeys); ++k) {
        std::string_view value;
        TextMatch m;
        while ((m = TextField(w, p, kListKeys[k], value)) == TextMatch::kValue)
            sink.ListItem(k, value);
        if (m == TextMatch::kTooLong || !sink.ListEnd(k)) return HIST_ERR_FORMAT;
    }

    // The record's line end: an optional carriage return, then one byte,
    // passed over unseen; it must still be in the window, for the next record
    // starts after it.
    if (w.Has(p) && w.data[p] == '\r') ++p;
    w.Has(p);
    pos = p + 1;
    return 0;
}

// A history file's content for the parser. Read whole when tracing (the
// trace shows each record's line), otherwise through a window that moves
// along the file: a long history is not held in memory at once, since
// fresh memory for it cost more than reading it.
class ContentReader {
  public:
    ContentReader(int fd, size_t total, bool whole) : fd_(fd), total_(total), whole_(whole) {}
    ContentReader(const ContentReader&) = delete;
    ContentReader& operator=(const ContentReader&) = delete;
    ~ContentReader() { std::free(buf_); }

    size_t total() const { return total_; }

    // The first window: 0 or HIST_ERR_READ.
    int Start() {
        cap_ = whole_ || total_ < kWindow ? total_ + 1 : kWindow;
        buf_ = static_cast<char*>(std::malloc(cap_));
        return buf_ != nullptr ? Fill() : ReadFailed(0);
    }
    // The bytes from file offset `from` to the end of what is in memory.
    Window At(size_t from) const {
        return Window{buf_ + (from - base_), len_ - (from - base_), base_ + len_ == total_};
    }
    // Moves the window to start at `from` and reads on: 0 or HIST_ERR_READ.
    int Advance(size_t from) {
        const size_t keep = len_ - (from - base_);
        if (keep == cap_) {
            // One record fills the window: make it larger.
            const size_t grown = cap_ * 2 > total_ + 1 ? total_ + 1 : cap_ * 2;
            char* bigger = static_cast<char*>(std::malloc(grown));
            if (bigger == nullptr) return ReadFailed(base_ + len_);
            std::memcpy(bigger, buf_ + (from - base_), keep);
            std::free(buf_);
            buf_ = bigger;
            cap_ = grown;
        } else {
            std::memmove(buf_, buf_ + (from - base_), keep);
        }
        base_ = from;
        len_ = keep;
        return Fill();
    }

  private:
    static constexpr size_t kWindow = size_t{64} << 10;

    // Reads until the buffer is full or the file is in.
    int Fill() {
        while (len_ < cap_ && base_ + len_ < total_) {
            const size_t room = cap_ - len_;
            const size_t left = total_ - (base_ + len_);
            ssize_t n = ::read(fd_, buf_ + len_, room < left ? room : left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return ReadFailed(base_ + len_);
            len_ += static_cast<size_t>(n);
        }
        if (base_ + len_ == total_ && len_ < cap_) buf_[len_] = '\0';
        return 0;
    }
    int ReadFailed(size_t got) {
        HistTrace("Read failed expected %d received %d\n", static_cast<int>(total_),
                  static_cast<int>(got));
        return HIST_ERR_READ;
    }

    int fd_;
    size_t total_;
    bool whole_;
    char* buf_ = nullptr;
    size_t cap_ = 0;
    size_t base_ = 0;  // file offset of buf_[0]
    size_t len_ = 0;
};

// Walks the records of a file's content: Begin() before each record (false
// when there is no room for it), Discard() after one that fails to parse or
// must be parsed again with more of the file, Commit() after one that parses
// (false when it cannot be kept). A failing record ends the walk with
// HIST_ERR_FORMAT, what was committed stays; a read error ends it with
// HIST_ERR_READ.
template <class Sink>
int ParseRecords(ContentReader& in, Sink& sink) {
    if (int rc = in.Start(); rc != 0) return rc;
    HistTrace("Processing history records\n");
    const size_t size = in.total();
    if (size <= 2) return 0;
    size_t pos = 0;
    do {
        if (!sink.Begin()) return HIST_ERR_FORMAT;
        size_t next = 0;
        int rc = 0;
        for (;;) {
            Window w = in.At(pos);
            if (HistDebug) TraceLine(w, 0);
            next = 0;
            rc = ParseRecord(w, next, sink);
            if (!w.short_) break;
            // The record runs past the window: parse it again with more.
            sink.Discard();
            if (int read = in.Advance(pos); read != 0) return read;
            if (!sink.Begin()) return HIST_ERR_FORMAT;
        }
        if (rc != 0) {
            HistTrace("Format error\n");
            sink.Discard();
            return HIST_ERR_FORMAT;
        }
        pos += next;
        if (!sink.Commit()) return HIST_ERR_FORMAT;
    } while (pos + 2 < size);
    return 0;
}

// Builds the records HistOpen hands out: every string and list is a block of
// its own, as the public interface promises.
class ItemSink {
  public:
    ItemSink() = default;
    ItemSink(const ItemSink&) = delete;
    ItemSink& operator=(const ItemSink&) = delete;
    ~ItemSink() {
        HistFreeItem(item_);
        for (void* r : records_) HistFreeItem(static_cast<HIST__ITEM*>(r));
    }

    void Reserve(size_t n) { records_.reserve(n); }
    bool Begin() {
        HistFreeItem(item_);  // left over from a record cut short
        pendingCount_ = 0;
        item_ = static_cast<HIST__ITEM*>(std::calloc(1, sizeof(HIST__ITEM)));
        return item_ != nullptr;
    }
    void Header(int sp, int num, int type, int op, int status) {
        item_->ServicePack = sp;
        item_->Number = num;
        item_->Type = type;
        item_->Operation = op;
        item_->Status = status;
    }
    void Text(size_t k, std::string_view value) {
        char** fields[] = {&item_->UserName,  &item_->TargetLocation, &item_->BackupLocation,
                           &item_->BespokeID, &item_->Comment,        &item_->Date,
                           &item_->Time};
        *fields[k] = HistStrDup(value);
    }
    void ListItem(size_t, std::string_view value) {
        if (pendingCount_ == kInline) spill_.assign(pending_, pending_ + kInline);
        if (pendingCount_ >= kInline)
            spill_.push_back(value);
        else
            pending_[pendingCount_] = value;
        ++pendingCount_;
    }
    // Each list is allocated at its exact length: a record keeps it for as
    // long as the handle lives.
    bool ListEnd(size_t k) {
        const size_t count = pendingCount_;
        pendingCount_ = 0;
        if (count == 0) return true;
        const std::string_view* values = count > kInline ? spill_.data() : pending_;
        auto** list = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
        if (list == nullptr) return false;
        char*** fields[] = {&item_->FixDetails, &item_->FaultsFixed, &item_->RequiredFixes};
        *fields[k] = list;
        for (size_t i = 0; i < count; ++i) list[i] = HistStrDup(values[i]);
        return true;
    }
    void Discard() {
        HistFreeItem(item_);
        item_ = nullptr;
        pendingCount_ = 0;
    }
    bool Commit() {
        records_.push_back(item_);  // reserved for the common case; may throw
        item_ = nullptr;
        return true;
    }

    // Hands the records over; false, with nothing handed over, when the array
    // cannot take them.
    bool MoveTo(HIST_DYN__ARRAY* array) {
        if (!HistDaAppendMany(array, records_.data(), records_.size())) return false;
        records_.clear();
        return true;
    }

  private:
    static constexpr size_t kInline = 16;
    HIST__ITEM* item_ = nullptr;
    std::vector<void*> records_;
    std::string_view pending_[kInline];
    size_t pendingCount_ = 0;
    std::vector<std::string_view> spill_;
};

}  // namespace

// Keeps the numeric header of each record, and the status and target
// location of the records a version is read from; the other values are
// checked and passed over.
struct HeaderSink {
    explicit HeaderSink(HistHeaders& o) : out(o) {}
    HistHeaders& out;
    HistFields fields{};
    int status = 0;
    bool keepsVersion = false;
    std::string location;

    bool Begin() {
        location.clear();
        return true;
    }
    void Header(int sp, int num, int type, int op, int st) {
        fields = HistFields{type, op, sp, num};
        status = st;
        keepsVersion = type == HIST_TYPE_PR || type == HIST_TYPE_SP || type == HIST_TYPE_SS;
    }
    void Text(size_t k, std::string_view value) {
        if (k == kTargetLocation && keepsVersion) location.assign(value);
    }
    void ListItem(size_t, std::string_view) {}
    bool ListEnd(size_t) { return true; }
    void Discard() {}
    bool Commit() {
        if (keepsVersion)
            out.versions_.push_back(HistHeaders::Version{out.fields.size(), status, location});
        out.fields.push_back(fields);
        return true;
    }
};

int BuildItemList(HIST__CB* CB, size_t Size) {
    int rc = 0;
    ItemSink sink;
    try {
        sink.Reserve(Size / 64 + 1);
        ContentReader in(CB->FD, Size, HistDebug != 0);
        rc = ParseRecords(in, sink);
    } catch (...) {
        rc = HIST_ERR_FORMAT;  // out of memory
    }
    // A file that could not be read yields no records at all.
    if (rc == HIST_ERR_READ) return rc;
    // The records parsed so far go to the handle in one step.
    if (!sink.MoveTo(&CB->ItemArray)) return HIST_ERR_FORMAT;
    return rc;
}

namespace {

// Opens File's history file as HistOpen does for Mode and OpenExisting: 0
// with *fd set, or the result code (100 or 101) with errno telling why. A
// file that is missing is not created here: appending creates it with its
// first record in it (*fd is then -1), and reading finds it empty.
int OpenFile(const HIST__FILE* File, int Mode, int OpenExisting, int* fd) {
    char path[HIST_PATH_SIZE];
    char name[HIST_PATH_SIZE];
    if (GetFilePath(path, sizeof path, File) != 0 || GetFileName(name, sizeof name, File) != 0)
        return HIST_ERR_OPEN;
    HistTrace("Opening %s\n", path);
    const int failure = OpenExisting == 0 ? HIST_ERR_CREATE : HIST_ERR_OPEN;
    int dir = HistOpenHistoryFolder();
    if (dir < 0) {
        HistTrace("Open failed %d\n", errno);
        return failure;
    }
    // Appenders read the file's end too: a record torn by a writer that died
    // is cut off before the next one.
    const int flags = Mode == HIST_MODE_APPEND ? O_RDWR | O_APPEND : O_RDONLY;
    int f = HistOpenStoreFile(dir, name, flags);
    int result = HIST_ERR_OPEN;
    if (f < 0 && errno == ENOENT && OpenExisting == 0) {
        result = HIST_ERR_CREATE;
        // Appending creates the file in this folder: it must be possible.
        if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0) result = 0;
    }
    int err = errno;
    ::close(dir);
    errno = err;
    if (f < 0 && result != 0) {
        HistTrace("Open failed %d\n", errno);
        return result;
    }
    *fd = f;
    return 0;
}

// The length of the open file: 0, HIST_ERR_STAT or HIST_ERR_READ (an empty
// or missing file cannot be read).
int ContentSize(int fd, size_t* size) {
    struct stat st;
    if (fd < 0) {
        st.st_size = 0;
    } else if (::fstat(fd, &st) != 0) {
        return HIST_ERR_STAT;
    }
    if (st.st_size == 0) {
        HistTrace("Read failed - zero length file");
        return HIST_ERR_READ;
    }
    *size = static_cast<size_t>(st.st_size);
    return 0;
}

// Reads the open file under a shared lock: no writer is half-way through a
// record while it is read. fd < 0 is a missing file.
template <class Load>
int ReadLocked(int fd, Load load) {
    if (fd >= 0 && HistLockFile(fd, F_RDLCK) != 0) return HIST_ERR_READ;
    size_t size = 0;
    int rc = ContentSize(fd, &size);
    if (rc == 0) rc = load(size);
    if (fd >= 0) HistUnlockFile(fd);
    return rc;
}

}  // namespace

int HistOpen(HIST__CB** Handle, const HIST__FILE* File, int Mode, int OpenExisting) {
    if (Handle == nullptr) return HIST_ERR_OPEN;
    if (Mode != HIST_MODE_APPEND && Mode != HIST_MODE_READ) return HIST_ERR_OPEN_MODE;
    // Nothing is created for a name that is not a file name.
    char path[HIST_PATH_SIZE];
    if (GetFilePath(path, sizeof path, File) != 0) return HIST_ERR_OPEN;

    int fd = -1;
    if (int rc = OpenFile(File, Mode, OpenExisting, &fd); rc != 0) return rc;

    auto* handle = static_cast<HistHandle*>(std::calloc(1, sizeof(HistHandle)));
    HIST__CB* cb = handle != nullptr ? &handle->cb : nullptr;
    if (cb != nullptr) {
        cb->FD = fd;
        cb->Details = *File;
        cb->Details.Name = HistStrDup(File->Name);
        HistDaInit(&cb->ItemArray);
        handle->create = Mode == HIST_MODE_APPEND && fd < 0;
    }
    if (cb == nullptr || cb->Details.Name == nullptr) {
        if (fd >= 0) ::close(fd);
        std::free(handle);
        return HIST_ERR_OPEN;
    }
    *Handle = cb;
    if (Mode == HIST_MODE_APPEND) return HIST_OK;
    return ReadLocked(fd, [cb](size_t size) { return BuildItemList(cb, size); });
}

const HistHeaders::Version* HistHeaders::VersionOf(size_t i) const {
    auto found = std::lower_bound(versions_.begin(), versions_.end(), i,
                                  [](const Version& v, size_t index) { return v.index < index; });
    return found != versions_.end() && found->index == i ? &*found : nullptr;
}

int HistLoadHeaders(const HIST__FILE* File, HistHeaders& Out) {
    int fd = -1;
    if (int rc = OpenFile(File, HIST_MODE_READ, 1, &fd); rc != 0) return rc;
    int rc = ReadLocked(fd, [&](size_t size) {
        int parsed;
        try {
            Out.fields.reserve(size / 64 + 1);
            HeaderSink sink(Out);
            ContentReader in(fd, size, HistDebug != 0);
            parsed = ParseRecords(in, sink);
        } catch (...) {
            parsed = HIST_ERR_FORMAT;  // out of memory, as the full load answers it
        }
        return parsed;
    });
    // A file that could not be read yields no records at all.
    if (rc == HIST_ERR_READ) {
        Out.fields.clear();
        Out.versions_.clear();
    }
    ::close(fd);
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
