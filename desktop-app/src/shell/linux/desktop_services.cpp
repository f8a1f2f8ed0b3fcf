/*
 * Implements the shell's desktop services on GTK, GIO and the app indicator library: dialogs,
 * menus and tray icons, file watching, image decoding and base directories. Dialogs and menus find
 * their window by label through a function given at construction, and hand user choices to
 * callbacks that run later from GTK signals. The watcher reports through GIO signals in the same
 * way, while image decoding and directory lookup answer at once. The classes stay private here and
 * are reached through the factory functions at the end.
 */
#include "shell/linux/desktop_services.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "platform/environment.hpp"
#include "platform/own_process.hpp"
#include "platform/process_info.hpp"

namespace orvane::shell {
namespace fs = std::filesystem;
namespace {

// --- dialogs --------------------------------------------------------------------------------------

class GtkDialogHost final : public DialogHost {
public:
    explicit GtkDialogHost(std::function<void*(std::string_view)> window_of) : window_of_(std::move(window_of)) {}

    // Returns once the dialog is shown. The answer comes later, from the response handler: the
    // chosen paths on accept, nullopt for any other response.
    void pick_paths(std::string_view label, const FileDialogRequest& request,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override {
        // Save wins over directory: a request with both flags set opens a save dialog.
        const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
        // A null window is passed on as it is, since GTK accepts a dialog without a parent.
        auto* parent = static_cast<GtkWindow*>(window_of_(label));
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            request.title.empty() ? nullptr : request.title.c_str(), parent, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
        gtk_file_chooser_set_create_folders(chooser, request.can_create_directories ? TRUE : FALSE);
        if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.default_path.empty()) {
            const fs::path path(request.default_path);
            std::error_code ec;
            // The error_code overload does not throw on a missing or unreadable path; such a path
            // counts as no directory and goes on to the branches for files.
            if (fs::is_directory(path, ec)) {
                gtk_file_chooser_set_current_folder(chooser, path.c_str());
            } else if (request.save) {
                if (path.has_parent_path()) {
                    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
                }
                // A save target need not exist yet, so folder and name are set apart:
                // /home/u/report.pdf opens /home/u with report.pdf typed in. set_filename below is
                // for opening a file that is already there.
                gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
            } else {
                gtk_file_chooser_set_filename(chooser, path.c_str());
            }
        }
        for (const FileFilter& filter : request.filters) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (const std::string& ext : filter.extensions) {
                // Extensions are expected without a dot: png becomes *.png. A lone * is kept,
                // because *.* would leave out names that have no dot.
                const std::string pattern = ext == "*" ? "*" : "*." + ext;
                gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
            }
            // The new filter has a floating reference, which the chooser takes over, so it is not
            // released here.
            gtk_file_chooser_add_filter(chooser, gtk_filter);
        }
        // The response arrives after this method has returned, so the callback moves to the heap.
        // The handler takes it back into a unique_ptr, which frees it once it has run.
        auto* pending = new std::function<void(std::optional<std::vector<std::string>>)>(std::move(done));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                             std::unique_ptr<std::function<void(std::optional<std::vector<std::string>>)>> done(
                                 static_cast<std::function<void(std::optional<std::vector<std::string>>)>*>(data));
                             std::optional<std::vector<std::string>> picked;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 picked.emplace();
                                 // The caller owns both the list and its strings, so the names are
                                 // copied out and the whole list is freed.
                                 GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                                 for (GSList* it = names; it; it = it->next) {
                                     picked->emplace_back(static_cast<char*>(it->data));
                                 }
                                 g_slist_free_full(names, g_free);
                             }
                             // A native chooser is not a widget owned by GTK: this drops the
                             // reference that gtk_file_chooser_native_new returned. It comes after
                             // the last use of the chooser.
                             g_object_unref(native);
                             (*done)(std::move(picked));
                         }),
                         pending);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    // Answers with the index of the pressed button in request.labels, or nullopt when the dialog
    // is closed without a button.
    void show_message(std::string_view label, const MessageDialogRequest& request,
                      std::function<void(std::optional<std::size_t>)> done) override {
        auto* parent = static_cast<GtkWindow*>(window_of_(label));
        const GtkMessageType type = request.kind == MessageDialogRequest::Kind::Error     ? GTK_MESSAGE_ERROR
                                    : request.kind == MessageDialogRequest::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                                          : GTK_MESSAGE_INFO;
        // The message goes through "%s" because this parameter is a printf format: a text such as
        // "50% done" would otherwise be read as a conversion.
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
            GTK_BUTTONS_NONE, "%s", request.message.c_str());
        if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        for (std::size_t i = 0; i < request.labels.size(); ++i) {
            // The index serves as the response id, so pressing labels[1] responds with 1. GTK's
            // own ids, such as the one for closing the window, are negative and cannot be mistaken
            // for a button.
            GtkWidget* button =
                gtk_dialog_add_button(GTK_DIALOG(dialog), request.labels[i].c_str(), static_cast<gint>(i));
            // gtk_dialog_add_button turns mnemonics on, which would swallow the underscore in a
            // label such as save_as.
            gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        }
        auto* pending = new std::function<void(std::optional<std::size_t>)>(std::move(done));
        g_signal_connect(
            dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                std::unique_ptr<std::function<void(std::optional<std::size_t>)>> done(
                    static_cast<std::function<void(std::optional<std::size_t>)>*>(data));
                // The dialog goes before the callback runs, so a callback that opens another
                // dialog does not put it on top of this one.
                gtk_widget_destroy(GTK_WIDGET(self));
                (*done)(response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response)) : std::nullopt);
            }),
            pending);
        gtk_widget_show(dialog);
    }

private:
    // Asked anew for each request, so no window pointer is kept between calls.
    std::function<void*(std::string_view)> window_of_;
};

// --- menus and tray icons ------------------------------------------------------------------------

using ClickFn = std::function<void(std::string)>;

// `click` gets the id of a clicked item; `predefined` the name of a clicked predefined item (Copy,
// Quit, ...), which the shell carries out itself.
GtkWidget* build_menu_items(GtkMenuShell* shell, const MenuView& view, const std::shared_ptr<ClickFn>& click,
                            const std::shared_ptr<ClickFn>& predefined) {
    for (const MenuView& item : view.items) {
        GtkWidget* widget = nullptr;
        if (item.kind == "Predefined" && item.predefined == "Separator") {
            widget = gtk_separator_menu_item_new();
        } else if (item.kind == "Check") {
            widget = gtk_check_menu_item_new_with_label(item.text.c_str());
            // Has to stay ahead of the signal connection below: setting a check item active emits
            // "activate", which would then count as a click while the menu is being built.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked ? TRUE : FALSE);
        } else {
            // Other kinds, predefined actions and submenu entries included, start as a plain
            // labelled item.
            widget = gtk_menu_item_new_with_label(item.text.c_str());
        }
        gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
        // An entry that opens a submenu gets no id and no handler. The recursion connects its
        // children, which share the same two callbacks.
        if (item.kind == "Submenu" || item.kind == "Menu") {
            GtkWidget* sub = gtk_menu_new();
            build_menu_items(GTK_MENU_SHELL(sub), item, click, predefined);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        } else if (!(item.kind == "Predefined" && item.predefined == "Separator")) {
            const bool own = item.kind == "Predefined";
            // The id is copied into the widget and freed with it, so the MenuView may go away once
            // the menu is built.
            g_object_set_data_full(G_OBJECT(widget), "orvane-id", g_strdup((own ? item.predefined : item.id).c_str()),
                                   g_free);
            // Each item holds its own shared_ptr, deleted with the widget, so the callback lives
            // as long as the last item that can call it.
            g_object_set_data_full(G_OBJECT(widget), "orvane-click",
                                   new std::shared_ptr<ClickFn>(own ? predefined : click),
                                   [](gpointer data) { delete static_cast<std::shared_ptr<ClickFn>*>(data); });
            g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer) {
                                 auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "orvane-id"));
                                 auto* fn = static_cast<std::shared_ptr<ClickFn>*>(
                                     g_object_get_data(G_OBJECT(self), "orvane-click"));
                                 // An empty std::function throws when called, and an exception
                                 // must not pass through GTK's C frames, so it is tested first.
                                 if (id && fn && **fn) (**fn)(id);
                             }),
                             nullptr);
        }
        gtk_menu_shell_append(shell, widget);
    }
    gtk_widget_show_all(GTK_WIDGET(shell));
    return GTK_WIDGET(shell);
}

// Owns the last popup and a reference to each tray indicator, and remembers each window's menu bar
// by label so that a later call can replace it.
class GtkMenuHost final : public MenuHost {
public:
    GtkMenuHost(std::function<void*(std::string_view)> window_of, std::string app_id, fs::path icon_dir,
                PredefinedAction predefined)
        : window_of_(std::move(window_of)),
          app_id_(std::move(app_id)),
          icon_dir_(std::move(icon_dir)),
          predefined_(std::move(predefined)) {}

    // Binds the window label to the action, because a menu item reports only its own name. The
    // action is captured by value, so the callback does not depend on this host staying alive.
    std::shared_ptr<ClickFn> predefined_for(std::string_view label) {
        return std::make_shared<ClickFn>([action = predefined_, label = std::string(label)](std::string item) {
            if (action) action(label, item);
        });
    }

    ~GtkMenuHost() override {
        if (popup_) gtk_widget_destroy(popup_);
        // Passive status takes the icon off the panel before the reference goes. The menu bars are
        // left alone here, since they belong to their windows.
        for (auto& [id, tray] : trays_) {
            app_indicator_set_status(tray, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(tray);
        }
    }

    Result<void> popup(std::string_view label, const MenuView& view, std::optional<std::pair<int, int>> at,
                       ClickFn on_click) override {
        auto* window = static_cast<GtkWindow*>(window_of_(label));
        // Checked before the old popup is destroyed, so a failed request changes nothing.
        if (!window) return fail("window not found");
        // The previous popup is gone by now; it is released when the next one comes.
        if (popup_) gtk_widget_destroy(popup_);
        popup_ = build_menu_items(GTK_MENU_SHELL(gtk_menu_new()), view, std::make_shared<ClickFn>(std::move(on_click)),
                                  predefined_for(label));
        gtk_menu_attach_to_widget(GTK_MENU(popup_), GTK_WIDGET(window), nullptr);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        if (at && gdk) {
            // A one-pixel rectangle in window coordinates with both anchors north-west puts the
            // menu's top left corner at the point: for at = {40, 60} it opens from there to the
            // right and down. GTK may still shift it to fit the screen.
            const GdkRectangle rect{at->first, at->second, 1, 1};
            gtk_menu_popup_at_rect(GTK_MENU(popup_), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                                   nullptr);
        } else {
            // Used when no point was given, or when the window is not realized and has no
            // GdkWindow to measure from.
            gtk_menu_popup_at_pointer(GTK_MENU(popup_), nullptr);
        }
        return {};
    }

    // Sets, replaces or, with a null view, removes the menu bar of a window.
    Result<void> set_window_menu(std::string_view label, const MenuView* view, ClickFn on_click) override {
        auto* window = static_cast<GtkWindow*>(window_of_(label));
        if (!window) return fail("window not found");
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        // The web view moves into a box below the menu bar the first time a bar is set.
        GtkWidget* box = child && GTK_IS_BOX(child) ? child : nullptr;
        if (!box) {
            // Without a box no bar was ever set here, so there is nothing to remove and the window
            // keeps its layout.
            if (!view) return {};
            box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            if (child) {
                // Removing the child drops the container's reference. Without this extra one it
                // could be the last, and the web view would be destroyed before it reaches the
                // box.
                g_object_ref(child);
                gtk_container_remove(GTK_CONTAINER(window), child);
                gtk_box_pack_end(GTK_BOX(box), child, TRUE, TRUE, 0);
                g_object_unref(child);
            }
            gtk_container_add(GTK_CONTAINER(window), box);
            gtk_widget_show(box);
        }
        // The old bar goes in both cases, replacement and removal. Its map entry goes with it, as
        // emplace below would not overwrite an existing one.
        if (auto old = bars_.find(std::string(label)); old != bars_.end()) {
            gtk_widget_destroy(old->second);
            bars_.erase(old);
        }
        // The box stays when the bar is removed, so the web view is not moved again for the next
        // bar.
        if (!view) return {};
        GtkWidget* bar = build_menu_items(GTK_MENU_SHELL(gtk_menu_bar_new()), *view,
                                          std::make_shared<ClickFn>(std::move(on_click)), predefined_for(label));
        // Packed at the start without expanding, the bar keeps its natural height at the top, and
        // the child packed at the end fills the rest.
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        bars_.emplace(std::string(label), bar);
        return {};
    }

    // Creates the tray icon for an unknown view.id and updates the existing one otherwise. The
    // menu is rebuilt on each call, which also puts the new on_click in place.
    Result<void> show_tray(const TrayView& view, ClickFn on_click) override {
        std::string icon;
        if (view.icon && !icon_dir_.empty()) {
            std::error_code ec;
            fs::create_directories(icon_dir_, ec);
            // Each change gets a new file name: indicator hosts cache icons by name.
            const fs::path path = icon_dir_ / ("tray-page-" + std::to_string(++icon_serial_) + ".png");
            // The pixbuf borrows the pixels without copying and has no function to free them, so
            // view.icon must outlive it, which holds as it is released below. Rows are tightly
            // packed RGBA: 32 pixels take 128 bytes.
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
                reinterpret_cast<const guchar*>(view.icon->rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                static_cast<int>(view.icon->width), static_cast<int>(view.icon->height),
                static_cast<int>(view.icon->width * 4), nullptr, nullptr);
            // Only a file that was written becomes the icon. After a failure the name stays empty:
            // an existing tray keeps its present icon and a new one starts without.
            if (pixbuf && gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)) icon = path.string();
            if (pixbuf) g_object_unref(pixbuf);
        }
        AppIndicator* tray = nullptr;
        if (auto it = trays_.find(view.id); it != trays_.end()) {
            tray = it->second;
            if (!icon.empty()) app_indicator_set_icon_full(tray, icon.c_str(), view.tooltip.c_str());
        } else {
            // The indicator's id joins both names, so app id "app" and tray "status" give
            // "app.status".
            const std::string name = app_id_ + "." + view.id;
            tray = app_indicator_new(name.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            if (!tray) return fail("cannot create the tray icon");
            trays_.emplace(view.id, tray);
        }
        app_indicator_set_title(tray, (view.title.empty() ? view.tooltip : view.title).c_str());
        // A view without a menu gets an empty one, which replaces the items of an earlier view.
        GtkWidget* menu = gtk_menu_new();
        // A tray menu's window actions act on the main window.
        if (view.menu) {
            build_menu_items(GTK_MENU_SHELL(menu), *view.menu, std::make_shared<ClickFn>(std::move(on_click)),
                             predefined_for("main"));
        }
        app_indicator_set_menu(tray, GTK_MENU(menu));
        app_indicator_set_status(tray, view.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        return {};
    }

    // An unknown id is ignored, so removing the same tray twice does no harm.
    void remove_tray(std::string_view id) override {
        auto it = trays_.find(std::string(id));
        if (it == trays_.end()) return;
        app_indicator_set_status(it->second, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(it->second);
        trays_.erase(it);
    }

private:
    std::function<void*(std::string_view)> window_of_;
    std::string app_id_;
    fs::path icon_dir_;
    // Kept after the menu closes, until the next popup or the destructor.
    GtkWidget* popup_ = nullptr;
    // Not owned: the box in each window holds its bar.
    std::map<std::string, GtkWidget*> bars_;
    // One reference is held per indicator, released in remove_tray or the destructor.
    std::map<std::string, AppIndicator*> trays_;
    // Counts across all trays and goes up before use, so the first file is tray-page-1.png and two
    // trays of this host never share a name.
    unsigned icon_serial_ = 0;
    PredefinedAction predefined_;
};

// --- file watching --------------------------------------------------------------------------------

// Bounds what one recursive watch may hold open.
constexpr std::size_t kMaxMonitorsPerWatch = 512;

// Groups GIO monitors under one numeric handle. A GIO directory monitor does not look into
// subdirectories, so a recursive watch opens one monitor per directory, from a walk made when the
// watch starts.
class GioFileWatcher final : public FileWatcher {
public:
    ~GioFileWatcher() override {
        for (auto& [handle, watch] : watches_) release(*watch);
    }

    // Succeeds as a whole or not at all: if one target cannot be monitored, those already opened
    // for this call are released and no handle is given out.
    Result<std::uint64_t> watch(const std::vector<fs::path>& paths, bool recursive,
                                std::function<void(const FileChange&)> on_change) override {
        // Allocated on its own because the signal handlers keep its raw address, which stays the
        // same when the unique_ptr moves into the map.
        auto watch = std::make_unique<Watch>();
        watch->on_change = std::move(on_change);
        for (const fs::path& path : paths) {
            std::vector<fs::path> targets{path};
            std::error_code ec;
            if (recursive && fs::is_directory(path, ec)) {
                for (auto it =
                         fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
                     !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                    // Files need no monitor of their own, since their directory's monitor reports
                    // them. Symbolic links are left out, so the watch stays within the tree.
                    if (it->is_directory(ec) && !it->is_symlink(ec)) targets.push_back(it->path());
                    // The count includes the path itself, so at most 511 directories below it are
                    // added.
                    if (targets.size() >= kMaxMonitorsPerWatch) break;
                }
            }
            for (const fs::path& target : targets) {
                GFile* file = g_file_new_for_path(target.c_str());
                GError* error = nullptr;
                GFileMonitor* monitor = g_file_monitor(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
                g_object_unref(file);
                if (!monitor) {
                    // Copied before g_clear_error frees the text it comes from.
                    std::string message = error ? error->message : "cannot watch";
                    g_clear_error(&error);
                    // The monitors connected so far point at this Watch, which dies on return, so
                    // they have to be disconnected first.
                    release(*watch);
                    return fail("cannot watch " + target.string() + ": " + message);
                }
                g_signal_connect(monitor, "changed", G_CALLBACK(&GioFileWatcher::on_changed), watch.get());
                watch->monitors.push_back(monitor);
            }
        }
        const std::uint64_t handle = next_handle_++;
        watches_.emplace(handle, std::move(watch));
        return handle;
    }

    void unwatch(std::uint64_t handle) override {
        auto it = watches_.find(handle);
        if (it == watches_.end()) return;
        release(*it->second);
        watches_.erase(it);
    }

private:
    // Passed to the signal handlers as their data, so it must stay alive until release has
    // disconnected them.
    struct Watch {
        std::vector<GFileMonitor*> monitors;
        std::function<void(const FileChange&)> on_change;
    };

    static void release(Watch& watch) {
        for (GFileMonitor* monitor : watch.monitors) {
            // Matches handlers by the address given at connection. Disconnecting before the cancel
            // makes sure that no event reaches a Watch about to be destroyed.
            g_signal_handlers_disconnect_by_data(monitor, &watch);
            g_file_monitor_cancel(monitor);
            g_object_unref(monitor);
        }
        watch.monitors.clear();
    }

    // Gives an empty string for a null file, as `other` is for events about a single file, and for
    // a file without a local path.
    static std::string path_of(GFile* file) {
        if (!file) return {};
        gchar* path = g_file_get_path(file);
        std::string out = path ? path : "";
        g_free(path);
        return out;
    }

    static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
        FileChange change;
        switch (event) {
            case G_FILE_MONITOR_EVENT_CREATED: change.kind = "create"; break;
            case G_FILE_MONITOR_EVENT_CHANGED:
            case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED: change.kind = "modify"; break;
            case G_FILE_MONITOR_EVENT_DELETED: change.kind = "remove"; break;
            // With WATCH_MOVES a rename inside a watched directory is one event carrying both
            // names: a.txt renamed to b.txt gives "rename" with the paths a.txt, b.txt, in that
            // order.
            case G_FILE_MONITOR_EVENT_RENAMED:
            case G_FILE_MONITOR_EVENT_MOVED_IN:
            case G_FILE_MONITOR_EVENT_MOVED_OUT: change.kind = "rename"; break;
            case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT: return;  // the change was reported already
            default: change.kind = "any"; break;
        }
        if (auto path = path_of(file); !path.empty()) change.paths.push_back(path);
        if (auto path = path_of(other); !path.empty()) change.paths.push_back(path);
        static_cast<Watch*>(data)->on_change(change);
    }

    std::map<std::uint64_t, std::unique_ptr<Watch>> watches_;
    std::uint64_t next_handle_ = 1;
};

// --- images -------------------------------------------------------------------------------------

class PixbufImageDecoder final : public ImageDecoder {
public:
    // Feeds all the bytes to a loader, which detects the format itself, and returns the pixels as
    // RGBA rows without padding.
    Result<DecodedImage> decode(std::string_view encoded) override {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GError* error = nullptr;
        const bool written =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(encoded.data()), encoded.size(), &error);
        // A loader must be closed before its last reference goes, even after a failed write. The
        // error slot is passed only if the write succeeded, because a GError already set must not
        // be overwritten.
        const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
        if (!written || !closed) {
            std::string message = error ? error->message : "unreadable image";
            g_clear_error(&error);
            g_object_unref(loader);
            return fail("cannot decode the image: " + message);
        }
        // Borrowed from the loader, which is therefore released only after the conversion below.
        GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader);
        if (!loaded) {
            g_object_unref(loader);
            return fail("cannot decode the image");
        }
        // Gives a new pixbuf with four channels whether or not the source had alpha. FALSE means
        // that no colour is turned transparent, so the three zeros are not used.
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
        g_object_unref(loader);
        if (!rgba) return fail("cannot convert the image");
        DecodedImage out;
        out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
        out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        // Widened before multiplying, so the product is not computed in 32 bits.
        out.rgba.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
        for (std::uint32_t row = 0; row < out.height; ++row) {
            // Rows in a pixbuf may be padded, so the source advances by stride while only width *
            // 4 bytes are taken: a 3 by 2 image gives two rows of 12 bytes, 24 in all.
            out.rgba.append(reinterpret_cast<const char*>(pixels) + static_cast<std::size_t>(row) * stride,
                            static_cast<std::size_t>(out.width) * 4);
        }
        g_object_unref(rgba);
        return out;
    }
};

// --- directories --------------------------------------------------------------------------------

class XdgDirectoryResolver final : public DirectoryResolver {
public:
    explicit XdgDirectoryResolver(std::unique_ptr<platform::AppDirectories> app) : app_(std::move(app)) {}

    Result<fs::path> directory(BaseDirectory base) override {
        // GLib returns null for a user directory that is not configured. That becomes an error
        // here, as building a path from null is undefined.
        auto special = [](GUserDirectory which) -> Result<fs::path> {
            const char* dir = g_get_user_special_dir(which);
            if (!dir) return fail("unknown path");
            return fs::path(dir);
        };
        const fs::path home = g_get_home_dir();
        switch (base) {
            case BaseDirectory::Audio: return special(G_USER_DIRECTORY_MUSIC);
            case BaseDirectory::Document: return special(G_USER_DIRECTORY_DOCUMENTS);
            case BaseDirectory::Download: return special(G_USER_DIRECTORY_DOWNLOAD);
            case BaseDirectory::Picture: return special(G_USER_DIRECTORY_PICTURES);
            case BaseDirectory::Public: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
            case BaseDirectory::Video: return special(G_USER_DIRECTORY_VIDEOS);
            case BaseDirectory::Desktop: return special(G_USER_DIRECTORY_DESKTOP);
            case BaseDirectory::Template: return special(G_USER_DIRECTORY_TEMPLATES);
            case BaseDirectory::Cache: return fs::path(g_get_user_cache_dir());
            case BaseDirectory::Config: return fs::path(g_get_user_config_dir());
            case BaseDirectory::Data:
            // Both kinds share one directory, as the XDG layout has no separate local data.
            case BaseDirectory::LocalData: return fs::path(g_get_user_data_dir());
            case BaseDirectory::Temp: return fs::path(g_get_tmp_dir());
            case BaseDirectory::Home: return home;
            case BaseDirectory::Runtime: return fs::path(g_get_user_runtime_dir());
            case BaseDirectory::Font: return fs::path(g_get_user_data_dir()) / "fonts";
            case BaseDirectory::Executable: {
                auto bin = platform::env_var("XDG_BIN_HOME");
                // A relative value is ignored and the default under the home directory is used, so
                // the result does not depend on the working directory.
                if (bin && fs::path(*bin).is_absolute()) return fs::path(*bin);
                return home / ".local/bin";
            }
            case BaseDirectory::Resource: {
                auto exe = platform::current_executable_path();
                if (!exe) return fail("cannot read the executable path");
                return exe->parent_path();
            }
            // The application's own directories come from app_, not from GLib, so they agree with
            // the rest of the program that uses AppDirectories.
            case BaseDirectory::AppConfig: return app_->config_dir();
            case BaseDirectory::AppData:
            case BaseDirectory::AppLocalData: return app_->data_dir();
            case BaseDirectory::AppCache: return app_->cache_dir();
            case BaseDirectory::AppLog: return app_->log_dir();
        }
        // Reached only by a value that none of the cases names.
        return fail("unknown path");
    }

private:
    std::unique_ptr<platform::AppDirectories> app_;
};

}  // namespace

// The host calls window_of on later requests too, so whatever it captures must live as long as the
// host.
std::unique_ptr<DialogHost> make_gtk_dialog_host(std::function<void*(std::string_view)> window_of) {
    return std::make_unique<GtkDialogHost>(std::move(window_of));
}
std::unique_ptr<FileWatcher> make_gio_file_watcher() { return std::make_unique<GioFileWatcher>(); }
std::unique_ptr<MenuHost> make_gtk_menu_host(std::function<void*(std::string_view)> window_of, std::string app_id,
                                             std::filesystem::path icon_dir, PredefinedAction predefined) {
    return std::make_unique<GtkMenuHost>(std::move(window_of), std::move(app_id), std::move(icon_dir),
                                         std::move(predefined));
}
std::unique_ptr<ImageDecoder> make_pixbuf_image_decoder() { return std::make_unique<PixbufImageDecoder>(); }
std::unique_ptr<DirectoryResolver> make_xdg_directory_resolver(
    std::unique_ptr<platform::AppDirectories> app_directories) {
    return std::make_unique<XdgDirectoryResolver>(std::move(app_directories));
}

}  // namespace orvane::shell
