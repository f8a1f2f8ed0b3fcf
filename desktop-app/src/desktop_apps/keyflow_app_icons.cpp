#include "desktop_apps/keyflow_app_icons.hpp"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include "base/utf8.hpp"
#include "config/desktop_apps.hpp"
#include "orvane_desktop/app_inventory_service.hpp"

namespace orvane::desktop_apps {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::string hex16(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
        value >>= 4;
    }
    return out;
}

bool stem_keeps(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A usable cached icon: a regular file itself (not through a link), not oversized.
bool cached_icon_usable(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (ec || status.type() != fs::file_type::regular) return false;
    const auto size = fs::file_size(file, ec);
    return !ec && size <= kMaxCachedAppIconBytes;
}

// The preset's names as the inventory matches an installed application against them.
desktop::DesktopAppIdentity preset_app_matcher(const config::CommonDesktopAppPreset& preset) {
    return desktop::DesktopAppIdentity{.macosBundleIds = preset.macos_bundle_ids,
                                       .macosAppNames = preset.macos_app_names,
                                       .windowsExes = preset.windows_exes,
                                       .windowsAppUserModelIds = preset.windows_app_user_model_ids,
                                       .displayName = preset.display_name};
}

// A name beside `file` no other writer of this process or another uses at the same time.
fs::path temporary_icon_path(const fs::path& file) {
    static std::atomic<std::uint64_t> counter{0};
    return file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "." +
                                 std::to_string(counter.fetch_add(1)) + ".tmp");
}

// A name the cache writes: a non-empty stem of kept characters and ".png". Its hidden temporary
// files (starting with ".") and anything with a "/" or ".." fail here.
bool is_cached_icon_name(std::string_view name) {
    constexpr std::string_view kPng = ".png";
    if (!name.ends_with(kPng) || name.size() == kPng.size()) return false;
    const auto stem = name.substr(0, name.size() - kPng.size());
    for (const char c : stem)
        if (!stem_keeps(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = kFnvOffsetBasis;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnvPrime;
    }
    return hash;
}

std::string keyflow_icon_file_stem(std::string_view key) {
    if (key.starts_with("bundle:")) return "bundle-" + hex16(fnv1a_64(key));
    if (key.starts_with(desktop::kAppIconKeyPrefix)) return "windows-icon-" + hex16(fnv1a_64(key));
    std::string stem;
    for (std::size_t i = 0; i < key.size();) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (stem_keeps(c)) {
            stem.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // One "-" for each character, however many bytes it takes.
        stem.push_back('-');
        ++i;
        if (c >= 0xC0)
            while (i < key.size() && (static_cast<unsigned char>(key[i]) & 0xC0) == 0x80) ++i;
    }
    return stem;
}

Result<std::optional<std::string>> resolve_keyflow_desktop_app_icon(desktop::DesktopAppInventory& inventory,
                                                                    const config::CommonAppPresetCatalog& catalog,
                                                                    const Result<fs::path>& cache_dir,
                                                                    std::string_view key) {
    if (!cache_dir) return fail("Failed to get app cache dir: " + cache_dir.error().message());
    const fs::path folder = *cache_dir / kKeyflowAppIconsFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("Failed to create icon cache: " + ec.message());
    const fs::path file = folder / (keyflow_icon_file_stem(key) + ".png");
    if (cached_icon_usable(file)) return utf8::replace_invalid(file.string());
    // The rename below replaces a damaged file or a link in one step, so a reader never finds the
    // name missing; only a folder of that name has to go first.
    if (fs::is_directory(fs::symlink_status(file, ec))) fs::remove_all(file, ec);

    std::optional<desktop::DesktopAppIconSource> source;
    if (auto preset = config::find_common_app_preset(catalog, key)) {
        const auto matcher = preset_app_matcher(*preset);
        const auto apps = ORVANE_TRY(inventory.shared_desktop_apps());
        for (const auto& app : *apps) {
            if (app.icon && desktop::desktop_app_identities_match(app.appIdentity, matcher)) {
                source = app.icon;
                break;
            }
        }
    } else if (utf8::trim_white_space(key).starts_with(desktop::kAppIconKeyPrefix)) {
        // Only a key of the kept listing resolves; listing first means a page that asks before it
        // listed (after a restart) still finds the keys it was given before.
        (void)inventory.shared_desktop_apps();
        source = inventory.parse_windows_icon_key(key);
        if (source && !fs::exists(source->sourcePath, ec)) source.reset();
    }
    if (!source) return std::optional<std::string>{};

    const fs::path temporary = temporary_icon_path(file);
    auto written = inventory.write_desktop_app_icon_png(*source, temporary);
    if (!written) {
        fs::remove(temporary, ec);
        return std::unexpected(std::move(written).error());
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return std::optional<std::string>{};
    }
    if (!fs::exists(file, ec)) return std::optional<std::string>{};
    return std::optional<std::string>(utf8::replace_invalid(file.string()));
}

Result<fs::path> keyflow_app_icon_page_file(const Result<fs::path>& cache_dir, std::string_view name) {
    if (!is_cached_icon_name(name)) return fail("not a cached icon name: " + utf8::replace_invalid(name));
    if (!cache_dir) return fail("app cache dir: " + cache_dir.error().message());
    std::error_code ec;
    // The folder as it really is, so the shell's check that it opened this very path holds; the
    // folder itself may be reached through a link (a cache folder moved elsewhere), its files not.
    const fs::path folder = fs::canonical(*cache_dir / kKeyflowAppIconsFolder, ec);
    if (ec) return fail("icon cache: " + ec.message());
    const fs::path file = folder / std::string(name);
    const auto status = fs::symlink_status(file, ec);
    if (ec || status.type() != fs::file_type::regular) return fail(file.string() + " is not a plain file");
    return file;
}

}  // namespace orvane::desktop_apps
