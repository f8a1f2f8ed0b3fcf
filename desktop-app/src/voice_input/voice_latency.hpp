#pragma once

// The latency trace of each voice session: a start instant, the instant of the latest mark and the
// once-marks seen so far, kept per session id. Each mark is logged and sent to the pages as
// "voice-latency-marked"; a finishing mark closes the trace. Fire-and-forget: a mark without an
// open trace does nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::voice_input {

class VoiceClock;
class VoiceEventSink;

inline constexpr std::string_view kVoiceLatencyMarkedEvent = "voice-latency-marked";
// A trace whose session never finished is dropped this long after it was opened, when the next
// trace is opened.
inline constexpr std::chrono::minutes kUnfinishedTraceLifetime{10};

class VoiceLatencyTraces {
public:
    using time_point = std::chrono::steady_clock::time_point;

    struct Mark {
        std::string session_id, surface_generation, source_window, mode, activation, stage;
        std::uint64_t elapsed_ms = 0;
        std::uint64_t since_previous_ms = 0;
    };

    // Opens (or restarts) the trace of `session_id`; drops traces older than the lifetime.
    void open(std::string session_id, std::uint64_t surface_generation, std::string source_window, std::string mode,
              std::string activation, time_point now);
    // The mark as recorded, or nothing (no trace, or a once-mark already seen).
    std::optional<Mark> mark(std::string_view session_id, std::string_view stage, bool once, bool finish,
                             time_point now);
    bool contains(std::string_view session_id) const;
    std::size_t size() const;

private:
    struct Trace {
        std::string surface_generation, source_window, mode, activation;
        time_point started_at, last_mark_at;
        std::set<std::string, std::less<>> once_marks;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Trace> traces_;
};

// Whole milliseconds from `from` to `to`, 0 when `to` is not later.
std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// Opens the trace and records "voice_start_requested".
void start_voice_latency_trace(VoiceLatencyTraces& traces, const VoiceClock& clock, VoiceEventSink& sink,
                               std::string session_id, std::uint64_t surface_generation, std::string source_window,
                               std::string mode, std::string activation);
// `detail_json` is a JSON object text, or empty for none.
void record_voice_latency_mark(VoiceLatencyTraces& traces, const VoiceClock& clock, VoiceEventSink& sink,
                               std::string_view session_id, std::string_view stage, std::string detail_json, bool once,
                               bool finish);

}  // namespace orvane::voice_input
