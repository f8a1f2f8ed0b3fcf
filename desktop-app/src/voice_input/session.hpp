#pragma once

// One voice session from its start to its end: the start admits the session, builds and seeds its
// pipeline and starts its audio host or loop; the stop commits the turn and returns its final
// text; the cancel ends it without a result.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "quor_voice_pipeline/polish.hpp"
#include "quor_voice_provider/deadlines.hpp"
#include "voice_input/state.hpp"

namespace orvane::voice_input {

struct StartVoiceSessionRequest {
    std::optional<std::uint64_t> expected_surface_generation;  // absent: the start reserves one
    delivery::DeliveryGate delivery_gate;
    std::optional<std::string> client_id;
    std::optional<std::string> endpoint_text;
    std::optional<PolishRequest> polish;
    std::string mode = "voice";
    std::string activation = "ptt";  // exactly "kws" is the wake word
    std::string source_window;
    std::optional<std::string> asr_model;
    VoiceAudioSource audio_source = VoiceAudioSource::local;
    bool endpoint_managed = false;
    bool deliver_on_auto_complete = false;
};

// The new session's id, or the reason it did not start.
asio::awaitable<std::expected<std::string, VoiceInputOperationError>> start_voice_session(
    VoiceApp app, StartVoiceSessionRequest request);

// How long a stop waits for its turn: the longest of a floor, the recognition service's own
// post-commit budget (`post_commit_budget`, the session's engine's), and for a polish session the
// polish run's limit, each with a margin. A service that uploads the whole recording after the
// end of the audio may take minutes, and its stop must not be cut off before the service answers.
inline constexpr std::chrono::seconds kStopWaitFloor{15};
inline constexpr std::chrono::seconds kStopWaitMargin{5};
using quor::pipeline::kPolishRunLimit;  // the polish chat's whole-call limit
inline constexpr std::chrono::milliseconds kStopFallbackPoll{50};
enum class StopSessionKind : std::uint8_t { dictation, polish };
std::chrono::milliseconds stop_wait_deadline(StopSessionKind kind, std::chrono::milliseconds post_commit_budget);

struct StopVoiceSessionRequest {
    std::string source_window;
    std::optional<std::string> client_id;  // when present it alone selects the session
    std::optional<std::uint64_t> expected_surface_generation;
    VoiceStopReason reason = VoiceStopReason::ptt_release;
};

struct StoppedVoiceSession {
    delivery::DeliveryGate delivery_gate;
    std::optional<std::uint64_t> surface_generation;
    std::string text;  // the final text, diagnostics removed; may be empty
    // The committed transcript, diagnostics removed; for a polish session the recognised text
    // before it was polished.
    std::string asr_text;
    std::shared_ptr<delivery::ActiveTargetLease> target_lease;
    std::optional<HostCommandSender> host_commands;
};

// "PttRelease", "VadSilence", "Cancel", "Interrupt".
std::string_view voice_stop_reason_log_name(VoiceStopReason reason);

asio::awaitable<std::expected<StoppedVoiceSession, VoiceInputOperationError>> stop_voice_session(
    VoiceApp app, StopVoiceSessionRequest request);

// The polish stop's commit of a polish session's capture. A session that runs a polish pipeline is
// sent the commit and left to it: the pipeline recognises and polishes, and its events hand the
// result on as a turn that ends by itself does (kept for the user's confirmation unless it is
// bound for an agent conversation). The stop's deadline still holds: a turn not ended by then
// keeps the words heard so far as its result, or, with none, ends with the failure told.
struct PolishCaptureCommit {
    enum class Kind : std::uint8_t {
        committed,    // the pipeline has the commit
        no_pipeline,  // the stop ends the session itself (`stop_voice_session`)
        cancelled,    // no session records, or a stop already waits for its turn
        superseded,   // the session belongs to another surface generation
        failed,
    };
    Kind kind = Kind::no_pipeline;
    std::string session_id;  // committed
    std::string error;       // failed
};
asio::awaitable<PolishCaptureCommit> commit_polish_capture(VoiceApp app, std::uint64_t surface_generation,
                                                           std::string source_window);

struct CancelledVoiceSession {
    std::string text;
    std::uint64_t surface_generation = 0;
};

asio::awaitable<std::expected<CancelledVoiceSession, std::string>> cancel_voice_session(
    VoiceApp app, std::string source_window, std::optional<std::string> client_id,
    std::optional<std::uint64_t> expected_surface_generation);

// A cancel of the recording turn of `source_window` (and of `surface_generation`, when given) that
// heard words: the turn ends as a failed one that kept its words does, the words waiting on its
// floater to insert, copy or dismiss, told as cancelled. False when no such turn records or it
// heard nothing; the caller then cancels it as usual.
asio::awaitable<bool> keep_words_of_cancelled_voice_session(VoiceApp app, std::string source_window,
                                                            std::optional<std::uint64_t> surface_generation);

}  // namespace orvane::voice_input
