// The summary file Summary.ini: the installed version of every product.
//
// The file is built under a temporary name in the history directory and
// renamed over the old one only when complete, so readers never see half a
// summary and a failed run leaves the previous summary in place.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tool.h"

namespace tool {

namespace {

bool IsVersionRecord(const HIST__ITEM* item) {
    return item->Type == HIST_TYPE_PR || item->Type == HIST_TYPE_SP || item->Type == HIST_TYPE_SS;
}

void WriteVersionBlock(FILE* out, const HIST__FILE* release, const HIST__ITEM* item) {
    const char status = StatusLetter(item->Status);
    fprintf(out, "Version=%c%d.%d.%d.%d\n", status, release->Major, release->Minor,
            item->ServicePack, item->Number);
    fprintf(out, "Status=%c\n", status);
    fprintf(out, "Major=%d\n", release->Major);
    fprintf(out, "Minor=%d\n", release->Minor);
    fprintf(out, "ServicePack=%d\n", item->ServicePack);
    fprintf(out, "Build=%d\n", item->Number);
    fprintf(out, "EasyVersion=%c%d.%d", status, release->Major, release->Minor);
    if (item->ServicePack != 0) fprintf(out, " SP %d", item->ServicePack);
    if (item->Status == 1) fprintf(out, " Build %d", item->Number);
    fputc('\n', out);
    fprintf(out, "EasyCompare=EC%02d.%02d.%03d.%03d%c\n", release->Major, release->Minor,
            item->ServicePack, item->Number, status);
}

// One product section; nothing at all when the release's file cannot be read.
void WriteRelease(FILE* out, const HIST__ITEM* entry) {
    HIST__FILE release = {};
    release.Name = entry->Comment;
    release.Major = entry->ServicePack;
    release.Minor = entry->Number;

    HIST__CB* cb = nullptr;
    if (HistOpen(&cb, &release, HIST_MODE_READ, 1) != 0) {
        if (cb != nullptr) HistClose(cb);
        return;
    }

    fprintf(out, "[%s]\n", entry->Comment);
    // The database product reports its base release and, separately, the
    // service pack on top of it; other products report only what is current.
    const bool twoPass = strcasecmp(entry->Comment, "orvell") == 0;

    HistFilter(cb, HIST_FILTER_CURRENT);
    HIST__ITEM* item = nullptr;
    const HIST__ITEM* taken = nullptr;
    while (HistNextItem(cb, &item)) {
        if (!IsVersionRecord(item)) continue;
        taken = item;
        if (twoPass) break;
    }
    if (taken != nullptr) WriteVersionBlock(out, &release, taken);

    if (twoPass) {
        const HIST__ITEM* servicePack = nullptr;
        while (HistNextItem(cb, &item)) {
            if (IsVersionRecord(item)) servicePack = item;
        }
        if (servicePack != nullptr) {
            fprintf(out, "\n[%s]\n", "Orvell Service Pack");
            WriteVersionBlock(out, &release, servicePack);
        }
    }

    HistClose(cb);
    fputc('\n', out);
}

}  // namespace

int DoSummaryIni() {
    char path[HIST_PATH_SIZE];
    GetIniFilePath(path);

    std::string tempPath = std::string(path) + ".XXXXXX";
    int fd = mkstemp(tempPath.data());
    if (fd < 0) ErrExit("Open of %s failed %d", path, errno);
    // mkstemp makes the file private; give it the mode a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
        int err = errno;
        close(fd);
        unlink(tempPath.c_str());
        ErrExit("Open of %s failed %d", path, err);
    }

    HIST__CB* master = nullptr;
    int rc = HistOpenMaster(&master);
    if (rc != 0) {
        fclose(out);
        unlink(tempPath.c_str());
        ErrExit("Master file: %s", HistErrToString(rc));
    }

    HistFilterMaster(master, Product, HIST_FILTER_HIGHEST);
    HIST__ITEM* entry = nullptr;
    while (HistNextItem(master, &entry)) {
        if (entry->Comment == nullptr) continue;  // no product name, no file to read
        WriteRelease(out, entry);
    }
    HistClose(master);

    bool ok = fflush(out) == 0 && !ferror(out) && fsync(fileno(out)) == 0;
    int err = errno;
    if (fclose(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tempPath.c_str(), path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tempPath.c_str());
        ErrExit("Write of %s failed %d", path, err);
    }
    return 0;
}

}  // namespace tool
