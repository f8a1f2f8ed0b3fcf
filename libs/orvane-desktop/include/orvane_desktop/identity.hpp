#pragma once

// How the desktop layer names an application without holding a window or a process, and when two
// names mean the same application.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

struct DesktopAppIdentity {
    std::vector<std::string> macosBundleIds;
    std::vector<std::string> macosAppNames;
    // Executables: a file name or a full path, with or without ".exe". On Linux they are compared
    // with the file name of the process's executable (/proc/<pid>/exe).
    std::vector<std::string> windowsExes;
    // On Linux: desktop-entry ids ("org.gnome.Terminal.desktop").
    std::vector<std::string> windowsAppUserModelIds;
    std::optional<std::string> displayName;

    friend bool operator==(const DesktopAppIdentity&, const DesktopAppIdentity&) = default;
};

bool desktop_app_identities_match(const DesktopAppIdentity& a, const DesktopAppIdentity& b);

// The comparable form of an executable name: trimmed, unquoted, the last path piece, ASCII lower
// case, one trailing ".exe" removed.
std::string windows_exe_name_key(std::string_view name);

// The wanted name and the actual process path or name have the same key; "wt" also stands for
// the "windowsterminal" process.
bool windows_exe_name_matches(std::string_view wanted, std::string_view actual);

// Shared text helpers of the desktop layer.
std::string_view trim_ascii(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace orvane::desktop
