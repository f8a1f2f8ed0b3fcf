/*
 * Checks the icon images built into the program and their installation into a user's icon theme
 * folder. The installer runs against real files in temporary folders, and its result has two
 * layers: an error when it fails, otherwise a flag telling whether it had to write anything. The
 * tests install, install again and then disturb a file, to show that only missing or differing
 * icons are written. The last test plants special files where an icon belongs and uses inotify to
 * see whether the installer opened what a link leads to.
 */
#include "shell/app_icon.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>

#include "icon_traps.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"

namespace {
using namespace orvane::shell;
namespace fs = std::filesystem;

using orvane::testing_support::read_file_bytes;

// The width and height a PNG's header gives, or 0 x 0 when it is not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
    // Width and height end at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
    // then two 4-byte numbers. The size test comes first, so the later reads stay inside the data.
    if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR") return {0, 0};
    auto big_endian = [&](std::size_t at) {
        std::uint32_t value = 0;
        // The cast keeps bytes above 127 from being sign-extended and flooding the upper bits.
        // Bytes 0, 0, 1, 0 give 256.
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
        return value;
    };
    return {big_endian(16), big_endian(20)};
}

TEST(AppIcon, TheProgramCarriesEveryThemeSizeDrawnFromTheOneDrawing) {
    std::set<int> sizes;
    for (const AppIconImage& image : app_icon_images()) {
        const auto [width, height] = png_size(image.png);
        EXPECT_EQ(width, static_cast<std::uint32_t>(image.size)) << image.size;
        EXPECT_EQ(height, static_cast<std::uint32_t>(image.size)) << image.size;
        sizes.insert(image.size);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
    EXPECT_NE(app_icon_drawing().find("<svg"), std::string_view::npos);
    EXPECT_EQ(kAppIconName, "com.quor.orvane");
}

TEST(AppIcon, TheIconsFolderFollowsXdgDataHome) {
    EXPECT_EQ(*user_icons_dir("/data", "/home/u"), fs::path("/data/icons"));
    // A relative data folder is ignored in favour of the home folder, as if it were unset.
    EXPECT_EQ(*user_icons_dir("relative", "/home/u"), fs::path("/home/u/.local/share/icons"));
    EXPECT_EQ(*user_icons_dir(std::nullopt, "/home/u"), fs::path("/home/u/.local/share/icons"));
    EXPECT_FALSE(user_icons_dir(std::nullopt, std::nullopt));
}

TEST(AppIcon, InstallingPutsEachSizeInTheThemeOnceAndMendsAChangedFile) {
    orvane::platform::fakes::TempDir temp;
    const fs::path icons = temp.path() / "icons";
    auto first = install_user_icon(icons, "com.quor.orvane");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(*first);
    for (const AppIconImage& image : app_icon_images()) {
        const std::string n = std::to_string(image.size);
        const fs::path file = icons / "hicolor" / (n + "x" + n) / "apps/com.quor.orvane.png";
        EXPECT_EQ(read_file_bytes(file), image.png) << file;
        // Other users need read permission too, so a file left with owner-only access would fail
        // here.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::others_read) << file;
    }
    EXPECT_EQ(read_file_bytes(icons / "hicolor/scalable/apps/com.quor.orvane.svg"), app_icon_drawing());

    const fs::path small = icons / "hicolor/16x16/apps/com.quor.orvane.png";
    const auto written = fs::last_write_time(small);
    EXPECT_FALSE(*install_user_icon(icons, "com.quor.orvane"));
    // An unchanged write time shows that the second run left the file alone, and did not merely
    // report so.
    EXPECT_EQ(fs::last_write_time(small), written);

    std::ofstream(small, std::ios::trunc) << "not an icon";
    EXPECT_TRUE(*install_user_icon(icons, "com.quor.orvane"));
    // The first image must be the 16 pixel one, because the damaged file lies in the 16x16 folder.
    EXPECT_EQ(read_file_bytes(small), app_icon_images().front().png);

    // A theme folder that cannot be made is reported.
    const fs::path blocked = temp.path() / "blocked";
    // A plain file stands where the folder should be, so nothing can be created beneath it. The
    // check below is on the outer result, the error, not on the flag inside.
    std::ofstream(blocked) << "a file";
    EXPECT_FALSE(install_user_icon(blocked, "com.quor.orvane"));
}

// Whether anything opened `file` after the watch began.
class OpenWatch {
public:
    // Non-blocking mode lets opened() return at once when no event is waiting, instead of hanging
    // the test.
    explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) >= 0;
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns the descriptor, and a copy would close it a second time.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool watching() const { return watching_; }
    bool opened() const {
        alignas(inotify_event) char events[4096];
        // With no event queued the read fails with -1, which counts as not opened. Reading also
        // consumes the events, so a later call reports only newer ones.
        return ::read(fd_, events, sizeof events) > 0;
    }

private:
    int fd_;
    bool watching_ = false;
};

// Whatever stands where an icon goes is replaced by the icon, and only a plain file of the user's
// is ever read: a FIFO is not waited on, and a link is not followed to what it leads to, however
// large or endless.
TEST(AppIcon, WhatIsNoPlainFileWhereAnIconGoesIsReplacedUnread) {
    using orvane::testing_shell::IconTrap;
    for (const IconTrap trap : {IconTrap::fifo, IconTrap::link_to_large_file, IconTrap::link_to_endless_device}) {
        SCOPED_TRACE(orvane::testing_shell::icon_trap_name(trap));
        orvane::platform::fakes::TempDir temp;
        const fs::path icons = temp.path() / "icons";
        const AppIconImage& image = app_icon_images().front();
        const std::string n = std::to_string(image.size);
        const fs::path file = icons / "hicolor" / (n + "x" + n) / "apps/com.quor.orvane.png";
        const auto behind = orvane::testing_shell::plant_icon_trap(file, trap, temp.path() / "elsewhere");
        ASSERT_TRUE(behind);
        std::optional<OpenWatch> watch;
        if (trap == IconTrap::link_to_large_file) {
            // The watch starts after the trap is planted, because the target must exist by then
            // and opens made while creating it must not count.
            watch.emplace(*behind);
            ASSERT_TRUE(watch->watching());
        }

        auto installed = install_user_icon(icons, "com.quor.orvane");
        ASSERT_TRUE(installed) << installed.error().message();
        EXPECT_TRUE(*installed);
        // The link itself is examined here; fs::status would follow it and accept a link to a
        // regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(read_file_bytes(file), image.png);
        if (watch) {
            EXPECT_FALSE(watch->opened()) << "the link was followed";
            // Asking for the size does not open the file. An unchanged size shows the icon was not
            // written through the link.
            EXPECT_EQ(fs::file_size(*behind), orvane::testing_shell::kLargeFileBytes) << "the file behind it stays";
        }
        EXPECT_FALSE(*install_user_icon(icons, "com.quor.orvane")) << "the icon is current now";
    }
}

}  // namespace
