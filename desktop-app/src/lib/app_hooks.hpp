#pragma once

// The one place where the landed subsystems join the desktop start-up: builds the shell's hooks
// from their owners. Each subsystem adds its lines here; main hands the result to run_desktop.

#include <memory>

#include "platform/secret_store.hpp"
#include "settings_store/settings_store.hpp"
#include "shell/shell_hooks.hpp"

namespace orvane::app {

// The owners the hooks are built from.
struct AppOwners {
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::shared_ptr<platform::SecretStore> secrets;
};

// The settings file in the user's configuration directory and the session's Secret Service.
AppOwners default_app_owners();

shell::ShellHooks assemble_shell_hooks(AppOwners owners);

}  // namespace orvane::app
