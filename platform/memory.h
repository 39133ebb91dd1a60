// Handing memory back to the system after a large transient use (one large input read and parsed, a
// burst of requests). The allocator keeps what a process has freed for its next allocations, and a
// few long-lived blocks scattered through that space keep it resident; a long-running process that
// met one large input would stay that large for the rest of its life.
#pragma once

#include <cstddef>

namespace orrery::platform {

// Inputs from this size on are large enough for releaseMemoryAfter to act.
inline constexpr std::size_t kLargeInputBytes = 256u << 10;

// Returns the free memory of every allocator arena to the system. Costs a walk over the heap (well
// under a millisecond for this process's heaps), so it is called after large work, not per item.
void releaseFreedMemory();

// Calls releaseFreedMemory when `inputBytes` is at least kLargeInputBytes; call it once the input
// and what was built from it have been freed.
void releaseMemoryAfter(std::size_t inputBytes);

}  // namespace orrery::platform
