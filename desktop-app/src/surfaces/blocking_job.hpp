#pragma once

// A page command's blocking work, run as one job on the runtime's blocking pool. The page always
// gets an answer: the job's own, or, when the job throws or is dropped before it ran (the pool
// stopping), "<task> task failed: " and why.

#include <functional>
#include <string>
#include <string_view>

#include "base/runtime.hpp"
#include "surfaces/page_call.hpp"

namespace orvane::surfaces {

void reply_from_blocking_job(Runtime& runtime, std::string_view task, ReplyFn reply,
                             std::function<CommandResult()> job);

}  // namespace orvane::surfaces
