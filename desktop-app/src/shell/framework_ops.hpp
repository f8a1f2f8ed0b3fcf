#pragma once

// The shell's own operations that pages call beyond windows and events: paths, images and their
// resources, dialogs, file watching, global shortcuts, deep links, web views and the application
// listeners. Each reaches the desktop through a small interface, so tests drive it with doubles.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/item_reveal.hpp"
#include "shell/command_bridge.hpp"

namespace orvane::shell {

// --- global shortcuts -------------------------------------------------------------------------

// "CommandOrControl+Shift+K", "Alt+F4", "Escape": modifiers then one key, joined by '+'. Names
// are case-insensitive; "Ctrl", "Control", "CmdOrCtrl", "CommandOrControl", "Command", "Cmd",
// "Super", "Meta", "Alt", "Option", "Shift" are the modifiers (the command key is Control here).
Result<platform::Hotkey> parse_accelerator(std::string_view text);

// The program's global shortcuts, whoever registered them (pages or native code). Main thread.
class GlobalShortcuts {
public:
    using Listener = std::function<void(platform::HotkeyState)>;

    // `backend` may be null: every registration then fails with `unavailable_reason`.
    explicit GlobalShortcuts(platform::GlobalHotkeys* backend, std::string unavailable_reason = {});

    // Fails when the combination is registered already or the desktop refuses it.
    Result<void> add(const platform::Hotkey& hotkey, Listener listener);
    void remove(const platform::Hotkey& hotkey);
    bool contains(const platform::Hotkey& hotkey) const;
    // A press or release from the backend, posted to the main thread.
    void dispatch(const platform::Hotkey& hotkey, platform::HotkeyState state);

    // While the user records a new combination, the desktop must deliver every key to the page
    // doing the recording: the grabs are given up, the listeners kept. Combinations added
    // meanwhile are grabbed at `resume`. Resuming grabs everything again; a combination another
    // program took in the meantime is forgotten and returned as "<combination>: <reason>".
    void suspend();
    std::vector<std::string> resume();
    bool suspended() const { return suspended_; }

private:
    platform::GlobalHotkeys* backend_;
    std::string unavailable_reason_;
    bool suspended_ = false;
    std::map<platform::Hotkey, std::shared_ptr<Listener>> listeners_;
};

// --- desktop services the operations use ------------------------------------------------------

// The numbers pages use for the standard directories.
enum class BaseDirectory : int {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template
};

class DirectoryResolver {
public:
    virtual ~DirectoryResolver() = default;
    virtual Result<std::filesystem::path> directory(BaseDirectory base) = 0;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileDialogRequest {
    bool save = false;
    std::string title;
    std::string default_path;
    std::vector<FileFilter> filters;
    bool directory = false;
    bool multiple = false;
    bool can_create_directories = true;
};

struct MessageDialogRequest {
    enum class Kind { Info, Warning, Error };
    std::string title;
    std::string message;
    Kind kind = Kind::Info;
    std::vector<std::string> labels;  // the buttons' texts, in order
};

// Native dialogs, shown over the calling window. Main thread; `done` runs once, on the main thread.
class DialogHost {
public:
    virtual ~DialogHost() = default;
    // Nothing when the user cancels.
    virtual void pick_paths(std::string_view window_label, const FileDialogRequest& request,
                            std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    // The index of the chosen button; nothing when the dialog was closed without one.
    virtual void show_message(std::string_view window_label, const MessageDialogRequest& request,
                              std::function<void(std::optional<std::size_t>)> done) = 0;
};

struct FileChange {
    std::string kind;  // "create", "modify", "remove", "rename" or "any"
    std::vector<std::string> paths;
};

class FileWatcher {
public:
    virtual ~FileWatcher() = default;
    // `on_change` runs on the main thread until `unwatch`.
    virtual Result<std::uint64_t> watch(const std::vector<std::filesystem::path>& paths, bool recursive,
                                        std::function<void(const FileChange&)> on_change) = 0;
    virtual void unwatch(std::uint64_t handle) = 0;
};

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;  // width * height * 4 bytes
};

class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    virtual Result<DecodedImage> decode(std::string_view encoded) = 0;
};

// A menu as the desktop shows it: a snapshot of the page's menu resources.
struct MenuView {
    std::string kind;  // "Menu", "Submenu", "MenuItem", "Check", "Icon" or "Predefined"
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;
    std::string predefined;  // for "Predefined": "Separator", "Copy", "Paste", ...
    std::vector<MenuView> items;
};

struct TrayView {
    std::string id;
    std::optional<DecodedImage> icon;
    std::optional<MenuView> menu;
    std::string tooltip;
    std::string title;
    bool visible = true;
};

// Shows pages' menus and tray icons. Main thread; `on_click` gets the clicked item's id.
class MenuHost {
public:
    virtual ~MenuHost() = default;
    virtual Result<void> popup(std::string_view window_label, const MenuView& menu,
                               std::optional<std::pair<int, int>> at, std::function<void(std::string)> on_click) = 0;
    // Nothing as `menu` takes the window's menu away.
    virtual Result<void> set_window_menu(std::string_view window_label, const MenuView* menu,
                                         std::function<void(std::string)> on_click) = 0;
    // Creates the tray icon of `tray.id`, or brings it up to date.
    virtual Result<void> show_tray(const TrayView& tray, std::function<void(std::string)> on_click) = 0;
    virtual void remove_tray(std::string_view id) = 0;
};

// --- path helpers ---------------------------------------------------------------------------

// Whether `path` lies strictly inside one of `roots` once "..", "." and symbolic links are
// resolved (as far as the path exists).
bool path_in_scope(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// --- the operations ---------------------------------------------------------------------------

struct FrameworkServices {
    DirectoryResolver* directories = nullptr;
    DialogHost* dialogs = nullptr;
    FileWatcher* watcher = nullptr;
    ImageDecoder* images = nullptr;
    MenuHost* menus = nullptr;
    GlobalShortcuts* shortcuts = nullptr;
    // The directories pages may watch or read images from.
    std::vector<std::filesystem::path> file_scope;
    // The deep links the program was started with.
    std::vector<std::string> start_links;
    // How the program was installed ("deb", "rpm", "appimage"), when known.
    std::optional<std::string> bundle_type;
    // The labels of the windows that exist, for the web-view list.
    std::function<std::vector<std::string>()> window_labels;
    // The position and size of a window's web view (it fills the window).
    std::function<CommandResult(std::string_view label, std::string_view what)> window_geometry;
    // Told when a window's page goes away, after the operations forgot what it held.
    std::function<void(std::string_view label)> window_forgotten;
    // Shows an item in its folder. It waits on the file manager, so it runs through `run_blocking`,
    // which runs a job off the window's loop.
    std::shared_ptr<platform::ItemReveal> item_reveal;
    std::function<void(std::function<void()>)> run_blocking;
};

class FrameworkOps {
public:
    using Emit = std::function<void(std::string_view event, const Json& payload, std::string_view target)>;

    FrameworkOps(FrameworkServices services, Emit emit);
    ~FrameworkOps();

    // Runs "plugin:<area>|<op>"; nothing when it is not one of these operations.
    std::optional<CommandResult> run(const PageCall& call, std::string_view area, std::string_view op);
    // Operations that answer later (dialogs, showing an item in its folder).
    bool answers_later(std::string_view area, std::string_view op) const;
    void run_later(const PageCall& call, std::string_view area, std::string_view op, ReplyFn reply);

    // The window's page went away: its watches and app listeners end (its shortcuts stay, as
    // they belong to the application).
    void forget_window(std::string_view label);

private:
    CommandResult path_op(std::string_view op, const Json& args);
    CommandResult image_op(const PageCall& call, std::string_view op);
    CommandResult shortcut_op(const PageCall& call, std::string_view op);
    CommandResult fs_op(const PageCall& call, std::string_view op);
    CommandResult app_op(const PageCall& call, std::string_view op);
    CommandResult webview_op(const PageCall& call, std::string_view op);
    CommandResult close_resource(const Json& args, std::string_view label);
    void reveal_later(const PageCall& call, ReplyFn reply);
    // Whether the page of window `label` may use resource `rid`: its own, or any tray icon.
    bool usable_by(std::uint32_t rid, std::string_view label) const;
    CommandResult menu_op(const PageCall& call, std::string_view op);
    CommandResult tray_op(const PageCall& call, std::string_view op);
    Result<std::uint32_t> new_menu_item(const std::string& owner, const std::string& kind, const Json& options);
    std::optional<MenuView> menu_view(std::uint32_t rid, int depth = 0) const;
    std::function<void(std::string)> click_to(const std::string& owner) const;
    Result<void> refresh_menus_showing(std::uint32_t changed);
    Result<void> refresh_tray(std::uint32_t tray_rid);

    struct Resource;
    FrameworkServices services_;
    Emit emit_;
    std::map<std::uint32_t, std::unique_ptr<Resource>> resources_;
    std::uint32_t next_rid_ = 1;
    std::map<std::string, std::string, std::less<>> app_listeners_;   // "label|event" -> event
    std::map<platform::Hotkey, std::string> page_shortcuts_;          // the shortcuts pages registered, by window
    std::map<std::string, std::uint32_t, std::less<>> window_menus_;  // window label -> menu rid
    std::optional<std::uint32_t> app_menu_;
    std::uint32_t next_item_id_ = 1;
};

}  // namespace orvane::shell
