/*
 * Replaces the neighbours of the delivery code with plain in-memory state, so a test can set up a
 * situation, run the code and read back what it was asked to do. The surface and the voice process
 * compare a generation before they run a step, and answer false without running it when another
 * one is current. The layers count a revision that moves when their registration changes, and the
 * signals are simply written down. These four guard their state with a mutex of their own, and
 * their readers return copies, so a list can be examined after the lock is gone.
 */
#pragma once

// The in-memory doubles of delivery/neighbours.hpp's interfaces, for tests.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "delivery/neighbours.hpp"

namespace orvane::delivery {

class InMemoryDeliverySurface final : public DeliverySurface {
public:
    // The check, the hook and the step share one hold of the lock, so no show() or hide() can slip
    // in between the check and the end of the step. The mutex is not recursive: neither the hook
    // nor the step may call back into this surface on the same thread.
    bool with_current_generation(std::uint64_t generation, const std::function<void()>& step) override {
        std::unique_lock lock(mutex_);
        if (!active_ || generation_ != generation) return false;
        if (inside_lock_) inside_lock_();
        step();
        return true;
    }
    bool emit_if_current(std::uint64_t generation, const AppEvent& event) override {
        std::lock_guard lock(mutex_);
        if (!active_ || generation_ != generation) return false;
        emitted_.push_back(event);
        return true;
    }
    // Recorded whatever generation is current, even while the surface is hidden, so a test sees
    // stale requests too.
    void hide_floater_for_generation(std::uint64_t generation) override {
        std::lock_guard lock(mutex_);
        hidden_.push_back(generation);
    }

    void show(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        active_ = true;
        generation_ = generation;
    }
    // The generation number stays behind, but both checks look at active_ first. After show(7) and
    // hide(), a step for 7 is refused until show(7) is called again.
    void hide() {
        std::lock_guard lock(mutex_);
        active_ = false;
    }
    // Runs inside the surface lock before each step (tests force interleavings with it).
    void set_inside_lock(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        inside_lock_ = std::move(hook);
    }
    std::vector<AppEvent> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::vector<std::uint64_t> hidden() const {
        std::lock_guard lock(mutex_);
        return hidden_;
    }

private:
    mutable std::mutex mutex_;
    bool active_ = false;
    std::uint64_t generation_ = 0;
    std::function<void()> inside_lock_;
    std::vector<AppEvent> emitted_;
    std::vector<std::uint64_t> hidden_;
};

class InMemoryDeliveryVoiceProcess final : public DeliveryVoiceProcess {
public:
    std::optional<std::uint64_t> active_voice_process_generation() override {
        std::lock_guard lock(mutex_);
        return active_;
    }
    // An empty generation claims that no voice process is running, so it passes just when active_
    // is empty. With active_ at 4, a claim of 4 runs the step, while 5 and the empty claim return
    // false. The step runs under the lock and must not call this object again.
    bool with_voice_process_ownership(std::optional<std::uint64_t> generation,
                                      const std::function<void()>& step) override {
        std::lock_guard lock(mutex_);
        if (generation ? active_ != generation : active_.has_value()) return false;
        step();
        return true;
    }
    bool mark_voice_process_result_ready(std::uint64_t generation, bool editable) override {
        std::lock_guard lock(mutex_);
        if (active_ != generation) return false;
        result_ready_ = true;
        result_editable_ = editable;
        return true;
    }
    // Editing needs a result marked ready for the same generation first, so the order is
    // set_active, mark_voice_process_result_ready, then this. Whether the result was marked
    // editable is not looked at here.
    bool arm_voice_process_result_editing(std::uint64_t generation) override {
        std::lock_guard lock(mutex_);
        if (active_ != generation || !result_ready_) return false;
        editing_ = true;
        return true;
    }

    // Clears the result flags even when the same generation is set again, so nothing that was
    // ready for the former process counts for the next.
    void set_active(std::optional<std::uint64_t> generation) {
        std::lock_guard lock(mutex_);
        active_ = generation;
        result_ready_ = false;
        result_editable_ = false;
        editing_ = false;
    }
    bool result_ready() const {
        std::lock_guard lock(mutex_);
        return result_ready_;
    }
    bool result_editable() const {
        std::lock_guard lock(mutex_);
        return result_ready_ && result_editable_;
    }
    bool editing() const {
        std::lock_guard lock(mutex_);
        return editing_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> active_;
    bool result_ready_ = false;
    bool result_editable_ = false;
    bool editing_ = false;
};

// Counts how often the delivery state asked to hear of the user's activity.
class CountedUserActivity final : public UserActivityWatch {
public:
    void arm() override { ++arms; }
    int arms = 0;
};

// The revision lets a caller notice that the registry moved under it. From 100, registering gives
// 101; an update expecting 101 removes the layer and reports Released at 102. Expecting 101 once
// more then gives NotReleased at 102, and an update with no expectation gives Released, still at
// 102, because nothing was left to remove.
class InMemoryVoiceResultLayers final : public VoiceResultLayers {
public:
    std::uint64_t register_voice_result_layer() override {
        std::lock_guard lock(mutex_);
        registered_ = true;
        return ++revision_;
    }
    LayerRelease update_voice_result_keyboard_layer(std::optional<std::uint64_t> expected) override {
        std::lock_guard lock(mutex_);
        // The set failure wins over the revision check and leaves the layer registered and the
        // revision unchanged, so a retry after fail_removals(std::nullopt) finds the same state.
        if (failure_) return {LayerRelease::Kind::Failed, revision_, *failure_};
        if (expected && *expected != revision_) return {LayerRelease::Kind::NotReleased, revision_, {}};
        if (registered_) {
            registered_ = false;
            ++revision_;
        }
        return {LayerRelease::Kind::Released, revision_, {}};
    }
    // Both conditions matter: a layer that is gone, but at an older revision than the present one,
    // does not count as absent.
    bool voice_result_layer_absent_at_revision(std::uint64_t revision) override {
        std::lock_guard lock(mutex_);
        return revision == revision_ && !registered_;
    }
    bool release_temporary_voice_shortcuts_for_gate(std::uint64_t voice_process_generation) override {
        std::lock_guard lock(mutex_);
        released_voice_processes_.push_back(voice_process_generation);
        return true;
    }
    Result<bool> release_voice_shortcut_ownership(std::uint64_t surface_generation) override {
        std::lock_guard lock(mutex_);
        released_surfaces_.push_back(surface_generation);
        return true;
    }

    // Makes every later removal fail with `error` (none: succeed again).
    void fail_removals(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    // Another owner changed the registry.
    void bump_revision() {
        std::lock_guard lock(mutex_);
        ++revision_;
    }
    bool registered() const {
        std::lock_guard lock(mutex_);
        return registered_;
    }
    std::uint64_t revision() const {
        std::lock_guard lock(mutex_);
        return revision_;
    }
    std::vector<std::uint64_t> released_voice_processes() const {
        std::lock_guard lock(mutex_);
        return released_voice_processes_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t revision_ = 100;
    bool registered_ = false;
    std::optional<std::string> failure_;
    std::vector<std::uint64_t> released_voice_processes_;
    std::vector<std::uint64_t> released_surfaces_;
};

class RecordingDeliverySignals final : public DeliverySignals {
public:
    void signal_voice_target_delivery(DeliveryState&, const std::string& text,
                                      std::uint64_t surface_generation) override {
        std::lock_guard lock(mutex_);
        delivered_.emplace_back(text, surface_generation);
    }
    void post_keyboard_status_light_update(std::uint64_t surface_generation) override {
        std::lock_guard lock(mutex_);
        status_lights_.push_back(surface_generation);
    }
    std::vector<std::pair<std::string, std::uint64_t>> delivered() const {
        std::lock_guard lock(mutex_);
        return delivered_;
    }
    std::vector<std::uint64_t> status_lights() const {
        std::lock_guard lock(mutex_);
        return status_lights_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::uint64_t>> delivered_;
    std::vector<std::uint64_t> status_lights_;
};

// Answers that settling did nothing, and leaves held as the test set it, so a test can keep the
// generation held for as long as it needs.
class NoAgentDeliveryGenerations final : public AgentDeliveryGenerations {
public:
    bool agent_delivery_generation_held() override { return held; }
    bool settle_agent_delivery_generation() override { return false; }
    bool held = false;
};

}  // namespace orvane::delivery
