#pragma once

// The coding agents' desktop applications as delivery surfaces of their own: which application a
// surface id stands for on each desktop, and whether an application description is that one.
// Neither app has a Linux build, so on Linux nothing matches; the table stays for the desktops
// that have them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_desktop/desktop_primitives.hpp"

namespace orvane::delivery {

struct DesktopSurfaceAppIdentity {
    std::string surface_id;
    std::vector<std::string> macos_bundle_ids;
    std::vector<std::string> windows_exe_names;

    // On "macOS" by the bundle identifier, on "Windows" by the executable's file name, each
    // ignoring ASCII case; on any other platform, or without the field, never.
    bool matches(const desktop::FrontmostApp& app) const;
};

// "claude_desktop_code" (Claude's desktop app) and "codex_desktop" (recognised on Windows as
// "chatgpt.exe"); any other text, compared exactly, gives none.
std::optional<DesktopSurfaceAppIdentity> desktop_surface_app_identity(std::string_view surface_id);

}  // namespace orvane::delivery
