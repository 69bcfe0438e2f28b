// The tests' allocator of work buffers. It takes the place of the product's
// (the test program defines AllocWorkBuffer, so the linker leaves the
// product's out) and asks a fault rule first, to reach the out-of-memory
// paths.
#pragma once

// The allocation after `nSkip` more successful ones fails (0: the next one);
// a negative value turns failures off again.
void FailWorkBufferAllocation(int nSkip);
