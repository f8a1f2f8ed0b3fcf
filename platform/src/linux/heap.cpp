#include "platform/heap.hpp"

#include <malloc.h>

namespace orvane::platform {

// Every arena's free pages, not only what lies at the top of the main heap.
void give_back_free_heap() { (void)malloc_trim(0); }

void bound_heap_retention() {
    constexpr int kMappedFromBytes = 256 * 1024;
    constexpr int kTrimPastBytes = 1024 * 1024;
    (void)mallopt(M_MMAP_THRESHOLD, kMappedFromBytes);
    (void)mallopt(M_TRIM_THRESHOLD, kTrimPastBytes);
}

}  // namespace orvane::platform
