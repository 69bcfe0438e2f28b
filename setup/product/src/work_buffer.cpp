#include "work_buffer.h"

#include <cstdlib>

void* AllocWorkBuffer(std::size_t nBytes) {
    return std::malloc(nBytes > 0 ? nBytes : 1);
}
