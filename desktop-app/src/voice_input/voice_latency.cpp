#include "voice_input/voice_latency.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "voice_input/events.hpp"
#include "voice_input/voice_clock.hpp"

namespace orvane::voice_input {

namespace {
constexpr std::string_view kVoiceLatencyLog = "app_lib::voice_latency";
}

std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    if (to <= from) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void VoiceLatencyTraces::open(std::string session_id, std::uint64_t surface_generation, std::string source_window,
                              std::string mode, std::string activation, time_point now) {
    std::lock_guard lock(mutex_);
    std::erase_if(traces_,
                  [now](const auto& entry) { return now - entry.second.started_at >= kUnfinishedTraceLifetime; });
    traces_[std::move(session_id)] = Trace{std::to_string(surface_generation),
                                           std::move(source_window),
                                           std::move(mode),
                                           std::move(activation),
                                           now,
                                           now,
                                           {}};
}

std::optional<VoiceLatencyTraces::Mark> VoiceLatencyTraces::mark(std::string_view session_id, std::string_view stage,
                                                                 bool once, bool finish, time_point now) {
    std::lock_guard lock(mutex_);
    auto it = traces_.find(std::string(session_id));
    if (it == traces_.end()) return std::nullopt;
    Trace& trace = it->second;
    if (once) {
        if (trace.once_marks.contains(stage)) return std::nullopt;
        trace.once_marks.emplace(stage);
    }
    Mark mark{it->first,
              trace.surface_generation,
              trace.source_window,
              trace.mode,
              trace.activation,
              std::string(stage),
              elapsed_millis(trace.started_at, now),
              elapsed_millis(trace.last_mark_at, now)};
    trace.last_mark_at = now;
    if (finish) traces_.erase(it);
    return mark;
}

bool VoiceLatencyTraces::contains(std::string_view session_id) const {
    std::lock_guard lock(mutex_);
    return traces_.contains(std::string(session_id));
}

std::size_t VoiceLatencyTraces::size() const {
    std::lock_guard lock(mutex_);
    return traces_.size();
}

void start_voice_latency_trace(VoiceLatencyTraces& traces, const VoiceClock& clock, VoiceEventSink& sink,
                               std::string session_id, std::uint64_t surface_generation, std::string source_window,
                               std::string mode, std::string activation) {
    const std::string id = session_id;
    traces.open(std::move(session_id), surface_generation, std::move(source_window), std::move(mode),
                std::move(activation), clock.now());
    record_voice_latency_mark(traces, clock, sink, id, "voice_start_requested", {}, false, false);
}

void record_voice_latency_mark(VoiceLatencyTraces& traces, const VoiceClock& clock, VoiceEventSink& sink,
                               std::string_view session_id, std::string_view stage, std::string detail_json, bool once,
                               bool finish) {
    auto mark = traces.mark(session_id, stage, once, finish, clock.now());
    if (!mark) return;
    nlohmann::json detail = detail_json.empty() ? nlohmann::json() : orvane::json::parse_tree_or_discarded(detail_json);
    if (detail.is_discarded()) detail = nullptr;
    ORVANE_LOG_INFO(kVoiceLatencyLog,
                    "[VoiceLatency] session={} source_window={} mode={} activation={} stage={} elapsed_ms={} "
                    "since_previous_ms={} detail={}",
                    mark->session_id, mark->source_window, mark->mode, mark->activation, mark->stage, mark->elapsed_ms,
                    mark->since_previous_ms, detail.is_null() ? std::string("{}") : orvane::json::dump_tree(detail));
    nlohmann::json payload{{"sessionId", mark->session_id},       {"surfaceGeneration", mark->surface_generation},
                           {"sourceWindow", mark->source_window}, {"mode", mark->mode},
                           {"activation", mark->activation},      {"stage", mark->stage},
                           {"elapsedMs", mark->elapsed_ms},       {"sincePreviousMs", mark->since_previous_ms}};
    if (!detail.is_null()) payload["detail"] = std::move(detail);
    sink.emit_window_event(kVoiceLatencyMarkedEvent, orvane::json::dump_tree(payload));
}

}  // namespace orvane::voice_input
