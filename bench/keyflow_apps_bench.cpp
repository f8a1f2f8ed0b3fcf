// The keyflow editor's application listing (the common presets merged with the installed
// applications, with the availability of the presets none represents) against the inventory's
// bare listing of the same 200-entry XDG fixture, in one run. A program of its own: it points the
// process's XDG folders and PATH at the fixture before the inventory first reads them.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/desktop_apps.hpp"
#include "desktop_apps/common_app_catalog.hpp"
#include "desktop_apps/inventory_apps.hpp"
#include "orvane_desktop/app_icons.hpp"
#include "orvane_desktop/app_inventory_service.hpp"

namespace {
namespace fs = std::filesystem;

// Split evenly by the constructor: even numbers go to the system folder and odd ones to the
// user's, 100 each. The two presets it adds come on top of these.
constexpr int kKeyflowAppsBenchEntries = 200;

// Owns the fixture on disk: the constructor writes it and points the environment at it, and the
// destructor deletes it. The environment variables are not restored.
struct KeyflowAppsBenchDesk {
    fs::path root, data_home, data_dir, bin;

    KeyflowAppsBenchDesk() {
        std::random_device random;
        // The random suffix keeps two runs at the same time, or the leftovers of an aborted one,
        // from sharing a folder.
        root = fs::temp_directory_path() / ("orvane-keyflow-apps-bench-" + std::to_string(random()));
        data_home = root / "home";
        data_dir = root / "system";
        bin = root / "bin";
        fs::create_directories(data_home / "applications");
        fs::create_directories(data_dir / "applications");
        fs::create_directories(bin);
        for (int i = 0; i < kKeyflowAppsBenchEntries; ++i) {
            const auto program = bin / ("bench-app-" + std::to_string(i));
            // The temporary stream closes the file at the end of this statement, before its
            // permissions change.
            std::ofstream(program) << "#!/bin/sh\n";
            // A new file isn't executable, and a search of PATH for programs would pass over it.
            fs::permissions(program, fs::perms::owner_all);
            const auto folder = (i % 2 ? data_home : data_dir) / "applications";
            std::ofstream(folder / ("bench-app-" + std::to_string(i) + ".desktop"))
                << "[Desktop Entry]\nType=Application\nName=Bench App " << i << "\nExec=" << program.filename().string()
                << " %U\nIcon=bench-icon\n";
        }
        // Two presets are installed, as on a desktop with a browser and an editor.
        for (const char* name : {"chrome", "code"}) {
            std::ofstream(bin / name) << "#!/bin/sh\n";
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        std::ofstream(data_dir / "applications/google-chrome.desktop")
            << "[Desktop Entry]\nType=Application\nName=Google Chrome\nExec=chrome %U\n";
        std::ofstream(data_dir / "applications/code.desktop")
            << "[Desktop Entry]\nType=Application\nName=Visual Studio Code\nExec=code %F\n";
        // The last argument of 1 replaces a value already set, so the real desktop's folders don't
        // get into the listing.
        setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        setenv("XDG_DATA_DIRS", data_dir.c_str(), 1);
        // The fixture's folder comes first, so its `chrome` and `code` are found ahead of
        // installed programs of the same name.
        setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    ~KeyflowAppsBenchDesk() {
        std::error_code ec;
        // The error code form doesn't throw on a failed removal, which in a destructor would end
        // the program.
        fs::remove_all(root, ec);
    }
};

// Built on the first call and deleted at program exit, so both benchmarks read the same files.
KeyflowAppsBenchDesk& keyflow_apps_bench_desk() {
    static KeyflowAppsBenchDesk desk;
    return desk;
}

std::shared_ptr<orvane::desktop::DesktopAppInventory> keyflow_apps_bench_inventory() {
    // Called first so that the environment is set before the inventory exists. It also makes the
    // desk the older static, so the inventory is destroyed before the files are.
    keyflow_apps_bench_desk();
    static const auto inventory = std::make_shared<orvane::desktop::DesktopAppInventory>(
        orvane::desktop::xdg_desktop_app_discovery([](const std::string&) {}),
        orvane::desktop::make_hicolor_icon_lookup({keyflow_apps_bench_desk().data_dir}));
    return inventory;
}

void BM_InventoryBareListing200(benchmark::State& state) {
    const auto inventory = keyflow_apps_bench_inventory();
    for (auto _ : state) {
        auto apps = inventory->cached_desktop_apps();
        if (!apps) state.SkipWithError(apps.error().message().c_str());
        benchmark::DoNotOptimize(apps);
    }
}
BENCHMARK(BM_InventoryBareListing200)->Unit(benchmark::kMicrosecond);

// Lists through the same shared inventory as the bare benchmark, so the extra time is that of the
// adapter and the merge with the catalog. Both of those objects are made before the loop.
void BM_KeyflowDesktopAppListing200(benchmark::State& state) {
    const auto installed = orvane::desktop_apps::inventory_installed_apps(keyflow_apps_bench_inventory());
    const auto catalog = orvane::desktop_apps::embedded_common_app_catalog();
    for (auto _ : state) {
        auto list = orvane::config::list_keyflow_desktop_apps(*installed, *catalog);
        if (!list) state.SkipWithError(list.error().message().c_str());
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_KeyflowDesktopAppListing200)->Unit(benchmark::kMicrosecond);

}  // namespace
