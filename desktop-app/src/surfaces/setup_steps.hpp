#pragma once

// The setup hook's table: the program's one-time start as one ordered list of steps, each calling
// one owner through a slot. The window program runs the steps before the menus, then builds the
// application menu and the tray (the last two rows); `--headless` runs the same table without the
// rows bound to a window. A slot left empty is an owner not built yet: its step runs as a named
// empty step that records nothing. Running the table is the program's; modules fill their slots.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace orvane::surfaces {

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

}  // namespace orvane::surfaces
