#pragma once

// The vocabulary every part of the voice pipeline shares: audio frames, the commands a caller sends
// to a running pipeline, the events it reports, and the pipeline error with its display texts.
// All plain values: whoever sends one gives it up.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quor_voice_provider/traits.hpp"

namespace quor::pipeline {

struct PipelineError;

// A block of interleaved 32-bit float samples. Frames that reach a pipeline are 16 kHz mono.
struct AudioFrame {
    std::optional<std::uint64_t> marker;  // never set by this program; copied by conversion
    std::string source;                   // "local" (system microphone) or "keyboard"
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;

    // Converts to `target_rate` and `target_channels` (average downmix or copy upmix, then linear
    // interpolation). Leaves this frame untouched.
    std::expected<AudioFrame, PipelineError> convert(std::uint32_t target_rate, std::uint16_t target_channels) const;

    friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
};

struct PipelineError {
    enum class Kind : std::uint8_t {
        shut_down,
        unsupported_command,
        invalid_state,
        command_channel_closed,
        command_channel_full,
        invalid_audio_format,
        join_failed,
        other,
    };
    Kind kind = Kind::other;
    std::string payload;

    static PipelineError shut_down() { return {Kind::shut_down, {}}; }
    static PipelineError unsupported_command(std::string what) { return {Kind::unsupported_command, std::move(what)}; }
    static PipelineError invalid_state(std::string what) { return {Kind::invalid_state, std::move(what)}; }
    static PipelineError command_channel_closed() { return {Kind::command_channel_closed, {}}; }
    static PipelineError command_channel_full() { return {Kind::command_channel_full, {}}; }
    static PipelineError invalid_audio_format(std::string what) {
        return {Kind::invalid_audio_format, std::move(what)};
    }
    static PipelineError join_failed(std::string what) { return {Kind::join_failed, std::move(what)}; }
    static PipelineError other(std::string text) { return {Kind::other, std::move(text)}; }

    // The only rendering of an error, e.g. "pipeline command channel closed".
    std::string display() const;

    friend bool operator==(const PipelineError&, const PipelineError&) = default;
};

template <class T>
using PipelineResult = std::expected<T, PipelineError>;

// Hotwords and their settings, exactly as the speech engine takes them.
using HotwordList = quor::voice::AsrHotwordList;

// The recognition context the session core builds and the engine consumes; passed through as is.
struct AsrContext {
    std::vector<std::pair<std::string, std::string>> hints;
    std::optional<HotwordList> hotwords;

    friend bool operator==(const AsrContext&, const AsrContext&) = default;
};

struct PipelineOptions {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> second;
    std::uint64_t third = 700;

    friend bool operator==(const PipelineOptions&, const PipelineOptions&) = default;
};

// The configuration of a `Configure` command. Kinds 0 and 1 carry a record no pipeline here takes.
struct PipelineConfigRecord {
    std::vector<std::pair<std::string, std::string>> pairs;
    struct Entry {
        std::string a, b;
        std::optional<std::string> c;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    std::vector<Entry> entries;
    std::map<std::string, std::string> values;
    friend bool operator==(const PipelineConfigRecord&, const PipelineConfigRecord&) = default;
};
struct PipelineConfig {
    std::uint8_t kind = 2;  // 2: dictation options, 3: polish options
    std::variant<std::monostate, PipelineConfigRecord, PipelineOptions> payload;

    static PipelineConfig dictation(PipelineOptions options) { return {2, std::move(options)}; }
    static PipelineConfig polish(PipelineOptions options) { return {3, std::move(options)}; }
    friend bool operator==(const PipelineConfig&, const PipelineConfig&) = default;
};

namespace command {
struct StartTurn {};
struct Audio {
    AudioFrame frame;
};
struct Commit {};
struct Unused3 {
    std::string text;
};
struct Unused4 {
    std::string text;
};
struct Unused5 {};
struct StopOutput {};
struct Cancel {
    std::uint8_t reason = 0;
};
struct UpdateContext {
    std::optional<HotwordList> hotwords;
    std::optional<AsrContext> context;
};
struct Configure {
    PipelineConfig config;
};
struct Unused10 {};
struct Shutdown {};
}  // namespace command

// Numbered by variant index: 0 StartTurn ... 11 Shutdown.
using PipelineCommand = std::variant<command::StartTurn, command::Audio, command::Commit, command::Unused3,
                                     command::Unused4, command::Unused5, command::StopOutput, command::Cancel,
                                     command::UpdateContext, command::Configure, command::Unused10, command::Shutdown>;

namespace event {
struct ActivationChanged {
    std::uint8_t active = 0;
};
struct TurnStateChanged {
    std::uint8_t state = 0;
};
struct TurnStarted {
    std::string turn_id;
    std::uint8_t kind = 0;
};
struct Unused3 {};
struct EndpointGraceStarted {
    std::string turn_id;
    std::uint64_t grace_ms = 0;
};
struct AsrPartial {
    std::string turn_id;
    std::string text;
};
struct AsrSegmentFinal {
    std::string turn_id;
    std::string text;
};
struct AsrTurnFinal {
    std::string turn_id;
    std::string text;
};
struct Unused8 {};
struct Unused9 {};
struct PolishDelta {
    std::string turn_id;
    std::string text;
};
struct PolishDone {
    std::string turn_id;
    std::string text;
};
struct OutputStarted {
    std::string a, b;
};
struct OutputAudio {
    AudioFrame frame;
    std::string a, b;
};
struct Unused14 {};
struct OutputFinished {
    std::string a;
};
struct TurnEnded {
    std::string turn_id;
    std::uint8_t outcome = 0;
};
struct LatencyMark {
    std::optional<std::string> turn_id;
    std::uint64_t elapsed_ms = 0;
    std::uint8_t mark = 0;
};
struct Unused18 {};
struct Unused19 {};
struct Error {
    std::string message;
    std::optional<std::string> turn_id;
};
}  // namespace event

// Numbered by variant index: 0 ActivationChanged ... 20 Error.
using PipelineEvent =
    std::variant<event::ActivationChanged, event::TurnStateChanged, event::TurnStarted, event::Unused3,
                 event::EndpointGraceStarted, event::AsrPartial, event::AsrSegmentFinal, event::AsrTurnFinal,
                 event::Unused8, event::Unused9, event::PolishDelta, event::PolishDone, event::OutputStarted,
                 event::OutputAudio, event::Unused14, event::OutputFinished, event::TurnEnded, event::LatencyMark,
                 event::Unused18, event::Unused19, event::Error>;

// Turn states, outcomes and latency marks the pipelines send.
namespace turn_state {
inline constexpr std::uint8_t kCancelled = 0;
inline constexpr std::uint8_t kListening = 1;
inline constexpr std::uint8_t kPolishing = 3;
inline constexpr std::uint8_t kCompleted = 6;
}  // namespace turn_state
namespace turn_outcome {
inline constexpr std::uint8_t kPolished = 0;
inline constexpr std::uint8_t kFinal = 1;
inline constexpr std::uint8_t kCancelled = 2;
inline constexpr std::uint8_t kPolishFailed = 5;
}  // namespace turn_outcome
namespace latency_mark {
inline constexpr std::uint8_t kFirstAudio = 0;
inline constexpr std::uint8_t kFirstPartial = 1;
inline constexpr std::uint8_t kTurnFinal = 2;
inline constexpr std::uint8_t kFirstPolishDelta = 3;
inline constexpr std::uint8_t kCompleted = 6;
inline constexpr std::uint8_t kCancelled = 7;
}  // namespace latency_mark

// The reason byte the audio hosts put on the `Cancel` they send when their input fails or their
// handle is dropped.
inline constexpr std::uint8_t kHostCancelReason = 2;

}  // namespace quor::pipeline
