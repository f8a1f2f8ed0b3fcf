#include "permissions/module.hpp"

#include "permissions/permission_commands.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::permissions {

PermissionsModule::PermissionsModule(PermissionsNeeds needs) : needs_(std::move(needs)) {}

void PermissionsModule::install(surfaces::Surfaces& surfaces) {
    install_permission_page_commands(surfaces.page_commands, needs_.probe, needs_.runtime);
}

}  // namespace orvane::permissions
