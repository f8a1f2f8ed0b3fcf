// The installed-app inventory against its peers in the same run: a full scan of a 500-entry XDG
// fixture against GLib's own listing of the same folders (g_app_info_get_all), and one icon drawn
// to a 32 px PNG against GdkPixbuf's load at that size and save of the same icon. A program of its
// own: it points the process's XDG folders at the fixture before GLib first reads them.

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "orvane_desktop/app_icons.hpp"
#include "orvane_desktop/desktop_entries.hpp"
#include "png_codec.hpp"

namespace {
namespace fs = std::filesystem;
using namespace orvane::desktop;

constexpr int kInventoryBenchEntries = 500;

// The fixture on disk plus the environment that points at it. The scan benchmark gets the paths
// directly, while GLib finds the same folders through the variables set in the constructor.
struct InventoryBenchDesk {
    fs::path root, data_home, data_dir, bin, icon;
    std::string path_variable;

    InventoryBenchDesk() {
        std::random_device random;
        root = fs::temp_directory_path() / ("orvane-inventory-bench-" + std::to_string(random()));
        data_home = root / "home";
        data_dir = root / "system";
        bin = root / "bin";
        fs::create_directories(data_home / "applications");
        fs::create_directories(data_dir / "applications");
        fs::create_directories(bin);
        fs::create_directories(data_dir / "icons/hicolor/256x256/apps");
        // Odd entries go to the home folder and even ones to the system folder, 250 each. Every
        // tenth is hidden, which makes 50, all of them in the system folder because multiples of
        // ten are even; 450 stay visible.
        for (int i = 0; i < kInventoryBenchEntries; ++i) {
            const auto program = bin / ("bench-app-" + std::to_string(i));
            std::ofstream(program) << "#!/bin/sh\n";
            // The stream above is a temporary that closes at the end of its statement, so the
            // script is complete before it becomes executable. Exec names it without a folder, so
            // it can be found only through PATH.
            fs::permissions(program, fs::perms::owner_all);
            const auto folder = (i % 2 ? data_home : data_dir) / "applications";
            // NoDisplay has to be written before the action's header, since a key belongs to the
            // group it follows.
            std::ofstream(folder / ("bench-app-" + std::to_string(i) + ".desktop"))
                << "[Desktop Entry]\nType=Application\nName=Bench App " << i << "\nComment=An application\n"
                << "Exec=" << program.filename().string() << " %U\nIcon=bench-icon\nCategories=Utility;\n"
                << (i % 10 == 0 ? "NoDisplay=true\n" : "") << "\n[Desktop Action new]\nName=New\nExec=x\n";
        }
        std::vector<std::uint8_t> pixels(256 * 256 * 4);
        // The cast keeps the low byte, so the pattern wraps: byte 36 is 252 and byte 37 is 259 -
        // 256 = 3. The image therefore varies in colour and alpha instead of being one flat area.
        for (std::size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<std::uint8_t>(p * 7);
        std::string png, error;
        png::encode_rgba(256, 256, pixels.data(), png, error);
        icon = data_dir / "icons/hicolor/256x256/apps/bench-icon.png";
        std::ofstream(icon, std::ios::binary) << png;
        path_variable = bin.string() + ":/usr/bin:/bin";
        // Replaces the user's own data folder, so personal entries do not enter GLib's listing.
        setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        // The system folder stays last, as on a desktop: GdkPixbuf finds the MIME database there.
        // Both listings read its applications too.
        setenv("XDG_DATA_DIRS", (data_dir.string() + ":/usr/share").c_str(), 1);
        setenv("PATH", path_variable.c_str(), 1);
    }
    ~InventoryBenchDesk() {
        std::error_code ec;
        // The error_code overload keeps a failed clean-up from throwing out of the destructor.
        fs::remove_all(root, ec);
    }
};

// Built on the first call and removed at program exit. Every benchmark calls this before its own
// work, so the environment is ready whichever one a filter selects first.
InventoryBenchDesk& inventory_bench_desk() {
    static InventoryBenchDesk desk;
    return desk;
}

void BM_InventoryFullScan500(benchmark::State& state) {
    auto& desk = inventory_bench_desk();
    // The same three application folders, in the same order, that GLib derives from the
    // environment, so both sides also pay for the machine's own entries.
    const XdgApplicationRoots roots{
        {desk.data_home / "applications", desk.data_dir / "applications", "/usr/share/applications"}, std::nullopt};
    const DesktopSessionFacts facts{{}, desk.path_variable};
    for (auto _ : state) {
        auto apps = desktop_apps_from_entries(scan_desktop_entries(roots, facts).visible);
        benchmark::DoNotOptimize(apps);
    }
}
BENCHMARK(BM_InventoryFullScan500)->Unit(benchmark::kMillisecond);

void BM_GlibAppInfoGetAll500(benchmark::State& state) {
    // The result is not needed; the call makes sure the environment is set before GLib looks at
    // it.
    inventory_bench_desk();
    for (auto _ : state) {
        int shown = 0;
        GList* all = g_app_info_get_all();
        // GLib's list still contains hidden entries, so they are filtered here to match the
        // visible part used by the scan.
        for (GList* it = all; it; it = it->next) shown += g_app_info_should_show(G_APP_INFO(it->data)) ? 1 : 0;
        g_list_free_full(all, g_object_unref);
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_GlibAppInfoGetAll500)->Unit(benchmark::kMillisecond);

void BM_AppIconTo32PxPng(benchmark::State& state) {
    auto& desk = inventory_bench_desk();
    // Made once outside the loop, so its construction is not part of the measured time.
    auto lookup = make_hicolor_icon_lookup({desk.data_dir});
    const DesktopAppIconSource source{"windows-icon:/bench.desktop", "/bench.desktop", "bench-icon"};
    for (auto _ : state) {
        auto png = render_app_icon_png_bytes(source, *lookup);
        if (!png) state.SkipWithError(png.error().message().c_str());
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_AppIconTo32PxPng)->Unit(benchmark::kMicrosecond);

void BM_GdkPixbufIconTo32PxPng(benchmark::State& state) {
    auto& desk = inventory_bench_desk();
    for (auto _ : state) {
        GError* error = nullptr;
        // Opens the icon by its known path, so this side does no search by icon name.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(desk.icon.c_str(), 32, 32, &error);
        gchar* buffer = nullptr;
        gsize size = 0;
        // Skipped when loading failed, as error is then already set. The final nullptr ends the
        // list of save options.
        if (pixbuf) gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
        // Covers a failed load and a failed save. The pixbuf exists only in the second case, hence
        // the check before it is released.
        if (error) {
            state.SkipWithError(error->message);
            g_error_free(error);
            if (pixbuf) g_object_unref(pixbuf);
            break;
        }
        g_free(buffer);
        if (pixbuf) g_object_unref(pixbuf);
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_GdkPixbufIconTo32PxPng)->Unit(benchmark::kMicrosecond);

}  // namespace
