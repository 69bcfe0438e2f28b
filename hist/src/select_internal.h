// Internal helpers shared by selection, the removal query and the flat
// interface. Not exported.
#ifndef QMXHIST_SELECT_INTERNAL_H
#define QMXHIST_SELECT_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "hist_internal.h"
#include "qmxhist.h"

// Map from a (service pack, number) key to a record index: the key's high 32
// bits are the service pack, the low 32 the number. Numbers are grouped in
// pages of 32 neighbours, so that a history's fixes, numbered one after
// another, fall in the same page whatever pack each is in: the selections
// look up one or two keys per record, and hashing every key on its own turned
// each look-up into a cache miss on long histories. A cell belongs to the
// first service pack that uses its number; the rare key that shares a number
// with another pack lives in a plain hash map instead.
class HistIndexMap {
  public:
    // The index stored for key; -1 when absent or when -1 was stored.
    int Find(uint64_t key) const {
        const auto page = pages_.find(Low(key) >> kPageBits);
        if (page == pages_.end()) return -1;
        const Cell& c = cells_[CellOf(page->second, key)];
        if (c.value == kEmpty) return -1;
        if (c.high == High(key)) return c.value;
        const auto other = others_.find(key);
        return other != others_.end() ? other->second : -1;
    }
    // The value for key, created as -1 when absent. Valid until the next call.
    int& operator[](uint64_t key) {
        auto [page, fresh] = pages_.try_emplace(Low(key) >> kPageBits, 0);
        if (fresh) {
            page->second = cells_.size() >> kPageBits;
            cells_.resize(cells_.size() + (size_t{1} << kPageBits), Cell{0, kEmpty});
        }
        Cell& c = cells_[CellOf(page->second, key)];
        if (c.value == kEmpty) c = Cell{High(key), -1};
        if (c.high == High(key)) return c.value;
        return others_.try_emplace(key, -1).first->second;
    }

  private:
    static constexpr int kPageBits = 5;
    static constexpr int kEmpty = -2;
    struct Cell {
        uint32_t high;
        int value;
    };
    static uint32_t High(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
    static uint32_t Low(uint64_t key) { return static_cast<uint32_t>(key); }
    static size_t CellOf(size_t page, uint64_t key) {
        return (page << kPageBits) | static_cast<size_t>(Low(key) & ((1u << kPageBits) - 1));
    }

    std::unordered_map<uint32_t, size_t> pages_;       // page key -> page number
    std::vector<Cell, HistBigAllocator<Cell>> cells_;  // pages of cells, one after another
    std::unordered_map<uint64_t, int> others_;
};

inline uint64_t HistPairKey(int a, int b) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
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
std::vector<uint8_t> HistSelectRelease(const HistFieldList& f, int Fltr);
std::vector<uint8_t> HistSelectRelease(const HistHeaders& Headers, int Fltr);

// Splits a ";"-separated list into its non-empty items. Param is only read:
// the result is one malloc'd block holding the null-terminated pointer array
// followed by the copied text, so a single free() releases it. Null when
// Param is null or holds no item.
char** Tokenise(const char* Param);

#endif  // QMXHIST_SELECT_INTERNAL_H
