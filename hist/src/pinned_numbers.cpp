// The numbers behind the public header's names, pinned once: callers built
// against an older header, scripts and the stored records all rely on them,
// so a renumbering fails the build rather than changing what they mean.
#include "qmxhist.h"

// Results (HistErrToString)
static_assert(HIST_OK == 0);
static_assert(HIST_ERR_OPEN == 100);
static_assert(HIST_ERR_CREATE == 101);
static_assert(HIST_ERR_READ == 102);
static_assert(HIST_ERR_STAT == 103);
static_assert(HIST_ERR_FORMAT == 104);
static_assert(HIST_ERR_WRITE == 105);
static_assert(HIST_ERR_OPERATION == 106);
static_assert(HIST_ERR_OPEN_MODE == 107);
static_assert(HIST_ERR_MASTER == 108);
static_assert(HIST_ERR_NO_TIME == 109);
static_assert(HIST_ERR_NO_PRODUCT == 110);
static_assert(HIST_ERR_NO_VERSION == 111);
static_assert(HIST_ERR_BAD_VERSION == 112);
static_assert(HIST_ERR_ITEM_VERSION == 113);
static_assert(HIST_ERR_TYPE == 114);
static_assert(HIST_ERR_NO_STATUS == 115);

// Answers of the queries
static_assert(HIST_QUERY_NOT_INSTALLED == 0);
static_assert(HIST_QUERY_INSTALLED == 1);
static_assert(HIST_QUERY_NEWER == 2);
static_assert(HIST_MOD_LISTED == 0);
static_assert(HIST_MOD_NOTHING == 1);
static_assert(HIST_MOD_NO_MATCH == 2);
static_assert(HIST_LATEST_FOUND == 0);
static_assert(HIST_LATEST_NONE == 1);
static_assert(HIST_INSTALL_DONE == 0);
static_assert(HIST_INSTALL_NO_BASE == 1);
static_assert(HIST_INSTALL_NO_VENDOR == 2);
static_assert(HIST_INSTALL_NO_HISTORY == 3);

// Stored in every record
static_assert(HIST_TYPE_PR == 1);
static_assert(HIST_TYPE_SP == 2);
static_assert(HIST_TYPE_SS == 3);
static_assert(HIST_TYPE_SE == 4);
static_assert(HIST_TYPE_FX == 5);
static_assert(HIST_TYPE_CU == 6);
static_assert(HIST_OP_INSTALL == 1);
static_assert(HIST_OP_UNINSTALL == 2);
static_assert(HIST_STATUS_NONE == 0);
static_assert(HIST_STATUS_T == 1);
static_assert(HIST_STATUS_V == 2);
static_assert(HIST_STATUS_U == 3);
static_assert(HIST_STATUS_B == 4);

// Arguments
static_assert(HIST_MODE_APPEND == 0);
static_assert(HIST_MODE_READ == 1);
static_assert(HIST_FILTER_ALL == 0);
static_assert(HIST_FILTER_CURRENT == 1);
static_assert(HIST_FILTER_FIXES == 2);
static_assert(HIST_FILTER_HIGHEST == 3);

// Sizes callers allocate by
static_assert(HIST_VERSION_BUF_SIZE == 50);
static_assert(HIST_LOCATION_BUF_SIZE == 1000);
static_assert(HIST_ERRTEXT_BUF_SIZE == 36);
static_assert(HIST_MAX_VALUE == 999);
static_assert(HIST_MAX_NAME == 100);
static_assert(HIST_PATH_SIZE == 1000);
