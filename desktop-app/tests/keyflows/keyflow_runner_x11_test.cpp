// Keyflows run on a private X server: typed text and a chord reach a focused window as key
// events, clicks and wheel notches reach it as button events, and a run dropped mid-step leaves
// no key down on the server.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "../shortcut/key_recorder.hpp"
#include "base/json/record.hpp"
#include "keyflows/runner.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/process.hpp"
#include "platform/session_lock.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/session_lock_peers.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "platform/testing/test_display.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::keyflows {
namespace {

using namespace std::chrono_literals;
using shortcut::KeyRecord;
using shortcut::KeyRecorder;

// A window under the pointer that records the number of each button pressed in it.
class ButtonRecorder {
public:
    // Opens its own connection to the given display. When that fails, the window is never made and
    // ok() stays false, so a caller has to check ok() before buttons(), which uses the connection
    // without asking again.
    explicit ButtonRecorder(const std::string& display) {
        display_ = XOpenDisplay(display.c_str());
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 400, 400, 0, 0, 0);
        // Events are chosen before the window is mapped. StructureNotifyMask is what brings
        // MapNotify; without it the loop below would wait forever.
        XSelectInput(display_, window_, ButtonPressMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent ev;
        // XNextEvent sends the buffered requests and blocks. Until the window is mapped, a click
        // at its place would go to the root window instead.
        do XNextEvent(display_, &ev);
        while (ev.type != MapNotify);
        // The target is relative to window_, so the pointer lands at 100,100 inside the 400 by 400
        // window, and later clicks need no move of their own.
        XWarpPointer(display_, 0, window_, 0, 0, 0, 0, 100, 100);
        // Waits until the server has carried out the warp. The clicks come over another
        // connection, so without this they could overtake it.
        XSync(display_, False);
    }
    // Closing the connection also destroys the window.
    ~ButtonRecorder() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    // The buttons pressed, until `count` arrived or a while passed.
    std::vector<unsigned> buttons(std::size_t count) {
        std::vector<unsigned> out;
        // The limit only bounds a failing test. When it passes, the shorter list goes back to the
        // caller, whose comparison then shows what did arrive.
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (out.size() < count && std::chrono::steady_clock::now() < limit) {
            // Takes whatever is queued, even past `count`, so a surplus press that has already
            // arrived shows up in the result.
            while (XPending(display_)) {
                XEvent ev;
                XNextEvent(display_, &ev);
                if (ev.type == ButtonPress) out.push_back(ev.xbutton.button);
            }
            // XPending does not block, so the pause keeps the outer loop from spinning.
            std::this_thread::sleep_for(10ms);
        }
        return out;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// Each test gets a fresh server, settings folder and library. The runner's wait callback points
// back into the fixture, so a runner must not outlive it.
class KeyflowsOnX : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test goes on without a display.
    void SetUp() override { ASSERT_TRUE(x_.open("640x480x24", testing_x::TestDisplay::hold)) << "Xvfb did not start"; }

    KeyflowStepRunner runner() {
        // Starts from the real system input and replaces only how the connection is opened, so the
        // code under test is the real one but its keys go to the private server.
        shortcut::SystemInput input = shortcut::make_system_input();
        input.open = [d = x_.name()] { return platform::make_input_synthesis(d); };
        // Blocking jobs run in place, on the thread that drives the run. The opener, clipboard and
        // screen parts return an error, so a step that reached them could not touch the desktop.
        return KeyflowStepRunner(KeyflowRunnerParts{
            .library = library_,
            .run_workflow_step = [this](shortcut::ShortcutWorkflowStep step,
                                        std::shared_ptr<const KeyflowStop>) { return wait_step(std::move(step)); },
            .on_blocking = [](std::function<Result<void>()> job) -> asio::awaitable<Result<void>> { co_return job(); },
            .input = input,
            .open_url = [](const std::string&) -> Result<void> { return fail("not here"); },
            .set_clipboard_text = [](std::string) -> Result<void> { return fail("not here"); },
            .capture_screen_to_clipboard = []() -> Result<void> { return fail("not here"); },
            .set_delivery_prefix = [](std::string) {},
            .set_delivery_suffix = [](std::string) {},
            .local_now = local_time_now});
    }

    // Waits stay pending until the test lets the run go.
    asio::awaitable<std::optional<std::string>> wait_step(shortcut::ShortcutWorkflowStep) {
        // Set before the coroutine suspends, so a test that drives the loop can tell that the run
        // has reached its wait.
        waiting_ = true;
        // The timer belongs to the run's own executor. Destroying that io_context destroys the
        // pending wait, and with it the coroutine that is suspended on it.
        asio::steady_timer endless(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await endless.async_wait(asio::use_awaitable);
        co_return std::nullopt;
    }

    // Reads the steps in their stored form, saves them as a new keyflow and returns the id that
    // run_keyflow takes. A refused creation is recorded as a test failure and gives an empty id.
    std::string saved(const std::string& steps_json) {
        auto steps =
            json::from_value<std::vector<KeyflowStep>>(nlohmann::json::parse(steps_json), kStoredKeyflowReadOptions);
        EXPECT_TRUE(steps);
        auto created = library_->create_keyflow("x", "", std::nullopt, std::move(*steps));
        EXPECT_TRUE(created) << (created ? "" : created.error().message);
        return created ? created->id : "";
    }

    // The number of keys the server has down.
    int keys_down() {
        // XQueryKeymap fills 32 bytes with one bit for each of 256 keycodes. With Ctrl and Shift
        // held, two bits are set and the count is 2.
        char keys[32] = {};
        XQueryKeymap(x_.held(), keys);
        int count = 0;
        // The cast stops sign extension: where char is signed, the byte 0x80 would otherwise count
        // as 25 bits instead of 1.
        for (char byte : keys) count += __builtin_popcount(static_cast<unsigned char>(byte));
        return count;
    }

    testing_x::TestDisplay x_;
    orvane::platform::fakes::TempDir dir_;
    // Built on dir_, so it must stay declared after it: members are made in this order and
    // destroyed in reverse, and the store goes before its folder does.
    std::shared_ptr<KeyflowLibrary> library_ = std::make_shared<KeyflowLibrary>(
        KeyflowLibrary::Parts{.settings = std::make_shared<settings_store::SettingsStore>(
                                  std::make_shared<orvane::platform::fakes::FakeAppDirectories>(dir_.path())),
                              .now_ms = keyflow_clock_ms,
                              .new_id = new_keyflow_id});
    bool waiting_ = false;
};

TEST_F(KeyflowsOnX, TypedTextAndAChordArriveAsKeyEvents) {
    // Has to be open before the run, because key events go to the window that has the focus when
    // they are sent.
    KeyRecorder recorder(x_.name());
    ASSERT_TRUE(recorder.ok());
    const std::string id =
        saved(R"([{"type":"type_text","text":"héllo"},{"type":"key_event","key":"Ctrl","event":"down"},)"
              R"({"type":"key_event","key":"Shift","event":"down"},{"type":"key_event","key":"k","event":"tap"},)"
              R"({"type":"key_event","key":"shift","event":"up"},{"type":"key_event","key":"ctrl","event":"up"}])");
    auto made = runner();
    ASSERT_TRUE(testing_support::run_awaitable(made.run_keyflow(id, std::nullopt)));
    // Five letters give ten events, a press and a release each, and the chord gives six more.
    ASSERT_TRUE(recorder.wait_for(16));
    std::vector<KeySym> typed;
    auto records = recorder.records();
    // Only the presses among the ten text events are compared, so the test does not fix where the
    // releases fall.
    for (std::size_t i = 0; i < 10; ++i) {
        if (records[i].press) typed.push_back(records[i].sym);
    }
    EXPECT_EQ(typed, (std::vector<KeySym>{XK_h, XK_eacute, XK_l, XK_l, XK_o}));
    // Order matters here: the modifiers go down first and come up last. The letter is expected as
    // XK_k although Shift is held at that moment.
    EXPECT_EQ(std::vector<KeyRecord>(records.begin() + 10, records.end()),
              (std::vector<KeyRecord>{{true, XK_Control_L},
                                      {true, XK_Shift_L},
                                      {true, XK_k},
                                      {false, XK_k},
                                      {false, XK_Shift_L},
                                      {false, XK_Control_L}}));
    EXPECT_EQ(keys_down(), 0);
}

TEST_F(KeyflowsOnX, ClicksAndWheelNotchesArriveAsButtonPresses) {
    ButtonRecorder recorder(x_.name());
    ASSERT_TRUE(recorder.ok());
    const std::string id = saved(
        R"([{"type":"mouse_click","button":"right","clicks":2},{"type":"mouse_scroll","axis":"vertical","amount":2},)"
        R"({"type":"mouse_scroll","axis":"vertical","amount":-1},{"type":"mouse_scroll","axis":"horizontal","amount":-1},)"
        R"({"type":"mouse_scroll","axis":"horizontal","amount":1}])");
    auto made = runner();
    ASSERT_TRUE(testing_support::run_awaitable(made.run_keyflow(id, std::nullopt)));
    // X reports wheel notches as buttons: 4 is up, 5 down, 6 left and 7 right. Two right clicks
    // give 3, 3; vertical 2 gives 5, 5; vertical -1 gives 4; horizontal -1 and 1 give 6 and 7.
    EXPECT_EQ(recorder.buttons(7), (std::vector<unsigned>{3, 3, 5, 5, 4, 6, 7}));
}

TEST_F(KeyflowsOnX, ARunDroppedMidStepLeavesNoKeyDown) {
    // The run never gets to the up steps. They are in the list because validation refuses one that
    // leaves a key down.
    const std::string id =
        saved(R"([{"type":"key_event","key":"Ctrl","event":"down"},{"type":"key_event","key":"Shift","event":"down"},)"
              R"({"type":"wait","millis":20000},{"type":"key_event","key":"Shift","event":"up"},)"
              R"({"type":"key_event","key":"Ctrl","event":"up"}])");
    {
        // Declared before the loop so that it is destroyed after it: the suspended run is torn
        // down with the loop while its runner still exists.
        auto made = runner();
        boost::asio::io_context io;
        boost::asio::co_spawn(io, made.run_keyflow(id, std::nullopt), boost::asio::detached);
        // The flag is tested first, since another run_one after the run has parked would block on
        // the hour-long timer. run_one returns 0 when no work is left, so a run that ends early
        // leaves the loop and fails the assertion below.
        while (!waiting_ && io.run_one()) {
        }
        ASSERT_TRUE(waiting_);
        // Shows that both keys really were down, so that the zero afterwards means they were
        // released.
        EXPECT_EQ(keys_down(), 2);
    }  // the loop goes away with the run still waiting
    EXPECT_EQ(keys_down(), 0);
}

}  // namespace
}  // namespace orvane::keyflows

namespace orvane::keyflows {
namespace {

// With the session locked (logind's LockedHint, on python3-dbusmock), a keyflow types nothing: its
// run fails with the refusal, and the log says what was refused and who said the session is locked.
// So it is whether $XDG_SESSION_ID names the session or, unset, logind is asked for it.
TEST_F(KeyflowsOnX, InALockedSessionAKeyflowTypesNothingAndSaysWhy) {
    using Found = platform::fakes::SessionLockPeers::Found;
    struct Case {
        const char* name;
        Found found;
    };
    for (const Case& c : {Case{"named by the environment", Found::by_environment},
                          Case{"no session named: the session of the process", Found::by_process},
                          Case{"no session named: the user's display session", Found::as_display_session}}) {
        // Adds the case's name to each failure message in this pass of the loop.
        SCOPED_TRACE(c.name);
        auto peers = platform::fakes::SessionLockPeers::start();
        ASSERT_TRUE(peers) << platform::fakes::SessionLockPeers::start_error();
        peers->add_session("c3", c.found);
        // The hint is set before the run starts, so the run meets a session that is already
        // locked.
        peers->set_locked_hint("c3", true);
        KeyRecorder recorder(x_.name());
        ASSERT_TRUE(recorder.ok());
        const std::string id =
            saved(R"([{"type":"type_text","text":"hello"},{"type":"key_event","key":"Enter","event":"tap"}])");
        // Capturing starts before the run so that the refusal is in it.
        testing_support::LogCapture log;
        auto made = runner();
        auto ran = testing_support::run_awaitable(made.run_keyflow(id, std::nullopt));
        ASSERT_FALSE(ran);
        EXPECT_NE(ran.error().message().find(platform::kSessionLockedRefusal), std::string::npos)
            << ran.error().message();
        EXPECT_FALSE(log.starting_with("refused synthetic input while the session is locked (logind)").empty());

        // Unlocked, the same keyflow types again.
        peers->set_locked_hint("c3", false);
        // The same runner is used again, which shows that one refusal is not kept: the lock state
        // counts anew for each run.
        ASSERT_TRUE(testing_support::run_awaitable(made.run_keyflow(id, std::nullopt)));
        ASSERT_TRUE(recorder.wait_for(1));
        EXPECT_EQ(recorder.records().front(), (KeyRecord{true, XK_h}));
    }
}

}  // namespace
}  // namespace orvane::keyflows
