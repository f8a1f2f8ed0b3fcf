#pragma once

// Waiting in tests for something another thread or process does: a condition polled with a bound
// that only catches a hang, never a measure of how fast it came.

#include <chrono>
#include <thread>

namespace orvane::testing_support {

// Polls `done` every `every` until it holds or `bound` passes; answers whether it held at the end.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds bound = std::chrono::seconds(60),
                std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(every);
    }
    return done();
}

}  // namespace orvane::testing_support
