// Growable null-terminated pointer array with a forward and a backward cursor.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hist_internal.h"

namespace {
constexpr int kGrowth = 20;
}

void HistDaInit(HIST_DYN__ARRAY* Array) {
    if (Array == nullptr) return;
    Array->Buf = nullptr;
}

void HistDaAppend(HIST_DYN__ARRAY* Dyn, void* Element) {
    if (Dyn == nullptr) return;
    if (Dyn->Buf == nullptr) {
        Dyn->Buf = static_cast<void**>(std::calloc(kGrowth, sizeof(void*)));
        if (Dyn->Buf == nullptr) return;
        Dyn->CLen = kGrowth;
        Dyn->CPos = 0;
        Dyn->Prev = 0;
    }
    // Keep a slot free for the terminating null.
    if (Dyn->CPos >= Dyn->CLen - 1) {
        void** grown = static_cast<void**>(
            std::realloc(Dyn->Buf, sizeof(void*) * static_cast<size_t>(Dyn->CLen + kGrowth)));
        if (grown == nullptr) return;
        Dyn->Buf = grown;
        Dyn->CLen += kGrowth;
    }
    Dyn->Buf[Dyn->CPos++] = Element;
    Dyn->Buf[Dyn->CPos] = nullptr;
}

namespace {

// The slots an array of Len slots, Pos of them used, has after Count single
// appends: grown 20 at a time, one kept for the terminating null.
long long SlotsAfter(long long Len, long long Pos, size_t Count) {
    const long long last = Pos + static_cast<long long>(Count);  // index of the final null
    if (last > Len - 1) Len += ((last - (Len - 1) + kGrowth - 1) / kGrowth) * kGrowth;
    return Len;
}

}  // namespace

bool qmxhist::HistDaAppendMany(HIST_DYN__ARRAY* Dyn, void* const* Elements, size_t Count) {
    if (Dyn == nullptr) return false;
    if (Count == 0) return true;
    // The capacity that Count single appends would reach, reserved in one step:
    // growing a large block by 20 slots at a time costs a copy per growth.
    const long long pos = Dyn->Buf == nullptr ? 0 : Dyn->CPos;
    const long long len = SlotsAfter(Dyn->Buf == nullptr ? kGrowth : Dyn->CLen, pos, Count);
    if (len > INT_MAX) return false;
    if (Dyn->Buf == nullptr || len != Dyn->CLen) {
        void** grown =
            static_cast<void**>(std::realloc(Dyn->Buf, sizeof(void*) * static_cast<size_t>(len)));
        if (grown == nullptr) return false;
        if (Dyn->Buf == nullptr) {
            Dyn->CPos = 0;
            Dyn->Prev = 0;
        }
        Dyn->Buf = grown;
        Dyn->CLen = static_cast<int>(len);
    }
    std::memcpy(&Dyn->Buf[Dyn->CPos], Elements, sizeof(void*) * Count);
    Dyn->CPos += static_cast<int>(Count);
    Dyn->Buf[Dyn->CPos] = nullptr;
    return true;
}

bool qmxhist::HistDaAdopt(HIST_DYN__ARRAY* Dyn, void** Block, size_t Count, size_t Capacity) {
    if (Dyn == nullptr || Dyn->Buf != nullptr || Count == 0) {
        const bool ok = HistDaAppendMany(Dyn, Block, Count);
        std::free(Block);
        return ok;
    }
    const long long len = SlotsAfter(kGrowth, 0, Count);
    if (len > INT_MAX) {
        std::free(Block);
        return false;
    }
    // A block with room to spare stays as it is: cut to size, the next one
    // of its size would be a fresh mapping of the allocator's, faulted in
    // again page by page.
    if (Capacity < static_cast<size_t>(len)) {
        void** grown =
            static_cast<void**>(std::realloc(Block, sizeof(void*) * static_cast<size_t>(len)));
        if (grown == nullptr) {
            std::free(Block);
            return false;
        }
        Block = grown;
    }
    Block[Count] = nullptr;
    Dyn->Buf = Block;
    Dyn->CLen = static_cast<int>(len);
    Dyn->CPos = static_cast<int>(Count);
    Dyn->Prev = 0;
    return true;
}

void HistDaFree(HIST_DYN__ARRAY* Array) {
    if (Array == nullptr) return;
    std::free(Array->Buf);
    Array->Buf = nullptr;
}

void HistDaRewind(HIST_DYN__ARRAY* Array) {
    if (Array == nullptr) return;
    Array->CPos = 0;
}

int HistDaGetPos(HIST_DYN__ARRAY* Array) {
    return Array != nullptr ? Array->CPos - 1 : -1;
}

void HistDaSetPos(HIST_DYN__ARRAY* Array, int Pos) {
    if (Array == nullptr) return;
    Array->CPos = Pos;
    Array->Prev = Pos;
}

int HistDaNext(HIST_DYN__ARRAY* Array, void** Pointer) {
    if (Array == nullptr || Pointer == nullptr || Array->Buf == nullptr || Array->CPos < 0 ||
        Array->CPos >= Array->CLen || Array->Buf[Array->CPos] == nullptr) {
        return 0;
    }
    Array->Prev = Array->CPos;
    *Pointer = Array->Buf[Array->CPos++];
    return 1;
}

int HistDaPrev(HIST_DYN__ARRAY* Array, void** Pointer) {
    if (Array == nullptr || Pointer == nullptr || Array->Buf == nullptr || Array->Prev < 1 ||
        Array->Prev > Array->CLen) {
        return 0;
    }
    --Array->Prev;
    *Pointer = Array->Buf[Array->Prev];
    return 1;
}

// Descending byte order: the second string compared with the first.
static int DaComp(const void* A, const void* B) {
    const char* first = *static_cast<const char* const*>(A);
    const char* second = *static_cast<const char* const*>(B);
    return std::strcmp(second, first);
}

void HistDaSort(HIST_DYN__ARRAY* Array, int Unique) {
    if (Array == nullptr || Array->Buf == nullptr) return;
    size_t count = 0;
    while (Array->Buf[count] != nullptr) ++count;
    std::qsort(Array->Buf, count, sizeof(void*), DaComp);
    if (!Unique) return;
    // Stay on an element after removing its twin, so that a run of any
    // length shrinks to one.
    size_t j = 0;
    while (Array->Buf[j] != nullptr && Array->Buf[j + 1] != nullptr) {
        if (std::strcmp(static_cast<const char*>(Array->Buf[j]),
                        static_cast<const char*>(Array->Buf[j + 1])) == 0) {
            std::memmove(&Array->Buf[j], &Array->Buf[j + 1], sizeof(void*) * (count - j));
            --count;
            // Removed elements are dropped from the array, as the array owns none.
        } else {
            ++j;
        }
    }
    // CPos is the append position; keep it at the new end.
    if (Array->CPos > static_cast<int>(count)) Array->CPos = static_cast<int>(count);
}
