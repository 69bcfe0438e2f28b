/*
 * Allocates work buffers with malloc, asking for at least one byte, unless the rule set by
 * FailWorkBufferAllocation fires: it lets nSkip calls through, fails one, then lets every later
 * call through.
 */
#include "failing_work_buffer.h"

#include <cstdlib>

#include "testing/testing.h"
#include "work_buffer.h"

namespace platform = qmx::platform;

namespace {
qmx::testing::Faults g_faults;
}  // namespace

void* qmx::product::AllocWorkBuffer(std::size_t nBytes) {
    if (g_faults.Check({"AllocWorkBuffer", "", ""})) return nullptr;
    return std::malloc(nBytes > 0 ? nBytes : 1);
}

void FailWorkBufferAllocation(int nSkip) {
    g_faults.Clear();
    if (nSkip < 0) return;
    g_faults.Add([left = nSkip](const qmx::testing::Call&) mutable {
        return left >= 0 && left-- == 0 ? platform::kNotEnoughMemory : platform::kOk;
    });
}
