/*
 * Allocates work buffers with malloc, turning zero-byte requests into one byte.
 */
#include "work_buffer.h"

#include <cstdlib>

namespace qmx::product {

void* AllocWorkBuffer(std::size_t nBytes) {
    return std::malloc(nBytes > 0 ? nBytes : 1);
}

}  // namespace qmx::product
