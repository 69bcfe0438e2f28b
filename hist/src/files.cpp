// History files: where they lie, opening and loading them, and the reader of
// the record format.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/text.h"
#include "hist_internal.h"

namespace {

constexpr const char* kMasterName = "Master";
constexpr const char* kSummaryName = "Summary.ini";

}  // namespace

bool qmxhist::HistValidProductName(const char* Name) {
    if (Name == nullptr || Name[0] == '\0' || Name[0] == '-') return false;
    size_t n = std::strlen(Name);
    if (n >= HIST_MAX_NAME || std::strpbrk(Name, "/\\") != nullptr) return false;
    // The name is a file name the operator types and reads back, and the
    // master record's value: no control byte (a line feed, ESC, BEL...).
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(Name[i]);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

int qmxhist::GetHistoryDirectory(char* Buf, size_t Size) {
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

namespace {

// The name a product's files are named by: its bytes lower-cased. Name must
// be a valid product name.
void FileNameOf(const char* Name, char (&Out)[HIST_MAX_NAME]) {
    size_t i = 0;
    for (; Name[i] != '\0'; ++i) Out[i] = qmx::common::AsciiLower(Name[i]);
    Out[i] = '\0';
}

}  // namespace

bool qmxhist::HistReservedProduct(const char* Name) {
    if (!HistValidProductName(Name)) return false;
    // Compared as file names, so that no spelling reaches the master's files.
    char name[HIST_MAX_NAME];
    char master[HIST_MAX_NAME];
    FileNameOf(Name, name);
    FileNameOf(kMasterName, master);
    return std::strcmp(name, master) == 0;
}

int qmxhist::GetFileName(char* Buf, size_t Size, const HIST__FILE* File) {
    if (Buf == nullptr || Size == 0) return HIST_ERR_OPEN;
    Buf[0] = '\0';
    // A product name is a file name, never a path.
    if (File == nullptr || !HistValidProductName(File->Name)) return HIST_ERR_OPEN;
    char name[HIST_MAX_NAME];
    FileNameOf(File->Name, name);
    int n = std::snprintf(Buf, Size, "%s-%d.%d", name, File->Major, File->Minor);
    if (n < 0 || static_cast<size_t>(n) >= Size) {
        Buf[0] = '\0';
        return HIST_ERR_OPEN;
    }
    return 0;
}

int qmxhist::GetFilePath(char* Buf, size_t Size, const HIST__FILE* File) {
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

void qmxhist::GetMasterFile(HIST__FILE* File) {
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

// Where a field of kHistFields is in the table.
constexpr size_t FieldOf(char* HIST__ITEM::*Member) {
    for (size_t k = 0; k < std::size(kHistFields); ++k) {
        if (kHistFields[k].text == Member) return k;
    }
    return std::size(kHistFields);
}
constexpr size_t kTargetLocationField = FieldOf(&HIST__ITEM::TargetLocation);
constexpr size_t kDateField = FieldOf(&HIST__ITEM::Date);
constexpr size_t kTimeField = FieldOf(&HIST__ITEM::Time);

// A file's content is read into a block with a NUL after its last byte and
// this many more zero bytes: the search for a value's end loads 16 bytes at a
// time, wherever the value starts.
constexpr size_t kContentPad = 16;

size_t ContentBlockSize(size_t Size) {
    return Size + 1 + kContentPad;
}

// The first BEL or NUL at or after s, which lies in a content block: its NUL
// ends every search. Values are mostly short: the search is inline, a block
// of 16 bytes at a time, rather than a library call per value.
inline const char* ValueEnd(const char* S) {
#if defined(__SSE2__)
    const __m128i bel = _mm_set1_epi8('\a');
    const __m128i nul = _mm_setzero_si128();
    for (;; S += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S));
        const unsigned hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, bel), _mm_cmpeq_epi8(v, nul))));
        if (hits != 0) return S + __builtin_ctz(hits);
    }
#else
    return ::strchrnul(s, '\a');
#endif
}

// Every key is a byte or two, so that a key and its "=" fit in one word.
constexpr bool KeysFitAWord() {
    for (const HistField& f : kHistFields) {
        if (f.key.empty() || f.key.size() > 2) return false;
    }
    return true;
}
static_assert(KeysFitAWord());

// The fewest bytes a record takes: a digit for every number it must have,
// and the byte that ends its line.
constexpr size_t ShortestRecord() {
    size_t bytes = 1;
    for (const HistField& f : kHistFields) {
        if (f.number != nullptr && !f.optional) bytes += f.key.size() + 3;  // "=", digit, BEL
    }
    return bytes;
}

// One record's bytes: from its start to the end of the file, followed by a
// NUL that is not part of them (or, for the store check, to the last line
// feed of the file). Either ends every key, number and value, so the parser
// reads no further than the byte at size. The bytes lie in a content block.
// Read through a window that holds only part of the file, size ends at the
// window's last line feed: reachedEnd then tells whether the parse looked at
// the byte at size or beyond, where the answer may depend on bytes the window
// does not hold yet. Keys need no such mark: no key holds a line feed, so none
// is matched across one.
struct Record {
    char* data;
    size_t size;
    mutable bool reachedEnd = false;

    bool Has(size_t P) const { return P < size; }
    bool HasOrMarks(size_t P) const {
        if (P < size) return true;
        reachedEnd = true;
        return false;
    }

    // "<key>=" at pos (pos <= size); advances past it on a match. Keys are a
    // byte or two: key and "=" are compared as one word, which the spare
    // bytes of the content block leave room to load. The NUL after the last
    // byte matches no key byte.
    bool KeyAt(size_t& Pos, std::string_view Key) const {
        if constexpr (std::endian::native == std::endian::little) {
            uint32_t want = static_cast<uint32_t>('=') << (8 * Key.size());
            for (size_t i = 0; i < Key.size(); ++i)
                want |= static_cast<uint32_t>(static_cast<unsigned char>(Key[i])) << (8 * i);
            const uint32_t mask = (uint32_t{1} << (8 * (Key.size() + 1))) - 1;
            uint32_t word;
            std::memcpy(&word, data + Pos, sizeof word);
            if ((word & mask) != want) return false;
        } else {
            for (size_t i = 0; i < Key.size(); ++i) {
                if (data[Pos + i] != Key[i]) return false;
            }
            if (data[Pos + Key.size()] != '=') return false;
        }
        Pos += Key.size() + 1;
        return true;
    }

    // "<Key>=%d\a" at pos; advances only on a full match.
    bool IntField(size_t& Pos, std::string_view Key, int& Out) const {
        size_t p = Pos;
        if (!KeyAt(p, Key)) return false;
        int value = 0;
        // Nearly every number is a few plain digits, which cannot overflow;
        // anything else (blanks, a sign, a long number) is read in full. The
        // NUL after the last byte ends the digits.
        size_t q = p;
        while (q - p < 9 && qmx::common::IsAsciiDigit(data[q]))
            value = value * 10 + (data[q++] - '0');
        if (q > p && q < size && data[q] == '\a') {
            p = q;
        } else {
            value = 0;
            if (!qmx::common::ParseDecimal(std::string_view(data, size), p, value)) {
                reachedEnd = true;  // where the number stopped is not known: maybe at size
                return false;
            }
            if (!HasOrMarks(p) || data[p] != '\a') return false;
        }
        Out = value;
        Pos = p + 1;
        return true;
    }

    enum class TextMatch { kNone, kValue, kTooLong };

    // "<Key>=<one or more bytes other than BEL and NUL>\a" at pos; advances
    // only on a full match, leaving the value at [start, start + len). A value
    // longer than the format allows is reported instead of being read.
    TextMatch TextField(size_t& Pos, std::string_view Key, size_t& Start, size_t& Len) const {
        size_t p = Pos;
        if (!KeyAt(p, Key)) return TextMatch::kNone;
        Start = p;
        // The value ends at the first BEL; a NUL before it, or no BEL at all,
        // and there is no value. The NUL after the file's last byte stops the
        // scan.
        const size_t end = static_cast<size_t>(ValueEnd(data + Start) - data);
        if (end == Start || !HasOrMarks(end) || data[end] != '\a') return TextMatch::kNone;
        Len = end - Start;
        if (Len > HIST_MAX_VALUE) return TextMatch::kTooLong;
        Pos = end + 1;
        return TextMatch::kValue;
    }
};

}  // namespace

bool qmxhist::HistTailCanBeRecord(std::string_view Tail) {
    if (Tail.size() >= kHistMaxRecord) return false;
    const size_t end = Tail.size();
    size_t p = 0;
    size_t k = 0;  // the first field of kHistFields that may come next
    while (p < end) {
        bool matched = false;
        // The next field is field k, or a later one when every field
        // between them may be absent.
        for (size_t j = k; j < std::size(kHistFields) && !matched; ++j) {
            const HistField& f = kHistFields[j];
            const std::string key = std::string(f.key) + "=";
            const size_t avail = std::min(key.size(), end - p);
            if (Tail.compare(p, avail, key, 0, avail) == 0) {
                if (avail < key.size()) return true;  // ends inside the key
                p += key.size();
                const size_t start = p;
                if (f.number != nullptr) {
                    // As the writer writes an int: a sign, then digits.
                    if (p < end && Tail[p] == '-') ++p;
                    while (p < end && p - start < 11 && qmx::common::IsAsciiDigit(Tail[p])) ++p;
                } else {
                    // A value the writer can write: no BEL, line end or NUL.
                    while (p < end && p - start <= HIST_MAX_VALUE && Tail[p] != '\a' &&
                           Tail[p] != '\r' && Tail[p] != '\n' && Tail[p] != '\0')
                        ++p;
                    if (p - start > HIST_MAX_VALUE) return false;
                }
                if (p == end) return true;  // ends inside the value
                if (Tail[p] != '\a' || p == start) return false;
                ++p;
                k = f.list != nullptr ? j : j + 1;
                matched = true;
            } else if (f.number != nullptr && !f.optional) {
                break;  // a field every record has cannot be left out
            }
        }
        if (!matched) return false;
    }
    return true;
}

namespace {

// Shows the record's line as the trace does: BEL bytes as "|".
void TraceLine(const Record& R) {
    for (size_t p = 0; p < R.size && R.data[p] != '\n' && R.data[p] != '\0'; ++p) {
        std::putchar(R.data[p] == '\a' ? '|' : R.data[p]);
    }
    std::putchar('\n');
}

// Where a record that does not parse stopped: the field of kHistFields,
// and whether its value was too long rather than missing or malformed.
struct ParseFault {
    size_t field = 0;
    bool tooLong = false;
};

// Reads field K of kHistFields at p and tells the sink: Number(K, value),
// Text(K, value, len), or ListItem(K, value, len) for each item and ListEnd(K)
// after the list (false when it cannot keep the list). False when the record
// fails to parse, with *fault (when given) saying why. One instance per field,
// so that each key and member is a constant.
template <size_t K, class Sink>
[[gnu::always_inline]] inline bool ParseField(const Record& R, size_t& P, Sink& Out,
                                              ParseFault* Fault) {
    constexpr HistField f = kHistFields[K];
    const auto fail = [Fault](bool TooLong) {
        if (Fault != nullptr) *Fault = ParseFault{K, TooLong};
        return false;
    };
    size_t start = 0;
    size_t len = 0;
    if constexpr (f.number != nullptr) {
        int value = 0;
        if (!R.IntField(P, f.key, value)) {
            if (!f.optional) return fail(false);
            value = f.absent;
        }
        Out.Number(K, value);
    } else if constexpr (f.text != nullptr) {
        const Record::TextMatch m = R.TextField(P, f.key, start, len);
        if (m == Record::TextMatch::kTooLong) return fail(true);
        if (m == Record::TextMatch::kValue) Out.Text(K, R.data + start, len);
    } else {
        Record::TextMatch m;
        while ((m = R.TextField(P, f.key, start, len)) == Record::TextMatch::kValue)
            Out.ListItem(K, R.data + start, len);
        if (m == Record::TextMatch::kTooLong) return fail(true);
        if (!Out.ListEnd(K)) return fail(false);
    }
    return true;
}

template <class Sink, size_t... K>
bool ParseFields(const Record& R, size_t& P, Sink& Out, ParseFault* Fault,
                 std::index_sequence<K...>) {
    return (ParseField<K>(R, P, Out, Fault) && ...);
}

// Parses the record at the start of r, field by field in the order of
// kHistFields, and sets next just past it. The sink is told of each field as
// ParseField says. 0 or HIST_ERR_FORMAT, with *fault (when given) saying
// where.
template <class Sink>
int ParseRecord(const Record& R, size_t& Next, Sink& Out, ParseFault* Fault = nullptr) {
    // White space before the record (line ends, blank lines) is passed over;
    // records nearly always start at once with "SP", which is no blank.
    size_t p = 0;
    while (R.HasOrMarks(p) && R.data[p] != 'S' && qmx::common::IsAsciiSpace(R.data[p])) ++p;
    if (!ParseFields(R, p, Out, Fault, std::make_index_sequence<std::size(kHistFields)>{}))
        return HIST_ERR_FORMAT;
    // The record's line end: an optional carriage return, then one byte,
    // passed over unseen.
    if (R.Has(p) && R.data[p] == '\r') ++p;
    Next = p + 1;
    return 0;
}

// A file's content read whole into one block, with a NUL after it.
struct Content {
    char* data = nullptr;
    size_t size = 0;  // the block holds ContentBlockSize(size) bytes
    Content() = default;
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;
    ~Content() { HistBigFree(data, ContentBlockSize(size)); }
};

// Reads up to Count bytes of the file open at fd into Out: how many it
// read, fewer when the file ends before them (it shrank since its size was
// taken) or cannot be read.
size_t ReadBytes(int Fd, char* Out, size_t Count) {
    size_t got = 0;
    while (got < Count) {
        ssize_t n = ::read(Fd, Out + got, Count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

int ReadFailed(size_t Expected, size_t Received) {
    HistTrace("Read failed expected %d received %d\n", static_cast<int>(Expected),
              static_cast<int>(Received));
    return HIST_ERR_READ;
}

// Reads the Size bytes of the file open at fd, from its start: 0 or
// HIST_ERR_READ.
int ReadContent(int Fd, size_t Size, Content& Out) {
    Out.size = Size;
    Out.data = HistBigAlloc(ContentBlockSize(Size));
    if (Out.data == nullptr) return ReadFailed(Size, 0);
    if (const size_t got = ReadBytes(Fd, Out.data, Size); got < Size) return ReadFailed(Size, got);
    std::memset(Out.data + Size, 0, ContentBlockSize(Size) - Size);
    return 0;
}

// The window the record headers are read through: a few records' worth at
// least, small enough to stay in the cache.
constexpr size_t kHeaderWindow = size_t{64} << 10;

// The bytes of a file the record walk reads: its whole content, or a window
// that moves through the file as the walk goes on, so that a long history
// is read through a block that stays in the cache instead of being copied
// whole into fresh memory. Either way the walk sees the same records.
class RecordWindow {
  public:
    // The whole content, read already into a content block.
    RecordWindow(char* Data, size_t Size) : buf_(Data), cap_(Size), len_(Size), size_(Size) {
        NoteLineFeeds(0);
    }
    // The Size bytes of the file open at fd, Window bytes at a time (at least).
    RecordWindow(int Fd, size_t Size, size_t Window)
        : fd_(Fd), cap_(std::min(Size, Window)), size_(Size) {}
    RecordWindow(const RecordWindow&) = delete;
    RecordWindow& operator=(const RecordWindow&) = delete;
    ~RecordWindow() {
        if (fd_ >= 0) HistBigFree(buf_, ContentBlockSize(cap_));
    }

    // Reads the first window: 0 or HIST_ERR_READ.
    int Start() {
        if (fd_ < 0) return 0;
        buf_ = HistBigAlloc(ContentBlockSize(cap_));
        if (buf_ == nullptr) return ReadFailed(size_, 0);
        return Fill();
    }
    // The file's last byte is in the window.
    bool AtEnd() const { return base_ + len_ == size_; }
    // One past the last line feed read so far (0 before any): where the
    // records end once AtEnd().
    size_t Records() const { return records_; }
    size_t Size() const { return size_; }
    // The byte at file offset Offset, which the window holds.
    char* At(size_t Offset) const { return buf_ + (Offset - base_); }
    // Makes the window start at file offset From (in the window) and hold
    // more of the file after it: 0 or HIST_ERR_READ. Only before AtEnd().
    int MoveTo(size_t From) {
        if (From > base_) {
            std::memmove(buf_, At(From), len_ - (From - base_));
            len_ -= From - base_;
            base_ = From;
        } else {
            // One record fills the window: a larger one.
            const size_t cap = std::min(cap_ * 2, size_ - base_);
            char* grown = HistBigAlloc(ContentBlockSize(cap));
            if (grown == nullptr) return ReadFailed(size_, base_ + len_);
            std::memcpy(grown, buf_, len_);
            HistBigFree(buf_, ContentBlockSize(cap_));
            buf_ = grown;
            cap_ = cap;
        }
        return Fill();
    }

  private:
    int Fill() {
        const size_t from = len_;
        const size_t count = std::min(cap_ - len_, size_ - base_ - len_);
        if (const size_t got = ReadBytes(fd_, buf_ + len_, count); got < count)
            return ReadFailed(size_, base_ + len_ + got);
        len_ += count;
        std::memset(buf_ + len_, 0, ContentBlockSize(cap_) - len_);
        NoteLineFeeds(from);
        return 0;
    }
    void NoteLineFeeds(size_t From) {
        const void* lf = len_ > From ? ::memrchr(buf_ + From, '\n', len_ - From) : nullptr;
        if (lf != nullptr)
            records_ = base_ + static_cast<size_t>(static_cast<const char*>(lf) - buf_) + 1;
    }

    int fd_ = -1;  // -1 for a whole content, which the window does not own
    char* buf_ = nullptr;
    size_t cap_;       // the block holds ContentBlockSize(cap_) bytes
    size_t base_ = 0;  // the file offset of buf_[0]
    size_t len_ = 0;   // the bytes of the file in the window
    size_t size_;
    size_t records_ = 0;
};

// Walks the records of a file: Begin() before each record (false when there
// is no room for it), Discard() after one that fails to parse or that the
// window must be moved for, Commit() after one that parses (false when it
// cannot be kept). A failing record ends the walk with HIST_ERR_FORMAT; what
// was committed stays. The records are the bytes up to the last line feed.
// What follows it is a record whose writer died: no record until its line
// feed is there, and the next writer cuts it off. That holds only for bytes
// that can be the start of one record (HistTailCanBeRecord); anything else
// there is damage, and the file does not read. A window that holds only part
// of the file is moved on whenever a record's answer may depend on bytes it
// does not hold yet (the sink must then leave the bytes as they are).
template <class Sink>
int WalkRecords(RecordWindow& W, Sink& Out) {
    HistTrace("Processing history records\n");
    size_t pos = 0;
    for (;;) {
        // Another record wherever three bytes or more of the records are
        // left; short of the end, the line feeds read so far tell.
        if (pos + 2 >= W.Records()) {
            if (W.AtEnd()) break;
            if (int rc = W.MoveTo(pos); rc != 0) return rc;
            continue;
        }
        if (!Out.Begin()) return HIST_ERR_FORMAT;
        const Record r{W.At(pos), W.Records() - pos};
        if (HistDebug) TraceLine(r);
        size_t next = 0;
        const int rc = ParseRecord(r, next, Out);
        if (r.reachedEnd && !W.AtEnd()) {
            Out.Discard();
            if (int moved = W.MoveTo(pos); moved != 0) return moved;
            continue;
        }
        if (rc != 0) {
            HistTrace("Format error\n");
            Out.Discard();
            return HIST_ERR_FORMAT;
        }
        pos += next;
        if (!Out.Commit()) return HIST_ERR_FORMAT;
    }
    // The window holds the tail: it starts at a record, which the tail follows.
    const size_t records = W.Records();
    if (!HistTailCanBeRecord(std::string_view(W.At(records), W.Size() - records))) {
        HistTrace("Format error\n");
        return HIST_ERR_FORMAT;
    }
    return 0;
}

// The memory of the records a handle loaded: the file's content, which the
// records' strings point into (each value ended in place by a NUL over the
// BEL after it), and a few large blocks for the records and their lists. One
// arena per handle instead of a block per string: a long history then costs
// a few allocations, and its records lie side by side.
class RecordArena {
  public:
    // The first block is a quarter larger than the file: the records of a
    // file of long records fit in it, those of short ones (a record is
    // larger than its line) take a few more. Its pages that are never
    // touched cost no memory, and every load of the file asks for the same
    // blocks again, which the large blocks freed by the last one then serve.
    // Not the file's own length: the next load's content, touching every
    // page, would take the arena's block and the arena the content's.
    RecordArena(char* Text, size_t Size)
        : text_(Text), textSize_(Size), nextBlock_(std::max(Size + Size / 4, kFirstBlock)) {}
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;
    ~RecordArena() {
        for (const auto& [b, size] : blocks_) HistBigFree(b, size);
        HistBigFree(text_, ContentBlockSize(textSize_));
    }

    char* Text() const { return text_; }

    // Bytes aligned for a record and for a list; throws std::bad_alloc.
    void* Allocate(size_t Bytes) {
        static_assert(alignof(HIST__ITEM) <= kAlign && alignof(char*) <= kAlign);
        Bytes = (Bytes + kAlign - 1) & ~(kAlign - 1);
        if (Bytes > left_) {
            const size_t size = std::max(Bytes, nextBlock_);
            blocks_.reserve(blocks_.size() + 1);
            void* block = HistBigAlloc(size);
            if (block == nullptr) throw std::bad_alloc();
            blocks_.emplace_back(block, size);
            next_ = static_cast<char*>(block);
            left_ = size;
            nextBlock_ = std::min(nextBlock_ * 2, kLargestBlock);
        }
        void* p = next_;
        next_ += Bytes;
        left_ -= Bytes;
        return p;
    }

    const HIST__CB* owner = nullptr;  // the handle whose records these are
    RecordArena* next = nullptr;      // the next open handle's

  private:
    static constexpr size_t kFirstBlock = size_t{16} << 10;
    static constexpr size_t kLargestBlock = size_t{4} << 20;
    static constexpr size_t kAlign = alignof(void*);
    char* text_;
    size_t textSize_;
    std::vector<std::pair<void*, size_t>> blocks_;  // each with the size asked for
    char* next_ = nullptr;
    size_t left_ = 0;
    size_t nextBlock_;
};

// The arenas of the open handles, each naming its handle: HIST__CB is the
// caller's structure and has no room for one, and a handle that is not here
// owns its records one by one. A plain list that is never destroyed: the
// records of a handle still open at exit stay reachable.
std::mutex gArenasLock;
RecordArena* gArenas = nullptr;

void KeepArena(RecordArena* Arena, const HIST__CB* Owner) {
    std::lock_guard<std::mutex> hold(gArenasLock);
    Arena->owner = Owner;
    Arena->next = gArenas;
    gArenas = Arena;
}

// Takes the arena of owner out of the list; null when it has none.
RecordArena* TakeArena(const HIST__CB* Owner) {
    std::lock_guard<std::mutex> hold(gArenasLock);
    for (RecordArena** p = &gArenas; *p != nullptr; p = &(*p)->next) {
        if ((*p)->owner == Owner) {
            RecordArena* found = *p;
            *p = found->next;
            return found;
        }
    }
    return nullptr;
}

// Builds the records HistOpen hands out in an arena.
class ItemSink {
  public:
    explicit ItemSink(RecordArena& Arena) : arena_(Arena) {}

    ItemSink(const ItemSink&) = delete;
    ItemSink& operator=(const ItemSink&) = delete;
    ~ItemSink() { std::free(records_); }

    // Room for about n records; throws std::bad_alloc.
    void Reserve(size_t N) { Grow(N); }
    bool Begin() {
        item_ = new (arena_.Allocate(sizeof(HIST__ITEM))) HIST__ITEM{};
        return true;
    }
    void Number(size_t K, int Value) { item_->*kHistFields[K].number = Value; }
    void Text(size_t K, char* Value, size_t Len) {
        Value[Len] = '\0';
        item_->*kHistFields[K].text = Value;
    }
    void ListItem(size_t, char* Value, size_t Len) {
        Value[Len] = '\0';
        pending_.push_back(Value);
    }
    // Each list is allocated at its exact length, null-terminated.
    bool ListEnd(size_t K) {
        if (pending_.empty()) return true;
        auto** list = static_cast<char**>(arena_.Allocate((pending_.size() + 1) * sizeof(char*)));
        std::copy(pending_.begin(), pending_.end(), list);
        list[pending_.size()] = nullptr;
        item_->*kHistFields[K].list = list;
        pending_.clear();
        return true;
    }
    void Discard() {
        item_ = nullptr;
        pending_.clear();
    }
    bool Commit() {
        if (count_ == capacity_) Grow(capacity_ * 2);
        records_[count_++] = item_;
        item_ = nullptr;
        return true;
    }

    // Hands the records over, the block that holds them with them; false,
    // with nothing handed over, when the array cannot take them.
    bool MoveTo(HIST_DYN__ARRAY* Array) {
        void** block = records_;
        records_ = nullptr;
        return HistDaAdopt(Array, block, count_, capacity_);
    }

  private:
    // A long history's pointers are grown in place (a large block is
    // remapped, not copied) rather than built aside and copied over.
    void Grow(size_t N) {
        N = std::max<size_t>(N, 64);
        if (N <= capacity_) return;
        if (N > SIZE_MAX / sizeof(void*)) throw std::bad_alloc();
        auto** grown = static_cast<void**>(std::realloc(records_, N * sizeof(void*)));
        if (grown == nullptr) throw std::bad_alloc();
        records_ = grown;
        capacity_ = N;
    }

    RecordArena& arena_;
    HIST__ITEM* item_ = nullptr;
    void** records_ = nullptr;  // malloc'd, capacity_ slots, count_ used
    size_t count_ = 0;
    size_t capacity_ = 0;
    std::vector<char*> pending_;  // the items of the list being read
};

// Reads the Size bytes of CB's file (from its start, CB->FD freshly opened)
// and parses them into CB's ItemArray (appending). 0, HIST_ERR_READ or
// HIST_ERR_FORMAT; on HIST_ERR_FORMAT the records parsed so far stay in CB,
// on HIST_ERR_READ none do.
int LoadRecords(HIST__CB* CB, size_t Size) {
    Content content;
    if (int rc = ReadContent(CB->FD, Size, content); rc != 0) return rc;
    RecordArena* arena = new (std::nothrow) RecordArena(content.data, content.size);
    if (arena == nullptr) return HIST_ERR_FORMAT;  // out of memory: no records
    content.data = nullptr;
    KeepArena(arena, CB);
    // The records' strings point into the content: it is read whole.
    RecordWindow whole(arena->Text(), Size);
    ItemSink sink(*arena);
    int rc = 0;
    try {
        sink.Reserve(Size / 64 + 1);
        rc = WalkRecords(whole, sink);
    } catch (...) {
        rc = HIST_ERR_FORMAT;  // out of memory
    }
    // The records parsed so far go to the handle in one step.
    if (!sink.MoveTo(&CB->ItemArray)) return HIST_ERR_FORMAT;
    return rc;
}

}  // namespace
namespace {

// Opens File's history file as HistOpen does for Mode and OpenExisting: 0
// with *fd set, or the result code (100 or 101) with errno telling why. A
// file that is missing is not created here: appending creates it with its
// first record in it (*fd is then -1), and reading finds it empty.
int OpenFile(const HIST__FILE* File, int Mode, int OpenExisting, int* Fd) {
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
    *Fd = f;
    return 0;
}

// The length of the open file: 0, HIST_ERR_STAT or HIST_ERR_READ (an empty
// or missing file cannot be read).
int ContentSize(int Fd, size_t* Size) {
    struct stat st;
    if (Fd < 0) {
        st.st_size = 0;
    } else if (::fstat(Fd, &st) != 0) {
        return HIST_ERR_STAT;
    }
    if (st.st_size == 0) {
        HistTrace("Read failed - zero length file");
        return HIST_ERR_READ;
    }
    *Size = static_cast<size_t>(st.st_size);
    return 0;
}

// Reads the file open on fd under the store's shared lock: no writer is
// half-way through a record, or cutting one back, while it is read. fd < 0
// is a missing file.
template <class Load>
int ReadLocked(int Fd, Load LoadContent) {
    HistStoreLock lock;
    if (Fd >= 0 && lock.Read() != 0) return HIST_ERR_READ;
    size_t size = 0;
    int rc = ContentSize(Fd, &size);
    if (rc == 0) rc = LoadContent(size);
    return rc;
}

}  // namespace

int HistOpen(HIST__CB** Handle, const HIST__FILE* File, int Mode, int OpenExisting) {
    if (File != nullptr && HistReservedProduct(File->Name)) {
        // Only the library writes the master file, and a reader never
        // creates it (an empty master file would fail every report).
        if (Mode == HIST_MODE_APPEND) return HIST_ERR_OPEN;
        OpenExisting = 1;
    }
    return HistOpenInternal(Handle, File, Mode, OpenExisting);
}

int qmxhist::HistOpenInternal(HIST__CB** Handle, const HIST__FILE* File, int Mode,
                              int OpenExisting) {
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
    return ReadLocked(fd, [cb](size_t Size) { return LoadRecords(cb, Size); });
}

const HistHeaders::Version* qmxhist::HistHeaders::VersionOf(size_t I) const {
    auto found = std::lower_bound(versions_.begin(), versions_.end(), I,
                                  [](const Version& V, size_t Index) { return V.index < Index; });
    return found != versions_.end() && found->index == I ? &*found : nullptr;
}

const char* qmxhist::HistHeaders::DateOf(size_t I) const {
    return I < stamps_.size() && stamps_[I].hasDate ? stamps_[I].date.c_str() : nullptr;
}

const char* qmxhist::HistHeaders::TimeOf(size_t I) const {
    return I < stamps_.size() && stamps_[I].hasTime ? stamps_[I].time.c_str() : nullptr;
}

namespace qmxhist {

// Keeps the numeric header of each record, the status and target location
// of the records a version is read from, and while tracing the date and time
// the selection's trace names; the other values are checked and passed over.
struct HeaderSink {
    HeaderSink(HistHeaders& O, bool Tracing) : out(O), stamps(Tracing) {}
    HistHeaders& out;
    const bool stamps;
    HIST__ITEM head{};  // the numbers of the record being read
    std::string location;
    HistHeaders::Stamp stamp;

    static bool KeepsVersion(int Type) {
        return Type == HIST_TYPE_PR || Type == HIST_TYPE_SP || Type == HIST_TYPE_SS;
    }
    bool Begin() {
        location.clear();
        if (stamps) stamp = HistHeaders::Stamp{};
        return true;
    }
    void Number(size_t K, int Value) { head.*kHistFields[K].number = Value; }
    void Text(size_t K, const char* Value, size_t Len) {
        if (K == kTargetLocationField && KeepsVersion(head.Type)) location.assign(Value, Len);
        if (!stamps) return;
        if (K == kDateField) {
            stamp.date.assign(Value, Len);
            stamp.hasDate = true;
        } else if (K == kTimeField) {
            stamp.time.assign(Value, Len);
            stamp.hasTime = true;
        }
    }
    void ListItem(size_t, const char*, size_t) {}
    bool ListEnd(size_t) { return true; }
    void Discard() {}
    bool Commit() {
        if (KeepsVersion(head.Type))
            out.versions_.push_back(HistHeaders::Version{out.fields.size(), head.Status, location});
        if (stamps) out.stamps_.push_back(stamp);
        out.fields.push_back(HistFields{head.Type, head.Operation, head.ServicePack, head.Number});
        return true;
    }
};

}  // namespace qmxhist

int qmxhist::HistLoadHeaders(const HIST__FILE* File, HistHeaders& Out) {
    int fd = -1;
    if (int rc = OpenFile(File, HIST_MODE_READ, 1, &fd); rc != 0) return rc;
    // Only the headers are kept: the bytes are read and parsed under the
    // shared lock through a window, as the full load parses them whole.
    // Traced, the window is the whole file, so that each record's line is
    // shown whole and once.
    const int rc = ReadLocked(fd, [&](size_t N) {
        try {
            RecordWindow window(fd, N, HistDebug ? N : kHeaderWindow);
            if (int started = window.Start(); started != 0) return started;
            // As many records as the file can hold: the list never moves.
            Out.fields.reserve(N / ShortestRecord() + 1);
            HeaderSink sink(Out, HistDebug != 0);
            return WalkRecords(window, sink);
        } catch (...) {
            return HIST_ERR_FORMAT;  // out of memory, as the full load answers it
        }
    });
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
    RecordArena* arena = TakeArena(Handle);
    if (arena != nullptr) {
        delete arena;  // every record the handle loaded, and their strings
    } else if (Handle->ItemArray.Buf != nullptr) {
        for (void** p = Handle->ItemArray.Buf; *p != nullptr; ++p) {
            HistFreeItem(static_cast<HIST__ITEM*>(*p));
        }
    }
    HistDaFree(&Handle->ItemArray);
    std::free(Handle->Details.Name);
    if (Handle->FD >= 0) ::close(Handle->FD);
    std::free(Handle);
}

namespace {

// Keeps the numbers of the record being checked; values are only checked.
struct CheckSink {
    HIST__ITEM head{};
    bool Begin() { return true; }
    void Number(size_t K, int Value) { head.*kHistFields[K].number = Value; }
    void Text(size_t, const char*, size_t) {}
    void ListItem(size_t, const char*, size_t) {}
    bool ListEnd(size_t) { return true; }
};

std::string FaultText(const ParseFault& Fault) {
    const std::string key(kHistFields[Fault.field].key);
    if (Fault.tooLong)
        return "field " + key + ": value longer than " + std::to_string(HIST_MAX_VALUE) + " bytes";
    return "field " + key + ": missing or not a number";
}

// The bytes a record has after its last field, as far as its line goes.
std::string Leftover(const char* From, const char* End) {
    const char* lf = static_cast<const char*>(std::memchr(From, '\n', End - From));
    std::string text(From, lf != nullptr ? lf : End);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    for (char& c : text) {
        if (c == '\a') c = '|';  // the separator as the trace shows it
    }
    constexpr size_t kShown = 24;
    if (text.size() > kShown) text = text.substr(0, kShown) + "...";
    return text;
}

void CheckContent(char* Data, size_t Size, HistFileCheck& Out) {
    if (Size == 0) {
        Out.bad.push_back({1, "the file is empty: readers cannot read it"});
        return;
    }
    const char* lastLf = static_cast<const char*>(::memrchr(Data, '\n', Size));
    const size_t body = lastLf != nullptr ? static_cast<size_t>(lastLf - Data) + 1 : 0;
    // Line numbers, counted as the walk moves on: linear in the file.
    size_t line = 1;
    size_t counted = 0;
    const auto lineAt = [&](size_t Pos) {
        line += static_cast<size_t>(std::count(Data + counted, Data + Pos, '\n'));
        counted = Pos;
        return line;
    };
    size_t pos = 0;
    while (pos < body) {
        // White space between records, passed over as the reader does.
        const size_t blank = pos;
        while (pos < body && Data[pos] != 'S' && qmx::common::IsAsciiSpace(Data[pos])) ++pos;
        if (pos >= body) {
            // The reader looks for another record wherever three bytes or
            // more are left, and finds none in white space alone.
            if (blank + 2 < body)
                Out.bad.push_back({lineAt(blank),
                                   "blank lines after the last record: readers find no record "
                                   "there"});
            break;
        }
        const size_t at = lineAt(pos);
        const Record r{Data + pos, body - pos};
        CheckSink sink;
        ParseFault fault;
        size_t next = 0;
        if (ParseRecord(r, next, sink, &fault) != 0) {
            Out.bad.push_back({at, FaultText(fault)});
        } else if (next - 1 >= r.size || r.data[next - 1] != '\n') {
            // The reader would take what follows for the next record.
            const char* rest = r.data + next - 1;
            Out.bad.push_back(
                {at, "unknown field or text after the last field: " + Leftover(rest, Data + body)});
        } else {
            Out.records.push_back({at, HistFields{sink.head.Type, sink.head.Operation,
                                                  sink.head.ServicePack, sink.head.Number}});
            pos += next;
            continue;
        }
        // On from the line after the one the record starts on.
        pos = static_cast<size_t>(
                  static_cast<const char*>(std::memchr(Data + pos, '\n', body - pos)) - Data) +
              1;
    }
    if (body < Size) {
        Out.tailBytes = Size - body;
        Out.tailLine = lineAt(body);
        Out.tailIsRecord = HistTailCanBeRecord(std::string_view(Data + body, Size - body));
    }
}

}  // namespace

int qmxhist::HistCheckFile(int Dir, const char* Name, HistFileCheck& Out) {
    // Read whoever owns it: the check names what readers would refuse.
    int fd = HistOpenStoreFile(Dir, Name, O_RDONLY, false);
    if (fd < 0) return -1;
    Content content;
    HistStoreLock lock;
    int rc = lock.Read(Dir);
    if (rc == 0) {
        if (::fstat(fd, &Out.st) != 0) {
            rc = -1;
        } else {
            errno = 0;
            if (ReadContent(fd, static_cast<size_t>(Out.st.st_size), content) != 0) {
                if (errno == 0) errno = EIO;  // the file shrank while it was read
                rc = -1;
            }
        }
        lock.Release();
    }
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
        errno = err;
        return -1;
    }
    try {
        CheckContent(content.data, content.size, Out);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}
