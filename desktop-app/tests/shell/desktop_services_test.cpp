// The GIO file watcher and the gdk-pixbuf decoder on real files and real image bytes.

#include "shell/linux/desktop_services.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::shell;
namespace fs = std::filesystem;

// Runs the default main context until `done` holds, with a bound that only catches a hang.
template <class Pred>
bool iterate_until(Pred done) {
    // The steady clock keeps the bound unaffected by changes of the system time. The iterations
    // below do not block, so the loop polls and the deadline is checked even when no event
    // arrives.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    // Asked once more, so a condition met in the last iteration still counts. `done` therefore has
    // to be repeatable.
    return done();
}

TEST(GioFileWatcher, ReportsChangesBelowARecursiveWatchUntilUnwatched) {
    orvane::platform::fakes::TempDir temp;
    fs::create_directories(temp.path() / "logs/old");
    auto watcher = make_gio_file_watcher();
    std::vector<FileChange> changes;
    auto handle =
        watcher->watch({temp.path() / "logs"}, true, [&](const FileChange& change) { changes.push_back(change); });
    ASSERT_TRUE(handle) << handle.error().message();

    // Two levels below the watched directory, so only a recursive watch can report it.
    const fs::path nested = temp.path() / "logs/old/a.log";
    std::ofstream(nested) << "x";
    ASSERT_TRUE(iterate_until([&] {
        for (const auto& c : changes) {
            if (c.kind == "create" && !c.paths.empty() && c.paths[0] == nested.string()) return true;
        }
        return false;
    }));

    // Unwatch first, then clear: reports of the first file must not count against the check below.
    watcher->unwatch(*handle);
    changes.clear();
    std::ofstream(temp.path() / "logs/b.log") << "y";
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(changes.empty());
}

TEST(PixbufImageDecoder, DecodesAPngIntoRgbaRows) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    gdk_pixbuf_fill(pixbuf, 0x10203000);  // RGB 10 20 30, no alpha channel
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    auto decoder = make_pixbuf_image_decoder();
    auto image = decoder->decode(std::string_view(buffer, size));
    // The view passed to decode borrows this buffer, so it is freed after the call.
    g_free(buffer);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    // 3 by 2 pixels of four bytes make 24, with no padding. The pixbuf's own rows are 9 bytes of
    // RGB and may be padded.
    ASSERT_EQ(image->rgba.size(), 3u * 2 * 4);
    EXPECT_EQ(image->rgba.substr(0, 4), std::string("\x10\x20\x30\xff", 4)) << "opaque when it had no alpha";
    EXPECT_FALSE(decoder->decode("not an image"));
}

}  // namespace
