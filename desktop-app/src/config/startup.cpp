#include "config/startup.hpp"

#include "app_settings/app_settings.hpp"
#include "base/log.hpp"
#include "config/config.hpp"
#include "settings_store/legacy_keys.hpp"

namespace orvane::config {

void load_settings_at_startup(settings_store::SettingsStore& store, const StateRegistry& registry) {
    settings_store::remove_legacy_agent_bindings(store);
    app_settings::load_app_settings_at_startup(store, registry);
    registry.get<VoiceShortcutText>()->set(load_voice_shortcut(store));
    registry.get<VoiceShortcutActivationModeState>()->set(load_voice_shortcut_activation_mode(store));
    load_startup_shortcut_actions(store, registry, default_polish_shortcut_settings());
}

void load_startup_shortcut_actions(const settings_store::SettingsStore& store, const StateRegistry& registry,
                                   const PolishShortcutSettings& polish) {
    auto actions = load_shortcut_actions(store, shortcut_action_records(), polish);
    // The loader has logged what it kept aside; an action that reads but would not register is
    // reported here, before the registration plan refuses it.
    for (const auto& action : actions.actions) {
        auto valid = shortcut::validate_shortcut_action(action, shortcut::TriggerKind::accelerator,
                                                        shortcut::shortcut_grammar());
        if (!valid)
            log::write(log::Level::warn, "config",
                       "[Dorvik] Saved shortcut action is not valid id=" + action.id + ": " + valid.error().message());
    }
    registry.get<ShortcutActionsState>()->set(std::move(actions));
}

}  // namespace orvane::config
