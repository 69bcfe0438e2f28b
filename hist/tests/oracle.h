// Plain, literal forms of the selection and removal-query rules: every
// cancellation, hiding and group check is a walk back from the current
// record, exactly as the rules are stated. Quadratic on long histories and
// only meant to check the library's indexed versions on small ones.
#ifndef QMXHIST_TESTS_ORACLE_H
#define QMXHIST_TESTS_ORACLE_H

#include <string>
#include <vector>

#include "qmxhist.h"

namespace oracle {

void SelectInstalled(HIST__ITEM** items, int n);
void Filter(HIST__CB* cb, int fltr);
void FilterMaster(HIST__CB* cb, const char* product, int fltr);

struct ModQueryResult {
    int code = 0;
    bool wrote = false;             // whether *List would have been written
    std::vector<std::string> list;  // empty when the list is null
    bool gaveUp = false;            // the recursion exceeded its call budget
};

// The recursive query. A reference that an outer call is still answering is
// not queried again, which is how the cycles are cut. `callBudget` bounds
// the number of calls (the recursion can be exponential on dense graphs).
ModQueryResult ModQuery(HIST__CB* cb, int sp, int num, int type, long callBudget = 200000);

}  // namespace oracle

#endif  // QMXHIST_TESTS_ORACLE_H
