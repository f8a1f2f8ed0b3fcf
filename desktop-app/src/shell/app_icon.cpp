#include "shell/app_icon.hpp"

#include <system_error>

#include "platform/files.hpp"

namespace orvane::shell {
namespace fs = std::filesystem;

// Made at build time from the drawing (app_icon_images.cpp beside the build's PNGs).
std::span<const AppIconImage> embedded_app_icon_images();
std::string_view embedded_app_icon_drawing();

std::span<const AppIconImage> app_icon_images() { return embedded_app_icon_images(); }
std::string_view app_icon_drawing() { return embedded_app_icon_drawing(); }

Result<fs::path> user_icons_dir(std::optional<std::string> xdg_data_home, std::optional<std::string> home) {
    if (xdg_data_home && fs::path(*xdg_data_home).is_absolute()) return fs::path(*xdg_data_home) / "icons";
    if (home && fs::path(*home).is_absolute()) return fs::path(*home) / ".local/share/icons";
    return fail("no home directory for the icon");
}

namespace {

// Writes `bytes` to `file` unless it holds them already; whether it wrote. What is there is
// looked at only when it is a plain file of the user's no longer than the icon: a link is not
// followed and a FIFO is not waited on (either would let anything else under the name hold or
// swell the install), and whatever else stands there is replaced.
Result<bool> write_icon_file(const fs::path& file, std::string_view bytes) {
    if (auto current = platform::read_file_written_by_user_alone(file, bytes.size()); current && *current == bytes)
        return false;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
    // Icons are read by the desktop's own programs: the usual mode of a shared data file.
    auto replaced = platform::replace_file_atomically(file, bytes, ".icon.", 0644u);
    if (!replaced) return fail("cannot write " + file.string() + ": " + replaced.error().message());
    return true;
}

}  // namespace

Result<bool> install_user_icon(const fs::path& icons_dir, std::string_view name) {
    const fs::path theme = icons_dir / "hicolor";
    bool wrote = false;
    for (const AppIconImage& image : app_icon_images()) {
        const std::string size = std::to_string(image.size);
        auto written = write_icon_file(theme / (size + "x" + size) / "apps" / (std::string(name) + ".png"), image.png);
        if (!written) return std::unexpected(written.error());
        wrote = wrote || *written;
    }
    auto written = write_icon_file(theme / "scalable/apps" / (std::string(name) + ".svg"), app_icon_drawing());
    if (!written) return std::unexpected(written.error());
    return wrote || *written;
}

}  // namespace orvane::shell
