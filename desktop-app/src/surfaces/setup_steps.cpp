/*
 * Holds the start-up order as constant data. Each row names its slot by a pointer to a SetupOwners
 * member, not by a function, so the table can be constexpr and exist before a slot is filled.
 * Whoever runs it applies that pointer to its own SetupOwners object and finds there whatever
 * function the slot holds at that moment.
 */
#include "surfaces/setup_steps.hpp"

#include <array>

namespace orvane::surfaces {

namespace {

using enum StepScope;

// Array position sets the order; the numbers are labels and need not be unique. Loading the
// shortcuts and reconciling them share number 15, so 24 rows carry the numbers 1 to 23. Five rows
// are window_only (3, 10, 11, 22 and 23), which leaves 19 for a headless run. The menu rows must
// stay numbered above kLastStepBeforeMenus, and inserting a step before them means moving that
// constant too.
constexpr std::array kSteps{
    SetupStep{1, "log_service_addresses", every_program, &SetupOwners::log_service_addresses},
    SetupStep{2, "remove_legacy_agent_bindings", every_program, &SetupOwners::remove_legacy_agent_bindings},
    SetupStep{3, "start_pet_active_display_watcher", window_only, &SetupOwners::start_pet_active_display_watcher},
    SetupStep{4, "load_voice_shortcut_text", every_program, &SetupOwners::load_voice_shortcut_text},
    SetupStep{5, "load_voice_shortcut_activation_mode", every_program,
              &SetupOwners::load_voice_shortcut_activation_mode},
    SetupStep{6, "run_product_startup", every_program, &SetupOwners::run_product_startup},
    SetupStep{7, "start_local_api", every_program, &SetupOwners::start_local_api},
    SetupStep{8, "load_locale", every_program, &SetupOwners::load_locale},
    SetupStep{9, "load_sidebar_visibility", every_program, &SetupOwners::load_sidebar_visibility},
    SetupStep{10, "install_floater_ready_listener", window_only, &SetupOwners::install_floater_ready_listener},
    SetupStep{11, "apply_pet_floating_config", window_only, &SetupOwners::apply_pet_floating_config},
    SetupStep{12, "load_theme", every_program, &SetupOwners::load_theme},
    SetupStep{13, "load_polish_config", every_program, &SetupOwners::load_polish_config},
    SetupStep{14, "start_polish_template_hydration", every_program, &SetupOwners::start_polish_template_hydration},
    SetupStep{15, "load_shortcut_actions", every_program, &SetupOwners::load_shortcut_actions},
    SetupStep{15, "reconcile_global_shortcuts", every_program, &SetupOwners::reconcile_global_shortcuts},
    SetupStep{16, "restore_stored_software_remap", every_program, &SetupOwners::restore_stored_software_remap},
    SetupStep{17, "restore_keyboard_profile_keymap", every_program, &SetupOwners::restore_keyboard_profile_keymap},
    SetupStep{18, "create_session_record_store", every_program, &SetupOwners::create_session_record_store},
    SetupStep{19, "start_hook_daemon", every_program, &SetupOwners::start_hook_daemon},
    SetupStep{20, "start_codex_runtime_when_enabled", every_program, &SetupOwners::start_codex_runtime_when_enabled},
    SetupStep{21, "supervise_keyboard_audio_connection", every_program,
              &SetupOwners::supervise_keyboard_audio_connection},
    SetupStep{22, "build_app_menu", window_only, &SetupOwners::build_app_menu},
    SetupStep{23, "build_tray", window_only, &SetupOwners::build_tray},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const SetupStep> setup_steps() { return kSteps; }

}  // namespace orvane::surfaces
