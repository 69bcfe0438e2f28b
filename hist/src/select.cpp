// Selection and iteration: the replay that decides what is still installed,
// the selections of a release file and of the master file, and the walk over
// the selected records.
//
// Each selection rule is simplest as a backward walk from every record, which
// costs O(n^2) on long histories. Each walk is answered here from indexes
// kept during one forward pass instead (last record per key, listed records
// bucketed by service pack, a skip list over cancelled records), which gives
// the same flags in near-linear time. hist/tests/oracle.cpp keeps the plain
// backward walks, and the tests compare the two on random histories.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hist_internal.h"
#include "platform/text.h"
#include "select_internal.h"

namespace {

// Trace lines print "(null)" for an absent date or time.
const char* Txt(const char* s) {
    return s != nullptr ? s : "(null)";
}

bool IsPackMark(int type) {
    return type == HIST_TYPE_SP || type == HIST_TYPE_SS || type == HIST_TYPE_SE;
}

// Finds, for any index j, the largest index k <= j whose record is still
// installed, skipping cancelled ones. A record is only ever cancelled once
// it has been replayed, so each index is skipped over in amortised O(1).
// Only the removal of a service-pack group needs it: it is built from the
// replay's flags on first use, so that other histories never pay for it.
class InstalledSkipList {
  public:
    explicit InstalledSkipList(const std::vector<uint8_t>& installed) : installed_(installed) {}
    void Set(int i, bool installed) {
        if (!next_.empty()) next_[static_cast<size_t>(i)] = installed ? i : i - 1;
    }
    int Find(int j) {
        if (next_.empty()) {
            next_.resize(installed_.size());
            for (size_t k = 0; k < next_.size(); ++k) {
                next_[k] = installed_[k] ? static_cast<int>(k) : static_cast<int>(k) - 1;
            }
        }
        int root = j;
        while (root >= 0 && next_[static_cast<size_t>(root)] != root)
            root = next_[static_cast<size_t>(root)];
        while (j >= 0 && next_[static_cast<size_t>(j)] != j) {
            int after = next_[static_cast<size_t>(j)];
            next_[static_cast<size_t>(j)] = root;
            j = after;
        }
        return root;
    }

  private:
    const std::vector<uint8_t>& installed_;  // the replay's flags so far
    std::vector<int> next_;
};

// Lower-cased product name for comparisons that ignore case; an absent name
// compares like the empty one.
std::string ProductKey(const char* name) {
    return qmx::text::ToLower(qmx::text::OrEmpty(name));
}

void SelectAll(HIST__ITEM** items, int n) {
    for (int i = 0; i < n; ++i) {
        items[i]->Display = 1;
        items[i]->Installed = items[i]->Operation == HIST_OP_INSTALL ? 1 : 0;
    }
}

// Records are separate allocations; on long histories each first touch of
// one is a cache miss. Their addresses are known in advance, so ask for them
// a little ahead of the walk.
inline void PrefetchAhead(HIST__ITEM* const* items, int i, int n) {
    constexpr int kAhead = 32;
    if (i + kAhead < n) __builtin_prefetch(items[i + kAhead], 1);
}

HIST__ITEM** ItemsOf(HIST__CB* CB) {
    return reinterpret_cast<HIST__ITEM**>(CB->ItemArray.Buf);
}

}  // namespace

int HistItemCount(const HIST__CB* CB) {
    if (CB == nullptr || CB->ItemArray.Buf == nullptr) return 0;
    int n = 0;
    while (CB->ItemArray.Buf[n] != nullptr) ++n;
    return n;
}

namespace {

// The rules work on a copy of the fields they look at, taken in one
// sequential pass. Records are separate allocations: reaching back into them
// from the middle of a long history (to cancel or hide an earlier one) costs
// a cache miss each time, so the flags are written back to the records in
// one more sequential pass.
using Fields = HistFields;

HistFieldList CopyFields(HIST__ITEM* const* items, int n) {
    HistFieldList f(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        PrefetchAhead(items, i, n);
        const HIST__ITEM* it = items[i];
        f[static_cast<size_t>(i)] = Fields{it->Type, it->Operation, it->ServicePack, it->Number};
    }
    return f;
}

// Date and time of each record, which the replay's trace names: from the
// loaded records, or from the headers read while tracing. Neither when the
// selection is not traced.
struct Stamps {
    HIST__ITEM* const* items = nullptr;
    const HistHeaders* headers = nullptr;

    bool Any() const { return items != nullptr || headers != nullptr; }
    const char* Date(int k) const {
        return items != nullptr ? items[k]->Date : headers->DateOf(static_cast<size_t>(k));
    }
    const char* Time(int k) const {
        return items != nullptr ? items[k]->Time : headers->TimeOf(static_cast<size_t>(k));
    }
};

// The replay over the copied fields; the result has one flag per record.
std::vector<uint8_t> Replay(const HistFieldList& f, const Stamps& stamps) {
    const int n = static_cast<int>(f.size());
    std::vector<uint8_t> installed(static_cast<size_t>(n));
    HistIndexMap lastProduct;    // (sp, num) -> last PR record
    HistIndexMap lastFix;        // (sp, num) -> last FX record
    HistIndexMap lastPackMark;   // pack -> last SP, SS or SE record of it
    HistIndexMap markPackStart;  // pack -> nearest SP or SS record at or before its last mark
    int packStart = -1;          // nearest SP or SS record at or before i
    InstalledSkipList stillInstalled(installed);

    auto cancel = [&](int k) {
        installed[static_cast<size_t>(k)] = 0;
        stillInstalled.Set(k, false);
    };
    // Trace arguments are only fetched when tracing.
    const bool tracing = HistDebug && stamps.Any();
    auto traceRecord = [&](const char* fmt, int k, int sp, int num) {
        if (tracing) HistTrace(fmt, sp, num, Txt(stamps.Date(k)), Txt(stamps.Time(k)));
    };

    for (int i = 0; i < n; ++i) {
        const Fields& it = f[static_cast<size_t>(i)];
        const bool install = it.op == HIST_OP_INSTALL;
        if (tracing) {
            HistTrace("%s %d.%d %s %s\n", install ? "Installing" : "Removing", it.sp, it.num,
                      Txt(stamps.Date(i)), Txt(stamps.Time(i)));
        }
        installed[static_cast<size_t>(i)] = install ? 1 : 0;
        stillInstalled.Set(i, install);
        const uint64_t key = HistPairKey(it.sp, it.num);

        if (!install) {
            switch (it.type) {
                case HIST_TYPE_PR: {
                    HistTrace("Scanning for %d.%d\n", it.sp, it.num);
                    const int found = lastProduct.Find(key);
                    if (found >= 0) {
                        HistTrace("Uninstalling %d.%d\n", it.sp, it.num);
                        cancel(found);
                    }
                    break;
                }
                case HIST_TYPE_FX: {
                    HistTrace("Scanning for %d.%d\n", it.sp, it.num);
                    const int found = lastFix.Find(key);
                    if (found >= 0) {
                        traceRecord("Uninstalling %d.%d %s %s\n", found, it.sp, it.num);
                        cancel(found);
                    }
                    break;
                }
                case HIST_TYPE_SP: {
                    // Nearest SP, SS or SE record of the pack. A single SP or SS
                    // record is cancelled alone; an SE record cancels everything
                    // back to the nearest SP or SS record of any pack, inclusive.
                    const int j = lastPackMark.Find(static_cast<uint32_t>(it.sp));
                    if (j < 0) break;
                    if (f[static_cast<size_t>(j)].type != HIST_TYPE_SE) {
                        cancel(j);
                        break;
                    }
                    const int start = markPackStart.Find(static_cast<uint32_t>(it.sp));
                    const int low = start < 0 ? 0 : start;
                    if (tracing) {
                        // Tracing names every record of the range, cancelled before or not.
                        for (int k = j; k >= low; --k) {
                            traceRecord("Uninstalling %d.%d %s %s\n", k,
                                        f[static_cast<size_t>(k)].sp,
                                        f[static_cast<size_t>(k)].num);
                            cancel(k);
                        }
                    } else {
                        for (int k = stillInstalled.Find(j); k >= low;
                             k = stillInstalled.Find(k - 1))
                            cancel(k);
                    }
                    break;
                }
                case HIST_TYPE_SS:
                case HIST_TYPE_SE:
                case HIST_TYPE_CU:
                    std::fprintf(stderr, "Bad type %d for uninstall\n", it.type);
                    break;
                default:
                    break;
            }
        }

        if (it.type == HIST_TYPE_PR) lastProduct[key] = i;
        if (it.type == HIST_TYPE_FX) lastFix[key] = i;
        if (it.type == HIST_TYPE_SP || it.type == HIST_TYPE_SS) packStart = i;
        if (IsPackMark(it.type)) {
            lastPackMark[static_cast<uint32_t>(it.sp)] = i;
            markPackStart[static_cast<uint32_t>(it.sp)] = packStart;
        }
    }
    return installed;
}

// A listed record in SelectCurrent: its service pack, then its index.
using ListedEntry = std::pair<int, int>;

// The selection of a release file over the copied fields and replayed flags.
std::vector<uint8_t> SelectCurrent(const HistFieldList& f, const std::vector<uint8_t>& installed,
                                   int Fltr) {
    const int n = static_cast<int>(f.size());
    std::vector<uint8_t> display(static_cast<size_t>(n));
    // Listed records after the first, lowest service pack on top: an
    // installed SP record hides every listed record at or below its pack.
    // Entries hidden by other means stay in the heap; hiding twice is
    // harmless.
    std::priority_queue<ListedEntry, std::vector<ListedEntry>, std::greater<ListedEntry>>
        listedByPack;
    // The listed FX record after the first, by fix number: a later record of
    // the same number hides it whatever its service pack. Each FX record
    // hides its predecessors before it is listed, so there is at most one.
    HistIndexMap listedFix;
    int lastProduct = -1;  // a later PR record hides only the nearest earlier one
    enum class Group { Outside, Installed, Cancelled } group = Group::Outside;

    // Only an SP install can hide by pack: a record listed after the last one
    // never needs its place in the heap.
    int lastPackInstall = -1;
    for (int i = n - 1; i >= 0 && lastPackInstall < 0; --i) {
        const Fields& it = f[static_cast<size_t>(i)];
        if (it.type == HIST_TYPE_SP && it.op != HIST_OP_UNINSTALL) lastPackInstall = i;
    }

    auto list = [&](int i) {
        display[static_cast<size_t>(i)] = 1;
        if (i > 0 && i < lastPackInstall) listedByPack.emplace(f[static_cast<size_t>(i)].sp, i);
    };

    for (int i = 0; i < n; ++i) {
        const Fields& it = f[static_cast<size_t>(i)];
        const bool isInstalled = installed[static_cast<size_t>(i)] != 0;
        if (it.op == HIST_OP_UNINSTALL) {
            if (it.type == HIST_TYPE_PR) lastProduct = i;
            continue;
        }
        switch (it.type) {
            case HIST_TYPE_PR:
                list(i);
                if (lastProduct >= 0) display[static_cast<size_t>(lastProduct)] = 0;
                lastProduct = i;
                break;
            case HIST_TYPE_SP:
                if (isInstalled) {
                    display[static_cast<size_t>(i)] = 1;
                    while (!listedByPack.empty() && listedByPack.top().first <= it.sp) {
                        display[static_cast<size_t>(listedByPack.top().second)] = 0;
                        listedByPack.pop();
                    }
                    if (i > 0 && i < lastPackInstall) listedByPack.emplace(it.sp, i);
                }
                break;
            case HIST_TYPE_SS:
                if (isInstalled) {
                    group = Group::Installed;
                    if (Fltr != HIST_FILTER_FIXES) list(i);
                } else {
                    group = Group::Cancelled;
                }
                break;
            case HIST_TYPE_SE:
                group = Group::Outside;
                break;
            case HIST_TYPE_FX: {
                if (group == Group::Cancelled) break;
                bool shown = isInstalled;
                if (group == Group::Installed && Fltr != HIST_FILTER_FIXES) shown = !shown;
                int& same = listedFix[static_cast<uint32_t>(it.num)];
                if (same >= 0) display[static_cast<size_t>(same)] = 0;
                same = -1;
                if (shown) {
                    list(i);
                    if (i > 0) same = i;
                }
                break;
            }
            case HIST_TYPE_CU:
                list(i);
                break;
            default:
                break;
        }
    }
    return display;
}

}  // namespace

void SelectInstalled(HIST__ITEM** items, int n) {
    const std::vector<uint8_t> installed = Replay(CopyFields(items, n), Stamps{items, nullptr});
    for (int i = 0; i < n; ++i) {
        PrefetchAhead(items, i, n);
        items[i]->Installed = installed[static_cast<size_t>(i)];
    }
}

std::vector<uint8_t> HistSelectRelease(const HistFieldList& f, int Fltr) {
    if (Fltr == HIST_FILTER_ALL) return std::vector<uint8_t>(f.size(), 1);
    return SelectCurrent(f, Replay(f, Stamps{}), Fltr);
}

std::vector<uint8_t> HistSelectRelease(const HistHeaders& Headers, int Fltr) {
    const HistFieldList& f = Headers.fields;
    if (Fltr == HIST_FILTER_ALL) return std::vector<uint8_t>(f.size(), 1);
    return SelectCurrent(f, Replay(f, Stamps{nullptr, &Headers}), Fltr);
}

static void FilterRelease(HIST__CB* CB, int Fltr) {
    HIST__ITEM** items = ItemsOf(CB);
    const int n = HistItemCount(CB);
    if (Fltr == HIST_FILTER_ALL) {
        SelectAll(items, n);
        return;
    }
    const HistFieldList f = CopyFields(items, n);
    const std::vector<uint8_t> installed = Replay(f, Stamps{items, nullptr});
    const std::vector<uint8_t> display = SelectCurrent(f, installed, Fltr);
    for (int i = 0; i < n; ++i) {
        PrefetchAhead(items, i, n);
        items[i]->Installed = installed[static_cast<size_t>(i)];
        items[i]->Display = display[static_cast<size_t>(i)];
    }
}

// A release the master lists as installed whose file is missing was never
// installed (its installer died, or failed, between the two files) or its
// removal died between them: every report then agrees it is not there. A
// file that is there but cannot be read stays listed, and its reader fails.
// Only the releases of Product (all when null) are looked at.
static void DropReleasesWithoutFile(HIST__ITEM** items, int n,
                                    const std::vector<std::string>& products, const char* Product) {
    const std::string wanted = Product != nullptr ? ProductKey(Product) : std::string();
    int dir = HistOpenHistoryFolder();
    if (dir < 0) return;
    for (int i = 0; i < n; ++i) {
        HIST__ITEM* it = items[i];
        if (!it->Installed || (Product != nullptr && products[static_cast<size_t>(i)] != wanted))
            continue;
        HIST__FILE release{it->Comment, it->ServicePack, it->Number};
        char name[HIST_PATH_SIZE];
        if (GetFileName(name, sizeof name, &release) == 0 && HistFileMissing(dir, name))
            it->Installed = 0;
    }
    ::close(dir);
}

static void FilterMaster(HIST__CB* CB, const char* Product, int Fltr) {
    HIST__ITEM** items = ItemsOf(CB);
    const int n = HistItemCount(CB);

    std::vector<std::string> products(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) products[static_cast<size_t>(i)] = ProductKey(items[i]->Comment);

    if (Fltr == HIST_FILTER_ALL) {
        SelectAll(items, n);
    } else {
        // Only the last record of each product release can stay installed.
        std::unordered_map<std::string, int> lastOfRelease;
        for (int i = 0; i < n; ++i) {
            HIST__ITEM* it = items[i];
            it->Installed = it->Operation == HIST_OP_INSTALL ? 1 : 0;
            std::string key(reinterpret_cast<const char*>(&it->ServicePack), sizeof(int));
            key.append(reinterpret_cast<const char*>(&it->Number), sizeof(int));
            key += products[static_cast<size_t>(i)];
            auto [slot, fresh] = lastOfRelease.try_emplace(std::move(key), i);
            if (!fresh) {
                items[slot->second]->Installed = 0;
                slot->second = i;
            }
        }
        DropReleasesWithoutFile(items, n, products, Product);
    }

    const std::string wanted = Product != nullptr ? ProductKey(Product) : std::string();
    // With mode 3 at most one record per product is listed at any time, so
    // the nearest earlier listed record of a product is the one kept here.
    std::unordered_map<std::string, int> listedOfProduct;
    for (int i = 0; i < n; ++i) {
        HIST__ITEM* it = items[i];
        const std::string& product = products[static_cast<size_t>(i)];
        if (Fltr != HIST_FILTER_ALL) it->Display = it->Installed;
        if (Product != nullptr && product != wanted) it->Display = 0;
        if (it->Display && Fltr == HIST_FILTER_HIGHEST) {
            auto [slot, fresh] = listedOfProduct.try_emplace(product, i);
            if (!fresh) {
                HIST__ITEM* earlier = items[slot->second];
                const bool earlierHigher =
                    earlier->ServicePack > it->ServicePack ||
                    (earlier->ServicePack == it->ServicePack && earlier->Number > it->Number);
                if (earlierHigher) {
                    it->Display = 0;
                } else {
                    earlier->Display = 0;
                    slot->second = i;
                }
            }
        }
    }
}

// Out of memory, a selection lists nothing rather than a half-computed set,
// and no exception crosses the C interface.
static void ListNothing(HIST__CB* CB) {
    HIST__ITEM** items = ItemsOf(CB);
    for (int i = 0, n = HistItemCount(CB); i < n; ++i) items[i]->Display = 0;
}

void HistFilter(HIST__CB* CB, int Fltr) {
    if (CB == nullptr) return;
    try {
        FilterRelease(CB, Fltr);
    } catch (...) {
        ListNothing(CB);
    }
}

void HistFilterMaster(HIST__CB* CB, const char* Product, int Fltr) {
    if (CB == nullptr) return;
    try {
        FilterMaster(CB, Product, Fltr);
    } catch (...) {
        ListNothing(CB);
    }
}

void HistRewind(HIST__CB* CB) {
    if (CB == nullptr) return;
    CB->Pos = 0;
    CB->Item = 0;
}

int HistNextItem(HIST__CB* CB, HIST__ITEM** UItem) {
    // Pos only ever stands at or before the terminating null (HistOpen and
    // HistRewind set 0, this walk leaves it just after a record), so staying
    // inside the allocated slots is the only check needed.
    if (CB == nullptr || CB->ItemArray.Buf == nullptr || CB->Pos < 0 ||
        CB->Pos >= CB->ItemArray.CLen)
        return 0;
    HIST__ITEM** items = ItemsOf(CB);
    int i = CB->Pos;
    for (; items[i] != nullptr; ++i) {
        if (items[i]->Display) {
            if (UItem != nullptr) *UItem = items[i];
            CB->Pos = i + 1;
            return 1;
        }
    }
    CB->Pos = i;
    return 0;
}
