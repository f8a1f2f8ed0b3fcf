#pragma once

// The allocator's free memory given back to the system. After a large buffer (a screen's frame,
// tens of megabytes) is let go, the allocator may keep it resident for the next one: glibc raises
// its mmap threshold once such a block is freed, so the next frame comes from the heap and stays
// there after it is freed in turn.

namespace orvane::platform {

void give_back_free_heap();

}  // namespace orvane::platform
