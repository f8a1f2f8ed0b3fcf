/*
 * Releases a turn's temporary voice shortcuts and suspends the global ones while a window captures
 * a shortcut. The runtime's release functions all go through release_voice_result_layer, which
 * clears the registry's layers, reconciles, and checks that no fallback key is still held; gesture
 * and voice process records are cleared only after that. ShortcutCapture starts with such a
 * release, then drops the grabs, and restores them when the capture is ended, its window is
 * forgotten or its time runs out.
 */
#include "shortcut/capture.hpp"

#include "base/log.hpp"
#include "shortcut/agent_composer.hpp"

namespace orvane::shortcut {
namespace {

constexpr std::string_view kRegistryTarget = "shortcut::registry";
constexpr std::string_view kRuntimeTarget = "shortcut::runtime";

}  // namespace

VoiceLayerRelease ShortcutRuntime::release_voice_result_layer(std::optional<std::uint64_t> expected) {
    const auto status = registry.clear_voice_layers_reporting_change(expected);
    if (!status) return {VoiceLayerRelease::Kind::NotReleased, registry.voice_result_revision(), {}};
    const auto [removed, revision] = *status;
    if (removed) reconcile();
    // A voice-result layer registered since owns the keys now: it is not this release's to check.
    const auto still_released = [&] { return registry.voice_result_layer_absent_at_revision(revision); };
    if (!still_released()) {
        reconcile();
        return {VoiceLayerRelease::Kind::NotReleased, revision, {}};
    }
    const auto held_fallbacks = [this] {
        return registered_voice_fallback_keys(
            [this](const GlobalHotkey& hotkey) { return facility.is_registered(hotkey); });
    };
    // After a removal the reconcile above has already had its try, so this one serves the case
    // where the registry had nothing to remove.
    std::string remaining = held_fallbacks();
    // A key the desktop refused to give up at an earlier release gets another try at each one.
    if (!remaining.empty() && !removed) {
        reconcile();
        remaining = held_fallbacks();
    }
    // Asked again after the keys were read: if a newer layer has registered by now, the keys in
    // `remaining` may be its own, and Failed would be the wrong answer.
    if (!still_released()) {
        reconcile();
        return {VoiceLayerRelease::Kind::NotReleased, revision, {}};
    }
    if (!remaining.empty())
        return {VoiceLayerRelease::Kind::Failed, revision, std::string(kVoiceFallbacksRemain) + remaining};
    return {VoiceLayerRelease::Kind::Released, revision, {}};
}

Result<void> ShortcutRuntime::clear_voice_result_layer() {
    const VoiceLayerRelease released = release_voice_result_layer(std::nullopt);
    // NotReleased passes as success, since a newer layer may own the keys by then.
    if (released.kind == VoiceLayerRelease::Kind::Failed) return fail(released.error);
    return {};
}

void ShortcutRuntime::release_temporary_voice_shortcuts_on_gate_clear() {
    // A delivery still waiting to press Enter belongs to the turn whose gate is cleared.
    agent_delivery.clear_agent_delivery_generation_unless_finalizing();
    if (auto cleared = clear_voice_result_layer(); !cleared) {
        log::write(
            log::Level::error, kRuntimeTarget,
            "[Shortcut] Failed to release temporary Voice shortcuts while clearing gate: " + cleared.error().message());
        // Gesture and voice process records stay as they were when keys remain held, though the
        // waiting agent delivery is already dropped.
        return;
    }
    gestures.reset_gesture_runtime();
    process.clear_voice_process();
}

bool ShortcutRuntime::release_temporary_voice_shortcuts_for_gate(std::uint64_t voice_process_generation) {
    if (!process.is_active_voice_process(voice_process_generation)) return false;
    if (auto cleared = clear_voice_result_layer(); !cleared) {
        log::write(log::Level::error, kRuntimeTarget,
                   "[Shortcut] Failed to release temporary Voice shortcuts before gate completion: " +
                       cleared.error().message());
        return false;
    }
    // On a false answer the gestures are left alone, because they may belong to another voice
    // process by now.
    if (!process.clear_active_voice_process(voice_process_generation)) return false;
    gestures.reset_gesture_runtime();
    return true;
}

Result<bool> ShortcutRuntime::release_voice_shortcut_ownership(std::uint64_t surface_generation) {
    const auto owner = process.voice_process_surface_owner(surface_generation);
    // A surface without an owner is an ordinary outcome, answered with false; errors are kept for
    // keys that stayed held and for an owner that changed during the release.
    if (!owner) return false;
    ORVANE_TRY(clear_voice_result_layer());
    if (!process.clear_active_voice_process(*owner)) {
        return fail("Voice shortcut ownership changed while releasing surface_generation=" +
                    std::to_string(surface_generation));
    }
    gestures.reset_gesture_runtime();
    return true;
}

ShortcutCapture::ShortcutCapture(ShortcutRuntime& runtime, CaptureNeighbours& neighbours, Clock clock)
    : runtime_(runtime), neighbours_(neighbours), clock_(std::move(clock)) {}

Result<void> ShortcutCapture::begin_shortcut_capture(const std::string& window) {
    runtime_.release_temporary_voice_shortcuts_on_gate_clear();
    runtime_.registry.begin_capture();
    if (auto dropped = runtime_.facility.unregister_all(); !dropped) {
        // Leaving the registry empty would forget grabs still in force: take stock again instead.
        runtime_.registry.end_capture();
        runtime_.reconcile();
        return fail("Failed to suspend shortcuts for capture: " + dropped.error().message());
    }
    neighbours_.suspend_page_grabs();
    // Set only once the grabs are down, so a begin that fails starts no time limit.
    window_ = window;
    began_ = clock_();
    log::write(log::Level::info, kRegistryTarget, "[Dorvik] Global shortcuts suspended for shortcut capture");
    neighbours_.suspend_software_remap_for_capture();
    return {};
}

void ShortcutCapture::end_shortcut_capture() {
    neighbours_.resume_software_remap_after_capture();
    log::write(log::Level::info, kRegistryTarget, "[Dorvik] Restoring global shortcuts after shortcut capture");
    // With the window forgotten, a later on_tick or on_window_forgotten does not end the same
    // capture again.
    window_.reset();
    runtime_.registry.end_capture();
    // Runs after end_capture, the same order as in the failed begin, so the grabs are rebuilt from
    // a registry that is no longer capturing.
    runtime_.reconcile();
    neighbours_.restore_page_grabs();
}

void ShortcutCapture::on_window_forgotten(const std::string& window) {
    // Another window's page going away leaves the capture running.
    if (window_ && *window_ == window) end_shortcut_capture();
}

void ShortcutCapture::on_tick() {
    // An elapsed time equal to kLongest already ends the capture.
    if (!window_ || clock_() - began_ < kLongest) return;
    // Logged before the end, which resets the window name used here.
    log::write(log::Level::warn, kRegistryTarget,
               "[Dorvik] Shortcut capture of window " + *window_ + " was not ended within a minute; ending it");
    end_shortcut_capture();
}

}  // namespace orvane::shortcut
