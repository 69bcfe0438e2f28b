// Internal helpers shared by selection, the removal query and the flat
// interface. Not exported.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "hist_internal.h"
#include "qmxhist.h"

// The library's internals: in a namespace of their own, so that a program
// linking the static library may use any of their names for its own.
namespace qmxhist {

// Map from a 64-bit key to a record index; the keys are (service pack,
// number) pairs, the pack in the high 32 bits. Keys are grouped in pages of
// 16 neighbours (one cache line of values), found through one open-addressing
// table of pages: a history's fixes, numbered one after another within a
// pack, then share a page, and the look-ups of one pass, one or two per
// record, stay in cache. No key costs an allocation of its own, whatever the
// packs and numbers.
class HistIndexMap {
  public:
    // The index stored for key; -1 when absent or when -1 was stored.
    int Find(uint64_t Key) const {
        const uint32_t page = PageOf(Key >> kPageBits);
        return page == kNoPage ? -1 : values_[CellOf(page, Key)];
    }
    // The value for key, created as -1 when absent. Valid until the next call.
    int& operator[](uint64_t Key) {
        const uint64_t pageKey = Key >> kPageBits;
        uint32_t page = PageOf(pageKey);
        if (page == kNoPage) page = AddPage(pageKey);
        return values_[CellOf(page, Key)];
    }

  private:
    static constexpr int kPageBits = 4;
    static constexpr uint32_t kNoPage = UINT32_MAX;
    struct Slot {
        uint64_t pageKey;
        uint32_t page;  // kNoPage in an empty slot
    };

    static size_t CellOf(uint32_t Page, uint64_t Key) {
        return (static_cast<size_t>(Page) << kPageBits) |
               static_cast<size_t>(Key & ((uint64_t{1} << kPageBits) - 1));
    }
    size_t Home(uint64_t PageKey) const {
        return static_cast<size_t>((PageKey * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    uint32_t PageOf(uint64_t PageKey) const {
        // Neighbouring look-ups nearly always land in the page of the last one.
        if (lastPage_ != kNoPage && lastKey_ == PageKey) return lastPage_;
        if (slots_.empty()) return kNoPage;
        const size_t mask = slots_.size() - 1;
        for (size_t i = Home(PageKey);; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.page == kNoPage) return kNoPage;
            if (s.pageKey == PageKey) {
                lastKey_ = PageKey;
                lastPage_ = s.page;
                return s.page;
            }
        }
    }
    uint32_t AddPage(uint64_t PageKey) {
        if ((pages_ + 1) * 2 > slots_.size()) Grow();
        const uint32_t page = pages_++;
        values_.resize(values_.size() + (size_t{1} << kPageBits), -1);
        Place(Slot{PageKey, page});
        lastKey_ = PageKey;
        lastPage_ = page;
        return page;
    }
    void Place(const Slot& S) {
        const size_t mask = slots_.size() - 1;
        size_t i = Home(S.pageKey);
        while (slots_[i].page != kNoPage) i = (i + 1) & mask;
        slots_[i] = S;
    }
    void Grow() {
        std::vector<Slot, HistBigAllocator<Slot>> old(slots_.empty() ? 64 : slots_.size() * 2,
                                                      Slot{0, kNoPage});
        old.swap(slots_);
        shift_ = 64;
        for (size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
        for (const Slot& s : old) {
            if (s.page != kNoPage) Place(s);
        }
    }

    std::vector<Slot, HistBigAllocator<Slot>> slots_;  // size a power of two, at most half full
    std::vector<int, HistBigAllocator<int>> values_;   // the pages' values, page after page
    uint32_t pages_ = 0;
    int shift_ = 64;
    mutable uint64_t lastKey_ = 0;
    mutable uint32_t lastPage_ = kNoPage;
};

inline uint64_t HistPairKey(int A, int B) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(A)) << 32) | static_cast<uint32_t>(B);
}

// Number of records in CB's ItemArray (0 for a handle without records).
int HistItemCount(const HIST__CB* CB);

// The replay: sets Installed on every record of Items[0..Count) from the
// records that follow it. Linear apart from hash look-ups; traces as the
// selection does when HistDebug is set.
void SelectInstalled(HIST__ITEM** Items, int Count);

// The release selection Fltr over the header fields of a file's records, in
// file order: one display flag per record, as HistFilter would set them. The
// replay's complaints go to stderr as HistFilter's do. Over bare fields
// nothing is traced; over headers read while tracing, the trace is
// HistFilter's. Throws std::bad_alloc when memory runs out.
std::vector<uint8_t> HistSelectRelease(const HistFieldList& F, int Fltr);
std::vector<uint8_t> HistSelectRelease(const HistHeaders& Headers, int Fltr);

// Splits a ";"-separated list into its non-empty items. Param is only read:
// the result is one malloc'd block holding the null-terminated pointer array
// followed by the copied text, so a single free() releases it. Null when
// Param is null or holds no item.
char** Tokenise(const char* Param);

}  // namespace qmxhist
