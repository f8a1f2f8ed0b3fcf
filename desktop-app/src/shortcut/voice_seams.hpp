#pragma once

// Two seams the shortcut code reports through, each filled by its owner:
// - VoiceSurface: the generations of the Voice surface (the floater or page that shows a voice
//   turn), the current-generation test and the events sent to the surface;
// - VoiceProcessQuery: what the voice-process runtime answers about itself;
// and the small neighbours the voice-target reporting calls (status light, delivery affixes).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "delivery/gate.hpp"

namespace orvane::shortcut {

// An application event: its name and its JSON payload text (delivery's, which emits them too).
using delivery::AppEvent;

class VoiceSurface {
public:
    virtual ~VoiceSurface() = default;
    // Starts a new generation and returns it.
    virtual std::uint64_t begin_generation() = 0;
    virtual std::uint64_t current_generation() const = 0;
    bool is_current_generation(std::uint64_t generation) const { return generation == current_generation(); }
    // A generation begun in reserve, and the one it replaced (0: none).
    struct Reservation {
        std::uint64_t generation = 0;
        std::uint64_t previous = 0;
    };
    // Begins a generation that its taker may still give back with `roll_back_generation`.
    virtual Reservation reserve_generation() {
        const std::uint64_t previous = current_generation();
        return {begin_generation(), previous};
    }
    // Makes the replaced generation current again, only while the reserved one is still current
    // (a later generation keeps the surface); true when it did. One that cannot answers false.
    virtual bool roll_back_generation(const Reservation& /*reservation*/) { return false; }
    // The claim of a shortcut turn that becomes visible: a new generation is drawn and made current
    // only while `owns_voice_process(drawn)` answers true (it binds the drawn generation to the
    // turn's voice process when that process is still the turn's); otherwise the generation that
    // was current before is put back, so a late claim of an older turn never freezes the newer
    // turn's surface. The drawn number is spent either way. One that cannot claim answers not claimed.
    struct OwnerClaim {
        bool claimed = false;
        std::uint64_t generation = 0;
    };
    virtual OwnerClaim claim_for_voice_process(const std::function<bool(std::uint64_t drawn)>& /*owns_voice_process*/) {
        return {};
    }
    // Emits `event` only while `generation` is current; true when emitted.
    virtual bool emit_voice_surface_event_if_current(std::uint64_t generation, const AppEvent& event) = 0;
    virtual void hide_floater_for_generation(std::uint64_t generation) = 0;
    // Shows a shortcut workflow's early failure on the terminal Voice surface (staging kind
    // `kind`) for the action that claimed it. True when the surface took it, and with it the gate;
    // false when the gate no longer holds the active voice process's shortcuts, and the caller
    // keeps the gate. One that cannot show it answers false.
    virtual bool begin_shortcut_terminal_surface(const std::string& /*action_id*/,
                                                 const delivery::DeliveryGate& /*gate*/, std::uint8_t /*kind*/,
                                                 const std::string& /*error*/) {
        return false;
    }
    // Runs `take` only while the surface is at `generation`, holding the surface steady meanwhile;
    // its answer, or none when the generation is stale. One that cannot tell answers stale.
    virtual std::optional<bool> take_voice_process_if_surface_current(
        std::uint64_t /*generation*/, const std::function<std::optional<bool>()>& /*take*/) {
        return std::nullopt;
    }
};

class VoiceProcessQuery {
public:
    virtual ~VoiceProcessQuery() = default;
    // The generation of the running voice process; none when no process runs.
    virtual std::optional<std::uint64_t> active_voice_process_generation() const = 0;
    bool is_active_voice_process(std::uint64_t generation) const {
        return active_voice_process_generation() == generation;
    }
    // The generation of the voice process that holds `surface_generation`, if one does.
    virtual std::optional<std::uint64_t> voice_process_surface_owner(std::uint64_t surface_generation) const = 0;
    // Drops the active voice process whatever its generation.
    virtual void clear_voice_process() = 0;
    // Drops it only while it still has `generation`; true when it did.
    virtual bool clear_active_voice_process(std::uint64_t generation) = 0;
    // Runs `settle` only while the active voice process holds `surface_generation`; its answer, or
    // none when the surface is not held. One that cannot tell answers not held.
    virtual std::optional<bool> take_voice_process_for_surface(std::uint64_t /*surface_generation*/,
                                                               const std::function<bool()>& /*settle*/) {
        return std::nullopt;
    }
};

// The agent-composer delivery of the current voice work, as a user gesture meets it.
class AgentDeliverySettlement {
public:
    virtual ~AgentDeliverySettlement() = default;
    // True when a delivery in its last phase was marked settled (the gesture is then spent); a
    // delivery in an earlier phase is dropped and false returned; false when none is held.
    virtual bool settle_agent_delivery_generation() = 0;
};

// The voice keyboard's status light and the pending delivery's text prefix and suffix.
class VoiceTargetNeighbours {
public:
    virtual ~VoiceTargetNeighbours() = default;
    virtual void post_keyboard_status_light_update(std::uint64_t generation) = 0;
    virtual void clear_delivery_text_affixes() = 0;
};

}  // namespace orvane::shortcut
