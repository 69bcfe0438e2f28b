// The history store's face for the project's own programs (the qmxhist tool
// and what runs its sources): what a program that looks after a store needs
// beyond qmxhist.h, with the library's own rules, so that no program states
// one of them a second time. Where the store's files lie, whether its folders
// and files can be trusted, what a check of one file finds, and how a fix and
// a status are spelled.
//
// Not installed and not exported: a program using it links libqmxhist.a
// through the CMake target qmxhist_face. Stable for those programs: a change
// here is a change to them too. The library declares these names here and
// nowhere else; the rest of it stays in hist/src, out of their reach.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "qmxhist.h"

namespace qmxhist {

// ---- Where the store's files lie ----

// Writes the base directory of the store into PathBuf (Size bytes).
// 0 on success; non-zero when the base directory cannot be determined or does
// not fit (PathBuf is then the empty string).
int GetBaseDirectory(char* PathBuf, size_t Size);
// Writes the history directory (base/Veldmark/history) into Buf.
// 0 on success, non-zero as GetBaseDirectory.
int GetHistoryDirectory(char* Buf, size_t Size);
// Sets the master identity ("Master", 0, 0); the name is a constant.
void GetMasterFile(HIST__FILE* File);
// Writes the path of File's history file into Buf (Size bytes, at least
// HIST_PATH_SIZE is always enough). 0 on success; HIST_ERR_OPEN when the
// name is not a valid product name or the path does not fit.
int GetFilePath(char* Buf, size_t Size, const HIST__FILE* File);
// Where File's history file lies: the name inside the history folder.
// 0, or HIST_ERR_OPEN as GetFilePath.
int GetFileName(char* Buf, size_t Size, const HIST__FILE* File);
// True when Name is the master pseudo-product in any spelling (its files
// are named as the master file's are). Callers cannot open it for appending
// nor record anything for it; only the library writes the master file.
bool HistReservedProduct(const char* Name);
// The store's lock file, in the vendor folder beside the history folder.
inline constexpr const char* kHistLockName = "history.lock";

// ---- Trust (nothing followed, nothing waited on) ----

// True when Uid may own the store: root, or the effective user (a user's
// own store, under QMXHIST_BASEDIR).
bool HistTrustedOwner(uid_t Uid);
// Opens the history folder: the base directory as named, the folders below
// it without following a link, each checked on its descriptor before the
// next is opened from it. Each must belong to a trusted owner (see
// HistTrustedOwner) and be writable by no one else; otherwise -1 with errno
// EPERM and a line on stderr naming the folder and its owner or mode.
// kLoose lets group- or other-writable folders below the base through, for
// -k to tighten; kNone checks nothing, for --check to name what it finds.
// *Vendor (when not null) is then open on the folder above. -1 with errno
// set.
enum class HistFolderCheck { kStrict, kLoose, kNone };
int HistOpenStoreFolders(int* Vendor, HistFolderCheck Check);
// The history folder for readers and writers, checked in full.
int HistOpenHistoryFolder();
// True when the file open on Fd has a single link and belongs to the owner
// of the folder Dir: the store's own, whatever its mode. False with errno
// EPERM (or fstat's) otherwise.
bool HistTrustedFile(int Dir, int Fd);

// ---- Checking a store file ----

// The numeric fields of a record that the selection rules look at.
struct HistFields {
    int type;
    int op;
    int sp;
    int num;
};

// What a check of one store file found, record by record, with the reader's
// own parser: the records that parse (with the line each starts on), the
// ones that do not and why, and the bytes after the last line feed, which
// readers leave alone (a writer that died, or a hand edit).
struct HistFileCheck {
    struct stat st;  // of the file as it was opened
    struct Good {
        size_t line;
        HistFields fields;
    };
    struct Bad {
        size_t line;
        std::string why;
    };
    std::vector<Good> records;
    std::vector<Bad> bad;
    size_t tailLine = 0;       // the line the bytes after the last line feed are on
    size_t tailBytes = 0;      // how many there are; 0 when the file ends in one
    bool tailIsRecord = true;  // they can be the start of one record as the writer writes it
};
// Opens the store file Name in the folder Dir as readers do (no link
// followed, no FIFO waited on, read whole under the shared lock) and checks
// every record of it, going on after one that does not parse from the next
// line. 0, or -1 with errno set when the file cannot be opened or read.
int HistCheckFile(int Dir, const char* Name, HistFileCheck& Out);

// ---- Values as the store spells them ----

// Status letter for a status code: 'T', 'V', 'U', 'B', or ' '.
char HistStatusLetter(int Status);
// True when S can be stored as a text value and read back unchanged:
// at most HIST_MAX_VALUE bytes and no BEL, line feed or carriage return.
bool HistValueStorable(const char* S);
// Reads a fix reference "major.minor.sp.num" into Values; further text after
// the fourth number is ignored. A number outside int names no fix (read as
// it wraps, it would name another one): false, as for a malformed reference.
bool HistParseFixRef(const char* Ref, int (&Values)[4]);
// A fix reference as the store writes it: "%d.%d.%d.%04d".
std::string HistFixRef(int Major, int Minor, int Sp, int Num);

}  // namespace qmxhist
