#pragma once

// A stand-in for the delivery backend: records every request and answers from a script, in order,
// then with its default answer. Safe to call from several threads.

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "delivery/target_delivery.hpp"

namespace orvane::delivery {

class RecordingTargetDelivery final : public TargetDelivery {
public:
    boost::asio::awaitable<TargetDeliveryResult> deliver_to_target(const TargetDeliveryRequest& request) override {
        std::function<void()> during;
        TargetDeliveryResult answer = next_answer(request, during);
        // Runs while the delivery is in flight, so tests can change the world under it.
        if (during) during();
        co_return answer;
    }

    void push_answer(TargetDeliveryResult answer, std::function<void()> during = {}) {
        std::lock_guard lock(mutex_);
        script_.push_back({std::move(answer), std::move(during)});
    }
    void set_default_answer(TargetDeliveryResult answer) {
        std::lock_guard lock(mutex_);
        default_answer_ = std::move(answer);
    }
    std::vector<TargetDeliveryRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    struct Scripted {
        TargetDeliveryResult answer;
        std::function<void()> during;
    };

    TargetDeliveryResult next_answer(const TargetDeliveryRequest& request, std::function<void()>& during) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (script_.empty()) return default_answer_;
        Scripted next = std::move(script_.front());
        script_.pop_front();
        during = std::move(next.during);
        return std::move(next.answer);
    }

    mutable std::mutex mutex_;
    std::vector<TargetDeliveryRequest> requests_;
    std::deque<Scripted> script_;
    TargetDeliveryResult default_answer_ = target_outcome::Delivered{};
};

}  // namespace orvane::delivery
