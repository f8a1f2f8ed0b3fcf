#pragma once

// Time for the voice session: the monotonic "now" and one-shot wake-ups delivered into a channel.
// Waits are expressed as wakes so that a test can drive every deadline with a manual clock.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "base/async/channel.hpp"

namespace orvane::voice_input {

struct Wake {};
using WakeSender = async::Sender<Wake>;

class VoiceClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~VoiceClock() = default;
    virtual time_point now() const = 0;
    // Puts one Wake on `wake` at `at` (at once when `at` has passed); a full or closed channel
    // drops it.
    virtual void wake_at(time_point at, WakeSender wake) = 0;
};

// The steady clock, with timers on `executor`.
std::shared_ptr<VoiceClock> make_steady_voice_clock(boost::asio::any_io_executor executor);

// A clock that moves only when told: wakes fire from `advance`, on the caller's thread.
class ManualVoiceClock final : public VoiceClock {
public:
    time_point now() const override;
    void wake_at(time_point at, WakeSender wake) override;
    void advance(std::chrono::steady_clock::duration by);
    std::size_t pending_wakes() const;

private:
    struct Pending {
        time_point at;
        WakeSender wake;
    };
    mutable std::mutex mutex_;
    time_point now_{std::chrono::hours(1)};
    std::vector<Pending> pending_;
};

}  // namespace orvane::voice_input
