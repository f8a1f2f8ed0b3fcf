#pragma once

// The pipeline's tasks select over their queues with the async library's selector.

#include "base/async/select.hpp"

namespace quor::pipeline {

using orvane::async::branch_of;
using orvane::async::SelectBranch;
using orvane::async::Selector;

}  // namespace quor::pipeline
