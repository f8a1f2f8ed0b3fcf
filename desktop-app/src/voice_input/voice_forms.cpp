#include "voice_input/voice_forms.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/json/procedure_input.hpp"
#include "base/json/record.hpp"
#include "base/json/schema.hpp"

namespace orvane::voice_input {

BOOST_DESCRIBE_ENUM(VoiceStopReason, ptt_release, vad_silence, cancel, interrupt)
inline json::EnumSpec json_spec(const VoiceStopReason*) { return json::EnumSpec("VoiceStopReason"); }
BOOST_DESCRIBE_ENUM(VoiceAudioSource, local, remote)
inline json::EnumSpec json_spec(const VoiceAudioSource*) { return json::EnumSpec("VoiceAudioSource"); }
BOOST_DESCRIBE_ENUM(VoiceDuplex, half, full)
inline json::EnumSpec json_spec(const VoiceDuplex*) { return json::EnumSpec("VoiceDuplex"); }
BOOST_DESCRIBE_ENUM(VoiceEngineState, unknown, loading, ready, error)
inline json::EnumSpec json_spec(const VoiceEngineState*) { return json::EnumSpec("VoiceEngineState"); }

BOOST_DESCRIBE_STRUCT(VoiceStopParams, (), (source_window, should_type, reason, expected_surface_generation))
inline json::RecordSpec json_spec(const VoiceStopParams*) {
    return json::RecordSpec("VoiceStopParams")
        .field("should_type", {.defaulted = true})
        .field("reason", {.defaulted = true})
        .field("expected_surface_generation", {.aliases = {"expectedSurfaceGeneration"}, .defaulted = true});
}

BOOST_DESCRIBE_STRUCT(VoiceEngineStatus, (), (status, message))
inline json::RecordSpec json_spec(const VoiceEngineStatus*) { return json::RecordSpec("VoiceEngineStatus"); }

namespace {

// A time stamp as the page sends it: text, or milliseconds since 1970.
struct SessionTime {
    std::string text;
};
bool json_read(json::Reader& r, json::NodeRef n, SessionTime& out) {
    std::int64_t millis = 0;
    if (json::detail::read_value(r, n, millis)) {
        out.text = rfc3339_utc_from_millis(millis);
        return true;
    }
    r.clear_error();
    return json::detail::read_value(r, n, out.text);
}
void json_write(json::Sink& s, const SessionTime& t) { s.string(t.text); }

struct SessionInputWire {
    SessionTime started_at;
    SessionTime ended_at;
    std::uint64_t duration_ms = 0;
    std::uint64_t word_count = 0;
    std::string source_window;
    std::optional<std::string> recognized_text;
};
BOOST_DESCRIBE_STRUCT(SessionInputWire, (),
                      (started_at, ended_at, duration_ms, word_count, source_window, recognized_text))
inline json::RecordSpec json_spec(const SessionInputWire*) {
    // The length and the count are described as doubles, as the dashboard's counts are; the wire
    // keeps them integers.
    return json::RecordSpec("RecordVoiceSessionInput")
        .camel_case()
        .field("duration_ms", {.schema_as_double = true})
        .field("word_count", {.schema_as_double = true})
        .field("recognized_text", {.defaulted = true});
}

}  // namespace

std::string rfc3339_utc_from_millis(std::int64_t millis) {
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds(millis)};
    const auto day = floor<days>(at);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> time(at - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

Result<VoiceStopParams> voice_stop_params_from_value(const nlohmann::json& value) {
    return json::from_value<VoiceStopParams>(value);
}

Result<VoiceAudioSource> read_voice_audio_source(std::string_view text) {
    return json::from_text<VoiceAudioSource>(text);
}
Result<VoiceDuplex> read_voice_duplex(std::string_view text) { return json::from_text<VoiceDuplex>(text); }

Result<RecordVoiceSessionInput> record_voice_session_input_from_value(const nlohmann::json& value) {
    auto wire = json::from_value<SessionInputWire>(value, json::procedure_form_options);
    if (!wire) return std::unexpected(wire.error());
    return RecordVoiceSessionInput{wire->started_at.text, wire->ended_at.text, wire->duration_ms,
                                   wire->word_count,      wire->source_window, wire->recognized_text.value_or("")};
}

nlohmann::ordered_json describe_record_voice_session_input(json::SchemaRegistry& schemas) {
    return schemas.schema_of<SessionInputWire>();
}

std::string write_voice_engine_status(const VoiceEngineStatus& status) { return json::to_text(status); }

}  // namespace orvane::voice_input
