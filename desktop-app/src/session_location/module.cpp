#include "session_location/module.hpp"

#include "session_location/hook_targets.hpp"
#include "session_location/session_location_commands.hpp"
#include "session_store/session_record_store.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::session_location {

SessionLocationModule::SessionLocationModule(SessionLocationNeeds needs) : needs_(std::move(needs)) {
    // The runtime outlives the hook daemon's reports: it stops before the program goes.
    auto touch = [records = needs_.session_records, &runtime = needs_.runtime](const BoundSession& bound) {
        touch_session_record(records(), runtime, bound);
    };
    hook_targets_ =
        std::make_shared<SessionHookTargets>(needs_.locations, std::move(touch), needs_.pet_hook_targets,
                                             needs_.observed, needs_.keyboard_hook_targets, needs_.observed_changed);
}

void SessionLocationModule::install(surfaces::Surfaces& surfaces) {
    install_session_location_page_commands(surfaces.page_commands, needs_.locations, needs_.runtime);
}

}  // namespace orvane::session_location
