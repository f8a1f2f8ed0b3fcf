/*
 * Answers the calls a page makes to the desktop framework: run() takes an area, an operation name
 * and JSON arguments, and passes them to the handler for that area, which answers a JSON value or
 * an error. Images, file watches, menu items and tray icons live in one table, resources_, under
 * numbers drawn from next_rid_; the page receives the number and sends it back in later calls,
 * where usable_by() decides whether its window may use it. Changes to menus and trays alter the
 * stored nodes first, then rebuild views from them for the native side. Events travel back through
 * emit_, addressed to a window label. Dialogs and revealing an item answer through a reply
 * callback in run_later(), which serves the operations that answers_later() names.
 */
#include "framework_ops.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <system_error>
#include <variant>

#include "surfaces/page_arguments.hpp"

namespace orvane::shell {

using surfaces::page_bool_or;
using surfaces::page_number_or;
using surfaces::page_optional_text;
using surfaces::page_text_or;
using surfaces::PageArgError;
using surfaces::wrong_argument_type;
namespace fs = std::filesystem;
using platform::Hotkey;
using platform::HotkeyState;

namespace {

// ASCII-style folding, byte by byte. The cast to unsigned char is required: std::tolower is
// undefined for negative values, which a plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An error answer is JSON like a normal answer; here it is a plain JSON string that the page
// receives as the failure.
CommandResult error(std::string text) { return std::unexpected(Json(std::move(text))); }

// One text serves both an absent argument and one of the wrong type, because the readers below
// answer nullopt for either.
CommandResult missing_argument(const char* key) {
    return error(std::string("missing or invalid argument `") + key + "`");
}

// Treats a value that is not a string like an absent one. Where a mistyped optional argument must
// be reported instead of ignored, the handlers use page_optional_text.
std::optional<std::string> string_argument(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A whole number from 0 to `max`.
std::optional<std::uint64_t> count_of(const Json& value, std::uint64_t max) {
    // Floating-point numbers are refused even when whole: 3.0 is not an integer to the JSON
    // library, so it gives nullopt.
    if (!value.is_number_integer()) return std::nullopt;
    // The JSON parser keeps non-negative integers as unsigned. Reading them as int64 would turn
    // values above INT64_MAX negative, so the two representations are read separately.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n <= max ? std::optional(n) : std::nullopt;
    }
    // Signed storage also occurs for non-negative numbers, for instance when the JSON was built
    // from a C++ int, so a signed value is not refused outright.
    const auto n = value.get<std::int64_t>();
    // The sign is tested before the cast; otherwise -1 would become the largest 64-bit value and a
    // `max` of UINT64_MAX would let it through.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

// nullopt covers absent, negative, fractional and too large alike. `max` is inclusive, so passing
// a list's size accepts the position just past its end.
std::optional<std::uint64_t> count_arg(const Json& args, const char* key, std::uint64_t max) {
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    return count_of(*it, max);
}

// Resource ids are 32-bit. The bound is applied before the narrowing cast, so 4294967297 is
// refused and does not wrap round to resource 1.
std::optional<std::uint32_t> rid_arg(const Json& args) {
    auto value = count_arg(args, "rid", UINT32_MAX);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Dialog options come either at the top level or under "options"; nullptr when "options" is
// there but not an object.
const Json* options_of(const Json& args) {
    // A null "options" counts as absent, so the top level is used. The returned pointer points
    // into `args` and is valid no longer than that.
    auto it = args.find("options");
    if (it == args.end() || it->is_null()) return &args;
    return it->is_object() ? &*it : nullptr;
}

// The answer that goes with a nullptr from options_of().
CommandResult wrong_options() { return std::unexpected(wrong_argument_type("options", "an object")); }

// The value of a typed read, or the error it answered, from inside a command.
#define ORVANE_PAGE_ARG(name, read)                                \
    auto name##_read = (read);                                     \
    if (!name##_read) return std::unexpected(name##_read.error()); \
    auto name = std::move(*name##_read)

// Turns a key name into the single spelling a Hotkey stores, so that different names for one key
// compare equal: "esc" and "Escape" give "Escape", "ArrowUp" gives "Up". An empty result means the
// key is unknown, and parse_accelerator turns that into an error.
std::string key_name(std::string_view token) {
    // Lookup uses the lower-cased token, so an alias added here must be written in lower case or
    // it will not be found.
    static const std::map<std::string, std::string, std::less<>> aliases = {{"enter", "Enter"},
                                                                            {"return", "Enter"},
                                                                            {"escape", "Escape"},
                                                                            {"esc", "Escape"},
                                                                            {"space", "Space"},
                                                                            {"tab", "Tab"},
                                                                            {"backspace", "Backspace"},
                                                                            {"delete", "Delete"},
                                                                            {"del", "Delete"},
                                                                            {"insert", "Insert"},
                                                                            {"home", "Home"},
                                                                            {"end", "End"},
                                                                            {"pageup", "PageUp"},
                                                                            {"pagedown", "PageDown"},
                                                                            {"up", "Up"},
                                                                            {"arrowup", "Up"},
                                                                            {"down", "Down"},
                                                                            {"arrowdown", "Down"},
                                                                            {"left", "Left"},
                                                                            {"arrowleft", "Left"},
                                                                            {"right", "Right"},
                                                                            {"arrowright", "Right"},
                                                                            {"minus", "-"},
                                                                            {"equal", "="},
                                                                            {"comma", ","},
                                                                            {"period", "."},
                                                                            {"slash", "/"},
                                                                            {"semicolon", ";"},
                                                                            {"quote", "'"},
                                                                            {"bracketleft", "["},
                                                                            {"bracketright", "]"},
                                                                            {"backslash", "\\"},
                                                                            {"backquote", "`"}};
    const std::string low = lower(token);
    if (auto it = aliases.find(low); it != aliases.end()) return it->second;
    // A single character is either a letter, stored in upper case so that "k" and "K" are one key,
    // or a digit or listed punctuation mark, stored as it is. Other single characters are refused
    // here and do not reach the longer patterns below.
    if (token.size() == 1) {
        const char c = token[0];
        if (std::isalpha(static_cast<unsigned char>(c))) {
            return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            std::string_view("-=,./;'[]\\`").find(c) != std::string_view::npos) {
            return std::string(1, c);
        }
        return {};
    }
    // "KeyA" and "Digit1", as the browser names keys.
    if (low.size() == 4 && low.starts_with("key") && std::isalpha(static_cast<unsigned char>(low[3]))) {
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(low[3]))));
    }
    // "Digit5" becomes "5", the same key that a plain "5" gives.
    if (low.size() == 6 && low.starts_with("digit") && std::isdigit(static_cast<unsigned char>(low[5]))) {
        return std::string(1, low[5]);
    }
    // The digit test must come before std::stoi, which throws on text such as "n" from "fn". The
    // length limit keeps the number to two digits.
    if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' &&
        std::all_of(low.begin() + 1, low.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        // Going through a number drops a leading zero: "f05" gives "F5", while "F0" and "F25" fall
        // outside 1 to 24 and are unknown.
        const int n = std::stoi(low.substr(1));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
    return {};
}

// Writes the modifiers in a fixed order, whatever order the page used: "Shift+Ctrl+K" is reported
// as "Control+Shift+K". Used for messages; the events sent to a page carry the page's own text.
std::string hotkey_text(const Hotkey& hotkey) {
    std::string out;
    if (hotkey.modifiers & platform::hotkey_mod::kControl) out += "Control+";
    if (hotkey.modifiers & platform::hotkey_mod::kAlt) out += "Alt+";
    if (hotkey.modifiers & platform::hotkey_mod::kShift) out += "Shift+";
    if (hotkey.modifiers & platform::hotkey_mod::kSuper) out += "Super+";
    return out + hotkey.key;
}

// A path as text, with no trailing separator (except the root itself).
std::string path_text(const fs::path& path) {
    // The normalisation is purely textual: "a/b/../c/" becomes "a/c" without looking at the disk,
    // so symbolic links are not followed. path_in_scope resolves paths on the disk instead.
    std::string text = path.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // An empty path reads as the current directory, which is also what joining no parts gives.
    return text.empty() ? "." : text;
}

// Reads a JSON array of numbers as raw bytes. One element that is not a whole number from 0 to 255
// refuses the entire array, so a caller does not receive a shortened buffer.
std::optional<std::string> bytes_of(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::string out;
    out.reserve(value.size());
    for (const Json& item : value) {
        auto byte = count_of(item, 255);
        if (!byte) return std::nullopt;
        out.push_back(static_cast<char>(*byte));
    }
    return out;
}

// Large enough for any icon or picture a page shows; it bounds what one call may allocate.
constexpr std::uint64_t kMaxImageBytes = 64ull * 1024 * 1024;

}  // namespace

// Splits the text at '+', reads every token but the last as a modifier and the last as the key.
// "CmdOrCtrl+Shift+KeyK" gives the tokens "CmdOrCtrl", "Shift" and "KeyK", so the control and
// shift bits are set and the key is "K". Case does not matter, and the order of the modifiers does
// not either.
Result<Hotkey> parse_accelerator(std::string_view text) {
    Hotkey hotkey;
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (;;) {
        const auto plus = text.find('+', start);
        // A '+' right after a separator (or alone at the end) is the key itself: "Control++".
        if (plus == std::string_view::npos) {
            tokens.push_back(text.substr(start));
            break;
        }
        if (plus == start && plus + 1 == text.size()) {
            tokens.push_back(text.substr(start));
            break;
        }
        tokens.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    if (tokens.empty()) return fail("empty shortcut");
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string mod = lower(tokens[i]);
        std::uint32_t bit = 0;
        // The command names are taken as Control, so a shortcut written for both kinds of desktop
        // works here; "super" and "meta" are a separate modifier.
        if (mod == "ctrl" || mod == "control" || mod == "cmdorctrl" || mod == "commandorcontrol" || mod == "command" ||
            mod == "cmd" || mod == "cmdorcontrol" || mod == "commandorctrl") {
            bit = platform::hotkey_mod::kControl;
        } else if (mod == "alt" || mod == "option") {
            bit = platform::hotkey_mod::kAlt;
        } else if (mod == "shift") {
            bit = platform::hotkey_mod::kShift;
        } else if (mod == "super" || mod == "meta") {
            bit = platform::hotkey_mod::kSuper;
        } else {
            // An unknown modifier fails the whole shortcut. Dropping it would register a different
            // combination from the one asked for.
            return fail("unknown modifier `" + std::string(tokens[i]) + "` in shortcut " + std::string(text));
        }
        // The bits are combined with OR, so a modifier named twice, as in "Ctrl+Control+A", has
        // the same effect as once.
        hotkey.modifiers |= bit;
    }
    // A text that ends in a separator, such as "Ctrl+", leaves an empty last token, which key_name
    // does not know; it is refused just below.
    hotkey.key = key_name(tokens.back());
    if (hotkey.key.empty()) {
        return fail("unknown key `" + std::string(tokens.back()) + "` in shortcut " + std::string(text));
    }
    return hotkey;
}

// --- GlobalShortcuts --------------------------------------------------------------------------

GlobalShortcuts::GlobalShortcuts(platform::GlobalHotkeys* backend, std::string unavailable_reason)
    : backend_(backend), unavailable_reason_(std::move(unavailable_reason)) {}

// Registers one listener per combination; a second one for the same combination is refused and the
// first stays. Without a backend the reason given at construction is the error text.
Result<void> GlobalShortcuts::add(const Hotkey& hotkey, Listener listener) {
    if (!backend_) {
        return fail(unavailable_reason_.empty() ? "global shortcuts are not available" : unavailable_reason_);
    }
    if (listeners_.contains(hotkey)) return fail(hotkey_text(hotkey) + " is registered already");
    // The grab comes before the listener is stored, so a combination the system refuses does not
    // stay in listeners_. While suspended nothing is grabbed: the listener is just recorded and
    // resume() does the grabbing.
    if (!suspended_) ORVANE_TRY(backend_->grab(hotkey));
    // Held by shared pointer so that dispatch() can keep the listener alive while it runs.
    listeners_.emplace(hotkey, std::make_shared<Listener>(std::move(listener)));
    return {};
}

// Removing an unknown combination does nothing. While suspended the backend is not called, because
// suspend() has released its grabs already and add() makes none in that state.
void GlobalShortcuts::remove(const Hotkey& hotkey) {
    if (listeners_.erase(hotkey) > 0 && backend_ && !suspended_) backend_->release(hotkey);
}

// Gives the combinations back to the system but keeps the listeners, so that resume() can grab
// them again. A second call returns at once, which keeps a grab from being released twice; calls
// are not counted, so one resume() ends the suspension.
void GlobalShortcuts::suspend() {
    if (suspended_) return;
    suspended_ = true;
    if (!backend_) return;
    for (const auto& [hotkey, listener] : listeners_) backend_->release(hotkey);
}

// Grabs everything in listeners_ again, including what was added during the suspension. A
// combination the backend now refuses is forgotten, and its name and reason are returned; an empty
// list means nothing was lost.
std::vector<std::string> GlobalShortcuts::resume() {
    std::vector<std::string> lost;
    if (!suspended_) return lost;
    suspended_ = false;
    if (!backend_) return lost;
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (auto grabbed = backend_->grab(it->first); !grabbed) {
            lost.push_back(hotkey_text(it->first) + ": " + grabbed.error().message());
            // erase() returns the next entry, so the loop must not advance as well, or it would
            // skip one.
            it = listeners_.erase(it);
        } else {
            ++it;
        }
    }
    return lost;
}

bool GlobalShortcuts::contains(const Hotkey& hotkey) const { return listeners_.contains(hotkey); }

// Calls through a copy of the shared pointer, not through the map entry. If the listener removes
// its own combination, the entry goes at once but the listener and what it captured last until the
// call returns. Both presses and releases are passed on.
void GlobalShortcuts::dispatch(const Hotkey& hotkey, HotkeyState state) {
    auto it = listeners_.find(hotkey);
    if (it == listeners_.end()) return;  // removed while the event was on its way
    auto listener = it->second;          // the listener may remove itself
    (*listener)(state);
}

// --- scope --------------------------------------------------------------------------------------

bool path_in_scope(const fs::path& path, const std::vector<fs::path>& roots) {
    // A relative path would depend on the working directory of the process, so it is refused.
    if (!path.is_absolute()) return false;
    std::error_code ec;
    // Resolves symbolic links and ".." for the part that exists and accepts a tail that does not
    // exist yet. With the root "/data/app", the path "/data/app/../other/x" becomes
    // "/data/other/x" and is outside; a link inside the root that leads elsewhere is judged by its
    // target.
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return false;
    for (const fs::path& root : roots) {
        // Roots that are empty or relative are passed over and grant nothing. With no usable root
        // the answer is false.
        if (root.empty() || !root.is_absolute()) continue;
        // The root is resolved too; otherwise a root reached through a symbolic link would not
        // match the resolved path below it.
        const fs::path real_root = fs::weakly_canonical(root, ec);
        if (ec) continue;
        // Compares whole components, not text prefixes. For the root "/data/app",
        // "/data/app/pics/a.png" gives "pics/a.png" and is inside, while "/data/application" gives
        // "../application" and is refused by the ".." test.
        const fs::path relative = resolved.lexically_relative(real_root);
        if (relative.empty() || relative == ".") continue;  // the root itself is not inside
        if (*relative.begin() == "..") continue;
        return true;
    }
    return false;
}

// --- FrameworkOps -------------------------------------------------------------------------------

namespace {

// One menu or menu item as the pages built it. menu_view() copies these nodes into the tree that
// the native side shows, so a change here becomes visible through a refresh.
struct MenuNode {
    std::string kind;
    // The name the page knows the item by and receives in "menu-event". It is separate from the
    // resource number, and new_menu_item does not require it to be unique.
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    // The accelerator as the page wrote it, stored after parse_accelerator has accepted it; empty
    // for none.
    std::string accelerator;
    // The name of a system action such as "Copy"; filled for the kind "Predefined" and empty for
    // the others.
    std::string predefined;
    // Children are held by resource number, not by value, so one item can sit in several menus and
    // a change to it reaches all of them. close_resource() removes a closed number from these
    // lists, which is what lets other code look children up with resources_.at().
    std::vector<std::uint32_t> children;
    std::optional<std::uint32_t> icon;
};

// One tray icon. `icon` and `menu` are resource numbers that may outlive the resources they name,
// since closing an image or a menu does not touch the trays; refresh_tray() then shows the tray
// without it.
struct TrayNode {
    std::string id;
    std::optional<std::uint32_t> icon;
    std::optional<std::uint32_t> menu;
    std::string tooltip;
    std::string title;
    bool visible = true;
};

// The two kinds whose `children` may be filled, and the ones accepted as a window menu or a tray
// menu.
bool holds_items(const std::string& kind) { return kind == "Menu" || kind == "Submenu"; }

// Deep enough for any real menu; it stops a runaway tree from exhausting the stack.
constexpr int kMaxMenuDepth = 16;

}  // namespace

// An entry of resources_. The active alternative of `value` tells what the resource is, and code
// must test it before use. The bare 64-bit number stands for a watch handle and nothing else; the
// destructor, close_resource() and forget_window() recognise watches by it.
struct FrameworkOps::Resource {
    // Decides which window may use the resource, and which one receives the clicks of a menu or
    // tray.
    std::string owner;  // window label
    // An image, a file-watch handle, a menu (or one of its items), or a tray icon.
    std::variant<DecodedImage, std::uint64_t, MenuNode, TrayNode> value;
};

FrameworkOps::FrameworkOps(FrameworkServices services, Emit emit)
    : services_(std::move(services)), emit_(std::move(emit)) {}

// The callbacks given to the watcher capture `this`, so the watches are ended here, while the
// members those callbacks use still exist.
FrameworkOps::~FrameworkOps() {
    for (auto& [rid, resource] : resources_) {
        if (auto* handle = std::get_if<std::uint64_t>(&resource->value); handle && services_.watcher) {
            services_.watcher->unwatch(*handle);
        }
    }
}

// Two outcomes must be kept apart: nullopt means that the operation does not belong to this
// object, whereas an error inside the result is the answer to a call that does. Areas passed on
// whole, such as "menu", answer unknown operations with their own error. `call.args` must not be
// null.
std::optional<CommandResult> FrameworkOps::run(const PageCall& call, std::string_view area, std::string_view op) {
    const Json& args = *call.args;
    if (area == "path") return path_op(op, args);
    if (area == "image") return image_op(call, op);
    if (area == "resources" && op == "close") return close_resource(args, call.window_label);
    if (area == "global-shortcut") return shortcut_op(call, op);
    if (area == "fs") return fs_op(call, op);
    if (area == "webview") return webview_op(call, op);
    // Just these three operations of "app" are taken; the rest of that area falls through to
    // nullopt. app_op() relies on this list and does not check for other names.
    if (area == "app" && (op == "bundle_type" || op == "register_listener" || op == "remove_listener")) {
        return app_op(call, op);
    }
    if (area == "menu") return menu_op(call, op);
    if (area == "tray") return tray_op(call, op);
    if (area == "deep-link" && op == "get_current") {
        // Without start links the page gets null, not an empty array.
        if (services_.start_links.empty()) return Json(nullptr);
        return Json(services_.start_links);
    }
    return std::nullopt;
}

// Path arithmetic for pages. Apart from reading a base directory or the working directory it works
// on the text, and it does not check that a path exists or lies in the file scope.
CommandResult FrameworkOps::path_op(std::string_view op, const Json& args) {
    if (op == "resolve_directory") {
        auto it = args.find("directory");
        if (it == args.end() || !it->is_number_integer()) return missing_argument("directory");
        // The range test takes Audio as the lowest and Template as the highest enumerator. It must
        // hold before the cast to BaseDirectory below; a new enumerator outside these two would be
        // refused until the bounds change.
        const auto directory = count_of(*it, static_cast<std::uint64_t>(BaseDirectory::Template));
        if (!directory || *directory < static_cast<std::uint64_t>(BaseDirectory::Audio)) {
            return error("unknown base directory " + it->dump());
        }
        const int number = static_cast<int>(*directory);
        ORVANE_PAGE_ARG(sub, page_optional_text(args, "path"));
        if (!services_.directories) return error("no directories on this platform");
        auto dir = services_.directories->directory(static_cast<BaseDirectory>(number));
        if (!dir) return error(dir.error().message());
        fs::path out = *dir;
        // The usual rule of operator/ applies: a relative `path` is appended, an absolute one
        // replaces the directory.
        if (sub && !sub->empty()) out /= *sub;
        return Json(path_text(out));
    }
    if (op == "resolve" || op == "join") {
        auto it = args.find("paths");
        if (it == args.end() || !it->is_array()) return missing_argument("paths");
        std::vector<std::string> parts;
        for (const Json& part : *it) {
            // A single part that is not a string refuses the call, so parts are not silently left
            // out of the result.
            if (!part.is_string()) return missing_argument("paths");
            parts.push_back(part.get<std::string>());
        }
        if (op == "join") {
            // Joins as text, where resolve below uses path rules. For "/a" and "/b", join builds
            // "/a//b" and normalises it to "/a/b", while resolve starts over at the absolute part
            // and answers "/b".
            std::string joined;
            for (const std::string& part : parts) {
                if (part.empty()) continue;
                if (!joined.empty()) joined += '/';
                joined += part;
            }
            return Json(path_text(joined));
        }
        std::error_code ec;
        // Resolving starts from the working directory, so an empty list answers that directory and
        // relative parts hang below it.
        fs::path out = fs::current_path(ec);
        if (ec) return error("cannot read the working directory: " + ec.message());
        for (const std::string& part : parts) out /= part;  // an absolute part starts over
        return Json(path_text(out));
    }
    // The remaining operations share the argument `path`, which is checked before the operation
    // name.
    auto path = string_argument(args, "path");
    if (!path) return missing_argument("path");
    if (op == "normalize") return Json(path_text(*path));
    if (op == "is_absolute") return Json(fs::path(*path).is_absolute());
    // Normalising first removes a trailing slash, so "/a/b/" has the file name "b" and the parent
    // "/a", where the raw path would have an empty file name.
    const fs::path normal(path_text(*path));
    if (op == "dirname") {
        // The root has no parent, and neither has a bare name such as "a"; both give the error,
        // not an empty text.
        if (!normal.has_parent_path() || normal == normal.root_path()) {
            return error("Couldn't get the parent directory");
        }
        return Json(path_text(normal.parent_path()));
    }
    if (op == "extname") {
        const std::string ext = normal.filename().extension().string();
        // A length of one is a lone dot, as in "file.". Names such as ".profile" have no extension
        // by the rules of std::filesystem, and "a.tar.gz" gives "gz".
        if (ext.size() <= 1) return error("Couldn't get the extension of the file");
        return Json(ext.substr(1));
    }
    if (op == "basename") {
        std::string name = normal.filename().string();
        if (name.empty() || name == "." || name == ".." || normal == normal.root_path()) {
            return error("Couldn't get the basename");
        }
        ORVANE_PAGE_ARG(ext, page_optional_text(args, "ext"));
        // The ending is compared as text, dot included: "a.txt" with ".txt" gives "a", with "txt"
        // it gives "a.". A name equal to the ending is kept whole, so the result does not become
        // empty.
        if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
            name.resize(name.size() - ext->size());
        }
        return Json(name);
    }
    return error("plugin:path|" + std::string(op) + " is not available on this platform");
}

// Resources belong to the window that made them, except tray icons, which every window may use. An
// unknown number gives false, so after a true answer resources_.at() with the same number
// succeeds; many handlers depend on that order.
bool FrameworkOps::usable_by(std::uint32_t rid, std::string_view label) const {
    auto it = resources_.find(rid);
    if (it == resources_.end()) return false;
    return it->second->owner == label || std::holds_alternative<TrayNode>(it->second->value);
}

// Makes images from raw pixels, encoded bytes or a file, and reads them back by resource number.
// Pixels are four bytes each, in RGBA order.
CommandResult FrameworkOps::image_op(const PageCall& call, std::string_view op) {
    const Json& args = *call.args;
    // Both ways of making an image end here. The number is drawn when the image is ready, and the
    // calling window becomes the owner.
    auto store = [this, &call](DecodedImage image) -> CommandResult {
        const std::uint32_t rid = next_rid_++;
        resources_.emplace(rid, std::make_unique<Resource>(Resource{call.window_label, std::move(image)}));
        return Json(rid);
    };
    if (op == "new") {
        auto rgba = args.contains("rgba") ? bytes_of(args.at("rgba")) : std::nullopt;
        if (!rgba) return missing_argument("rgba");
        auto width = count_arg(args, "width", UINT32_MAX);
        auto height = count_arg(args, "height", UINT32_MAX);
        if (!width) return missing_argument("width");
        if (!height) return missing_argument("height");
        const auto w = *width, h = *height;
        // Zero is tested first because of the division. Dividing the limit avoids multiplying two
        // numbers of up to 32 bits by 4, which could overflow 64 bits. For h = 4096 the bound is
        // 16777216 / 4096 = 4096, so 4096 x 4096 pixels (exactly 64 MiB) pass and 4097 x 4096 are
        // refused.
        if (w == 0 || h == 0 || w > kMaxImageBytes / 4 / h || w * h * 4 != rgba->size()) {
            return error("the RGBA data does not match the image size");
        }
        return store(DecodedImage{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(*rgba)});
    }
    if (op == "from_bytes" || op == "from_path") {
        if (!services_.images) return error("no image decoder on this platform");
        std::string encoded;
        if (op == "from_bytes") {
            auto bytes = args.contains("bytes") ? bytes_of(args.at("bytes")) : std::nullopt;
            if (!bytes) return missing_argument("bytes");
            encoded = std::move(*bytes);
        } else {
            auto path = string_argument(args, "path");
            if (!path) return missing_argument("path");
            // The scope is checked before the disk is asked about the file, so for a path outside
            // it the page does not learn whether the file exists.
            if (!path_in_scope(*path, services_.file_scope)) return error("forbidden path: " + *path);
            std::error_code ec;
            const auto size = fs::file_size(*path, ec);
            if (ec) return error("cannot read " + *path + ": " + ec.message());
            // Must come before the buffer is sized below, as the file's size decides how much is
            // allocated.
            if (size > kMaxImageBytes) return error("the image file is too large");
            std::FILE* file = std::fopen(path->c_str(), "rb");
            if (!file) return error("cannot read " + *path);
            encoded.resize(size);
            // fread may return less than asked, for example if the file shrank after its size was
            // taken. The second resize cuts the buffer to the bytes really read, so no zero
            // padding reaches the decoder.
            encoded.resize(std::fread(encoded.data(), 1, size, file));
            std::fclose(file);
        }
        auto image = services_.images->decode(encoded);
        if (!image) return error(image.error().message());
        // The limit on the encoded bytes says little about the picture: a small compressed file
        // can unpack to a very large one. The size is therefore checked again on the decoded
        // image, in 64-bit arithmetic.
        if (static_cast<std::uint64_t>(image->width) * image->height * 4 > kMaxImageBytes) {
            return error("the image is too large");
        }
        return store(std::move(*image));
    }
    if (op == "rgba" || op == "size") {
        auto rid = rid_arg(args);
        if (!rid) return missing_argument("rid");
        auto it = resources_.find(*rid);
        // usable_by() is asked before `it` is dereferenced, since it is false for an unknown
        // number. A foreign resource, a missing one and one that is not an image give the same
        // error.
        const auto* image =
            !usable_by(*rid, call.window_label) ? nullptr : std::get_if<DecodedImage>(&it->second->value);
        if (!image) return error("resource not found");
        if (op == "size") return Json{{"width", image->width}, {"height", image->height}};
        Json bytes = Json::array();
        // The cast keeps bytes above 127 positive: 0xFF is sent as 255, not -1.
        for (char c : image->rgba) bytes.push_back(static_cast<std::uint8_t>(c));
        return bytes;
    }
    return error("plugin:image|" + std::string(op) + " is not available on this platform");
}

// The one place where a page's request ends a resource: the "resources" area, unwatch and
// remove_by_id come through here. What lives outside the table, a watch or a native tray icon, is
// ended first, because its handle or id is stored in the entry that is then erased.
CommandResult FrameworkOps::close_resource(const Json& args, std::string_view label) {
    auto rid = rid_arg(args);
    if (!rid) return missing_argument("rid");
    auto it = resources_.find(*rid);
    if (it == resources_.end() || !usable_by(*rid, label)) return error("resource not found");
    if (auto* handle = std::get_if<std::uint64_t>(&it->second->value); handle && services_.watcher) {
        services_.watcher->unwatch(*handle);
    }
    if (auto* tray = std::get_if<TrayNode>(&it->second->value); tray && services_.menus) {
        services_.menus->remove_tray(tray->id);
    }
    // Read before the erase, which leaves `it` invalid.
    const bool menu_item = std::holds_alternative<MenuNode>(it->second->value);
    resources_.erase(it);
    // A closed item leaves every menu that held it: no menu names a resource that is gone.
    if (menu_item) {
        // std::erase removes every occurrence, so an item placed twice in one menu leaves both
        // places.
        for (auto& [other, resource] : resources_) {
            if (auto* menu = std::get_if<MenuNode>(&resource->value)) std::erase(menu->children, *rid);
        }
    }
    return Json(nullptr);
}

// Registers, removes and looks up shortcuts for pages. page_shortcuts_ records which window
// registered which combination, next to the listeners kept in GlobalShortcuts; the two must be
// changed together, and forget_window() uses the record to clean up.
CommandResult FrameworkOps::shortcut_op(const PageCall& call, std::string_view op) {
    const Json& args = *call.args;
    if (!services_.shortcuts) return error("global shortcuts are not available");
    std::vector<std::string> texts;
    // A page may send one text as "shortcut", a list as "shortcuts", or both; the single one then
    // comes first.
    ORVANE_PAGE_ARG(one, page_optional_text(args, "shortcut"));
    if (one) texts.push_back(*one);
    if (auto many = args.find("shortcuts"); many != args.end() && !many->is_null()) {
        if (!many->is_array()) return missing_argument("shortcuts");
        for (const Json& item : *many) {
            if (!item.is_string()) return missing_argument("shortcuts");
            texts.push_back(item.get<std::string>());
        }
    }
    if (texts.empty()) return missing_argument("shortcuts");
    std::vector<Hotkey> hotkeys;
    // All texts are parsed before anything is registered or removed, so a mistyped one leaves the
    // state as it was.
    for (const std::string& text : texts) {
        auto hotkey = parse_accelerator(text);
        if (!hotkey) return error(hotkey.error().message());
        hotkeys.push_back(std::move(*hotkey));
    }
    // Looks at the first shortcut given, and answers true for the program's own shortcuts as well
    // as for those of pages.
    if (op == "is_registered") return Json(services_.shortcuts->contains(hotkeys.front()));
    if (op == "unregister") {
        // A page removes only what pages registered: the program's own shortcuts stay.
        for (const Hotkey& hotkey : hotkeys) {
            if (page_shortcuts_.erase(hotkey) > 0) services_.shortcuts->remove(hotkey);
        }
        return Json(nullptr);
    }
    if (op != "register")
        return error("plugin:global-shortcut|" + std::string(op) + " is not available on this platform");
    // An optional number chosen by the page. It comes back as "id" in each event, so the page can
    // find the function to call.
    std::optional<long long> handler;
    if (auto it = args.find("handler"); it != args.end() && !it->is_null()) {
        if (!it->is_number_integer()) return error("argument `handler` must be an integer");
        handler = it->get<long long>();
    }
    std::vector<Hotkey> added;
    for (std::size_t i = 0; i < hotkeys.size(); ++i) {
        // The listener outlives this call, so it captures copies of the label, text and handler
        // and holds no reference to `call` or `texts`. The event repeats the shortcut in the
        // page's own spelling.
        const std::string label = call.window_label;
        const std::string text = texts[i];
        auto listener = [this, label, text, handler](HotkeyState state) {
            Json payload{{"shortcut", text}, {"state", state == HotkeyState::Pressed ? "Pressed" : "Released"}};
            if (handler) payload["id"] = *handler;
            emit_("global-shortcut", payload, label);
        };
        // Fails also when the combination is taken already, be it by the program, by another page
        // or by an earlier entry of this same list. "Ctrl+K" and "Control+K" in one call therefore
        // undo each other and nothing stays registered.
        if (auto added_one = services_.shortcuts->add(hotkeys[i], listener); !added_one) {
            // All of the call's shortcuts, or none.
            for (const Hotkey& undo : added) {
                services_.shortcuts->remove(undo);
                page_shortcuts_.erase(undo);
            }
            return error("Failed to register shortcut " + text + ": " + added_one.error().message());
        }
        // `added` holds what this call registered and nothing older, so the undo above cannot
        // remove a shortcut from an earlier call.
        added.push_back(hotkeys[i]);
        page_shortcuts_.insert_or_assign(hotkeys[i], label);
    }
    return Json(nullptr);
}

// Starts and ends file watches. A watch is a resource like the others, so unwatch is simply a
// close.
CommandResult FrameworkOps::fs_op(const PageCall& call, std::string_view op) {
    const Json& args = *call.args;
    if (op == "unwatch") return close_resource(args, call.window_label);
    if (op != "watch") return error("plugin:fs|" + std::string(op) + " is not available on this platform");
    if (!services_.watcher) return error("file watching is not available");
    auto it = args.find("paths");
    if (it == args.end() || !it->is_array() || it->empty()) return missing_argument("paths");
    std::vector<fs::path> paths;
    for (const Json& item : *it) {
        if (!item.is_string()) return missing_argument("paths");
        const std::string text = item.get<std::string>();
        // Each path must lie in the file scope before the watch starts; one outside it refuses the
        // whole call.
        if (!path_in_scope(text, services_.file_scope)) return error("forbidden path: " + text);
        paths.emplace_back(text);
    }
    const Json* options = options_of(args);
    if (!options) return wrong_options();
    ORVANE_PAGE_ARG(recursive, page_bool_or(*options, "recursive", false));
    // The number is drawn before the watch exists because the callback must carry it: the page
    // tells its watches apart by "rid". If the watch then fails, the number stays unused.
    const std::uint32_t rid = next_rid_++;
    const std::string label = call.window_label;
    auto handle = services_.watcher->watch(paths, recursive, [this, rid, label](const FileChange& change) {
        emit_("fs-watch", Json{{"rid", rid}, {"type", change.kind}, {"paths", change.paths}}, label);
    });
    if (!handle) return error(handle.error().message());
    // The handle is kept so that closing the resource, forgetting the window or destroying this
    // object can end the watch.
    resources_.emplace(rid, std::make_unique<Resource>(Resource{label, *handle}));
    return Json(rid);
}

// Reached for the three operations that run() lets through, so what is neither "bundle_type" nor
// "register_listener" is a removal.
CommandResult FrameworkOps::app_op(const PageCall& call, std::string_view op) {
    const Json& args = *call.args;
    if (op == "bundle_type") {
        // Null tells the page that no bundle type is known.
        return services_.bundle_type ? Json(*services_.bundle_type) : Json(nullptr);
    }
    auto event = string_argument(args, "event");
    if (!event || event->empty()) return missing_argument("event");
    // Application-level events (the back button) come from mobile systems only; a listener is
    // kept so that removing it behaves, but nothing on this desktop sends one.
    const std::string key = call.window_label + "|" + *event;
    // The key joins label and event, as in "main|some-event". A window thus has one entry per
    // event, registering again replaces it, and forget_window() can find a window's entries by
    // their prefix.
    if (op == "register_listener") {
        app_listeners_.insert_or_assign(key, *event);
    } else {
        app_listeners_.erase(key);
    }
    return Json(nullptr);
}

CommandResult FrameworkOps::webview_op(const PageCall& call, std::string_view op) {
    if (op == "get_all_webviews") {
        Json all = Json::array();
        // Without a source of labels the list is empty; this is not an error.
        if (services_.window_labels) {
            // Every window holds one web view, labelled as the window.
            for (const std::string& label : services_.window_labels()) {
                all.push_back(Json{{"label", label}, {"windowLabel", label}});
            }
        }
        return all;
    }
    if (op == "webview_position" || op == "webview_size") {
        if (!services_.window_geometry) return error("no windows");
        // As window and web view share a label and the view fills the window, the window's inner
        // size and position are the answer.
        return services_.window_geometry(call.window_label, op == "webview_size" ? "inner_size" : "inner_position");
    }
    // Developer tools are not part of this build: the toggle does nothing, as in any release build.
    if (op == "internal_toggle_devtools") return Json(nullptr);
    return error("plugin:webview|" + std::string(op) + " is not available on this platform");
}

// Drops what a page left behind when its window closes or its page goes: file watches, application
// listeners and shortcuts. Images, menus and trays stay in resources_. Calling it for a label with
// nothing registered changes nothing here, and window_forgotten is still told.
void FrameworkOps::forget_window(std::string_view label) {
    for (auto it = resources_.begin(); it != resources_.end();) {
        auto* handle = std::get_if<std::uint64_t>(&it->second->value);
        if (handle && it->second->owner == label) {
            if (services_.watcher) services_.watcher->unwatch(*handle);
            it = resources_.erase(it);
        } else {
            ++it;
        }
    }
    // The separator belongs to the prefix: without it, forgetting "main" would also drop the
    // listeners of a window labelled "main2".
    const std::string prefix = std::string(label) + "|";
    std::erase_if(app_listeners_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    // The shortcuts the page registered go with it: no page is left to hear them, and a reloaded
    // page registers its own again.
    for (auto it = page_shortcuts_.begin(); it != page_shortcuts_.end();) {
        if (it->second == label) {
            // The combination is released first, then the record is erased, because `it->first` is
            // the key being passed.
            if (services_.shortcuts) services_.shortcuts->remove(it->first);
            it = page_shortcuts_.erase(it);
        } else {
            ++it;
        }
    }
    // Told last, when this object holds no more watches, listeners or shortcuts for the window.
    if (services_.window_forgotten) services_.window_forgotten(label);
}

// --- menus and trays ----------------------------------------------------------------------------

std::function<void(std::string)> FrameworkOps::click_to(const std::string& owner) const {
    // The returned callback owns copies of emit_ and the owner's label and does not use `this`, so
    // the native side may keep it as long as it likes. Clicks go to the window that made the menu,
    // which need not be the one showing it.
    return [emit = emit_, owner](std::string id) { emit("menu-event", Json{{"id", id}}, owner); };
}

// Makes one item, and through "items" a whole tree below it, and returns its resource number. The
// node is put together locally and enters resources_ at the end, so a node that fails its checks
// is not stored.
Result<std::uint32_t> FrameworkOps::new_menu_item(const std::string& owner, const std::string& kind,
                                                  const Json& options) {
    static const std::set<std::string, std::less<>> kinds = {"Menu",  "Submenu", "MenuItem",
                                                             "Check", "Icon",    "Predefined"};
    if (!kinds.contains(kind)) return fail("unknown menu item kind " + kind);
    MenuNode node;
    node.kind = kind;
    auto id = page_optional_text(options, "id");
    auto text = page_text_or(options, "text", std::string());
    auto enabled = page_bool_or(options, "enabled", true);
    auto checked = page_bool_or(options, "checked", false);
    // The readers report errors as JSON while this method returns a Result with text, so the text
    // is taken out of the JSON string.
    if (!id) return fail(id.error().get<std::string>());
    if (!text) return fail(text.error().get<std::string>());
    if (!enabled) return fail(enabled.error().get<std::string>());
    if (!checked) return fail(checked.error().get<std::string>());
    // A page that gives no id gets a generated one such as "menu-item-7". The counter is shared
    // with the tray icons, whose generated ids have a different prefix.
    node.id = *id ? std::move(**id) : "menu-item-" + std::to_string(next_item_id_++);
    node.text = std::move(*text);
    node.enabled = *enabled;
    // A check mark on any other kind is dropped without an error, which matches set_checked
    // refusing those kinds later.
    node.checked = kind == "Check" && *checked;
    if (auto acc = options.find("accelerator"); acc != options.end() && !acc->is_null() && !acc->is_string()) {
        return fail("argument `accelerator` must be a string");
    }
    if (auto acc = options.find("accelerator"); acc != options.end() && acc->is_string()) {
        // Parsed just to reject a wrong accelerator early; the page's own text is what is stored
        // and handed to the native side.
        if (auto parsed = parse_accelerator(acc->get<std::string>()); !parsed) {
            return std::unexpected(parsed.error());
        }
        node.accelerator = acc->get<std::string>();
    }
    // The action may be given as a string or as an object whose key names it: "Copy" and {"Copy":
    // {}} both give "Copy". For an object the first key counts and its value is not read. An empty
    // result is refused below.
    if (kind == "Predefined") {
        auto item = options.find("item");
        if (item != options.end() && item->is_string())
            node.predefined = item->get<std::string>();
        else if (item != options.end() && !item->is_object())
            return fail("argument `item` must be a string or an object");
        else if (item != options.end() && item->is_object() && !item->empty())
            node.predefined = item->begin().key();
        if (node.predefined.empty()) return fail("a predefined item needs its `item`");
        // Without a text from the page the label is the action's name, with spaces where the table
        // has an entry: "SelectAll" reads "Select All" and "Copy" stays "Copy".
        if (node.text.empty()) {
            static const std::map<std::string, std::string, std::less<>> labels = {
                {"CloseWindow", "Close Window"},      {"SelectAll", "Select All"},
                {"Fullscreen", "Toggle Full Screen"}, {"ShowAll", "Show All"},
                {"HideOthers", "Hide Others"},        {"BringAllToFront", "Bring All to Front"}};
            auto it = labels.find(node.predefined);
            node.text = it != labels.end() ? it->second : node.predefined;
        }
    }
    if (auto items = options.find("items"); items != options.end() && !items->is_null()) {
        if (!items->is_array()) return fail("argument `items` must be an array");
        // Refused even for an empty list, so "items" on a plain item is an error and not ignored.
        if (!holds_items(kind)) return fail("only menus hold items");
        for (const Json& item : *items) {
            // A pair names an existing item by number, in the form in which "new" answers it: [12,
            // "menu-item-3"]. An object describes a new item in place.
            if (item.is_array() && item.size() == 2) {
                // The order of the tests matters: the number must be valid and usable by the owner
                // before resources_.at() may look it up, as that throws for an unknown one.
                auto child = count_of(item[0], UINT32_MAX);
                if (!child || !usable_by(static_cast<std::uint32_t>(*child), owner) ||
                    !std::holds_alternative<MenuNode>(resources_.at(static_cast<std::uint32_t>(*child))->value)) {
                    return fail("menu item not found");
                }
                node.children.push_back(static_cast<std::uint32_t>(*child));
            } else if (item.is_object()) {
                // An object in the list does not state its kind; the keys it has decide, in this
                // order. {"text": "Wrap", "checked": true} becomes a "Check", and one with both
                // "item" and "checked" becomes "Predefined".
                const std::string child_kind = item.contains("item")      ? "Predefined"
                                               : item.contains("items")   ? "Submenu"
                                               : item.contains("checked") ? "Check"
                                                                          : "MenuItem";
                // Goes through this same method, so nested items follow the same rules and get
                // resource numbers of their own, drawn before the parent's.
                auto child = new_menu_item(owner, child_kind, item);
                if (!child) return std::unexpected(child.error());
                node.children.push_back(*child);
            } else {
                return fail("menu item not found");
            }
        }
    }
    // Drawn after the children are in place, so no child can name this menu yet. That is why a new
    // menu needs no test for containing itself, while append and insert do.
    const std::uint32_t rid = next_rid_++;
    resources_.emplace(rid, std::make_unique<Resource>(Resource{owner, std::move(node)}));
    return rid;
}

// Copies a node and everything below it into a view that holds no resource numbers, so the native
// side does not depend on resources_. nullopt means that the number is gone, is not a menu item or
// lies too deep.
std::optional<MenuView> FrameworkOps::menu_view(std::uint32_t rid, int depth) const {
    auto it = resources_.find(rid);
    if (it == resources_.end() || depth > kMaxMenuDepth) return std::nullopt;
    const auto* node = std::get_if<MenuNode>(&it->second->value);
    if (!node) return std::nullopt;
    MenuView view{node->kind,    node->id,          node->text,       node->enabled,
                  node->checked, node->accelerator, node->predefined, {}};
    for (std::uint32_t child : node->children) {
        // A child without a view is left out and its siblings still show.
        if (auto sub = menu_view(child, depth + 1)) view.items.push_back(std::move(*sub));
    }
    return view;
}

// Called after a change to any menu item. It does not search for the menus that contain the item:
// the number is ignored, and all window menus and trays are rebuilt. Without native menus it
// succeeds and does nothing, so pages can still edit their menus.
Result<void> FrameworkOps::refresh_menus_showing(std::uint32_t) {
    if (!services_.menus) return {};
    // Few menus are shown at once: each shown one is rebuilt from its resources.
    for (const auto& [label, rid] : window_menus_) {
        // When the menu has been closed there is no view, and the window's menu is set to nullptr.
        auto view = menu_view(rid);
        // Clicks belong to the menu's maker. If that resource is gone, the window's own label is
        // used in its place.
        auto owner = resources_.contains(rid) ? resources_.at(rid)->owner : std::string(label);
        ORVANE_TRY(services_.menus->set_window_menu(label, view ? &*view : nullptr, click_to(owner)));
    }
    for (const auto& [rid, resource] : resources_) {
        if (std::holds_alternative<TrayNode>(resource->value)) ORVANE_TRY(refresh_tray(rid));
    }
    return {};
}

// Builds the full view of one tray icon from its node and hands it over; there are no partial
// updates. `tray_rid` must name an existing tray: resources_.at() and std::get throw otherwise, so
// callers check first.
Result<void> FrameworkOps::refresh_tray(std::uint32_t tray_rid) {
    if (!services_.menus) return fail("tray icons are not available");
    const Resource& resource = *resources_.at(tray_rid);
    const TrayNode& tray = std::get<TrayNode>(resource.value);
    TrayView view;
    view.id = tray.id;
    view.tooltip = tray.tooltip;
    view.title = tray.title;
    view.visible = tray.visible;
    if (tray.icon) {
        auto it = resources_.find(*tray.icon);
        // An image closed since it was set, or a menu in the same state below, is simply left out
        // of the view.
        if (it != resources_.end()) {
            if (const auto* image = std::get_if<DecodedImage>(&it->second->value)) view.icon = *image;
        }
    }
    if (tray.menu) view.menu = menu_view(*tray.menu);
    return services_.menus->show_tray(view, click_to(resource.owner));
}

// Operations on menus. The ones that make a menu come first, as they need no "rid"; the rest act
// on an existing item that the calling window may use. Those that change what is shown end in
// changed(), which refreshes the native menus.
CommandResult FrameworkOps::menu_op(const PageCall& call, std::string_view op) {
    const Json& args = *call.args;
    if (op == "set_as_windows_menu_for_nsapp" || op == "set_as_help_menu_for_nsapp") {
        return error("plugin:menu|" + std::string(op) + " is only available on macOS");
    }
    // Describes an item to the page as number, id and kind. The number must name an existing menu
    // item, or the lookup throws.
    auto entry = [this](std::uint32_t rid) {
        const auto& node = std::get<MenuNode>(resources_.at(rid)->value);
        return Json::array({rid, node.id, node.kind});
    };
    if (op == "new" || op == "create_default") {
        auto given = args.find("options");
        if (given != args.end() && !given->is_null() && !given->is_object()) return wrong_options();
        // Works on a copy, because create_default replaces the options below and the call's
        // arguments are const.
        Json options = given != args.end() && given->is_object() ? *given : Json::object();
        ORVANE_PAGE_ARG(kind, page_text_or(args, "kind", "Menu"));
        // The default menu is written as the same JSON a page could send and goes through
        // new_menu_item like any other. What the page sent as kind and options is overwritten. The
        // submenus get their kind from having "items", the entries from having "item".
        if (op == "create_default") {
            kind = "Menu";
            auto predefined = [](const char* item) { return Json{{"item", item}}; };
            options = Json{{"items",
                            {Json{{"text", "File"}, {"items", {predefined("CloseWindow"), predefined("Quit")}}},
                             Json{{"text", "Edit"},
                                  {"items",
                                   {predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
                                    predefined("Copy"), predefined("Paste"), predefined("SelectAll")}}},
                             Json{{"text", "Window"}, {"items", {predefined("Minimize"), predefined("Maximize")}}}}}};
        }
        auto rid = new_menu_item(call.window_label, kind, options);
        if (!rid) return error(rid.error().message());
        const auto& node = std::get<MenuNode>(resources_.at(*rid)->value);
        return Json::array({*rid, node.id});
    }
    auto rid = rid_arg(args);
    if (!rid) return missing_argument("rid");
    auto found = resources_.find(*rid);
    // `found` may be the end of the map here; usable_by() is false for that case, so it is not
    // dereferenced.
    if (!usable_by(*rid, call.window_label) || !std::holds_alternative<MenuNode>(found->second->value)) {
        return error("menu item not found");
    }
    // A reference into the resource, so assignments below change the stored node. It stays valid
    // while the entry exists; no operation below erases it.
    MenuNode& node = std::get<MenuNode>(found->second->value);
    // Shared ending of the changing operations: the node has been altered already and this shows
    // it, answering null on success.
    auto changed = [&]() -> CommandResult {
        auto shown = refresh_menus_showing(*rid);
        if (!shown) return error(shown.error().message());
        return Json(nullptr);
    };

    if (op == "append" || op == "prepend" || op == "insert") {
        if (!holds_items(node.kind)) return error("only menus hold items");
        auto items = args.find("items");
        if (items == args.end() || !items->is_array()) return missing_argument("items");
        // New children are collected here and inserted after the loop, so an invalid one leaves
        // the menu unchanged.
        std::vector<std::uint32_t> add;
        for (const Json& item : *items) {
            auto child = item.is_array() && !item.empty() ? count_of(item[0], UINT32_MAX) : std::nullopt;
            if (!child || !usable_by(static_cast<std::uint32_t>(*child), call.window_label) ||
                !std::holds_alternative<MenuNode>(resources_.at(static_cast<std::uint32_t>(*child))->value)) {
                return error("menu item not found");
            }
            // A menu never holds itself, however deep.
            std::vector<std::uint32_t> stack{static_cast<std::uint32_t>(*child)};
            // Walks the new child and everything below it, looking for this menu. If menu 5 holds
            // menu 7, appending 5 to 7 starts at 5, reaches 7 and is refused; appending a menu to
            // itself is caught at the first step. The count bounds the work, since a submenu used
            // in several places is visited once per place.
            for (std::size_t seen = 0; !stack.empty() && seen < 10000; ++seen) {
                const std::uint32_t at = stack.back();
                stack.pop_back();
                if (at == *rid) return error("a menu cannot contain itself");
                for (std::uint32_t next : std::get<MenuNode>(resources_.at(at)->value).children) stack.push_back(next);
            }
            add.push_back(static_cast<std::uint32_t>(*child));
        }
        std::size_t position = op == "prepend" ? 0 : node.children.size();
        if (op == "insert") {
            // The upper bound is the current size, inclusive: with three children, 0 to 3 are
            // valid and 3 appends. This keeps the iterator arithmetic below within the list.
            auto at = count_arg(args, "position", node.children.size());
            if (!at) return missing_argument("position");
            position = *at;
        }
        // The given order is kept, also when prepending: a and b put before c give a, b, c.
        node.children.insert(node.children.begin() + static_cast<std::ptrdiff_t>(position), add.begin(), add.end());
        return changed();
    }
    if (op == "remove") {
        auto item = args.find("item");
        auto child =
            item != args.end() && item->is_array() && !item->empty() ? count_of((*item)[0], UINT32_MAX) : std::nullopt;
        if (!child) return missing_argument("item");
        // Takes out every occurrence, and succeeds if there is none. The item itself stays a
        // resource and can be added again.
        std::erase(node.children, static_cast<std::uint32_t>(*child));
        return changed();
    }
    if (op == "remove_at") {
        auto at = count_arg(args, "position", UINT32_MAX);
        if (!at) return missing_argument("position");
        // A position past the end is answered with null and is not an error.
        if (*at >= node.children.size()) return Json(nullptr);
        // The number is saved before the erase, as it is needed for the answer. The removed item
        // is still in resources_, so entry() can describe it.
        const std::uint32_t child = node.children[*at];
        node.children.erase(node.children.begin() + static_cast<std::ptrdiff_t>(*at));
        auto shown = refresh_menus_showing(*rid);
        if (!shown) return error(shown.error().message());
        return entry(child);
    }
    if (op == "items") {
        Json all = Json::array();
        for (std::uint32_t child : node.children) all.push_back(entry(child));
        return all;
    }
    if (op == "get") {
        auto id = string_argument(args, "id");
        if (!id) return missing_argument("id");
        // Looks at direct children and does not go into submenus. With repeated ids the first one
        // wins.
        for (std::uint32_t child : node.children) {
            if (std::get<MenuNode>(resources_.at(child)->value).id == *id) return entry(child);
        }
        return Json(nullptr);
    }
    if (op == "popup") {
        if (!services_.menus) return error("menus are not available");
        // The number was found to be a menu item above, so the view exists and is dereferenced
        // below without a test.
        auto view = menu_view(*rid);
        // Stays empty when the page gives no position; the choice is then left to the native side.
        std::optional<std::pair<int, int>> at;
        if (auto pos = args.find("at"); pos != args.end() && !pos->is_null()) {
            if (!pos->is_object()) return error("argument `at` must be an object");
            // Accepts {"Logical": {"x": 10, "y": 20}}, the same under "Physical", or the bare
            // {"x": 10, "y": 20}. The numbers are used alike in all three forms, without scaling.
            const Json& p = pos->contains("Logical")    ? pos->at("Logical")
                            : pos->contains("Physical") ? pos->at("Physical")
                                                        : *pos;
            if (!p.is_object()) return error("argument `at` must hold a position");
            ORVANE_PAGE_ARG(x, page_number_or(p, "x", 0.0));
            ORVANE_PAGE_ARG(y, page_number_or(p, "y", 0.0));
            // Far outside any screen is as good as the edge; it keeps the conversion defined.
            auto clamp = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
            at = std::pair(clamp(x), clamp(y));
        }
        // A page pops a menu up over its own window only.
        auto shown = services_.menus->popup(call.window_label, *view, at, click_to(found->second->owner));
        if (!shown) return error(shown.error().message());
        return Json(nullptr);
    }
    if (op == "set_as_app_menu" || op == "set_as_window_menu") {
        if (!holds_items(node.kind)) return error("only menus can be set");
        Json previous(nullptr);
        std::vector<std::string> labels;
        // The application menu is put on each window open now and remembered in app_menu_; the
        // window variant touches the caller's window alone. In both cases the menu replaced is
        // described before it is overwritten, because that is the answer, or null if there was
        // none or it has been closed.
        if (op == "set_as_app_menu") {
            if (app_menu_ && resources_.contains(*app_menu_)) previous = entry(*app_menu_);
            app_menu_ = *rid;
            if (services_.window_labels) labels = services_.window_labels();
        } else {
            if (auto it = window_menus_.find(call.window_label);
                it != window_menus_.end() && resources_.contains(it->second)) {
                previous = entry(it->second);
            }
            labels = {call.window_label};
        }
        // The map is just the record of which window shows which menu. The native side learns of
        // it through changed(), which walks this map, so the record must be updated first.
        for (const std::string& label : labels) window_menus_.insert_or_assign(label, *rid);
        auto shown = changed();
        // A failed refresh is answered in place of the previous menu.
        if (!shown) return shown;
        return previous;
    }
    if (op == "text") return Json(node.text);
    if (op == "set_text") {
        auto text = string_argument(args, "text");
        if (!text) return missing_argument("text");
        node.text = *text;
        return changed();
    }
    if (op == "is_enabled") return Json(node.enabled);
    if (op == "set_enabled") {
        // An absent "enabled" counts as true; a value of another type is an error and leaves the
        // item as it was.
        ORVANE_PAGE_ARG(enabled, page_bool_or(args, "enabled", true));
        node.enabled = enabled;
        return changed();
    }
    if (op == "is_checked") return Json(node.checked);
    if (op == "set_checked") {
        if (node.kind != "Check") return error("only check items have a check mark");
        ORVANE_PAGE_ARG(checked, page_bool_or(args, "checked", false));
        node.checked = checked;
        return changed();
    }
    if (op == "set_accelerator") {
        auto acc = args.find("accelerator");
        // Absent or null removes the accelerator.
        if (acc == args.end() || acc->is_null()) {
            node.accelerator.clear();
        } else {
            if (!acc->is_string()) return missing_argument("accelerator");
            auto parsed = parse_accelerator(acc->get<std::string>());
            // Tested before the assignment, so a wrong text leaves the old accelerator in place.
            if (!parsed) return error(parsed.error().message());
            node.accelerator = acc->get<std::string>();
        }
        return changed();
    }
    if (op == "set_icon") {
        auto icon = args.find("icon");
        if (icon == args.end() || icon->is_null()) {
            node.icon.reset();
        } else {
            auto image = count_of(*icon, UINT32_MAX);
            // The image must be one the calling window may use. The number is stored, not the
            // pixels, and the usable_by() test has to precede the lookup.
            if (!image || !usable_by(static_cast<std::uint32_t>(*image), call.window_label) ||
                !std::holds_alternative<DecodedImage>(resources_.at(static_cast<std::uint32_t>(*image))->value)) {
                return error("image not found");
            }
            node.icon = static_cast<std::uint32_t>(*image);
        }
        return Json(nullptr);
    }
    return error("plugin:menu|" + std::string(op) + " is not available on this platform");
}

// Operations on tray icons. Unlike menus they are shared: a window may change a tray that another
// one made, while the images and menus it puts there must be its own. The setters alter the node
// and meet at the end in one refresh.
CommandResult FrameworkOps::tray_op(const PageCall& call, std::string_view op) {
    const Json& args = *call.args;
    // Searches by the page's id. "new" refuses an id in use, so there is at most one match.
    auto find_tray = [this](std::string_view id) -> std::optional<std::uint32_t> {
        for (const auto& [rid, resource] : resources_) {
            const auto* tray = std::get_if<TrayNode>(&resource->value);
            if (tray && tray->id == id) return rid;
        }
        return std::nullopt;
    };
    // Turns an argument into the number of an image this window may use. nullopt covers a
    // malformed number, a foreign resource and one of another type, which all become "image not
    // found".
    auto image_ref = [this, &call](const Json& value) -> std::optional<std::uint32_t> {
        auto rid = count_of(value, UINT32_MAX);
        if (!rid || !usable_by(static_cast<std::uint32_t>(*rid), call.window_label) ||
            !std::holds_alternative<DecodedImage>(resources_.at(static_cast<std::uint32_t>(*rid))->value)) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(*rid);
    };
    auto menu_ref = [this, &call](const Json& value) -> std::optional<std::uint32_t> {
        // The menu may come as the pair that "new" answered, [12, "menu-item-3"], or as the bare
        // number 12.
        auto rid = value.is_array() && !value.empty() ? count_of(value[0], UINT32_MAX) : count_of(value, UINT32_MAX);
        if (!rid || !usable_by(static_cast<std::uint32_t>(*rid), call.window_label)) return std::nullopt;
        const auto* node = std::get_if<MenuNode>(&resources_.at(static_cast<std::uint32_t>(*rid))->value);
        // A plain item cannot serve as a tray's menu; it must be of a kind that holds items.
        if (!node || !holds_items(node->kind)) return std::nullopt;
        return static_cast<std::uint32_t>(*rid);
    };
    if (op == "new") {
        const Json* given = options_of(args);
        if (!given) return wrong_options();
        const Json& options = *given;
        ORVANE_PAGE_ARG(id, page_optional_text(options, "id"));
        ORVANE_PAGE_ARG(tooltip, page_text_or(options, "tooltip", std::string()));
        ORVANE_PAGE_ARG(title, page_text_or(options, "title", std::string()));
        TrayNode tray;
        tray.id = id ? std::move(*id) : "tray-" + std::to_string(next_item_id_++);
        // Generated ids are tested as well, since a page may have chosen the same text itself.
        if (find_tray(tray.id)) return error("a tray icon with id " + tray.id + " exists already");
        if (auto icon = options.find("icon"); icon != options.end() && !icon->is_null()) {
            tray.icon = image_ref(*icon);
            if (!tray.icon) return error("image not found");
        }
        if (auto menu = options.find("menu"); menu != options.end() && !menu->is_null()) {
            tray.menu = menu_ref(*menu);
            if (!tray.menu) return error("menu not found");
        }
        tray.tooltip = std::move(tooltip);
        tray.title = std::move(title);
        const std::uint32_t rid = next_rid_++;
        // Copied because the node, with its id, is moved into the table on the next line and the
        // answer still needs it.
        const std::string tray_id = tray.id;
        resources_.emplace(rid, std::make_unique<Resource>(Resource{call.window_label, std::move(tray)}));
        // refresh_tray() reads the node from resources_, so it must be stored before it can be
        // shown. If showing fails the entry is taken out again, which frees the id for another
        // attempt.
        if (auto shown = refresh_tray(rid); !shown) {
            resources_.erase(rid);
            return error(shown.error().message());
        }
        return Json::array({rid, tray_id});
    }
    if (op == "get_by_id" || op == "remove_by_id") {
        auto id = string_argument(args, "id");
        if (!id) return missing_argument("id");
        auto rid = find_tray(*id);
        // An unknown id is answered with null, by lookup and removal alike.
        if (op == "get_by_id") return rid ? Json(*rid) : Json(nullptr);
        // Uses the common close, which removes the native icon along with the entry. It works from
        // any window because usable_by() lets every window use trays.
        if (rid) return close_resource(Json{{"rid", *rid}}, call.window_label);
        return Json(nullptr);
    }
    auto rid = rid_arg(args);
    if (!rid) return missing_argument("rid");
    auto found = resources_.find(*rid);
    // The owner is not compared here, in line with the rule for trays in usable_by().
    if (found == resources_.end() || !std::holds_alternative<TrayNode>(found->second->value)) {
        return error("tray icon not found");
    }
    TrayNode& tray = std::get<TrayNode>(found->second->value);
    if (op == "set_icon" || op == "set_icon_with_as_template") {
        auto icon = args.find("icon");
        // Absent or null takes the icon away.
        if (icon == args.end() || icon->is_null()) {
            tray.icon.reset();
        } else {
            tray.icon = image_ref(*icon);
            if (!tray.icon) return error("image not found");
        }
    } else if (op == "set_menu") {
        auto menu = args.find("menu");
        if (menu == args.end() || menu->is_null()) {
            tray.menu.reset();
        } else {
            tray.menu = menu_ref(*menu);
            if (!tray.menu) return error("menu not found");
        }
    } else if (op == "set_tooltip") {
        // An absent text clears the tooltip, as it does the title below.
        ORVANE_PAGE_ARG(tooltip, page_text_or(args, "tooltip", std::string()));
        tray.tooltip = std::move(tooltip);
    } else if (op == "set_title") {
        ORVANE_PAGE_ARG(title, page_text_or(args, "title", std::string()));
        tray.title = std::move(title);
    } else if (op == "set_visible") {
        // Called without "visible", the tray is shown.
        ORVANE_PAGE_ARG(visible, page_bool_or(args, "visible", true));
        tray.visible = visible;
    } else if (op == "set_temp_dir_path" || op == "set_icon_as_template" || op == "set_show_menu_on_left_click") {
        // Icons are written to the program's own runtime directory, template icons are a macOS
        // idea, and the desktop's tray opens the menu on any click: nothing to change.
        ORVANE_PAGE_ARG(path, page_optional_text(args, "path"));
        // The arguments are read although nothing uses them, so that a value of the wrong type is
        // still answered with an error.
        ORVANE_PAGE_ARG(as_template, page_bool_or(args, "asTemplate", false));
        ORVANE_PAGE_ARG(on_left, page_bool_or(args, "onLeft", false));
        (void)path, (void)as_template, (void)on_left;
        return Json(nullptr);
    } else {
        return error("plugin:tray|" + std::string(op) + " is not available on this platform");
    }
    // One refresh for all setters that changed the node; the operations with nothing to change
    // have returned before this.
    auto shown = refresh_tray(*rid);
    if (!shown) return error(shown.error().message());
    return Json(nullptr);
}

// --- dialogs ------------------------------------------------------------------------------------

bool FrameworkOps::answers_later(std::string_view area, std::string_view op) const {
    // Names the operations whose answer depends on the user or on a slow job. It has to agree with
    // run_later(), which takes everything in "opener" as a reveal and answers other dialog names
    // with an error.
    if (area == "opener") return op == "reveal_item_in_dir";
    return area == "dialog" && (op == "open" || op == "save" || op == "message");
}

// Checks the argument at once and leaves the showing itself to run_blocking, so the calling thread
// does not wait for it.
void FrameworkOps::reveal_later(const PageCall& call, ReplyFn reply) {
    auto path = page_text_or(*call.args, "path", std::string());
    if (!path) return reply(std::unexpected(path.error()));
    // An absent path is read as empty text, so both end in the same error.
    if (path->empty()) return reply(missing_argument("path"));
    if (!services_.item_reveal || !services_.run_blocking) {
        return reply(error("showing an item in its folder is not available"));
    }
    // The job captures copies and neither `this` nor `call`, because it may run after this method
    // has returned and the page's call is gone.
    services_.run_blocking([reveal = services_.item_reveal, path = std::move(*path), reply = std::move(reply)] {
        // The page call is answered whatever the job meets: a throw is its failure, not silence.
        try {
            auto shown = reveal->reveal(path);
            reply(shown ? CommandResult(Json(nullptr)) : error(shown.error().message()));
        } catch (const std::exception& e) {
            reply(error(std::string("Show item in folder task failed: ") + e.what()));
        } catch (...) {
            reply(error("Show item in folder task failed: unknown error"));
        }
    });
}

// Every way out either calls `reply` or hands it to a dialog or job that will. A return added here
// without a reply would leave the page waiting.
void FrameworkOps::run_later(const PageCall& call, std::string_view area, std::string_view op, ReplyFn reply) {
    if (area == "opener") return reveal_later(call, std::move(reply));
    if (!services_.dialogs) return reply(error("native dialogs are not available"));
    const Json* given = options_of(*call.args);
    if (!given) return reply(wrong_options());
    const Json& options = *given;
    // A mistyped option answers its error before any dialog shows.
    auto refused = [&reply](const PageArgError& why) { reply(std::unexpected(why)); };
    auto title = page_text_or(options, "title", std::string());
    if (!title) return refused(title.error());
    if (op == "open" || op == "save") {
        auto default_path = page_text_or(options, "defaultPath", std::string());
        auto directory = page_bool_or(options, "directory", false);
        auto multiple = page_bool_or(options, "multiple", false);
        auto can_create = page_bool_or(options, "canCreateDirectories", true);
        // The reads are tested in a fixed order, so with several mistyped options the page hears
        // about the first of these.
        if (!default_path) return refused(default_path.error());
        if (!directory) return refused(directory.error());
        if (!multiple) return refused(multiple.error());
        if (!can_create) return refused(can_create.error());
        FileDialogRequest request;
        request.save = op == "save";
        request.title = std::move(*title);
        request.default_path = std::move(*default_path);
        // Choosing directories or several paths makes sense for opening alone; for "save" both
        // flags are dropped, whatever the page sent.
        request.directory = !request.save && *directory;
        request.multiple = !request.save && *multiple;
        request.can_create_directories = *can_create;
        // Filters look like [{"name": "Images", "extensions": ["png", "jpg"]}]. A filter without a
        // name or extensions is accepted with those left empty; a wrong type in any of them
        // refuses the call.
        if (auto filters = options.find("filters"); filters != options.end() && !filters->is_null()) {
            if (!filters->is_array()) return refused(wrong_argument_type("filters", "an array"));
            for (const Json& filter : *filters) {
                if (!filter.is_object()) return refused(wrong_argument_type("filters", "an array of objects"));
                auto name = page_text_or(filter, "name", std::string());
                if (!name) return refused(name.error());
                FileFilter out{std::move(*name), {}};
                if (auto ext = filter.find("extensions"); ext != filter.end() && !ext->is_null()) {
                    if (!ext->is_array()) return refused(wrong_argument_type("extensions", "an array of strings"));
                    for (const Json& e : *ext) {
                        if (!e.is_string()) return refused(wrong_argument_type("extensions", "an array of strings"));
                        out.extensions.push_back(e.get<std::string>());
                    }
                }
                request.filters.push_back(std::move(out));
            }
        }
        // Copied out because the answer arrives after `request`, a local, is gone.
        const bool many = request.multiple;
        services_.dialogs->pick_paths(call.window_label, request,
                                      [reply, many](std::optional<std::vector<std::string>> picked) {
                                          // Cancelling and an empty selection both answer null.
                                          // Otherwise the shape follows the request, not the
                                          // count: with "multiple" one path still comes as a list
                                          // of one, without it as a plain string.
                                          if (!picked || picked->empty()) return reply(Json(nullptr));
                                          reply(many ? Json(*picked) : Json(picked->front()));
                                      });
        return;
    }
    if (op != "message") return reply(error("plugin:dialog|" + std::string(op) + " is not available on this platform"));
    // The message is the one option that must be present; the title and kind have defaults.
    auto text = string_argument(options, "message");
    if (!text) return reply(missing_argument("message"));

    auto kind_read = page_text_or(options, "kind", "info");
    if (!kind_read) return refused(kind_read.error());
    auto ok_read = page_optional_text(options, "okButtonLabel");
    if (!ok_read) return refused(ok_read.error());
    auto cancel_read = page_optional_text(options, "cancelButtonLabel");
    if (!cancel_read) return refused(cancel_read.error());
    MessageDialogRequest request;
    request.title = std::move(*title);
    request.message = *text;
    const std::string kind = *kind_read;
    // An unknown kind shows as an information message and is not an error.
    request.kind = kind == "warning" ? MessageDialogRequest::Kind::Warning
                   : kind == "error" ? MessageDialogRequest::Kind::Error
                                     : MessageDialogRequest::Kind::Info;
    // What each button answers, and what it shows.
    std::vector<std::string> names;
    // Labels that replace the texts "Ok" and "Cancel" of the presets below. They have no effect
    // when "buttons" is an object, which brings its own labels.
    const auto ok_label = *ok_read;
    const auto cancel_label = *cancel_read;
    auto buttons = options.find("buttons");
    if (buttons != options.end() && !buttons->is_null() && !buttons->is_object() && !buttons->is_string()) {
        return refused(wrong_argument_type("buttons", "a string or an object"));
    }
    if (buttons != options.end() && buttons->is_object()) {
        // The keys are read in this fixed order, so the buttons do not depend on the order in the
        // object. With own labels the label is also the answer: {"ok": "Save", "cancel":
        // "Discard"} shows both and answers "Save" or "Discard".
        for (const char* key : {"yes", "no", "ok", "cancel"}) {
            auto label = page_optional_text(*buttons, key);
            if (!label) return refused(label.error());
            if (*label) names.push_back(**label);
        }
        request.labels = names;
    } else {
        // Without "buttons", a label for the cancel button is taken as a wish to have one, so the
        // preset becomes "OkCancel"; otherwise there is a single "Ok". An unknown preset name
        // gives "Ok" as well.
        const std::string preset = buttons != options.end() && buttons->is_string()
                                       ? buttons->get<std::string>()
                                       : (cancel_label ? "OkCancel" : "Ok");
        if (preset == "OkCancel")
            names = {"Ok", "Cancel"};
        else if (preset == "YesNo")
            names = {"Yes", "No"};
        else if (preset == "YesNoCancel")
            names = {"Yes", "No", "Cancel"};
        else
            names = {"Ok"};
        // Labels start as the names, and the loop changes what is shown but not what is answered:
        // with okButtonLabel "Save" the button reads "Save" and the page still receives "Ok". Both
        // lists must stay the same length and order, as the dialog reports a position.
        request.labels = names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "Ok" && ok_label) request.labels[i] = *ok_label;
            if (names[i] == "Cancel" && cancel_label) request.labels[i] = *cancel_label;
        }
    }
    // Happens when "buttons" is an object with none of the four keys.
    if (names.empty()) return reply(error("a message dialog needs a button"));
    services_.dialogs->show_message(call.window_label, request, [reply, names](std::optional<std::size_t> chosen) {
        // An index outside the list is handled like a dialog closed without a choice.
        if (chosen && *chosen < names.size()) return reply(Json(names[*chosen]));
        // Closed without a choice: the answer that declines.
        for (const char* decline : {"Cancel", "No"}) {
            // "Cancel" is looked for before "No", so closing a "YesNoCancel" dialog answers
            // "Cancel" and closing "YesNo" answers "No".
            if (std::find(names.begin(), names.end(), decline) != names.end()) {
                return reply(Json(decline));
            }
        }
        // Reached when no button carries a declining name, as with "Ok" alone or own labels. The
        // last name is taken: {"yes": "Delete", "no": "Keep"} answers "Keep", because the keys
        // were read with "no" after "yes".
        reply(Json(names.size() == 1 ? names.front() : names.back()));
    });
}

}  // namespace orvane::shell

#undef ORVANE_PAGE_ARG
