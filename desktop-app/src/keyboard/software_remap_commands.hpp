#pragma once

// The software remap's page command, its start-up step and its exit task: saving a configuration
// checks it, refuses a key a shortcut action already holds, writes it under "software_remap" and
// applies it; at start the stored configuration is applied again unless it no longer parses or
// now collides with a shortcut action (then it is kept and reported, not applied); at exit the
// runtime stops and lets go of every key it held.

#include <functional>
#include <memory>

#include "keyboard/software_remap.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::surfaces {
struct Surfaces;
}
namespace orvane::config {
class ShortcutActionsState;
}

namespace orvane::voice_keyboard {

struct SoftwareRemapCommandNeeds {
    std::shared_ptr<SoftwareRemapControl> remap;
    std::shared_ptr<settings_store::SettingsStore> settings;
    // The managed shortcut actions: read (under their writer lock) for the ownership check.
    std::shared_ptr<config::ShortcutActionsState> shortcut_actions;
    // Registers the global shortcuts anew, so that an action whose key the remap now owns is let
    // go of and one whose key it gave back is taken again.
    std::function<void()> reconcile_shortcuts;
};

// `set_software_remap_config` (argument "config"), the setup step `restore_stored_software_remap`
// and the exit task of the remap.
void install_software_remap(surfaces::Surfaces& surfaces, SoftwareRemapCommandNeeds needs);

// The bodies, for the tests.
surfaces::CommandResult set_software_remap_config(const surfaces::CommandInvocation& call,
                                                  const SoftwareRemapCommandNeeds& needs);
void restore_software_remap_config(const SoftwareRemapCommandNeeds& needs);

std::optional<SoftwareRemapConfig> load_software_remap_setting(const settings_store::SettingsStore& settings);
Result<void> save_software_remap_setting(settings_store::SettingsStore& settings, const SoftwareRemapConfig& config);

}  // namespace orvane::voice_keyboard

namespace orvane::settings_store {
template <>
struct SettingCodec<voice_keyboard::SoftwareRemapConfig> {
    static std::optional<voice_keyboard::SoftwareRemapConfig> decode(const nlohmann::json& value);
    static Result<void> encode(const voice_keyboard::SoftwareRemapConfig& value, nlohmann::json& out);
};
}  // namespace orvane::settings_store
