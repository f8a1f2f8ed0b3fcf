#pragma once

// The JSON forms the voice procedures and the statistics take and give: the stop parameters, the
// voice enumerations, one finished session as it is recorded, and the engine's status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace orvane::json {
class SchemaRegistry;
}

namespace orvane::voice_input {

enum class VoiceStopReason : std::uint8_t { ptt_release, vad_silence, cancel, interrupt };
enum class VoiceAudioSource : std::uint8_t { local, remote };
enum class VoiceDuplex : std::uint8_t { half, full };

struct VoiceStopParams {
    std::string source_window;
    std::optional<bool> should_type;
    // Absent: a push-to-talk release. A null is refused like any other value that is no reason.
    VoiceStopReason reason = VoiceStopReason::ptt_release;
    // Also read as "expectedSurfaceGeneration".
    std::optional<std::string> expected_surface_generation;
};

// A finished voice session. Times are kept as RFC 3339 UTC texts: a text is taken as given, an
// integer is milliseconds since 1970. Duration and word count are never negative.
struct RecordVoiceSessionInput {
    std::string started_at;
    std::string ended_at;
    std::uint64_t duration_ms = 0;
    std::uint64_t word_count = 0;
    std::string source_window;
    std::string recognized_text;  // "" when the page sent none
};

enum class VoiceEngineState : std::uint8_t { unknown, loading, ready, error };
struct VoiceEngineStatus {
    VoiceEngineState status = VoiceEngineState::unknown;
    std::optional<std::string> message;  // the initialisation error, for error
};

// The stop parameters from a value tree (the in-app procedures' parameters): an object or an array
// in field order.
Result<VoiceStopParams> voice_stop_params_from_value(const nlohmann::json& value);
Result<VoiceAudioSource> read_voice_audio_source(std::string_view json_text);
Result<VoiceDuplex> read_voice_duplex(std::string_view json_text);
// A recorded session from a value tree (the local API's decoded input), with the local API's error
// texts.
Result<RecordVoiceSessionInput> record_voice_session_input_from_value(const nlohmann::json& value);
// Registers the input form of a recorded session (a time may be a text or milliseconds) in
// `schemas` and answers its reference.
nlohmann::ordered_json describe_record_voice_session_input(json::SchemaRegistry& schemas);
std::string write_voice_engine_status(const VoiceEngineStatus& status);
// Milliseconds since 1970 as "2025-12-06T05:46:40.123Z".
std::string rfc3339_utc_from_millis(std::int64_t millis);

}  // namespace orvane::voice_input
