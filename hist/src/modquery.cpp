// Removal-dependency query: what else must be removed with a fix or a
// service-pack group.
//
// Stated recursively, the query replays the file again for every dependant
// and walks back to the file's start for every record of a group, and a
// request can come back to a fix it is already answering (through a group,
// or through a dependant recorded before a repeated install). Here
// one replay and a few indexes built in one pass answer every fix reference
// of one call, each reference is expanded at most once, and the transitive
// answer is the set of every reference reached, which is what the recursion
// accumulates (a reference met again while it is being answered adds itself
// but is not expanded a second time).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "common/text.h"
#include "hist_internal.h"
#include "select_internal.h"

namespace {

const char* Txt(const char* S) {
    return S != nullptr ? S : "(null)";
}

struct FixRef {
    int sp;
    int num;
};

// Reads a fix reference and keeps its service pack and number; major and
// minor are not compared.
bool ParseFixRef(const char* S, int* Sp, int* Num) {
    int values[4];
    if (!HistParseFixRef(S, values)) return false;
    *Sp = values[2];
    *Num = values[3];
    return true;
}

// Indexes over one replayed file, built once per call.
class RemovalIndex {
  public:
    RemovalIndex(HIST__ITEM** items, int n)
        : items_(items), n_(n), replayed_(static_cast<size_t>(n)) {
        for (int i = 0; i < n; ++i) {
            const HIST__ITEM* it = items[i];
            replayed_[static_cast<size_t>(i)] = it->Installed != 0;
            const uint64_t key = HistPairKey(it->ServicePack, it->Number);
            if (it->Installed) {
                lastInstalled_[key] = i;
                if (it->Type == HIST_TYPE_FX) {
                    if (int& first = firstInstalledFix_[key]; first < 0) first = i;
                }
                if (it->Type == HIST_TYPE_SP || it->Type == HIST_TYPE_SS)
                    lastInstalledPack_[key] = i;
                if (it->RequiredFixes != nullptr) {
                    for (char** rf = it->RequiredFixes; *rf != nullptr; ++rf) {
                        int sp = 0, num = 0;
                        // Once per naming entry; major and minor are not compared.
                        if (ParseFixRef(*rf, &sp, &num))
                            ListOf(dependants_, HistPairKey(sp, num)).push_back(i);
                    }
                }
            }
            if (it->Type == HIST_TYPE_SE) groupEnds_.push_back(i);
        }
    }

    // The record a request matches: the last installed one with that service
    // pack and number, restricted to SP and SS records for a request of type SP.
    int Match(int Sp, int Num, int Type) const {
        const HistIndexMap& index = Type == HIST_TYPE_SP ? lastInstalledPack_ : lastInstalled_;
        return index.Find(HistPairKey(Sp, Num));
    }

    // The earliest installed fix record with that service pack and number: a
    // repeated install of a fix that is still installed does not move the
    // point its dependants are searched from.
    int FirstInstalledFix(int Sp, int Num) const {
        return firstInstalledFix_.Find(HistPairKey(Sp, Num));
    }

    // Installed records after `After` naming (Sp, Num) among their required
    // fixes, in file order, once per naming entry.
    std::vector<int> DependantsAfter(int Sp, int Num, int After) const {
        const int id = dependants_.ids.Find(HistPairKey(Sp, Num));
        if (id < 0) return {};
        const std::vector<int>& all = dependants_.lists[static_cast<size_t>(id)];
        return std::vector<int>(std::upper_bound(all.begin(), all.end(), After), all.end());
    }

    // One past the group's last record: the next SE record after `Start`, or the end.
    int GroupEnd(int Start) const {
        auto found = std::upper_bound(groupEnds_.begin(), groupEnds_.end(), Start);
        return found == groupEnds_.end() ? n_ : *found;
    }

    // Installed as the replay left it (the top-level answer marks records
    // afterwards; every reference is answered against the replay).
    bool Replayed(int I) const { return replayed_[static_cast<size_t>(I)]; }

    // Nearest record before `Before` with the same service pack, number and
    // type as `Item`, or -1. Only groups need this; built on first use.
    int SameBefore(const HIST__ITEM* Item, int Before) {
        if (!sameBuilt_) {
            for (int i = 0; i < n_; ++i) {
                const HIST__ITEM* it = items_[i];
                ListOf(sameItem_, SameKey(it)).push_back(i);
            }
            sameBuilt_ = true;
        }
        const int id = sameItem_.ids.Find(SameKey(Item));
        if (id < 0) return -1;
        const std::vector<int>& all = sameItem_.lists[static_cast<size_t>(id)];
        // Records sharing the key but of another type are passed over.
        auto pos = std::lower_bound(all.begin(), all.end(), Before);
        while (pos != all.begin()) {
            --pos;
            const HIST__ITEM* e = items_[*pos];
            if (e->Type == Item->Type && e->ServicePack == Item->ServicePack &&
                e->Number == Item->Number)
                return *pos;
        }
        return -1;
    }

  private:
    // Index lists per key: the key's id in `ids`, its list in `lists`.
    struct Lists {
        HistIndexMap ids;
        std::vector<std::vector<int>> lists;
    };
    static std::vector<int>& ListOf(Lists& L, uint64_t Key) {
        int& id = L.ids[Key];
        if (id < 0) {
            id = static_cast<int>(L.lists.size());
            L.lists.emplace_back();
        }
        return L.lists[static_cast<size_t>(id)];
    }
    // Service pack and number with the type mixed into the top bits; every
    // hit is checked again in full.
    static uint64_t SameKey(const HIST__ITEM* It) {
        return HistPairKey(It->ServicePack, It->Number) ^
               (static_cast<uint64_t>(static_cast<uint32_t>(It->Type)) << 59);
    }

    HIST__ITEM** items_;
    int n_;
    std::vector<bool> replayed_;
    HistIndexMap lastInstalled_;
    HistIndexMap lastInstalledPack_;
    HistIndexMap firstInstalledFix_;
    Lists dependants_;
    std::vector<int> groupEnds_;
    bool sameBuilt_ = false;
    Lists sameItem_;
};

enum class Outcome { NoMatch, ServicePack, Listed };

// The answer for one fix reference before the transitive step.
struct Expansion {
    Outcome outcome = Outcome::NoMatch;
    std::vector<FixRef> refs;  // records to remove, in order, repeats kept
    bool transitive = false;   // the last record considered is a fix
};

// Answers one reference. When `Mark` is set, the Installed flags of the
// records considered are left as the query leaves them.
Expansion Expand(RemovalIndex& Index, HIST__ITEM** Items, int Sp, int Num, int Type, bool Mark) {
    Expansion e;
    const int m = Index.Match(Sp, Num, Type);
    if (m < 0) return e;
    const HIST__ITEM* matched = Items[m];
    e.outcome = Outcome::Listed;
    const HIST__ITEM* last = matched;
    switch (matched->Type) {
        case HIST_TYPE_FX: {
            const int from = Index.FirstInstalledFix(matched->ServicePack, matched->Number);
            for (int k : Index.DependantsAfter(matched->ServicePack, matched->Number, from)) {
                if (Mark) Items[k]->Installed = 0;
                e.refs.push_back({Items[k]->ServicePack, Items[k]->Number});
                last = Items[k];
            }
            break;
        }
        case HIST_TYPE_SP:
            e.outcome = Outcome::ServicePack;
            return e;
        case HIST_TYPE_SS: {
            const int end = Index.GroupEnd(m);
            for (int g = m + 1; g < end; ++g) {
                HIST__ITEM* it = Items[g];
                HistTrace("Add: %d.%d %s %s\n", it->ServicePack, it->Number, Txt(it->Date),
                          Txt(it->Time));
            }
            for (int g = m + 1; g < end; ++g) {
                HIST__ITEM* it = Items[g];
                // A record that was installed before the group stays.
                const int before = Index.SameBefore(it, m);
                const bool kept = before >= 0 && Index.Replayed(before);
                if (kept) {
                    const HIST__ITEM* b = Items[before];
                    HistTrace("Overide: %d.%d %s %s\n", b->ServicePack, b->Number, Txt(b->Date),
                              Txt(b->Time));
                } else {
                    e.refs.push_back({it->ServicePack, it->Number});
                }
                if (Mark) it->Installed = kept ? 1 : 0;
                last = it;
            }
            break;
        }
        default:
            break;
    }
    e.transitive = last->Type == HIST_TYPE_FX;
    return e;
}

std::string FormatRef(const HIST__CB* CB, FixRef R) {
    return HistFixRef(CB->Details.Major, CB->Details.Minor, R.sp, R.num);
}

// A malloc'd null-terminated list of malloc'd copies, or null when empty.
char** ToList(const std::vector<std::string>& Refs) {
    if (Refs.empty()) return nullptr;
    char** list = static_cast<char**>(std::calloc(Refs.size() + 1, sizeof(char*)));
    if (list == nullptr) throw std::bad_alloc();
    for (size_t i = 0; i < Refs.size(); ++i) {
        list[i] = HistStrDup(Refs[i].c_str());
        if (list[i] == nullptr) {
            FreeArray(list);
            throw std::bad_alloc();
        }
    }
    return list;
}

}  // namespace

static int ModQuery(char*** List, HIST__CB* CB, int SP, int Num, int Type) {
    HIST__ITEM** items = reinterpret_cast<HIST__ITEM**>(CB->ItemArray.Buf);
    const int n = HistItemCount(CB);
    SelectInstalled(items, n);
    RemovalIndex index(items, n);

    Expansion top = Expand(index, items, SP, Num, Type, true);
    if (top.outcome == Outcome::NoMatch) return HIST_MOD_NO_MATCH;
    if (top.outcome == Outcome::ServicePack) return HIST_MOD_NOTHING;

    std::vector<std::string> answer;
    if (!top.transitive) {
        // Not transitive: the records in order, repeats kept.
        for (FixRef r : top.refs) answer.push_back(FormatRef(CB, r));
    } else {
        // Every reference reached; each one expanded at most once.
        HistIndexMap reached;
        HistIndexMap expanded;
        expanded[HistPairKey(SP, Num)] = 1;
        std::deque<FixRef> pending;
        auto take = [&](const Expansion& e) {
            for (FixRef r : e.refs) {
                const uint64_t key = HistPairKey(r.sp, r.num);
                if (int& seen = reached[key]; seen < 0) {
                    seen = 1;
                    answer.push_back(FormatRef(CB, r));
                }
                if (!e.transitive) continue;
                if (int& queued = expanded[key]; queued < 0) {
                    queued = 1;
                    pending.push_back(r);
                }
            }
        };
        take(top);
        while (!pending.empty()) {
            FixRef r = pending.front();
            pending.pop_front();
            take(Expand(index, items, r.sp, r.num, Type, false));
        }
        // Descending byte order, as the stored lists have always been sorted.
        std::sort(answer.begin(), answer.end(), [](const std::string& a, const std::string& b) {
            return std::strcmp(a.c_str(), b.c_str()) > 0;
        });
    }
    char** list = ToList(answer);
    if (List != nullptr)
        *List = list;
    else
        FreeArray(list);
    return list != nullptr ? HIST_MOD_LISTED : HIST_MOD_NOTHING;
}

int HistModQuery(char*** List, HIST__CB* CB, int SP, int Num, int Type) {
    if (CB == nullptr) return HIST_MOD_NO_MATCH;
    try {
        return ModQuery(List, CB, SP, Num, Type);
    } catch (...) {
        // Out of memory: no answer can be trusted, and no exception may
        // cross the C interface. "No installed record matches" removes nothing.
        return HIST_MOD_NO_MATCH;
    }
}
