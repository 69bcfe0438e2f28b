// Actions of the qmxhist tool that print no report, and the product iteration
// shared by the status query.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool.h"

namespace tool {

void DoAppend() {
    // With "-a -k" the parser hands "-k" to -a: that is no operation.
    if (Operation == nullptr || Operation[0] == '-') ErrExit("No operation specified");
    if (Type == nullptr) ErrExit("No item type specified");
    if (Name == nullptr) ErrExit("No user name specified");

    int rc = HistAppendFlat(Product, Version, Type, Operation, Name, Target, Backup, Bespoke, Date,
                            Time, Comment, Details, Fixed, Required);
    if (rc != 0) ErrExit("Operation failed (%d) %s", rc, HistErrToString(rc));
}

int DoExist() {
    int rc = HistQueryFlat(Product, Version, Type);
    // clang-format off
    switch (rc) {
        case 0: puts("Item does not exist"); return 0;
        case 1: puts("Item exists"); return 1;
        case 2: puts("Newer item exists"); return 2;
        default: ErrExit("Query failed: %s", HistErrToString(rc));
    }
    // clang-format on
}

int DoCheckVersion() {
    char status;
    int major = 0, minor = 0, sp = 0, build = 0;
    sscanf(kToolVersion, "%c%d.%d.%d.%d", &status, &major, &minor, &sp, &build);

    // The first character is always taken as the status letter, whatever it
    // is, so "11.0.0.0" compares as 1.0.0.0; the letter itself is not compared.
    char givenStatus;
    int given[4] = {0, 0, 0, 0};
    sscanf(Version, "%c%d.%d.%d.%d", &givenStatus, &given[0], &given[1], &given[2], &given[3]);

    const int mine[4] = {major, minor, sp, build};
    for (int i = 0; i < 4; ++i) {
        if (given[i] != mine[i]) return given[i] < mine[i] ? 1 : 0;
    }
    return 0;
}

int DoGetLatestVersion() {
    char current[HIST_VERSION_BUF_SIZE];
    char location[HIST_LOCATION_BUF_SIZE];
    int rc = HistGetVersionFlat(current, location, Product);
    if (rc != 0) return rc;
    printf("%s %s %s\n", Product, current, location);
    return 0;
}

int DoInstall() {
    if (HistInstall() == 0) return 0;
    perror("qmxhist: Install failed ");
    return 1;
}

namespace {
// The walk over the products' releases, one step per GetProduct call.
HIST__CB* MasterCB = nullptr;
int First = 1;
}  // namespace

void ResetProductWalk() {
    if (MasterCB != nullptr) HistClose(MasterCB);
    MasterCB = nullptr;
    First = 1;
}

int GetProduct(HIST__FILE* file) {
    if (Product == nullptr) ErrExit("No product specified");
    if (Version == nullptr) ErrExit("No product version specified");

    if (strcmp(Version, "multi") != 0) {
        // A single release is yielded once; later calls have nothing to parse.
        if (First <= 0) return 0;
        ItemVersion = nullptr;
        int rc = HistGetProduct(file, Product, Version, &Status, &ItemVersion);
        if (rc != 0) ErrExit("invalid paramter: %s", HistErrToString(rc));
        return --First == 0 ? 1 : 0;
    }

    if (MasterCB == nullptr) {
        int rc = HistOpenMaster(&MasterCB);
        if (rc != 0) ErrExit("Access master file %s", HistErrToString(rc));
    }
    // The filter leaves the reading position alone, so each call moves on by one.
    HistFilterMaster(MasterCB, Product, HIST_FILTER_CURRENT);
    HIST__ITEM* entry = nullptr;
    if (HistNextItem(MasterCB, &entry) == 0) return 0;
    file->Name = strdup(Product);
    if (file->Name == nullptr) ErrExit("Out of memory");
    file->Major = entry->ServicePack;
    file->Minor = entry->Number;
    return 1;
}

}  // namespace tool
