#pragma once

// The callbacks a voice flow hands to the delivery code, called once the turn's text reached its
// target (or did not): one for a turn a page client started, announcing the end of the turn on
// the event bus with its latency mark, and one for a turn of the floater, announcing it to the
// pages only while that turn's Voice surface generation is still current.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shortcut/voice_seams.hpp"

namespace orvane::voice_input {

class VoiceEvents;
class VoiceLatencyTraces;
class VoiceClock;

// What the client's callback reports through (the voice core's events and latency trace).
class VoiceDoneReporting {
public:
    virtual ~VoiceDoneReporting() = default;
    // "voice.done" with "text", "source_window", "committed_to_target" and "surface_generation".
    virtual void emit_voice_done_event(std::uint64_t surface_generation, const std::optional<std::string>& client_id,
                                       const std::string& source_window, const std::string& text, bool committed) = 0;
    virtual void record_voice_latency_mark(const std::string& trace_key, std::string_view mark,
                                           std::string detail_json) = 0;
    virtual void emit_voice_turn_state_changed(const std::optional<std::string>& client_id,
                                               const std::string& source_window, std::string_view state) = 0;
};

// The voice core's own reporting: its events and the turn's latency trace (the mark ends it).
std::shared_ptr<VoiceDoneReporting> voice_core_done_reporting(std::shared_ptr<VoiceEvents> events,
                                                              std::shared_ptr<VoiceLatencyTraces> latency,
                                                              std::shared_ptr<VoiceClock> clock);

using VoiceDoneCallback = std::function<void(bool committed)>;

// Reports, in order: the done event, the "voice_done" mark with {"textChars": N} (Unicode scalar
// values), the turn state "completed". It does not ask whether the turn is still current.
VoiceDoneCallback voice_flow_done_event(std::shared_ptr<VoiceDoneReporting> reporting, std::uint64_t surface_generation,
                                        std::optional<std::string> client_id, std::string source_window,
                                        std::string text, std::string trace_key);

// "voice-input-done" from the "floater", sent only while `surface_generation` is current.
VoiceDoneCallback publish_voice_done_floater(std::shared_ptr<shortcut::VoiceSurface> surface,
                                             std::uint64_t surface_generation, std::string text);

}  // namespace orvane::voice_input
