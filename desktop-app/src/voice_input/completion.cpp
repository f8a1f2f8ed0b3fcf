#include "voice_input/completion.hpp"

#include "delivery/text.hpp"
#include "shortcut/targets.hpp"
#include "voice_input/events.hpp"
#include "voice_input/voice_clock.hpp"
#include "voice_input/voice_latency.hpp"

namespace orvane::voice_input {

namespace {

class VoiceCoreDoneReporting final : public VoiceDoneReporting {
public:
    VoiceCoreDoneReporting(std::shared_ptr<VoiceEvents> events, std::shared_ptr<VoiceLatencyTraces> latency,
                           std::shared_ptr<VoiceClock> clock)
        : events_(std::move(events)), latency_(std::move(latency)), clock_(std::move(clock)) {}

    void emit_voice_done_event(std::uint64_t surface_generation, const std::optional<std::string>& client_id,
                               const std::string& source_window, const std::string& text, bool committed) override {
        events_->done(surface_generation, client_id, source_window, text, committed);
    }
    void record_voice_latency_mark(const std::string& trace_key, std::string_view mark,
                                   std::string detail_json) override {
        // Once per turn, and it ends the turn's trace.
        voice_input::record_voice_latency_mark(*latency_, *clock_, events_->sink(), trace_key, mark,
                                               std::move(detail_json), false, true);
    }
    void emit_voice_turn_state_changed(const std::optional<std::string>& client_id, const std::string& source_window,
                                       std::string_view state) override {
        events_->turn_state_changed(client_id, source_window, state, 0);
    }

private:
    std::shared_ptr<VoiceEvents> events_;
    std::shared_ptr<VoiceLatencyTraces> latency_;
    std::shared_ptr<VoiceClock> clock_;
};

}  // namespace

std::shared_ptr<VoiceDoneReporting> voice_core_done_reporting(std::shared_ptr<VoiceEvents> events,
                                                              std::shared_ptr<VoiceLatencyTraces> latency,
                                                              std::shared_ptr<VoiceClock> clock) {
    return std::make_shared<VoiceCoreDoneReporting>(std::move(events), std::move(latency), std::move(clock));
}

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

}  // namespace orvane::voice_input
