#pragma once

// What the delivery state asks of its neighbours: the Voice surface (its generation, under its
// own lock), the voice process of the running shortcut turn, the shortcut registry's voice-result
// keyboard layer and temporary Voice shortcuts, and the agent conversation delivery. Each is filled
// by its owner.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "delivery/gate.hpp"

namespace orvane::delivery {

class DeliverySurface {
public:
    virtual ~DeliverySurface() = default;
    // Runs `step` under the Voice surface lock, only while the surface is active with `generation`;
    // false (and `step` not run) when the generation is stale.
    virtual bool with_current_generation(std::uint64_t generation, const std::function<void()>& step) = 0;
    bool is_current_generation(std::uint64_t generation) {
        return with_current_generation(generation, [] {});
    }
    // Emits only while the surface is active with `generation`; true when emitted.
    virtual bool emit_if_current(std::uint64_t generation, const AppEvent& event) = 0;
    // Releases the generation's Voice shortcut ownership and hides its floater.
    virtual void hide_floater_for_generation(std::uint64_t generation) = 0;
};

class DeliveryVoiceProcess {
public:
    virtual ~DeliveryVoiceProcess() = default;
    virtual std::optional<std::uint64_t> active_voice_process_generation() = 0;
    // With a generation: runs `step` under the voice-process lock only while a process of that
    // generation is active. Without one: runs it only while no process is active. True when run.
    virtual bool with_voice_process_ownership(std::optional<std::uint64_t> generation,
                                              const std::function<void()>& step) = 0;
    // Marks the active process of `generation` as holding a ready result, which a hold of its
    // shortcut revises by voice when `editable`; true when it did.
    virtual bool mark_voice_process_result_ready(std::uint64_t generation, bool editable) = 0;
    // Moves the active process of `generation` from its ready result into result editing.
    virtual bool arm_voice_process_result_editing(std::uint64_t generation) = 0;
};

// The answer of removing the voice-result keyboard fallbacks.
struct LayerRelease {
    enum class Kind : std::uint8_t { Released, NotReleased, Failed };
    Kind kind = Kind::Released;
    std::uint64_t revision = 0;  // the registry revision after the removal (when known)
    std::string error;           // Failed only
};

class VoiceResultLayers {
public:
    virtual ~VoiceResultLayers() = default;
    // Registers the Enter/Escape layer of a shown result; the registry revision after the change.
    virtual std::uint64_t register_voice_result_layer() = 0;
    // Removes the fallbacks, only while the registry is still at `expected` when one is given.
    virtual LayerRelease update_voice_result_keyboard_layer(std::optional<std::uint64_t> expected) = 0;
    virtual bool voice_result_layer_absent_at_revision(std::uint64_t revision) = 0;
    // Releases the temporary Voice shortcuts of the voice process `generation` while it is active.
    virtual bool release_temporary_voice_shortcuts_for_gate(std::uint64_t voice_process_generation) = 0;
    // Releases the Voice shortcut ownership of a surface generation: true when released, false when
    // no process of that generation was active.
    virtual Result<bool> release_voice_shortcut_ownership(std::uint64_t surface_generation) = 0;
};

// Watches for the user going on with something else (a key typed elsewhere, a click, the focus
// moving away) while a shown result holds Enter and Escape; the delivery state then gives the keys
// back and the result goes on waiting on the floater.
class UserActivityWatch {
public:
    virtual ~UserActivityWatch() = default;
    // From now on, the first such activity lets go of the result's keys (once).
    virtual void arm() = 0;
};

// A desktop whose user does nothing else: the keys are held until the result is answered.
class NoUserActivity final : public UserActivityWatch {
public:
    void arm() override {}
};

class AgentDeliveryGenerations {
public:
    virtual ~AgentDeliveryGenerations() = default;
    // An agent conversation delivery is running (in any phase).
    virtual bool agent_delivery_generation_held() = 0;
    // Ends or dismisses the held generation; true when its finalizing owner completes it.
    virtual bool settle_agent_delivery_generation() = 0;
};

class DeliveryState;

// What a delivered or agent-settled result reports beyond the delivery state.
class DeliverySignals {
public:
    virtual ~DeliverySignals() = default;
    // Reports a delivered text to the voice shortcut target ("voice-input-done" with
    // committedToTarget true unless the target is the floater, and the status light). `state` is
    // the delivery state that delivered it, whose pending affixes the report clears.
    virtual void signal_voice_target_delivery(DeliveryState& state, const std::string& text,
                                              std::uint64_t surface_generation) = 0;
    virtual void post_keyboard_status_light_update(std::uint64_t surface_generation) = 0;
};

}  // namespace orvane::delivery
