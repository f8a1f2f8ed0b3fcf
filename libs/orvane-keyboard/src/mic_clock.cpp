#include "orvane_keyboard/mic_clock.hpp"

#include <limits>
#include <thread>

namespace orvane::keyboard {

namespace {

class SteadyMicClock final : public MicClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready, time_point deadline,
                    const std::function<bool()>& done) override {
        return ready.wait_until(lock, deadline, done);
    }
};

}  // namespace

MicClock& real_mic_clock() {
    static SteadyMicClock clock;
    return clock;
}

std::uint64_t mic_millis(MicClock::duration d) noexcept {
    if (d <= MicClock::duration::zero()) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
}

}  // namespace orvane::keyboard
