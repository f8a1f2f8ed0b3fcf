#pragma once

// The last step of an accepted Dovuz Uvozeradi turn: what the tools staged is made durable (a
// flash note into the voice inbox, keyed by the turn so a repeated commit adds nothing, or the
// personalization changes in one transaction), or the text answer taken as it is; the result is
// recorded in the assistant's session; and the pages and the floater are told through events that
// go out only while the Voice surface still shows the turn.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ask_anything/turn_slots.hpp"
#include "base/error.hpp"
#include "delivery/gate.hpp"
#include "local_assistant/assistant_turns.hpp"
#include "shortcut/voice_seams.hpp"

namespace orvane::ask_anything {

inline constexpr std::string_view kVoiceSurfaceReceiptMissing = "Dovuz Uvozeradi Voice surface receipt is missing.";
inline constexpr std::string_view kFlashNoteStagingGone = "Dovuz Uvozeradi Flash Note staging disappeared.";
inline constexpr std::string_view kPersonalizationStagingGone = "Dovuz Uvozeradi Personalization staging disappeared.";

// Sends a turn's event only while it is current: the gate names this surface generation and the
// active voice process, and the Voice surface still shows it. A "voice-input-done" also posts the
// keyboard's status light for the generation, delivered or not.
class TerminalEventEmitter {
public:
    struct Parts {
        std::shared_ptr<shortcut::VoiceProcessQuery> process;
        std::shared_ptr<shortcut::VoiceSurface> surface;
        std::function<void(std::uint64_t)> post_status_light;
    };
    explicit TerminalEventEmitter(Parts parts) : parts_(std::move(parts)) {}
    virtual ~TerminalEventEmitter() = default;
    virtual void emit_smart_assistant_terminal_event(std::uint64_t surface_generation,
                                                     const delivery::DeliveryGate& gate,
                                                     const shortcut::AppEvent& event);

private:
    Parts parts_;
};

// The payload of "ask-anything-done" and "voice-input-done" for the floater.
shortcut::AppEvent ask_anything_done_event(std::uint64_t surface_generation, const std::string& text,
                                           std::string_view mode);
shortcut::AppEvent floater_voice_input_done_event(std::uint64_t surface_generation, const std::string& text);
shortcut::AppEvent ask_anything_error_event(std::uint64_t surface_generation, const std::string& message);

// Commits `output` for the turn of `context`; an error text for the user on failure. The note or
// the profile change stays committed when recording the result fails afterwards.
asio::awaitable<Result<void>> commit_smart_assistant_terminal_staging(const local_assistant::AssistantEnvironment& env,
                                                                      TerminalEventEmitter& events,
                                                                      std::string request_text,
                                                                      FrozenTurnContext context,
                                                                      local_assistant::SmartAssistantTurnOutput output);

}  // namespace orvane::ask_anything
