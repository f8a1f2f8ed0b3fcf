#pragma once

// The GTK, GIO and gdk-pixbuf sides of the pages' framework operations.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/directories.hpp"
#include "shell/framework_ops.hpp"

namespace orvane::shell {

// `window_of` gives the GtkWindow* of a window label (null when there is none).
std::unique_ptr<DialogHost> make_gtk_dialog_host(std::function<void*(std::string_view)> window_of);
std::unique_ptr<FileWatcher> make_gio_file_watcher();
// Carries out a predefined menu item (`item`: "Copy", "Quit", ...) for the window `label`.
using PredefinedAction = std::function<void(std::string_view label, std::string_view item)>;

// Menus as GTK menus, tray icons as indicators named `<app_id>.<tray id>`; icons are written to
// `icon_dir`.
std::unique_ptr<MenuHost> make_gtk_menu_host(std::function<void*(std::string_view)> window_of, std::string app_id,
                                             std::filesystem::path icon_dir, PredefinedAction predefined);
std::unique_ptr<ImageDecoder> make_pixbuf_image_decoder();
std::unique_ptr<DirectoryResolver> make_xdg_directory_resolver(
    std::unique_ptr<platform::AppDirectories> app_directories);

}  // namespace orvane::shell
