/*
 * Gives freed heap memory back to the kernel, on demand or after large inputs.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace orrery::platform {

void releaseFreedMemory() { ::malloc_trim(0); }

void releaseMemoryAfter(std::size_t inputBytes) {
    if (inputBytes >= kLargeInputBytes) releaseFreedMemory();
}

}  // namespace orrery::platform
