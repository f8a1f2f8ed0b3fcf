// The screenshot question start: on a fake desktop and a virtual clock for its failures, its
// clean-up and its expiry; on a private X display split into two monitors for the capture of the
// monitor under the pointer and for two starts raced from two threads.

#include "shortcut_flows/screenshot_start.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <stdexcept>

#include "../shortcut/virtual_time.hpp"
#include "orvane_desktop/operation_steps.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/process.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/xvfb.hpp"

namespace orvane::shortcut_flows {
namespace {

using namespace std::chrono_literals;
using shortcut::testing::VirtualTime;

// Stands in for the question's view: it records what the flows hand it and shows nothing. Setting
// refuse before a start makes that start's opening fail with the given text.
class CountingView final : public ScreenshotQuestionView {
public:
    // Atomic because the X display test runs its starts on two pool threads; opens is counted
    // before refuse is looked at, so a refused opening counts too.
    std::atomic<int> opens{0};
    std::optional<std::string> refuse;
    // The capture the view was handed: the only copy of the frame.
    std::optional<screenshot_quick_ask::QuickAskCapture> shown;
    std::vector<std::string> expired;
    // Fixed at false, so a second start cannot be turned away on the view's word; the refusal has
    // to come from the mark that ScreenshotQuestions keeps itself.
    bool screenshot_quick_ask_open() const override { return false; }
    asio::awaitable<std::optional<std::string>> open_screenshot_quick_ask_window(
        PendingScreenshotQuestion question) override {
        ++opens;
        // The question is a by-value parameter, and moving the capture out leaves the pixels in
        // shown alone. On a refusal nothing is taken, and shown stays empty.
        if (!refuse) shown = std::move(question.capture);
        co_return refuse;
    }
    // Notes the id without clearing shown, so a test can check which question ran out as well as
    // how often.
    void expire_screenshot_quick_ask(const std::string& capture_id) override { expired.push_back(capture_id); }
};

// Height is fixed at 48, y at 0, and the work area starts out equal to the bounds. A test that
// needs the two to differ changes one of them afterwards, since the monitor key is built from the
// work area.
platform::MonitorInfo fake_monitor(std::string name, std::int32_t x, std::uint32_t width) {
    platform::MonitorInfo m;
    m.name = std::move(name);
    m.bounds = {x, 0, width, 48};
    m.work_area = m.bounds;
    return m;
}

// One start's whole surroundings on a single thread. The members above questions must stay above
// it: its initializer copies monitors, screen and view, and its callbacks reach the others through
// this. For the same reason a Desk must stay where it was constructed.
struct Desk {
    VirtualTime time;
    std::shared_ptr<platform::fakes::FakeMonitors> monitors = std::make_shared<platform::fakes::FakeMonitors>();
    std::shared_ptr<platform::fakes::FakeScreenCapture> screen = std::make_shared<platform::fakes::FakeScreenCapture>();
    std::shared_ptr<CountingView> view = std::make_shared<CountingView>();
    std::vector<std::string> events;
    // What the preparation reports back: true means the companion was changed and a failed start
    // has to collapse it again, false means it is to be left as it was.
    bool companion_changes = true;
    // Raised before use, so the first question of a Desk gets uuid-1 and, with the prefix given in
    // start, the capture id shot-uuid-1.
    int uuid = 0;
    // Runs after the capture job is done and before the start goes on, which is the moment for
    // changing the monitors between the capture and the second lookup.
    std::function<void()> during_capture;
    // Set, the window listing of the capture job throws it.
    std::optional<std::string> listing_throws;
    // No start_watchdog is given here, so a question's expiry rests on spawn, sleep and clock, and
    // comes due as a test advances the virtual time.
    ScreenshotQuestions questions{{
        .monitors = monitors,
        .screen = screen,
        .view = view,
        .list_windows =
            [this] {
                if (listing_throws) throw std::runtime_error(*listing_throws);
                return std::vector<desktop::DesktopWindowInfo>{};
            },
        .prepare_companion_for_capture =
            [this] {
                // Noted even when the answer is false, so the event tells that the step was asked
                // for, not that the companion changed.
                events.push_back("companion prepared");
                return companion_changes;
            },
        .present_companion_collapsed = [this] { events.push_back("companion collapsed"); },
        .release_voice_shortcuts = [this](const delivery::DeliveryGate&) { events.push_back("released"); },
        .release_navigation_keys = [this] { events.push_back("enter and arrows released"); },
        .hold_escape = [this](bool held) { events.push_back(held ? "escape held" : "escape released"); },
        .sleep = [this](std::chrono::milliseconds d) { return VirtualTime::sleep(&time, d); },
        .blocking = [this](BlockingStepJob job,
                           std::chrono::milliseconds) -> asio::awaitable<std::optional<Result<void>>> {
            // The job runs inline and its time limit is ignored; the flag stays false, so no case
            // here ends by running over the limit. An exception from the job passes out through
            // this coroutine.
            std::atomic<bool> expired{false};
            Result<void> done = job(expired);
            if (during_capture) during_capture();
            co_return done;
        },
        .spawn = [this](asio::awaitable<void> task) { asio::co_spawn(time.io, std::move(task), asio::detached); },
        .new_uuid = [this] { return "uuid-" + std::to_string(++uuid); },
        .clock = [this] { return time.now; },
    }};

    Desk() {
        // Two monitors side by side, x 0 to 31 and 32 to 63, which together fill the 64 by 48
        // screen. A pointer at 40,10 is on the right one, at 1,1 on the left one.
        monitors->list = {fake_monitor("left", 0, 32), fake_monitor("right", 32, 32)};
        screen->bounds = {0, 0, 64, 48};
    }
    // Runs one start to its end. The outer optional stays empty if the coroutine never finished;
    // the inner one is empty on success and holds the error text otherwise.
    std::optional<std::string> start() {
        std::optional<std::optional<std::string>> outcome;
        // The closure needs a name: the coroutine reaches outcome and questions through it after
        // co_spawn has returned, and a temporary lambda would be gone by the time the coroutine
        // first runs.
        auto body = [&]() -> asio::awaitable<void> {
            outcome = co_await questions.start_screenshot_question("shot", delivery::DeliveryGate{});
        };
        asio::co_spawn(time.io, body(), asio::detached);
        // Counted from the time already elapsed, so a later start in the same test works too. The
        // 100 ms have to cover the wait for the companion to settle, or the start is reported as
        // not ended.
        time.advance_to(time.elapsed() + 100ms);
        EXPECT_TRUE(outcome) << "the start did not end";
        return outcome.value_or("did not end");
    }
};

TEST(ScreenshotStart, TheMonitorUnderThePointerIsCapturedAndTheViewTakesItsKeys) {
    Desk d;
    d.monitors->cursor = platform::CursorPosition{40, 10};
    EXPECT_EQ(d.start(), std::nullopt);
    ASSERT_EQ(d.screen->captures.size(), 1u);
    // The pointer's x of 40 lies in 32 to 63, so the rectangle is that of the right monitor in
    // screen coordinates, not one starting at 0.
    EXPECT_EQ(d.screen->captures[0], (platform::ScreenRect{32, 0, 32, 48}));
    const auto pending = d.questions.pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->capture_id, "shot-uuid-1");
    // The parts are name, x, y, width, height and scale with two decimals.
    EXPECT_EQ(pending->monitor_name, "right:32:0:32:48:1.00");
    ASSERT_TRUE(d.view->shown);
    EXPECT_EQ(d.view->shown->frame.width, 32u);
    EXPECT_FALSE(d.view->shown->preview.png.empty());
    EXPECT_TRUE(pending->capture.frame.pixels.empty()) << "the flows keep no copy of the frame";
    EXPECT_TRUE(d.questions.active());
    // The order matters: the companion is out of the way before anything else, and the keys are
    // taken afterwards. A start that succeeds neither collapses the companion nor releases the
    // voice shortcuts.
    EXPECT_EQ(d.events, (std::vector<std::string>{"companion prepared", "enter and arrows released", "escape held"}));

    // A second start while the view is open touches nothing.
    EXPECT_EQ(d.start(), std::optional<std::string>(std::string(kScreenshotInProgress)));
    // Still the three events of the first start: the refusal comes before the companion is even
    // asked to prepare.
    EXPECT_EQ(d.events.size(), 3u);
    EXPECT_EQ(d.screen->captures.size(), 1u);

    // Left alone, the question closes after 300 s and gives the voice process back.
    d.time.advance_to(d.time.elapsed() + 299s);
    // The two starts moved the clock by 100 ms each, so this is 299.2 s after the first began,
    // short of the 300 s lifetime; two seconds more take it past the end.
    EXPECT_TRUE(d.questions.pending());
    d.time.advance_to(d.time.elapsed() + 2s);
    EXPECT_FALSE(d.questions.pending());
    EXPECT_FALSE(d.questions.active());
    EXPECT_EQ(d.events.back(), "released");
    EXPECT_EQ(d.view->expired, (std::vector<std::string>{"shot-uuid-1"})) << "the view closes its question";
}

// Each stage of one start is one latency line of the quick ask's log; the capture id appears once
// there is one.
TEST(ScreenshotStart, EachStageOfAStartIsOneLatencyLine) {
    // Set up ahead of the Desk, so that it is already listening when the start writes its first
    // line.
    testing_support::LogCapture logs(log::Level::info);
    Desk d;
    d.monitors->cursor = platform::CursorPosition{40, 10};
    ASSERT_EQ(d.start(), std::nullopt);
    std::vector<std::string> lines;
    for (const auto& record : testing_support::LogCapture::all()) {
        if (!record.message.starts_with("[ScreenshotLatency]")) continue;
        EXPECT_EQ(record.target, "app_lib::screenshot_quick_ask");
        lines.push_back(record.message);
    }
    // The settling wait is the one step that moves the virtual clock, so the stages between read
    // 0. The last stage is measured from the beginning of the start and shows the settling time
    // again, not 0.
    const std::string settled = std::to_string(kCompanionSettle.count());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[ScreenshotLatency] stage=anchor_hidden elapsed_ms=" + settled + " capture_id=-",
                         "[ScreenshotLatency] stage=frame_captured elapsed_ms=0 capture_id=-",
                         "[ScreenshotLatency] stage=preview_encoded elapsed_ms=0 capture_id=-",
                         "[ScreenshotLatency] stage=windows_enumerated elapsed_ms=0 capture_id=-",
                         "[ScreenshotLatency] stage=capture_ready elapsed_ms=0 capture_id=-",
                         "[ScreenshotLatency] stage=floater_visible elapsed_ms=" + settled + " capture_id=shot-uuid-1",
                     }));
}

// The monitor is found again by the key the question keeps (name, work area, scale), as the
// confirmation finds it later: a change of its outer bounds alone keeps it, and the question is
// shown on the monitor as it is now.
TEST(ScreenshotStart, TheMonitorIsFoundAgainByItsKey) {
    Desk d;
    d.monitors->cursor = platform::CursorPosition{40, 10};
    // Only the outer height grows, from 48 to 56. The work area stays 32,0,32,48, so the key still
    // matches, while the bounds read back below are the new ones.
    d.during_capture = [&d] { d.monitors->list[1].bounds = {32, 0, 32, 56}; };
    EXPECT_EQ(d.start(), std::nullopt);
    const auto pending = d.questions.pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->monitor_key, "right:32:0:32:48:1.00");
    EXPECT_EQ(pending->monitor.bounds, (platform::ScreenRect{32, 0, 32, 56}));
}

// An expiry belongs to one question. If it closed whatever was pending when it came due, the
// second question would be lost 50 s early.
TEST(ScreenshotStart, AnOlderExpiryLeavesANewerQuestionAlone) {
    Desk d;
    d.monitors->cursor = platform::CursorPosition{1, 1};
    ASSERT_EQ(d.start(), std::nullopt);
    d.time.advance_to(d.time.elapsed() + 100s);
    // With no id given, the pending question is closed whichever it is, and the next start is
    // accepted.
    d.questions.close_screenshot_question(std::nullopt);  // asked and answered
    ASSERT_EQ(d.start(), std::nullopt);
    // That makes about 350 s since the first start, past its 300 s, but about 250 s since the
    // second, which must therefore still be pending.
    d.time.advance_to(d.time.elapsed() + 250s);  // the first question's expiry comes and goes
    ASSERT_TRUE(d.questions.pending());
    EXPECT_EQ(d.questions.pending()->capture_id, "shot-uuid-2");
}

// With a watchdog of its own, a closed question's expiry is cancelled then and there, and one
// left open still expires.
TEST(ScreenshotStart, ClosingAQuestionCancelsItsWatchdog) {
    VirtualTime time;
    auto monitors = std::make_shared<platform::fakes::FakeMonitors>();
    monitors->list = {fake_monitor("left", 0, 64)};
    monitors->cursor = platform::CursorPosition{1, 1};
    auto view = std::make_shared<CountingView>();
    // One requested expiry: how long it was to wait, what to run then, and whether it was called
    // off. Nothing here runs by itself.
    struct Watch {
        std::chrono::seconds after{0};
        std::function<void()> expire;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Watch>> watches;
    int uuid = 0;
    ScreenshotQuestions questions({
        .monitors = monitors,
        .screen = std::make_shared<platform::fakes::FakeScreenCapture>(),
        .view = view,
        .sleep = [&time](std::chrono::milliseconds d) { return VirtualTime::sleep(&time, d); },
        .blocking = [](BlockingStepJob job, std::chrono::milliseconds) -> asio::awaitable<std::optional<Result<void>>> {
            std::atomic<bool> expired{false};
            co_return job(expired);
        },
        .start_watchdog = [&watches](std::chrono::seconds after,
                                     std::function<void()> expire) -> std::function<void()> {
            // Shared between the list and the cancel function returned below, so the test can read
            // the flag whichever of them lives longer.
            auto watch = std::make_shared<Watch>(Watch{after, std::move(expire)});
            watches.push_back(watch);
            // Cancelling just marks the watch and leaves expire in place; the test looks at the
            // mark instead of waiting to see that nothing happens.
            return [watch] { watch->cancelled = true; };
        },
        .new_uuid = [&uuid] { return "uuid-" + std::to_string(++uuid); },
        .clock = [&time] { return time.now; },
    });
    auto start = [&] {
        std::optional<std::optional<std::string>> outcome;
        auto body = [&]() -> asio::awaitable<void> {
            outcome = co_await questions.start_screenshot_question("shot", delivery::DeliveryGate{});
        };
        asio::co_spawn(time.io, body(), asio::detached);
        time.advance_to(time.elapsed() + 100ms);
        return outcome.value_or("did not end");
    };
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0]->after, kScreenshotQuestionLifetime);
    questions.close_screenshot_question(std::string("shot-uuid-1"));
    EXPECT_TRUE(watches[0]->cancelled);

    ASSERT_EQ(start(), std::nullopt);
    ASSERT_EQ(watches.size(), 2u);
    EXPECT_FALSE(watches[1]->cancelled);
    // Called by hand in place of the 300 s wait. The second question goes, and its id, not the
    // first one's, reaches the view.
    watches[1]->expire();
    EXPECT_FALSE(questions.pending());
    EXPECT_FALSE(questions.active());
    EXPECT_EQ(view->expired, (std::vector<std::string>{"shot-uuid-2"}));
}

// Each case breaks the start at a different stage, then checks the same end state: nothing
// pending, the mark given back, and the voice shortcuts released last.
TEST(ScreenshotStart, EveryFailureAfterTheStartUndoesItAndFreesTheNextStart) {
    struct Case {
        std::string name;
        std::function<void(Desk&)> arrange;
        std::string error;
        // Whether the companion is expected to be collapsed again, which follows from whether its
        // preparation reported a change.
        bool collapsed;
    };
    // An empty error means that some error must come back but its wording is not compared, as with
    // the failing capture.
    const Case cases[] = {
        {"no monitor at all", [](Desk& d) { d.monitors->list.clear(); }, std::string(kNoMonitor), true},
        {"the pointer outside every monitor takes the primary one, whose capture fails",
         [](Desk& d) {
             d.monitors->cursor.reset();
             d.screen->unavailable = "no X11 display";
         },
         "", true},
        {"the monitor unplugged during the capture",
         [](Desk& d) { d.during_capture = [&d] { d.monitors->list = {fake_monitor("left", 0, 32)}; }; },
         std::string(desktop::kScreenshotMonitorGone), true},
        {"a panel took part of the monitor's work area during the capture",
         [](Desk& d) { d.during_capture = [&d] {
                           // The bounds stay, but the work area moves down by 8 and shrinks to 40,
                           // so the key changes from right:32:0:32:48:1.00 to
                           // right:32:8:32:40:1.00 and the monitor counts as gone.
                           d.monitors->list[1].work_area = {32, 8, 32, 40};
                       }; },
         std::string(desktop::kScreenshotMonitorGone), true},
        {"the monitor's scale changed during the capture",
         [](Desk& d) { d.during_capture = [&d] { d.monitors->list[1].scale_factor = 2.0; }; },
         std::string(desktop::kScreenshotMonitorGone), true},
        {"the capture job throws", [](Desk& d) { d.listing_throws = "window list gone"; },
         std::string(kScreenshotTaskEnded) + "window list gone", true},
        {"the view refuses", [](Desk& d) { d.view->refuse = "Screenshot questions are not available yet"; },
         "Screenshot questions are not available yet", true},
        {"an unchanged companion is left as it was",
         [](Desk& d) {
             d.companion_changes = false;
             d.monitors->list.clear();
         },
         std::string(kNoMonitor), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        // Set before arrange, so that a case can take the pointer away again.
        d.monitors->cursor = platform::CursorPosition{40, 10};
        c.arrange(d);
        const auto failed = d.start();
        ASSERT_TRUE(failed);
        if (!c.error.empty()) {
            EXPECT_EQ(*failed, c.error);
        }
        EXPECT_FALSE(d.questions.pending());
        EXPECT_FALSE(d.questions.active()) << "the mark is given back";
        const bool collapsed = std::find(d.events.begin(), d.events.end(), "companion collapsed") != d.events.end();
        EXPECT_EQ(collapsed, c.collapsed);
        // Last in the companion's case too: the collapse, where there is one, comes before the
        // release.
        EXPECT_EQ(d.events.back(), "released");
    }
}

// The real display, split in two by xrandr, with a known root colour.
class ScreenshotOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        spawner_ = platform::make_process_spawner();
        auto xvfb = testing_x::start_xvfb(*spawner_, "2000x600x24");
        ASSERT_TRUE(xvfb) << "Xvfb did not start";
        xvfb_ = std::move(*xvfb);
        monitors_ = platform::make_x11_monitors(xvfb_.display);
        ASSERT_TRUE(monitors_->monitors());  // connected, so the server keeps what the tools set
        // The geometry reads width/millimetres x height/millimetres + x + y. The left half takes
        // the server's one output, so the right half is declared with none.
        ASSERT_TRUE(run("xrandr", {"--setmonitor", "left", "1000/260x600/160+0+0", "screen"}));
        ASSERT_TRUE(run("xrandr", {"--setmonitor", "right", "1000/260x600/160+1000+0", "none"}));
        ASSERT_TRUE(run("xsetroot", {"-solid", "#336699"}));
        // x 1500 lies in the right half, 1000 to 1999, so a capture of the first monitor or of the
        // whole screen would fail the test.
        ASSERT_TRUE(run("xdotool", {"mousemove", "1500", "300"}));
    }
    void TearDown() override { xvfb_.stop(); }
    // DISPLAY is overridden so that the tools act on the private server and not on the desktop the
    // tests run from. A program that did not run and one that failed both give false.
    bool run(const std::string& program, std::vector<std::string> args) {
        auto done = spawner_->run({.program = program,
                                   .args = std::move(args),
                                   .env_overrides = {{"DISPLAY", xvfb_.display}},
                                   .deadline = 30s});
        return done && done->succeeded();
    }

    // Declared ahead of xvfb_, which was started through it, and so destroyed after it.
    std::unique_ptr<platform::ProcessSpawner> spawner_;
    testing_x::XvfbServer xvfb_;
    std::shared_ptr<platform::Monitors> monitors_;
};

TEST_F(ScreenshotOnX11, TwoStartsRacedFromTwoThreadsCaptureTheMonitorUnderThePointerOnce) {
    // Two workers let both starts truly run at once; the capture jobs have a pool of their own, so
    // they do not hold up the threads the coroutines resume on.
    asio::thread_pool workers(2);
    asio::thread_pool blocking(2);
    auto view = std::make_shared<CountingView>();
    std::atomic<int> released{0};
    auto executor = workers.get_executor();
    ScreenshotQuestions questions({
        .monitors = monitors_,
        .screen = platform::make_x11_screen_capture(xvfb_.display),
        .view = view,
        .prepare_companion_for_capture = nullptr,
        .present_companion_collapsed = nullptr,
        .release_voice_shortcuts = [&released](const delivery::DeliveryGate&) { ++released; },
        .release_navigation_keys = nullptr,
        .hold_escape = nullptr,
        .sleep = [executor](std::chrono::milliseconds d) -> asio::awaitable<void> {
            asio::steady_timer timer(executor, d);
            co_await timer.async_wait(asio::use_awaitable);
        },
        .blocking =
            [executor, b = blocking.get_executor()](BlockingStepJob job, std::chrono::milliseconds limit) {
                return run_blocking_step_within(executor, b, std::move(job), limit);
            },
        .spawn = nullptr,
        .new_uuid = [] { return std::string("u"); },
    });
    auto first = asio::co_spawn(executor, questions.start_screenshot_question("a", {}), asio::use_future);
    auto second = asio::co_spawn(executor, questions.start_screenshot_question("b", {}), asio::use_future);
    // Both waits block the test's own thread, which belongs to neither pool, so the starts can go
    // on.
    const auto one = first.get(), two = second.get();
    EXPECT_EQ(view->opens.load(), 1);
    // Exactly one of the two may carry an error; which one depends on the race, so the check below
    // picks whichever was refused.
    EXPECT_NE(one.has_value(), two.has_value()) << one.value_or("ok") << " / " << two.value_or("ok");
    EXPECT_EQ((one ? *one : *two), std::string(kScreenshotInProgress));
    EXPECT_EQ(released.load(), 0) << "a refused second start releases nothing";
    const auto pending = questions.pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->monitor_name, "right:1000:0:1000:600:1.00");
    ASSERT_TRUE(view->shown);
    const auto& frame = view->shown->frame;
    EXPECT_EQ(frame.width, 1000u);
    EXPECT_EQ(frame.height, 600u);
    ASSERT_GE(frame.pixels.size(), 4u);
    // The root colour #336699 read back as red, green, blue; swapped channels would show 0x99
    // first.
    EXPECT_EQ(frame.pixels[0], 0x33);
    EXPECT_EQ(frame.pixels[1], 0x66);
    EXPECT_EQ(frame.pixels[2], 0x99);
    // Both pools are drained here because questions, released and view were declared after them
    // and are destroyed first; work still running would reach objects that are gone.
    workers.join();
    blocking.join();
}

}  // namespace
}  // namespace orvane::shortcut_flows
