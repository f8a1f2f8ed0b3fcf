#include "voice_input/events.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "voice_input/final_text.hpp"

namespace orvane::voice_input {

namespace {

constexpr std::string_view kEventsLog = "app_lib::voice_input::events";
constexpr std::size_t kPreviewChars = 64;

using Json = nlohmann::json;

std::string generation_text(std::uint64_t generation) { return std::to_string(generation); }

Json level_value(float level) { return std::isfinite(level) ? Json(level) : Json(nullptr); }

// Dictated words stay out of info lines: those carry lengths and ids, the words go to debug.
void log_text(std::string_view event, const std::string& source_window, const std::string& extra,
              const std::string& text) {
    ORVANE_LOG_INFO(kEventsLog, "[VoiceInput] EVENT >>> {} source_window={}{} len={}", event, source_window, extra,
                    char_count(text));
    ORVANE_LOG_DEBUG(kEventsLog, "[VoiceInput] EVENT >>> {} source_window={} text=\"{}\"", event, source_window,
                     char_prefix(text, kPreviewChars));
}

}  // namespace

bool ListenerVoiceEventSink::send_bus_event_to_client(const std::string&, const BusEvent&) { return false; }

void ListenerVoiceEventSink::broadcast_bus_event(const BusEvent&) {}

void ListenerVoiceEventSink::emit_window_event(std::string_view name, const std::string& payload_json) {
    if (window_) window_(name, payload_json);
}

void VoiceEvents::mirror(std::uint64_t generation, std::string name, std::string payload_json) {
    (void)surface_->emit_voice_surface_event_if_current(generation,
                                                        shortcut::AppEvent{std::move(name), std::move(payload_json)});
}

void VoiceEvents::to_client(const Client& client, BusEvent event) {
    if (client) (void)sink_->send_bus_event_to_client(*client, event);
}

void VoiceEvents::started(std::uint64_t generation, const Client& client, const std::string& source_window,
                          const std::string& mode, std::string_view activation, bool remote_audio) {
    const std::string_view audio_source = remote_audio ? "remote" : "local";
    ORVANE_LOG_INFO(kEventsLog,
                    "[VoiceInput] EVENT >>> voice.started source_window={} mode={} activation={} "
                    "audio_source={}",
                    source_window, mode, activation, audio_source);
    mirror(generation, "voice-input-started",
           orvane::json::dump_tree(Json{{"surfaceGeneration", generation_text(generation)},
                                        {"mode", mode},
                                        {"activation", activation},
                                        {"sourceWindow", source_window}}));
    to_client(client,
              {"voice.started", orvane::json::dump_tree(Json{{"mode", mode},
                                                             {"activation", activation},
                                                             {"source_window", source_window},
                                                             {"surface_generation", generation_text(generation)},
                                                             {"audio_source", audio_source},
                                                             {"audio_format", "pcm_f32le"},
                                                             {"sample_rate", 16000},
                                                             {"channels", 1}})});
}

void VoiceEvents::level(std::uint64_t generation, const Client& client, const std::string& source_window, float level) {
    mirror(generation, "voice-input-level",
           orvane::json::dump_tree(Json{{"surfaceGeneration", generation_text(generation)},
                                        {"level", level_value(level)},
                                        {"sourceWindow", source_window}}));
    to_client(client,
              {"voice.level", orvane::json::dump_tree(Json{{"level", level_value(level)},
                                                           {"source_window", source_window},
                                                           {"surface_generation", generation_text(generation)}})});
}

void VoiceEvents::partial(std::uint64_t generation, const Client& client, const std::string& source_window,
                          const std::string& text, std::string_view stream_kind) {
    log_text("voice.partial", source_window, " stream_kind=" + std::string(stream_kind), text);
    mirror(generation, "voice-input-partial",
           orvane::json::dump_tree(Json{{"surfaceGeneration", generation_text(generation)},
                                        {"text", text},
                                        {"sourceWindow", source_window},
                                        {"streamKind", stream_kind}}));
    to_client(client,
              {"voice.partial", orvane::json::dump_tree(Json{{"text", text},
                                                             {"source_window", source_window},
                                                             {"stream_kind", stream_kind},
                                                             {"surface_generation", generation_text(generation)}})});
}

void VoiceEvents::asr_final(std::uint64_t generation, const Client& client, const std::string& source_window,
                            const std::string& text) {
    log_text("voice.asr_final", source_window, "", text);
    mirror(generation, "voice-input-partial",
           orvane::json::dump_tree(Json{{"surfaceGeneration", generation_text(generation)},
                                        {"text", text},
                                        {"sourceWindow", source_window},
                                        {"streamKind", "asr"}}));
    to_client(client,
              {"voice.asr_final", orvane::json::dump_tree(Json{{"text", text},
                                                               {"source_window", source_window},
                                                               {"surface_generation", generation_text(generation)}})});
}

void VoiceEvents::processing(std::uint64_t generation, const Client& client, const std::string& source_window) {
    ORVANE_LOG_INFO(kEventsLog, "[VoiceInput] EVENT >>> voice.processing source_window={}", source_window);
    mirror(generation, "voice-input-processing",
           orvane::json::dump_tree(
               Json{{"surfaceGeneration", generation_text(generation)}, {"sourceWindow", source_window}}));
    to_client(client,
              {"voice.processing", orvane::json::dump_tree(Json{{"source_window", source_window},
                                                                {"surface_generation", generation_text(generation)}})});
}

void VoiceEvents::done(std::uint64_t generation, const Client& client, const std::string& source_window,
                       const std::string& text, bool committed_to_target) {
    log_text("voice.done", source_window,
             committed_to_target ? " committed_to_target=true" : " committed_to_target=false", text);
    mirror(generation, "voice-input-done",
           orvane::json::dump_tree(Json{{"surfaceGeneration", generation_text(generation)},
                                        {"text", text},
                                        {"sourceWindow", source_window},
                                        {"committedToTarget", committed_to_target}}));
    to_client(client,
              {"voice.done", orvane::json::dump_tree(Json{{"text", text},
                                                          {"source_window", source_window},
                                                          {"committed_to_target", committed_to_target},
                                                          {"surface_generation", generation_text(generation)}})});
    if (post_status_light_) post_status_light_(generation);
}

void VoiceEvents::error(std::uint64_t generation, const Client& client, const std::string& source_window,
                        const std::string& message) {
    ORVANE_LOG_ERROR(kEventsLog, "[VoiceInput] EVENT >>> voice.error source_window={} message={}", source_window,
                     message);
    mirror(generation, "voice-input-error",
           orvane::json::dump_tree(Json{{"surfaceGeneration", generation_text(generation)},
                                        {"message", message},
                                        {"sourceWindow", source_window}}));
    to_client(client,
              {"voice.error", orvane::json::dump_tree(Json{{"message", message},
                                                           {"source_window", source_window},
                                                           {"surface_generation", generation_text(generation)}})});
}

void VoiceEvents::engine_status(std::string_view status, const std::optional<std::string>& message) {
    const std::string payload =
        orvane::json::dump_tree(Json{{"status", status}, {"message", message ? Json(*message) : Json(nullptr)}});
    sink_->emit_window_event("voice-engine-status", payload);
    sink_->broadcast_bus_event({"voice.engine_status", payload});
}

void VoiceEvents::activation_state_changed(const Client& client, const std::string& source_window,
                                           std::string_view state) {
    to_client(client, {"voice.activation_state_changed",
                       orvane::json::dump_tree(Json{{"source_window", source_window}, {"state", state}})});
}

void VoiceEvents::turn_state_changed(const Client& client, const std::string& source_window, std::string_view state,
                                     std::uint64_t grace_ms) {
    to_client(
        client,
        {"voice.turn_state_changed",
         orvane::json::dump_tree(Json{{"source_window", source_window}, {"state", state}, {"grace_ms", grace_ms}})});
}

}  // namespace orvane::voice_input
