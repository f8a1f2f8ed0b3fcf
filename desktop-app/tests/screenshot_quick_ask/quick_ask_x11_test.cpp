// The capture of a screenshot question on a real display: Xvfb with openbox, split by xrandr so
// that the captured monitor is the left half, with xterms of known colours: one inside, one
// minimized, one 10 px and one some 30 px onto the monitor's right edge (the window manager's
// border moves a client a pixel or two; the exact 24-pixel edge is the table test's).

#include <gtest/gtest.h>

#include <thread>

#include "platform/desktop_backends.hpp"
#include "platform/process.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "platform/testing/xvfb.hpp"
#include "screenshot_quick_ask/quick_ask_core.hpp"

namespace orvane::screenshot_quick_ask {
namespace {

using namespace std::chrono_literals;

class QuickAskOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        spawner_ = platform::make_process_spawner();
        auto xvfb = testing_x::start_xvfb(*spawner_, "2560x1440x24");
        ASSERT_TRUE(xvfb) << "Xvfb did not start";
        xvfb_ = std::move(*xvfb);
        monitors_ = platform::make_x11_monitors(xvfb_.display);
        ASSERT_TRUE(monitors_->monitors());  // connected, so the server keeps what the tools set
        wm_ = testing_x::start_window_manager(*spawner_, xvfb_.display);
        ASSERT_TRUE(wm_) << "openbox did not start";
        ASSERT_TRUE(run("xrandr", {"--setmonitor", "left", "1280/340x1440/380+0+0", "screen"}));
        ASSERT_TRUE(run("xrandr", {"--setmonitor", "right", "1280/340x1440/380+1280+0", "none"}));
        ASSERT_TRUE(run("xsetroot", {"-solid", "#336699"}));
    }
    void TearDown() override {
        for (auto& t : terms_) t->kill();
        if (wm_) wm_->kill();
        xvfb_.stop();
    }
    bool run(const std::string& program, std::vector<std::string> args, std::string* out = nullptr) {
        auto done = spawner_->run({.program = program,
                                   .args = std::move(args),
                                   .env_overrides = {{"DISPLAY", xvfb_.display}},
                                   .deadline = 30s});
        if (out && done) *out = done->stdout_text;
        return done && done->succeeded();
    }
    void xterm(const std::string& title, const std::string& colour, const std::string& geometry) {
        auto started = spawner_->start({.program = "xterm",
                                        .args = {"-title", title, "-bg", colour, "-geometry", geometry},
                                        .env_overrides = {{"DISPLAY", xvfb_.display}},
                                        .deadline = 600s});
        ASSERT_TRUE(started);
        terms_.push_back(std::move(*started));
    }
    bool window_listed(const std::string& title) {
        for (int i = 0; i < 300; ++i) {
            std::string out;
            if (run("wmctrl", {"-l"}, &out) && out.find(title) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::unique_ptr<platform::ProcessSpawner> spawner_;
    testing_x::XvfbServer xvfb_;
    std::unique_ptr<platform::Monitors> monitors_;
    std::unique_ptr<platform::ChildProcess> wm_;
    std::vector<std::unique_ptr<platform::ChildProcess>> terms_;
};

TEST_F(QuickAskOnX11, TheFrameIsTheScreenThePreviewFitsAndTheWindowsFollowTheRules) {
    ASSERT_NO_FATAL_FAILURE(xterm("qa-inside", "red", "40x10+100+100"));
    ASSERT_NO_FATAL_FAILURE(xterm("qa-minimized", "green", "40x10+300+500"));
    ASSERT_NO_FATAL_FAILURE(xterm("qa-ten", "yellow", "40x10+1270+300"));
    ASSERT_NO_FATAL_FAILURE(xterm("qa-twentyfour", "blue", "40x10+1250+700"));
    for (const char* title : {"qa-inside", "qa-minimized", "qa-ten", "qa-twentyfour"})
        ASSERT_TRUE(window_listed(title)) << title;
    ASSERT_TRUE(run("xdotool", {"search", "--sync", "--name", "qa-minimized", "windowminimize", "--sync"}));

    auto all = monitors_->monitors();
    ASSERT_TRUE(all);
    std::optional<platform::MonitorInfo> left;
    for (const auto& m : *all)
        if (m.name == "left") left = m;
    ASSERT_TRUE(left);
    ASSERT_EQ(left->bounds, (platform::ScreenRect{0, 0, 1280, 1440}));

    // The minimized window has left the screen once the root colour shows where it was.
    auto plain = platform::make_x11_screen_capture(xvfb_.display, platform::CaptureTransport::PlainRequests);
    bool unmapped = false;
    for (int i = 0; i < 200 && !unmapped; ++i) {
        auto probe = desktop::capture_region(*plain, {310, 510, 1, 1});
        unmapped = probe && probe->pixels[0] == 0x33 && probe->pixels[1] == 0x66 && probe->pixels[2] == 0x99;
        if (!unmapped) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(unmapped);

    auto shm = platform::make_x11_screen_capture(xvfb_.display);
    auto windows = platform::make_x11_desktop_windows(xvfb_.display);
    platform::fakes::FakeAppLauncher launcher;
    desktop::DesktopPrimitives primitives(*windows, launcher);
    // The quick ask's frame against the plain XGetImage road, read before and after it: once the
    // screen held still across the three reads, the frame must be byte for byte the same.
    std::expected<QuickAskCapture, std::string> captured = std::unexpected(std::string("not captured"));
    bool still = false;
    for (int round = 0; round < 40 && !still; ++round) {
        auto before = desktop::capture_region(*plain, left->bounds);
        captured = capture_screenshot_for_quick_ask(
            *shm, [&] { return desktop::list_capture_windows(primitives); }, left->bounds);
        auto after = desktop::capture_region(*plain, left->bounds);
        ASSERT_TRUE(before && after && captured.has_value());
        still = before->pixels == after->pixels;
        if (still) {
            EXPECT_TRUE(captured->frame.pixels == before->pixels);
        }
        if (!still) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(still) << "the screen never held still";
    EXPECT_EQ(captured->frame.width, 1280u);
    EXPECT_EQ(captured->frame.height, 1440u);

    // The root colour shows where no window is.
    const std::size_t corner = (std::size_t{1400} * 1280 + 10) * 4;
    EXPECT_EQ(captured->frame.pixels[corner], 0x33);
    EXPECT_EQ(captured->frame.pixels[corner + 1], 0x66);
    EXPECT_EQ(captured->frame.pixels[corner + 2], 0x99);

    auto preview = desktop::decode_capture_png(captured->preview.png);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, 1067u);  // 1280 × 1440 fitted into 1920 × 1200: scale 1200/1440
    EXPECT_EQ(preview->height, 1200u);

    std::vector<std::string> titles;
    for (const auto& w : captured->windows) titles.push_back(w.title);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "qa-inside"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "qa-twentyfour"), titles.end());
    EXPECT_EQ(std::find(titles.begin(), titles.end(), "qa-ten"), titles.end());
    EXPECT_EQ(std::find(titles.begin(), titles.end(), "qa-minimized"), titles.end());
    // Each listed window keeps the part of its enumerated rectangle that lies on the monitor.
    const auto enumerated = desktop::list_capture_windows(primitives);
    for (const auto& w : captured->windows) {
        EXPECT_NE(w.id.find(":0x"), std::string::npos) << w.id;
        if (w.title != "qa-twentyfour") continue;
        for (const auto& e : enumerated) {
            if (e.title != w.title) continue;
            const double visible = 1280.0 - e.x;
            EXPECT_GE(visible, 24);
            EXPECT_DOUBLE_EQ(w.bounds.x, e.x / 1280.0);
            EXPECT_DOUBLE_EQ(w.bounds.width, visible / 1280.0);
        }
    }

    // A change of the monitor's work area makes the stored key fail.
    const std::string key = screenshot_monitor_key(*left);
    EXPECT_TRUE(find_monitor_by_key(*all, key).has_value());
    ASSERT_TRUE(run("xrandr", {"--delmonitor", "left"}));
    ASSERT_TRUE(run("xrandr", {"--setmonitor", "left", "1200/320x1440/380+0+0", "screen"}));
    auto changed = monitors_->monitors();
    ASSERT_TRUE(changed);
    EXPECT_FALSE(find_monitor_by_key(*changed, key).has_value());
}

}  // namespace
}  // namespace orvane::screenshot_quick_ask
