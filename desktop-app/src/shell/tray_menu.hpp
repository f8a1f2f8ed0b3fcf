#pragma once

// The application menu and the tray icon: their items, texts and listeners. The desktop backends
// (GTK accelerators, the indicator tray) build what these describe and report events back.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "surfaces/setup_steps.hpp"

namespace orvane::shell {

inline constexpr std::string_view kOpenMainId = "open_main";
// The application menu's Quit item, reached through its accelerator.
inline constexpr std::string_view kAppQuitId = "quit";
inline constexpr std::string_view kTrayOpenMainId = "tray_open_main";
inline constexpr std::string_view kTrayQuitId = "tray_quit";
inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kTrayTooltip = "Orvane";

struct MenuEntry {
    enum class Kind { Item, Separator, About, Quit, Cut, Copy, Paste, SelectAll };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    std::string accelerator;
};

struct Submenu {
    std::string title;
    std::vector<MenuEntry> entries;
};

struct AboutData {
    std::string name;
    std::string version;
    std::string comments;
};

struct AppMenuSpec {
    std::vector<Submenu> submenus;
    AboutData about;
};

inline constexpr int kTrayImageSide = 32;
using TrayImage = std::array<std::uint8_t, kTrayImageSide * kTrayImageSide * 4>;  // RGBA, top row first

struct TrayIconSpec {
    std::string id;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    bool menu_on_left_click = false;
    const TrayImage* image = nullptr;
};

// True when the tray should speak Chinese: the locale's first two bytes are "zh".
bool tray_speaks_chinese(std::string_view locale);

AppMenuSpec application_menu(std::string_view product_name);
TrayIconSpec tray_icon(std::string_view locale);

// The tray icon: a coloured glyph that reads on dark and light panels.
const TrayImage& tray_image();

// What the menu and tray items do.
class ShellActions {
public:
    virtual ~ShellActions() = default;
    virtual void open_main_window() = 0;
    virtual void exit_app(int code) = 0;
};

enum class MouseButton { Left, Middle, Right };
enum class ClickPhase { Down, Up, Double };

void on_app_menu_event(ShellActions& actions, std::string_view id);
void on_tray_menu_event(ShellActions& actions, std::string_view id);
void on_tray_icon_click(ShellActions& actions, MouseButton button, ClickPhase phase);

// Builds the menu and tray on the desktop.
class MenuBackend {
public:
    virtual ~MenuBackend() = default;
    virtual Result<void> install_app_menu(const AppMenuSpec& menu) = 0;
    virtual Result<void> create_tray(const TrayIconSpec& tray) = 0;
};

// The setup table's last two rows on `backend`: the application menu, then the tray in the
// language of `locale`, read when the tray is built (the table's earlier rows load it).
void fill_menu_setup_steps(surfaces::SetupOwners& owners, MenuBackend& backend, std::function<std::string()> locale);

}  // namespace orvane::shell
