// Large blocks: a loaded file's content, the records' arena, the selection's
// copies of their fields and its indexes.
//
// A long history needs several megabytes at once. Taken fresh from the
// system on every load, each of its pages is faulted in again, and for a
// reader that loads one history after another that costs more than parsing
// it: the per-record time then grows with the history's length. So freed
// large blocks are kept, a few of them up to a bound, and the next block of
// the same mapped length reuses one whose pages are already there (its old
// content too: no caller counts on a fresh block's). Marking kept blocks
// MADV_FREE was tried: clearing their pages cost more than faulting them in.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "hist_internal.h"

namespace {

constexpr size_t kSmallPage = size_t{4} << 10;
constexpr size_t kLargePage = size_t{2} << 20;
// Below this, the heap's own allocator serves (and keeps) the block.
constexpr size_t kMapped = kLargePage / 8;
// What the kept blocks may hold together, and how many there may be.
constexpr size_t kKeptBytes = size_t{128} << 20;
constexpr size_t kKeptBlocks = 32;

size_t MappedLength(size_t Bytes) {
    return (Bytes + kSmallPage - 1) / kSmallPage * kSmallPage;
}

struct Kept {
    void* block;
    size_t len;
};

std::mutex gKeptLock;
Kept gKept[kKeptBlocks];
size_t gKeptCount = 0;
size_t gKeptBytes = 0;

void* TakeKept(size_t Len) {
    std::lock_guard<std::mutex> hold(gKeptLock);
    for (size_t i = gKeptCount; i-- > 0;) {
        if (gKept[i].len != Len) continue;
        void* block = gKept[i].block;
        gKeptBytes -= Len;
        gKept[i] = gKept[--gKeptCount];
        return block;
    }
    return nullptr;
}

// True when the block is kept; false when the caller unmaps it.
bool Keep(void* Block, size_t Len) {
    if (Len > kKeptBytes) return false;
    Kept evicted[kKeptBlocks];
    size_t nEvicted = 0;
    {
        std::lock_guard<std::mutex> hold(gKeptLock);
        // The oldest go first to make room.
        while (gKeptCount > 0 && (gKeptCount == kKeptBlocks || gKeptBytes + Len > kKeptBytes)) {
            evicted[nEvicted++] = gKept[0];
            gKeptBytes -= gKept[0].len;
            for (size_t i = 1; i < gKeptCount; ++i) gKept[i - 1] = gKept[i];
            --gKeptCount;
        }
        gKept[gKeptCount++] = Kept{Block, Len};
        gKeptBytes += Len;
    }
    for (size_t i = 0; i < nEvicted; ++i) ::munmap(evicted[i].block, evicted[i].len);
    return true;
}

}  // namespace

char* qmxhist::HistBigAlloc(size_t Bytes) {
    if (Bytes < kMapped) return static_cast<char*>(std::malloc(Bytes == 0 ? 1 : Bytes));
    const size_t len = MappedLength(Bytes);
    if (void* kept = TakeKept(len)) return static_cast<char*>(kept);
    if (len < kLargePage) {
        void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    // Started on a large-page boundary, so that the system can back it with
    // large pages where it has them: mapped with a large page to spare, then
    // trimmed at both ends.
    void* raw = ::mmap(nullptr, len + kLargePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePage - 1) & ~static_cast<uintptr_t>(kLargePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = start + len + kLargePage;
    if (end > aligned + len)
        ::munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);  // a hint
#endif
    return reinterpret_cast<char*>(aligned);
}

void qmxhist::HistBigFree(void* Block, size_t Bytes) {
    if (Block == nullptr) return;
    if (Bytes < kMapped) {
        std::free(Block);
        return;
    }
    const size_t len = MappedLength(Bytes);
    if (!Keep(Block, len)) ::munmap(Block, len);
}
