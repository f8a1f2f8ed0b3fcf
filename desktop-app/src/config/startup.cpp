#include "config/startup.hpp"

#include "app_settings/app_settings.hpp"
#include "config/config.hpp"
#include "settings_store/legacy_keys.hpp"

namespace orvane::config {

void load_settings_at_startup(settings_store::SettingsStore& store, const StateRegistry& registry) {
    settings_store::remove_legacy_agent_bindings(store);
    app_settings::load_app_settings_at_startup(store, registry);
    registry.get<VoiceShortcutText>()->set(load_voice_shortcut(store));
    registry.get<VoiceShortcutActivationModeState>()->set(load_voice_shortcut_activation_mode(store));
    registry.get<ShortcutActionsState>()->set(
        load_shortcut_actions(store, shortcut_action_records(), default_polish_shortcut_settings()));
}

}  // namespace orvane::config
