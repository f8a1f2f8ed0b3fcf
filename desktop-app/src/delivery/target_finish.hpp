#pragma once

// The end of a voice turn once its result was delivered, staged or found stale: the pages and the
// event bus hear how it ended, and what the turn held (its temporary Voice shortcuts, the target
// lease) is given back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "delivery/gate.hpp"
#include "delivery/records.hpp"

namespace orvane::delivery {

struct VoiceTurnContext {
    std::uint64_t surface_generation = 0;
    std::optional<std::string> client_id;  // the page client that asked, if one did
    std::string source_window;
    std::string final_text;
    std::optional<std::string> session_id;
    DeliveryGate gate;
};

// What announcing the end of a turn goes through.
class VoiceTurnEvents {
public:
    virtual ~VoiceTurnEvents() = default;
    // "voice.done" on the event bus (and "voice-input-done" to the pages).
    virtual void emit_voice_done(const VoiceTurnContext& turn, bool committed_to_target) = 0;
    virtual void mark_latency(const VoiceTurnContext& turn, std::string_view mark) = 0;
    // "voice.turn_state_changed".
    virtual void emit_turn_state_changed(const VoiceTurnContext& turn, std::string_view state) = 0;
    // Shows the result held in the pending slot and arms the voice-result keyboard layer for it.
    virtual void show_pending_result(const VoiceTurnContext& turn) = 0;
    // Hides the floater of the turn's surface generation: the companion collapses back into the pet.
    virtual void hide_floater(const VoiceTurnContext& turn) = 0;
};

enum class FinishedTurn : std::uint8_t { Delivered, MissedTarget, Pending, Stale };

inline constexpr std::string_view kVoiceDoneMark = "voice_done";
inline constexpr std::string_view kTurnCompleted = "completed";

// A caller that announces the turn's end itself gives `announce`: it hears whether the text reached
// its target in place of the done event, latency mark and turn state; the gate and the floater are
// handled the same either way.
using TurnAnnouncement = std::function<void(bool committed_to_target)>;

FinishedTurn finish_voice_delivery(const DeliveryOperationOutcome& outcome, const VoiceTurnContext& turn,
                                   VoiceTurnEvents& events, VoiceDelivery& delivery,
                                   const TurnAnnouncement& announce = {});

}  // namespace orvane::delivery
