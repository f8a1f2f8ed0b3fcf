/*
 * Registers three page commands on the one linkage the module owns: read it, replace its
 * configuration, turn it off. Success is answered with the linkage's own result as JSON.
 */
#include "input_linkage/module.hpp"

#include "surfaces/page_commands.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::input_linkage {

void InputLinkageModule::install(surfaces::Surfaces& surfaces) {
    // The handlers capture this, so the module has to stay alive and at the same address for as
    // long as the commands can be called.
    auto& commands = surfaces.page_commands;
    commands.provide_now("get_input_device_profile_linkage",
                         [this](const surfaces::CommandInvocation&) -> surfaces::CommandResult {
                             return json::to_value(linkage_.get());
                         });
    commands.provide_now("set_input_device_profile_linkage",
                         [this](const surfaces::CommandInvocation& call) -> surfaces::CommandResult {
                             auto given = surfaces::read_argument<InputDeviceLinkageConfig>(call, "config");
                             // A config that cannot be read ends the command here with the
                             // reader's own error, before the linkage is touched.
                             if (!given) return std::unexpected(std::move(given).error());
                             auto status = linkage_.set(std::move(*given));
                             if (!status) return std::unexpected(surfaces::Json(status.error().message()));
                             return json::to_value(*status);
                         });
    commands.provide_now("disable_input_device_profile_linkage",
                         [this](const surfaces::CommandInvocation&) -> surfaces::CommandResult {
                             auto status = linkage_.disable();
                             if (!status) return std::unexpected(surfaces::Json(status.error().message()));
                             return json::to_value(*status);
                         });
}

}  // namespace orvane::input_linkage
