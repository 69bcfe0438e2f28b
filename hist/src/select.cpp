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

#include "common/text.h"
#include "hist_internal.h"
#include "select_internal.h"

namespace {

// Trace lines print "(null)" for an absent date or time.
const char* Txt(const char* S) {
    return S != nullptr ? S : "(null)";
}

bool IsPackMark(int Type) {
    return Type == HIST_TYPE_SP || Type == HIST_TYPE_SS || Type == HIST_TYPE_SE;
}

// Finds, for any index j, the largest index k <= j whose record is still
// installed, skipping cancelled ones. A record is only ever cancelled once
// it has been replayed, so each index is skipped over in amortised O(1).
// Only the removal of a service-pack group needs it: it is built from the
// replay's flags on first use, so that other histories never pay for it.
class InstalledSkipList {
  public:
    explicit InstalledSkipList(const std::vector<uint8_t>& Installed) : installed_(Installed) {}
    void Set(int I, bool Installed) {
        if (!next_.empty()) next_[static_cast<size_t>(I)] = Installed ? I : I - 1;
    }
    int Find(int J) {
        if (next_.empty()) {
            next_.resize(installed_.size());
            for (size_t k = 0; k < next_.size(); ++k) {
                next_[k] = installed_[k] ? static_cast<int>(k) : static_cast<int>(k) - 1;
            }
        }
        int root = J;
        while (root >= 0 && next_[static_cast<size_t>(root)] != root)
            root = next_[static_cast<size_t>(root)];
        while (J >= 0 && next_[static_cast<size_t>(J)] != J) {
            int after = next_[static_cast<size_t>(J)];
            next_[static_cast<size_t>(J)] = root;
            J = after;
        }
        return root;
    }

  private:
    const std::vector<uint8_t>& installed_;  // the replay's flags so far
    std::vector<int> next_;
};

// Lower-cased product name for comparisons that ignore case; an absent name
// compares like the empty one.
std::string ProductKey(const char* Name) {
    return qmx::common::ToLower(qmx::common::OrEmpty(Name));
}

void SelectAll(HIST__ITEM** Items, int N) {
    for (int i = 0; i < N; ++i) {
        Items[i]->Display = 1;
        Items[i]->Installed = Items[i]->Operation == HIST_OP_INSTALL ? 1 : 0;
    }
}

// Records are separate allocations; on long histories each first touch of
// one is a cache miss. Their addresses are known in advance, so ask for them
// a little ahead of the walk.
inline void PrefetchAhead(HIST__ITEM* const* Items, int I, int N) {
    constexpr int kAhead = 32;
    if (I + kAhead < N) __builtin_prefetch(Items[I + kAhead], 1);
}

HIST__ITEM** ItemsOf(HIST__CB* CB) {
    return reinterpret_cast<HIST__ITEM**>(CB->ItemArray.Buf);
}

}  // namespace

int qmxhist::HistItemCount(const HIST__CB* CB) {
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

HistFieldList CopyFields(HIST__ITEM* const* Items, int N) {
    HistFieldList f(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i) {
        PrefetchAhead(Items, i, N);
        const HIST__ITEM* it = Items[i];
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
    const char* Date(int K) const {
        return items != nullptr ? items[K]->Date : headers->DateOf(static_cast<size_t>(K));
    }
    const char* Time(int K) const {
        return items != nullptr ? items[K]->Time : headers->TimeOf(static_cast<size_t>(K));
    }
};

// The replay over the copied fields; the result has one flag per record.
class Replayer {
  public:
    Replayer(const HistFieldList& F, const Stamps& Times)
        : f_(F),
          installed_(F.size()),
          stillInstalled_(installed_),
          tracing_(HistDebug && Times.Any()),
          stamps_(Times) {}

    std::vector<uint8_t> Run() {
        const int n = static_cast<int>(f_.size());
        for (int i = 0; i < n; ++i) {
            const Fields& it = f_[static_cast<size_t>(i)];
            const bool install = it.op == HIST_OP_INSTALL;
            if (tracing_) {
                HistTrace("%s %d.%d %s %s\n", install ? "Installing" : "Removing", it.sp, it.num,
                          Txt(stamps_.Date(i)), Txt(stamps_.Time(i)));
            }
            installed_[static_cast<size_t>(i)] = install ? 1 : 0;
            stillInstalled_.Set(i, install);
            if (!install) Remove(it);
            Remember(i, it);
        }
        return std::move(installed_);
    }

  private:
    void Cancel(int K) {
        installed_[static_cast<size_t>(K)] = 0;
        stillInstalled_.Set(K, false);
    }
    // Trace arguments are only fetched when tracing.
    void TraceRecord(const char* Fmt, int K, int Sp, int Num) {
        if (tracing_) HistTrace(Fmt, Sp, Num, Txt(stamps_.Date(K)), Txt(stamps_.Time(K)));
    }

    // An uninstall record cancels the install it undoes.
    void Remove(const Fields& It) {
        switch (It.type) {
            case HIST_TYPE_PR:
                RemoveProduct(It);
                break;
            case HIST_TYPE_FX:
                RemoveFix(It);
                break;
            case HIST_TYPE_SP:
                RemovePack(It);
                break;
            case HIST_TYPE_SS:
            case HIST_TYPE_SE:
            case HIST_TYPE_CU:
                std::fprintf(stderr, "Bad type %d for uninstall\n", It.type);
                break;
            default:
                break;
        }
    }

    void RemoveProduct(const Fields& It) {
        HistTrace("Scanning for %d.%d\n", It.sp, It.num);
        const int found = lastProduct_.Find(HistPairKey(It.sp, It.num));
        if (found >= 0) {
            HistTrace("Uninstalling %d.%d\n", It.sp, It.num);
            Cancel(found);
        }
    }

    void RemoveFix(const Fields& It) {
        HistTrace("Scanning for %d.%d\n", It.sp, It.num);
        const int found = lastFix_.Find(HistPairKey(It.sp, It.num));
        if (found >= 0) {
            TraceRecord("Uninstalling %d.%d %s %s\n", found, It.sp, It.num);
            Cancel(found);
        }
    }

    // Nearest SP, SS or SE record of the pack. A single SP or SS record is
    // cancelled alone; an SE record cancels everything back to the nearest
    // SP or SS record of any pack, inclusive.
    void RemovePack(const Fields& It) {
        const int j = lastPackMark_.Find(static_cast<uint32_t>(It.sp));
        if (j < 0) return;
        if (f_[static_cast<size_t>(j)].type != HIST_TYPE_SE) {
            Cancel(j);
            return;
        }
        const int start = markPackStart_.Find(static_cast<uint32_t>(It.sp));
        const int low = start < 0 ? 0 : start;
        if (tracing_) {
            // Tracing names every record of the range, cancelled before or not.
            for (int k = j; k >= low; --k) {
                TraceRecord("Uninstalling %d.%d %s %s\n", k, f_[static_cast<size_t>(k)].sp,
                            f_[static_cast<size_t>(k)].num);
                Cancel(k);
            }
        } else {
            for (int k = stillInstalled_.Find(j); k >= low; k = stillInstalled_.Find(k - 1))
                Cancel(k);
        }
    }

    // What later uninstall records look back for.
    void Remember(int I, const Fields& It) {
        if (It.type == HIST_TYPE_PR) lastProduct_[HistPairKey(It.sp, It.num)] = I;
        if (It.type == HIST_TYPE_FX) lastFix_[HistPairKey(It.sp, It.num)] = I;
        if (It.type == HIST_TYPE_SP || It.type == HIST_TYPE_SS) packStart_ = I;
        if (IsPackMark(It.type)) {
            lastPackMark_[static_cast<uint32_t>(It.sp)] = I;
            markPackStart_[static_cast<uint32_t>(It.sp)] = packStart_;
        }
    }

    const HistFieldList& f_;
    std::vector<uint8_t> installed_;
    InstalledSkipList stillInstalled_;
    const bool tracing_;
    const Stamps& stamps_;
    HistIndexMap lastProduct_;    // (sp, num) -> last PR record
    HistIndexMap lastFix_;        // (sp, num) -> last FX record
    HistIndexMap lastPackMark_;   // pack -> last SP, SS or SE record of it
    HistIndexMap markPackStart_;  // pack -> nearest SP or SS record at or before its last mark
    int packStart_ = -1;          // nearest SP or SS record at or before i
};

std::vector<uint8_t> Replay(const HistFieldList& F, const Stamps& Times) {
    return Replayer(F, Times).Run();
}

// A listed record in SelectCurrent: its service pack, then its index.
using ListedEntry = std::pair<int, int>;

// The selection of a release file over the copied fields and replayed flags.
class CurrentSelection {
  public:
    CurrentSelection(const HistFieldList& F, const std::vector<uint8_t>& Installed, int Fltr)
        : f_(F), installed_(Installed), fltr_(Fltr), display_(F.size()) {}

    std::vector<uint8_t> Run() {
        lastPackInstall_ = LastPackInstall();
        const int n = static_cast<int>(f_.size());
        for (int i = 0; i < n; ++i) {
            const Fields& it = f_[static_cast<size_t>(i)];
            if (it.op == HIST_OP_UNINSTALL) {
                if (it.type == HIST_TYPE_PR) lastProduct_ = i;
                continue;
            }
            Show(i, it, installed_[static_cast<size_t>(i)] != 0);
        }
        return std::move(display_);
    }

  private:
    enum class Group { Outside, Installed, Cancelled };

    // Only an SP install can hide by pack: a record listed after the last one
    // never needs its place in the heap.
    int LastPackInstall() const {
        for (int i = static_cast<int>(f_.size()) - 1; i >= 0; --i) {
            const Fields& it = f_[static_cast<size_t>(i)];
            if (it.type == HIST_TYPE_SP && it.op != HIST_OP_UNINSTALL) return i;
        }
        return -1;
    }

    void List(int I) {
        display_[static_cast<size_t>(I)] = 1;
        if (I > 0 && I < lastPackInstall_) listedByPack_.emplace(f_[static_cast<size_t>(I)].sp, I);
    }
    void Hide(int I) { display_[static_cast<size_t>(I)] = 0; }

    // An install record: listed or not, and what it hides.
    void Show(int I, const Fields& It, bool IsInstalled) {
        switch (It.type) {
            case HIST_TYPE_PR:
                List(I);
                if (lastProduct_ >= 0) Hide(lastProduct_);
                lastProduct_ = I;
                break;
            case HIST_TYPE_SP:
                if (IsInstalled) ShowPack(I, It);
                break;
            case HIST_TYPE_SS:
                if (IsInstalled) {
                    group_ = Group::Installed;
                    if (fltr_ != HIST_FILTER_FIXES) List(I);
                } else {
                    group_ = Group::Cancelled;
                }
                break;
            case HIST_TYPE_SE:
                group_ = Group::Outside;
                break;
            case HIST_TYPE_FX:
                if (group_ != Group::Cancelled) ShowFix(I, It, IsInstalled);
                break;
            case HIST_TYPE_CU:
                List(I);
                break;
            default:
                break;
        }
    }

    // An installed pack hides every listed record at or below it.
    void ShowPack(int I, const Fields& It) {
        display_[static_cast<size_t>(I)] = 1;
        while (!listedByPack_.empty() && listedByPack_.top().first <= It.sp) {
            Hide(listedByPack_.top().second);
            listedByPack_.pop();
        }
        if (I > 0 && I < lastPackInstall_) listedByPack_.emplace(It.sp, I);
    }

    // Inside an installed group the fixes come with the pack: the fix view
    // lists those still installed, the others those removed from it. A fix
    // hides the one listed before it of the same number.
    void ShowFix(int I, const Fields& It, bool IsInstalled) {
        bool shown = IsInstalled;
        if (group_ == Group::Installed && fltr_ != HIST_FILTER_FIXES) shown = !shown;
        int& same = listedFix_[static_cast<uint32_t>(It.num)];
        if (same >= 0) Hide(same);
        same = -1;
        if (shown) {
            List(I);
            if (I > 0) same = I;
        }
    }

    const HistFieldList& f_;
    const std::vector<uint8_t>& installed_;
    const int fltr_;
    std::vector<uint8_t> display_;
    // Listed records after the first, lowest service pack on top: an
    // installed SP record hides every listed record at or below its pack.
    // Entries hidden by other means stay in the heap; hiding twice is
    // harmless.
    std::priority_queue<ListedEntry, std::vector<ListedEntry>, std::greater<ListedEntry>>
        listedByPack_;
    // The listed FX record after the first, by fix number: a later record of
    // the same number hides it whatever its service pack. Each FX record
    // hides its predecessors before it is listed, so there is at most one.
    HistIndexMap listedFix_;
    int lastProduct_ = -1;  // a later PR record hides only the nearest earlier one
    Group group_ = Group::Outside;
    int lastPackInstall_ = -1;
};

std::vector<uint8_t> SelectCurrent(const HistFieldList& F, const std::vector<uint8_t>& Installed,
                                   int Fltr) {
    return CurrentSelection(F, Installed, Fltr).Run();
}

}  // namespace

void qmxhist::SelectInstalled(HIST__ITEM** Items, int N) {
    const std::vector<uint8_t> installed = Replay(CopyFields(Items, N), Stamps{Items, nullptr});
    for (int i = 0; i < N; ++i) {
        PrefetchAhead(Items, i, N);
        Items[i]->Installed = installed[static_cast<size_t>(i)];
    }
}

std::vector<uint8_t> qmxhist::HistSelectRelease(const HistFieldList& F, int Fltr) {
    if (Fltr == HIST_FILTER_ALL) return std::vector<uint8_t>(F.size(), 1);
    return SelectCurrent(F, Replay(F, Stamps{}), Fltr);
}

std::vector<uint8_t> qmxhist::HistSelectRelease(const HistHeaders& Headers, int Fltr) {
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
static void DropReleasesWithoutFile(HIST__ITEM** Items, int N,
                                    const std::vector<std::string>& Products, const char* Product) {
    const std::string wanted = Product != nullptr ? ProductKey(Product) : std::string();
    int dir = HistOpenHistoryFolder();
    if (dir < 0) return;
    for (int i = 0; i < N; ++i) {
        HIST__ITEM* it = Items[i];
        if (!it->Installed || (Product != nullptr && Products[static_cast<size_t>(i)] != wanted))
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
