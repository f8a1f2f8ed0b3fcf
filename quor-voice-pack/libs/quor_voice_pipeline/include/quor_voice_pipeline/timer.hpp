#pragma once

// The pipeline's one timer, behind an interface so that deadlines can be driven by tests.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace quor::pipeline {

class PipelineTimer {
public:
    virtual ~PipelineTimer() = default;
    // Completes once `duration` has passed. Cancellable through asio per-operation cancellation.
    virtual boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock of the async runtime.
std::shared_ptr<PipelineTimer> make_steady_timer();

}  // namespace quor::pipeline
