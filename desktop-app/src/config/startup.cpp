#include "config/startup.hpp"

#include "base/log.hpp"
#include "config/config.hpp"

namespace orvane::config {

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
