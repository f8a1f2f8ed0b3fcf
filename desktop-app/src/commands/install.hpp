#pragma once

// The program's own bodies for the dispatcher's rows: the command surface, the page clients,
// `rpc_call` with the in-app procedures that have landed, and the voice input commands once the
// voice session core provides them.

#include <functional>

#include "base/runtime.hpp"
#include "commands/own_commands.hpp"
#include "commands/shell_commands.hpp"
#include "base/state_registry.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/rpc.hpp"
#include "platform/directories.hpp"
#include "platform/secret_store.hpp"
#include "polish/polish_runtime.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::surfaces {
class RpcDispatcher;
}

namespace orvane::commands {

using surfaces::RpcDispatcher;

using surfaces::PageCommandDispatcher;

// What the local-data reset clears: the program's folders, and the secret store its keys are in.
struct LocalDataPlaces {
    std::shared_ptr<const platform::AppDirectories> directories;
    std::shared_ptr<platform::SecretStore> secrets;
    // What the reset clears of the keyboard profile's runtime (the program's keyboard fills it).
    std::function<void()> clear_keyboard_profile_runtime;
};

// The in-app procedures the program answers itself: "hook.resolve_approval", "system.info" and
// "llm.polish" (its delivery profiles: the built-in catalog, then the user's file in `directories`).
void provide_program_procedures(RpcDispatcher& rpc, StateRegistry& registry, Runtime& runtime,
                                const platform::AppDirectories& directories);

// `rpc_call` answers from `procedures`, which the program fills before the pages load; `own`
// gives the keyboard edition's hand-off export its home folder and profile check.
void install_dispatcher_page_commands(PageCommandDispatcher& dispatcher, StateRegistry& registry,
                                      surfaces::PagePort& pages, settings_store::SettingsStore& settings,
                                      Runtime& runtime, std::shared_ptr<RpcDispatcher> procedures,
                                      LocalDataPlaces places, OwnCommandsOptions own, KeyLabel key_label = {});

// `clear_local_data` over the program's folders, secret store and shortcut registry.
void install_local_data_reset_page_command(PageCommandDispatcher& dispatcher, StateRegistry& registry, Runtime& runtime,
                                           settings_store::SettingsStore& settings, LocalDataPlaces places);

// `get_damage_notices`: what was found damaged in the settings file and the database.
void install_damage_notices_page_command(PageCommandDispatcher& dispatcher, StateRegistry& registry,
                                         settings_store::SettingsStore& settings, Runtime& runtime);

// "llm.polish": a polish run with `deps`; a failure answers -32603 with its text.
void provide_llm_polish(RpcDispatcher& rpc, std::shared_ptr<const polish::PolishRunDeps> deps);

}  // namespace orvane::commands
