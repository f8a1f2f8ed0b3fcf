#pragma once

// The time the keyboard microphone's waits run on: the worker's first answer, the first packet
// after 0x45, the hand-off to a new recording, the reopen cool-down and the AP-lock wait of a
// bounded stop. Injected, so a test can let seconds pass without sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orvane::keyboard {

class MicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~MicClock() = default;
    virtual time_point now() const = 0;
    virtual void sleep_for(duration d) = 0;
    // Waits on `ready` (whose mutex `lock` holds) until `done` holds or `deadline` passes; answers
    // `done()` at the end.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready, time_point deadline,
                            const std::function<bool()>& done) = 0;
};

// The steady clock and real sleeps.
MicClock& real_mic_clock();

// Milliseconds of a duration, saturating at the largest count instead of wrapping.
std::uint64_t mic_millis(MicClock::duration d) noexcept;

}  // namespace orvane::keyboard
