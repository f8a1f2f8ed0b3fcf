#include "program/keyboard_profile_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "config/config.hpp"
#include "keyboard/agent_bindings.hpp"
#include "keyboard/audio_discovery.hpp"
#include "keyboard/device_operations.hpp"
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

class DeviceProfileKeyboard final : public voice_keyboard::ProfileKeyboardOperations {
public:
    DeviceProfileKeyboard(std::function<voice_keyboard::KeyboardDeviceOperations*()> operations,
                          voice_keyboard::AgentBindingRegistry& bindings)
        : operations_(std::move(operations)), bindings_(bindings) {}

    boost::asio::awaitable<Result<keyboard::OrvaneKeyboardKeymap>> write_profile_keymap(
        keyboard::OrvaneKeyboardProfileKeymapWriteRequest request) override {
        auto* operations = operations_();
        if (!operations) co_return fail("The voice keyboard is not ready yet");
        co_return co_await operations->write_profile_keymap(std::move(request));
    }
    boost::asio::awaitable<Result<voice_keyboard::StatusLightingOutcome>> apply_status_runtime_lighting(
        std::string source, voice_keyboard::OrvaneDeviceConfig request, config::WorkModeStatusBacklightPattern pattern,
        voice_keyboard::AgentActivityState state) override {
        auto* operations = operations_();
        if (!operations) co_return voice_keyboard::StatusLightingOutcome::no_supported_device;
        co_return co_await operations->apply_status_runtime_lighting(std::move(source), std::move(request), pattern,
                                                                     state);
    }
    boost::asio::awaitable<Result<voice_keyboard::IdleTimeoutOutcome>> apply_native_idle_backlight_timeout(
        std::string source, std::uint16_t seconds) override {
        auto* operations = operations_();
        if (!operations) co_return voice_keyboard::IdleTimeoutOutcome::skipped;
        auto applied = co_await operations->apply_native_idle_backlight_timeout(std::move(source), seconds);
        if (!applied) co_return std::unexpected(std::move(applied).error());
        co_return *applied ? voice_keyboard::IdleTimeoutOutcome::applied : voice_keyboard::IdleTimeoutOutcome::skipped;
    }
    std::string agent_binding_key(std::string_view provider, std::string_view session_id) override {
        return voice_keyboard::agent_binding_key(provider, session_id);
    }
    std::array<voice_keyboard::KeySlotState, 3> compute_agent_binding_slots(
        const config::WorkModesConfig& config, std::string_view provider, std::string_view session_id,
        voice_keyboard::AgentActivityState state) override {
        return bindings_.compute_agent_binding_slots(config, provider, session_id, state);
    }
    void clear_agent_binding_registry() override { bindings_.clear(); }

private:
    std::function<voice_keyboard::KeyboardDeviceOperations*()> operations_;
    voice_keyboard::AgentBindingRegistry& bindings_;
};

}  // namespace

std::shared_ptr<voice_keyboard::ProfileKeyboardOperations> profile_keyboard_operations(
    std::function<voice_keyboard::KeyboardDeviceOperations*()> operations,
    voice_keyboard::AgentBindingRegistry& bindings) {
    return std::make_shared<DeviceProfileKeyboard>(std::move(operations), bindings);
}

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
