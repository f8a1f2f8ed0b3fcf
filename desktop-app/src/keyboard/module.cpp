#include "keyboard/module.hpp"

#include "keyboard/software_remap.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::voice_keyboard {

KeyboardDevices::KeyboardDevices(KeyboardDevicesNeeds needs) : needs_(needs) {}

void KeyboardDevices::install(surfaces::Surfaces&) {}

KeyboardControl::KeyboardControl(KeyboardControlNeeds needs) : needs_(std::move(needs)) {}

void KeyboardControl::install(surfaces::Surfaces& surfaces) {
    surfaces.page_commands.provide_now(
        "get_software_remap_config",
        [remap = needs_.software_remap](const surfaces::CommandInvocation&) -> surfaces::CommandResult {
            return software_remap_state_json(software_remap_state_snapshot(*remap));
        });
}

}  // namespace orvane::voice_keyboard
