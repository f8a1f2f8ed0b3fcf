/*
 * Maps a delivery surface id to the names its desktop application goes by, and tests a frontmost
 * application against those names. The lookup builds a new value on each call and nothing is
 * shared, so `matches` depends only on that value and the application given.
 */
#include "delivery/desktop_surface_identity.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace orvane::delivery {
namespace {

bool any_ascii_case_equal(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return utf8::ascii_case_equal(n, name); });
}

}  // namespace

bool DesktopSurfaceAppIdentity::matches(const desktop::FrontmostApp& app) const {
    if (app.platform == "macOS") {
        // The application identifier of a macOS description is its bundle identifier.
        return app.platform_identity && any_ascii_case_equal(macos_bundle_ids, *app.platform_identity);
    }
    if (app.platform == "Windows" && app.executable_path) {
        // Either separator ends the directory part: in "C:\Apps\Claude.exe" the cut is at index 7
        // and "Claude.exe" remains, which matches "claude.exe". A path without a separator is
        // compared whole.
        const std::string_view path = *app.executable_path;
        const auto cut = path.find_last_of("/\\");
        const std::string_view file = cut == std::string_view::npos ? path : path.substr(cut + 1);
        return any_ascii_case_equal(windows_exe_names, file);
    }
    return false;
}

std::optional<DesktopSurfaceAppIdentity> desktop_surface_app_identity(std::string_view surface_id) {
    if (surface_id == "claude_desktop_code") {
        return DesktopSurfaceAppIdentity{"claude_desktop_code", {"com.anthropic.claudefordesktop"}, {"claude.exe"}};
    }
    if (surface_id == "codex_desktop") {
        return DesktopSurfaceAppIdentity{"codex_desktop", {"com.openai.codex"}, {"chatgpt.exe"}};
    }
    return std::nullopt;
}

}  // namespace orvane::delivery
