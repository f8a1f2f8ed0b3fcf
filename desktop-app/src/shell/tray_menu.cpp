/*
 * Describes the application menu and the tray icon as plain data, draws the tray picture pixel by
 * pixel, and turns reported item ids and clicks into calls on ShellActions. fill_menu_setup_steps
 * joins the parts: it stores two closures in the setup owners, and each builds its description
 * when its step runs and hands it to the MenuBackend. Menu and tray have separate ids and
 * listeners, so an id from one is ignored by the other's listener.
 */
#include "tray_menu.hpp"

namespace orvane::shell {

// Bytes are compared as they stand: "zh_CN" passes, "ZH_CN" does not, and an empty or one-byte
// locale gives false.
bool tray_speaks_chinese(std::string_view locale) { return locale.size() >= 2 && locale.substr(0, 2) == "zh"; }

AppMenuSpec application_menu(std::string_view product_name) {
    const std::string name = product_name.empty() ? "Orvane" : std::string(product_name);
    using K = MenuEntry::Kind;
    AppMenuSpec menu;
    menu.about = {name, "0.1.0", "Voice-first AI companion"};
    // Only the Open and Quit entries carry an id, which on_app_menu_event matches; the others
    // leave it empty and are told apart by kind.
    menu.submenus.push_back({name,
                             {{K::About, "", "About " + name, ""},
                              {K::Separator, "", "", ""},
                              {K::Item, std::string(kOpenMainId), "Open Orvane", "CmdOrCtrl+O"},
                              {K::Separator, "", "", ""},
                              // Ctrl+Q quits on every desktop, with or without a tray to reach Quit from.
                              {K::Quit, std::string(kAppQuitId), "Quit", "CmdOrCtrl+Q"}}});
    menu.submenus.push_back({"Edit",
                             {{K::Cut, "", "Cut", "CmdOrCtrl+X"},
                              {K::Copy, "", "Copy", "CmdOrCtrl+C"},
                              {K::Paste, "", "Paste", "CmdOrCtrl+V"},
                              {K::Separator, "", "", ""},
                              {K::SelectAll, "", "Select All", "CmdOrCtrl+A"}}});
    return menu;
}

TrayIconSpec tray_icon(std::string_view locale) {
    const bool zh = tray_speaks_chinese(locale);
    using K = MenuEntry::Kind;
    TrayIconSpec tray;
    tray.id = std::string(kTrayIconId);
    tray.tooltip = std::string(kTrayTooltip);
    tray.menu = {{K::Item, std::string(kTrayOpenMainId), zh ? "打开 Orvane" : "Open Orvane", ""},
                 {K::Separator, "", "", ""},
                 {K::Item, std::string(kTrayQuitId), zh ? "退出" : "Quit", ""}};
    tray.menu_on_left_click = false;
    // The spec holds a pointer, which stays valid because tray_image() returns a static that is
    // built once.
    tray.image = &tray_image();
    return tray;
}

const TrayImage& tray_image() {
    // The product's violet disc with a white ring and dot inside, edged in a darker violet: it
    // reads on a dark panel and on a light one alike.
    static const TrayImage image = [] {
        // Zeroed at the start, so a pixel the loop skips keeps alpha 0.
        TrayImage pixels{};
        // For 32 pixels this is 15.5, midway between pixels 15 and 16, which keeps the drawing
        // symmetrical.
        const double c = (kTrayImageSide - 1) / 2.0;
        for (int y = 0; y < kTrayImageSide; ++y) {
            for (int x = 0; x < kTrayImageSide; ++x) {
                // Squared distances spare a square root. Pixel (0, 16) gives 240.25 + 0.25 =
                // 240.5, just over 15.5 * 15.5 = 240.25, so it stays transparent.
                const double d2 = (x - c) * (x - c) + (y - c) * (y - c);
                std::uint8_t* px = &pixels[static_cast<std::size_t>((y * kTrayImageSide + x) * 4)];
                auto paint = [px](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
                    px[0] = r;
                    px[1] = g;
                    px[2] = b;
                    px[3] = 255;
                };
                if (d2 > 15.5 * 15.5) continue;  // outside: transparent
                // The bands between dot and ring and between ring and edge match no test and fall
                // through to the disc colour.
                if (d2 > 14.0 * 14.0)
                    paint(0x3B, 0x2F, 0xA8);  // the edge
                else if (d2 >= 8.0 * 8.0 && d2 <= 10.5 * 10.5)
                    paint(0xFF, 0xFF, 0xFF);  // the ring
                else if (d2 <= 4.0 * 4.0)
                    paint(0xFF, 0xFF, 0xFF);  // the dot
                else
                    paint(0x6D, 0x5D, 0xFC);  // the disc
            }
        }
        return pixels;
    }();
    return image;
}

void on_app_menu_event(ShellActions& actions, std::string_view id) {
    if (id == kOpenMainId) {
        actions.open_main_window();
    } else if (id == kAppQuitId) {
        actions.exit_app(0);
    }
}

void on_tray_menu_event(ShellActions& actions, std::string_view id) {
    if (id == kTrayOpenMainId) {
        actions.open_main_window();
    } else if (id == kTrayQuitId) {
        actions.exit_app(0);
    }
}

void on_tray_icon_click(ShellActions& actions, MouseButton button, ClickPhase phase) {
    // Acting on the release alone opens the window once per click, not again for the press.
    if (button == MouseButton::Left && phase == ClickPhase::Up) actions.open_main_window();
}

void fill_menu_setup_steps(surfaces::SetupOwners& owners, MenuBackend& backend, std::function<std::string()> locale) {
    // The closure keeps a reference, so `backend` must outlive every use of `owners`.
    owners.build_app_menu = [&backend] { return backend.install_app_menu(application_menu("Orvane")); };
    owners.build_tray = [&backend, locale = std::move(locale)] { return backend.create_tray(tray_icon(locale())); };
}

}  // namespace orvane::shell
