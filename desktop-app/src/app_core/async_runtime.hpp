#pragma once

#include "base/runtime.hpp"

namespace orvane::app {

// Linux keeps 15 characters of a thread name, so "orvane-rt-worker" is shortened to fit.
inline constexpr std::string_view kWorkerThreadName = "orvane-rt-worke";
inline constexpr std::string_view kBlockingThreadName = "orvane-rt-block";

// The process-wide runtime, created on first use with the worker count of
// ORVANE_ASYNC_WORKER_THREADS, and kept until the process ends.
Runtime& bounded_async_runtime();

}  // namespace orvane::app
