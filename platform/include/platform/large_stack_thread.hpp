#pragma once

// Runs one job on a new thread with a stack of a chosen size and waits for it. For work that needs
// more stack than the main thread may have left.

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/error.hpp"

namespace orvane::platform {

// Starts `job` on a thread named `name` with `stack_bytes` of stack, and joins it. Fails only when
// the thread cannot be created; the job itself runs to completion.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name, const std::function<void()>& job);

}  // namespace orvane::platform
