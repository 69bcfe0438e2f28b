// Work buffers of the registry operations, sized from what the registry
// reports. Their allocation goes through here alone, so that the tests' build
// can put an allocator of its own in its place, make one fail and reach the
// out-of-memory paths, which real machines rarely show.
#pragma once

#include <cstddef>

namespace qmx::product {

// malloc (never of 0 bytes). Release with std::free.
void* AllocWorkBuffer(std::size_t nBytes);

}  // namespace qmx::product
