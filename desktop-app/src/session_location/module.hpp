#pragma once

// The session locations' module entry: the pages' three session commands over the program's
// session location map, and the one hook forwarding object the hook daemon reports to (bindings
// and adoptions to the map, the pet's and the companion feed's members to the pet's part).
//
//     session_location::SessionLocationModule locations({.locations = map, .runtime = runtime, …});
//     registry.manage<session_store::HookForwardTargets>(locations.hook_targets());
//     locations.install(surface_tables);

#include <functional>
#include <memory>

#include "base/runtime.hpp"

namespace orvane::agent_runtime {
class ObservedAgentSessions;
}
namespace orvane::session_store {
class HookForwardTargets;
class SessionRecordStore;
}  // namespace orvane::session_store
namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::session_location {

class SessionLocations;

struct SessionLocationNeeds {
    std::shared_ptr<SessionLocations> locations;
    Runtime& runtime;
    // What the pet and its companion feed show of the hooks.
    std::shared_ptr<session_store::HookForwardTargets> pet_hook_targets;
    // Every session the hooks report, with its phase and terminal.
    std::shared_ptr<agent_runtime::ObservedAgentSessions> observed;
    // The voice keyboard's status lights, told of each agent's activity state.
    std::shared_ptr<session_store::HookForwardTargets> keyboard_hook_targets;
    // Tells the pages that the observed sessions changed.
    std::function<void()> observed_changed;
    // The stored session records a binding refreshes; none until their setup step made them.
    std::function<std::shared_ptr<session_store::SessionRecordStore>()> session_records;
};

class SessionLocationModule {
public:
    explicit SessionLocationModule(SessionLocationNeeds needs);

    // The forwarding object the hook daemon finds; made once, with the module.
    std::shared_ptr<session_store::HookForwardTargets> hook_targets() const { return hook_targets_; }

    void install(surfaces::Surfaces& surfaces);

private:
    SessionLocationNeeds needs_;
    std::shared_ptr<session_store::HookForwardTargets> hook_targets_;
};

}  // namespace orvane::session_location
