#include "session_location/module.hpp"

#include "session_location/session_location_commands.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::session_location {

SessionLocationModule::SessionLocationModule(SessionLocationNeeds needs) : needs_(std::move(needs)) {}

void SessionLocationModule::install(surfaces::Surfaces& surfaces) {
    install_session_location_page_commands(surfaces.page_commands, needs_.locations, needs_.runtime);
}

}  // namespace orvane::session_location
