#pragma once

// The setup hook: the program's one-time start, as one ordered table of steps. The window program
// runs the steps before the menus from `setup_before_menus`, and the shell then builds the
// application menu and the tray (the last two rows); `--headless` runs the same table without the
// rows bound to a window. Each step calls one owner through a slot; a slot left empty is an owner
// not built yet, and its step is run as a named empty step that records nothing.

#include <cstdint>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "platform/secret_store.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::app {

enum class SetupProgram : std::uint8_t { window, headless };
enum class StepScope : std::uint8_t { every_program, window_only };

using SetupStepFn = std::function<Result<void>()>;

// One slot per step, named after what it does. Steps other than the menus never fail the hook:
// their owners log and absorb their own failures.
struct SetupOwners {
    SetupStepFn log_service_addresses;
    SetupStepFn remove_legacy_agent_bindings;
    SetupStepFn start_pet_active_display_watcher;
    SetupStepFn load_voice_shortcut_text;
    SetupStepFn load_voice_shortcut_activation_mode;
    SetupStepFn run_product_startup;
    SetupStepFn start_local_api;
    SetupStepFn load_locale;
    SetupStepFn load_sidebar_visibility;
    SetupStepFn install_floater_ready_listener;
    SetupStepFn apply_pet_floating_config;
    SetupStepFn load_theme;
    SetupStepFn load_polish_config;
    SetupStepFn start_polish_template_hydration;
    SetupStepFn load_shortcut_actions;
    // Grabs the saved shortcuts right after they are loaded.
    SetupStepFn reconcile_global_shortcuts;
    SetupStepFn restore_stored_software_remap;
    SetupStepFn restore_keyboard_profile_keymap;
    SetupStepFn create_session_record_store;
    SetupStepFn start_hook_daemon;
    SetupStepFn start_codex_runtime_when_enabled;
    SetupStepFn supervise_keyboard_audio_connection;
    SetupStepFn build_app_menu;
    SetupStepFn build_tray;
};

struct SetupStep {
    int number;
    std::string_view name;
    StepScope scope;
    SetupStepFn SetupOwners::*slot;
};

// The table, in the order the steps run.
std::span<const SetupStep> setup_steps();

// The last step `setup_before_menus` runs; the shell builds the menus after it.
inline constexpr int kLastStepBeforeMenus = 21;

// Runs the rows numbered `first` to `last` that belong to `program`, in table order, and stops at
// the first error.
Result<void> run_setup_steps(const SetupOwners& owners, SetupProgram program, int first, int last);

// What the landed owners need from the program.
struct SetupEnvironment {
    StateRegistry* registry = nullptr;
    Runtime* runtime = nullptr;
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::shared_ptr<platform::SecretStore> secrets;
    // The voice personalization load, once its owner exists.
    std::function<Result<void>()> init_voice_personalization;
    std::function<asio::awaitable<Result<void>>()> init_voice_personalization_async;
};

// The slots filled with the owners that exist. Those whose owner is elsewhere (the shortcut
// registry's reconciliation, the polish templates, the voice data, the menus) stay for the caller
// to fill.
SetupOwners landed_setup_owners(const SetupEnvironment& environment);

// The locale the tray speaks, from the managed state.
std::string setup_locale(const StateRegistry& registry);

}  // namespace orvane::app
