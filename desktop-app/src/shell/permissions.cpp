/*
 * Decides whether a page may call one of the shell's built-in operations, by finding the operation
 * in a sorted table and matching the calling window's label and origin against its grants. The
 * built-in table starts as areas with names, is expanded into full identifiers with grants and is
 * sorted once, on first use; after that it is only read. Window labels and opener URLs go through
 * the same small glob matcher. The table holds string views, so the texts behind its identifiers
 * must live as long as it does.
 */
#include "permissions.hpp"

#include <algorithm>

namespace orvane::shell {
namespace {

// Each area's granted operations; "plugin:<area>|<name>" is what pages send.
struct AreaGrant {
    std::string_view area;
    std::vector<std::string_view> names;
};

// A name added here is granted to all the labels in kGrantedWindowLabels at once; there is no list
// per window.
const std::vector<AreaGrant>& granted_operations() {
    static const std::vector<AreaGrant> areas = {
        {"app",
         {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener", "remove_listener",
          "supports_multiple_windows"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
          "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top",
          "activity_name", "scene_identifier", "internal_toggle_maximize",
          // single permissions
          "start_dragging", "set_focus", "show", "hide", "close", "center", "maximize", "minimize", "toggle_maximize",
          "set_ignore_cursor_events"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"resources", {"close"}},
        {"menu",
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "set_as_windows_menu_for_nsapp",
          "set_as_help_menu_for_nsapp",
          "is_checked",
          "set_checked",
          "set_icon"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
        {"deep-link", {"get_current"}},
        {"dialog", {"message", "save", "open"}},
        {"fs", {"watch", "unwatch"}},
        {"global-shortcut", {"register", "unregister", "is_registered"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        // Quitting from the page: without a tray host the window is the only place to quit from.
        {"process", {"exit"}},
    };
    return areas;
}

// The definition names these three twice; the repeated grant changes nothing.
constexpr std::string_view kGrantedTwice[] = {"plugin:deep-link|get_current", "plugin:dialog|open",
                                              "plugin:window|is_maximized"};

std::vector<AllowedCommand> builtin_commands() {
    static std::vector<std::string> identifiers;  // owns the texts the views point at
    // The list is filled completely before the loop below takes views of its strings. A push_back
    // that reallocates moves the strings, and a view of a short text stored inside its string
    // object would then dangle.
    if (identifiers.empty()) {
        for (const AreaGrant& area : granted_operations()) {
            for (auto name : area.names) {
                // Area "event" with name "emit_to" gives "plugin:event|emit_to".
                identifiers.push_back("plugin:" + std::string(area.area) + "|" + std::string(name));
            }
        }
    }
    // The same grant is copied into each operation. It covers local pages only, so a remote page
    // matches nothing in the built-in table.
    const Grant grant{{std::begin(kGrantedWindowLabels), std::end(kGrantedWindowLabels)}, {}, PageOrigin::Local};
    std::vector<AllowedCommand> out;
    for (const std::string& id : identifiers) {
        AllowedCommand command{id, {grant}};
        if (std::find(std::begin(kGrantedTwice), std::end(kGrantedTwice), id) != std::end(kGrantedTwice)) {
            command.grants.push_back(grant);
        }
        out.push_back(std::move(command));
    }
    return out;
}

}  // namespace

const PermissionTable& PermissionTable::builtin() {
    static const PermissionTable table(builtin_commands());
    return table;
}

PermissionTable::PermissionTable(std::vector<AllowedCommand> allowed) : allowed_(std::move(allowed)) {
    // find() searches by halves and relies on this order. Identifiers should be unique: of two
    // equal ones find() returns one, and the other's grants are never looked at.
    std::sort(allowed_.begin(), allowed_.end(),
              [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
}

const AllowedCommand* PermissionTable::find(std::string_view identifier) const {
    auto it = std::lower_bound(allowed_.begin(), allowed_.end(), identifier,
                               [](const AllowedCommand& a, std::string_view id) { return a.identifier < id; });
    // lower_bound gives the first entry not less than the identifier, which can be a different,
    // later one: "plugin:window|set_size" is not granted and lands on the entry after its place,
    // so the texts must be compared.
    if (it == allowed_.end() || it->identifier != identifier) return nullptr;
    return &*it;
}

// One grant with the right origin and one matching label pattern is enough. An unknown identifier,
// or a grant with an empty window list, allows nothing.
bool PermissionTable::allows(std::string_view identifier, std::string_view window_label, PageOrigin origin) const {
    const AllowedCommand* command = find(identifier);
    if (!command) return false;
    for (const Grant& grant : command->grants) {
        if (grant.origin != origin) continue;
        for (auto pattern : grant.windows) {
            if (glob_match(pattern, window_label)) return true;
        }
    }
    return false;
}

std::string not_allowed_text(std::string_view identifier) {
    return "Command " + std::string(identifier) + " not allowed by ACL";
}

// Matches the whole text without recursion. With "a*c" and "abbc", 'a' matches, the star is first
// taken as empty, 'c' fails against each 'b' and the star grows by one each time, until 'c' meets
// 'c' and both ends are reached.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // Goes back to the last star and lets it take one character more; earlier stars need
            // no second try.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over match nothing, so "tel:*" accepts "tel:"; other leftover pattern characters
    // mean no match.
    return p == pattern.size();
}

bool opener_allows_url(std::string_view url) {
    return std::any_of(std::begin(kOpenerUrlScope), std::end(kOpenerUrlScope),
                       [url](std::string_view pattern) { return glob_match(pattern, url); });
}

}  // namespace orvane::shell
