// The window's icon theme on a real display: GTK finds a fixture theme's icons, asked from a
// worker thread while the main loop runs, and the inventory draws them as 32 px PNGs.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "desktop_apps_fixture.hpp"
#include "orvane_desktop/app_icons.hpp"
#include "platform/main_thread.hpp"
#include "platform/process.hpp"
#include "platform/testing/xvfb.hpp"
#include "png_codec.hpp"
#include "shell/app_icon_theme.hpp"

namespace {
using namespace orvane::desktop;

TEST(GtkAppIconTheme, FindsTheFixtureThemesIconsFromAWorkerThread) {
    // A private X server, started for this test, gives GTK a display that holds no windows of the
    // user's session.
    auto spawner = orvane::platform::make_process_spawner();
    auto xvfb = orvane::testing_x::start_xvfb(*spawner);
    ASSERT_TRUE(xvfb) << "Xvfb did not start";
    apps_fixture::FixtureFolder temp;
    const auto fixture = apps_fixture::make_desktop_apps_fixture(temp.path);
    // The environment is set before gtk_init_check because GTK opens the display named by DISPLAY
    // there, and GLib keeps the XDG data directories once it has looked them up.
    setenv("DISPLAY", xvfb->display.c_str(), 1);
    setenv("XDG_DATA_HOME", fixture.data_home.c_str(), 1);
    setenv("XDG_DATA_DIRS", (fixture.data_dirs() + ":/usr/share").c_str(), 1);
    orvane::testing_x::forgo_desktop_buses();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    auto lookup = orvane::shell::make_gtk_icon_theme_lookup(orvane::platform::make_main_loop_poster());
    std::atomic<bool> done{false};
    // Both results start as failures, so an icon the worker did not draw fails the assertion
    // below. The worker writes these plain variables, and they are read again only after the join.
    orvane::Result<std::string> editor = orvane::fail("not drawn"), big = orvane::fail("not drawn");
    std::optional<std::filesystem::path> missing;
    std::thread worker([&] {
        editor = render_app_icon_png_bytes({"windows-icon:/a.desktop", "/a.desktop", "fixture-editor"}, *lookup);
        big = render_app_icon_png_bytes({"windows-icon:/b.desktop", "/b.desktop", "fixture-big"}, *lookup);
        missing = lookup->find_icon_file("fixture-no-such-icon", 32);
        done = true;
    });
    // The lookup was given a poster to the main loop, so this thread keeps the loop turning while
    // the worker asks. Joining first could leave the worker waiting on a loop that nobody runs.
    // FALSE makes an iteration return when no event is ready, so the flag and the limit are
    // checked again.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
    worker.join();

    for (const auto* drawn : {&editor, &big}) {
        ASSERT_TRUE(*drawn) << drawn->error().message();
        png::Image image;
        std::string error;
        ASSERT_TRUE(
            png::decode_rgba(reinterpret_cast<const std::uint8_t*>((*drawn)->data()), (*drawn)->size(), image, error));
        EXPECT_EQ(image.width, 32u);
        EXPECT_EQ(image.height, 32u);
        // A pixel takes four bytes, so row 16, column 16 of a 32 px wide image starts at (16 * 32
        // + 16) * 4 = 2112. Index 3 is the alpha of the top left pixel: the corner must stay
        // transparent.
        EXPECT_EQ(image.pixels[(16 * 32 + 16) * 4], 220);
        EXPECT_EQ(image.pixels[3], 0);
    }
    EXPECT_FALSE(missing);
    xvfb->stop();
}

}  // namespace
