#pragma once

// The setup hook: the program's one-time start, as one ordered table of steps. The window program
// runs every row, its last two building the application menu and the tray on the shell's desktop;
// `--headless` runs the same table without the rows bound to a window. Each step calls one owner through a slot; a slot
// left empty is an owner not built yet, and its step is run as a named empty step that records nothing.

#include <cstdint>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "surfaces/setup_steps.hpp"
#include "platform/secret_store.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::app {

using surfaces::kLastStepBeforeMenus;
using surfaces::setup_steps;
using surfaces::SetupOwners;
using surfaces::SetupProgram;
using surfaces::SetupStep;
using surfaces::SetupStepFn;
using surfaces::StepScope;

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
