#pragma once

// The icon cache of the keyflow editor's and the keyboard pickers' applications: one 32 x 32 PNG
// per icon key in the cache folder's "keyflow-app-icons", named after the key, drawn once and
// served from disk after. Only keys the inventory itself produced ("windows-icon:" and the
// desktop entry) and the catalog's "common:<preset id>" keys have an icon; any other key has none,
// so a page cannot have an arbitrary file of the disk read or drawn.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::desktop {
class DesktopAppInventory;
}
namespace orvane::config {
class CommonAppPresetCatalog;
}

namespace orvane::desktop_apps {

inline constexpr std::string_view kKeyflowAppIconsFolder = "keyflow-app-icons";
// A cached file larger than this is taken for damaged and drawn again.
inline constexpr std::uintmax_t kMaxCachedAppIconBytes = 262'144;

// The 64-bit FNV-1a hash of the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);

// The cached file's name without ".png": "bundle-" or "windows-icon-" and the key's hash in 16
// lower-case hexadecimal digits for those two kinds of key, else the key with every character but
// ASCII letters, digits, "_" and "-" turned into "-".
std::string keyflow_icon_file_stem(std::string_view key);

// The cached PNG's absolute path for `key`, none when the key has no icon, or the failure's text.
// `cache_dir` is the application's cache folder (or why it is unknown). Blocks: run it on the
// blocking pool. A new icon is written to a temporary file beside its place and renamed into it,
// so no reader ever sees half an icon.
Result<std::optional<std::string>> resolve_keyflow_desktop_app_icon(desktop::DesktopAppInventory& inventory,
                                                                    const config::CommonAppPresetCatalog& catalog,
                                                                    const Result<std::filesystem::path>& cache_dir,
                                                                    std::string_view key);

// The cached icon a page loads (under the page origin's "/keyflow-app-icons/") by its file name,
// as "windows-icon-0123456789abcdef.png": only a name of the stem form above with ".png", directly
// inside the cache's icon folder, naming a plain regular file (no link); answers its path with no
// link left in it. Anything else is an error, which the shell answers as "not found". The shell
// opens that path only as it is and caps the size at kMaxCachedAppIconBytes.
Result<std::filesystem::path> keyflow_app_icon_page_file(const Result<std::filesystem::path>& cache_dir,
                                                         std::string_view name);

}  // namespace orvane::desktop_apps
