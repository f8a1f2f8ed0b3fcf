#pragma once

// The Voice surface's generations as a plain counter, for tests and benchmarks of the voice core
// without the companion window: a new generation becomes current, and events reach the sink only
// for the current one. A number is never handed out twice, even when a reservation is rolled back.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "shortcut/voice_seams.hpp"
#include "voice_input/events.hpp"

namespace orvane::voice_input {

class CountingVoiceSurface final : public shortcut::VoiceSurface {
public:
    explicit CountingVoiceSurface(std::shared_ptr<VoiceEventSink> sink) : sink_(std::move(sink)) {}

    std::uint64_t begin_generation() override {
        std::lock_guard lock(mutex_);
        generation_ = ++issued_;
        return generation_;
    }
    std::uint64_t current_generation() const override {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    Reservation reserve_generation() override {
        std::lock_guard lock(mutex_);
        const std::uint64_t previous = generation_;
        generation_ = ++issued_;
        return {generation_, previous};
    }
    bool roll_back_generation(const Reservation& reservation) override {
        std::lock_guard lock(mutex_);
        if (generation_ == 0 || generation_ != reservation.generation) return false;
        generation_ = reservation.previous;
        return true;
    }
    bool emit_voice_surface_event_if_current(std::uint64_t generation, const shortcut::AppEvent& event) override {
        {
            std::lock_guard lock(mutex_);
            if (generation_ == 0 || generation != generation_) return false;
        }
        sink_->emit_window_event(event.name, event.payload_json);
        return true;
    }
    void hide_floater_for_generation(std::uint64_t) override {}
    // Runs `take` while `generation` is the current one, holding the generation steady meanwhile
    // (`take` must not call back into the surface).
    std::optional<bool> take_voice_process_if_surface_current(
        std::uint64_t generation, const std::function<std::optional<bool>()>& take) override {
        std::lock_guard lock(mutex_);
        if (generation_ == 0 || generation != generation_) return std::nullopt;
        return take();
    }

private:
    std::shared_ptr<VoiceEventSink> sink_;
    mutable std::mutex mutex_;
    std::uint64_t issued_ = 0;
    std::uint64_t generation_ = 0;  // 0: no surface
};

}  // namespace orvane::voice_input
