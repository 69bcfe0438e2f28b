#include "work_buffer.h"

#include <cstdlib>

namespace {
int g_nSkip = -1;  // allocations left before the one that fails; -1: none fails
}  // namespace

void* AllocWorkBuffer(std::size_t nBytes) {
    if (g_nSkip == 0) {
        g_nSkip = -1;
        return nullptr;
    }
    if (g_nSkip > 0) --g_nSkip;
    return std::malloc(nBytes > 0 ? nBytes : 1);
}

void FailWorkBufferAllocation(int nSkip) {
    g_nSkip = nSkip < 0 ? -1 : nSkip;
}
