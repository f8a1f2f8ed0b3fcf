#pragma once

// The installed applications as the program installs them: its one inventory of the desktop's
// applications, listed to the pages through "list_keyflow_desktop_apps" in the form the keyflow
// editor offers them.
//
//     desktop_apps::DesktopAppsModule apps({.runtime = runtime, .icon_theme = icons});
//     apps.install(surface_tables);

#include <memory>

#include "base/runtime.hpp"

namespace orvane::desktop {
class DesktopAppInventory;
class IconThemeLookup;
}  // namespace orvane::desktop
namespace orvane::surfaces {
struct Surfaces;
}
namespace orvane::config {
class CommonAppPresetCatalog;
}

namespace orvane::desktop_apps {

struct DesktopAppsNeeds {
    // The listing reads the desktop files on its blocking executor.
    Runtime& runtime;
    // Draws the applications' icons.
    std::shared_ptr<desktop::IconThemeLookup> icon_theme;
    // The common applications offered beside the installed ones.
    std::shared_ptr<const config::CommonAppPresetCatalog> app_presets;
};

class DesktopAppsModule {
public:
    // Makes the inventory over the XDG application folders.
    explicit DesktopAppsModule(DesktopAppsNeeds needs);

    std::shared_ptr<desktop::DesktopAppInventory> inventory() const { return inventory_; }

    // Provides "list_keyflow_desktop_apps".
    void install(surfaces::Surfaces& surfaces);

private:
    Runtime& runtime_;
    std::shared_ptr<const config::CommonAppPresetCatalog> app_presets_;
    std::shared_ptr<desktop::DesktopAppInventory> inventory_;
};

}  // namespace orvane::desktop_apps
