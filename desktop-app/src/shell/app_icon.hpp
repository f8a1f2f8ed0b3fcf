#pragma once

// The product's icon: one drawing (desktop-app/icons/orvane.svg), carried by the program at the
// sizes desktops ask for, drawn from it at build time. The window program puts it on every window
// and installs it in the user's own icon theme folder, where its desktop entry names it.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_core/app_identity.hpp"
#include "base/error.hpp"

namespace orvane::shell {

struct AppIconImage {
    int size = 0;          // pixels square
    std::string_view png;  // the PNG file's bytes
};

// Every size the program carries, smallest first.
std::span<const AppIconImage> app_icon_images();
// The drawing itself (SVG), for the theme's scalable folder.
std::string_view app_icon_drawing();

// The icon's name in the icon theme, as the desktop entry's Icon= gives it.
inline constexpr std::string_view kAppIconName = app::kAppIdentifier;

// $XDG_DATA_HOME/icons, or ~/.local/share/icons when that is unset or relative.
Result<std::filesystem::path> user_icons_dir(std::optional<std::string> xdg_data_home, std::optional<std::string> home);

// Puts the icon into the hicolor theme under `icons_dir`: each size as
// hicolor/<n>x<n>/apps/<name>.png and the drawing as hicolor/scalable/apps/<name>.svg. A file is
// written only when it is missing or differs, and replaced whole. Returns whether any was written.
Result<bool> install_user_icon(const std::filesystem::path& icons_dir, std::string_view name);

}  // namespace orvane::shell
