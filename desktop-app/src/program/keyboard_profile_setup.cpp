#include "program/keyboard_profile_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "config/config.hpp"
#include "keyboard/audio_discovery.hpp"
#include "keyboard/profile_commands.hpp"
#include "keyboard/profile_hook_targets.hpp"
#include "shortcut/shortcut_reconcile.hpp"
#include "shortcut_flows/voice_process_runtime.hpp"
#include "surfaces/setup_steps.hpp"

namespace orvane::app {

namespace {

voice_input::ManagedShortcutSource voice_source_of(const voice_keyboard::ProfileShortcutSource& source) {
    using From = voice_keyboard::ProfileShortcutSourceKind;
    using To = voice_input::ManagedShortcutSourceKind;
    const To kind = source.kind == From::system_keyboard    ? To::system_keyboard
                    : source.kind == From::keyboard_profile ? To::keyboard_profile
                                                            : To::unmanaged;
    return {kind, source.lighting_device_id};
}

class ProfileVoiceHooks final : public voice_input::KeyboardProfileHooks {
public:
    ProfileVoiceHooks(std::shared_ptr<voice_keyboard::KeyboardProfileRuntime> profile,
                      std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process)
        : profile_(std::move(profile)), process_(std::move(process)) {}

    std::optional<std::string> active_voice_process_owner(std::uint64_t generation) override {
        return process_->active_voice_process_owner(generation);
    }
    voice_input::ManagedShortcutSource managed_shortcut_source_for_action(const std::string& action_id) override {
        return voice_source_of(profile_->managed_shortcut_source_for_action(action_id));
    }
    // A light that cannot be set is the keyboard's own log line; the turn never hears of it.
    void post_keyboard_status_light_update(std::uint64_t surface_generation) override {
        profile_->post_keyboard_status_light_update(surface_generation);
    }

private:
    std::shared_ptr<voice_keyboard::KeyboardProfileRuntime> profile_;
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process_;
};

}  // namespace

std::shared_ptr<voice_keyboard::KeyboardProfileRuntime> make_keyboard_profile_runtime(
    StateRegistry& registry, Runtime& runtime, std::shared_ptr<settings_store::SettingsStore> settings,
    std::shared_ptr<voice_keyboard::ProfileKeyboardOperations> keyboard) {
    return std::make_shared<voice_keyboard::KeyboardProfileRuntime>(voice_keyboard::KeyboardProfileRuntimeNeeds{
        .executor = runtime.executor(),
        .settings = std::move(settings),
        .shortcut_actions = registry.get<config::ShortcutActionsState>(),
        .reconcile_global_shortcuts = shortcut::global_shortcut_reconciler(registry),
        .keyboard = std::move(keyboard),
        .clock = voice_keyboard::steady_presence_clock()});
}

std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard_profile_voice_hooks(
    std::shared_ptr<voice_keyboard::KeyboardProfileRuntime> profile,
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process) {
    return std::make_shared<ProfileVoiceHooks>(std::move(profile), std::move(process));
}

std::shared_ptr<session_store::HookForwardTargets> keyboard_profile_hook_targets(
    std::shared_ptr<voice_keyboard::KeyboardProfileRuntime> profile) {
    return std::make_shared<voice_keyboard::ProfileStatusLightHookTargets>(std::move(profile));
}

void install_keyboard_profile(std::shared_ptr<voice_keyboard::KeyboardProfileRuntime> profile,
                              surfaces::Surfaces& surfaces) {
    voice_keyboard::install_keyboard_profile_page_commands(surfaces.page_commands, profile);
    // Runs after the stored shortcut actions are loaded; nothing waits for the writes.
    surfaces.setup.restore_keyboard_profile_keymap = [profile]() -> Result<void> {
        boost::asio::co_spawn(profile->executor(), profile->restore_device_keymap(), boost::asio::detached);
        return {};
    };
}

}  // namespace orvane::app
