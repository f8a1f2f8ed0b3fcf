// The companion window of the real program on a private X display: the pet sits collapsed in its
// corner above every window, on every workspace and out of the taskbar, and never takes the focus
// from the window that has it, not even when it is clicked. (GTK lists a monitor only when it has
// an output, and Xvfb has one, so a screen split by `xrandr --setmonitor` still shows one monitor
// to the window: placement across monitors is tested on the window double.)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/testing/fakes.hpp"
#include "program_window.hpp"
#include "shell/linux/web_view_settings.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::platform;
using orvane::testing_support::eventually;

class CompanionWindow : public orvane::testing_window::ProgramWindow {
protected:
    // Starts the program with its home in `home`; the companion window once it shows.
    std::string start_until_pet_shows(const fs::path& home) {
        auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = app_env(home), .deadline = 600s});
        EXPECT_TRUE(app) << app.error().message();
        if (!app) return {};
        app_ = std::move(*app);
        std::vector<std::string> pets;
        EXPECT_TRUE(eventually([&] { return !(pets = visible_windows("Orvane Companion")).empty(); }, 120s))
            << "the companion window never showed";
        return pets.empty() ? std::string() : pets.front();
    }
    // Signed out, the services unreachable: a hold opens the floater on the turn's failure, told
    // a few seconds, after which the pet collapses again.
    static void sign_out(std::map<std::string, std::string>& env) {
        env["ORVANE_AUTH_BASE_URL"] = "http://127.0.0.1:9";
        env["ORVANE_VOICE_HTTP_BASE_URL"] = "http://127.0.0.1:9";
        env["ORVANE_VOICE_WS_BASE_URL"] = "ws://127.0.0.1:9";
    }
    // Starts the program with `env` and waits until the companion page is ready and the dictation
    // shortcut registered; the companion window once it shows.
    std::string start_until_the_shortcut_holds(const std::map<std::string, std::string>& env) {
        EXPECT_TRUE(start_until_companion_ready(env));
        EXPECT_TRUE(
            eventually([&] { return program_log(env).find("shortcut=Ctrl+Shift+Space") != std::string::npos; }, 60s))
            << program_log(env);
        std::vector<std::string> pets;
        EXPECT_TRUE(eventually([&] { return !(pets = visible_windows("Orvane Companion")).empty(); }, 60s));
        return ::testing::Test::HasFailure() || pets.empty() ? std::string() : pets.front();
    }
};

TEST_F(CompanionWindow, SitsCollapsedAboveEverythingAndLeavesTheFocusWhereItIs) {
    fakes::TempDir home;
    auto env = app_env(home.path());
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);

    std::vector<std::string> pets;
    ASSERT_TRUE(eventually([&] { return !(pets = visible_windows("Orvane Companion")).empty(); }, 120s))
        << "the companion window never showed";
    const std::string pet = pets.front();

    // The window the user works in has the focus; the pet must leave it there.
    std::string focused;
    auto holder = start_focus_holder(focused);
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Collapsed: 44 x 44 flush in the bottom-right corner of the screen's one monitor.
    Geometry g;
    ASSERT_TRUE(eventually(
        [&] {
            g = geometry(pet);
            return g.width == 44 && g.height == 44 && g.x + 44 == 1600 && g.y + 44 == 1000;
        },
        30s))
        << "pet at " << g.x << "," << g.y << " " << g.width << "x" << g.height;

    const std::string props = run_text("xprop", {"-id", pet});
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    // On every workspace: the sticky state, or (openbox's way of saying so) the desktop "all".
    EXPECT_TRUE(props.find("_NET_WM_STATE_STICKY") != std::string::npos ||
                props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos)
        << props;
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << props;
    EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos) << props;
    EXPECT_EQ(props.find("WM_TAKE_FOCUS"), std::string::npos) << props;

    EXPECT_EQ(active_window(), focused) << "showing the pet took the focus";
    // A click on the pet leaves the focus with the window that has it.
    xdotool({"mousemove", std::to_string(g.x + 22), std::to_string(g.y + 22)});
    xdotool({"click", "1"});
    std::this_thread::sleep_for(500ms);  // a focus change, if any, lands within the window manager's round trip
    EXPECT_EQ(active_window(), focused) << "clicking the pet took the focus";

    // The companion page said it listens: "floater" is ready and the shortcuts are registered.
    const auto log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    EXPECT_TRUE(eventually(
        [&] {
            const std::string log = orvane::testing_support::read_file_bytes(log_file);
            return log.find("id=floater status=Pending message=Waiting for companion listeners") != std::string::npos &&
                   log.find("id=floater status=Ready message=Companion listeners ready") != std::string::npos &&
                   log.find("Companion listeners ready: registering the global shortcuts") != std::string::npos;
        },
        60s))
        << orvane::testing_support::read_file_bytes(log_file);

    // Both pages in one web process.
    EXPECT_EQ(web_processes_of(app_->pid()), 1);
    holder->kill();
}

// A window manager that publishes no work area (i3) with its bar at the screen's foot: the pet
// sits collapsed in the corner above the bar, not under it. The bar is a dock window that
// reserves its 30 pixels through _NET_WM_STRUT_PARTIAL, as i3bar does; openbox, which would
// publish a work area, is gone before it comes.
TEST_F(CompanionWindow, WithNoWorkAreaPublishedThePetSitsAboveTheDocksBar) {
    wm_->kill();
    wm_.reset();
    Display* x = XOpenDisplay(display_.c_str());
    ASSERT_NE(x, nullptr);
    const Window root = DefaultRootWindow(x);
    XDeleteProperty(x, root, XInternAtom(x, "_NET_WORKAREA", False));
    const Window bar = XCreateSimpleWindow(x, root, 0, 970, 1600, 30, 0, 0, 0x222222);
    const Atom dock = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(x, bar, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    const long strut[12] = {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 1599};
    XChangeProperty(x, bar, XInternAtom(x, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 12);
    XMapWindow(x, bar);
    XSync(x, False);

    fakes::TempDir home;
    const std::string pet = start_until_pet_shows(home.path());
    ASSERT_FALSE(pet.empty());
    Geometry g;
    EXPECT_TRUE(eventually(
        [&] {
            g = geometry(pet);
            return g.width == 44 && g.height == 44 && g.x + 44 == 1600 && g.y + 44 == 970;
        },
        30s))
        << "pet at " << g.x << "," << g.y << " " << g.width << "x" << g.height << ", the bar's top is at 970";
    XDestroyWindow(x, bar);
    XCloseDisplay(x);
}

// The top of a dock's band at the screen's foot (its _NET_WM_STRUT_PARTIAL), none before one shows.
std::optional<int> foot_dock_top(Display* x) {
    const Atom strut = XInternAtom(x, "_NET_WM_STRUT_PARTIAL", False);
    const auto children = [&](Window parent) {
        std::vector<Window> out;
        Window root = 0, up = 0, *kids = nullptr;
        unsigned count = 0;
        if (XQueryTree(x, parent, &root, &up, &kids, &count) && kids) {
            out.assign(kids, kids + count);
            XFree(kids);
        }
        return out;
    };
    const auto bottom_of = [&](Window window) -> long {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        long bottom = 0;
        if (XGetWindowProperty(x, window, strut, 0, 12, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
                Success &&
            data) {
            if (format == 32 && count == 12) bottom = reinterpret_cast<long*>(data)[3];
            XFree(data);
        }
        return bottom;
    };
    for (const Window top : children(DefaultRootWindow(x))) {
        std::vector<Window> windows = children(top);
        windows.push_back(top);
        for (const Window window : windows)
            if (const long bottom = bottom_of(window); bottom > 0) return DisplayHeight(x, DefaultScreen(x)) - bottom;
    }
    return std::nullopt;
}

// The real i3, which publishes no work area, keeps its bar's band at the screen's foot and gives a
// floating window a size of its own where that window asks for less than its minimum (75 x 50 for
// the pet's 44 x 44) when it maps it. Once i3 has answered, the pet stands whole in the corner above
// the bar at the size it really has, neither past the screen's edge nor over the bar's end; so does
// the floater a hold opens, and the pet the end of the turn collapses again.
TEST_F(CompanionWindow, UnderI3ThePetAndTheFloaterStandWholeAboveItsBarAtTheSizeI3Gave) {
    wm_->kill();
    wm_.reset();
    fakes::TempDir home;
    const fs::path i3_config = home.path() / "i3.conf";
    std::ofstream(i3_config) << "# i3 config file (v4)\nfont pango:DejaVu Sans Mono 8\nipc-socket "
                             << (home.path() / "i3.sock").string() << "\nbar {\n    position bottom\n}\n";
    wm_ = orvane::testing_x::start_window_manager(*spawner_, display_, "i3", {"-c", i3_config.string()});
    ASSERT_TRUE(wm_) << "i3 did not claim the display";
    Display* x = XOpenDisplay(display_.c_str());
    ASSERT_NE(x, nullptr);
    std::optional<int> bar;
    EXPECT_TRUE(eventually([&] { return (bar = foot_dock_top(x)).has_value(); }, 60s)) << "i3's bar never showed";
    XCloseDisplay(x);
    ASSERT_TRUE(bar);

    auto env = app_env(home.path());
    sign_out(env);
    const std::string pet = start_until_the_shortcut_holds(env);
    ASSERT_FALSE(pet.empty());
    Geometry g;
    const auto whole_in_the_corner = [&](int least_width, int least_height) {
        g = geometry(pet);
        return g.width >= least_width && g.height >= least_height && g.x >= 0 && g.y >= 0 && g.x + g.width == 1600 &&
               g.y + g.height == *bar;
    };
    const auto where = [&] {
        return "the window at " + std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) +
               "x" + std::to_string(g.height) + ", the bar's top at " + std::to_string(*bar);
    };
    // With ORVANE_TEST_SHOTS=<folder>, the screen's bottom-right corner with the bar saved there.
    const auto picture = [&](const std::string& name) {
        const char* shots = std::getenv("ORVANE_TEST_SHOTS");
        if (!shots || !*shots) return;
        std::this_thread::sleep_for(1500ms);  // the page has drawn by then
        (void)spawner_->run(
            {.program = "import",
             .args = {"-window", "root", "-crop", "520x340+1080+660", (fs::path(shots) / (name + ".png")).string()},
             .env_overrides = {{"DISPLAY", display_}},
             .deadline = 30s});
    };
    EXPECT_TRUE(eventually([&] { return whole_in_the_corner(44, 44) && g.width < 404; }, 30s)) << where();
    picture("pet-under-i3-above-its-bar");

    ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", "ctrl+shift+space"}));
    EXPECT_TRUE(eventually([&] { return whole_in_the_corner(404, 248); }, 30s)) << "the floater: " << where();
    picture("pet-under-i3-floater-above-its-bar");
    ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "space"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "shift"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "ctrl"}));
    EXPECT_TRUE(eventually([&] { return whole_in_the_corner(44, 44) && g.width < 404; }, 60s))
        << "after the turn: " << where() << "\n"
        << program_log(env);
    picture("pet-under-i3-collapsed-again-after-the-turn");
}

// The images of a window's _NET_WM_ICON as xprop prints it in numbers: by size, the ARGB pixels
// top row first.
std::map<int, std::vector<std::uint32_t>> icons_in_xprop_numbers(const std::string& text) {
    std::map<int, std::vector<std::uint32_t>> icons;
    const auto equals = text.find('=');
    if (equals == std::string::npos) return icons;
    std::vector<std::uint32_t> values;
    std::istringstream numbers(text.substr(equals + 1));
    for (std::string number; std::getline(numbers, number, ',');) values.push_back(std::stoul(number));
    for (std::size_t at = 0; at + 2 <= values.size();) {
        const std::size_t width = values[at], height = values[at + 1];
        if (width == 0 || at + 2 + width * height > values.size()) break;
        icons[static_cast<int>(width)].assign(values.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                              values.begin() + static_cast<std::ptrdiff_t>(at + 2 + width * height));
        at += 2 + width * height;
    }
    return icons;
}

// The task switcher and the panel show the product's icon for both windows, and the desktop entry
// the program writes names the icon it installed in the user's own icon theme.
TEST_F(CompanionWindow, BothWindowsShowTheProductIconThatTheDesktopEntryNames) {
    fakes::TempDir home;
    const auto env = app_env(home.path());
    ASSERT_TRUE(start_until_companion_ready(env));
    std::vector<std::string> pets, mains;
    ASSERT_TRUE(eventually([&] { return !(pets = visible_windows("Orvane Companion")).empty(); }, 60s));
    ASSERT_TRUE(eventually([&] { return !(mains = visible_windows("Orvane")).empty(); }, 60s));
    for (const std::string& window : {mains.front(), pets.front()}) {
        const auto icons = icons_in_xprop_numbers(
            run_text("xprop", {"-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\n", "_NET_WM_ICON"}));
        std::vector<int> sizes;
        for (const auto& [size, pixels] : icons) sizes.push_back(size);
        EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128})) << window;
        if (!icons.contains(32)) continue;
        // The product's own picture, not a generic one: a white dot amid a violet tile, clear corners.
        const auto& icon = icons.at(32);
        EXPECT_EQ(icon[16 * 32 + 16], 0xFFFFFFFFu) << window;
        const std::uint32_t tile = icon[16 * 32 + 21];
        const unsigned red = tile >> 16 & 0xFF, green = tile >> 8 & 0xFF, blue = tile & 0xFF;
        EXPECT_TRUE(tile >> 24 == 0xFF && blue > 0xD0 && red > green && red < 0x90)
            << window << " " << std::hex << tile;
        EXPECT_EQ(icon[1 * 32 + 1] >> 24, 0u) << window;
    }
    const fs::path entry = home.path() / "data/applications/orvane-url-handler.desktop";
    ASSERT_TRUE(eventually([&] { return fs::exists(entry); }, 30s));
    EXPECT_NE(orvane::testing_support::read_file_bytes(entry).find("\nIcon=com.quor.orvane\n"), std::string::npos)
        << orvane::testing_support::read_file_bytes(entry);
    for (const char* file : {"hicolor/32x32/apps/com.quor.orvane.png", "hicolor/256x256/apps/com.quor.orvane.png"}) {
        EXPECT_EQ(orvane::testing_support::read_file_bytes(home.path() / "data/icons" / file).substr(0, 4), "\x89PNG")
            << file;
    }
    EXPECT_TRUE(fs::exists(home.path() / "data/icons/hicolor/scalable/apps/com.quor.orvane.svg"));
}

// A pet drawn from the user's sprite-sheet pack: the stored configuration names the pack, the
// companion page fetches its sheet from the program under the page origin and plays its row. The
// pet's middle turns red and blue in turn, where the built-in pet is violet.
TEST_F(CompanionWindow, DrawsThePetFromTheConfiguredSpriteSheetPack) {
    fakes::TempDir home;
    const fs::path pack = home.path() / "data" / "com.quor.orvane" / "pet" / "spritesheet" / "red pet";
    fs::create_directories(pack);
    std::ofstream(pack / "pet.json") << R"({"spritesheetPath":"spritesheet.png","cols":2,"rows":1,"frameCounts":[2],)"
                                        R"("rowMapping":{"idle":0,"busy":0,"pending":0,"listening":0}})";
    std::ofstream(pack / "spritesheet.png", std::ios::binary) << orvane::testing_window::kTwoFrameSheet;
    const fs::path settings = home.path() / "config" / "com.quor.orvane" / "settings.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << R"({"pet_floating_config":{"enabled":true,"position":"bottom_right",)"
                               R"("renderEngine":"spritesheet","spritesheetCompanion":"user:red pet"}})";

    ASSERT_FALSE(start_until_pet_shows(home.path()).empty());
    auto middle = [&] { return middle_colour_of("Orvane Companion"); };
    std::string seen;
    const auto log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    EXPECT_TRUE(eventually([&] { return (seen = middle()) == "#FF0000"; }, 90s))
        << "the pet's middle is " << seen << "\n"
        << orvane::testing_support::read_file_bytes(log_file);
    EXPECT_TRUE(eventually([&] { return (seen = middle()) == "#0000FF"; }, 30s))
        << "the second frame never showed: " << seen;
    EXPECT_TRUE(eventually([&] { return middle() == "#FF0000"; }, 30s)) << "the row does not loop";
    // The manifest was made canonical by the listing; the sheet was served, nothing refused.
    EXPECT_NE(orvane::testing_support::read_file_bytes(pack / "pet.json").find(R"("displayName": "Red pet")"),
              std::string::npos);
    EXPECT_EQ(orvane::testing_support::read_file_bytes(log_file).find("page file refused"), std::string::npos);
}

// Where the pages are drawn in software, the window process draws their bitmaps and sets up no GL
// of its own: with both pages loaded it maps no Mesa driver, no libLLVM and no GLX or EGL vendor
// library, while the one web process still draws both pages.
TEST_F(CompanionWindow, BothPagesDrawnInSoftwareLeaveTheWindowProcessWithoutGl) {
    using orvane::shell::PageRenderer;
    if (orvane::shell::renderer_from(orvane::shell::renderer_facts()) == PageRenderer::gpu)
        GTEST_SKIP() << "this machine draws the pages on a GPU";
    fakes::TempDir home;
    ASSERT_TRUE(start_until_companion_ready(app_env(home.path())));
    const auto log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    ASSERT_FALSE(visible_windows("Orvane").empty()) << "the main window never showed";
    ASSERT_FALSE(visible_windows("Orvane Companion").empty()) << "the companion window never showed";
    const std::string log = orvane::testing_support::read_file_bytes(log_file);
    EXPECT_NE(log.find("in software, not composited"), std::string::npos) << log;
    EXPECT_NE(log.find("no GL in the window process"), std::string::npos) << log;

    const std::string maps = orvane::testing_support::read_file_bytes("/proc/" + std::to_string(app_->pid()) + "/maps");
    ASSERT_NE(maps.find("libwebkit2gtk"), std::string::npos) << "no maps read";
    for (const char* library : {"libLLVM", "_dri.so", "libGLX_mesa", "libEGL_mesa"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped in the window process";
    EXPECT_EQ(web_processes_of(app_->pid()), 1);
}

// Once both pages have loaded, the window process gives back the pages its start-up left resident
// and says how much, and the one web process runs the program's extension that does the same there.
TEST_F(CompanionWindow, BothProcessesGiveBackTheirStartUpPagesOnceThePagesHaveLoaded) {
    fakes::TempDir home;
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = app_env(home.path()), .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    const auto log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    constexpr std::string_view kGivenBack = "[Window] start-up pages given back: ";
    std::string log;
    ASSERT_TRUE(eventually(
        [&] {
            log = orvane::testing_support::read_file_bytes(log_file);
            return log.find("id=floater status=Ready message=Companion listeners ready") != std::string::npos &&
                   log.find(kGivenBack) != std::string::npos;
        },
        120s))
        << log;
    // "X of Y KiB resident in N mappings": how much went depends on what other processes on the
    // machine map too (the kernel keeps shared pages), so only that it went through the program's
    // and libraries' mappings is checked here; the unit tests check the pages themselves.
    const std::string line = log.substr(log.find(kGivenBack), 120);
    long given_back_kib = -1, resident_kib = -1, mappings = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + kGivenBack.size(), "%ld of %ld KiB resident in %ld mappings", &given_back_kib,
                          &resident_kib, &mappings),
              3)
        << line;
    EXPECT_GT(resident_kib, 10 * 1024) << line;
    EXPECT_GT(mappings, 50) << line;
    EXPECT_GE(given_back_kib, 0) << line;
    EXPECT_LE(given_back_kib, resident_kib) << line;

    int web_process = 0;
    ASSERT_EQ(web_processes_of(app_->pid(), &web_process), 1);
    const std::string maps = orvane::testing_support::read_file_bytes("/proc/" + std::to_string(web_process) + "/maps");
    EXPECT_NE(maps.find("/web-extensions/orvane-pages.so"), std::string::npos) << "the web process has no extension";

    EXPECT_FALSE(visible_windows("Orvane").empty());
    EXPECT_FALSE(visible_windows("Orvane Companion").empty());
}

// The floater a hold opens comes on the screen drawn. Without a compositor a window that grows
// shows black (and what it drew at its old size, the collapsed pet, in its corner) until its page
// has drawn at the new size: from the moment the companion window has the floater's size, what
// the screen shows there is never that black nor the pet, only what lay under it (the root's own
// colour here) or the drawn floater. Signed out, each hold opens the floater on the turn's failure,
// told a few seconds, after which the pet is collapsed again for the next hold.
TEST_F(CompanionWindow, AHoldShowsTheFloaterOnlyOnceItsFirstFrameIsDrawn) {
    fakes::TempDir home;
    auto env = app_env(home.path());
    sign_out(env);
    constexpr unsigned long kRoot = 0x2E8B57, kBlack = 0x000000, kPet = 0x6D5DFC;
    auto rooted = spawner_->run({.program = "xsetroot",
                                 .args = {"-solid", "#2E8B57"},
                                 .env_overrides = {{"DISPLAY", display_}},
                                 .deadline = 10s});
    ASSERT_TRUE(rooted && rooted->succeeded());
    const std::string pet_id = start_until_the_shortcut_holds(env);
    ASSERT_FALSE(pet_id.empty());
    const ::Window pet = std::stoul(pet_id);

    Display* x = XOpenDisplay(display_.c_str());
    ASSERT_NE(x, nullptr);
    const ::Window root = DefaultRootWindow(x);
    // Where the companion window is and how large, when it is mapped.
    struct Placed {
        bool viewable = false;
        int x = 0, y = 0, width = 0, height = 0;
    };
    const auto placed = [&] {
        Placed out;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(x, pet, &a)) return out;
        ::Window child = 0;
        XTranslateCoordinates(x, pet, root, 0, 0, &out.x, &out.y, &child);
        out.viewable = a.map_state == IsViewable;
        out.width = a.width;
        out.height = a.height;
        return out;
    };
    const auto release = [&] {
        ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "space"}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "shift"}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "ctrl"}));
    };
    // The floater's middle and the place of the collapsed pet in its top-left corner.
    const std::pair<int, int> points[] = {{202, 124}, {22, 30}, {380, 220}};
    constexpr int kHolds = 4;
    int samples = 0, drawn_holds = 0;
    std::vector<std::string> undrawn;
    for (int hold = 0; hold < kHolds; ++hold) {
        Placed now;
        ASSERT_TRUE(eventually(
            [&] {
                now = placed();
                return now.viewable && now.width == 44 && now.height == 44;
            },
            30s))
            << "the pet is not collapsed before hold " << hold << ": " << now.width << "x" << now.height;
        ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", "ctrl+shift+space"}));
        bool drawn = false;
        std::optional<std::chrono::steady_clock::time_point> opened;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 20s &&
               (!opened || std::chrono::steady_clock::now() - *opened < 1500ms)) {
            now = placed();
            if (!now.viewable || now.width != 404 || now.height != 248) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (!opened) opened = std::chrono::steady_clock::now();
            XImage* image = XGetImage(x, root, now.x, now.y, 404, 248, AllPlanes, ZPixmap);
            if (!image) continue;
            ++samples;
            bool all_drawn = true;
            for (const auto& [px, py] : points) {
                const unsigned long colour = XGetPixel(image, px, py) & 0xFFFFFF;
                if (colour == kBlack || colour == kPet) {
                    char text[96];
                    std::snprintf(text, sizeof text, "hold %d at %lld ms: #%06lX at (%d, %d)", hold,
                                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             std::chrono::steady_clock::now() - *opened)
                                                             .count()),
                                  colour, px, py);
                    undrawn.push_back(text);
                }
                if (colour == kRoot || colour == kBlack || colour == kPet) all_drawn = false;
            }
            drawn = drawn || all_drawn;
            XDestroyImage(image);
        }
        ASSERT_NO_FATAL_FAILURE(release());
        ASSERT_TRUE(opened) << "hold " << hold << " opened no floater\n" << program_log(env);
        if (drawn) ++drawn_holds;
    }
    XCloseDisplay(x);
    EXPECT_EQ(drawn_holds, kHolds) << "a floater never came on the screen drawn";
    EXPECT_GT(samples, kHolds * 10);
    EXPECT_TRUE(undrawn.empty()) << undrawn.size() << " of " << samples
                                 << " samples undrawn, the first: " << undrawn.front()
                                 << (undrawn.size() > 1 ? ", the last: " + undrawn.back() : "");
}

// The pages' scripts run in JavaScriptCore's interpreter: with both pages loaded and running, the
// one web process has no JIT code, so no memory both writable and executable.
TEST_F(CompanionWindow, ThePagesScriptsRunWithoutTheJit) {
    fakes::TempDir home;
    ASSERT_TRUE(start_until_companion_ready(app_env(home.path())));
    int web_process = 0;
    ASSERT_EQ(web_processes_of(app_->pid(), &web_process), 1);
    const std::string maps = orvane::testing_support::read_file_bytes("/proc/" + std::to_string(web_process) + "/maps");
    ASSERT_NE(maps.find("libjavascriptcoregtk"), std::string::npos) << "no maps read";
    EXPECT_EQ(maps.find(" rwxp "), std::string::npos) << "the web process holds JIT code";
}

}  // namespace
