// Plain, literal forms of the selection and removal-query rules: every
// cancellation, hiding and group check is a walk back from the current
// record, exactly as the rules are stated. Quadratic on long histories and
// only meant to check the library's indexed versions on small ones.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qmxhist.h"

namespace oracle {

void SelectInstalled(HIST__ITEM** items, int n);
void Filter(HIST__CB* cb, int fltr);
void FilterMaster(HIST__CB* cb, const char* product, int fltr);

struct ModQueryResult {
    int code = HIST_MOD_LISTED;
    bool wrote = false;             // whether *List would have been written
    std::vector<std::string> list;  // empty when the list is null
    bool gaveUp = false;            // the recursion exceeded its call budget
};

// The recursive query. A reference that an outer call is still answering is
// not queried again, which is how the cycles are cut. `callBudget` bounds
// the number of calls (the recursion can be exponential on dense graphs).
ModQueryResult ModQuery(HIST__CB* cb, int sp, int num, int type, long callBudget = 200000);

}  // namespace oracle

// An in-memory handle, as HistOpen delivers it for reading, for feeding the
// same records to the library and to the oracle.
class MemHistory {
  public:
    MemHistory(const char* name, int major, int minor);
    ~MemHistory();
    MemHistory(const MemHistory&) = delete;
    MemHistory& operator=(const MemHistory&) = delete;

    // A record with stale selection flags (they must never leak through).
    HIST__ITEM* Add(int type, int op, int sp, int num);
    // Records from lines such as "+PR 0.7", "-FX 1.3 RF 9.0.1.5 9.0.1.5",
    // "+ 9.0 C Orvell" (type 0, as in the master file), "?FX 0.1"
    // (operation 3); fields: RF required fixes, C comment.
    void AddLines(const char* text);
    static void SetRequired(HIST__ITEM* it, const std::vector<std::string>& refs);

    HIST__CB* cb() const { return cb_; }
    const std::vector<HIST__ITEM*>& items() const { return items_; }
    std::vector<std::pair<int, int>> Flags() const;  // (Installed, Display) per record
    void Scramble();                                 // stale flags everywhere
    std::string Describe() const;                    // the records, one a line
    // The records HistNextItem delivers from the start, as "PR 0.7" etc.
    std::vector<std::string> Listed();

  private:
    HIST__CB* cb_;
    std::vector<HIST__ITEM*> items_;
};
