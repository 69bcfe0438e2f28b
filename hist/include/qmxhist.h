/*
 * qmxhist.h - public interface of the QMX history store library.
 *
 * The store is a directory of text files, one per product release, each an
 * append-only list of records, plus the master file ("Master" release 0.0)
 * that records every installation and removal of a product release.
 *
 * C99 and C++.
 *
 * Conventions:
 *  - Memory: everything the library hands out is allocated with malloc, and
 *    the caller releases it with free, or with the function named at the
 *    declaration (HistFreeItem for a record, HistClose for a handle). Strings
 *    the caller passes in are only read unless the declaration says otherwise.
 *  - Borrowed results: the records HistNextItem returns belong to their handle
 *    and are released by HistClose; the texts of HistErrToString and
 *    HistTypeToString are constants. Never free either.
 *  - Handles: a HIST__CB from HistOpen or HistOpenMaster is closed by the
 *    caller with HistClose, on the results named at HistOpen as well as on 0.
 *  - Buffers: a function that fills a caller's buffer says how large it must
 *    be (HIST_VERSION_BUF_SIZE, HIST_LOCATION_BUF_SIZE, HIST_ERRTEXT_BUF_SIZE,
 *    HIST_PATH_SIZE); the caller provides at least that many bytes.
 *  - Results: functions that open, read, write or look up a store return 0
 *    (HIST_OK) or one of the HIST_ERR_ codes below, whose text
 *    HistErrToString gives. The queries answer with small values of their
 *    own instead of HIST_OK, named below (HIST_QUERY_, HIST_MOD_,
 *    HIST_LATEST_, HIST_INSTALL_), all below the first HIST_ERR_ code.
 *    The walkers (HistNextItem, HistDaNext, HistDaPrev) return 1 while they
 *    yield an element and 0 at the end.
 *  - Threads: a handle and the records read through it belong to one thread
 *    at a time; separate handles may be used from separate threads. The flat
 *    functions (HistAppendFlat, HistQueryFlat, HistGetLatestFlat,
 *    HistGetVersionFlat, HistErrToStringFlat) keep no state between calls
 *    and may be called from several threads at once, on the same product or
 *    on others: each call opens and closes what it needs, and the store's
 *    file locks order its writers, whatever thread or process they run in.
 *    Process-wide settings are read, not guarded: HistSetDebug sets one
 *    switch, and the store's location is read from QMXHIST_BASEDIR on every
 *    call; set either before other threads use the library and never
 *    change them (setenv, putenv, unsetenv) while other threads run.
 */
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define QMXHIST_API __attribute__((visibility("default")))
#else
#define QMXHIST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes (HistErrToString gives their texts) ------------------ */
#define HIST_OK 0
#define HIST_ERR_OPEN 100         /* "Open failed" */
#define HIST_ERR_CREATE 101       /* "Create Failed" */
#define HIST_ERR_READ 102         /* "Read failed" */
#define HIST_ERR_STAT 103         /* "Stat failed" */
#define HIST_ERR_FORMAT 104       /* "Invalid file format" */
#define HIST_ERR_WRITE 105        /* "Write failed" */
#define HIST_ERR_OPERATION 106    /* "Invalid operation" */
#define HIST_ERR_OPEN_MODE 107    /* "Invalid open mode" */
#define HIST_ERR_MASTER 108       /* "Problem with master file" */
#define HIST_ERR_NO_TIME 109      /* "Time must be provided" */
#define HIST_ERR_NO_PRODUCT 110   /* "No product specified" */
#define HIST_ERR_NO_VERSION 111   /* "No product version specified" */
#define HIST_ERR_BAD_VERSION 112  /* "Invalid product version" */
#define HIST_ERR_ITEM_VERSION 113 /* "Invalid item version" */
#define HIST_ERR_TYPE 114         /* "Invalid type" */
#define HIST_ERR_NO_STATUS 115    /* "No status defined in version string" */

/* ---- Answers of the queries (besides the HIST_ERR_ codes) ------------- */
/* HistQueryFlat */
#define HIST_QUERY_NOT_INSTALLED 0
#define HIST_QUERY_INSTALLED 1
#define HIST_QUERY_NEWER 2 /* a later one of its kind is installed */
/* HistModQuery */
#define HIST_MOD_LISTED 0   /* *List holds what must be removed with it */
#define HIST_MOD_NOTHING 1  /* nothing else has to be removed */
#define HIST_MOD_NO_MATCH 2 /* no installed record matches */
/* HistGetLatestFlat and HistGetVersionFlat */
#define HIST_LATEST_FOUND 0
#define HIST_LATEST_NONE 1 /* nothing installed; the buffers are left alone */
/* HistInstall */
#define HIST_INSTALL_DONE 0
#define HIST_INSTALL_NO_BASE 1    /* the base directory is missing */
#define HIST_INSTALL_NO_VENDOR 2  /* "Veldmark" cannot be created */
#define HIST_INSTALL_NO_HISTORY 3 /* its "history" cannot be created */

/* ---- Item types (TypeTrans) ------------------------------------------- */
#define HIST_TYPE_PR 1 /* product release at a build */
#define HIST_TYPE_SP 2 /* service pack as a single record */
#define HIST_TYPE_SS 3 /* start of a service-pack group */
#define HIST_TYPE_SE 4 /* end of a service-pack group */
#define HIST_TYPE_FX 5 /* fix */
#define HIST_TYPE_CU 6 /* never removed, needs no status letter */

/* ---- Operations -------------------------------------------------------- */
#define HIST_OP_INSTALL 1
#define HIST_OP_UNINSTALL 2

/* ---- Status codes (first letter of a full version identifier) --------- */
#define HIST_STATUS_NONE 0
#define HIST_STATUS_T 1
#define HIST_STATUS_V 2
#define HIST_STATUS_U 3
#define HIST_STATUS_B 4

/* ---- HistOpen modes ---------------------------------------------------- */
#define HIST_MODE_APPEND 0
#define HIST_MODE_READ 1

/* ---- Selection modes of HistFilter / HistFilterMaster ------------------ */
#define HIST_FILTER_ALL 0
#define HIST_FILTER_CURRENT 1
#define HIST_FILTER_FIXES 2   /* HistFilter only */
#define HIST_FILTER_HIGHEST 3 /* HistFilterMaster only */

/* Buffer sizes the flat interface expects from its callers. */
#define HIST_VERSION_BUF_SIZE 50
#define HIST_LOCATION_BUF_SIZE 1000
#define HIST_ERRTEXT_BUF_SIZE 36
/* Longest text value a record can hold (bytes, without the NUL). */
#define HIST_MAX_VALUE 999
/* Product names must be shorter than this. */
#define HIST_MAX_NAME 100
/* Room for any path the library builds, NUL included. */
#define HIST_PATH_SIZE 1000

/* Growable null-terminated pointer array with two cursors. */
typedef struct HIST_DYN__ARRAY {
    void** Buf; /* slots; null until the first append */
    int CLen;   /* slots allocated */
    int CPos;   /* forward cursor; append position while building */
    int Prev;   /* backward cursor */
} HIST_DYN__ARRAY;

/* One history record. Records read from a file belong to their handle, strings
 * and lists included: they stay valid until HistClose, which releases them. */
typedef struct HIST__ITEM {
    int Status;
    int ServicePack;
    int Number;
    int Type;
    int Operation;
    char* UserName;
    char* TargetLocation;
    char* BackupLocation;
    char* BespokeID;
    char* Date;
    char* Time;
    char** FixDetails; /* null-terminated, or null when absent */
    char* Comment;
    char** FaultsFixed;
    char** RequiredFixes;
    int Installed; /* computed by selection, never stored */
    int Display;   /* computed by selection, never stored */
} HIST__ITEM;

/* Identity of a history file. */
typedef struct HIST__FILE {
    char* Name;
    int Major;
    int Minor;
} HIST__FILE;

/* An open history file. */
typedef struct HIST__CB {
    int FD;
    HIST__FILE Details;
    int Pos;
    int Item;
    HIST_DYN__ARRAY ItemArray; /* HIST__ITEM* in file order */
} HIST__CB;

typedef struct HIST_TYPE_TRANS {
    int Type;
    const char* Name;
} HIST_TYPE_TRANS;

/* {1,"PR"} ... {6,"CU"}, ended by {0, NULL}. */
QMXHIST_API extern const HIST_TYPE_TRANS TypeTrans[];

/* ---- Vocabulary (records, versions, errors) --------------------------- */
QMXHIST_API void HistSetDebug(int val);
QMXHIST_API int HistTypeToEnum(const char* String);
QMXHIST_API const char* HistTypeToString(int Type, int Filter);
/* Fills File from Product and a full version identifier such as T9.0.1.7.
 * On every result other than 110 and 111, File->Name is a malloc'd copy of
 * Product that the caller frees. *ItemVersion is pointed into Version at the
 * item version when there is one, and left alone otherwise. Version is only
 * read. */
QMXHIST_API int HistGetProduct(HIST__FILE* File, const char* Product, const char* Version,
                               int* Status, char** ItemVersion);
QMXHIST_API int HistGetItemVersion(const char* Version, int* Sp, int* Num);
QMXHIST_API const char* HistErrToString(int Err);
QMXHIST_API void HistErrToStringFlat(char* Buf, int Err);
/* Releases a record built one malloc'd block at a time: free() on each text
 * member, on each string of each list and on the list, then on Item itself.
 * Only for such records: never one read through a handle (HistClose releases
 * those), nor one whose strings are literals, arrays or parts of one block
 * (as HistAppend's callers usually build them): freeing those crashes. */
QMXHIST_API void HistFreeItem(HIST__ITEM* Item);

/* ---- Dynamic pointer array --------------------------------------------- */
QMXHIST_API void HistDaInit(HIST_DYN__ARRAY* Array);
QMXHIST_API void HistDaAppend(HIST_DYN__ARRAY* Dyn, void* Element);
/* Releases the slots (Buf) only, and sets Buf to null; the elements are the
 * appender's and are left alone: release them first when they are owned. */
QMXHIST_API void HistDaFree(HIST_DYN__ARRAY* Array);
QMXHIST_API void HistDaRewind(HIST_DYN__ARRAY* Array);
QMXHIST_API int HistDaGetPos(HIST_DYN__ARRAY* Array);
QMXHIST_API void HistDaSetPos(HIST_DYN__ARRAY* Array, int Pos);
QMXHIST_API int HistDaNext(HIST_DYN__ARRAY* Array, void** Pointer);
QMXHIST_API int HistDaPrev(HIST_DYN__ARRAY* Array, void** Pointer);
/* Strings in descending byte order; with Unique, equal neighbours are dropped
 * from the array (not released: the elements belong to whoever appended them). */
QMXHIST_API void HistDaSort(HIST_DYN__ARRAY* Array, int Unique);

/* ---- History files ----------------------------------------------------- */
/* On 0, 102, 103 and 104 *Handle is a new handle the caller closes. On 100,
 * 101 and 107 no handle is made and *Handle is left as it was. */
QMXHIST_API int HistOpen(HIST__CB** Handle, const HIST__FILE* File, int Mode, int OpenExisting);
QMXHIST_API int HistOpenMaster(HIST__CB** CB);
QMXHIST_API void HistClose(HIST__CB* Handle);
/* Writes the summary file path; Buf needs HIST_PATH_SIZE bytes. */
QMXHIST_API void GetIniFilePath(char* Buf);

/* ---- Appending ---------------------------------------------------------- */
/* When Item->Date is null or empty, HistAppend stores malloc'd current date
 * and time strings in Item->Date and Item->Time (replacing the caller's
 * pointers without freeing them); the caller frees those. */
QMXHIST_API int HistAppend(HIST__CB* Handle, HIST__ITEM* Item);

/* ---- Selection and iteration ------------------------------------------ */
QMXHIST_API void HistFilter(HIST__CB* CB, int Fltr);
QMXHIST_API void HistFilterMaster(HIST__CB* CB, const char* Product, int Fltr);
QMXHIST_API void HistRewind(HIST__CB* CB);
QMXHIST_API int HistNextItem(HIST__CB* CB, HIST__ITEM** UItem);

/* ---- Removal query and store set-up ------------------------------------ */
/* What else must be removed with the installed record SP.Num (of Type, any
 * type when 0 or less):
 *   HIST_MOD_LISTED    *List is set to a non-empty null-terminated array of
 *                      malloc'd fix references; the caller frees each
 *                      string, then the array;
 *   HIST_MOD_NOTHING   nothing else has to be removed: *List is set to null,
 *                      or, when the record is a single service-pack (SP)
 *                      record, left as it was;
 *   HIST_MOD_NO_MATCH  no installed record matches (or memory ran out):
 *                      *List is left as it was.
 * Set *List to null before the call and free it only on HIST_MOD_LISTED. */
QMXHIST_API int HistModQuery(char*** List, HIST__CB* CB, int SP, int Num, int Type);
/* Creates the store's directories: a HIST_INSTALL_ answer. */
QMXHIST_API int HistInstall(void);

/* ---- Flat interface ----------------------------------------------------- */
QMXHIST_API int HistAppendFlat(const char* Product, const char* Version, const char* Type,
                               const char* Operation, const char* Name, const char* Location,
                               const char* Backup, const char* Bespoke, const char* Date,
                               const char* Time, const char* Comment, const char* Details,
                               const char* Fixed, const char* Required);
/* A HIST_QUERY_ answer, or a HIST_ERR_ code. */
QMXHIST_API int HistQueryFlat(const char* Product, const char* Version, const char* SType);
/* A HIST_LATEST_ answer, or a HIST_ERR_ code. Current needs
 * HIST_VERSION_BUF_SIZE bytes, Location HIST_LOCATION_BUF_SIZE. */
QMXHIST_API int HistGetLatestFlat(char* Current, char* Location, const char* Product,
                                  const char* Version);
QMXHIST_API int HistGetVersionFlat(char* Current, char* Location, const char* Product);

#ifdef __cplusplus
}
#endif
