/*
 * Checks that app icons found by theme name or absolute path come out as 32x32 RGBA PNGs, and that
 * bad sources give errors. Each fixture test writes its own icon theme into a temporary folder and
 * looks icons up there. Results are read back with libpng's simplified interface rather than the
 * project's own decoder, so a fault shared by its encoder and decoder would still show.
 */
#include "orvane_desktop/app_icons.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "desktop_apps_fixture.hpp"

namespace {
using namespace orvane::desktop;
namespace fs = std::filesystem;

// What libpng itself reads back from a file: its header and its RGBA rows.
struct LibpngImage {
    // These defaults are what a test sees when the header cannot be read.
    std::uint32_t width = 0, height = 0;
    int color_type = -1, bit_depth = 0;
    std::vector<std::uint8_t> rgba;
};

// A file with a bad header gives the defaults; one with bad pixel data keeps its header facts but
// has no pixels.
LibpngImage read_back_with_libpng(const fs::path& path) {
    LibpngImage out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    out.width = image.width;
    out.height = image.height;
    // 6 is PNG's number for RGB with alpha; 0 stands for everything else here, not just grey.
    out.color_type = (image.format & PNG_FORMAT_FLAG_ALPHA) && (image.format & PNG_FORMAT_FLAG_COLOR) ? 6 : 0;
    out.bit_depth = (image.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
    // Asks for RGBA output, overwriting the file's own format, so the facts above have to be taken
    // first.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out.rgba.clear();
    return out;
}

DesktopAppIconSource source_named(const std::string& icon) {
    return {"windows-icon:/fixture/app.desktop", "/fixture/app.desktop", icon};
}

class AppIcons : public ::testing::Test {
protected:
    // The order matters: the fixture is written into the folder, and the lookup reads the
    // fixture's paths.
    apps_fixture::FixtureFolder temp;
    apps_fixture::DesktopAppsFixture fixture = apps_fixture::make_desktop_apps_fixture(temp.path);
    std::unique_ptr<IconThemeLookup> lookup = make_hicolor_icon_lookup({fixture.data_home, fixture.data_dir});
};

TEST_F(AppIcons, ThemeIconsComeOutThirtyTwoPixelsRgba) {
    for (const char* name : {"fixture-editor", "fixture-big"}) {
        const auto out = temp.path / (std::string(name) + ".png");
        ASSERT_TRUE(render_app_icon_png(source_named(name), *lookup, out)) << name;
        const auto image = read_back_with_libpng(out);
        EXPECT_EQ(image.width, 32u) << name;
        EXPECT_EQ(image.height, 32u) << name;
        EXPECT_EQ(image.color_type, 6) << name;
        EXPECT_EQ(image.bit_depth, 8) << name;
        // 32 * 32 * 4 bytes.
        ASSERT_EQ(image.rgba.size(), 4096u) << name;
        // Transparent corner, opaque red centre, whichever size the theme held.
        EXPECT_EQ(image.rgba[3], 0) << name;
        const auto* centre = &image.rgba[(16 * 32 + 16) * 4];
        EXPECT_EQ(centre[0], 220) << name;
        EXPECT_EQ(centre[1], 30) << name;
        EXPECT_EQ(centre[3], 255) << name;
    }
}

TEST_F(AppIcons, AbsolutePathsAndFailures) {
    const auto icon_file = fixture.data_dir / "icons/hicolor/32x32/apps/fixture-editor.png";
    EXPECT_TRUE(render_app_icon_png_bytes(source_named(icon_file.string()), *lookup));
    auto missing = render_app_icon_png_bytes(source_named("no-such-icon"), *lookup);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No icon found in /fixture/app.desktop");
    EXPECT_FALSE(render_app_icon_png_bytes(source_named(fixture.data_dir.string()), *lookup));  // a folder

    // A header that claims 100,000 x 100,000 pixels: refused by the decoder's limits.
    std::string bomb = apps_fixture::fixture_icon_png(32);
    // 100,000 as a big-endian 32-bit number, 0x000186A0.
    const std::uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
    // The 8-byte signature and the header chunk's length and type take 16 bytes, so the width
    // starts at 16 and the height at 20.
    bomb.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    bomb.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    // A valid header checksum, so that the side limits, not the checksum, refuse it.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bomb.data() + 12), 17);
    const char crc_bytes[4] = {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
                               static_cast<char>(crc)};
    bomb.replace(29, 4, crc_bytes, 4);
    const auto bomb_file = temp.path / "bomb.png";
    apps_fixture::write_fixture_file(bomb_file, bomb);
    EXPECT_FALSE(render_app_icon_png_bytes(source_named(bomb_file.string()), *lookup));
    const auto broken = temp.path / "broken.png";
    // The signature is right, so the failure has to come from the chunks after it.
    apps_fixture::write_fixture_file(broken, "\x89PNG\r\n\x1a\nnot really");
    EXPECT_FALSE(render_app_icon_png_bytes(source_named(broken.string()), *lookup));

    // The icon itself renders; only the missing parent folder makes this fail, which the error
    // prefix confirms.
    const auto unwritable = temp.path / "no-folder" / "x.png";
    auto written = render_app_icon_png(source_named("fixture-editor"), *lookup, unwritable);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message().starts_with("Failed to write app icon PNG: "));
}

// An icon whose pixels all have alpha 0 would be invisible, so it is taken as having no alpha and
// made opaque, with its colours kept. A single pixel with alpha above 0 turns that rule off.
TEST(AppIconScale, AllZeroAlphaBecomesOpaque) {
    std::vector<std::uint8_t> clear(64 * 64 * 4, 0);
    for (std::size_t i = 0; i < clear.size(); i += 4) clear[i + 2] = 200;
    const auto out = scale_app_icon(64, 64, clear);
    ASSERT_EQ(out.rgba.size(), 4096u);
    EXPECT_EQ(out.rgba[2], 200);
    EXPECT_EQ(out.rgba[3], 255);
    std::vector<std::uint8_t> half(16 * 16 * 4, 0);
    half[3] = 128;  // one pixel with alpha: the rest stays transparent
    const auto kept = scale_app_icon(16, 16, half);
    EXPECT_EQ(kept.rgba[3], 128);
    // Alpha of the fifth pixel in the top row, away from the one that was set.
    EXPECT_EQ(kept.rgba[4 * 4 + 3], 0);
}

}  // namespace
