#include "shell/app_icon.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>

#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"

namespace {
using namespace orvane::shell;
namespace fs = std::filesystem;

using orvane::testing_support::read_file_bytes;

// The width and height a PNG's header gives, or 0 x 0 when it is not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
    if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR") return {0, 0};
    auto big_endian = [&](std::size_t at) {
        std::uint32_t value = 0;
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
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::others_read) << file;
    }
    EXPECT_EQ(read_file_bytes(icons / "hicolor/scalable/apps/com.quor.orvane.svg"), app_icon_drawing());

    const fs::path small = icons / "hicolor/16x16/apps/com.quor.orvane.png";
    const auto written = fs::last_write_time(small);
    EXPECT_FALSE(*install_user_icon(icons, "com.quor.orvane"));
    EXPECT_EQ(fs::last_write_time(small), written);

    std::ofstream(small, std::ios::trunc) << "not an icon";
    EXPECT_TRUE(*install_user_icon(icons, "com.quor.orvane"));
    EXPECT_EQ(read_file_bytes(small), app_icon_images().front().png);

    // A theme folder that cannot be made is reported.
    const fs::path blocked = temp.path() / "blocked";
    std::ofstream(blocked) << "a file";
    EXPECT_FALSE(install_user_icon(blocked, "com.quor.orvane"));
}

}  // namespace
