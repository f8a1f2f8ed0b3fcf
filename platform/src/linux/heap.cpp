#include "platform/heap.hpp"

#include <malloc.h>

namespace orvane::platform {

// Every arena's free pages, not only what lies at the top of the main heap.
void give_back_free_heap() { (void)malloc_trim(0); }

}  // namespace orvane::platform
