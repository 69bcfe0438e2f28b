/*
 * hist_demo: builds a small demonstration store and reads it back.
 *
 * Run with QMXHIST_BASEDIR naming a scratch folder: the program creates
 * <base>/Veldmark/history, records a product installation, a service pack and
 * a fix with the plain C interface, then reopens the files and prints what it
 * finds. Any difference between what was written and what reads back ends the
 * program with status 1, so it doubles as a C99 conformance check of the
 * public header.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "qmxhist.h"

/* Counts the Check calls that failed; the exit status of main depends only on this once the store
   has been set up. */
static int failures = 0;

static void Check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "hist_demo: MISMATCH: %s\n", what);
        ++failures;
    }
}

/* Two nulls compare equal and a null against text compares unequal, so an absent field can be
   checked the same way as a present one. */
static int SameText(const char* a, const char* b) {
    if (a == NULL || b == NULL) return a == b;
    return strcmp(a, b) == 0;
}

/* An existing directory counts as success, so the demo can be run again on the same base. */
static int MakeDir(const char* path) {
    if (mkdir(path, 0777) == 0 || errno == EEXIST) return 0;
    fprintf(stderr, "hist_demo: cannot create %s: %s\n", path, strerror(errno));
    return 1;
}

/* An absent list (null) prints nothing, not even its label. */
static void PrintList(const char* label, char** list) {
    if (list == NULL) return;
    printf("      %-10s", label);
    for (; *list != NULL; ++list) printf(" %s", *list);
    printf("\n");
}

static void PrintItem(const HIST__ITEM* it) {
    printf("  %-2s %s %d.%d  status %d  by %s on %s %s\n", HistTypeToString(it->Type, 0),
           it->Operation == HIST_OP_INSTALL ? "install  " : "uninstall", it->ServicePack,
           it->Number, it->Status, it->UserName ? it->UserName : "-", it->Date ? it->Date : "-",
           it->Time ? it->Time : "-");
    if (it->TargetLocation) printf("      %-10s %s\n", "target", it->TargetLocation);
    if (it->BackupLocation) printf("      %-10s %s\n", "backup", it->BackupLocation);
    if (it->Comment) printf("      %-10s %s\n", "comment", it->Comment);
    PrintList("components", it->FixDetails);
    PrintList("fixes", it->FaultsFixed);
    PrintList("requires", it->RequiredFixes);
}

/* Reads every record of a file back into an array (the handle keeps them). */
static int ReadAll(HIST__CB** cb, const HIST__FILE* file, HIST__ITEM** items, int max) {
    void* p = NULL;
    int n = 0;
    /* When the open fails, any handle HistOpen made (as it does on 102 to 104) is closed, *cb is
       nulled and -1 is returned. When it succeeds, the handle stays open because the returned item
       pointers belong to it and are released by HistClose. */
    int rc = HistOpen(cb, file, HIST_MODE_READ, 1);
    if (rc != HIST_OK) {
        fprintf(stderr, "hist_demo: open %s-%d.%d: %s\n", file->Name, file->Major, file->Minor,
                HistErrToString(rc));
        if (*cb != NULL) HistClose(*cb);
        *cb = NULL;
        return -1;
    }
    /* Walks the handle's item array directly instead of HistNextItem, so every record comes back
       in file order whatever the selection. Records past max are dropped and n is then max. */
    HistDaRewind(&(*cb)->ItemArray);
    while (n < max && HistDaNext(&(*cb)->ItemArray, &p)) items[n++] = (HIST__ITEM*)p;
    return n;
}

int main(void) {
    const char* base = getenv("QMXHIST_BASEDIR");
    char path[HIST_PATH_SIZE];
    HIST__FILE file;
    HIST__FILE master;
    HIST__CB* cb = NULL;
    HIST__ITEM rec;
    HIST__ITEM* items[8];
    char* components[] = {"bin/orvsrv", "lib/liborv.so", NULL};
    char* faults[] = {"QX-1041", NULL};
    char* required[] = {"9.0.1.0003", NULL};
    char date[] = "16/02/06";
    char time[] = "11:19";
    char* item_version = NULL;
    int status = 0;
    int sp = 0;
    int num = 0;
    int rc;
    int n;
    int i;

    /* Status 2 marks a setup problem, as distinct from 1 for mismatches. */
    if (base == NULL || base[0] == '\0') {
        fprintf(stderr, "hist_demo: set QMXHIST_BASEDIR to a scratch folder\n");
        return 2;
    }
    /* mkdir creates one level at a time, so base, Veldmark and history are made in that order. */
    snprintf(path, sizeof path, "%s/Veldmark", base);
    if (MakeDir(base) || MakeDir(path)) return 2;
    snprintf(path, sizeof path, "%s/Veldmark/history", base);
    if (MakeDir(path)) return 2;
    printf("Demonstration store in %s\n\n", path);

    /* The item-type table, as exported. */
    for (i = 0; TypeTrans[i].Name != NULL; ++i) {
        /* The loop stops at the {0, NULL} row; each named row must map back to its own type. */
        Check(HistTypeToEnum(TypeTrans[i].Name) == TypeTrans[i].Type, "TypeTrans row");
    }
    /* After the loop i is the row count. Index HIST_TYPE_FX - 1 = 4 holds "FX" only if the rows
       are in type order. */
    Check(i == 6 && strcmp(TypeTrans[HIST_TYPE_FX - 1].Name, "FX") == 0, "the six item types");

    /* The release from a full version identifier, as installers give it. */
    rc = HistGetProduct(&file, "Orvell", "T9.0.1.7", &status, &item_version);
    Check(rc == HIST_OK && file.Major == 9 && file.Minor == 0 && status == HIST_STATUS_T,
          "HistGetProduct T9.0.1.7");
    Check(item_version != NULL && HistGetItemVersion(item_version, &sp, &num) == 0 && sp == 1 &&
              num == 7,
          "item version 1.7");

    /* 1. The product release itself, build 7 (creates the file and a master record). */
    rc = HistOpen(&cb, &file, HIST_MODE_APPEND, 0);
    Check(rc == HIST_OK, "open for appending");
    if (rc != HIST_OK) return 1;
    /* Zeroing leaves every text and list not set below null. */
    memset(&rec, 0, sizeof rec);
    rec.Status = HIST_STATUS_T;
    rec.ServicePack = 0;
    rec.Number = 7;
    rec.Type = HIST_TYPE_PR;
    rec.Operation = HIST_OP_INSTALL;
    rec.UserName = "admin";
    rec.TargetLocation = "/opt/orvell/9.0";
    /* Date and time are given, so HistAppend keeps them instead of storing malloc'd current ones
       that would have to be freed. */
    rec.Date = date;
    rec.Time = time;
    Check(HistAppend(cb, &rec) == HIST_OK, "append PR");

    /* 2. Service pack 1 at build 7. */
    rec.Type = HIST_TYPE_SP;
    rec.ServicePack = sp;
    rec.Number = num;
    rec.BackupLocation = "/var/orvell/backup/sp1";
    Check(HistAppend(cb, &rec) == HIST_OK, "append SP");

    /* 3. Fix 1.12 with its components, the fault it fixes and the fix it needs. */
    memset(&rec, 0, sizeof rec);
    rec.Status = HIST_STATUS_T;
    rec.ServicePack = 1;
    rec.Number = 12;
    rec.Type = HIST_TYPE_FX;
    rec.Operation = HIST_OP_INSTALL;
    rec.UserName = "admin";
    rec.Comment = "lock timeout on busy servers";
    rec.Date = date;
    rec.Time = time;
    rec.FixDetails = components;
    rec.FaultsFixed = faults;
    rec.RequiredFixes = required;
    Check(HistAppend(cb, &rec) == HIST_OK, "append FX");
    /* The append handle is closed before reading and cb is nulled, so ReadAll starts from nothing. */
    HistClose(cb);
    cb = NULL;

    /* Read the release's history back. */
    n = ReadAll(&cb, &file, items, 8);
    Check(n == 3, "three records in orvell-9.0");
    printf("History of %s %d.%d:\n", file.Name, file.Major, file.Minor);
    for (i = 0; i < n; ++i) PrintItem(items[i]);
    /* The fields are checked only when exactly three records came back, so items[0..2] are valid. */
    if (n == 3) {
        Check(items[0]->Type == HIST_TYPE_PR && items[0]->Number == 7, "PR record");
        Check(SameText(items[0]->TargetLocation, "/opt/orvell/9.0"), "PR target");
        Check(items[1]->Type == HIST_TYPE_SP && items[1]->ServicePack == 1, "SP record");
        Check(SameText(items[1]->BackupLocation, "/var/orvell/backup/sp1"), "SP backup");
        Check(items[2]->Type == HIST_TYPE_FX && items[2]->Number == 12, "FX record");
        Check(items[2]->FixDetails != NULL && SameText(items[2]->FixDetails[0], "bin/orvsrv") &&
                  SameText(items[2]->FixDetails[1], "lib/liborv.so") &&
                  items[2]->FixDetails[2] == NULL,
              "FX components");
        Check(items[2]->FaultsFixed != NULL && SameText(items[2]->FaultsFixed[0], "QX-1041"),
              "FX faults");
        Check(items[2]->RequiredFixes != NULL && SameText(items[2]->RequiredFixes[0], "9.0.1.0003"),
              "FX required fixes");
        Check(SameText(items[2]->Date, "16/02/06") && SameText(items[2]->Time, "11:19"),
              "FX date and time");
    }
    /* What is installed now, by replaying the records. */
    if (cb != NULL) {
        HIST__ITEM* item = NULL;
        int listed = 0;
        printf("\nInstalled now:\n");
        /* Selects what is installed now; the product, the service pack and the fix are all
           expected. */
        HistFilter(cb, HIST_FILTER_CURRENT);
        HistRewind(cb);
        while (HistNextItem(cb, &item)) {
            printf("  %-2s %d.%d\n", HistTypeToString(item->Type, HIST_FILTER_CURRENT),
                   item->ServicePack, item->Number);
            ++listed;
        }
        Check(listed == 3, "product, service pack and fix installed");
        HistClose(cb);
    }
    cb = NULL;

    /* The master file got one record for the product installation. */
    master.Name = "Master";
    master.Major = 0;
    master.Minor = 0;
    n = ReadAll(&cb, &master, items, 8);
    Check(n == 1, "one master record");
    printf("\nMaster file:\n");
    for (i = 0; i < n; ++i) {
        printf("  %s %d.%d %s at build %s by %s on %s %s\n",
               items[i]->Comment ? items[i]->Comment : "-", items[i]->ServicePack, items[i]->Number,
               items[i]->Operation == HIST_OP_INSTALL ? "installed" : "removed",
               items[i]->TargetLocation ? items[i]->TargetLocation : "-",
               items[i]->UserName ? items[i]->UserName : "-", items[i]->Date, items[i]->Time);
    }
    if (n == 1) {
        /* The check expects the master record to hold the product name in Comment, release 9.0 in
           ServicePack and Number, and "0.7" in TargetLocation. */
        Check(SameText(items[0]->Comment, "Orvell") && items[0]->ServicePack == 9 &&
                  items[0]->Number == 0 && SameText(items[0]->TargetLocation, "0.7") &&
                  items[0]->Status == 0,
              "master record");
    }
    /* cb is non-null only when the master file opened; closing it also releases the items just
       printed. */
    if (cb != NULL) HistClose(cb);
    /* file.Name was malloc'd by HistGetProduct and is freed after its last use. */
    free(file.Name);

    printf("\n%s\n", failures == 0 ? "All records read back as written." : "MISMATCHES found.");
    /* Status 1 means at least one mismatch; setup failures returned 2 earlier. */
    return failures == 0 ? 0 : 1;
}
