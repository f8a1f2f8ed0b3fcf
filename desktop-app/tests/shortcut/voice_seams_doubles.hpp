/*
 * Gives tests plain in-memory state to set, act on and read back where the voice code expects its
 * surface, process, settlement and neighbour interfaces. Generation numbers tie the calls
 * together: a surface event or take that carries an outdated number is refused instead of applied.
 * Each object guards its own state with one non-recursive mutex and shares nothing with the
 * others. Callbacks given to the claim and take methods run with that mutex held, so they may use
 * other objects but must not call back into the same one.
 */
#pragma once

// The in-memory doubles of shortcut/voice_seams.hpp's interfaces, for tests.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shortcut/voice_seams.hpp"

namespace orvane::shortcut {

class InMemoryVoiceSurface final : public VoiceSurface {
public:
    std::uint64_t begin_generation() override {
        std::lock_guard lock(mutex_);
        generation_ = ++drawn_;
        return generation_;
    }
    std::uint64_t current_generation() const override {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    // The new number is current only while the callback decides; a refusal puts the old one back
    // but still uses the number up. With generation 3 and drawn 3, a refused claim returns false
    // and 4, the generation goes back to 3, and the next begin_generation gives 5.
    OwnerClaim claim_for_voice_process(const std::function<bool(std::uint64_t drawn)>& owns_voice_process) override {
        std::lock_guard lock(mutex_);
        const std::uint64_t remembered = generation_;
        const std::uint64_t drawn = ++drawn_;
        generation_ = drawn;
        const bool matched = owns_voice_process(drawn);
        if (!matched) generation_ = remembered;
        return {matched, drawn};
    }
    bool emit_voice_surface_event_if_current(std::uint64_t generation, const AppEvent& event) override {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return false;
        emitted_.push_back(event);
        return true;
    }
    void hide_floater_for_generation(std::uint64_t generation) override {
        {
            std::lock_guard lock(mutex_);
            if (generation == generation_) hidden_.push_back(generation);
        }
        // Called after the lock is released, so the callback may read this surface again without
        // locking the mutex twice.
        if (on_hide) on_hide(generation);
    }
    // Told of every hide asked for, current or not (a test orders it among its other calls).
    std::function<void(std::uint64_t)> on_hide;
    std::vector<AppEvent> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    // An outdated generation gives nullopt without running take; since take may answer nullopt
    // too, the result alone doesn't tell the two apart.
    std::optional<bool> take_voice_process_if_surface_current(
        std::uint64_t generation, const std::function<std::optional<bool>()>& take) override {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return std::nullopt;
        return take();
    }
    std::vector<std::uint64_t> hidden() const {
        std::lock_guard lock(mutex_);
        return hidden_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::uint64_t drawn_ = 0;  // numbers are never handed out twice, even by a refused claim
    std::vector<AppEvent> emitted_;
    std::vector<std::uint64_t> hidden_;
};

class InMemoryVoiceProcessQuery final : public VoiceProcessQuery {
public:
    std::optional<std::uint64_t> active_voice_process_generation() const override {
        std::lock_guard lock(mutex_);
        return active_;
    }
    std::optional<std::uint64_t> voice_process_surface_owner(std::uint64_t surface_generation) const override {
        std::lock_guard lock(mutex_);
        // Clearing the process leaves surface_ as it was, so active_ has to be checked as well.
        // After set_active(5, 8), surface 8 answers 5 and surface 9 nothing; after a clear, 8
        // answers nothing either.
        if (active_ && surface_ == surface_generation) return active_;
        return std::nullopt;
    }
    void clear_voice_process() override {
        std::lock_guard lock(mutex_);
        active_.reset();
    }
    bool clear_active_voice_process(std::uint64_t generation) override {
        std::lock_guard lock(mutex_);
        if (active_ != generation) return false;
        active_.reset();
        return true;
    }
    // Only runs settle and passes on its answer; active_ stays set.
    std::optional<bool> take_voice_process_for_surface(std::uint64_t surface_generation,
                                                       const std::function<bool()>& settle) override {
        std::lock_guard lock(mutex_);
        if (!active_ || surface_ != surface_generation) return std::nullopt;
        return settle();
    }
    // Replaces both values, so leaving out the surface also forgets the earlier one.
    void set_active(std::optional<std::uint64_t> generation, std::optional<std::uint64_t> surface = std::nullopt) {
        std::lock_guard lock(mutex_);
        active_ = generation;
        surface_ = surface;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> active_;
    std::optional<std::uint64_t> surface_;
};

// A delivery held in a phase (1 to 3), or none.
class InMemoryAgentDeliverySettlement final : public AgentDeliverySettlement {
public:
    // True only for a delivery held in phase 3. The phase is dropped in every case, so a second
    // call answers false until hold is called again, yet it still counts.
    bool settle_agent_delivery_generation() override {
        std::lock_guard lock(mutex_);
        ++settle_calls_;
        const bool last_phase = phase_ == 3;
        phase_.reset();
        return last_phase;
    }
    void hold(std::optional<int> phase) {
        std::lock_guard lock(mutex_);
        phase_ = phase;
    }
    int settle_calls() const {
        std::lock_guard lock(mutex_);
        return settle_calls_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<int> phase_;
    int settle_calls_ = 0;
};

class RecordingVoiceTargetNeighbours final : public VoiceTargetNeighbours {
public:
    void post_keyboard_status_light_update(std::uint64_t generation) override {
        std::lock_guard lock(mutex);
        status_light_updates.push_back(generation);
    }
    void clear_delivery_text_affixes() override {
        std::lock_guard lock(mutex);
        ++affix_clears;
    }
    // Public so that a test can lock it while reading the fields below if other threads may still
    // be posting.
    std::mutex mutex;
    std::vector<std::uint64_t> status_light_updates;
    int affix_clears = 0;
};

}  // namespace orvane::shortcut
