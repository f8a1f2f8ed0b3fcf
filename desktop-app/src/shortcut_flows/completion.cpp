#include "shortcut_flows/completion.hpp"

#include "delivery/text.hpp"
#include "shortcut/targets.hpp"

namespace orvane::shortcut_flows {

VoiceDoneCallback voice_flow_done_event(std::shared_ptr<VoiceDoneReporting> reporting, std::uint64_t surface_generation,
                                        std::optional<std::string> client_id, std::string source_window,
                                        std::string text, std::string trace_key) {
    return [reporting = std::move(reporting), surface_generation, client_id = std::move(client_id),
            source_window = std::move(source_window), text = std::move(text),
            trace_key = std::move(trace_key)](bool committed) {
        reporting->emit_voice_done_event(surface_generation, client_id, source_window, text, committed);
        reporting->record_voice_latency_mark(trace_key, "voice_done",
                                             "{\"textChars\":" + std::to_string(delivery::char_count(text)) + "}");
        reporting->emit_voice_turn_state_changed(client_id, source_window, "completed");
    };
}

VoiceDoneCallback publish_voice_done_floater(std::shared_ptr<shortcut::VoiceSurface> surface,
                                             std::uint64_t surface_generation, std::string text) {
    return [surface = std::move(surface), surface_generation, text = std::move(text)](bool committed) {
        surface->emit_voice_surface_event_if_current(
            surface_generation, shortcut::voice_input_done_event(surface_generation, text, "floater", committed));
    };
}

}  // namespace orvane::shortcut_flows
