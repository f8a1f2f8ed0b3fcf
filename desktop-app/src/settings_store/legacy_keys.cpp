/*
 * Drops one obsolete key through the store's locked rewrite and reduces any failure to a warning
 * in the log.
 */
#include "settings_store/legacy_keys.hpp"

#include "base/log.hpp"
#include "settings_store/settings_keys.hpp"

namespace orvane::settings_store {

void remove_legacy_agent_bindings(SettingsStore& store) {
    auto removed = store.remove_settings_config_key(keys::kAgentBindings);
    if (!removed) {
        log::write(log::Level::warn, "settings_store",
                   "[Settings] Failed to remove legacy Agent Binding config: " + removed.error().message());
    } else if (*removed) {
        // A false result, meaning no file or no such key, logs nothing.
        log::write(log::Level::info, "settings_store", "[Settings] Removed legacy Agent Binding config");
    }
}

}  // namespace orvane::settings_store
