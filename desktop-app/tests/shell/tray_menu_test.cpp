#include "shell/tray_menu.hpp"

#include <gtest/gtest.h>

namespace {
using namespace orvane::shell;

struct RecordingActions final : ShellActions {
    int opened = 0;
    std::vector<int> exits;
    void open_main_window() override { ++opened; }
    void exit_app(int code) override { exits.push_back(code); }
};

struct FakeMenuBackend final : MenuBackend {
    std::vector<AppMenuSpec> menus;
    std::vector<TrayIconSpec> trays;
    bool fail_menu = false;
    orvane::Result<void> install_app_menu(const AppMenuSpec& menu) override {
        if (fail_menu) return orvane::fail("menu refused");
        menus.push_back(menu);
        return {};
    }
    orvane::Result<void> create_tray(const TrayIconSpec& tray) override {
        trays.push_back(tray);
        return {};
    }
};

TEST(TrayMenu, TrayTextsFollowTheLocale) {
    struct Case {
        const char* locale;
        const char* open;
        const char* quit;
    };
    for (const Case& c :
         {Case{"zh", "打开 Orvane", "退出"}, Case{"zh-CN", "打开 Orvane", "退出"}, Case{"en-US", "Open Orvane", "Quit"},
          Case{"z", "Open Orvane", "Quit"}, Case{"", "Open Orvane", "Quit"}, Case{"ZH", "Open Orvane", "Quit"}}) {
        FakeMenuBackend backend;
        orvane::surfaces::SetupOwners owners;
        fill_menu_setup_steps(owners, backend, [&c] { return std::string(c.locale); });
        ASSERT_TRUE(owners.build_app_menu());
        ASSERT_TRUE(owners.build_tray());
        ASSERT_EQ(backend.trays.size(), 1u);
        const TrayIconSpec& tray = backend.trays[0];
        EXPECT_EQ(tray.id, "main");
        EXPECT_EQ(tray.tooltip, "Orvane");
        EXPECT_FALSE(tray.menu_on_left_click);
        ASSERT_EQ(tray.menu.size(), 3u);
        EXPECT_EQ(tray.menu[0].id, "tray_open_main");
        EXPECT_EQ(tray.menu[0].text, c.open) << c.locale;
        EXPECT_EQ(tray.menu[1].kind, MenuEntry::Kind::Separator);
        EXPECT_EQ(tray.menu[2].id, "tray_quit");
        EXPECT_EQ(tray.menu[2].text, c.quit) << c.locale;
        // The application menu is English whatever the locale.
        EXPECT_EQ(backend.menus.at(0).submenus.at(0).entries.at(2).text, "Open Orvane");
    }
}

TEST(TrayMenu, ApplicationMenuHasTheProductAndEditSubmenus) {
    const AppMenuSpec menu = application_menu("Orvane");
    ASSERT_EQ(menu.submenus.size(), 2u);
    using K = MenuEntry::Kind;
    const auto& product = menu.submenus[0];
    EXPECT_EQ(product.title, "Orvane");
    ASSERT_EQ(product.entries.size(), 5u);
    EXPECT_EQ(product.entries[0].kind, K::About);
    EXPECT_EQ(product.entries[0].text, "About Orvane");
    EXPECT_EQ(product.entries[2].id, "open_main");
    EXPECT_EQ(product.entries[2].accelerator, "CmdOrCtrl+O");
    EXPECT_EQ(product.entries[4].kind, K::Quit);
    EXPECT_EQ(product.entries[4].id, "quit");
    EXPECT_EQ(product.entries[4].accelerator, "CmdOrCtrl+Q");
    EXPECT_EQ(menu.submenus[1].title, "Edit");
    EXPECT_EQ(menu.about.version, "0.1.0");
    EXPECT_EQ(menu.about.comments, "Voice-first AI companion");
    EXPECT_EQ(application_menu("").submenus[0].title, "Orvane");
}

TEST(TrayMenu, ListenersOpenTheMainWindowOrQuitWithZero) {
    RecordingActions actions;
    on_tray_menu_event(actions, "tray_open_main");
    on_tray_menu_event(actions, "tray_quit");
    on_tray_menu_event(actions, "open_main");
    on_app_menu_event(actions, "open_main");
    on_app_menu_event(actions, "tray_quit");
    on_app_menu_event(actions, "quit");
    on_tray_icon_click(actions, MouseButton::Left, ClickPhase::Up);
    on_tray_icon_click(actions, MouseButton::Left, ClickPhase::Down);
    on_tray_icon_click(actions, MouseButton::Left, ClickPhase::Double);
    on_tray_icon_click(actions, MouseButton::Right, ClickPhase::Up);
    EXPECT_EQ(actions.opened, 3);
    EXPECT_EQ(actions.exits, (std::vector<int>{0, 0}));
}

// An icon of black alone disappears on a dark panel, one of white on a light one: it carries
// the product's colour, some white inside, a darker edge, and transparent corners.
TEST(TrayMenu, TheTrayImageIsColouredAndReadsOnDarkAndLightPanels) {
    const TrayImage& image = tray_image();
    EXPECT_EQ(image.size(), 4096u);
    int coloured = 0, white = 0, dark = 0, opaque = 0;
    for (std::size_t i = 0; i < image.size(); i += 4) {
        if (image[i + 3] == 0) continue;
        ++opaque;
        const int r = image[i], g = image[i + 1], b = image[i + 2];
        if (r == 255 && g == 255 && b == 255)
            ++white;
        else if (b - r > 60)
            ++coloured;
        if (r + g + b < 3 * 100) ++dark;
    }
    EXPECT_GT(coloured, 200) << "no colour of its own";
    EXPECT_GT(white, 50) << "nothing that reads on a dark panel";
    EXPECT_GT(dark, 40) << "no edge that reads on a light panel";
    EXPECT_LT(opaque, 1024);
    for (std::size_t corner : {0u, 31u * 4, 31u * 32 * 4, (32u * 32 - 1) * 4}) EXPECT_EQ(image[corner + 3], 0);
}

}  // namespace
