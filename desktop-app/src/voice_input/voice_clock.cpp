#include "voice_input/voice_clock.hpp"

#include <boost/asio/steady_timer.hpp>

namespace orvane::voice_input {

namespace {

class SteadyVoiceClock final : public VoiceClock {
public:
    explicit SteadyVoiceClock(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void wake_at(time_point at, WakeSender wake) override {
        auto timer = std::make_shared<boost::asio::steady_timer>(executor_, at);
        timer->async_wait(
            [timer, wake = std::move(wake)](const boost::system::error_code&) mutable { (void)wake.try_send(Wake{}); });
    }

private:
    boost::asio::any_io_executor executor_;
};

}  // namespace

std::shared_ptr<VoiceClock> make_steady_voice_clock(boost::asio::any_io_executor executor) {
    return std::make_shared<SteadyVoiceClock>(std::move(executor));
}

ManualVoiceClock::time_point ManualVoiceClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualVoiceClock::wake_at(time_point at, WakeSender wake) {
    std::unique_lock lock(mutex_);
    if (at <= now_) {
        lock.unlock();
        (void)wake.try_send(Wake{});
        return;
    }
    pending_.push_back({at, std::move(wake)});
}

void ManualVoiceClock::advance(std::chrono::steady_clock::duration by) {
    std::vector<Pending> due;
    {
        std::lock_guard lock(mutex_);
        now_ += by;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->at <= now_) {
                due.push_back(std::move(*it));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& p : due) (void)p.wake.try_send(Wake{});
}

std::size_t ManualVoiceClock::pending_wakes() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace orvane::voice_input
