#pragma once

// The installed applications of a freedesktop desktop: our own reader of desktop-entry files over
// the XDG data roots. Desktop files are outside input: each is read within a size cap, directories
// within a depth cap and never twice through a link, and a file that breaks a rule is skipped with
// a warning while the rest of the scan goes on. `Exec` is parsed, never run.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orvane_desktop/app_inventory.hpp"

namespace orvane::desktop {

inline constexpr std::size_t kMaxDesktopEntryBytes = 64 * 1024;
// Subdirectories below an applications folder ("kde/", "wine/Programs/...").
inline constexpr int kMaxDesktopEntryDepth = 6;
// Files looked at in one scan; the rest are left out with a warning.
inline constexpr std::size_t kMaxDesktopEntryFiles = 20000;

// The keys of the [Desktop Entry] group this inventory reads, unescaped. Localised keys
// ("Name[de]") are not read: the unlocalised name is the one every desktop has.
struct DesktopEntry {
    std::string type;
    std::string name;
    std::optional<std::string> exec;
    std::optional<std::string> try_exec;
    std::optional<std::string> icon;
    bool no_display = false;
    bool hidden = false;
    bool terminal = false;
    std::vector<std::string> only_show_in;
    std::vector<std::string> not_show_in;
};

// Refuses text that is not UTF-8, a file without a [Desktop Entry] group, a line that is neither
// a group, a comment nor key=value, and a key twice in the group.
Result<DesktopEntry> parse_desktop_entry(std::string_view text);

// The program of an Exec line: its first argument after the desktop-entry quoting rules, with
// field codes ("%f", "%U", ...) removed. None for an empty or malformed line.
std::optional<std::string> desktop_exec_program(std::string_view exec);

struct XdgApplicationRoots {
    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications, in that order.
    std::vector<std::filesystem::path> application_dirs;
    // The user's desktop folder: its own entries, after every applications folder.
    std::optional<std::filesystem::path> desktop_dir;
};

// The facts of this session the show rules read.
struct DesktopSessionFacts {
    std::vector<std::string> current_desktops;  // $XDG_CURRENT_DESKTOP, split at ':'
    std::string path_variable;                  // $PATH, for TryExec and the Exec program
};

XdgApplicationRoots xdg_application_roots_from_environment();
DesktopSessionFacts desktop_session_facts_from_environment();

// One desktop entry that a user sees in an application menu, minus the terminal programs.
struct VisibleDesktopEntry {
    std::string desktop_id;  // "org.gnome.Foo.desktop", subfolders joined with '-'
    std::filesystem::path path;
    std::filesystem::path program;  // the Exec program as found
    DesktopEntry entry;
};

struct DesktopEntryScan {
    std::vector<VisibleDesktopEntry> visible;  // in root order, first id wins
    std::vector<std::string> warnings;
};

// Every root in order; an id met again in a later root (or later in the same one) is not read.
DesktopEntryScan scan_desktop_entries(const XdgApplicationRoots& roots, const DesktopSessionFacts& facts);

// The visible entries through the name and program filters, one entry per launch command, in
// `desktop_app_order`. Entries carry the Exec program's file name as executable, the desktop id
// as application id, and an icon source keyed by the desktop entry's path when Icon= names one.
std::vector<InstalledDesktopApp> desktop_apps_from_entries(const std::vector<VisibleDesktopEntry>& visible);

// The whole discovery over this session's roots; each warning goes to `warn`.
Result<std::vector<InstalledDesktopApp>> discover_xdg_desktop_apps(const std::function<void(const std::string&)>& warn);

// A program named by a desktop entry: an absolute path, or a name found on `path_variable`;
// it must be an executable regular file.
std::optional<std::filesystem::path> find_desktop_program(std::string_view program, std::string_view path_variable);

}  // namespace orvane::desktop
