// Internal helpers shared by selection, the removal query and the flat
// interface. Not exported.
#ifndef QMXHIST_SELECT_INTERNAL_H
#define QMXHIST_SELECT_INTERNAL_H

#include "qmxhist.h"

// Number of records in CB's ItemArray (0 for a handle without records).
int HistItemCount(const HIST__CB* CB);

// The replay: sets Installed on every record of Items[0..Count) from the
// records that follow it. Linear apart from hash look-ups; traces as the
// selection does when HistDebug is set.
void SelectInstalled(HIST__ITEM** Items, int Count);

// Splits a ";"-separated list into its non-empty items. Param is only read:
// the result is one malloc'd block holding the null-terminated pointer array
// followed by the copied text, so a single free() releases it. Null when
// Param is null or holds no item.
char** Tokenise(const char* Param);

#endif  // QMXHIST_SELECT_INTERNAL_H
