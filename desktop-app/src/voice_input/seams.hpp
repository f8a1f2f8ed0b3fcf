#pragma once

// What the voice session asks of its neighbours, each as a small interface its owner fills.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app_settings/preferred_audio_input.hpp"
#include "delivery/gate.hpp"
#include "quor_voice_pipeline/runner.hpp"
#include "quor_voice_pipeline/types.hpp"
#include "quor_voice_provider/deadlines.hpp"
#include "quor_voice_provider/engine_config.hpp"
#include "voice_input/cloud_voice_runtime.hpp"

namespace quor::pipeline {
// Defined in quor_voice_pipeline/external_audio.hpp; here only handed over in a unique_ptr.
class ExternalAudioSource;
}  // namespace quor::pipeline

namespace orvane::voice_input {

inline constexpr std::string_view kPolishUnavailable = "polish is not available";

// Releases the temporary Voice shortcuts of one voice process (its keyboard layer, then the
// process itself while it still has that generation).
class ShortcutLayerRelease {
public:
    virtual ~ShortcutLayerRelease() = default;
    virtual void release_temporary_voice_shortcuts_for_gate(std::uint64_t voice_process_generation) = 0;
    // Lets go of the recording's Enter and Escape, which are grabbed system-wide while a voice
    // process records: held through a delivery they would take the delivery's own Enter.
    virtual void drop_recording_keys() {}
    // Gives the keyboard back to the focused window while the turn's shortcut is still held, so
    // that a text delivered before the release reaches it.
    virtual void let_go_of_held_shortcut() {}
};

// Types text as synthesized keys (blocking).
class TextTyping {
public:
    virtual ~TextTyping() = default;
    virtual std::expected<void, std::string> type_text_via_input_simulation(std::string text) = 0;
};

struct PolishRequest {
    std::string template_id;
    std::optional<std::string> target_language;
    bool include_selected_text = false;
};

// The polish context a polish session starts with, prepared by the polish code.
struct PreparedPolishContext {
    std::string template_id;
    std::string template_name;
    std::string summary_json;  // the latency mark's detail
    // The chat provider and model the polish goes to, as its history row names them; none when
    // the cloud provider is not configured.
    std::optional<std::string> llm_provider;
    std::optional<std::string> llm_model;
};

class PolishContextSource {
public:
    virtual ~PolishContextSource() = default;
    // Awaited just before `prepare_polish_context`: the stored polish templates are loaded, so
    // a session started right after launch does not see only the built-in ones.
    virtual boost::asio::awaitable<void> wait_for_templates() { co_return; }
    virtual boost::asio::awaitable<std::expected<PreparedPolishContext, std::string>> prepare_polish_context(
        PolishRequest request) = 0;
};

// One turn's pipeline, and how long its recognition service may take after the end of the audio
// to deliver the turn's last result (the budget of the engine the pipeline started).
struct TurnPipeline {
    quor::pipeline::PipelineHandle pipeline;
    std::chrono::milliseconds post_commit_budget = quor::voice::kPostCommitDeadline;
};

class PolishPipelineFactory {
public:
    virtual ~PolishPipelineFactory() = default;
    virtual std::expected<TurnPipeline, std::string> build_polish_pipeline(
        const PreparedPolishContext& context, const quor::voice::AsrEngineConfig& recognition) = 0;
};

// The user's vocabulary and personal profile as recognition context.
class AsrPersonalization {
public:
    virtual ~AsrPersonalization() = default;
    // Awaited before the turn's recognition context is built: the vocabulary and the profile are
    // loaded (once) and the profile read for this turn. A failure is logged; the turn goes on.
    virtual boost::asio::awaitable<void> prepare_turn() { co_return; }
    virtual std::optional<quor::pipeline::HotwordList> turn_hotwords() = 0;
    // The "personalization_profile" hint, when the memory profile yields one.
    virtual std::optional<std::string> personalization_profile_hint() = 0;
};

enum class ManagedShortcutSourceKind : std::uint8_t { unmanaged, system_keyboard, keyboard_profile };
struct ManagedShortcutSource {
    ManagedShortcutSourceKind kind = ManagedShortcutSourceKind::unmanaged;
    std::optional<std::string> lighting_device_id;
};
std::string_view managed_shortcut_source_name(ManagedShortcutSourceKind kind);

class KeyboardProfileHooks {
public:
    virtual ~KeyboardProfileHooks() = default;
    // The shortcut action that owns the voice process of `generation`, if any.
    virtual std::optional<std::string> active_voice_process_owner(std::uint64_t generation) = 0;
    virtual ManagedShortcutSource managed_shortcut_source_for_action(const std::string& action_id) = 0;
    virtual void post_keyboard_status_light_update(std::uint64_t surface_generation) = 0;
};

struct PolishRecord {
    std::string session_id;
    std::string status;  // "done" or "error"
    std::size_t original_chars = 0;
    std::size_t result_chars = 0;
    std::string template_id;
    std::string template_name;
    std::string original_text;
    std::optional<std::string> result_text;  // none for a failed run
    std::optional<std::string> error;
    std::optional<std::string> llm_provider;
    std::optional<std::string> llm_model;
    // When the session's polishing began (RFC 3339 UTC), and how long it ran until this record.
    std::string started_at;
    std::int64_t duration_ms = 0;
};
class PolishRecordSink {
public:
    virtual ~PolishRecordSink() = default;
    virtual void record_polish_activity(const PolishRecord& record) = 0;
};

// The voice keyboard's microphone, as the audio host selection needs it.
struct KeyboardDiscoveryFailure {
    enum class Kind : std::uint8_t { no_bluetooth, other };
    Kind kind = Kind::other;
    std::string text;
};
struct KeyboardMicrophoneIdentity {
    std::string device_id, peripheral_uuid, service_uuid;
};
// The same microphone: peripheral and service UUIDs equal ignoring ASCII case. The device id is
// not compared: a microphone that comes back under another device id is the same one.
bool keyboard_microphone_identity_eq(const KeyboardMicrophoneIdentity& a, const KeyboardMicrophoneIdentity& b);
// The opened microphone of one voice flow. It holds the frame source until the external audio host
// takes it, and stays with the session's audio host until the session ends: dropping it gives the
// microphone back and readies it for the next turn.
class KeyboardMicrophoneInput {
public:
    virtual ~KeyboardMicrophoneInput() = default;
    virtual std::unique_ptr<quor::pipeline::ExternalAudioSource> take_frame_source() = 0;
};
class KeyboardMicrophone {
public:
    virtual ~KeyboardMicrophone() = default;
    // Discovers the keyboards and reports the selected microphone to the audio routing; the
    // number of devices found.
    virtual boost::asio::awaitable<std::expected<std::size_t, KeyboardDiscoveryFailure>> discover_orvane_devices() = 0;
    // Opens the microphone, recovering what its failure allows within the activation budget: the
    // opened input, or the user text of the failure.
    virtual boost::asio::awaitable<std::expected<std::unique_ptr<KeyboardMicrophoneInput>, std::string>>
    open_keyboard_microphone(KeyboardMicrophoneIdentity identity, std::shared_ptr<std::atomic<bool>> cancel_flag) = 0;
};

// The preferred audio input as the audio host selection reads it.
class AudioInputPreference {
public:
    virtual ~AudioInputPreference() = default;
    virtual bool preferred_audio_input_routing_read() = 0;
    virtual app_settings::PreferredAudioInput effective_preferred_audio_input() = 0;
    // Commits the routing after a discovery that found no keyboard microphone.
    virtual void report_no_keyboard_microphone() = 0;
};

}  // namespace orvane::voice_input
