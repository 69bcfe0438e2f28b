// Appending records, and the master file that follows every product record.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "hist_internal.h"

namespace {

bool Empty(const char* s) {
    return s == nullptr || s[0] == '\0';
}

// "<ID>=<String>\a"; an empty or absent value is not written at all.
void Append(std::string& buf, const char* ID, const char* String) {
    if (Empty(String)) return;
    buf.append(ID).append("=").append(String).append("\a");
}

void AppendArray(std::string& buf, const char* ID, char** List) {
    if (List == nullptr) return;
    for (char** p = List; *p != nullptr; ++p) Append(buf, ID, *p);
}

bool ListStorable(char** List) {
    if (List == nullptr) return true;
    for (char** p = List; *p != nullptr; ++p) {
        if (!HistValueStorable(*p)) return false;
    }
    return true;
}

// Every value must read back as written; otherwise nothing is written.
bool RecordStorable(const HIST__ITEM* Item) {
    return HistValueStorable(Item->UserName) && HistValueStorable(Item->TargetLocation) &&
           HistValueStorable(Item->BackupLocation) && HistValueStorable(Item->BespokeID) &&
           HistValueStorable(Item->Comment) && HistValueStorable(Item->Date) &&
           HistValueStorable(Item->Time) && ListStorable(Item->FixDetails) &&
           ListStorable(Item->FaultsFixed) && ListStorable(Item->RequiredFixes);
}

std::string Serialise(const HIST__ITEM* Item) {
    std::string buf;
    buf.reserve(1000);
    char header[200];
    std::snprintf(header, sizeof header, "SP=%d\aN=%d\aT=%d\aO=%d\aST=%d\a", Item->ServicePack,
                  Item->Number, Item->Type, Item->Operation, Item->Status);
    buf.append(header);
    Append(buf, "UN", Item->UserName);
    Append(buf, "TL", Item->TargetLocation);
    Append(buf, "BL", Item->BackupLocation);
    Append(buf, "BI", Item->BespokeID);
    Append(buf, "C", Item->Comment);
    Append(buf, "D", Item->Date);
    Append(buf, "T", Item->Time);
    AppendArray(buf, "FD", Item->FixDetails);
    AppendArray(buf, "FF", Item->FaultsFixed);
    AppendArray(buf, "RF", Item->RequiredFixes);
    buf.push_back('\n');
    return buf;
}

// Errors that mean the data may not have reached the disk; a file system
// that cannot sync at all is not one of them.
bool SyncFailed(int fd) {
    if (::fdatasync(fd) == 0) return false;
    return errno == EIO || errno == ENOSPC || errno == EDQUOT;
}

// One write of the whole record. A short write is a failure; its partial
// bytes are cut off again when nothing was appended after them, so the file
// stays readable.
int WriteRecord(int fd, const std::string& rec) {
    ssize_t n;
    do {
        n = ::write(fd, rec.data(), rec.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        HistTrace("Write failed %d\n", errno);
        return HIST_ERR_WRITE;
    }
    if (static_cast<size_t>(n) < rec.size()) {
        int err = errno;
        off_t end = ::lseek(fd, 0, SEEK_CUR);  // just past our bytes (append mode)
        struct stat st;
        if (end >= n && ::fstat(fd, &st) == 0 && st.st_size == end) {
            if (::ftruncate(fd, end - n) != 0) {
                // Leave the file as it is; the caller still hears of the failure.
            }
        }
        HistTrace("Write failed %d\n", err);
        return HIST_ERR_WRITE;
    }
    if (SyncFailed(fd)) {
        HistTrace("Write failed %d\n", errno);
        return HIST_ERR_WRITE;
    }
    return HIST_OK;
}

int UpdateMaster(HIST__CB* Handle, HIST__ITEM* UItem) {
    HIST__FILE master;
    GetMasterFile(&master);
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

    HIST__CB* mcb = nullptr;
    int rc = HistOpen(&mcb, &master, HIST_MODE_APPEND, 0);
    if (rc != 0) {
        HistClose(mcb);
        return rc;
    }
    rc = HistAppend(mcb, &rec);
    HistClose(mcb);
    return rc;
}

}  // namespace

int HistAppendRefusal(const HIST__ITEM* Item, const HIST__FILE* File) {
    if ((Item->Type == HIST_TYPE_SS || Item->Type == HIST_TYPE_SE || Item->Type == HIST_TYPE_CU) &&
        Item->Operation == HIST_OP_UNINSTALL) {
        return HIST_ERR_OPERATION;
    }
    HIST__ITEM stored = *Item;
    if (Empty(stored.Date)) {
        // The append stamps its own date and time, and those can be stored.
        stored.Date = nullptr;
        stored.Time = nullptr;
    } else if (Empty(stored.Time)) {
        return HIST_ERR_NO_TIME;
    }
    if (!RecordStorable(&stored)) return HIST_ERR_WRITE;
    // A product record is followed by a master record naming the product.
    if (Item->Type == HIST_TYPE_PR && !HistValueStorable(File->Name)) return HIST_ERR_MASTER;
    return HIST_OK;
}

int HistAppend(HIST__CB* Handle, HIST__ITEM* Item) {
    if (Handle == nullptr || Item == nullptr) return HIST_ERR_WRITE;
    if ((Item->Type == HIST_TYPE_SS || Item->Type == HIST_TYPE_SE || Item->Type == HIST_TYPE_CU) &&
        Item->Operation == HIST_OP_UNINSTALL) {
        return HIST_ERR_OPERATION;
    }

    if (Empty(Item->Date)) {
        tzset();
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

    if (Item->Type == HIST_TYPE_PR) {
        if (UpdateMaster(Handle, Item) != 0) return HIST_ERR_MASTER;
        if (Item->Operation == HIST_OP_UNINSTALL) {
            char path[HIST_PATH_SIZE];
            if (GetFilePath(path, sizeof path, &Handle->Details) != 0) return -1;
            if (Handle->FD >= 0) ::close(Handle->FD);
            Handle->FD = -1;
            HistTrace("Unlink %s", path);
            return ::unlink(path) == 0 ? 0 : -1;
        }
    }

    try {
        return WriteRecord(Handle->FD, Serialise(Item));
    } catch (...) {
        // Out of memory while building the record: nothing was written.
        return HIST_ERR_WRITE;
    }
}
