// Appending records, and the master file that follows every product record.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/durable.h"
#include "hist_internal.h"

namespace {

bool Empty(const char* S) {
    return S == nullptr || S[0] == '\0';
}

bool KnownOperation(int Operation) {
    return Operation == HIST_OP_INSTALL || Operation == HIST_OP_UNINSTALL;
}

int AppendItem(HIST__CB* Handle, HIST__ITEM* Item);

// The damage a writer finds after a file's last line feed: the file does
// not read, and is not written to.
int DamagedTail() {
    HistTrace("Bytes after the last line feed are no record: not cut\n");
    return HIST_ERR_FORMAT;
}

// "<ID>=<String>\a"; an empty or absent value is not written at all.
void Append(std::string& Buf, std::string_view ID, const char* String) {
    if (Empty(String)) return;
    Buf.append(ID).append("=").append(String).append("\a");
}

// Every value must read back as written; otherwise nothing is written.
bool RecordStorable(const HIST__ITEM* Item) {
    for (const HistField& f : kHistFields) {
        if (f.text != nullptr && !HistValueStorable(Item->*f.text)) return false;
        if (f.list == nullptr || Item->*f.list == nullptr) continue;
        for (char** p = Item->*f.list; *p != nullptr; ++p) {
            if (!HistValueStorable(*p)) return false;
        }
    }
    return true;
}

// The record's line: every field of kHistFields in its order, numbers
// always, an empty or absent text value not at all, a list as one field per
// item.
std::string Serialise(const HIST__ITEM* Item) {
    std::string buf;
    buf.reserve(1000);
    for (const HistField& f : kHistFields) {
        if (f.number != nullptr) {
            buf.append(f.key).append("=").append(std::to_string(Item->*f.number)).append("\a");
        } else if (f.text != nullptr) {
            Append(buf, f.key, Item->*f.text);
        } else if (Item->*f.list != nullptr) {
            for (char** p = Item->*f.list; *p != nullptr; ++p) Append(buf, f.key, *p);
        }
    }
    buf.push_back('\n');
    return buf;
}

// A record longer than any torn tail a writer may cut; errno tells why.
bool RecordTooLong(const std::string& Rec) {
    if (Rec.size() <= kHistMaxRecord) return false;
    HistTrace("Record of %zu bytes is longer than %zu\n", Rec.size(), kHistMaxRecord);
    errno = EFBIG;
    return true;
}

// A record is one write call, in a new file as in an old one: readers and
// appenders see it whole or not at all, and a short write is a failure that
// is cut back, never followed by a second write past a size limit. False
// with errno set.
bool WriteRecordBytes(int Fd, const std::string& Rec) {
    return qmx::common::WriteOnce(Fd, Rec) == 0;
}

// Cuts off what follows the last line feed when it is a record whose writer
// died part way, which nobody was told was written: bytes that can be the
// start of one record, and no more than one record can be. Anything else
// there is damage that no writer may cut (it may hold whole records): the
// file is left as it is. Under the write lock. HIST_OK with *Size the length
// of the file afterwards, HIST_ERR_FORMAT for damage, or HIST_ERR_WRITE with
// errno set.
int CutTornTail(int Fd, off_t* Size) {
    struct stat st;
    if (::fstat(Fd, &st) != 0) return HIST_ERR_WRITE;
    const off_t end = st.st_size;
    *Size = end;
    char last;
    if (end == 0) return HIST_OK;
    if (::pread(Fd, &last, 1, end - 1) != 1) return HIST_ERR_WRITE;
    if (last == '\n') return HIST_OK;
    // A torn record is shorter than kHistMaxRecord: the line feed before it
    // lies within that many bytes of the end, or the file is no longer.
    const size_t window =
        end < static_cast<off_t>(kHistMaxRecord) ? static_cast<size_t>(end) : kHistMaxRecord;
    std::string buf(window, '\0');
    if (::pread(Fd, buf.data(), window, end - static_cast<off_t>(window)) !=
        static_cast<ssize_t>(window))
        return HIST_ERR_WRITE;
    const size_t lf = buf.rfind('\n');
    if (lf == std::string::npos && static_cast<off_t>(window) < end) return DamagedTail();
    const size_t from = lf == std::string::npos ? 0 : lf + 1;
    if (!HistTailCanBeRecord(std::string_view(buf).substr(from))) return DamagedTail();
    const off_t keep = end - static_cast<off_t>(window - from);
    HistTrace("Cutting off a torn record of %lld bytes\n", static_cast<long long>(end - keep));
    if (::ftruncate(Fd, keep) != 0) return HIST_ERR_WRITE;
    *Size = keep;
    return HIST_OK;
}

// Cuts the file back to Size after a record that failed, keeping errno: the
// caller was told nothing was written, so nothing may stay. Where even that
// fails, the next writer cuts a torn tail; a whole record it cannot tell.
void CutBack(int Fd, off_t Size) {
    int err = errno;
    if (::ftruncate(Fd, Size) == 0) qmx::common::SyncData(Fd);
    errno = err;
}

// One write of the whole record, under the write lock, made durable. A
// short write or a failed sync is a failure, and the record is cut off
// again. *Before (may be null) is the file's length before the record.
int WriteRecord(int Fd, const std::string& Rec, off_t* Before = nullptr) {
    off_t size = 0;
    if (int rc = CutTornTail(Fd, &size); rc != HIST_OK) {
        if (rc == HIST_ERR_WRITE) HistTrace("Write failed %d\n", errno);
        return rc;
    }
    if (Before != nullptr) *Before = size;
    // An append changes only data and size: fdatasync is enough.
    if (!WriteRecordBytes(Fd, Rec) || !qmx::common::SyncData(Fd)) {
        HistTrace("Write failed %d\n", errno);
        CutBack(Fd, size);
        return HIST_ERR_WRITE;
    }
    return HIST_OK;
}

// The result of writing a new file: done, or the name was taken meanwhile.
constexpr int kNameTaken = -2;

// A temporary file in Dir for a new file Name. A new file is linked in,
// never renamed over a name (that would replace a file made meanwhile), so
// an anonymous file serves where the file system has them, which even a
// killed process leaves nothing of; otherwise a named one, removed again on
// every path, and hidden (".NAME.xxxxxx") as the store's own.
bool OpenTemporary(int Dir, const char* Name, qmx::common::TempFile& Tmp) {
    return Tmp.CreateAnonymous(Dir, O_RDWR, HistNewFileMode()) ||
           Tmp.CreateFor(Dir, std::string(".") + Name, HistNewFileMode());
}

// Takes back a file this writer linked in as Name and holds open on Fd: its
// content goes first, so that even if its name stays (or comes back after a
// crash) no reader finds the record in it, then its name. errno is kept.
void RemoveCreated(int Dir, const char* Name, int Fd) {
    int err = errno;
    if (::ftruncate(Fd, 0) == 0) qmx::common::SyncData(Fd);
    if (qmx::common::NamesFile(Dir, Name, Fd) && ::unlinkat(Dir, Name, 0) == 0)
        qmx::common::SyncFolder(Dir);
    errno = err;
}

// A new file appears with its first record in it or not at all: the record
// is written to a temporary file, synced, linked into place, and the folder
// synced (a link that may not outlive a crash is taken back, unless
// Restoring: a file put back stays, durable or not). Under the store's
// lock. 0 with *Fd open on the new file, kNameTaken when the name is taken,
// or HIST_ERR_WRITE.
int CreateWithRecord(int Dir, const char* Name, const std::string& Rec, int* Fd,
                     bool Restoring = false) {
    qmx::common::TempFile tmp;
    int rc = HIST_ERR_WRITE;
    if (!OpenTemporary(Dir, Name, tmp)) {
        HistTrace("Create failed %d\n", errno);
    } else if (!tmp.SetMode(HistNewFileMode()) || !WriteRecordBytes(tmp.fd(), Rec) || !tmp.Sync()) {
        HistTrace("Write failed %d\n", errno);
    } else if (!tmp.LinkTo(Name)) {
        if (errno == EEXIST) rc = kNameTaken;
        HistTrace("Link failed %d\n", errno);
    } else {
        rc = HIST_OK;
    }
    int err = errno;
    if (rc == HIST_OK) {
        const int fd = tmp.ReleaseFd();
        tmp.Discard();  // the temporary name, if it has one
        if (!qmx::common::SyncFolder(Dir) && !Restoring) {
            err = errno;
            HistTrace("Sync failed %d\n", err);
            RemoveCreated(Dir, Name, fd);
            ::close(fd);
            rc = HIST_ERR_WRITE;
        } else {
            // Later appends through the handle add to the end.
            ::fcntl(fd, F_SETFL, O_APPEND);
            *Fd = fd;
        }
    }
    errno = err;
    return rc;
}

// The file Name in Dir, under the store's lock, starting from the handle's
// descriptor Fd (-1 for none): a file removed or replaced since it was opened
// is left for the one named now. 0 with *Fd open on it; ENOENT in errno when
// there is no file.
int OpenNamed(int Dir, const char* Name, int* Fd) {
    if (*Fd >= 0 && qmx::common::NamesFile(Dir, Name, *Fd)) return 0;
    if (*Fd >= 0) ::close(*Fd);
    *Fd = HistOpenStoreFile(Dir, Name, O_RDWR | O_APPEND);
    return *Fd >= 0 ? 0 : -1;
}

// The history folder with the store's lock taken for writing: -1 (errno
// set) when either cannot be had.
int OpenLockedFolder(HistStoreLock& Lock) {
    int dir = HistOpenHistoryFolder();
    if (dir >= 0 && Lock.Write(dir) != 0) {
        int err = errno;
        ::close(dir);
        errno = err;
        dir = -1;
    }
    if (dir < 0) HistTrace("Write failed %d\n", errno);
    return dir;
}

// Appends rec to the handle's file under the store's lock, creating the
// file with rec in it when the handle may and the file is missing.
int AppendToFile(HIST__CB* Handle, const std::string& Rec) {
    char name[HIST_PATH_SIZE];
    if (GetFileName(name, sizeof name, &Handle->Details) != 0) return HIST_ERR_WRITE;
    HistStoreLock lock;
    int dir = OpenLockedFolder(lock);
    if (dir < 0) return HIST_ERR_WRITE;
    int rc = HIST_ERR_WRITE;
    int fd = Handle->FD;
    Handle->FD = -1;
    if (OpenNamed(dir, name, &fd) == 0) {
        rc = WriteRecord(fd, Rec);
        Handle->FD = fd;
    } else if (errno != ENOENT || !reinterpret_cast<HistHandle*>(Handle)->create) {
        HistTrace("Write failed %d\n", errno);
    } else {
        rc = CreateWithRecord(dir, name, Rec, &Handle->FD);
        if (rc == kNameTaken) rc = HIST_ERR_WRITE;
    }
    int err = errno;
    ::close(dir);
    errno = err;
    return rc;
}

// The master's record of a product record on Handle's release.
std::string MasterRecord(const HIST__CB* Handle, const HIST__ITEM* UItem) {
    HIST__ITEM rec;
    std::memset(&rec, 0, sizeof rec);
    char target[50];
    std::snprintf(target, sizeof target, "%d.%d", UItem->ServicePack, UItem->Number);
    rec.TargetLocation = target;
    rec.ServicePack = Handle->Details.Major;
    rec.Number = Handle->Details.Minor;
    rec.Type = 0;
    rec.Status = 0;
    rec.Operation = UItem->Operation;
    rec.UserName = UItem->UserName;
    rec.Date = UItem->Date;
    rec.Time = UItem->Time;
    rec.Comment = Handle->Details.Name;
    return Serialise(&rec);
}

// A store file open for writing under the store's lock, or known to be
// missing.
struct LockedFile {
    int fd = -1;
    bool missing = false;
    LockedFile() = default;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens Name in Dir for writing, starting from the descriptor Fd (-1 for
// none): true with the file open or known missing, false with errno set.
bool OpenForWriting(int Dir, const char* Name, int Fd, LockedFile& Out) {
    Out.fd = Fd;
    if (OpenNamed(Dir, Name, &Out.fd) == 0) return true;
    Out.missing = errno == ENOENT;
    return Out.missing;
}

// Appends rec to the locked file, or creates it with rec when it is
// missing. *Before is the length to cut back to (-1: the file was created).
int WriteLocked(int Dir, const char* Name, LockedFile& File, const std::string& Rec,
                off_t* Before) {
    *Before = -1;
    if (!File.missing) return WriteRecord(File.fd, Rec, Before);
    int rc = CreateWithRecord(Dir, Name, Rec, &File.fd);
    if (rc == HIST_OK) File.missing = false;
    return rc;
}

// Takes back a record that WriteLocked wrote, under the same lock.
void TakeBack(int Dir, const char* Name, LockedFile& File, off_t Before) {
    int err = errno;
    if (Before >= 0) {
        CutBack(File.fd, Before);
    } else {
        RemoveCreated(Dir, Name, File.fd);
    }
    errno = err;
}

// The names a product record touches: the master file, and the release's
// file by name and by path.
struct ProductFiles {
    char master[HIST_PATH_SIZE];
    char name[HIST_PATH_SIZE];
    char path[HIST_PATH_SIZE];
};

bool NameProductFiles(const HIST__CB* Handle, ProductFiles& Files) {
    HIST__FILE masterFile;
    GetMasterFile(&masterFile);
    return GetFileName(Files.master, sizeof Files.master, &masterFile) == 0 &&
           GetFileName(Files.name, sizeof Files.name, &Handle->Details) == 0 &&
           GetFilePath(Files.path, sizeof Files.path, &Handle->Details) == 0;
}

// Installs the release, both files locked: the master's record, then the
// release's; the master's is taken back when the release's fails.
int InstallRelease(HIST__CB* Handle, int Dir, const ProductFiles& Files, LockedFile& Mfile,
                   LockedFile& Rfile, const std::string& MasterRec, const std::string& Rec) {
    off_t masterBefore = -1;
    int rc = WriteLocked(Dir, Files.master, Mfile, MasterRec, &masterBefore);
    if (rc == kNameTaken) return rc;
    if (rc != HIST_OK) return HIST_ERR_MASTER;
    off_t releaseBefore = -1;
    rc = WriteLocked(Dir, Files.name, Rfile, Rec, &releaseBefore);
    if (rc != HIST_OK) {
        TakeBack(Dir, Files.master, Mfile, masterBefore);
        return rc;
    }
    // Later appends through the handle go to the file it now names.
    Handle->FD = Rfile.fd;
    Rfile.fd = -1;
    return rc;
}

// Puts back the release file that a removal unlinked and cannot complete:
// its content, still open on Fd, in a new file of the same name. errno is
// kept. Where even that fails, the release reads as not installed (its
// file is missing), as after a removal that died between the two files.
void PutBack(int Dir, const char* Name, int Fd) {
    int err = errno;
    struct stat st;
    std::string content;
    bool read = ::fstat(Fd, &st) == 0;
    if (read) {
        content.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (read && got < content.size()) {
            const ssize_t n =
                ::pread(Fd, content.data() + got, content.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            read = n > 0;
            if (read) got += static_cast<size_t>(n);
        }
    }
    int fd = -1;
    if (read && CreateWithRecord(Dir, Name, content, &fd, true) == HIST_OK) {
        ::close(fd);
    } else {
        HistTrace("Could not put back %s %d\n", Name, errno);
    }
    errno = err;
}

// Removes the release, both files locked: its file goes (durably), then the
// master's record is written. When either fails the file is put back.
int RemoveRelease(int Dir, const ProductFiles& Files, LockedFile& Mfile, const LockedFile& Rfile,
                  const std::string& MasterRec) {
    if (!Rfile.missing) {
        HistTrace("Unlink %s", Files.path);
        if (::unlinkat(Dir, Files.name, 0) != 0) return HIST_ERR_WRITE;
        if (!qmx::common::SyncFolder(Dir)) {
            HistTrace("Sync failed %d\n", errno);
            PutBack(Dir, Files.name, Rfile.fd);
            return HIST_ERR_WRITE;
        }
    }
    off_t masterBefore = -1;
    const int rc = WriteLocked(Dir, Files.master, Mfile, MasterRec, &masterBefore);
    if (rc == kNameTaken) return rc;
    if (rc == HIST_OK) return rc;
    if (!Rfile.missing) PutBack(Dir, Files.name, Rfile.fd);
    return HIST_ERR_MASTER;
}

// One attempt under the store's lock: both files opened, the master first,
// then written; kNameTaken when a file was created meanwhile.
int WriteProductLocked(HIST__CB* Handle, int Dir, const ProductFiles& Files, bool Install,
                       const std::string& MasterRec, const std::string& Rec) {
    LockedFile mfile;
    if (!OpenForWriting(Dir, Files.master, -1, mfile)) {
        HistTrace("Write failed %d\n", errno);
        return HIST_ERR_MASTER;
    }
    LockedFile rfile;
    const int handleFd = Handle->FD;
    Handle->FD = -1;
    if (!OpenForWriting(Dir, Files.name, handleFd, rfile) ||
        (Install && rfile.missing && !reinterpret_cast<HistHandle*>(Handle)->create)) {
        if (rfile.missing) errno = ENOENT;
        HistTrace("Write failed %d\n", errno);
        return HIST_ERR_WRITE;
    }
    if (Install) return InstallRelease(Handle, Dir, Files, mfile, rfile, MasterRec, Rec);
    return RemoveRelease(Dir, Files, mfile, rfile, MasterRec);
}

// A product record and the master's record of it, as one change that every
// report sees whole or not at all, written under the store's lock. An install writes the master's
// record, then the release's, and takes the master's back when the release's fails; an uninstall
// removes the release's file, then writes the master's record. A master record naming a release
// whose file is missing reads as not installed, so a writer that dies between the two leaves the
// release not installed, and a later install starts a new file.
int AppendProduct(HIST__CB* Handle, const HIST__ITEM* Item, const std::string& Rec) {
    ProductFiles files;
    if (!NameProductFiles(Handle, files)) return HIST_ERR_MASTER;
    std::string masterRec;
    try {
        masterRec = MasterRecord(Handle, Item);
    } catch (...) {
        return HIST_ERR_MASTER;  // out of memory: nothing written
    }
    HistStoreLock lock;
    int dir = OpenLockedFolder(lock);
    if (dir < 0) return HIST_ERR_MASTER;
    const bool install = Item->Operation == HIST_OP_INSTALL;
    int rc = HIST_ERR_MASTER;
    for (int tries = 0; tries < 100; ++tries) {
        rc = WriteProductLocked(Handle, dir, files, install, masterRec, Rec);
        if (rc != kNameTaken) break;  // created meanwhile: opened next time
    }
    int err = errno;
    ::close(dir);
    errno = err;
    return rc;
}

}  // namespace

int qmxhist::HistAppendRefusal(const HIST__ITEM* Item, const HIST__FILE* File) {
    if (HistReservedProduct(File->Name)) return HIST_ERR_OPEN;
    if (!HistKnownType(Item->Type)) return HIST_ERR_TYPE;
    if (!KnownOperation(Item->Operation)) return HIST_ERR_OPERATION;
    if ((Item->Type == HIST_TYPE_SS || Item->Type == HIST_TYPE_SE || Item->Type == HIST_TYPE_CU) &&
        Item->Operation == HIST_OP_UNINSTALL) {
        return HIST_ERR_OPERATION;
    }
    HIST__ITEM stored = *Item;
    if (Empty(stored.Date)) {
        // The append stamps its own date and time, of this length.
        stored.Date = const_cast<char*>("dd/mm/yy");
        stored.Time = const_cast<char*>("HH:MM");
    } else if (Empty(stored.Time)) {
        return HIST_ERR_NO_TIME;
    }
    if (!RecordStorable(&stored)) return HIST_ERR_WRITE;
    try {
        if (RecordTooLong(Serialise(&stored))) return HIST_ERR_WRITE;
    } catch (...) {
        return HIST_ERR_WRITE;  // out of memory: it will not be written either
    }
    // A product record is followed by a master record naming the product.
    if (Item->Type == HIST_TYPE_PR && !HistValueStorable(File->Name)) return HIST_ERR_MASTER;
    return HIST_OK;
}

int HistAppend(HIST__CB* Handle, HIST__ITEM* Item) {
    if (Handle == nullptr || Item == nullptr) return HIST_ERR_WRITE;
    // Only the library writes the master file (a handle on it can only have
    // been opened for reading); a record of a type outside the table could
    // never be selected or removed again.
    if (HistReservedProduct(Handle->Details.Name)) return HIST_ERR_OPEN;
    if (!HistKnownType(Item->Type)) return HIST_ERR_TYPE;
    return AppendItem(Handle, Item);
}

namespace {

// HistAppend once the record's product and type are known to be writable by
// the caller.
int AppendItem(HIST__CB* Handle, HIST__ITEM* Item) {
    // An operation that is neither would be read back as a removal.
    if (!KnownOperation(Item->Operation)) return HIST_ERR_OPERATION;
    if ((Item->Type == HIST_TYPE_SS || Item->Type == HIST_TYPE_SE || Item->Type == HIST_TYPE_CU) &&
        Item->Operation == HIST_OP_UNINSTALL) {
        return HIST_ERR_OPERATION;
    }

    if (Empty(Item->Date)) {
        // The zone is read once per process: calling tzset() on every append
        // makes glibc free and rebuild its zone strings each time, under a
        // lock that ThreadSanitizer cannot see, so threads appending at once
        // show as a race.
        static const bool zoneRead = (tzset(), true);
        (void)zoneRead;
        time_t now = std::time(nullptr);
        struct tm local;
        char date[255] = "";
        char time[255] = "";
        if (localtime_r(&now, &local) != nullptr) {
            std::strftime(date, sizeof date, "%d/%m/%y", &local);
            std::strftime(time, sizeof time, "%H:%M", &local);
        }
        Item->Date = HistStrDup(date);
        Item->Time = HistStrDup(time);
    }
    if (Empty(Item->Time)) return HIST_ERR_NO_TIME;

    // Refuse before anything (the master record included) is written.
    if (!RecordStorable(Item)) return HIST_ERR_WRITE;

    try {
        const std::string rec = Serialise(Item);
        if (RecordTooLong(rec)) return HIST_ERR_WRITE;
        if (Item->Type == HIST_TYPE_PR) return AppendProduct(Handle, Item, rec);
        return AppendToFile(Handle, rec);
    } catch (...) {
        // Out of memory while building the record: nothing was written.
        return HIST_ERR_WRITE;
    }
}

}  // namespace
