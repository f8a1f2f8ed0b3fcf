// The desktop application on GTK 3 and WebKitGTK: the main window with its web view, the page
// scheme served from the embedded table, the page bridge, the menu and the tray.

#include "app_settings/app_settings.hpp"
#include "desktop_app.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "app_core/app_identity.hpp"
#include "app_core/bounded_stop.hpp"
#include "app_core/async_runtime.hpp"
#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/directories.hpp"
#include "platform/environment.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/item_reveal.hpp"
#include "platform/main_thread.hpp"
#include "platform/own_process.hpp"
#include "platform/process_info.hpp"
#include "platform/process.hpp"
#include "shell/app_icon.hpp"
#include "shell/command_bridge.hpp"
#include "shell/deep_link.hpp"
#include "shell/framework_ops.hpp"
#include "shell/linux/companion_window.hpp"
#include "shell/linux/desktop_services.hpp"
#include "shell/linux/resident_pages.hpp"
#include "shell/linux/page_files.hpp"
#include "shell/linux/web_view_settings.hpp"
#include "shell/generated_context.hpp"
#include "shell/page_origin.hpp"
#include "shell/probe.hpp"
#include "shell/tray_menu.hpp"
#include "app_core/app_logging.hpp"
#include "app_core/startup_logging.hpp"
#include "app_core/window_handover.hpp"
#include "surfaces/page_arguments.hpp"

namespace orvane::shell {

using surfaces::page_bool_or;
using surfaces::page_number_or;
namespace {

constexpr std::string_view kStyleNoncePlaceholder = "__STYLE_NONCE__";
constexpr const char* kMessageHandlerName = "orvane";
constexpr std::string_view kHeadlessHint = "To run without a window (servers, tests), start it as: orvane --headless";

std::string display_unavailable_reason(const std::optional<std::string>& x11,
                                       const std::optional<std::string>& wayland) {
    const bool has_x11 = x11 && !x11->empty();
    const bool has_wayland = wayland && !wayland->empty();
    if (!has_x11 && !has_wayland) {
        return "cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    std::string named;
    if (has_x11) named = "DISPLAY=" + *x11;
    if (has_wayland) named += (named.empty() ? "" : ", ") + ("WAYLAND_DISPLAY=" + *wayland);
    return "cannot open the display (" + named + ")";
}

std::string random_nonce() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) fatal("no random source for the style nonce");
    gchar* text = g_base64_encode(bytes, sizeof bytes);
    std::string out(text);
    g_free(text);
    return out;
}

// Every window of the program shows the product's icon in the task switcher and the panel. The
// largest size stays in the icon theme only: each window carries its icons in a property of its own.
constexpr int kLargestWindowIcon = 128;
void set_default_window_icons() {
    GList* icons = nullptr;
    for (const AppIconImage& image : app_icon_images()) {
        if (image.size > kLargestWindowIcon) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) break;
        const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.png.data()),
                                                     image.png.size(), nullptr);
        // Closed even after a failed write, as the loader asks.
        const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
        g_object_unref(loader);
    }
    if (!icons) {
        ORVANE_LOG_WARN("app_lib", "[App] the windows show no icon: the built-in icon could not be read");
        return;
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

struct PressedButton {
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
};

// The work area (the monitor less its panels) of the monitor a new window opens on: the one with
// the pointer, where GTK centres it; nothing known is 0 x 0.
WindowSize opening_work_area(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
}

class Shell;

// A move the page began, watched on the main loop until it ends. The window manager that moves
// the window holds the pointer meanwhile, so the page never sees the button let go: the end is
// the button's release as the server reports it, and the place is where the window then rests.
struct MoveWatch {
    guint source = 0;
    guint button = 0;
    int from_x = 0, from_y = 0;  // where the window was when the move began
    int last_x = 0, last_y = 0;  // where it was at the last look
    bool released = false;
    int looks = 0;
    int looks_since_release = 0;
};

struct WindowEntry {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    PressedButton last_press;
    MoveWatch move;
    Shell* shell = nullptr;
};

// How often a watched move is looked at, how long a press may last (a watch left over from a
// button the server never reports released ends then), and how long the window may still be
// moving after the release before its last place is taken.
constexpr guint kMoveWatchIntervalMs = 30;
constexpr int kMoveWatchMostLooks = 10 * 60 * 1000 / kMoveWatchIntervalMs;
constexpr int kMoveSettleMostLooks = 20;

// Whether mouse `button` (1 to 5) is down, as the X server says: a grab by the window manager does
// not hide it.
bool mouse_button_down(GtkWindow* window, guint button) {
    if (button < 1 || button > 5) return false;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window))), nullptr,
                         &mask);
    return (mask & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

class Shell final : public WindowHost,
                    public UrlOpener,
                    public EventSink,
                    public ShellActions,
                    public MenuBackend,
                    public ProbeHost,
                    public app_settings::TrayMenu {
public:
    Shell(const GeneratedContext& context, const ShellHooks& hooks, StateRegistry& registry)
        : context_(context),
          hooks_(hooks),
          registry_(registry),
          poster_(platform::make_main_loop_poster()),
          bridge_(*context.permissions, *this, *this, *this, *poster_) {}
    ~Shell() {
        if (release_source_) g_source_remove(release_source_);
        if (network_release_source_) g_source_remove(network_release_source_);
        if (settle_source_) g_source_remove(settle_source_);
        for (const auto& entry : windows_)
            if (entry->move.source) g_source_remove(entry->move.source);
        if (activate_filter_ && activate_bus_) g_dbus_connection_remove_filter(activate_bus_, activate_filter_);
        if (activate_bus_) g_object_unref(activate_bus_);
    }

    CommandBridge& bridge() override { return bridge_; }
    platform::MainThreadPoster& poster() override { return *poster_; }
    int exit_code() const { return exit_code_; }

    void start_web_context() {
        // The pages' storage lives with the application's own data, not under the executable's
        // name.
        auto directories = platform::make_app_directories(std::string(app::kAppIdentifier));
        auto data_dir = directories->data_dir();
        auto cache_dir = directories->cache_dir();
        if (data_dir && cache_dir) {
            WebKitWebsiteDataManager* manager = new_page_data_manager(*data_dir, *cache_dir);
            web_context_ = new_page_web_context(manager);
            g_object_unref(manager);
        } else {
            web_context_ = new_page_web_context(nullptr);
        }
        auto* security = webkit_web_context_get_security_manager(web_context_);
        const std::string scheme(kPageScheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &Shell::serve_page, this, nullptr);
    }

    // The operations pages call beyond windows and events, on the desktop's own services.
    void start_framework_ops() {
        auto hotkeys = platform::make_global_hotkeys(
            [poster = poster_, this](const platform::Hotkey& hotkey, platform::HotkeyState state) {
                poster->post([this, hotkey, state] { shortcuts_->dispatch(hotkey, state); });
            });
        std::string unavailable;
        if (hotkeys) {
            hotkeys_ = std::move(*hotkeys);
        } else {
            unavailable = "global shortcuts are not available: " + hotkeys.error().message();
            ORVANE_LOG_WARN("app_lib", "[Shell] {}", unavailable);
        }
        shortcuts_ = std::make_shared<GlobalShortcuts>(hotkeys_.get(), unavailable);
        // A shortcut capture gives up the pages' grabs too.
        registry_.manage(shortcuts_);
        dialogs_ = make_gtk_dialog_host([this](std::string_view label) -> void* {
            WindowEntry* entry = find(label);
            return entry ? entry->window : nullptr;
        });
        watcher_ = make_gio_file_watcher();
        {
            auto dirs = platform::make_app_directories(std::string(app::kAppIdentifier));
            auto icon_dir = dirs->runtime_dir();
            if (!icon_dir) icon_dir = dirs->cache_dir();
            menus_ = make_gtk_menu_host(
                [this](std::string_view label) -> void* {
                    WindowEntry* entry = find(label);
                    return entry ? entry->window : nullptr;
                },
                std::string(app::kAppIdentifier), icon_dir ? *icon_dir : std::filesystem::path(),
                [this](std::string_view label, std::string_view item) { run_predefined(label, item); });
        }
        images_ = make_pixbuf_image_decoder();
        directories_ = make_xdg_directory_resolver(platform::make_app_directories(std::string(app::kAppIdentifier)));

        FrameworkServices services;
        services.directories = directories_.get();
        services.dialogs = dialogs_.get();
        services.watcher = watcher_.get();
        services.images = images_.get();
        services.menus = menus_.get();
        services.shortcuts = shortcuts_.get();
        // Pages watch and read images only inside the program's own directories.
        auto app_dirs = platform::make_app_directories(std::string(app::kAppIdentifier));
        for (auto dir : {app_dirs->config_dir(), app_dirs->data_dir(), app_dirs->cache_dir(), app_dirs->log_dir()}) {
            if (dir) services.file_scope.push_back(*dir);
        }
        services.start_links = links_in_arguments(platform::command_line_arguments(), kDeepLinkScheme);
        if (platform::env_var("APPIMAGE")) services.bundle_type = "appimage";
        services.window_labels = [this] { return window_labels(); };
        services.window_forgotten = hooks_.window_forgotten;
        services.item_reveal = platform::make_file_manager_reveal(platform::shared_app_launcher());
        services.run_blocking = [](std::function<void()> job) {
            boost::asio::post(app::bounded_async_runtime().blocking_executor(), std::move(job));
        };
        services.window_geometry = [this](std::string_view label, std::string_view what) {
            return window_op(label, what, Json::object());
        };
        ops_ = std::make_unique<FrameworkOps>(
            std::move(services), [this](std::string_view event, const Json& payload, std::string_view target) {
                bridge_.emit(event, payload, target);
            });
        bridge_.set_framework_ops(ops_.get());
        bridge_.set_app_exit([this](int code) { exit_app(code); });
    }

    // What a predefined menu item does: the page's editing commands, the window's own actions,
    // or quitting.
    void run_predefined(std::string_view label, std::string_view item) {
        if (item == "Quit") return exit_app(0);
        WindowEntry* entry = find(label);
        if (!entry) return;
        static constexpr std::string_view kEditing[] = {"Cut", "Copy", "Paste", "SelectAll", "Undo", "Redo"};
        for (std::string_view command : kEditing) {
            if (item == command) {
                const std::string name(command);
                webkit_web_view_execute_editing_command(entry->view, name.c_str());
                return;
            }
        }
        if (item == "Minimize") return gtk_window_iconify(entry->window);
        if (item == "Maximize") {
            if (gtk_window_is_maximized(entry->window)) return gtk_window_unmaximize(entry->window);
            return gtk_window_maximize(entry->window);
        }
        if (item == "Fullscreen") return gtk_window_fullscreen(entry->window);
        if (item == "Hide") return gtk_widget_hide(GTK_WIDGET(entry->window));
        if (item == "CloseWindow") return gtk_window_close(entry->window);
    }

    WindowEntry& create_window(const WindowSpec& spec) {
        auto entry = std::make_unique<WindowEntry>();
        entry->label = std::string(spec.label);
        entry->shell = this;
        auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        entry->window = window;
        gtk_window_set_title(window, std::string(spec.title).c_str());
        // Centred, it opens inside the work area it is centred in, however large it is configured.
        const WindowFit fit = fit_in_work_area(spec, opening_work_area(window));
        gtk_window_set_default_size(window, fit.size.width, fit.size.height);
        GdkGeometry hints{};
        hints.min_width = fit.min_size.width;
        hints.min_height = fit.min_size.height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
        gtk_window_set_decorated(window, spec.decorations ? TRUE : FALSE);
        gtk_window_set_deletable(window, spec.closable ? TRUE : FALSE);
        gtk_window_set_accept_focus(window, spec.focus ? TRUE : FALSE);
        if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        // A transparent window is drawn with alpha, each frame on a cleared surface, and is
        // see-through where a compositor blends it with what lies below. Without one its clear
        // pixels show black anyway, and a page asked to draw no background paints each frame over
        // the last, so what it no longer shows stays faintly behind it: there the page draws on
        // an opaque background instead.
        const bool see_through =
            spec.transparent && gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window)));
        if (spec.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
                gtk_widget_set_visual(GTK_WIDGET(window), visual);
            }
            gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
            g_signal_connect(window, "draw", G_CALLBACK(&Shell::on_draw_transparent), nullptr);
        }

        auto* content = webkit_user_content_manager_new();
        const std::string internals = "window.__ORVANE_INTERNALS__ = Object.freeze({label: " +
                                      orvane::json::dump_tree(nlohmann::json(entry->label)) + "});";
        const std::string allow = std::string(kPageOrigin) + "/*";
        const gchar* allow_list[] = {allow.c_str(), nullptr};
        auto* script = webkit_user_script_new(internals.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        if (probing_) {
            // The self-check reports every policy violation of the page, from its first byte.
            auto* watch = webkit_user_script_new(
                "window.__orvane_violations = [];"
                "document.addEventListener('securitypolicyviolation', (e) =>"
                " window.__orvane_violations.push(e.violatedDirective + ' ' + e.blockedURI));",
                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
            webkit_user_content_manager_add_script(content, watch);
            webkit_user_script_unref(watch);
        }
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName, nullptr);
        g_signal_connect(content, "script-message-with-reply-received::orvane", G_CALLBACK(&Shell::on_page_message),
                         entry.get());

        // Every later page is related to the first: it shares that page's web process and adds
        // only its own document, not a second engine.
        // A related view takes its web context from the view it is related to: WebKit refuses the
        // two properties together (a critical warning on every later page).
        WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view;
        auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                            "user-content-manager", content, nullptr)
                                             : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                            "user-content-manager", content, nullptr));
        g_object_unref(content);
        entry->view = view;
        if (see_through) {
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        } else if (spec.transparent) {
            const GdkRGBA black{0, 0, 0, 1};
            webkit_web_view_set_background_color(view, &black);
        }
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        apply_page_view_settings(settings);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, probing_ ? TRUE : FALSE);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), entry.get());
        g_signal_connect(view, "create", G_CALLBACK(&Shell::on_create_view), entry.get());
        g_signal_connect(view, "load-changed", G_CALLBACK(&Shell::on_load_changed), entry.get());
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), entry.get());
        g_signal_connect(view, "button-press-event", G_CALLBACK(&Shell::on_button_press), entry.get());
        g_signal_connect(view, "key-press-event", G_CALLBACK(&Shell::on_page_input), entry.get());
        g_signal_connect(view, "scroll-event", G_CALLBACK(&Shell::on_page_input), entry.get());
        g_signal_connect(window, "map-event", G_CALLBACK(&Shell::on_page_input), entry.get());
        g_signal_connect(window, "delete-event", G_CALLBACK(&Shell::on_delete_event), entry.get());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

        const std::string uri = std::string(kPageOrigin) + std::string(spec.page);
        webkit_web_view_load_uri(view, uri.c_str());
        gtk_widget_show(GTK_WIDGET(view));
        if (spec.visible) gtk_widget_show(GTK_WIDGET(window));
        if (spec.visible && spec.focus) gtk_window_present(window);
        windows_.push_back(std::move(entry));
        return *windows_.back();
    }

    // --- setup hook -------------------------------------------------------------------------

    Result<void> run_setup_hook() { return hooks_.run_setup_hook(registry_, *this); }

    // --- MenuBackend ------------------------------------------------------------------------

    Result<void> install_app_menu(const AppMenuSpec& menu) override {
        // The main window draws its own title bar, so the menu is not shown as a bar; its
        // accelerators work on the main window.
        WindowEntry* main = find(kMainWindowLabel);
        if (!main) return fail("the main window does not exist");
        GtkAccelGroup* accel = gtk_accel_group_new();
        for (const Submenu& submenu : menu.submenus) {
            for (const MenuEntry& entry : submenu.entries) {
                const bool reachable = entry.kind == MenuEntry::Kind::Item || entry.kind == MenuEntry::Kind::Quit;
                if (!reachable || entry.accelerator.empty()) continue;
                guint key = 0;
                GdkModifierType mods{};
                std::string accelerator = entry.accelerator;
                if (accelerator.starts_with("CmdOrCtrl+")) {
                    accelerator = "<Primary>" + accelerator.substr(10);
                }
                gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
                if (key == 0) return fail("bad accelerator " + entry.accelerator);
                key = gdk_keyval_to_lower(key);
                GClosure* closure =
                    g_cclosure_new(G_CALLBACK(&Shell::on_accelerator),
                                   new std::pair<Shell*, std::string>(this, entry.id), &Shell::free_accelerator_data);
                gtk_accel_group_connect(accel, key, mods, GTK_ACCEL_VISIBLE, closure);
            }
        }
        if (app_accel_) gtk_window_remove_accel_group(main->window, app_accel_);
        gtk_window_add_accel_group(main->window, accel);
        if (app_accel_) g_object_unref(app_accel_);
        app_accel_ = accel;
        return {};
    }

    Result<void> create_tray(const TrayIconSpec& tray) override {
        GtkWidget* open_item = nullptr;
        GtkWidget* menu = build_tray_gtk_menu(tray.menu, open_item);

        std::string icon = write_tray_icon(tray);
        const std::string id = std::string(app::kAppIdentifier) + "." + tray.id;
        indicator_ = app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator_) return fail("cannot create the tray icon");
        {
            std::lock_guard lock(tray_mutex_);
            tray_id_ = tray.id;
        }
        app_indicator_set_title(indicator_, tray.tooltip.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        // Indicator hosts open the menu on a click; a middle click opens the main window.
        if (open_item) app_indicator_set_secondary_activate_target(indicator_, open_item);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        // Whether a tray host shows the icon: without one, closing must not hide the window.
        g_signal_connect(indicator_, "connection-changed", G_CALLBACK(&Shell::on_tray_connection), this);
        answer_tray_activate();
        hooks_.tray_ready(*this);
        return {};
    }

    // A left click on the icon: a StatusNotifier host calls the item's Activate, which the
    // indicator library does not offer (it has only SecondaryActivate, the middle click). The call
    // is taken off the session bus before the library sees it, answered, and opens the window.
    void answer_tray_activate() {
        activate_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!activate_bus_) return;
        activate_filter_ = g_dbus_connection_add_filter(activate_bus_, &Shell::filter_tray_activate, this, nullptr);
    }

    // Runs on GDBus's own thread, for every message the connection receives.
    static GDBusMessage* filter_tray_activate(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                              gpointer data) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        const char* interface = g_dbus_message_get_interface(message);
        const char* member = g_dbus_message_get_member(message);
        const char* path = g_dbus_message_get_path(message);
        if (!interface || !member || !path) return message;
        if (std::string_view(interface) != "org.kde.StatusNotifierItem" || std::string_view(member) != "Activate" ||
            !std::string_view(path).starts_with("/org/ayatana/NotificationItem/")) {
            return message;
        }
        auto* self = static_cast<Shell*>(data);
        GDBusMessage* reply = g_dbus_message_new_method_reply(message);
        g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(reply);
        self->poster_->post([self] {
            ORVANE_LOG_INFO("app_lib", "[Tray] icon activated");
            on_tray_icon_click(*self, MouseButton::Left, ClickPhase::Up);
        });
        g_object_unref(message);
        return nullptr;
    }

    // --- TrayMenu (the settings' relabelling) ----------------------------------------------

    bool has_tray_icon(std::string_view tray_id) const override {
        std::lock_guard lock(tray_mutex_);
        return !tray_id_.empty() && tray_id == tray_id_;
    }

    // Called from any thread: the menu is rebuilt on the main loop.
    Result<void> set_tray_menu(std::string_view tray_id, std::vector<app_settings::TrayMenuItem> items) override {
        if (!has_tray_icon(tray_id)) return fail("no tray icon " + std::string(tray_id));
        std::vector<MenuEntry> entries;
        for (const auto& item : items) {
            // Quit stands apart, as in the first menu.
            if (item.id == kTrayQuitId && !entries.empty()) entries.push_back({MenuEntry::Kind::Separator, "", "", ""});
            entries.push_back({MenuEntry::Kind::Item, item.id, item.label, ""});
        }
        poster_->post([this, entries = std::move(entries)] {
            if (!indicator_) return;
            GtkWidget* open_item = nullptr;
            GtkWidget* menu = build_tray_gtk_menu(entries, open_item);
            app_indicator_set_menu(indicator_, GTK_MENU(menu));
            if (open_item) app_indicator_set_secondary_activate_target(indicator_, open_item);
        });
        return {};
    }

    GtkWidget* build_tray_gtk_menu(const std::vector<MenuEntry>& entries, GtkWidget*& open_item) {
        GtkWidget* menu = gtk_menu_new();
        for (const MenuEntry& entry : entries) {
            GtkWidget* item = entry.kind == MenuEntry::Kind::Separator
                                  ? gtk_separator_menu_item_new()
                                  : gtk_menu_item_new_with_label(entry.text.c_str());
            if (entry.kind == MenuEntry::Kind::Item) {
                g_object_set_data_full(G_OBJECT(item), "orvane-id", g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(&Shell::on_tray_item), this);
                if (entry.id == kTrayOpenMainId) open_item = item;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);
        return menu;
    }

    // --- ShellActions -----------------------------------------------------------------------

    void open_main_window() override {
        WindowEntry* main = find(kMainWindowLabel);
        if (!main) main = &create_window(*context_.main_window);
        gtk_widget_show(GTK_WIDGET(main->window));
        gtk_window_present(main->window);
    }

    void exit_app(int code) override {
        if (exiting_) return;
        exiting_ = true;
        exit_code_ = code;
        hooks_.on_exit_requested();
        gtk_main_quit();
    }

    // --- UrlOpener --------------------------------------------------------------------------

    CommandResult open_url(std::string_view url) override {
        GError* error = nullptr;
        const std::string text(url);
        if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
            std::string message = error ? error->message : "cannot open url";
            g_clear_error(&error);
            return std::unexpected(nlohmann::json(message));
        }
        return nlohmann::json(nullptr);
    }

    // --- EventSink --------------------------------------------------------------------------

    void deliver(std::string_view label, const std::string& message_json) override {
        WindowEntry* entry = find(label);
        if (!entry) return;
        release_pages_when_quiet();
        const std::string script = "window.__orvane_on_event && window.__orvane_on_event(" + message_json + ");";
        webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // --- WindowHost -------------------------------------------------------------------------

    std::vector<std::string> window_labels() const override {
        std::vector<std::string> labels;
        for (const auto& entry : windows_) labels.push_back(entry->label);
        return labels;
    }

    CommandResult window_op(std::string_view label, std::string_view op, const Json& args) override {
        WindowEntry* entry = find(label);
        if (!entry) return std::unexpected(Json("window not found"));
        GtkWindow* w = entry->window;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
        auto size_json = [](int width, int height) { return Json{{"width", width}, {"height", height}}; };
        auto pos_json = [](int x, int y) { return Json{{"x", x}, {"y", y}}; };
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));

        if (op == "start_dragging") {
            const PressedButton& press = entry->last_press;
            if (press.button == 0) return std::unexpected(Json("no mouse button is pressed"));
            gtk_window_begin_move_drag(w, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                                       static_cast<gint>(press.y_root), press.time);
            watch_move(*entry, press.button);
            return Json(nullptr);
        }
        if (op == "minimize") return gtk_window_iconify(w), Json(nullptr);
        if (op == "maximize") return gtk_window_maximize(w), Json(nullptr);
        if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
            if (gtk_window_is_maximized(w)) {
                gtk_window_unmaximize(w);
            } else {
                gtk_window_maximize(w);
            }
            return Json(nullptr);
        }
        if (op == "show") return gtk_widget_show(GTK_WIDGET(w)), Json(nullptr);
        if (op == "hide") return gtk_widget_hide(GTK_WIDGET(w)), Json(nullptr);
        if (op == "set_focus") return gtk_window_present(w), Json(nullptr);
        if (op == "close") {
            // A close request, as the window manager would send: the listener decides.
            gtk_window_close(w);
            return Json(nullptr);
        }
        if (op == "center") {
            gtk_window_set_position(w, GTK_WIN_POS_CENTER_ALWAYS);
            gtk_window_set_position(w, GTK_WIN_POS_CENTER);
            return Json(nullptr);
        }
        if (op == "is_maximized") return Json(gtk_window_is_maximized(w) == TRUE);
        if (op == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
        if (op == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
        if (op == "is_focused") return Json(gtk_window_is_active(w) == TRUE);
        if (op == "is_visible") return Json(gtk_widget_get_visible(GTK_WIDGET(w)) == TRUE);
        if (op == "is_decorated") return Json(gtk_window_get_decorated(w) == TRUE);
        if (op == "is_resizable") return Json(gtk_window_get_resizable(w) == TRUE);
        if (op == "is_maximizable" || op == "is_minimizable") {
            return Json(gtk_window_get_resizable(w) == TRUE || op == "is_minimizable");
        }
        if (op == "is_closable") return Json(gtk_window_get_deletable(w) == TRUE);
        if (op == "is_enabled") return Json(gtk_widget_get_sensitive(GTK_WIDGET(w)) == TRUE);
        if (op == "is_always_on_top") return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
        if (op == "title") return Json(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
        if (op == "scale_factor") return Json(scale);
        if (op == "theme") return Json("dark");
        if (op == "inner_size" || op == "outer_size") {
            int width = 0, height = 0;
            gtk_window_get_size(w, &width, &height);
            return size_json(width * scale, height * scale);
        }
        if (op == "inner_position" || op == "outer_position") {
            int x = 0, y = 0;
            gtk_window_get_position(w, &x, &y);
            return pos_json(x * scale, y * scale);
        }
        if (op == "current_monitor" || op == "primary_monitor" || op == "available_monitors" ||
            op == "monitor_from_point") {
            return monitor_op(w, op, args);
        }
        if (op == "cursor_position") {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
            GdkSeat* seat = gdk_display_get_default_seat(display);
            int x = 0, y = 0;
            if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            return pos_json(x * scale, y * scale);
        }
        if (op == "set_ignore_cursor_events") {
            auto ignore = page_bool_or(args, "ignore", false);
            if (!ignore) return std::unexpected(ignore.error());
            if (*ignore) {
                cairo_region_t* empty = cairo_region_create();
                gtk_widget_input_shape_combine_region(GTK_WIDGET(w), empty);
                cairo_region_destroy(empty);
            } else {
                gtk_widget_input_shape_combine_region(GTK_WIDGET(w), nullptr);
            }
            return Json(nullptr);
        }
        return std::unexpected(Json("plugin:window|" + std::string(op) + " is not available on this platform"));
    }

    static Json monitor_json(GdkMonitor* monitor) {
        if (!monitor) return Json(nullptr);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        const char* model = gdk_monitor_get_model(monitor);
        return Json{{"name", model ? Json(model) : Json(nullptr)},
                    {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
                    {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
                    {"scaleFactor", scale}};
    }

    CommandResult monitor_op(GtkWindow* w, std::string_view op, const Json& args) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        if (op == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
        if (op == "current_monitor") {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
            return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
        }
        if (op == "monitor_from_point") {
            auto x_read = page_number_or(args, "x", 0.0);
            if (!x_read) return std::unexpected(x_read.error());
            auto y_read = page_number_or(args, "y", 0.0);
            if (!y_read) return std::unexpected(y_read.error());
            // Far outside any screen is as good as the edge; it keeps the conversion defined.
            const int x = static_cast<int>(std::clamp(*x_read, -1e6, 1e6));
            const int y = static_cast<int>(std::clamp(*y_read, -1e6, 1e6));
            const int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                GdkRectangle area{};
                gdk_monitor_get_geometry(monitor, &area);
                if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height) {
                    return monitor_json(monitor);
                }
            }
            return Json(nullptr);
        }
        Json all = Json::array();
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return all;
    }

    // --- ProbeHost --------------------------------------------------------------------------

    const StateRegistry& registry() const override { return registry_; }

    void save_main_window_snapshot(std::string path, std::function<void(bool)> done) override {
        WindowEntry* main = find(kMainWindowLabel);
        if (!main) return done(false);
        struct Pending {
            std::string path;
            std::function<void(bool)> done;
        };
        webkit_web_view_get_snapshot(
            main->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                bool saved = false;
                if (surface) {
                    saved = cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
                    cairo_surface_destroy(surface);
                }
                pending->done(saved);
            },
            new Pending{std::move(path), std::move(done)});
    }

    void run_in_page(std::string_view label, const std::string& script) override {
        WindowEntry* entry = find(label);
        if (!entry) return;
        webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    void on_page_loaded(std::string_view label, std::function<void()> callback) override {
        loaded_callbacks_.insert_or_assign(std::string(label), std::move(callback));
    }

private:
    void watch_move(WindowEntry& entry, guint button) {
        MoveWatch& watch = entry.move;
        if (watch.source) g_source_remove(watch.source);
        watch = MoveWatch{.button = button};
        gtk_window_get_position(entry.window, &watch.from_x, &watch.from_y);
        watch.last_x = watch.from_x;
        watch.last_y = watch.from_y;
        watch.source = g_timeout_add(kMoveWatchIntervalMs, &Shell::on_move_watch, &entry);
    }

    static gboolean on_move_watch(gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        MoveWatch& watch = entry->move;
        int x = 0, y = 0;
        gtk_window_get_position(entry->window, &x, &y);
        const bool moved_since = x != watch.last_x || y != watch.last_y;
        watch.last_x = x;
        watch.last_y = y;
        if (!watch.released) {
            watch.released = !mouse_button_down(entry->window, watch.button) || ++watch.looks >= kMoveWatchMostLooks;
            return G_SOURCE_CONTINUE;
        }
        // The window manager's last move may land a look or two after the release: the place is
        // taken once two looks agree.
        if (moved_since && ++watch.looks_since_release < kMoveSettleMostLooks) return G_SOURCE_CONTINUE;
        watch.source = 0;
        if (x == watch.from_x && y == watch.from_y) return G_SOURCE_REMOVE;
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(entry->window));
        ORVANE_LOG_INFO("app_lib", "[Window] move ended label={} x={} y={}", entry->label, x * scale, y * scale);
        entry->shell->hooks_.window_move_ended(entry->label, x * scale, y * scale);
        return G_SOURCE_REMOVE;
    }

    WindowEntry* find(std::string_view label) {
        for (auto& entry : windows_) {
            if (entry->label == label) return entry.get();
        }
        return nullptr;
    }

    std::string write_tray_icon(const TrayIconSpec& tray) {
        if (!tray.image) return {};
        auto directories = platform::make_app_directories(std::string(app::kAppIdentifier));
        auto dir = directories->runtime_dir();
        if (!dir) dir = directories->cache_dir();
        if (!dir) return {};
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        const auto path = *dir / ("tray-" + tray.id + ".png");
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(tray.image->data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayImageSide,
                                                     kTrayImageSide, kTrayImageSide * 4, nullptr, nullptr);
        const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
        if (pixbuf) g_object_unref(pixbuf);
        // Without an image the tray icon is still built.
        return saved ? path.string() : std::string();
    }

    static void finish_with(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, int status,
                            const std::string& type) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (!type.empty()) soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        if (!type.empty()) webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // A user's file (a pet's sprite sheet, an application icon): its owner (`find`) names the
    // checked path, and the file is read by WebKit from the open descriptor, off this thread.
    // Anything refused is "not found".
    static void serve_user_file(WebKitURISchemeRequest* request, std::string_view escaped,
                                const std::function<Result<UserPageFile>(std::string_view)>& find) {
        // An escaped "/" (or a NUL) inside the name is refused here: a name is one path step.
        std::string type;
        auto opened = [&]() -> Result<OpenedPageFile> {
            gchar* unescaped = g_uri_unescape_string(std::string(escaped).c_str(), "/");
            if (!unescaped) return fail("the name is not one path step");
            const std::string name(unescaped);
            g_free(unescaped);
            auto file = find(name);
            if (!file) return std::unexpected(file.error());
            type = file->content_type;
            return open_checked_page_file(file->real_path, file->size_limit);
        }();
        if (!opened) {
            ORVANE_LOG_WARN("app_lib", "[Shell] page file refused: {}", opened.error().message());
            GInputStream* empty = g_memory_input_stream_new();
            finish_with(request, empty, 0, 404, "text/plain");
            g_object_unref(empty);
            return;
        }
        const auto size = static_cast<gint64>(opened->size());
        GInputStream* stream = g_unix_input_stream_new(opened->release(), TRUE);
        finish_with(request, stream, size, 200, type);
        g_object_unref(stream);
    }

    static void finish_with_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        finish_with(request, stream, static_cast<gint64>(text.size()), status, "text/plain; charset=utf-8");
        g_object_unref(stream);
    }

    // A screenshot question's picture: the page command's bytes, for the companion window's own
    // page only. The query's parameters are the command's request ("captureId", "kind").
    void serve_screenshot_image(WebKitURISchemeRequest* request) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        WindowEntry* asking = nullptr;
        for (auto& entry : windows_)
            if (view && entry->view == view) asking = entry.get();
        const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
        if (!asking || asking->label != kCompanionWindow.label || !is_page_origin_uri(page ? page : "")) {
            ORVANE_LOG_WARN("app_lib", "[Shell] screenshot image refused to label={}", asking ? asking->label : "-");
            return finish_with_text(request, 403, "the screenshot image is served to the companion window only");
        }
        Json query = Json::object();
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const std::string_view whole = uri ? uri : "";
        if (const auto mark = whole.find('?'); mark != std::string_view::npos) {
            std::string text(whole.substr(mark + 1));
            if (const auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
            GError* error = nullptr;
            GHashTable* params = g_uri_parse_params(text.c_str(), -1, "&", G_URI_PARAMS_NONE, &error);
            if (!params) {
                const std::string why = error ? error->message : "malformed query";
                if (error) g_error_free(error);
                return finish_with_text(request, 400, why);
            }
            GHashTableIter iter;
            gpointer key = nullptr, value = nullptr;
            g_hash_table_iter_init(&iter, params);
            while (g_hash_table_iter_next(&iter, &key, &value))
                query[static_cast<const char*>(key)] = static_cast<const char*>(value);
            g_hash_table_unref(params);
        }
        Json args = Json{{"request", std::move(query)}};
        PageCall call{asking->label, page, std::string(kScreenshotImagePageCommand), &args};
        g_object_ref(request);
        bridge_.handle_bytes(call, [request](std::expected<std::string, std::string> answer) {
            if (answer) {
                const gsize size = answer->size();
                GBytes* bytes = g_bytes_new(answer->data(), size);
                GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
                g_bytes_unref(bytes);
                finish_with(request, stream, static_cast<gint64>(size), 200, "image/png");
                g_object_unref(stream);
            } else {
                finish_with_text(request, 400, answer.error());
            }
            g_object_unref(request);
        });
    }

    static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Shell*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        if (const std::string_view asked = path ? path : ""; asked.starts_with(kUserFilePrefix))
            return serve_user_file(request, asked.substr(kUserFilePrefix.size()), self->hooks_.user_page_file);
        if (const std::string_view asked = path ? path : ""; asked.starts_with(kAppIconFilePrefix))
            return serve_user_file(request, asked.substr(kAppIconFilePrefix.size()), self->hooks_.app_icon_page_file);
        if (const std::string_view asked = path ? path : ""; asked == kScreenshotImagePath)
            return self->serve_screenshot_image(request);
        const PageAsset& asset = self->context_.assets->resolve(path ? path : "");
        auto bytes = PageAssetTable::decompress(asset);
        if (!bytes) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, bytes.error().message().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        std::string body = std::move(*bytes);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (asset.content_type == "text/html") {
            const std::string nonce = random_nonce();
            for (auto at = body.find(kStyleNoncePlaceholder); at != std::string::npos;
                 at = body.find(kStyleNoncePlaceholder, at + nonce.size())) {
                body.replace(at, kStyleNoncePlaceholder.size(), nonce);
            }
            // The local API's address as it was bound: the document carries it before any script
            // runs, and the policy admits that port alone (none while the service is off).
            const auto base_url = self->hooks_.local_api_base_url();
            std::vector<std::uint16_t> loopback_ports;
            if (base_url) {
                body = with_local_api_address(std::move(body), *base_url);
                if (auto port = local_api_port_of(*base_url)) loopback_ports.push_back(*port);
            }
            const auto hashes = self->context_.assets->csp_hashes(asset.path);
            const std::string policy = content_security_policy(hashes, loopback_ports);
            soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        }
        const std::string type(asset.content_type);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        const gsize size = body.size();
        GBytes* gbytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
        g_bytes_unref(gbytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    static gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
        auto* pair = static_cast<std::pair<Shell*, std::string>*>(data);
        on_app_menu_event(*pair->first, pair->second);
        return TRUE;
    }

    static void free_accelerator_data(gpointer data, GClosure*) {
        delete static_cast<std::pair<Shell*, std::string>*>(data);
    }

    static void on_tray_item(GtkMenuItem* item, gpointer data) {
        auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvane-id"));
        on_tray_menu_event(*static_cast<Shell*>(data), id ? id : "");
    }

    static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        Shell* self = entry->shell;
        self->release_pages_when_quiet();
        const char* uri = webkit_web_view_get_uri(entry->view);
        // The reply may come later (a task command): keep the reply object and its context. It
        // is answered exactly once.
        webkit_script_message_reply_ref(reply);
        JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        auto answered = std::make_shared<bool>(false);
        auto answer = [reply, js, answered](const std::string& reply_text) {
            if (std::exchange(*answered, true)) return;
            JSCValue* answer = jsc_value_new_string(js, reply_text.c_str());
            webkit_script_message_reply_return_value(reply, answer);
            g_object_unref(answer);
            g_object_unref(js);
            webkit_script_message_reply_unref(reply);
        };
        // This runs inside a GLib callback: nothing may leave it as an exception.
        try {
            gchar* text = jsc_value_to_json(value, 0);
            Json message = orvane::json::parse_tree_or_discarded(text ? text : "null");
            g_free(text);
            auto cmd = message.is_object() ? message.find("cmd") : message.end();
            if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
                answer(CommandBridge::reply_text(std::unexpected(Json("malformed page message"))));
                return TRUE;
            }
            auto given = message.find("args");
            Json args = given != message.end() && given->is_object() ? *given : Json::object();
            PageCall call{entry->label, uri ? uri : "", cmd->get<std::string>(), &args};
            self->bridge_.handle_async(call, answer);
        } catch (const std::exception& e) {
            ORVANE_LOG_ERROR("app_lib", "[Bridge] page message failed: {}", e.what());
            answer(CommandBridge::reply_text(std::unexpected(Json(std::string("page message failed: ") + e.what()))));
        }
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view target = uri ? uri : "";
        // Every frame of every window shows only the program's own pages: nothing else can reach
        // the page bridge.
        if (is_page_origin_uri(target) || target == "about:blank" || target == "about:srcdoc") {
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        ORVANE_LOG_WARN("app_lib", "[Window] navigation refused label={} url={}",
                        static_cast<WindowEntry*>(data)->label, target);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // A page whose process crashed or was killed listens no more; what waited on it is let go.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        ORVANE_LOG_WARN("app_lib", "[Window] page process ended label={} reason={}", entry->label,
                        reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
        entry->shell->bridge_.forget_listeners(entry->label);
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            entry->shell->bridge_.forget_listeners(entry->label);
            if (entry->shell->ops_) entry->shell->ops_->forget_window(entry->label);
        }
        if (event == WEBKIT_LOAD_FINISHED) entry->shell->release_pages_when_quiet();
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto& callbacks = entry->shell->loaded_callbacks_;
        if (auto waiting = callbacks.find(entry->label); waiting != callbacks.end()) {
            auto callback = std::move(waiting->second);
            callbacks.erase(waiting);
            callback();
        }
    }

    // Start-up's pages go back a while after the last page has loaded (resident_pages.hpp), and
    // so do the pages each later use touches (a dictation's events, a section shown, an approval
    // answered): once the pages have called and been told nothing for that while. Without the
    // later give-backs the code and data of every feature used stayed resident for the rest of
    // the day: a working day's use added some 80 MB of file pages to the window and web processes.
    // The pages' web process gives back its own when told to.
    void release_pages_when_quiet() {
        if (release_source_) g_source_remove(release_source_);
        if (settle_source_) g_source_remove(settle_source_);
        settle_source_ = 0;
        release_source_ = g_timeout_add_seconds(kStartupPagesReleaseDelaySeconds, &Shell::on_pages_quiet, this);
    }

    // What a use sets going may run on after its last event: a window hidden or drawn a last time,
    // a page's own timers, WebKit's periodic clean-up. Their pages would stay for the rest of the
    // quiet, so the pages go back once more when the quiet has lasted a while.
    static constexpr unsigned kPagesSettledSeconds = 30;

    static gboolean on_pages_quiet(gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        shell->release_source_ = 0;
        shell->give_back_pages(false);
        shell->settle_source_ = g_timeout_add_seconds(kPagesSettledSeconds, &Shell::on_pages_settled, shell);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_pages_settled(gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        shell->settle_source_ = 0;
        shell->give_back_pages(true);
        return G_SOURCE_REMOVE;
    }

    // Off the main loop: reading the mappings and handing them back takes tens of milliseconds.
    void give_back_pages(bool settled) {
        if (web_context_)
            webkit_web_context_send_message_to_all_extensions(web_context_,
                                                              webkit_user_message_new(kGiveBackPagesMessage, nullptr));
        if (release_thread_.joinable()) release_thread_.join();
        const bool first = pages_released_++ == 0;
        release_thread_ = std::jthread([first, settled] {
            const auto began = std::chrono::steady_clock::now();
            const ReleasedPages released = release_startup_pages();
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            // Other threads may fault pages in between the two readings.
            const long given = std::max(0L, released.resident_kb_before - released.resident_kb_after);
            if (first)
                ORVANE_LOG_INFO("app_lib",
                                "[Window] start-up pages given back: {} of {} KiB resident in {} mappings, {} ms",
                                given, released.resident_kb_before, released.regions, took.count());
            else
                ORVANE_LOG_DEBUG("app_lib", "[Window] pages given back {}: {} of {} KiB resident in {} mappings, {} ms",
                                 settled ? "once the quiet lasted" : "after use", given, released.resident_kb_before,
                                 released.regions, took.count());
        });
        // The network process's turn comes once the web process has given back its own: a page
        // that two processes map stays with both until one of them lets it go.
        if (network_release_source_) g_source_remove(network_release_source_);
        network_release_source_ =
            g_timeout_add_seconds(kNetworkPagesReleaseDelaySeconds, &Shell::on_network_quiet, this);
    }

    static constexpr unsigned kNetworkPagesReleaseDelaySeconds = 2;

    static gboolean on_network_quiet(gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        shell->network_release_source_ = 0;
        if (shell->release_thread_.joinable()) shell->release_thread_.join();
        const bool first = shell->network_pages_released_++ == 0;
        shell->release_thread_ = std::jthread([first] { give_back_network_process_pages(first); });
        return G_SOURCE_REMOVE;
    }

    // The pages' network process loads WebKit as the others do and touches some 30 MB of its files
    // serving the pages, but runs no code of the program's: its pages are advised out from here,
    // where the system lets one process do that to another. A refusal is told once; the release
    // goes on for the window and web processes regardless.
    static void give_back_network_process_pages(bool first) {
        static std::atomic<bool> refusal_told{false};
        const int network = child_process_named("WebKitNetworkPr");
        if (network == 0) return;
        const OtherProcessRelease release = release_pages_of(network);
        const long given = std::max(0L, release.pages.resident_kb_before - release.pages.resident_kb_after);
        if (release.error != 0 && release.pages.regions == 0) {
            if (!refusal_told.exchange(true))
                ORVANE_LOG_INFO("app_lib", "[Window] the network process's pages stay: the system refused: {}",
                                std::strerror(release.error));
            return;
        }
        if (first)
            ORVANE_LOG_INFO("app_lib",
                            "[Window] network process pages given back: {} of {} KiB resident in {} mappings", given,
                            release.pages.resident_kb_before, release.pages.regions);
        else
            ORVANE_LOG_DEBUG(
                "app_lib", "[Window] network process pages given back after use: {} of {} KiB resident in {} mappings",
                given, release.pages.resident_kb_before, release.pages.regions);
    }

    // A window that paints itself draws nothing under its page: without this, each frame of the
    // see-through page lands on the last one's pixels. Every frame starts from a cleared surface,
    // the page drawn on it after.
    static gboolean on_draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        return FALSE;
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        entry->shell->release_pages_when_quiet();
        if (event->type == GDK_BUTTON_PRESS) {
            entry->last_press = {event->button, event->x_root, event->y_root, event->time};
        }
        return FALSE;
    }

    // A click, a key, a scroll or a window shown makes the page draw and run code that need not
    // call the program at all (a section shown from what the page already holds): once that use
    // has been quiet a while, its pages go back too.
    static gboolean on_page_input(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<WindowEntry*>(data)->shell->release_pages_when_quiet();
        return FALSE;
    }

    static void on_tray_connection(AppIndicator*, gboolean connected, gpointer data) {
        static_cast<Shell*>(data)->tray_shown_ = connected != FALSE;
        ORVANE_LOG_INFO("app_lib", "[Tray] host connected={}", connected != FALSE);
    }

    // A close request never destroys a window: it hides it, or, for the main window where no
    // tray icon is shown to bring it back, iconifies it.
    static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        if (entry->label == "companion" && entry->shell->hooks_.close_taken_over(entry->label)) {
            return TRUE;
        }
        if (log::enabled(log::Level::info)) {
            ORVANE_LOG_INFO("app_lib", "[Window] close requested label={} visible_before={}", entry->label,
                            gtk_widget_get_visible(widget) ? "Some(true)" : "Some(false)");
        }
        if (entry->label == kMainWindowLabel && !entry->shell->tray_shown_) {
            gtk_window_iconify(GTK_WINDOW(widget));
            return TRUE;
        }
        gtk_widget_hide(widget);
        entry->shell->bridge_.page_gone(entry->label, surfaces::PageLeave::WindowHidden);
        return TRUE;
    }

    const GeneratedContext& context_;
    const ShellHooks& hooks_;
    StateRegistry& registry_;
    std::shared_ptr<platform::MainThreadPoster> poster_;
    CommandBridge bridge_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<WindowEntry>> windows_;
    GtkAccelGroup* app_accel_ = nullptr;
    AppIndicator* indicator_ = nullptr;
    GDBusConnection* activate_bus_ = nullptr;
    guint activate_filter_ = 0;
    // The tray icon's id once it exists; read by the settings from other threads.
    mutable std::mutex tray_mutex_;
    std::string tray_id_;
    bool tray_shown_ = false;  // a tray host shows the icon
    // What runs when a window's page has first loaded, by the window's label.
    std::map<std::string, std::function<void()>, std::less<>> loaded_callbacks_;
    guint release_source_ = 0;  // the pending release of the pages' resident pages
    guint settle_source_ = 0;   // the second release, once the quiet has lasted
    unsigned pages_released_ = 0;
    guint network_release_source_ = 0;  // the pending release of the network process's pages
    unsigned network_pages_released_ = 0;
    std::jthread release_thread_;
    bool exiting_ = false;
    // Declared so that the operations go first and the hotkey thread last.
    std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
    std::shared_ptr<GlobalShortcuts> shortcuts_;
    std::unique_ptr<DialogHost> dialogs_;
    std::unique_ptr<FileWatcher> watcher_;
    std::unique_ptr<ImageDecoder> images_;
    std::unique_ptr<MenuHost> menus_;
    std::unique_ptr<DirectoryResolver> directories_;
    std::unique_ptr<FrameworkOps> ops_;

public:
    bool probing_ = false;  // page console lines go to standard output while the probe runs
    int exit_code_ = 0;
};

// The icon in the user's icon theme, then the user's entry for the program's scheme that names it.
void register_scheme_and_icon() {
    if (auto icons = user_icons_dir(platform::env_var("XDG_DATA_HOME"), platform::env_var("HOME"))) {
        if (auto installed = install_user_icon(*icons, kAppIconName); !installed)
            ORVANE_LOG_WARN("app_lib", "[App] icon installation failed: {}", installed.error().message());
    }
    auto exe = platform::current_executable_path();
    auto dir = user_applications_dir(platform::env_var("XDG_DATA_HOME"), platform::env_var("HOME"));
    auto list = user_mimeapps_list(platform::env_var("XDG_CONFIG_HOME"), platform::env_var("HOME"));
    if (!exe || !dir || !list) return;
    auto registered = register_url_scheme(*dir, *list, *exe, kDeepLinkScheme, app::kProductName, kAppIconName);
    if (!registered) {
        ORVANE_LOG_WARN("app_lib", "[DeepLink] scheme registration failed: {}", registered.error().message());
    }
}

}  // namespace

int run_desktop(const ShellHooks& hooks) {
    stamp_start_stage("module_entered");
    // Before GTK and before the runtime's threads: the environment is read without locks, and the
    // arenas are capped before the threads ask for their own.
    keep_gl_out_of_window_process();
    interpret_page_scripts();
    (void)limit_malloc_arenas(kWindowMallocArenas);

    Runtime& runtime = app::bounded_async_runtime();
    // The display first: without one nothing of the program is assembled, so the user reads only
    // why it cannot start and what else can be done, not what each part could not reach.
    if (!gtk_init_check(nullptr, nullptr)) {
        const std::string reason =
            display_unavailable_reason(platform::env_var("DISPLAY"), platform::env_var("WAYLAND_DISPLAY"));
        std::fprintf(stderr, "orvane: %s\n%.*s\n", reason.c_str(), static_cast<int>(kHeadlessHint.size()),
                     kHeadlessHint.data());
        runtime.stop();
        return 1;
    }
    // The executable's "resources" directory only extends the DLL search path on Windows.
    app::install_app_logging();
    // Until the setup steps are done a stop is held for the window's orderly stop, which runs only
    // in its loop; the assembly and the steps may wait on a peer (a keyring, a bus), and one still
    // waiting a moment after the stop ends the process without it.
    auto start_up_signals = std::make_unique<app::StartUpSignals>(runtime.executor());

    StateRegistry registry;
    hooks.register_shared_objects(registry);
    stamp_start_stage("program_assembled");

    const GeneratedContext context = obtain_generated_context();

    stamp_start_stage("gtk_ready");
    set_default_window_icons();
    Shell shell(context, hooks, registry);
    hooks.install_page_commands(shell.bridge());
    shell.start_web_context();
    shell.start_framework_ops();
    stamp_start_stage("web_context_made");

    // Links of the program's scheme open it: the desktop learns so from the user's own entry, which
    // names the icon installed in the user's own icon theme first. Its own thread: the files it
    // touches are the user's, and what stands under their names may be slow to answer. Nothing it
    // throws leaves the thread, and the quit waits for it only within the runtime's stop bound.
    std::jthread scheme_registration([] {
        try {
            register_scheme_and_icon();
        } catch (const std::exception& e) {
            ORVANE_LOG_WARN("app_lib", "[DeepLink] scheme registration failed: {}", e.what());
        } catch (...) {
            ORVANE_LOG_WARN("app_lib", "[DeepLink] scheme registration failed: unknown exception");
        }
    });

    if (auto probe_path = platform::env_var(kProbeVariable)) {
        shell.probing_ = true;
        const auto script = platform::env_var(kProbeScriptVariable);
        install_probe(shell, *probe_path,
                      script == "account"     ? ProbeScript::account_panel
                      : script == "companion" ? ProbeScript::companion
                                              : ProbeScript::self_check);
    }

    shell.create_window(*context.main_window);
    stamp_start_stage("main_window_made");
    // Built when first placed, its view related to the main page's: one web process for both.
    hooks.install_companion_window(
        make_gtk_companion_window([&shell]() -> void* { return shell.create_window(kCompanionWindow).window; }));
    if (auto setup = shell.run_setup_hook(); !setup) {
        fatal("Failed to setup app: " + setup.error().message());
    }
    stamp_start_stage("setup_done");
    // A stop signal, a closed terminal or a logout (SIGHUP) among them, ends the program the
    // orderly way, through its exit tasks, on the window's loop. The start-up watch goes on
    // taking the signals: handed over to another handler, one could come while neither held it.
    const auto exit_on_loop = +[](gpointer data) -> gboolean {
        static_cast<Shell*>(data)->exit_app(0);
        return G_SOURCE_REMOVE;
    };
    const bool stopped_during_start_up =
        start_up_signals->reached([&shell, exit_on_loop](int) { g_idle_add(exit_on_loop, &shell); });
    // The stop that came during start-up, answered as soon as the loop runs.
    if (stopped_during_start_up) g_idle_add(exit_on_loop, &shell);
    // A second start hands over: the main window is shown and raised, and the links of the
    // program's scheme it was given (a browser sign-in's way back) reach the pages as new links.
    auto handover = app::serve_window_handover(runtime.executor(), [&shell](const app::HandOverRequest& request) {
        std::vector<std::string> links = handed_over_links(request.links, kDeepLinkScheme);
        // A link may hold a sign-in code: only how many were dropped is logged.
        if (links.size() != request.links.size())
            ORVANE_LOG_WARN("app_lib", "[App] dropped {} handed-over link(s)", request.links.size() - links.size());
        shell.poster().post([&shell, links = std::move(links)] {
            shell.open_main_window();
            if (!links.empty()) shell.bridge().emit(kNewDeepLinkEvent, Json(links));
        });
        return true;
    });
    ORVANE_LOG_INFO("app_lib", "[App] {} {} window shell running", app::kProductName, app::kVersion);
    stamp_start_stage("main_loop");
    gtk_main();
    handover.reset();
    // The quit ends the process: a job still running past the bound does not hold it.
    app::stop_or_end_process(
        [&runtime, &scheme_registration] {
            runtime.stop();
            scheme_registration.join();
        },
        app::kRuntimeStopBound, shell.exit_code());
    return shell.exit_code();
}

}  // namespace orvane::shell
