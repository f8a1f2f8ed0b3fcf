/*
 * Adapts the shortcut registry, the Voice surface, the audio input settings and the voice core's
 * event sink to the small interfaces that delivery and the voice core call. Registry work is
 * wrapped in lambdas and passed to ShortcutRegistryAccess::run together with the answer to give
 * when the main thread does not reply, so that last argument decides what a silent registry means
 * to the caller. Reports about a delivered text go through VoiceTargetReporting, built afresh for
 * one call. The adapters stay in the unnamed namespace, and the factories at the end hand them out
 * as interface pointers, or as a closure for the end of a turn.
 */
#include "shortcut_flows/voice_road_parts.hpp"

#include <mutex>

#include "app_settings/preferred_audio_input.hpp"
#include "delivery/assembly.hpp"
#include "shortcut/system_input.hpp"
#include "shortcut/targets.hpp"
#include "voice_input/events.hpp"
#include "voice_input/seams.hpp"

namespace orvane::shortcut_flows {

namespace {

using delivery::LayerRelease;
constexpr std::string_view kVoiceSetupLog = kVoiceRoadPartsLog;

// The shortcut registry's voice-result keyboard layer (Enter confirms, Escape cancels) and the
// temporary Voice shortcuts of a voice process, as delivery reaches them.
class ShortcutVoiceResultLayers final : public delivery::VoiceResultLayerAccess {
public:
    explicit ShortcutVoiceResultLayers(std::shared_ptr<ShortcutRegistryAccess> access) : access_(std::move(access)) {}

    // Puts the confirm and cancel keys into the voice-result layer and answers the revision that a
    // later release or absence check must name. The revision is read in the same job, so no other
    // queued registry job can come between the change and the number. The answer is 0 when the
    // main thread gives none.
    std::uint64_t register_voice_result_layer() override {
        using shortcut::TemporaryShortcutKey;
        return access_->run<std::uint64_t>(
            [](shortcut::ShortcutRegistryRunner& s) {
                std::vector<TemporaryShortcutKey> keys{TemporaryShortcutKey::Confirm, TemporaryShortcutKey::Cancel};
                s.registry().apply_temporary_layer_updates({{shortcut::TemporaryShortcutLayer::VoiceResult, keys}});
                // The runtime reconciles after the registry has the new layer; in the other order
                // it would still see the old keys.
                s.runtime().reconcile();
                return s.registry().voice_result_revision();
            },
            0);
    }
    // The expected revision goes to the runtime unchanged, so an empty one names no particular
    // layer. The runtime's answer is translated kind by kind, and the error text is carried over
    // for a failure alone. Without an answer from the main thread the caller gets a default
    // LayerRelease.
    LayerRelease update_voice_result_keyboard_layer(std::optional<std::uint64_t> expected) override {
        return access_->run<LayerRelease>(
            [expected](shortcut::ShortcutRegistryRunner& s) -> LayerRelease {
                const shortcut::VoiceLayerRelease released = s.runtime().release_voice_result_layer(expected);
                switch (released.kind) {
                    case shortcut::VoiceLayerRelease::Kind::Released:
                        return {LayerRelease::Kind::Released, released.revision, {}};
                    case shortcut::VoiceLayerRelease::Kind::Failed:
                        return {LayerRelease::Kind::Failed, released.revision, released.error};
                    // Leaves the switch for the return below it, which still reports the revision
                    // so that the caller can see which one the registry is at.
                    case shortcut::VoiceLayerRelease::Kind::NotReleased: break;
                }
                return {LayerRelease::Kind::NotReleased, released.revision, {}};
            },
            LayerRelease{});
    }
    // A registry that does not answer counts as holding no such layer, hence true as the fallback.
    // A caller therefore cannot tell a timeout from a real absence.
    bool voice_result_layer_absent_at_revision(std::uint64_t revision) override {
        return access_->run<bool>(
            [revision](shortcut::ShortcutRegistryRunner& s) {
                return s.registry().voice_result_layer_absent_at_revision(revision);
            },
            true);
    }
    // False covers both an answer of false from the runtime and a main thread that did not reply.
    bool release_temporary_voice_shortcuts_for_gate(std::uint64_t voice_process_generation) override {
        return access_->run<bool>(
            [voice_process_generation](shortcut::ShortcutRegistryRunner& s) {
                return s.runtime().release_temporary_voice_shortcuts_for_gate(voice_process_generation);
            },
            false);
    }
    // The fallback is a successful result holding false, not an error: a timeout reads as
    // ownership that was not released, and error handling in the caller is not triggered.
    Result<bool> release_voice_shortcut_ownership(std::uint64_t surface_generation) override {
        return access_->run<Result<bool>>(
            [surface_generation](shortcut::ShortcutRegistryRunner& s) {
                return s.runtime().release_voice_shortcut_ownership(surface_generation);
            },
            Result<bool>(false));
    }

    // ---- the delivery's guard and entry check
    bool absent_at_revision(std::uint64_t revision) override { return voice_result_layer_absent_at_revision(revision); }
    // The plain number becomes a filled optional, so a release by this way always names a
    // revision, whereas update_voice_result_keyboard_layer can also be called without one.
    LayerRelease release_voice_result_layer(std::uint64_t expected_revision) override {
        return update_voice_result_keyboard_layer(expected_revision);
    }
    // The registry decides, but it needs to know which hotkeys are really registered, so it is
    // given a probe that asks the facility. The probe holds the runner by reference and is valid
    // during this call alone. No answer from the main thread counts as a passed check.
    Result<void> check_before_enter(std::uint64_t revision) override {
        return access_->run<Result<void>>(
            [revision](shortcut::ShortcutRegistryRunner& s) {
                return s.registry().enter_guard_check(revision, true, [&s](const shortcut::GlobalHotkey& hotkey) {
                    return s.facility().is_registered(hotkey);
                });
            },
            Result<void>{});
    }
    // Answered on the caller's thread: the check must not wait behind the main thread's queue (the
    // stop's own release of the recording keys waits there for the hotkey thread).
    std::pair<bool, std::uint64_t> voice_result_layer_matches(std::optional<std::uint64_t> expected) override {
        return access_->keys().voice_result_layer_matches(expected);
    }

private:
    std::shared_ptr<ShortcutRegistryAccess> access_;
};

// The voice core's release of a turn's temporary Voice shortcuts.
class ShortcutLayerReleaseAdapter final : public voice_input::ShortcutLayerRelease {
public:
    // Two ways to the same registry work: the gate release goes through the layers object delivery
    // also uses as an interface, the other two calls go straight to the registry access.
    ShortcutLayerReleaseAdapter(std::shared_ptr<delivery::VoiceResultLayerAccess> layers,
                                std::shared_ptr<ShortcutRegistryAccess> access)
        : layers_(std::move(layers)), access_(std::move(access)) {}
    // The caller gets no result, so a release that did nothing looks the same as one that worked.
    void release_temporary_voice_shortcuts_for_gate(std::uint64_t voice_process_generation) override {
        (void)layers_->release_temporary_voice_shortcuts_for_gate(voice_process_generation);
    }
    // Takes the recording keys out of the registry on the main thread and waits for that job,
    // within the limit run() sets.
    void drop_recording_keys() override {
        (void)access_->run<bool>(
            [](shortcut::ShortcutRegistryRunner& s) {
                auto& registry = s.registry();
                // The inner call runs first: disarming the layer yields the value that tells the
                // registry which keys to take. Both happen in one job, so the layer cannot be
                // armed again by another job between them.
                const bool changed = registry.take_voice_process_layer_keys(registry.disarm_voice_process_layer());
                // Reconciling is needed only if keys were really taken; a second call in a row
                // that changes nothing skips it.
                if (changed) s.runtime().reconcile();
                return changed;
            },
            false);
    }
    // run() needs a value type for its fallback answer, so work without a result returns a bool
    // that is thrown away here.
    void let_go_of_held_shortcut() override {
        (void)access_->run<bool>(
            [](shortcut::ShortcutRegistryRunner& s) {
                s.facility().let_go_of_keyboard();
                return true;
            },
            false);
    }

private:
    std::shared_ptr<delivery::VoiceResultLayerAccess> layers_;
    std::shared_ptr<ShortcutRegistryAccess> access_;
};

// Typing as the shortcut code's input simulation does it (blocking).
class SystemTextTyping final : public voice_input::TextTyping {
public:
    // Blocks until the simulation returns. The shortcut code's error object is reduced to its
    // message, because the voice core's interface carries plain text.
    std::expected<void, std::string> type_text_via_input_simulation(std::string text) override {
        auto typed = shortcut::type_text_via_input_simulation(input_, std::move(text));
        if (!typed) return std::unexpected(typed.error().message());
        return {};
    }

private:
    // Made once with the adapter and reused for each text typed through it.
    shortcut::SystemInput input_ = shortcut::make_system_input();
};

// The voice core's Voice surface as the delivery state checks and reaches it.
class VoiceSurfaceForDelivery final : public delivery::DeliverySurface {
public:
    explicit VoiceSurfaceForDelivery(std::shared_ptr<shortcut::VoiceSurface> surface) : surface_(std::move(surface)) {}
    // Runs the step only if the generation is still current, and says whether it ran: asked for 4
    // while the surface is at 5, it returns false and the step is skipped. The lock covers check
    // and step together, so two steps through this adapter cannot overlap. The mutex is not
    // recursive, so a step must not call this method again.
    bool with_current_generation(std::uint64_t generation, const std::function<void()>& step) override {
        std::lock_guard lock(mutex_);
        if (!surface_->is_current_generation(generation)) return false;
        step();
        return true;
    }
    // Takes no lock here, so a step running inside with_current_generation may call it. The
    // surface does its own check of the generation.
    bool emit_if_current(std::uint64_t generation, const delivery::AppEvent& event) override {
        return surface_->emit_voice_surface_event_if_current(generation, event);
    }
    void hide_floater_for_generation(std::uint64_t generation) override {
        surface_->hide_floater_for_generation(generation);
    }

private:
    std::shared_ptr<shortcut::VoiceSurface> surface_;
    // Guards no field; it puts the checked steps of with_current_generation in order.
    std::mutex mutex_;
};

// The preferred audio input as the user saved it, with the routing keyboard discovery keeps.
class SavedAudioInputPreference final : public voice_input::AudioInputPreference {
public:
    explicit SavedAudioInputPreference(std::shared_ptr<app_settings::PreferredAudioInputService> service)
        : service_(std::move(service)) {}
    bool preferred_audio_input_routing_read() override { return service_->preferred_audio_input_routing_read(); }
    app_settings::PreferredAudioInput effective_preferred_audio_input() override {
        return service_->effective_preferred_audio_input();
    }
    // Passing no forced input tells the service that no keyboard microphone is to be used. The
    // interface has no way to return an error, so a failure ends in the log.
    void report_no_keyboard_microphone() override {
        if (auto reported = service_->set_forced_keyboard_audio_input(std::nullopt); !reported) {
            log::write(log::Level::warn, kVoiceSetupLog,
                       "[Voice] audio input routing not updated: " + reported.error().message());
        }
    }

private:
    std::shared_ptr<app_settings::PreferredAudioInputService> service_;
};

// Window events of the audio input settings through the voice core's sink.
class SinkWindowEvents final : public app_settings::WindowEventEmitter {
public:
    explicit SinkWindowEvents(std::shared_ptr<voice_input::VoiceEventSink> sink) : sink_(std::move(sink)) {}
    // The sink call gives nothing back to pass on, so the settings code gets success whenever the
    // call returns.
    Result<void> emit_to_all_windows(std::string_view event, std::string payload_json) override {
        sink_->emit_window_event(event, payload_json);
        return {};
    }

private:
    std::shared_ptr<voice_input::VoiceEventSink> sink_;
};

// The status light and the pending delivery's affixes, for the voice-target reports.
class DeliveryTargetNeighbours final : public shortcut::VoiceTargetNeighbours {
public:
    // Holds plain references, so an instance must not outlive the two objects; the code here makes
    // it on the stack for one reporting call.
    DeliveryTargetNeighbours(voice_input::KeyboardProfileHooks& keyboard, delivery::DeliveryState& state)
        : keyboard_(keyboard), state_(state) {}
    void post_keyboard_status_light_update(std::uint64_t generation) override {
        keyboard_.post_keyboard_status_light_update(generation);
    }
    // Prefix and suffix are cleared as a pair, so the next delivery cannot take one of them from
    // this turn.
    void clear_delivery_text_affixes() override {
        state_.clear_delivery_text_prefix();
        state_.clear_delivery_text_suffix();
    }

private:
    voice_input::KeyboardProfileHooks& keyboard_;
    delivery::DeliveryState& state_;
};

// A delivered text is reported to the voice shortcut target's page ("voice-input-done", committed,
// unless the floater is the target) and to the keyboard's status light.
class VoiceTargetDeliverySignals final : public delivery::DeliverySignals {
public:
    VoiceTargetDeliverySignals(std::shared_ptr<shortcut::ShortcutRegistryRunner> keys,
                               std::shared_ptr<shortcut::VoiceSurface> surface,
                               std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard)
        : keys_(std::move(keys)), surface_(std::move(surface)), keyboard_(std::move(keyboard)) {}

    // The delivery state comes with the call, not with the constructor, which is why the
    // neighbours are built here each time.
    void signal_voice_target_delivery(delivery::DeliveryState& state, const std::string& text,
                                      std::uint64_t generation) override {
        // Must be a named local: the reporting object refers to it until the statement below has
        // finished.
        DeliveryTargetNeighbours neighbours(*keyboard_, state);
        shortcut::VoiceTargetReporting{keys_->targets(), *surface_, keys_->voice_process(), neighbours}
            .signal_voice_target_delivery(text, generation);
    }
    void post_keyboard_status_light_update(std::uint64_t generation) override {
        keyboard_->post_keyboard_status_light_update(generation);
    }

private:
    std::shared_ptr<shortcut::ShortcutRegistryRunner> keys_;
    std::shared_ptr<shortcut::VoiceSurface> surface_;
    std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard_;
};

}  // namespace

std::shared_ptr<delivery::VoiceResultLayerAccess> make_shortcut_voice_result_layers(
    std::shared_ptr<ShortcutRegistryAccess> access) {
    return std::make_shared<ShortcutVoiceResultLayers>(std::move(access));
}

std::shared_ptr<voice_input::ShortcutLayerRelease> make_shortcut_layer_release(
    std::shared_ptr<delivery::VoiceResultLayerAccess> layers, std::shared_ptr<ShortcutRegistryAccess> access) {
    return std::make_shared<ShortcutLayerReleaseAdapter>(std::move(layers), std::move(access));
}

std::shared_ptr<voice_input::TextTyping> make_system_text_typing() { return std::make_shared<SystemTextTyping>(); }

// Each adapter made here has a mutex of its own, so steps are kept apart only among callers that
// share the same adapter.
std::shared_ptr<delivery::DeliverySurface> make_voice_surface_for_delivery(
    std::shared_ptr<shortcut::VoiceSurface> surface) {
    return std::make_shared<VoiceSurfaceForDelivery>(std::move(surface));
}

std::shared_ptr<voice_input::AudioInputPreference> make_saved_audio_input_preference(
    std::shared_ptr<app_settings::PreferredAudioInputService> service) {
    return std::make_shared<SavedAudioInputPreference>(std::move(service));
}

std::shared_ptr<app_settings::WindowEventEmitter> make_sink_window_events(
    std::shared_ptr<voice_input::VoiceEventSink> sink) {
    return std::make_shared<SinkWindowEvents>(std::move(sink));
}

std::function<void(const delivery::DeliveryOperationOutcome&, const StoppedVoiceTurn&,
                   const shortcut::VoiceShortcutTarget&)>
finish_voice_delivery_turns(std::shared_ptr<shortcut::ShortcutRegistryRunner> keys,
                            std::shared_ptr<shortcut::VoiceSurface> surface,
                            std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard,
                            std::shared_ptr<delivery::DeliveryState> state) {
    // The closure owns its four shared pointers, so the objects stay alive as long as any copy of
    // it does.
    return [keys = std::move(keys), surface = std::move(surface), keyboard = std::move(keyboard),
            state = std::move(state)](const delivery::DeliveryOperationOutcome& outcome, const StoppedVoiceTurn& turn,
                                      const shortcut::VoiceShortcutTarget& target) {
        DeliveryTargetNeighbours neighbours(*keyboard, *state);
        // Any outcome other than Completed is reported as text that did not land.
        const bool committed = outcome.kind == delivery::DeliveryOperationKind::Completed;
        // An optional generation is passed as a flag and a number. A turn of process 7 gives true
        // and 7; a turn without a process gives false and 0, where the 0 means nothing by itself.
        shortcut::VoiceTargetReporting{keys->targets(), *surface, keys->voice_process(), neighbours}
            .finish_voice_delivery_turn(target, turn.surface_generation, turn.text,
                                        turn.gate.voice_process_generation.has_value(),
                                        turn.gate.voice_process_generation.value_or(0), committed);
    };
}

std::shared_ptr<delivery::DeliverySignals> make_voice_target_delivery_signals(
    std::shared_ptr<shortcut::ShortcutRegistryRunner> keys, std::shared_ptr<shortcut::VoiceSurface> surface,
    std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard) {
    return std::make_shared<VoiceTargetDeliverySignals>(std::move(keys), std::move(surface), std::move(keyboard));
}

}  // namespace orvane::shortcut_flows
