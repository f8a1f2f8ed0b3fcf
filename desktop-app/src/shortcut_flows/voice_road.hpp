#pragma once

// What the shortcut flows call on the voice road: the voice input core (engine readiness, the
// session's start, stop and cancel), the delivery state (target lease, gate, text affixes, the
// hand-off of a stopped turn's text) and the Voice surface's floater. The program fills it from
// those subsystems; tests give a fake that can hold any step open.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "delivery/gate.hpp"
#include "delivery/records.hpp"
#include "shortcut/targets.hpp"

namespace orvane::shortcut_flows {

namespace asio = boost::asio;

// What the retry clean-up of the voice core found for this shortcut operation.
enum class RetryClear : std::uint8_t {
    None,           // nothing in the way
    Cleared,        // a finished session of this operation and source window was removed
    StillRunning,   // a session of this operation is still live
    OtherRecording  // another client or operation records
};

struct VoiceStartRequest {
    std::uint64_t surface_generation = 0;
    delivery::DeliveryGate gate;
    std::string action_id;
    std::string source_window;
    bool should_type = false;
    // The turn ends by itself when the provider closes the utterance, and its text is delivered
    // then. No shortcut turn sets it: each records until its user ends it, and the sentences the
    // provider closes meanwhile are joined into its text.
    bool ends_by_itself = false;
    // A polish turn: the session polishes its transcript under this template before it ends, and
    // never types on its own.
    std::optional<std::string> polish_template_id;
    std::optional<std::string> target_language;
};

struct VoiceStartResult {
    enum class Kind : std::uint8_t { Started, Failed, Cancelled };
    Kind kind = Kind::Started;
    std::string error;  // Failed only
    // Failed only: the failure as the terminal is told it, in the interface's language; empty
    // where `error` is said as it is.
    std::string terminal_error = {};
    const std::string& terminal_words() const { return terminal_error.empty() ? error : terminal_error; }
};

// A start's failure `error` as the terminal is told it where the interface's language is
// `locale`: the program's own sign-in refusal (kept in Chinese for the pages, which say it in
// theirs) in English outside Chinese; empty where `error` is said as it is.
std::string start_failure_for_terminal(std::string_view error, std::string_view locale);

struct VoiceStopResult {
    enum class Kind : std::uint8_t { Stopped, Failed, Cancelled };
    Kind kind = Kind::Stopped;
    std::string error;  // Failed only
    // Stopped only:
    delivery::DeliveryGate gate;
    std::optional<std::uint64_t> surface_generation;
    std::string text;
    // The committed transcript (for a polish turn, the text before it was polished).
    std::string recognized_text;
    // The target the session locked at its start, passed on to the delivery unchanged.
    std::shared_ptr<delivery::ActiveTargetLease> target_lease;
};

// How the polish stop's commit of a polish capture went.
struct PolishCommitResult {
    enum class Kind : std::uint8_t {
        Committed,   // the session's polish pipeline has the commit and hands the result on itself
        NoPipeline,  // the stop ends the session itself (`stop_voice_session`)
        Cancelled,   // nothing records any more, or a stop already waits for the turn
        Superseded,  // the session belongs to another surface generation
        Failed
    };
    Kind kind = Kind::NoPipeline;
    std::string session_id;  // Committed only
    std::string error;       // Failed only
};

struct VoiceCancelResult {
    bool cancelled = false;
    std::string error;                     // when not cancelled
    std::uint64_t surface_generation = 0;  // when cancelled
};

// How a handed-off text ended.
struct VoiceDeliveryResult {
    bool ok = true;
    std::string error;  // not ok
    // A cancelled agent delivery left no terminal event behind.
    bool cancelled_without_terminal_event = false;
    // The text reached its target: nothing of the turn is left to show.
    bool reached_target = false;
};

struct StoppedVoiceTurn {
    delivery::DeliveryGate gate;
    std::uint64_t surface_generation = 0;
    std::string text;
    std::string source_window;
    std::shared_ptr<delivery::ActiveTargetLease> target_lease;
};

class VoiceRoad {
public:
    virtual ~VoiceRoad() = default;

    // ---- the voice input core
    virtual asio::awaitable<RetryClear> clear_terminal_voice_session_for_retry(delivery::DeliveryGate gate,
                                                                               std::string source_window) = 0;
    // None when the engine is ready, else the message for the user.
    virtual asio::awaitable<std::optional<std::string>> voice_engine_unready_message() = 0;
    // The engine is initialised and a session records.
    virtual asio::awaitable<bool> voice_session_recording() = 0;
    // The surface generation of the session that records; none when the engine is not
    // initialised, nothing records, or the session has no generation.
    virtual asio::awaitable<std::optional<std::uint64_t>> recording_surface_generation() = 0;
    // Commits the capture of the polish session of `surface_generation` when it runs a polish
    // pipeline, which then hands the result on by itself, under the stop's deadline.
    virtual asio::awaitable<PolishCommitResult> commit_polish_capture(std::uint64_t surface_generation,
                                                                      std::string source_window) = 0;
    virtual asio::awaitable<VoiceStartResult> start_voice_session(VoiceStartRequest request) = 0;
    virtual asio::awaitable<VoiceStopResult> stop_voice_session(std::optional<std::uint64_t> surface_generation,
                                                                std::string source_window) = 0;
    virtual asio::awaitable<VoiceCancelResult> cancel_voice_session(std::optional<std::uint64_t> surface_generation,
                                                                    std::string source_window) = 0;
    // A cancelled recording turn that heard words keeps them waiting on its floater, told as
    // cancelled; false when nothing records there or nothing was heard.
    virtual asio::awaitable<bool> keep_words_of_cancelled_turn(std::optional<std::uint64_t> /*surface_generation*/,
                                                               std::string /*source_window*/) {
        co_return false;
    }
    // The microphone a turn of `action_id` would record from, opened at its shortcut's press and
    // kept for that turn's start; closed unheard when the press starts no turn.
    virtual void open_microphone_at_press(const std::string& /*action_id*/) {}
    virtual void close_microphone_of_press(std::string_view /*reason*/) {}

    // ---- the delivery state
    // The focused target (or the frontmost application when forced), captured now.
    virtual std::shared_ptr<delivery::ActiveTargetLease> capture_active_target_lease(bool force_frontmost) = 0;
    // The gate with its lease revision and surface generation, or none when refused.
    virtual std::optional<delivery::DeliveryGate> hand_target_lease_to_voice_surface(
        std::shared_ptr<delivery::ActiveTargetLease> lease, delivery::DeliveryGate gate) = 0;
    // Releases the gate's temporary Voice shortcuts (ending its voice process), then its lease.
    virtual void release_delivery_gate(const delivery::DeliveryGate& gate) = 0;
    virtual void clear_delivery_text_affixes() = 0;
    // The stopped turn's text with the pending prefix and suffix, to confirmation and delivery;
    // the finished delivery reported on the surface.
    virtual asio::awaitable<VoiceDeliveryResult> deliver_voice_result(StoppedVoiceTurn turn,
                                                                      shortcut::VoiceShortcutTarget target) = 0;
    // The same delivery for a turn of the floater (the polish stop's): its end is announced to the
    // pages as the floater's "voice-input-done", only while the turn's surface generation is
    // still current.
    virtual asio::awaitable<VoiceDeliveryResult> deliver_floater_result(StoppedVoiceTurn turn) = 0;
    // The stopped turn's polished text, as it is, kept as the pending result of its Voice surface
    // awaiting the user's confirmation, copy or dismissal, and presented there; the pending result
    // owns the gate from then on (a turn no longer current is not kept, and its gate is released).
    virtual delivery::StagingOutcome stage_voice_result(StoppedVoiceTurn turn, std::string original_text,
                                                        std::string template_id) = 0;

    // ---- the floater and the keyboard's lights
    virtual void show_floater_for_generation(std::uint64_t surface_generation) = 0;
    virtual void post_keyboard_status_light_update(std::uint64_t surface_generation) = 0;
};

}  // namespace orvane::shortcut_flows
