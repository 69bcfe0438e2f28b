// Work buffers of the registry operations, sized from what the registry
// reports. Their allocation goes through here so that tests can make one fail
// and reach the out-of-memory paths, which real machines rarely show.
#ifndef PRODUCT_SETUP_WORK_BUFFER_H
#define PRODUCT_SETUP_WORK_BUFFER_H

#include <cstddef>

// malloc, unless a failure was asked for. Release with std::free.
void* AllocWorkBuffer(std::size_t nBytes);

// For tests: the allocation after `nSkip` more successful ones fails (0: the
// next one); a negative value turns failures off again.
void FailWorkBufferAllocation(int nSkip);

#endif  // PRODUCT_SETUP_WORK_BUFFER_H
