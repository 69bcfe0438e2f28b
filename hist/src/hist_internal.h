// Library-internal declarations shared by the sources of the history store.
// Not installed, not exported: everything here is hidden in the shared build.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "qmxhist.h"
// What the project's own programs may use as well: the paths, the trust
// checks, the check of one file and the spelling of fixes and statuses.
#include "qmxhist_face.h"

// The library's internals: in a namespace of their own, so that a program
// linking the static library may use any of their names for its own.
namespace qmxhist {

// Library-wide trace switch (HistSetDebug). Trace lines go to stdout.
extern int HistDebug;

// printf to stdout when HistDebug is set.
void HistTrace(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Flavour (one file per build: flavour_posix.cpp / flavour_windows.cpp) ----

// Separator placed between the parts of a store path.
const char* HistSeparator();
// Permissions of a newly created history file, whatever the umask.
mode_t HistNewFileMode();
// Permissions of a directory created by HistInstall, whatever the umask.
mode_t HistNewDirMode();
// True when the flat query answers 114 for a type name that is not in
// TypeTrans; false when it goes on with the type -1. (Appends refuse such a
// name in both flavours.)
bool HistUnknownTypeIsError();

// ---- Paths ----

// True when Name can name a history file: not null or empty, shorter than
// HIST_MAX_NAME bytes, without "/" or "\" (a name is never a path), without
// control bytes, and not starting with "-" (it would read as an option).
bool HistValidProductName(const char* Name);
// HistOpen without the guard on the reserved product: the library's own
// open of the master file for its master records.
int HistOpenInternal(HIST__CB** Handle, const HIST__FILE* File, int Mode, int OpenExisting);

// ---- Vocabulary ----

// True when Type is a row of TypeTrans (1 to 6). Records of other types may
// be read from old files but are never written.
bool HistKnownType(int Type);

// ---- Store folders and files (nothing followed, nothing waited on) ----

// The folders below the base directory: base/Veldmark/history.
inline constexpr const char* kHistVendorDir = "Veldmark";
inline constexpr const char* kHistHistoryDir = "history";

// True when the folder open on Fd (at Path) may hold the store: its owner
// is trusted and no one else may write to it (Loose: group and others may,
// for -k to tighten). False with errno EPERM and a line on stderr naming it.
bool HistTrustedFolder(int Fd, const std::string& Path, bool Loose);
// Opens the folder Name in Parent without following a link. -1 with errno
// set when it is not there or not a folder.
int HistOpenStoreFolder(int Parent, const char* Name);
// Opens the store file Name in the folder Dir with Flags (O_RDONLY, or
// O_RDWR | O_APPEND) without following a link or waiting on a FIFO; anything
// but a regular file is refused (errno ELOOP for a link, EISDIR for a
// folder, ENXIO otherwise), and so is a file the store's owner cannot trust:
// another owner than the folder's, a second link, or write access for group
// or others (EPERM, with a line on stderr naming it), unless Trusting is
// false (--check, which names what it finds). -1 with errno set.
int HistOpenStoreFile(int Dir, const char* Name, int Flags, bool Trusting = true);
// How long the lock is waited for: QMXHIST_LOCK_TIMEOUT in whole seconds (0
// does not wait), 10 when it is unset or not such a number.
long HistLockWaitSeconds();

// The store's lock, held while the object lives: a lock on the owner-only
// lock file beside the history folder, so that only the store's owner can
// hold it. Writers take it whole; readers share it, and take it only when they are
// the store's owner (anyone else reads without it). A lock held by someone
// else is waited for in the kernel, as HistLockWaitSeconds says: after a
// second a line on stderr names the lock file (and the writer holding it),
// and when the time runs out another says the call gave up.
class HistStoreLock {
  public:
    HistStoreLock() = default;
    HistStoreLock(const HistStoreLock&) = delete;
    HistStoreLock& operator=(const HistStoreLock&) = delete;
    ~HistStoreLock();
    // For writing, in the history folder open on Dir. 0, or -1 with errno
    // set (EWOULDBLOCK when the wait ran out, EPERM for a lock file others
    // could have opened).
    int Write(int Dir);
    // For reading, in the history folder open on Dir, or in the one
    // HistOpenHistoryFolder opens. 0, or -1 as Write.
    int Read(int Dir);
    int Read();
    void Release();

  private:
    // Takes the lock file's bytes for Type (F_WRLCK or F_RDLCK) in the
    // vendor folder above the history folder History, or in Vendor itself.
    int Lock(int History, short Type);
    int LockIn(int Vendor, short Type);
    int fd_ = -1;
};
// Makes sure the store whose history folder is Dir has a lock file only its
// owner could ever have opened: 0 when it has, 1 when one that others could have opened
// (or something else in its place) was replaced, -1 with errno set.
int HistResetLockFile(int Dir);
// True only when Name is missing from Dir: a file there that cannot be
// looked at is not "missing".
bool HistFileMissing(int Dir, const char* Name);

// ---- Strings and lists ----

// malloc'd copy of S (null for null, or when memory runs out).
char* HistStrDup(const char* S);
char* HistStrDup(std::string_view S);
// Releases every string of a null-terminated list, then the list; null is ignored.
void FreeArray(char** List);

// ---- Pointer array ----

// Appends Count elements at once: the same result as Count HistDaAppend
// calls (the same CLen included), with a single reallocation. False, with
// the array unchanged, when memory runs out.
bool HistDaAppendMany(HIST_DYN__ARRAY* Dyn, void* const* Elements, size_t Count);
// The same for Count elements in Block, a malloc'd block of Capacity slots
// this takes over: into an empty array the block itself goes, grown when it
// has fewer slots than Count single appends would reach (a long history's
// records are then never copied, nor held twice). False, with the array
// unchanged, when memory runs out; the block is freed either way when it is
// not the array's.
bool HistDaAdopt(HIST_DYN__ARRAY* Dyn, void** Block, size_t Count, size_t Capacity);

// ---- Torn records ----

// The longest record the writer writes, line feed included; a longer one is
// refused (105) before anything is written.
inline constexpr size_t kHistMaxRecord = size_t{1} << 20;
// True when Tail, the bytes after a file's last line feed, can be the start
// of one record as the writer writes it (a writer that died part way through
// its write): the fields in their order, each value one the writer could
// write, and shorter than kHistMaxRecord. Anything else there is damage
// (lines ended in CR alone, a value holding a line feed torn after it, a
// hand edit): readers refuse the file and no writer cuts it.
bool HistTailCanBeRecord(std::string_view Tail);

// ---- Appending ----

// What HistAppend answers for Item on a handle of File when it refuses the
// record before writing anything, whatever the file holds: 106, 109, 105, or
// 108 for a product record whose master record cannot be stored. 0 when
// HistAppend would go on to write. Item is only read.
int HistAppendRefusal(const HIST__ITEM* Item, const HIST__FILE* File);

// ---- Handles ----

// What HistOpen allocates: the public handle first, then what appending
// needs to know beyond it. HistClose frees it as the handle.
struct HistHandle {
    HIST__CB cb;
    // Opened for appending while the file was missing: the first append
    // creates it, with its record in it.
    bool create;
};

// ---- Large blocks ----

// Memory for a block that may be large (a file's content, the header fields
// of its records): from the heap when small, otherwise mapped in large pages
// where the system has them. A one-shot reader of a long history otherwise
// spends more time faulting fresh memory in, page by page, than reading the
// file. Freed large blocks are kept, up to a bound, for the next block of
// the same length: a process that loads one history after another faults
// their pages in once. Null when memory runs out; HistBigFree takes the size
// asked for.
char* HistBigAlloc(size_t Bytes);
void HistBigFree(void* Block, size_t Bytes);

template <class T>
struct HistBigAllocator {
    using value_type = T;
    HistBigAllocator() = default;
    template <class U>
    HistBigAllocator(const HistBigAllocator<U>&) {}
    T* allocate(size_t N) {
        if (N > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = HistBigAlloc(N * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* P, size_t N) { HistBigFree(P, N * sizeof(T)); }
    template <class U>
    bool operator==(const HistBigAllocator<U>&) const {
        return true;
    }
};

// ---- The record's fields ----

// One field of a stored record: its key and the member of HIST__ITEM it
// fills. Exactly one of the three members is set: a number of the fixed
// header, a text value, or a list whose every item is stored under the key.
struct HistField {
    std::string_view key;
    int HIST__ITEM::*number;
    char* HIST__ITEM::*text;
    char** HIST__ITEM::*list;
    // A number the reader may find absent takes the value `absent`; the
    // others must be there. The writer writes every number.
    bool optional;
    int absent;
};

// Every field of a record in the order of the file: the writer writes them
// in this order, the reader reads them in it, and releasing a record frees
// its text and list members.
inline constexpr HistField kHistFields[] = {
    {"SP", &HIST__ITEM::ServicePack, nullptr, nullptr, false, 0},
    {"N", &HIST__ITEM::Number, nullptr, nullptr, false, 0},
    {"T", &HIST__ITEM::Type, nullptr, nullptr, false, 0},
    {"O", &HIST__ITEM::Operation, nullptr, nullptr, false, 0},
    {"ST", &HIST__ITEM::Status, nullptr, nullptr, true, HIST_STATUS_T},
    {"UN", nullptr, &HIST__ITEM::UserName, nullptr, false, 0},
    {"TL", nullptr, &HIST__ITEM::TargetLocation, nullptr, false, 0},
    {"BL", nullptr, &HIST__ITEM::BackupLocation, nullptr, false, 0},
    {"BI", nullptr, &HIST__ITEM::BespokeID, nullptr, false, 0},
    {"C", nullptr, &HIST__ITEM::Comment, nullptr, false, 0},
    {"D", nullptr, &HIST__ITEM::Date, nullptr, false, 0},
    {"T", nullptr, &HIST__ITEM::Time, nullptr, false, 0},
    {"FD", nullptr, nullptr, &HIST__ITEM::FixDetails, false, 0},
    {"FF", nullptr, nullptr, &HIST__ITEM::FaultsFixed, false, 0},
    {"RF", nullptr, nullptr, &HIST__ITEM::RequiredFixes, false, 0},
};

// ---- Reader ----

// The header fields of a file's records (HistFields: the face's), in file order.
using HistFieldList = std::vector<HistFields, HistBigAllocator<HistFields>>;

// What HistLoadHeaders keeps of a release file: the record headers the flat
// queries need, without a string allocated per field. Records are in file
// order.
class HistHeaders {
  public:
    HistFieldList fields;

    // Status and target location of the records a release's version is
    // read from (types PR, SP and SS); other records keep neither.
    struct Version {
        size_t index;  // the record's place in fields
        int status;
        std::string location;  // empty when the record has none
    };
    // The entry of record i, or null when it keeps none.
    const Version* VersionOf(size_t I) const;

    // Date and time of record i for the selection's trace: kept only while
    // tracing; null otherwise, and for a record without them.
    const char* DateOf(size_t I) const;
    const char* TimeOf(size_t I) const;

  private:
    friend struct HeaderSink;
    std::vector<Version> versions_;  // in record order
    struct Stamp {
        std::string date, time;
        bool hasDate = false, hasTime = false;
    };
    std::vector<Stamp> stamps_;  // one per record, while tracing
};

// Reads File's release file as HistOpen(File, HIST_MODE_READ, 1) does, with
// the same trace, and keeps the header fields of its records: the same result
// code, and on HIST_ERR_FORMAT the same records as far as a loaded handle
// holds them.
int HistLoadHeaders(const HIST__FILE* File, HistHeaders& Out);

}  // namespace qmxhist

// The library's sources and its own tests name them unqualified.
using namespace qmxhist;
