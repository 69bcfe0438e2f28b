// Internal helpers shared by selection, the removal query and the flat
// interface. Not exported.
#ifndef QMXHIST_SELECT_INTERNAL_H
#define QMXHIST_SELECT_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "hist_internal.h"
#include "qmxhist.h"

// Map from a 64-bit key to an int: open addressing with linear probing,
// grown by doubling. A key once present stays present (there is no erase),
// so probe chains are never broken.
class HistHashMap {
  public:
    HistHashMap() : slots_(16, Slot{0, kEmpty}), mask_(15) {}
    // The index stored for key; -1 when absent or when -1 was stored.
    int Find(uint64_t key) const {
        for (size_t i = Hash(key) & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].value == kEmpty) return -1;
            if (slots_[i].key == key) return slots_[i].value;
        }
    }
    // The value for key, created as -1 when absent. Valid until the next call.
    int& operator[](uint64_t key) {
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        size_t i = Hash(key) & mask_;
        for (; slots_[i].value != kEmpty; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return slots_[i].value;
        }
        ++used_;
        slots_[i] = Slot{key, -1};
        return slots_[i].value;
    }

  private:
    static constexpr int kEmpty = -2;
    struct Slot {
        uint64_t key;
        int value;
    };
    static size_t Hash(uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<size_t>(k);
    }
    void Grow() {
        std::vector<Slot> old(slots_.size() * 2, Slot{0, kEmpty});
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.value == kEmpty) continue;
            size_t i = Hash(s.key) & mask_;
            while (slots_[i].value != kEmpty) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_;
    size_t mask_;
    size_t used_ = 0;
};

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
    HistIndexMap() = default;
    HistIndexMap(const HistIndexMap&) = delete;
    HistIndexMap& operator=(const HistIndexMap&) = delete;
    ~HistIndexMap() { HistBigFree(cells_, capacity_ * sizeof(Cell)); }

    // The index stored for key; -1 when absent or when -1 was stored.
    int Find(uint64_t key) const {
        const int page = PageOf(Low(key) >> kPageBits);
        if (page < 0) return -1;
        const Cell& c = cells_[CellOf(page, key)];
        if (c.value == kEmpty) return -1;
        if (c.high == High(key)) return c.value;
        return others_.Find(key);
    }
    // The value for key, created as -1 when absent. Valid until the next call.
    int& operator[](uint64_t key) {
        int page = PageOf(Low(key) >> kPageBits);
        if (page < 0) {
            page = AddPage();
            pages_[Low(key) >> kPageBits] = page;
            lastPageKey_ = Low(key) >> kPageBits;
            lastPage_ = page;
        }
        Cell& c = cells_[CellOf(page, key)];
        if (c.value == kEmpty) c = Cell{High(key), -1};
        if (c.high == High(key)) return c.value;
        return others_[key];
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
    static size_t CellOf(int page, uint64_t key) {
        return (static_cast<size_t>(page) << kPageBits) | static_cast<size_t>(Low(key) & ((1u << kPageBits) - 1));
    }
    // The page of a page key, or -1. Neighbouring keys mostly follow one
    // another, so the last page found is tried first.
    int PageOf(uint32_t pageKey) const {
        if (lastPage_ >= 0 && pageKey == lastPageKey_) return lastPage_;
        const int page = pages_.Find(pageKey);
        if (page >= 0) {
            lastPageKey_ = pageKey;
            lastPage_ = page;
        }
        return page;
    }

    // A new page of empty cells; its number.
    int AddPage() {
        constexpr size_t kCells = size_t{1} << kPageBits;
        if (used_ == capacity_) {
            const size_t grown = capacity_ == 0 ? 4 * kCells : capacity_ * 2;
            void* p = HistBigAlloc(grown * sizeof(Cell));
            if (p == nullptr) throw std::bad_alloc();
            if (used_ != 0) std::memcpy(p, cells_, used_ * sizeof(Cell));
            HistBigFree(cells_, capacity_ * sizeof(Cell));
            cells_ = static_cast<Cell*>(p);
            capacity_ = grown;
        }
        for (size_t i = 0; i < kCells; ++i) cells_[used_ + i] = Cell{0, kEmpty};
        used_ += kCells;
        return static_cast<int>((used_ >> kPageBits) - 1);
    }

    HistHashMap pages_;
    mutable uint32_t lastPageKey_ = 0;
    mutable int lastPage_ = -1;
    Cell* cells_ = nullptr;  // pages of cells, one after another
    size_t used_ = 0;
    size_t capacity_ = 0;
    HistHashMap others_;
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
// replay's complaints go to stderr as HistFilter's do; nothing is traced.
// Throws std::bad_alloc when memory runs out.
std::vector<uint8_t> HistSelectRelease(const HistFieldList& f, int Fltr);

// Splits a ";"-separated list into its non-empty items. Param is only read:
// the result is one malloc'd block holding the null-terminated pointer array
// followed by the copied text, so a single free() releases it. Null when
// Param is null or holds no item.
char** Tokenise(const char* Param);

#endif  // QMXHIST_SELECT_INTERNAL_H
