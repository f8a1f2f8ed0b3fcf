// The keys a real `orvane --headless` holds down on a private display (one that keeps its key
// state when a client goes, as a desktop with other clients does) all go up, whichever way the
// program stops holding them: a keyflow holding Ctrl through long waits, stopped by a second press
// of its linked key, by SIGTERM, SIGINT and SIGHUP, by SIGKILL, by a crash; a software remap
// holding Shift+B for an A held past the server's auto-repeat delay (B then repeats), killed or
// crashed; and those killed or crashed after their key watchdog was killed, a new one taking over.
// The server's own view of the keyboard is read back each time, a window of the test counts the
// presses that still come once the user has let go, and the next start lets go of a key an earlier
// run left down.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_program.hpp"
#include "key_recorder.hpp"
#include "platform/hid.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/tv_remote_simulator.hpp"
#include "platform/testing/xvfb.hpp"
#include "x11_helpers.hpp"

namespace {

using namespace std::chrono_literals;
namespace headless = orvane::testing_headless;
using orvane::testing_support::eventually;

// Whether a process started for this home still runs: a killed program's watchdog outlives it for a
// moment, letting go of its keys a second time.
bool runs_with_home(const std::filesystem::path& home) {
    const std::string wanted = "HOME=" + home.string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\0', at);
            if (text.compare(at, (end == std::string::npos ? text.size() : end) - at, wanted) == 0) return true;
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return false;
}

// The keys the server has down, as key symbols (XQueryKeymap: the core keyboard, every device).
std::set<KeySym> keys_down(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return {};
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::set<KeySym> down;
    for (int code = 8; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8)))
            down.insert(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0));
    }
    XCloseDisplay(display);
    return down;
}

enum class Holder { Keyflow, Remap };
enum class Road { SecondPress, Sigterm, Sigint, Sighup, Sigkill, Crash };

// Whether the key watchdog is killed while the keys are held, before the program's own end.
enum class Watchdog : bool { left, killed_first };

struct HeldCase {
    const char* name;
    Holder holder;
    Road road;
    Watchdog watchdog = Watchdog::left;
};

// The pids of the key watchdogs the program says it started, in order.
std::vector<std::string> watchdogs_started(const std::string& log) {
    static const std::regex line(R"(\[SyntheticKeys\] watchdog started display=\S* pid=(\d+))");
    std::vector<std::string> pids;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        pids.push_back((*it)[1]);
    return pids;
}

// A keyflow that holds Ctrl for a minute and a half, and Shift with it for its first two seconds, on
// a linked remote's voice key (a device key: the keys held on the display do not change it); a
// remap of A to Shift+B.
nlohmann::json settings_for(Holder holder) {
    if (holder == Holder::Remap) {
        return {{"software_remap",
                 {{"rules", {{{"id", "r1"}, {"enabled", true}, {"sourceKey", "a"}, {"targetShortcut", "shift+b"}}}}}}};
    }
    nlohmann::json steps = nlohmann::json::array({{{"type", "key_event"}, {"key", "Ctrl"}, {"event", "down"}},
                                                  {{"type", "key_event"}, {"key", "Shift"}, {"event", "down"}},
                                                  {{"type", "wait"}, {"millis", 2000}},
                                                  {{"type", "key_event"}, {"key", "Shift"}, {"event", "up"}}});
    for (int i = 0; i < 3; ++i) steps.push_back({{"type", "wait"}, {"millis", 30000}});
    steps.push_back({{"type", "key_event"}, {"key", "Ctrl"}, {"event", "up"}});
    const nlohmann::json action = {{"id", "hold-ctrl-action"},
                                   {"shortcut", "Remote voice"},
                                   {"activationMode", "short_press"},
                                   {"steps", {{{"type", "keyflow"}, {"keyflowId", "hold-ctrl"}}}},
                                   {"target", {{"type", "keyflow"}, {"keyflowId", "hold-ctrl"}}}};
    return {{"input_device_profile_linkage",
             {{"enabled", true},
              {"profileId", "living-room"},
              {"device",
               {{"deviceId", "2717:32b8:bluetooth:simulated"},
                {"vendorId", 10007},
                {"productId", 12984},
                {"transport", "bluetooth"},
                {"product", "Xiaomi RC"},
                {"serialNumber", nullptr},
                {"physicalDeviceId", nullptr},
                {"diagnosticPath", nullptr}}},
              {"links", {{{"slotId", "voice"}, {"triggers", nlohmann::json::array()}, {"action", action}}}}}},
            {"keyflows",
             {{{"id", "hold-ctrl"}, {"name", "Hold Ctrl"}, {"createdAtMs", 1}, {"updatedAtMs", 1}, {"steps", steps}}}}};
}

TEST(HeldKeysEndToEnd, EveryKeyTheProgramHoldsGoesUpOnEveryRoadAndTheNextStartFindsNoneDown) {
    if (!orvane::platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    auto spawner = orvane::platform::make_process_spawner();
    auto xvfb = orvane::testing_x::start_xvfb(*spawner, "640x480x24");
    ASSERT_TRUE(xvfb) << "Xvfb did not start";
    const std::string& display = xvfb->display;
    const auto xdotool = [&](std::vector<std::string> args) {
        orvane::shortcut::run_xdotool(*spawner, display, std::move(args));
    };

    const HeldCase cases[] = {
        {"keyflow, its shortcut pressed again", Holder::Keyflow, Road::SecondPress},
        {"keyflow, SIGTERM", Holder::Keyflow, Road::Sigterm},
        {"keyflow, SIGINT", Holder::Keyflow, Road::Sigint},
        {"keyflow, SIGHUP", Holder::Keyflow, Road::Sighup},
        {"keyflow, SIGKILL", Holder::Keyflow, Road::Sigkill},
        {"keyflow, a crash", Holder::Keyflow, Road::Crash},
        {"remap, SIGKILL", Holder::Remap, Road::Sigkill},
        {"remap, a crash", Holder::Remap, Road::Crash},
        // The watchdog killed first: a new one takes the held keys over, and the program's end
        // still lets go of them, a key up of one of the two held keys between the two included.
        {"keyflow, watchdog killed, then SIGKILL", Holder::Keyflow, Road::Sigkill, Watchdog::killed_first},
        {"keyflow, watchdog killed, then a crash", Holder::Keyflow, Road::Crash, Watchdog::killed_first},
        {"remap, watchdog killed, then SIGKILL", Holder::Remap, Road::Sigkill, Watchdog::killed_first},
        {"remap, watchdog killed, then a crash", Holder::Remap, Road::Crash, Watchdog::killed_first},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        orvane::platform::fakes::TempDir home;
        const auto settings = home.path() / "config" / "com.quor.orvane" / "settings.json";
        std::filesystem::create_directories(settings.parent_path());
        std::ofstream(settings) << settings_for(c.holder).dump();
        orvane::testing_support::TvRemoteSimulator remote;
        const std::string socket = (home.path() / "remote.sock").string();
        ASSERT_TRUE(remote.listen(socket));
        auto env = headless::headless_home_environment(home.path());
        env["DISPLAY"] = display;
        env["ORVANE_REMOTE_SIMULATOR_SOCKET"] = socket;
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
        // No session bus is started for the test display: it would outlive the test.
        env.merge(orvane::testing_x::no_desktop_bus_environment());
        const auto tap_remote = [&] {
            EXPECT_TRUE(remote.press("voice"));
            EXPECT_TRUE(remote.release("voice"));
        };
        auto child = headless::start_headless(home.path(), env);
        ASSERT_TRUE(child);
        const auto logged = [&](const std::string& line) {
            return headless::log_of(home.path()).find(line) != std::string::npos;
        };

        std::set<KeySym> held_by_user;  // what xdotool, standing in for the user, holds
        // The application the remap types into.
        std::unique_ptr<orvane::shortcut::KeyRecorder> window;
        if (c.holder == Holder::Keyflow) {
            ASSERT_TRUE(eventually([&] { return remote.open_links() == 1; }, 60s)) << headless::log_of(home.path());
            tap_remote();
            ASSERT_TRUE(eventually([&] { return keys_down(display).contains(XK_Control_L); }, 30s))
                << headless::log_of(home.path());
        } else {
            ASSERT_TRUE(eventually(
                [&] { return logged("[SoftwareRemap] configuration applied enabled_rules=1 phase=active"); }, 60s))
                << headless::log_of(home.path());
            window = std::make_unique<orvane::shortcut::KeyRecorder>(display);
            ASSERT_TRUE(window->ok());
            xdotool({"keydown", "a"});
            held_by_user = {XK_a};
            ASSERT_TRUE(eventually(
                [&] {
                    return keys_down(display) == std::set<KeySym>{XK_a, XK_Shift_L, XK_b};
                },
                30s))
                << headless::log_of(home.path());
            // Past the auto-repeat delay: the server repeats B, and the remap passes each repeat on.
            std::this_thread::sleep_for(1500ms);
            const auto records = window->records();
            const auto held_presses =
                std::count(records.begin(), records.end(), orvane::shortcut::KeyRecord{true, XK_b});
            EXPECT_GE(held_presses, 2) << "B did not repeat";
            std::printf("%s: B pressed %td times while A was held\n", c.name, held_presses);
        }

        if (c.watchdog == Watchdog::killed_first) {
            const auto first = watchdogs_started(headless::log_of(home.path()));
            ASSERT_EQ(first.size(), 1u) << headless::log_of(home.path());
            ASSERT_EQ(::kill(std::stoi(first.front()), SIGKILL), 0);
            ASSERT_TRUE(eventually([&] { return watchdogs_started(headless::log_of(home.path())).size() == 2; }, 20s))
                << headless::log_of(home.path());
            if (c.holder == Holder::Keyflow) {
                // The keyflow lets Shift go and keeps Ctrl.
                ASSERT_TRUE(eventually([&] { return keys_down(display) == std::set<KeySym>{XK_Control_L}; }, 30s))
                    << headless::log_of(home.path());
            }
        }
        switch (c.road) {
            case Road::SecondPress: tap_remote(); break;
            case Road::Sigterm: headless::stop_headless(*child); break;
            case Road::Sigint:
            case Road::Sighup: {
                // The orderly end, as a terminal's Ctrl+C or hang-up asks for it.
                ASSERT_EQ(::kill(child->pid(), c.road == Road::Sigint ? SIGINT : SIGHUP), 0);
                const auto ended = child->wait_for(30s);
                ASSERT_TRUE(ended);
                EXPECT_EQ(ended->exit_code, 0);
                break;
            }
            case Road::Sigkill: ASSERT_EQ(::kill(child->pid(), SIGKILL), 0); break;
            case Road::Crash: ASSERT_EQ(::kill(child->pid(), SIGSEGV), 0); break;
        }
        if (c.road == Road::Sigkill || c.road == Road::Crash) {
            ASSERT_TRUE(child->wait_for(30s));
        }
        // Within a second as a rule; the bound only catches a key that never goes up.
        EXPECT_TRUE(eventually([&] { return keys_down(display) == held_by_user; }, 20s))
            << headless::log_of(home.path());
        if (c.road == Road::SecondPress) {
            // The run lets go of its keys before its road writes the line.
            EXPECT_TRUE(eventually(
                [&] { return logged("[Dorvik] Shortcut keyflow target stopped: action_id=hold-ctrl-action"); }, 20s))
                << headless::log_of(home.path());
            headless::stop_headless(*child);
        }
        if (c.holder == Holder::Remap) {
            xdotool({"keyup", "a"});
            // Nothing is down, and nothing repeats into the window, once the user has let go.
            window->take();
            std::this_thread::sleep_for(2s);
            const auto after = window->take();
            const auto repeats = std::count(after.begin(), after.end(), orvane::shortcut::KeyRecord{true, XK_b});
            EXPECT_EQ(repeats, 0) << "presses of B in the 2 s after the user let go";
            EXPECT_TRUE(keys_down(display).empty());
            std::printf("%s: B pressed %td times in the 2 s after the user let go, %zu key(s) down\n", c.name, repeats,
                        keys_down(display).size());
        }
        if (c.road == Road::Sigkill || c.road == Road::Crash) {
            EXPECT_TRUE(eventually([&] { return !runs_with_home(home.path()); }, 20s));
        }

        // A key an earlier run left down (its watchdog gone with it): the next start lets go of it.
        xdotool({"keydown", "Control_L"});
        ASSERT_TRUE(keys_down(display).contains(XK_Control_L));
        std::filesystem::remove(home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
        auto again = headless::start_headless(home.path(), env);
        ASSERT_TRUE(again);
        EXPECT_TRUE(eventually([&] { return keys_down(display).empty(); }, 20s)) << headless::log_of(home.path());
        EXPECT_TRUE(
            eventually([&] { return logged("[SystemKeyEvent] released 1 key(s) left down before this start"); }, 20s))
            << headless::log_of(home.path());
        headless::stop_headless(*again);
        EXPECT_TRUE(keys_down(display).empty());
    }
}

}  // namespace
