#pragma once

// An installed application's icon as a 32 x 32 RGBA PNG. The icon theme only says which file
// holds the icon; the file is read within a size cap and decoded by our own capped PNG decoder,
// so a hostile icon costs at most the decoder's limits and ends as an error, never as the
// listing's failure.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orvane_desktop/app_inventory.hpp"

namespace orvane::desktop {

inline constexpr int kAppIconSide = 32;
// An icon file larger than this is not read.
inline constexpr std::uintmax_t kMaxAppIconFileBytes = 8 * 1024 * 1024;

// Which file of the icon theme draws `icon_name` best at `size` pixels (PNG files only).
class IconThemeLookup {
public:
    virtual ~IconThemeLookup() = default;
    virtual std::optional<std::filesystem::path> find_icon_file(const std::string& icon_name, int size) = 0;
};

// The lookup without a toolkit: the hicolor theme and the pixmaps folder under `data_dirs`
// (each a "share" folder), nearest size first. The window program uses GTK's icon theme instead.
std::unique_ptr<IconThemeLookup> make_hicolor_icon_lookup(std::vector<std::filesystem::path> data_dirs);
// $XDG_DATA_HOME, then each of $XDG_DATA_DIRS.
std::vector<std::filesystem::path> xdg_icon_data_dirs_from_environment();

// 32 x 32 pixels, 8-bit RGBA, rows top to bottom (4096 bytes).
struct AppIconPixels {
    std::vector<std::uint8_t> rgba;
};

// Scales any RGBA image to 32 x 32 (area average over premultiplied colour); an image whose every
// alpha is 0 comes out opaque.
AppIconPixels scale_app_icon(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);

// The PNG bytes of the source's icon: an absolute Icon= path must be a regular file under the
// cap, a name goes through `lookup`. "No icon found in <desktop entry>" when there is none.
Result<std::string> render_app_icon_png_bytes(const DesktopAppIconSource& source, IconThemeLookup& lookup);
// The same, written to `destination` (its folder already exists).
Result<void> render_app_icon_png(const DesktopAppIconSource& source, IconThemeLookup& lookup,
                                 const std::filesystem::path& destination);

}  // namespace orvane::desktop
