#pragma once

// The installed-application inventory's records: the candidates its sources report, the entries
// it yields, their order, and the pure rules that turn one into the other (keys, name tokens,
// the word filters, de-duplication). Nothing here touches the file system.

#include <compare>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "orvane_desktop/identity.hpp"

namespace orvane::desktop {

// One application candidate as a resolver reports it (a shortcut file, a folder item).
struct WindowsShortcutRecord {
    std::string path;
    std::string name;
    std::optional<std::string> targetPath;
    std::optional<std::string> identity;
    std::optional<std::string> appUserModelId;
    friend bool operator==(const WindowsShortcutRecord&, const WindowsShortcutRecord&) = default;
};

// One installed program as the uninstall-key resolver reports it.
struct WindowsInstalledAppRecord {
    std::string displayName;
    std::optional<std::string> displayIcon;
    std::optional<std::string> installLocation;
    friend bool operator==(const WindowsInstalledAppRecord&, const WindowsInstalledAppRecord&) = default;
};

// Where an entry's icon is drawn from. The key is "windows-icon:" followed by the path of the
// desktop entry the icon belongs to; `iconName` is that entry's Icon= value (a theme name or an
// absolute file).
struct DesktopAppIconSource {
    std::string cacheKey;
    std::filesystem::path sourcePath;
    std::string iconName;
    friend bool operator==(const DesktopAppIconSource&, const DesktopAppIconSource&) = default;
};

inline constexpr std::string_view kAppIconKeyPrefix = "windows-icon:";

struct InstalledDesktopApp {
    std::string id;
    std::string name;
    DesktopAppIdentity appIdentity;
    std::optional<DesktopAppIconSource> icon;
    friend bool operator==(const InstalledDesktopApp&, const InstalledDesktopApp&) = default;
};

// Names folded to ASCII lower case, then ids, both byte-wise. Lists are sorted stably with it.
bool desktop_app_order(const InstalledDesktopApp& a, const InstalledDesktopApp& b);
void sort_desktop_apps(std::vector<InstalledDesktopApp>& apps);

// The strict record readers over a resolver's JSON output. An object sets fields by key (unknown
// keys ignored, a field twice refused), an array gives the fields in order; required fields are
// strings, optional ones strings or null.
enum class ResolverRecordKind { shortcut, installed_app };
Result<WindowsShortcutRecord> read_shortcut_record_text(std::string_view json_value_text);
Result<WindowsInstalledAppRecord> read_installed_app_record_text(std::string_view json_value_text);
// Empty output, one object or an array; the first bad element fails the whole list with the
// kind's record prefix; malformed JSON fails with its JSON prefix.
Result<std::vector<WindowsShortcutRecord>> read_shortcut_resolver_output(std::string_view output);
Result<std::vector<WindowsInstalledAppRecord>> read_installed_app_resolver_output(std::string_view output);

// Trimmed, surrounding double quotes removed, backslashes as slashes, ASCII lower case.
std::string normalize_app_key(std::string_view text);
// Pieces between non-alphanumeric ASCII characters, lower-cased, at least 3 bytes, as a set.
std::set<std::string> app_name_tokens(std::string_view text);

// The display-name rules every candidate passes: 1 to 120 bytes trimmed, no replacement
// character, no control character.
bool usable_app_display_name(std::string_view trimmed_name);
// Uninstallers, installers and updaters by their name alone.
bool name_reads_as_installer(std::string_view lower_name);
// The rules on a candidate's program: installers by name or path, shells, terminals and
// toolchain consoles. `program_key` is the program path's app key; `lower_stem` its file name
// without the last extension, lower-cased.
bool program_is_excluded(std::string_view lower_name, std::string_view program_key, std::string_view lower_stem);

// One entry per key: "exe:" + first executable, else "aumid:" + first id, else "label:" + name.
// Of two with one key, the one with an icon, else the shorter trimmed name, else the smaller
// lower-cased name, else the first, survives. The result is in key order.
std::vector<InstalledDesktopApp> dedupe_desktop_apps(std::vector<InstalledDesktopApp> apps);
// The same competition over keys the caller chose.
std::vector<InstalledDesktopApp> dedupe_desktop_apps_by_key(
    std::vector<std::pair<std::string, InstalledDesktopApp>> keyed);

}  // namespace orvane::desktop
