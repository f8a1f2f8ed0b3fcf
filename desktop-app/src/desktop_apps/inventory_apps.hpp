#pragma once

// The desktop inventory's kept entries in the form the listing merges with the application
// presets (first of each identity list, the icon's key where the entry has an icon).

#include <memory>

#include "config/desktop_apps.hpp"

namespace orvane::desktop {
class DesktopAppInventory;
}

namespace orvane::desktop_apps {

std::shared_ptr<config::InstalledAppInventory> inventory_installed_apps(
    std::shared_ptr<desktop::DesktopAppInventory> inventory);

}  // namespace orvane::desktop_apps
