#pragma once

// The allocator's free memory given back to the system. After a large buffer (a screen's frame,
// tens of megabytes) is let go, the allocator may keep it resident for the next one: glibc raises
// its mmap threshold once such a block is freed, so the next frame comes from the heap and stays
// there after it is freed in turn.

namespace orvane::platform {

void give_back_free_heap();

// Keeps what the allocator holds after a burst in proportion to what is in use. By default glibc
// raises its mmap and trim thresholds each time a large block is freed (up to 32 and 64 MB), so a
// settings file rewritten whole on each of the blocking pool's threads left every thread's arena
// holding tens of megabytes of freed text at its top, which no trim reaches. Fixed thresholds keep
// large blocks mapped only while in use and let each arena shrink once its free top passes 1 MB.
// Called once at start-up, before the threads.
void bound_heap_retention();

}  // namespace orvane::platform
