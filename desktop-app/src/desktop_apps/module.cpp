/*
 * Gives the pages two commands: one lists the installed applications together with the common
 * presets, the other turns an icon key into the path of a drawn icon. Both do their work in a
 * blocking job and share one inventory, which the handlers own jointly with the module. An adapter
 * copies the inventory's entries into the records the config code works on, so that code depends
 * only on an interface. The commands exist for the pages once install has run.
 */
#include "desktop_apps/module.hpp"

#include "base/logging.hpp"
#include "config/desktop_apps.hpp"
#include "desktop_apps/inventory_apps.hpp"
#include "desktop_apps/keyflow_app_icons.hpp"
#include "platform/directories.hpp"
#include "orvane_desktop/app_inventory_service.hpp"
#include "surfaces/blocking_job.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::desktop_apps {
namespace {

constexpr std::string_view kDesktopAppsLog = "app_lib::desktop_apps";

// The inventory's entries in the form the settings merge with the application presets.
class InventoryInstalledApps final : public config::InstalledAppInventory {
public:
    explicit InventoryInstalledApps(std::shared_ptr<desktop::DesktopAppInventory> inventory)
        : inventory_(std::move(inventory)) {}

    // A failed discovery is returned as an error, so a caller can tell it from a desktop that has
    // no applications. Otherwise there is one record per application, in the list's order.
    Result<std::vector<config::InstalledDesktopApp>> installed_desktop_apps() override {
        // Read from the shared list: only these members are copied, not the icons' sources.
        const auto apps = ORVANE_TRY(inventory_->shared_desktop_apps());
        std::vector<config::InstalledDesktopApp> out;
        out.reserve(apps->size());
        for (const auto& app : *apps) {
            config::InstalledDesktopApp& entry = out.emplace_back();
            entry.id = app.id;
            entry.label = app.name;
            entry.macos_bundle_ids = app.appIdentity.macosBundleIds;
            entry.macos_app_names = app.appIdentity.macosAppNames;
            entry.windows_exes = app.appIdentity.windowsExes;
            entry.windows_app_user_model_ids = app.appIdentity.windowsAppUserModelIds;
            entry.display_name = app.appIdentity.displayName;
            if (app.icon) entry.icon_cache_key = app.icon->cacheKey;
        }
        return out;
    }

private:
    std::shared_ptr<desktop::DesktopAppInventory> inventory_;
};

}  // namespace

// Returns the interface type, so the adapter class stays private to this source. Each call makes a
// new adapter, but adapters made from the same inventory share it.
std::shared_ptr<config::InstalledAppInventory> inventory_installed_apps(
    std::shared_ptr<desktop::DesktopAppInventory> inventory) {
    return std::make_shared<InventoryInstalledApps>(std::move(inventory));
}

DesktopAppsModule::DesktopAppsModule(DesktopAppsNeeds needs)
    : runtime_(needs.runtime),
      app_presets_(std::move(needs.app_presets)),
      directories_(std::move(needs.directories)),
      inventory_(std::make_shared<desktop::DesktopAppInventory>(
          desktop::xdg_desktop_app_discovery(
              [](const std::string& warning) { ORVANE_LOG_WARN(kDesktopAppsLog, "[DesktopApps] {}", warning); }),
          std::move(needs.icon_theme))) {}

// The returned function holds shared pointers and not the module, so it may be called after the
// module is gone. It lists on the thread that calls it, unlike the page command, which moves the
// work to a blocking job.
DesktopAppsModule::Listing DesktopAppsModule::desktop_app_listing() const {
    return [installed = inventory_installed_apps(inventory_), presets = app_presets_] {
        return config::list_keyflow_desktop_apps(*installed, *presets);
    };
}

// The handlers capture shared pointers to all they use except the runtime, which is captured by
// reference and must outlive the registered commands.
void DesktopAppsModule::install(surfaces::Surfaces& surfaces) {
    auto installed = inventory_installed_apps(inventory_);
    auto presets = app_presets_;
    surfaces.page_commands.provide_task(
        "list_keyflow_desktop_apps",
        [installed, presets, &runtime = runtime_](surfaces::CommandInvocation, surfaces::ReplyFn reply) {
            surfaces::reply_from_blocking_job(
                runtime, "Desktop app discovery", std::move(reply), [installed, presets]() -> surfaces::CommandResult {
                    auto list = config::list_keyflow_desktop_apps(*installed, *presets);
                    if (!list) return std::unexpected(surfaces::Json(list.error().message()));
                    // Each row in its field order, not as a value tree sorts it.
                    return surfaces::written_in_order(config::write_keyflow_desktop_apps(*list));
                });
        });
    surfaces.page_commands.provide_task(
        "resolve_keyflow_desktop_app_icon",
        [inventory = inventory_, presets, directories = directories_, &runtime = runtime_](
            surfaces::CommandInvocation call, surfaces::ReplyFn reply) {
            // The argument is read before a job is queued, so a call with a missing or unreadable
            // key is answered at once.
            auto key = surfaces::read_argument<std::string>(call, "iconCacheKey");
            if (!key) return reply(std::unexpected(key.error()));
            surfaces::reply_from_blocking_job(
                runtime, "Desktop app icon", std::move(reply),
                [inventory, presets, directories, key = std::move(*key)]() -> surfaces::CommandResult {
                    auto path = resolve_keyflow_desktop_app_icon(*inventory, *presets, directories->cache_dir(), key);
                    if (!path) return std::unexpected(surfaces::Json(path.error().message()));
                    // No icon is answered as null and not as an error, so the page can tell a key
                    // without an icon from a failed drawing.
                    if (!*path) return surfaces::Json(nullptr);
                    return surfaces::Json(std::move(**path));
                });
        });
}

}  // namespace orvane::desktop_apps
