#include "shortcut/module.hpp"

#include "shortcut/shortcut_page_commands.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::shortcut {

ShortcutModule::ShortcutModule(ShortcutNeeds needs) : needs_(std::move(needs)) {}

void ShortcutModule::install(surfaces::Surfaces& surfaces) {
    install_shortcut_page_commands(surfaces.page_commands, needs_.service, needs_.configured_actions);
    surfaces.setup.reconcile_global_shortcuts = [service = needs_.service]() -> Result<void> {
        service->post_reconcile();
        return {};
    };
}

}  // namespace orvane::shortcut
