#pragma once

// The keyboard edition in the program: its sixteen-slot profile read and saved by the pages
// ("get_keyboard_edition_profile", "set_keyboard_edition_profile", with the one-time import of a
// handed-over legacy profile), and the keyboard's voice activation choices
// ("list_keyboard_voice_activation_options": the focused input, the available applications and
// the coding agents' sessions, in their six groups).
//
//     keyboard_edition::KeyboardEditionModule edition({.runtime = runtime, .store = store,
//                                                      .desktop_apps = apps.desktop_app_listing(),
//                                                      .sessions = agents.unified_sessions()});
//     edition.install(surface_tables);

#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"

namespace orvane::surfaces {
struct Surfaces;
}
namespace orvane::config {
struct KeyflowDesktopApp;
}
namespace orvane::agent_runtime {
class UnifiedAgentSessionSource;
}

namespace orvane::keyboard_edition {

class KeyboardEditionStore;

struct KeyboardEditionNeeds {
    Runtime& runtime;
    std::shared_ptr<KeyboardEditionStore> store;
    // The desktop's applications beside the common presets (blocking).
    std::function<Result<std::vector<config::KeyflowDesktopApp>>()> desktop_apps;
    // The coding agents' sessions, for the agent keys and the session groups.
    std::shared_ptr<agent_runtime::UnifiedAgentSessionSource> sessions;
};

class KeyboardEditionModule {
public:
    explicit KeyboardEditionModule(KeyboardEditionNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    KeyboardEditionNeeds needs_;
};

}  // namespace orvane::keyboard_edition
