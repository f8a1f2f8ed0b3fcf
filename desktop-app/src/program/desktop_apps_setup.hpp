#pragma once

// The program's one inventory of installed applications: made once, kept in the registry for the
// neighbours that resolve its icons, and listed to the pages through `list_keyflow_desktop_apps`.

#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"

namespace orvane::surfaces {
class PageCommandDispatcher;
}
namespace orvane::desktop {
class DesktopAppInventory;
class IconThemeLookup;
}  // namespace orvane::desktop

namespace orvane::app {

// `icon_theme` draws the icons; without one (the headless program) the hicolor theme of the XDG
// folders is read directly.
std::shared_ptr<desktop::DesktopAppInventory> install_desktop_app_inventory(
    StateRegistry& registry, surfaces::PageCommandDispatcher& dispatcher, Runtime& runtime,
    std::shared_ptr<desktop::IconThemeLookup> icon_theme);

}  // namespace orvane::app
