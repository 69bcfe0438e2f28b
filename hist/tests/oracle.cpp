/*
 * Recomputes, by plain backward walks over a control block's null-terminated record array, the
 * Installed and Display flags that a release or master selection gives and the list a removal
 * query returns. SelectInstalled replays each removal onto the record it cancels. Filter runs it
 * first, then makes a forward pass that sets Display while tracking group state, hiding earlier
 * records as later ones supersede them. FilterMaster does its own cancelling by release and
 * product name. Query reruns SelectInstalled on every call before following required-fix
 * references recursively. MemHistory builds such control blocks in memory from short text lines
 * and reads the flags back, so the same records can be fed to the library and to these rules.
 */
#include "oracle.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>

namespace oracle {
namespace {

HIST__ITEM** Items(HIST__CB* cb) {
    return reinterpret_cast<HIST__ITEM**>(cb->ItemArray.Buf);
}

// Counts the records before the null terminator; zero when no buffer was ever allocated.
int Count(HIST__CB* cb) {
    int n = 0;
    if (cb->ItemArray.Buf != nullptr) {
        while (cb->ItemArray.Buf[n] != nullptr) ++n;
    }
    return n;
}

// Product names compare without case; an absent one like the empty one.
bool SameProduct(const char* a, const char* b) {
    return strcasecmp(a ? a : "", b ? b : "") == 0;
}

// Mode 0: every record is shown and counts as installed exactly when it records an install
// (Operation 1), with no cancelling at all.
void SelectAll(HIST__ITEM** items, int n) {
    for (int i = 0; i < n; ++i) {
        items[i]->Display = 1;
        items[i]->Installed = items[i]->Operation == 1 ? 1 : 0;
    }
}

// Hides only the nearest earlier product record, so of several builds the latest wins: "+PR 0.7,
// +PR 0.8" lists only PR 0.8.
void FilterProduct(HIST__ITEM** buf, int before) {
    for (int j = before - 1; j >= 0; --j) {
        if (buf[j]->Type == HIST_TYPE_PR) {
            buf[j]->Display = 0;
            return;
        }
    }
}

// Stops at index 1, so the first record is never hidden; every later record of any type with a
// pack at or below sp goes, e.g. an installed SP 2.0 hides CU 1.0 and FX 1.2 but not CU 3.0.
void FilterServicePack(HIST__ITEM** buf, int before, int sp) {
    for (int j = before - 1; j >= 1; --j) {
        if (buf[j]->Display && buf[j]->ServicePack <= sp) buf[j]->Display = 0;
    }
}

// Matches on type and number only, so FX 2.12 hides an earlier FX 1.12; index 0 again stays.
void FilterFix(HIST__ITEM** buf, int before, int type, int num) {
    for (int j = before - 1; j >= 1; --j) {
        if (buf[j]->Type == type && buf[j]->Number == num) buf[j]->Display = 0;
    }
}

}  // namespace

// A record counts as installed when its operation is 1; any other operation, removal or 3, cancels
// the nearest earlier record of the same type, pack and number, whatever that record's own
// operation. So in +FX 0.12, +FX 0.12, -FX 0.12, -FX 0.12 the second removal lands on the first
// removal, and only index 1 is cancelled. A cleared flag is never recomputed later in the pass,
// since the cancelled record lies behind i.
void SelectInstalled(HIST__ITEM** items, int n) {
    for (int i = 0; i < n; ++i) {
        HIST__ITEM* it = items[i];
        it->Installed = it->Operation == 1 ? 1 : 0;
        if (it->Installed) continue;
        switch (it->Type) {
            case HIST_TYPE_PR:
                for (int j = i - 1; j >= 0; --j) {
                    if (items[j]->Type == HIST_TYPE_PR &&
                        items[j]->ServicePack == it->ServicePack &&
                        items[j]->Number == it->Number) {
                        items[j]->Installed = 0;
                        break;
                    }
                }
                break;
            // A pack removal skips records of other packs until it meets one of its own pack. If
            // that record is an SE, it opens a range: every record of any pack is cancelled back
            // to, and including, the nearest SP or SS. If no SE comes first, a same-pack SP or SS
            // is cancelled alone. In +SS 1.0, +FX 2.9, +FX 1.3, +SE 1.0, +FX 0.5, -SP 1.0 all four
            // records of the range go and FX 0.5 stays.
            case HIST_TYPE_SP: {
                bool group = false;
                for (int j = i - 1; j >= 0; --j) {
                    HIST__ITEM* r = items[j];
                    if (!group && r->ServicePack != it->ServicePack) continue;
                    if (r->Type == HIST_TYPE_SE) group = true;
                    if (group) r->Installed = 0;
                    if (r->Type == HIST_TYPE_SP || r->Type == HIST_TYPE_SS) {
                        r->Installed = 0;
                        break;
                    }
                }
                break;
            }
            case HIST_TYPE_FX:
                for (int j = i - 1; j >= 0; --j) {
                    if (items[j]->Type == HIST_TYPE_FX &&
                        items[j]->ServicePack == it->ServicePack &&
                        items[j]->Number == it->Number) {
                        items[j]->Installed = 0;
                        break;
                    }
                }
                break;
            default:
                break;
        }
    }
}

// Any fltr other than 0 and 2 selects like 1. Mode 2 lists a group's installed fixes and hides its
// SS; the other modes show the SS and only the fixes removed from it.
void Filter(HIST__CB* cb, int fltr) {
    HIST__ITEM** items = Items(cb);
    const int n = Count(cb);
    if (fltr == 0) {
        SelectAll(items, n);
        return;
    }
    SelectInstalled(items, n);
    // Only SS and SE records change this state, so the records after an SS that has no SE stay in
    // its state to the end.
    enum { Outside, InInstalled, InCancelled } state = Outside;
    for (int i = 0; i < n; ++i) {
        HIST__ITEM* it = items[i];
        it->Display = 0;
        // Removal records are never shown and never hide others; operation 3 records go on like
        // installs.
        if (it->Operation == 2) continue;
        switch (it->Type) {
            case HIST_TYPE_PR:
                it->Display = 1;
                FilterProduct(items, i);
                break;
            case HIST_TYPE_SP:
                if (it->Installed) {
                    it->Display = 1;
                    // Only an installed pack is shown and hides lower packs; a cancelled SP record
                    // does neither.
                    FilterServicePack(items, i, it->ServicePack);
                }
                break;
            case HIST_TYPE_SS:
                if (it->Installed) {
                    state = InInstalled;
                    if (fltr != 2) it->Display = 1;
                } else {
                    state = InCancelled;
                }
                break;
            case HIST_TYPE_SE:
                state = Outside;
                break;
            case HIST_TYPE_FX:
                // Fixes inside a cancelled group stay hidden and hide nothing.
                if (state == InCancelled) break;
                if (state == Outside)
                    it->Display = it->Installed;
                else
                    it->Display = fltr == 2 ? it->Installed : !it->Installed;
                // Runs whether or not this fix is shown. So in +PR 0.7, +FX 0.12, +FX 0.12, -FX
                // 0.12 the cancelled third record still hides the installed second, and mode 1
                // lists only PR 0.7.
                FilterFix(items, i, it->Type, it->Number);
                break;
            // CU records are shown whatever their Installed flag says.
            case HIST_TYPE_CU:
                it->Display = 1;
                break;
            default:
                break;
        }
    }
}

// In the nonzero modes every record, install or removal, clears Installed on the nearest earlier
// record of the same pack, number and product, ignoring type. Only the latest record of each
// release can therefore count, and only if it is an install.
void FilterMaster(HIST__CB* cb, const char* product, int fltr) {
    HIST__ITEM** items = Items(cb);
    const int n = Count(cb);
    if (fltr == 0) {
        SelectAll(items, n);
    } else {
        for (int i = 0; i < n; ++i) {
            HIST__ITEM* it = items[i];
            it->Installed = it->Operation == 1 ? 1 : 0;
            for (int j = i - 1; j >= 0; --j) {
                if (items[j]->ServicePack == it->ServicePack && items[j]->Number == it->Number &&
                    SameProduct(items[j]->Comment, it->Comment)) {
                    items[j]->Installed = 0;
                    break;
                }
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        HIST__ITEM* it = items[i];
        if (fltr != 0) it->Display = it->Installed;
        // The product filter applies in mode 0 as well.
        if (product != nullptr && !SameProduct(product, it->Comment)) it->Display = 0;
        // Mode 3 keeps one release per product: the nearest earlier shown record of the same
        // product is compared by pack, then number, and the lower one is hidden, the earlier one
        // on a tie. Since every loser is hidden, that nearest shown record is the only rival left;
        // 9.0 followed by 8.1 keeps 9.0.
        if (it->Display && fltr == 3) {
            for (int j = i - 1; j >= 0; --j) {
                HIST__ITEM* e = items[j];
                if (!e->Display || !SameProduct(e->Comment, it->Comment)) continue;
                if (e->ServicePack > it->ServicePack ||
                    (e->ServicePack == it->ServicePack && e->Number > it->Number))
                    it->Display = 0;
                else
                    e->Display = 0;
                break;
            }
        }
    }
}

namespace {

// answering holds the (pack, number) pairs that calls further up the stack are still resolving;
// budget counts the calls still allowed.
struct QueryState {
    std::set<std::pair<int, int>> answering;
    long budget;
};

// Returns a HIST_MOD code, or -1 once the budget is spent; a missing reference or an SP hit
// returns before *wrote or *out is touched.
int Query(std::vector<std::string>* out, bool* wrote, HIST__CB* cb, int sp, int num, int type,
          QueryState& st) {
    if (--st.budget < 0) return -1;
    HIST__ITEM** items = Items(cb);
    const int n = Count(cb);
    // Rerun on every call, which also resets the marks an outer call made; the outer call has
    // already turned those marks into strings before it recurses.
    SelectInstalled(items, n);

    // The last installed record of the reference wins; with type SP only SP and SS records
    // qualify, while any other type accepts a record of any type.
    int pos = -1;
    for (int i = 0; i < n; ++i) {
        HIST__ITEM* r = items[i];
        if (r->Installed && r->ServicePack == sp && r->Number == num &&
            (type != HIST_TYPE_SP || r->Type == HIST_TYPE_SP || r->Type == HIST_TYPE_SS))
            pos = i;
    }
    if (pos < 0) return HIST_MOD_NO_MATCH;
    HIST__ITEM* last = items[pos];
    std::vector<HIST__ITEM*> spList;

    if (last->Type == HIST_TYPE_FX) {
        // Dependants are searched after the earliest installed record of the
        // fix, however often its install was recorded again since.
        int from = pos;
        for (int i = 0; i < pos; ++i) {
            HIST__ITEM* r = items[i];
            if (r->Installed && r->Type == HIST_TYPE_FX && r->ServicePack == last->ServicePack &&
                r->Number == last->Number) {
                from = i;
                break;
            }
        }
        // Any installed record after that point whose required fix names this pack and number in
        // its third and fourth fields is marked and queued. Major and minor are not compared, and
        // a reference listed twice is queued twice. Text that sscanf cannot read as four integers
        // is passed over.
        for (int k = from + 1; k < n; ++k) {
            HIST__ITEM* r = items[k];
            if (!r->Installed || r->RequiredFixes == nullptr) continue;
            for (char** rf = r->RequiredFixes; *rf != nullptr; ++rf) {
                int a, b, c, d;
                if (std::sscanf(*rf, "%d.%d.%d.%d", &a, &b, &c, &d) == 4 &&
                    c == last->ServicePack && d == last->Number) {
                    r->Installed = 0;
                    spList.push_back(r);
                }
            }
        }
    }
    // An SP hit answers nothing and leaves the list unwritten.
    if (last->Type == HIST_TYPE_SP) return HIST_MOD_NOTHING;
    // For a group start, its members up to the next SE are queued. A member still counts as
    // installed when the nearest record before the group with the same pack, number and type is
    // installed, and then it is not listed.
    if (last->Type == HIST_TYPE_SS) {
        for (int k = pos + 1; k < n && items[k]->Type != HIST_TYPE_SE; ++k)
            spList.push_back(items[k]);
        for (HIST__ITEM* g : spList) {
            g->Installed = 0;
            for (int j = pos - 1; j >= 0; --j) {
                HIST__ITEM* e = items[j];
                if (e->ServicePack == g->ServicePack && e->Number == g->Number &&
                    e->Type == g->Type) {
                    if (e->Installed) g->Installed = 1;
                    break;
                }
            }
        }
    }
    std::vector<std::string> uninst;
    for (HIST__ITEM* g : spList) {
        if (g->Installed) continue;
        // Formats as major.minor.pack.number with the number padded to four digits: release 9.0,
        // pack 1, fix 3 gives 9.0.1.0003.
        char buf[100];
        std::snprintf(buf, sizeof buf, "%d.%d.%d.%04d", cb->Details.Major, cb->Details.Minor,
                      g->ServicePack, g->Number);
        uninst.push_back(buf);
    }
    *wrote = true;
    // Recursion happens only when the last queued record is a fix, or, when nothing was queued,
    // when the hit itself is a fix.
    const HIST__ITEM* lastItem = spList.empty() ? last : spList.back();
    if (lastItem->Type != HIST_TYPE_FX) {
        *out = uninst;
        return uninst.empty() ? HIST_MOD_NOTHING : HIST_MOD_LISTED;
    }
    std::vector<std::string> acc;
    for (const std::string& s : uninst) {
        acc.push_back(s);
        int a, b, c, d;
        std::sscanf(s.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d);
        if (!st.answering.insert({c, d}).second) continue;  // the cycle cut
        std::vector<std::string> nested;
        bool nestedWrote = false;
        // The nested call keeps the caller's type. Its pair is erased afterwards, so a sibling
        // branch may query it again, which is why the call budget exists.
        int rc = Query(&nested, &nestedWrote, cb, c, d, type, st);
        st.answering.erase({c, d});
        if (rc < 0) return rc;
        if (rc == HIST_MOD_LISTED) acc.insert(acc.end(), nested.begin(), nested.end());
    }
    // Descending strcmp order, e.g. 9.0.1.0005 before 9.0.1.0003, puts equal strings side by side,
    // so unique drops every duplicate.
    std::sort(acc.begin(), acc.end(), [](const std::string& x, const std::string& y) {
        return std::strcmp(x.c_str(), y.c_str()) > 0;
    });
    acc.erase(std::unique(acc.begin(), acc.end()), acc.end());
    *out = acc;
    return acc.empty() ? HIST_MOD_NOTHING : HIST_MOD_LISTED;
}

}  // namespace

// The asked pair is seeded into answering, so references back to it are never followed; when the
// budget runs out, code keeps its default and gaveUp is set.
ModQueryResult ModQuery(HIST__CB* cb, int sp, int num, int type, long callBudget) {
    ModQueryResult result;
    QueryState st{{{sp, num}}, callBudget};
    int rc = Query(&result.list, &result.wrote, cb, sp, num, type, st);
    if (rc < 0) {
        result.gaveUp = true;
        return result;
    }
    result.code = rc;
    return result;
}

}  // namespace oracle

// A zeroed control block with no open file (FD -1), a copied name and an empty item array.
MemHistory::MemHistory(const char* name, int major, int minor) {
    cb_ = static_cast<HIST__CB*>(std::calloc(1, sizeof(HIST__CB)));
    cb_->FD = -1;
    cb_->Details.Name = strdup(name);
    cb_->Details.Major = major;
    cb_->Details.Minor = minor;
    HistDaInit(&cb_->ItemArray);
}

MemHistory::~MemHistory() {
    HistClose(cb_);
}

// Installed and Display start at 7, a value no selection writes, so any record a selection skips
// stands out in Flags. The record goes both into the library's array and into items_, which keeps
// creation order.
HIST__ITEM* MemHistory::Add(int type, int op, int sp, int num) {
    HIST__ITEM* it = static_cast<HIST__ITEM*>(std::calloc(1, sizeof(HIST__ITEM)));
    it->Type = type;
    it->Operation = op;
    it->ServicePack = sp;
    it->Number = num;
    it->Status = 1;
    it->Installed = 7;
    it->Display = 7;
    HistDaAppend(&cb_->ItemArray, it);
    items_.push_back(it);
    return it;
}

// Builds a null-terminated array of copies of refs; an empty list leaves RequiredFixes as it was.
void MemHistory::SetRequired(HIST__ITEM* it, const std::vector<std::string>& refs) {
    if (refs.empty()) return;
    it->RequiredFixes = static_cast<char**>(std::calloc(refs.size() + 1, sizeof(char*)));
    for (size_t i = 0; i < refs.size(); ++i) it->RequiredFixes[i] = strdup(refs[i].c_str());
}

void MemHistory::AddLines(const char* text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string head;
        if (!(words >> head)) continue;
        const int op = head[0] == '+' ? 1 : head[0] == '-' ? 2 : 3;
        const std::string typeName = head.substr(1);
        const int type = typeName.empty() ? 0 : HistTypeToEnum(typeName.c_str());
        std::string version;
        words >> version;
        int sp = 0, num = 0;
        std::sscanf(version.c_str(), "%d.%d", &sp, &num);
        HIST__ITEM* it = Add(type, op, sp, num);
        std::string field, word;
        std::vector<std::string> refs;
        while (words >> word) {
            if (word == "RF" || word == "C") {
                field = word;
            } else if (field == "RF") {
                refs.push_back(word);
            } else if (field == "C") {
                std::free(it->Comment);
                it->Comment = strdup(word.c_str());
            }
        }
        SetRequired(it, refs);
    }
}

// One pair per record in creation order, read from items_, so the listing walk plays no part.
std::vector<std::pair<int, int>> MemHistory::Flags() const {
    std::vector<std::pair<int, int>> f;
    for (const HIST__ITEM* it : items_) f.emplace_back(it->Installed, it->Display);
    return f;
}

void MemHistory::Scramble() {
    for (HIST__ITEM* it : items_) it->Installed = it->Display = 7;
}

// Prints + or - for operations 1 and 2, ? for any other, and no type name for type 0.
std::string MemHistory::Describe() const {
    std::string s;
    for (const HIST__ITEM* it : items_) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%s%s %d.%d",
                      it->Operation == 1   ? "+"
                      : it->Operation == 2 ? "-"
                                           : "?",
                      it->Type == 0 ? "" : HistTypeToString(it->Type, 0), it->ServicePack,
                      it->Number);
        s += buf;
        if (it->Comment != nullptr) s += std::string(" C ") + it->Comment;
        if (it->RequiredFixes != nullptr) {
            s += " RF";
            for (char** rf = it->RequiredFixes; *rf; ++rf) s += std::string(" ") + *rf;
        }
        s += "\n";
    }
    return s;
}

// Rewinds first so the walk starts at the first selected record; the entries take the form the
// selection tests expect, such as "PR 0.7", or "9.0" for type 0.
std::vector<std::string> MemHistory::Listed() {
    std::vector<std::string> out;
    HistRewind(cb_);
    HIST__ITEM* it = nullptr;
    while (HistNextItem(cb_, &it)) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%s%s%d.%d",
                      it->Type == 0 ? "" : HistTypeToString(it->Type, 0), it->Type == 0 ? "" : " ",
                      it->ServicePack, it->Number);
        out.push_back(buf);
    }
    return out;
}
