/*
 * Turns the icon named by an application into a small square PNG of fixed size. A name that is an
 * absolute path is used directly, and other names are searched in the icon folders of the data
 * directories. The file found is read within a size cap, decoded, averaged down or repeated up to
 * the fixed side, and encoded again. The result is returned as bytes or written to a file, and
 * each step that fails ends the work with its own message.
 */
#include "orvane_desktop/app_icons.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/environment.hpp"
#include "png_codec.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file answers false instead of throwing, so the search simply moves on to
// the next candidate.
bool regular_file_within_cap(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto size = fs::file_size(path, ec);
    return !ec && size <= kMaxAppIconFileBytes;
}

// The size is measured again because the file may have changed since the lookup accepted it. A
// file that cannot be opened, or that became shorter than the measured size, leaves the stream
// failed and is reported as a read error.
Result<std::string> read_icon_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail("read app icon " + path.string() + ": " + ec.message());
    if (size > kMaxAppIconFileBytes) return fail("app icon " + path.string() + " is larger than the icon cap");
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in) return fail("read app icon " + path.string());
    return bytes;
}

// Looks only for PNG files, in the hicolor theme and then in pixmaps; it reads no theme index and
// no other theme.
class HicolorIconLookup final : public IconThemeLookup {
public:
    explicit HicolorIconLookup(std::vector<fs::path> data_dirs) : data_dirs_(std::move(data_dirs)) {}

    std::optional<fs::path> find_icon_file(const std::string& icon_name, int size) override {
        // A slash would let the name step out of the icon folders.
        if (icon_name.empty() || icon_name.find('/') != std::string::npos) return std::nullopt;
        // The wanted size, then larger ones (scaled down well), then smaller ones.
        const int sizes[] = {size, 48, 64, 96, 128, 256, 512, 24, 22, 16};
        const std::string file = icon_name + ".png";
        // Size is the outer loop, so the wanted size in a later directory beats another size in an
        // earlier one. The directory order decides only between files of the same size.
        for (int side : sizes) {
            const auto folder = std::to_string(side) + "x" + std::to_string(side);
            for (const auto& dir : data_dirs_) {
                auto candidate = dir / "icons" / "hicolor" / folder / "apps" / file;
                if (regular_file_within_cap(candidate)) return candidate;
            }
        }
        for (const auto& dir : data_dirs_) {
            auto candidate = dir / "pixmaps" / file;
            if (regular_file_within_cap(candidate)) return candidate;
        }
        return std::nullopt;
    }

private:
    std::vector<fs::path> data_dirs_;
};

}  // namespace

std::unique_ptr<IconThemeLookup> make_hicolor_icon_lookup(std::vector<fs::path> data_dirs) {
    return std::make_unique<HicolorIconLookup>(std::move(data_dirs));
}

// The user's own directory comes first, so its icon wins over a system one of equal size. A
// relative XDG_DATA_HOME is ignored in favour of HOME.
std::vector<fs::path> xdg_icon_data_dirs_from_environment() {
    std::vector<fs::path> dirs;
    if (auto home = platform::env_var("XDG_DATA_HOME"); home && fs::path(*home).is_absolute()) {
        dirs.emplace_back(*home);
    } else if (auto user = platform::env_var("HOME")) {
        dirs.push_back(fs::path(*user) / ".local/share");
    }
    const std::string list = platform::env_var("XDG_DATA_DIRS").value_or("/usr/local/share/:/usr/share/");
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        // Empty and relative pieces are dropped: "/a::b:/c" gives "/a" and "/c".
        if (end > start && fs::path(list.substr(start, end - start)).is_absolute())
            dirs.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

// Each output pixel is the average of the block of source pixels it covers. The picture is
// stretched to the square, so its proportions are not kept. A zero side or a buffer too short for
// the stated size gives a fully transparent icon.
AppIconPixels scale_app_icon(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
    constexpr std::uint32_t side = kAppIconSide;
    AppIconPixels out;
    out.rgba.assign(side * side * 4, 0);
    if (width == 0 || height == 0 || rgba.size() < std::uint64_t{width} * height * 4) return out;
    bool any_alpha = false;
    for (std::size_t i = 3; i < rgba.size() && !any_alpha; i += 4) any_alpha = rgba[i] != 0;
    // An image without alpha is drawn opaque: every pixel weighs 255.
    const std::uint32_t alpha_mask = any_alpha ? 0 : 255;
    for (std::uint32_t oy = 0; oy < side; ++oy) {
        // The source rows and columns this output pixel covers (at least one of each).
        const std::uint64_t y0 = std::uint64_t{oy} * height / side;
        // With 48 source rows and a side of 32, output row 0 takes row 0 and output row 1 takes
        // rows 1 and 2. With 16 source rows both bounds can be equal, and the minimum of one row
        // makes neighbouring output rows repeat it instead of dividing by zero.
        const std::uint64_t y1 = std::max<std::uint64_t>(y0 + 1, std::uint64_t{oy + 1} * height / side);
        for (std::uint32_t ox = 0; ox < side; ++ox) {
            const std::uint64_t x0 = std::uint64_t{ox} * width / side;
            const std::uint64_t x1 = std::max<std::uint64_t>(x0 + 1, std::uint64_t{ox + 1} * width / side);
            std::uint64_t r = 0, g = 0, b = 0, a = 0;
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint8_t* p = &rgba[(y * width + x0) * 4];
                const std::uint8_t* const end = p + (x1 - x0) * 4;
                // One row of the block in 32-bit sums: at most 16,384 / 32 = 512 pixels of 255 x 255 each.
                std::uint32_t rr = 0, gg = 0, bb = 0, aa = 0;
                for (; p != end; p += 4) {
                    // Colours are weighted by alpha so that the hidden colour of transparent
                    // pixels does not darken the edges. The mask turns every alpha into 255 for an
                    // image without alpha and changes nothing for the others.
                    const std::uint32_t alpha = p[3] | alpha_mask;
                    rr += p[0] * alpha;
                    gg += p[1] * alpha;
                    bb += p[2] * alpha;
                    aa += alpha;
                }
                // The block totals need 64 bits: a full row reaches 33,292,800, and 512 such rows
                // pass 17 thousand million.
                r += rr;
                g += gg;
                b += bb;
                a += aa;
            }
            const std::uint64_t n = (y1 - y0) * (x1 - x0);
            auto* q = &out.rgba[(std::size_t{oy} * side + ox) * 4];
            // Colour is divided by the alpha sum and alpha by the pixel count, each rounded to
            // nearest. One opaque red and one clear pixel give red (65025 + 127) / 255 = 255 and
            // alpha (255 + 1) / 2 = 128. A fully clear block keeps its zeros.
            if (a > 0) {
                q[0] = static_cast<std::uint8_t>((r + a / 2) / a);
                q[1] = static_cast<std::uint8_t>((g + a / 2) / a);
                q[2] = static_cast<std::uint8_t>((b + a / 2) / a);
            }
            q[3] = static_cast<std::uint8_t>((a + n / 2) / n);
        }
    }
    return out;
}

// An absolute path that is missing or over the cap is an error at once; the theme folders are not
// tried for it.
Result<std::string> render_app_icon_png_bytes(const DesktopAppIconSource& source, IconThemeLookup& lookup) {
    const fs::path named(source.iconName);
    std::optional<fs::path> file;
    if (named.is_absolute()) {
        if (regular_file_within_cap(named)) file = named;
    } else {
        file = lookup.find_icon_file(source.iconName, kAppIconSide);
    }
    if (!file) return fail("No icon found in " + source.sourcePath.string());
    const auto bytes = ORVANE_TRY(read_icon_file(*file));
    png::Image image;
    std::string error;
    if (!png::decode_rgba(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), image, error))
        return fail("Decode app icon " + file->string() + ": " + error);
    const auto pixels = scale_app_icon(image.width, image.height, image.pixels);
    std::string png_bytes;
    if (!png::encode_rgba(kAppIconSide, kAppIconSide, pixels.rgba.data(), png_bytes, error))
        return fail("Write app icon PNG data: " + error);
    return png_bytes;
}

Result<void> render_app_icon_png(const DesktopAppIconSource& source, IconThemeLookup& lookup,
                                 const fs::path& destination) {
    // The image is complete before the destination is opened, so a failed lookup or decode does
    // not truncate an icon already there.
    const auto bytes = ORVANE_TRY(render_app_icon_png_bytes(source, lookup));
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) return fail("Failed to write app icon PNG: " + std::generic_category().message(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the test after it also catches a write that fails
    // only at that point, as on a full disk.
    out.close();
    if (!out) return fail("Failed to write app icon PNG: " + std::generic_category().message(errno));
    return {};
}

}  // namespace orvane::desktop
