// Library-internal declarations shared by the sources of the history store.
// Not installed, not exported: everything here is hidden in the shared build.
#ifndef QMXHIST_HIST_INTERNAL_H
#define QMXHIST_HIST_INTERNAL_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "qmxhist.h"

// Library-wide trace switch (HistSetDebug). Trace lines go to stdout.
extern int HistDebug;

// printf to stdout when HistDebug is set.
void HistTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Flavour (one file per build: flavour_posix.cpp / flavour_windows.cpp) ----

// Writes the base directory of the store into PathBuf (Size bytes).
// 0 on success; non-zero when the base directory cannot be determined or does
// not fit (PathBuf is then the empty string).
int GetBaseDirectory(char* PathBuf, size_t Size);
// Separator placed between the parts of a store path.
const char* HistSeparator();
// Permissions of a newly created history file (before the umask, which
// HistOpen sets to 0).
mode_t HistNewFileMode();
// Permissions of a directory created by HistInstall.
mode_t HistNewDirMode();
// True when the flat interface answers 114 for a type name that is not in
// TypeTrans; false when it goes on with the type -1.
bool HistUnknownTypeIsError();

// ---- Paths ----

// True when Name can name a history file: not null, shorter than
// HIST_MAX_NAME bytes, and without "/" or "\" (a name is never a path).
bool HistValidProductName(const char* Name);
// Writes the path of File's history file into Buf (Size bytes, at least
// HIST_PATH_SIZE is always enough). 0 on success; HIST_ERR_OPEN when the
// name is not a valid product name or the path does not fit.
int GetFilePath(char* Buf, size_t Size, const HIST__FILE* File);
// Writes the history directory (base/Veldmark/history) into Buf.
// 0 on success, non-zero as GetBaseDirectory.
int GetHistoryDirectory(char* Buf, size_t Size);
// Sets the master identity ("Master", 0, 0); the name is a constant.
void GetMasterFile(HIST__FILE* File);

// ---- Strings and lists ----

// malloc'd copy of s (null for null, or when memory runs out).
char* HistStrDup(const char* s);
char* HistStrDup(std::string_view s);
// Releases every string of a null-terminated list, then the list; null is ignored.
void FreeArray(char** List);
// Status letter for a status code: 'T', 'V', 'U', 'B', or ' '.
char HistStatusLetter(int Status);
// True when s can be stored as a text value and read back unchanged:
// at most HIST_MAX_VALUE bytes and no BEL.
bool HistValueStorable(const char* s);

// ---- Pointer array ----

// Appends Count elements at once: the same result as Count HistDaAppend
// calls (the same CLen included), with a single reallocation. False, with
// the array unchanged, when memory runs out.
bool HistDaAppendMany(HIST_DYN__ARRAY* Dyn, void* const* Elements, size_t Count);

// ---- Scanning (the rules of scanf's %d, without its undefined overflow) ----

// Reads a decimal int at s[pos]: leading white space, an optional sign, at
// least one digit. On success stores it in out, advances pos past it and
// returns true; a value outside int is not read. On failure pos is unchanged.
bool HistScanInt(std::string_view s, size_t& pos, int& out);

// ---- Reader ----

// Parses Size bytes of file content into CB's ItemArray (appending).
// 0 or HIST_ERR_FORMAT; on failure the records parsed so far stay in CB.
int BuildItemList(HIST__CB* CB, std::string_view Buf);

#endif  // QMXHIST_HIST_INTERNAL_H
