#pragma once

// The parts the voice road is assembled from that reach the shortcut registry: its voice-result
// layer and temporary Voice shortcuts as delivery and the voice core reach them, the report of a
// delivered text to the voice shortcut target, and the voice core's own adapters (typing, the
// Voice surface as delivery checks it, the saved microphone choice, the audio input settings'
// window events). The registry and its runner are made before the voice road.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app_core/main_thread_job.hpp"
#include "base/log.hpp"
#include "platform/main_thread.hpp"
#include "shortcut/registry_runner.hpp"
#include "shortcut_flows/voice_road.hpp"

namespace orvane::app_settings {
class PreferredAudioInputService;
class WindowEventEmitter;
}  // namespace orvane::app_settings
namespace orvane::delivery {
class DeliverySignals;
class DeliveryState;
class DeliverySurface;
class VoiceResultLayerAccess;
}  // namespace orvane::delivery
namespace orvane::shortcut {
class VoiceSurface;
}
namespace orvane::voice_input {
class AudioInputPreference;
class KeyboardProfileHooks;
class ShortcutLayerRelease;
class TextTyping;
class VoiceEventSink;
}  // namespace orvane::voice_input

namespace orvane::shortcut_flows {

inline constexpr std::string_view kVoiceRoadPartsLog = "app_lib::voice_setup";
// How long a caller off the main thread waits for registry work there.
inline constexpr std::chrono::seconds kRegistryWaitLimit{5};

// Registry work, run on the registry's main thread. A caller already on that thread
// (the shortcut dispatch, the Enter check of a delivery) runs it in place; any other waits at most
// kRegistryWaitLimit and then takes the answer of a registry that holds nothing.
class ShortcutRegistryAccess {
public:
    explicit ShortcutRegistryAccess(std::shared_ptr<shortcut::ShortcutRegistryRunner> keys) : keys_(std::move(keys)) {
        // The main thread tells who it is as soon as it runs anything.
        keys_->on_main_thread(
            [this](shortcut::ShortcutRegistryRunner&) { main_id_.store(std::this_thread::get_id()); });
    }

    template <class T>
    T run(const std::function<T(shortcut::ShortcutRegistryRunner&)>& work, T absent) {
        if (main_id_.load() == std::this_thread::get_id()) return work(*keys_);
        // A job still queued when the wait gives up is abandoned, never run later.
        auto answer = app::run_main_thread_job_within<T>(
            [this](std::function<void()> job) {
                keys_->on_main_thread([job = std::move(job)](shortcut::ShortcutRegistryRunner&) { job(); });
            },
            kRegistryWaitLimit,
            [this, work] {
                main_id_.store(std::this_thread::get_id());
                return work(*keys_);
            });
        if (answer) return std::move(*answer);
        if (answer.error() == app::MainThreadJobFailure::timed_out) {
            log::write(log::Level::warn, kVoiceRoadPartsLog,
                       "[Shortcut] registry work on the main thread did not answer in time");
        }
        return absent;  // timed out, or the main thread stopped with the work still queued
    }

    // For the few operations any thread may call.
    shortcut::ShortcutRegistryRunner& keys() const { return *keys_; }

private:
    std::shared_ptr<shortcut::ShortcutRegistryRunner> keys_;
    std::atomic<std::thread::id> main_id_{};
};

// The registry's voice-result keyboard layer (Enter confirms, Escape cancels) and the temporary
// Voice shortcuts of a voice process, as delivery reaches them.
std::shared_ptr<delivery::VoiceResultLayerAccess> make_shortcut_voice_result_layers(
    std::shared_ptr<ShortcutRegistryAccess> access);
// The voice core's release of a turn's temporary Voice shortcuts and recording keys.
std::shared_ptr<voice_input::ShortcutLayerRelease> make_shortcut_layer_release(
    std::shared_ptr<delivery::VoiceResultLayerAccess> layers, std::shared_ptr<ShortcutRegistryAccess> access);
// Typing as the shortcut code's input simulation does it (blocking).
std::shared_ptr<voice_input::TextTyping> make_system_text_typing();
// The voice core's Voice surface as the delivery state checks and reaches it.
std::shared_ptr<delivery::DeliverySurface> make_voice_surface_for_delivery(
    std::shared_ptr<shortcut::VoiceSurface> surface);
// The preferred audio input as the user saved it, with the routing keyboard discovery keeps.
std::shared_ptr<voice_input::AudioInputPreference> make_saved_audio_input_preference(
    std::shared_ptr<app_settings::PreferredAudioInputService> service);
// Window events of the audio input settings through the voice core's sink.
std::shared_ptr<app_settings::WindowEventEmitter> make_sink_window_events(
    std::shared_ptr<voice_input::VoiceEventSink> sink);
// The end of a voice turn whose text went to its target: "voice-input-done" to the target's page
// with whether the text landed, the keyboard's status light, the floater hidden after a blank
// text, and the delivery prefix and suffix cleared while the turn's own voice process (or none,
// for a turn without one) is the active one.
std::function<void(const delivery::DeliveryOperationOutcome&, const StoppedVoiceTurn&,
                   const shortcut::VoiceShortcutTarget&)>
finish_voice_delivery_turns(std::shared_ptr<shortcut::ShortcutRegistryRunner> keys,
                            std::shared_ptr<shortcut::VoiceSurface> surface,
                            std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard,
                            std::shared_ptr<delivery::DeliveryState> state);
// A delivered text reported to the voice shortcut target's page and to the keyboard's status light.
std::shared_ptr<delivery::DeliverySignals> make_voice_target_delivery_signals(
    std::shared_ptr<shortcut::ShortcutRegistryRunner> keys, std::shared_ptr<shortcut::VoiceSurface> surface,
    std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard);

}  // namespace orvane::shortcut_flows
