// Removal-dependency query: what else must be removed with a fix or a
// service-pack group.
//
// Stated recursively, the query replays the file again for every dependant
// and walks back to the file's start for every record of a group, and a
// request of type SP can come back to a fix it is already answering. Here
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
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hist_internal.h"
#include "select_internal.h"

namespace {

uint64_t PairKey(int a, int b) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

const char* Txt(const char* s) { return s != nullptr ? s : "(null)"; }

struct FixRef {
    int sp;
    int num;
};

// Indexes over one replayed file, built once per call.
class RemovalIndex {
  public:
    RemovalIndex(HIST__ITEM** items, int n) : n_(n), replayed_(static_cast<size_t>(n)) {
        for (int i = 0; i < n; ++i) {
            const HIST__ITEM* it = items[i];
            replayed_[static_cast<size_t>(i)] = it->Installed != 0;
            const uint64_t key = PairKey(it->ServicePack, it->Number);
            if (it->Installed) {
                lastInstalled_[key] = i;
                if (it->Type == HIST_TYPE_SP || it->Type == HIST_TYPE_SS) lastInstalledPack_[key] = i;
                if (it->RequiredFixes != nullptr) {
                    for (char** rf = it->RequiredFixes; *rf != nullptr; ++rf) {
                        int major = 0, minor = 0, sp = 0, num = 0;
                        if (std::sscanf(*rf, "%d.%d.%d.%d", &major, &minor, &sp, &num) == 4) {
                            // Once per naming entry; major and minor are not compared.
                            dependants_[PairKey(sp, num)].push_back(i);
                        }
                    }
                }
            }
            if (it->Type == HIST_TYPE_SE) groupEnds_.push_back(i);
            sameItem_[TripleKey(it)].push_back(i);
        }
    }

    // The record a request matches: the last installed one with that service
    // pack and number, restricted to SP and SS records for a request of type SP.
    int Match(int sp, int num, int type) const {
        const auto& index = type == HIST_TYPE_SP ? lastInstalledPack_ : lastInstalled_;
        auto found = index.find(PairKey(sp, num));
        return found == index.end() ? -1 : found->second;
    }

    // Installed records after `after` naming (sp, num) among their required
    // fixes, in file order, once per naming entry.
    std::vector<int> DependantsAfter(int sp, int num, int after) const {
        auto found = dependants_.find(PairKey(sp, num));
        if (found == dependants_.end()) return {};
        const std::vector<int>& all = found->second;
        return std::vector<int>(std::upper_bound(all.begin(), all.end(), after), all.end());
    }

    // One past the group's last record: the next SE record after `start`, or the end.
    int GroupEnd(int start) const {
        auto found = std::upper_bound(groupEnds_.begin(), groupEnds_.end(), start);
        return found == groupEnds_.end() ? n_ : *found;
    }

    // Installed as the replay left it (the top-level answer marks records
    // afterwards; every reference is answered against the replay).
    bool Replayed(int i) const { return replayed_[static_cast<size_t>(i)]; }

    // Nearest record before `before` with the same service pack, number and
    // type as `item`, or -1.
    int SameBefore(const HIST__ITEM* item, int before) const {
        auto found = sameItem_.find(TripleKey(item));
        if (found == sameItem_.end()) return -1;
        const std::vector<int>& all = found->second;
        auto pos = std::lower_bound(all.begin(), all.end(), before);
        return pos == all.begin() ? -1 : *(pos - 1);
    }

  private:
    static std::string TripleKey(const HIST__ITEM* it) {
        int parts[3] = {it->ServicePack, it->Number, it->Type};
        return std::string(reinterpret_cast<const char*>(parts), sizeof parts);
    }

    int n_;
    std::vector<bool> replayed_;
    std::unordered_map<uint64_t, int> lastInstalled_;
    std::unordered_map<uint64_t, int> lastInstalledPack_;
    std::unordered_map<uint64_t, std::vector<int>> dependants_;
    std::vector<int> groupEnds_;
    std::unordered_map<std::string, std::vector<int>> sameItem_;
};

enum class Outcome { NoMatch, ServicePack, Listed };

// The answer for one fix reference before the transitive step.
struct Expansion {
    Outcome outcome = Outcome::NoMatch;
    std::vector<FixRef> refs;   // records to remove, in order, repeats kept
    bool transitive = false;    // the last record considered is a fix
};

// Answers one reference. When `mark` is set, the Installed flags of the
// records considered are left as the query leaves them.
Expansion Expand(const RemovalIndex& index, HIST__ITEM** items, int sp, int num, int type, bool mark) {
    Expansion e;
    const int m = index.Match(sp, num, type);
    if (m < 0) return e;
    const HIST__ITEM* matched = items[m];
    e.outcome = Outcome::Listed;
    const HIST__ITEM* last = matched;
    switch (matched->Type) {
        case HIST_TYPE_FX:
            for (int k : index.DependantsAfter(matched->ServicePack, matched->Number, m)) {
                if (mark) items[k]->Installed = 0;
                e.refs.push_back({items[k]->ServicePack, items[k]->Number});
                last = items[k];
            }
            break;
        case HIST_TYPE_SP:
            e.outcome = Outcome::ServicePack;
            return e;
        case HIST_TYPE_SS: {
            const int end = index.GroupEnd(m);
            for (int g = m + 1; g < end; ++g) {
                HIST__ITEM* it = items[g];
                HistTrace("Add: %d.%d %s %s\n", it->ServicePack, it->Number, Txt(it->Date), Txt(it->Time));
            }
            for (int g = m + 1; g < end; ++g) {
                HIST__ITEM* it = items[g];
                // A record that was installed before the group stays.
                const int before = index.SameBefore(it, m);
                const bool kept = before >= 0 && index.Replayed(before);
                if (kept) {
                    const HIST__ITEM* b = items[before];
                    HistTrace("Overide: %d.%d %s %s\n", b->ServicePack, b->Number, Txt(b->Date), Txt(b->Time));
                } else {
                    e.refs.push_back({it->ServicePack, it->Number});
                }
                if (mark) it->Installed = kept ? 1 : 0;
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

std::string FormatRef(const HIST__CB* CB, FixRef r) {
    char buf[100];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%04d", CB->Details.Major, CB->Details.Minor, r.sp, r.num);
    return buf;
}

// A malloc'd null-terminated list of malloc'd copies, or null when empty.
char** ToList(const std::vector<std::string>& refs) {
    if (refs.empty()) return nullptr;
    char** list = static_cast<char**>(std::calloc(refs.size() + 1, sizeof(char*)));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < refs.size(); ++i) {
        list[i] = HistStrDup(refs[i].c_str());
        if (list[i] == nullptr) {
            FreeArray(list);
            return nullptr;
        }
    }
    return list;
}

}  // namespace

int HistModQuery(char*** List, HIST__CB* CB, int SP, int Num, int Type) {
    if (CB == nullptr) return 2;
    HIST__ITEM** items = reinterpret_cast<HIST__ITEM**>(CB->ItemArray.Buf);
    const int n = HistItemCount(CB);
    SelectInstalled(items, n);
    const RemovalIndex index(items, n);

    Expansion top = Expand(index, items, SP, Num, Type, true);
    if (top.outcome == Outcome::NoMatch) return 2;
    if (top.outcome == Outcome::ServicePack) return 1;

    std::vector<std::string> answer;
    if (!top.transitive) {
        // Not transitive: the records in order, repeats kept.
        for (FixRef r : top.refs) answer.push_back(FormatRef(CB, r));
    } else {
        // Every reference reached; each one expanded at most once.
        std::unordered_set<uint64_t> reached;
        std::unordered_set<uint64_t> expanded{PairKey(SP, Num)};
        std::deque<FixRef> pending;
        auto take = [&](const Expansion& e) {
            for (FixRef r : e.refs) {
                const uint64_t key = PairKey(r.sp, r.num);
                if (reached.insert(key).second) answer.push_back(FormatRef(CB, r));
                if (e.transitive && expanded.insert(key).second) pending.push_back(r);
            }
        };
        take(top);
        while (!pending.empty()) {
            FixRef r = pending.front();
            pending.pop_front();
            take(Expand(index, items, r.sp, r.num, Type, false));
        }
        // Descending byte order, as the stored lists have always been sorted.
        std::sort(answer.begin(), answer.end(),
                  [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) > 0; });
    }
    char** list = ToList(answer);
    if (List != nullptr) *List = list;
    else FreeArray(list);
    return list != nullptr ? 0 : 1;
}
