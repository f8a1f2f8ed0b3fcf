// The X11 hotkey backend on a private X display, with key presses made by xdotool.

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/global_hotkeys.hpp"
#include "platform/process.hpp"
#include "platform/testing/xvfb.hpp"

namespace {
namespace fs = std::filesystem;
using namespace orvane::platform;
using namespace std::chrono_literals;

class X11Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        spawner_ = make_process_spawner();
        auto xvfb = orvane::testing_x::start_xvfb(*spawner_, "640x480x24");
        ASSERT_TRUE(xvfb) << "Xvfb did not start";
        xvfb_ = std::move(*xvfb);
        display_ = xvfb_.display;
    }

    void TearDown() override { xvfb_.stop(); }

    void press_keys(const std::string& keys) {
        auto done = spawner_->run(
            {.program = "xdotool", .args = {"key", keys}, .env_overrides = {{"DISPLAY", display_}}, .deadline = 20s});
        ASSERT_TRUE(done && done->succeeded()) << (done ? done->stderr_text : done.error().message());
    }

    std::unique_ptr<ProcessSpawner> spawner_;
    orvane::testing_x::XvfbServer xvfb_;
    std::string display_;
};

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<Hotkey, HotkeyState>> events;

    void add(const Hotkey& hotkey, HotkeyState state) {
        std::lock_guard lock(mutex);
        events.emplace_back(hotkey, state);
        changed.notify_all();
    }
    // Waits (with a bound that only catches a hang) for `count` events.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return events.size() >= count; });
    }
};

TEST_F(X11Hotkeys, AGrabbedCombinationReportsItsPressAndRelease) {
    Heard heard;
    auto hotkeys = make_global_hotkeys([&](const Hotkey& h, HotkeyState s) { heard.add(h, s); }, display_);
    ASSERT_TRUE(hotkeys) << hotkeys.error().message();
    const Hotkey ctrl_alt_k{hotkey_mod::kControl | hotkey_mod::kAlt, "K"};
    ASSERT_TRUE((*hotkeys)->grab(ctrl_alt_k));
    ASSERT_TRUE((*hotkeys)->grab(Hotkey{0, "F9"}));

    press_keys("ctrl+alt+k");
    ASSERT_TRUE(heard.wait_for(2));
    press_keys("F9");
    ASSERT_TRUE(heard.wait_for(4));
    std::lock_guard lock(heard.mutex);
    ASSERT_EQ(heard.events.size(), 4u);
    EXPECT_EQ(heard.events[0], std::pair(ctrl_alt_k, HotkeyState::Pressed));
    EXPECT_EQ(heard.events[1], std::pair(ctrl_alt_k, HotkeyState::Released));
    EXPECT_EQ(heard.events[2], std::pair(Hotkey{0, "F9"}, HotkeyState::Pressed));
    EXPECT_EQ(heard.events[3], std::pair(Hotkey{0, "F9"}, HotkeyState::Released));
}

TEST_F(X11Hotkeys, ACombinationHeldByAnotherProgramIsRefusedUntilReleased) {
    auto first = make_global_hotkeys({}, display_);
    auto second = make_global_hotkeys({}, display_);
    ASSERT_TRUE(first && second);
    const Hotkey escape{0, "Escape"};
    ASSERT_TRUE((*first)->grab(escape));
    auto refused = (*second)->grab(escape);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the key combination is taken by another program");
    (*first)->release(escape);
    EXPECT_TRUE((*second)->grab(escape)) << "the release gave the combination back";
    EXPECT_FALSE((*first)->grab(Hotkey{0, "NoSuchKey"}));
}

// Releasing several combinations at once gives each of them back by the time the call returns,
// and only them: one never grabbed is passed over, and one not named stays held.
TEST_F(X11Hotkeys, CombinationsReleasedTogetherAreAllFreeAtOnce) {
    auto first = make_global_hotkeys({}, display_);
    auto second = make_global_hotkeys({}, display_);
    ASSERT_TRUE(first && second);
    const Hotkey enter{0, "Enter"}, escape{0, "Escape"}, kept{hotkey_mod::kControl, "F9"};
    for (const Hotkey& hotkey : {enter, escape, kept}) ASSERT_TRUE((*first)->grab(hotkey));
    const std::vector<Hotkey> released = {enter, Hotkey{hotkey_mod::kShift, "F8"}, escape};
    (*first)->release_all(released);
    EXPECT_TRUE((*second)->grab(enter)) << "Enter was not given back";
    EXPECT_TRUE((*second)->grab(escape)) << "Escape was not given back";
    auto refused = (*second)->grab(kept);
    ASSERT_FALSE(refused) << "a combination left out was released too";
    EXPECT_EQ(refused.error().message(), "the key combination is taken by another program");
    // What was given back can be taken again by the first.
    (*second)->release_all(released);
    EXPECT_TRUE((*first)->grab(enter));
}

// MediaPlay and MediaPlayPause both name the play key. Held under one name, the key is refused
// under the other (its presses would reach the first), and a release under the other name leaves
// the grab to the name it was made under.
TEST_F(X11Hotkeys, OneKeyUnderTwoNamesIsGrabbedOnceAndKeptByItsOwnName) {
    Heard heard;
    auto hotkeys = make_global_hotkeys([&](const Hotkey& h, HotkeyState s) { heard.add(h, s); }, display_);
    auto other = make_global_hotkeys({}, display_);
    ASSERT_TRUE(hotkeys && other);
    const Hotkey play{0, "MediaPlay"}, play_pause{0, "MediaPlayPause"};
    ASSERT_TRUE((*hotkeys)->grab(play));
    EXPECT_TRUE((*hotkeys)->grab(play)) << "grabbing a held combination again is no error";
    auto refused = (*hotkeys)->grab(play_pause);
    ASSERT_FALSE(refused) << "the second name of a held key was answered as grabbed";
    EXPECT_EQ(refused.error().message(), "the key combination is already registered as MediaPlay");

    (*hotkeys)->release(play_pause);
    EXPECT_FALSE((*other)->grab(play)) << "a release under the other name freed the key";
    press_keys("XF86AudioPlay");
    ASSERT_TRUE(heard.wait_for(2));
    {
        std::lock_guard lock(heard.mutex);
        EXPECT_EQ(heard.events[0], std::pair(play, HotkeyState::Pressed));
        EXPECT_EQ(heard.events[1], std::pair(play, HotkeyState::Released));
    }

    (*hotkeys)->release(play);
    EXPECT_TRUE((*hotkeys)->grab(play_pause)) << "the key is free under any name once released";
}

int toolkit_error_handler_stand_in(Display*, XErrorEvent*) { return 0; }

// A toolkit that opens its own display later (GTK in the window) puts in its own error handler;
// a refused grab is still seen as refused.
TEST_F(X11Hotkeys, ARefusedGrabIsSeenAfterAnotherErrorHandlerTookOver) {
    auto first = make_global_hotkeys({}, display_);
    auto second = make_global_hotkeys({}, display_);
    ASSERT_TRUE(first && second);
    const XErrorHandler ours = XSetErrorHandler(&toolkit_error_handler_stand_in);
    const Hotkey ctrl_alt_b{hotkey_mod::kControl | hotkey_mod::kAlt, "B"};
    ASSERT_TRUE((*first)->grab(ctrl_alt_b));
    auto refused = (*second)->grab(ctrl_alt_b);
    XSetErrorHandler(ours);
    ASSERT_FALSE(refused) << "the second client's grab of a held combination was taken as granted";
    EXPECT_EQ(refused.error().message(), "the key combination is taken by another program");
}

TEST(X11HotkeysWithoutADisplay, FailToStart) { EXPECT_FALSE(make_global_hotkeys({}, ":9999")); }

}  // namespace
