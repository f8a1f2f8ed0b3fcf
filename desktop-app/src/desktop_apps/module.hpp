#pragma once

// The installed applications as the program installs them: its one inventory of the desktop's
// applications, listed to the pages through "list_keyflow_desktop_apps" beside the common
// application presets, in the form the keyflow editor offers them, and their icons drawn into the
// cache through "resolve_keyflow_desktop_app_icon".
//
//     desktop_apps::DesktopAppsModule apps({.runtime = runtime, .icon_theme = icons,
//                                           .app_presets = desktop_apps::embedded_common_app_catalog(),
//                                           .directories = directories});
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
namespace orvane::platform {
class AppDirectories;
}

namespace orvane::desktop_apps {

struct DesktopAppsNeeds {
    // The listing reads the desktop files on its blocking executor.
    Runtime& runtime;
    // Draws the applications' icons.
    std::shared_ptr<desktop::IconThemeLookup> icon_theme;
    // The common applications offered beside the installed ones.
    std::shared_ptr<const config::CommonAppPresetCatalog> app_presets;
    // Its cache folder holds the drawn icons.
    std::shared_ptr<const platform::AppDirectories> directories;
};

class DesktopAppsModule {
public:
    // Makes the inventory over the XDG application folders.
    explicit DesktopAppsModule(DesktopAppsNeeds needs);

    std::shared_ptr<desktop::DesktopAppInventory> inventory() const { return inventory_; }

    // Provides "list_keyflow_desktop_apps" and "resolve_keyflow_desktop_app_icon".
    void install(surfaces::Surfaces& surfaces);

private:
    Runtime& runtime_;
    std::shared_ptr<const config::CommonAppPresetCatalog> app_presets_;
    std::shared_ptr<const platform::AppDirectories> directories_;
    std::shared_ptr<desktop::DesktopAppInventory> inventory_;
};

}  // namespace orvane::desktop_apps
