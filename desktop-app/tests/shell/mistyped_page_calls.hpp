#pragma once

// Every granted plugin operation, with the arguments it reads and their types, and from that the
// calls a hostile or careless page could make: each argument in turn replaced by a value of
// another type. Each such call must be answered with an error.
//
// A string "$<name>" in the arguments stands for a resource made first by the setup call of
// that name (see `mistyped_setup_calls`).

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace orvane::testing_shell {

using Json = nlohmann::json;

enum class ArgKind { Text, Boolean, Number, Integer, Count, Object, Texts, Bytes, List, MenuRef, Buttons };

struct OperationArgs {
    std::string command;
    Json base;                                          // arguments that are all well typed
    std::vector<std::pair<std::string, ArgKind>> args;  // key, or "outer.inner" for a nested one
};

inline std::vector<Json> wrong_values(ArgKind kind) {
    const Json text = "yes", integer = 7, boolean = true, list = Json::array({1}), object = {{"k", 1}};
    switch (kind) {
        case ArgKind::Text: return {integer, boolean, list, object};
        case ArgKind::Boolean: return {text, integer, list, object};
        case ArgKind::Number: return {text, boolean, list, object};
        case ArgKind::Integer: return {text, boolean, list, object, 2.5};
        case ArgKind::Count: return {text, boolean, list, object, 2.5, -1};
        case ArgKind::Object: return {text, integer, boolean, list};
        case ArgKind::Texts: return {text, integer, boolean, object, Json::array({7})};
        case ArgKind::Bytes: return {text, integer, boolean, object, Json::array({"x"}), Json::array({300})};
        case ArgKind::List: return {text, integer, boolean, object, Json::array({"x"})};
        case ArgKind::MenuRef: return {text, boolean, object, 2.5};
        case ArgKind::Buttons: return {integer, boolean, list};
    }
    return {};
}

// `scope_file` is a path inside the directories pages may read and watch.
inline std::vector<OperationArgs> granted_operation_args(const std::string& scope_file) {
    using K = ArgKind;
    const Json menu_rid{{"rid", "$menu"}};
    const Json tray_rid{{"rid", "$tray"}};
    std::vector<OperationArgs> ops = {
        {"plugin:app|version", {}, {}},
        {"plugin:app|name", {}, {}},
        {"plugin:app|framework_version", {}, {}},
        {"plugin:app|identifier", {}, {}},
        {"plugin:app|bundle_type", {}, {}},
        {"plugin:app|register_listener", {{"event", "backButton"}}, {{"event", K::Text}}},
        {"plugin:app|remove_listener", {{"event", "backButton"}}, {{"event", K::Text}}},
        {"plugin:app|supports_multiple_windows", {}, {}},
        // Its one argument is left alone: a value the window takes would end the program under test.
        {"plugin:process|exit", {}, {}},
        {"plugin:event|listen", {{"event", "mistyped"}, {"handler", 9}}, {{"event", K::Text}, {"handler", K::Integer}}},
        {"plugin:event|unlisten",
         {{"event", "mistyped"}, {"eventId", 9}},
         {{"event", K::Text}, {"eventId", K::Integer}}},
        {"plugin:event|emit", {{"event", "mistyped"}}, {{"event", K::Text}}},
        {"plugin:event|emit_to",
         {{"event", "mistyped"}, {"target", "main"}},
         {{"event", K::Text}, {"target", K::Text}}},
        {"plugin:window|monitor_from_point", {{"x", 1}, {"y", 1}}, {{"x", K::Number}, {"y", K::Number}}},
        {"plugin:window|set_ignore_cursor_events", {{"ignore", false}}, {{"ignore", K::Boolean}}},
        {"plugin:path|resolve_directory",
         {{"directory", 1}, {"path", "a"}},
         {{"directory", K::Count}, {"path", K::Text}}},
        {"plugin:path|resolve", {{"paths", {"/a"}}}, {{"paths", K::Texts}}},
        {"plugin:path|normalize", {{"path", "/a"}}, {{"path", K::Text}}},
        {"plugin:path|join", {{"paths", {"/a"}}}, {{"paths", K::Texts}}},
        {"plugin:path|dirname", {{"path", "/a/b"}}, {{"path", K::Text}}},
        {"plugin:path|extname", {{"path", "/a/b.txt"}}, {{"path", K::Text}}},
        {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, {{"path", K::Text}, {"ext", K::Text}}},
        {"plugin:path|is_absolute", {{"path", "/a"}}, {{"path", K::Text}}},
        {"plugin:image|new",
         {{"rgba", {0, 0, 0, 255}}, {"width", 1}, {"height", 1}},
         {{"rgba", K::Bytes}, {"width", K::Count}, {"height", K::Count}}},
        {"plugin:image|from_bytes", {{"bytes", {49}}}, {{"bytes", K::Bytes}}},
        {"plugin:image|from_path", {{"path", scope_file}}, {{"path", K::Text}}},
        {"plugin:image|rgba", {{"rid", "$image"}}, {{"rid", K::Count}}},
        {"plugin:image|size", {{"rid", "$image"}}, {{"rid", K::Count}}},
        {"plugin:resources|close", {{"rid", "$image"}}, {{"rid", K::Count}}},
        {"plugin:menu|new",
         {{"kind", "MenuItem"},
          {"options", {{"id", "m"}, {"text", "t"}, {"enabled", true}, {"accelerator", "Control+K"}}}},
         {{"kind", K::Text},
          {"options", K::Object},
          {"options.id", K::Text},
          {"options.text", K::Text},
          {"options.enabled", K::Boolean},
          {"options.accelerator", K::Text}}},
        {"plugin:menu|append",
         {{"rid", "$menu"}, {"items", {{"$check", "Check"}}}},
         {{"rid", K::Count}, {"items", K::List}}},
        {"plugin:menu|prepend",
         {{"rid", "$menu"}, {"items", {{"$check", "Check"}}}},
         {{"rid", K::Count}, {"items", K::List}}},
        {"plugin:menu|insert",
         {{"rid", "$menu"}, {"items", {{"$check", "Check"}}}, {"position", 0}},
         {{"rid", K::Count}, {"items", K::List}, {"position", K::Count}}},
        {"plugin:menu|remove",
         {{"rid", "$menu"}, {"item", {"$check", "Check"}}},
         {{"rid", K::Count}, {"item", K::List}}},
        {"plugin:menu|remove_at", {{"rid", "$menu"}, {"position", 0}}, {{"rid", K::Count}, {"position", K::Count}}},
        {"plugin:menu|items", menu_rid, {{"rid", K::Count}}},
        {"plugin:menu|get", {{"rid", "$menu"}, {"id", "x"}}, {{"rid", K::Count}, {"id", K::Text}}},
        {"plugin:menu|popup",
         {{"rid", "$menu"}, {"at", {{"x", 1}, {"y", 1}}}},
         {{"rid", K::Count}, {"at", K::Object}, {"at.x", K::Number}, {"at.y", K::Number}}},
        {"plugin:menu|create_default", {}, {}},
        {"plugin:menu|set_as_app_menu", menu_rid, {{"rid", K::Count}}},
        {"plugin:menu|set_as_window_menu", menu_rid, {{"rid", K::Count}}},
        {"plugin:menu|text", menu_rid, {{"rid", K::Count}}},
        {"plugin:menu|set_text", {{"rid", "$menu"}, {"text", "t"}}, {{"rid", K::Count}, {"text", K::Text}}},
        {"plugin:menu|is_enabled", menu_rid, {{"rid", K::Count}}},
        {"plugin:menu|set_enabled",
         {{"rid", "$menu"}, {"enabled", true}},
         {{"rid", K::Count}, {"enabled", K::Boolean}}},
        {"plugin:menu|set_accelerator",
         {{"rid", "$check"}, {"accelerator", "Control+K"}},
         {{"rid", K::Count}, {"accelerator", K::Text}}},
        {"plugin:menu|set_as_windows_menu_for_nsapp", menu_rid, {}},
        {"plugin:menu|set_as_help_menu_for_nsapp", menu_rid, {}},
        {"plugin:menu|is_checked", {{"rid", "$check"}}, {{"rid", K::Count}}},
        {"plugin:menu|set_checked",
         {{"rid", "$check"}, {"checked", true}},
         {{"rid", K::Count}, {"checked", K::Boolean}}},
        {"plugin:menu|set_icon", {{"rid", "$check"}, {"icon", "$image"}}, {{"rid", K::Count}, {"icon", K::Count}}},
        {"plugin:tray|new",
         {{"options", {{"id", "second"}, {"tooltip", "t"}, {"title", "t"}, {"icon", "$image"}, {"menu", "$menu"}}}},
         {{"options", K::Object},
          {"options.id", K::Text},
          {"options.tooltip", K::Text},
          {"options.title", K::Text},
          {"options.icon", K::Count},
          {"options.menu", K::MenuRef}}},
        {"plugin:tray|get_by_id", {{"id", "mistyped"}}, {{"id", K::Text}}},
        {"plugin:tray|remove_by_id", {{"id", "no-such-tray"}}, {{"id", K::Text}}},
        {"plugin:tray|set_icon", {{"rid", "$tray"}, {"icon", "$image"}}, {{"rid", K::Count}, {"icon", K::Count}}},
        {"plugin:tray|set_menu", {{"rid", "$tray"}, {"menu", "$menu"}}, {{"rid", K::Count}, {"menu", K::MenuRef}}},
        {"plugin:tray|set_tooltip", {{"rid", "$tray"}, {"tooltip", "t"}}, {{"rid", K::Count}, {"tooltip", K::Text}}},
        {"plugin:tray|set_title", {{"rid", "$tray"}, {"title", "t"}}, {{"rid", K::Count}, {"title", K::Text}}},
        {"plugin:tray|set_visible",
         {{"rid", "$tray"}, {"visible", true}},
         {{"rid", K::Count}, {"visible", K::Boolean}}},
        {"plugin:tray|set_temp_dir_path", {{"rid", "$tray"}, {"path", "/tmp"}}, {{"rid", K::Count}, {"path", K::Text}}},
        {"plugin:tray|set_icon_as_template",
         {{"rid", "$tray"}, {"asTemplate", true}},
         {{"rid", K::Count}, {"asTemplate", K::Boolean}}},
        {"plugin:tray|set_icon_with_as_template",
         {{"rid", "$tray"}, {"icon", "$image"}},
         {{"rid", K::Count}, {"icon", K::Count}}},
        {"plugin:tray|set_show_menu_on_left_click",
         {{"rid", "$tray"}, {"onLeft", true}},
         {{"rid", K::Count}, {"onLeft", K::Boolean}}},
        {"plugin:deep-link|get_current", {}, {}},
        {"plugin:dialog|message",
         {{"message", "m"},
          {"title", "t"},
          {"kind", "info"},
          {"okButtonLabel", "Fine"},
          {"cancelButtonLabel", "No"},
          {"buttons", "OkCancel"}},
         {{"options", K::Object},
          {"message", K::Text},
          {"title", K::Text},
          {"kind", K::Text},
          {"okButtonLabel", K::Text},
          {"cancelButtonLabel", K::Text},
          {"buttons", K::Buttons}}},
        {"plugin:dialog|save",
         {{"title", "t"},
          {"defaultPath", "/tmp/x"},
          {"canCreateDirectories", true},
          {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}},
         {{"options", K::Object},
          {"title", K::Text},
          {"defaultPath", K::Text},
          {"canCreateDirectories", K::Boolean},
          {"filters", K::List}}},
        {"plugin:dialog|open",
         {{"title", "t"},
          {"defaultPath", "/tmp"},
          {"directory", false},
          {"multiple", false},
          {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}},
         {{"options", K::Object},
          {"title", K::Text},
          {"defaultPath", K::Text},
          {"directory", K::Boolean},
          {"multiple", K::Boolean},
          {"filters", K::List}}},
        {"plugin:fs|watch",
         {{"paths", {scope_file}}, {"options", {{"recursive", false}}}},
         {{"paths", K::Texts}, {"options", K::Object}, {"options.recursive", K::Boolean}}},
        {"plugin:fs|unwatch", {{"rid", "$image"}}, {{"rid", K::Count}}},
        {"plugin:global-shortcut|register",
         {{"shortcuts", {"Control+Alt+Shift+F9"}}, {"handler", 5}},
         {{"shortcuts", K::Texts}, {"shortcut", K::Text}, {"handler", K::Integer}}},
        {"plugin:global-shortcut|unregister", {{"shortcuts", {"Control+Alt+Shift+F9"}}}, {{"shortcuts", K::Texts}}},
        {"plugin:global-shortcut|is_registered", {{"shortcut", "Control+Alt+Shift+F9"}}, {{"shortcut", K::Text}}},
        {"plugin:opener|open_url", {{"url", "mailto:someone@example.com"}}, {{"url", K::Text}}},
        {"plugin:opener|reveal_item_in_dir", {{"path", "/tmp"}}, {{"path", K::Text}}},
    };
    // The window's own operations without arguments (get_all_windows, show, is_visible, ...).
    for (const char* op : {"get_all_windows",
                           "scale_factor",
                           "inner_position",
                           "outer_position",
                           "inner_size",
                           "outer_size",
                           "is_fullscreen",
                           "is_minimized",
                           "is_maximized",
                           "is_focused",
                           "is_decorated",
                           "is_resizable",
                           "is_maximizable",
                           "is_minimizable",
                           "is_closable",
                           "is_visible",
                           "is_enabled",
                           "title",
                           "current_monitor",
                           "primary_monitor",
                           "available_monitors",
                           "cursor_position",
                           "theme",
                           "is_always_on_top",
                           "activity_name",
                           "scene_identifier",
                           "internal_toggle_maximize",
                           "start_dragging",
                           "set_focus",
                           "show",
                           "hide",
                           "close",
                           "center",
                           "maximize",
                           "minimize",
                           "toggle_maximize"}) {
        ops.push_back({std::string("plugin:window|") + op, {}, {}});
    }
    for (const char* op : {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}) {
        ops.push_back({std::string("plugin:webview|") + op, {}, {}});
    }
    for (auto& op : ops) {
        if (op.base.is_null()) op.base = Json::object();
    }
    return ops;
}

// The resources the calls refer to, made in this order.
inline Json mistyped_setup_calls() {
    return Json::array({
        {{"name", "image"},
         {"cmd", "plugin:image|new"},
         {"args", {{"rgba", {0, 0, 0, 255}}, {"width", 1}, {"height", 1}}}},
        {{"name", "menu"}, {"cmd", "plugin:menu|new"}, {"args", {{"kind", "Menu"}}}},
        {{"name", "check"}, {"cmd", "plugin:menu|new"}, {"args", {{"kind", "Check"}, {"options", {{"text", "c"}}}}}},
        {{"name", "tray"}, {"cmd", "plugin:tray|new"}, {"args", {{"options", {{"id", "mistyped-tray"}}}}}},
    });
}

// Each operation's arguments, each replaced in turn by each value of another type.
inline std::vector<std::pair<std::string, Json>> mistyped_calls(const std::vector<OperationArgs>& ops) {
    std::vector<std::pair<std::string, Json>> calls;
    for (const OperationArgs& op : ops) {
        for (const auto& [key, kind] : op.args) {
            for (const Json& wrong : wrong_values(kind)) {
                Json args = op.base;
                const auto dot = key.find('.');
                if (dot == std::string::npos) {
                    args[key] = wrong;
                } else {
                    args[key.substr(0, dot)][key.substr(dot + 1)] = wrong;
                }
                calls.emplace_back(op.command, std::move(args));
            }
        }
    }
    return calls;
}

}  // namespace orvane::testing_shell
