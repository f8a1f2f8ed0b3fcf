/*
 * Keeps the floater's command parts from construction and passes them on when install registers
 * the page commands on the surfaces.
 */
#include "shortcut_flows/module.hpp"

#include "surfaces/surfaces.hpp"

namespace orvane::shortcut_flows {

ShortcutFlowsModule::ShortcutFlowsModule(ShortcutFlowsNeeds needs) : needs_(std::move(needs)) {}

void ShortcutFlowsModule::install(surfaces::Surfaces& surfaces) {
    install_voice_floater_page_commands(surfaces.page_commands, needs_.floater);
}

}  // namespace orvane::shortcut_flows
