// The companion window's view of a screenshot question, over the recording companion window: the
// presentation's steps in order with their failure texts, the record the view stores from the
// flows' capture (and drops again when the window cannot show it), and the question's end
// reaching the flows through the release of its shortcuts.

#include "screenshot_questions/screenshot_questions.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "../pet_floating/companion_window_double.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::screenshot_questions {
namespace {

using pet_floating::testing::RecordingCompanionWindow;

platform::MonitorInfo screenshot_test_monitor(double scale) {
    platform::MonitorInfo m;
    m.name = "right";
    m.bounds = {1280, 0, 2560, 1440};
    m.work_area = {1280, 0, 2560, 1400};
    m.scale_factor = scale;
    return m;
}

struct EmittedEvent {
    std::string name;
    nlohmann::json payload;
};

TEST(ScreenshotOverlay, TheStepsRunInOrderAndStopAtTheFirstFailure) {
    struct Case {
        std::string name;
        std::function<void(RecordingCompanionWindow&)> arrange;
        std::optional<std::string> emit_error;
        std::optional<std::string> answer;
        std::vector<std::string> requests;
    };
    const std::vector<std::string> all = {"input shape", "size", "position", "show", "focus"};
    const Case cases[] = {
        {"shown and focused", [](RecordingCompanionWindow&) {}, std::nullopt, std::nullopt, all},
        {"no companion window yet",
         [](RecordingCompanionWindow& w) { w.created = false; },
         std::nullopt,
         std::string(kCompanionNotReady),
         {}},
        {"the pointer cannot be taken back",
         [](RecordingCompanionWindow& w) { w.input_shape_error = "no shape"; },
         std::nullopt,
         std::string(kEnableInteractionFailed) + "no shape",
         {"input shape"}},
        {"the page cannot be told",
         [](RecordingCompanionWindow&) {},
         std::string("no page listens"),
         std::string(kActivateFailed) + "no page listens",
         {"input shape", "size", "position"}},
        {"a refused focus still shows the overlay", [](RecordingCompanionWindow& w) { w.focus_error = "refused"; },
         std::nullopt, std::nullopt, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCompanionWindow window;
        window.created = true;
        c.arrange(window);
        std::vector<EmittedEvent> emitted;
        auto emit = [&](std::string_view name, const nlohmann::json& payload) -> Result<void> {
            if (c.emit_error) return fail(*c.emit_error);
            emitted.push_back({std::string(name), payload});
            return {};
        };
        EXPECT_EQ(present_screenshot_overlay(window, screenshot_test_monitor(2.0), "shot-1", emit), c.answer);
        EXPECT_EQ(window.requests, c.requests);
        if (c.answer) continue;
        // The whole monitor, taskbar included, in its physical pixels.
        EXPECT_EQ(window.width, 2560);
        EXPECT_EQ(window.height, 1440);
        EXPECT_EQ(window.x, 1280);
        EXPECT_EQ(window.y, 0);
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0].name, screenshot_quick_ask::kOpenedEvent);
        EXPECT_EQ(emitted[0].payload, nlohmann::json("shot-1"));
    }
}

// The frozen view covers its monitor at whatever scale the toolkit draws the window (GDK_SCALE),
// whatever scale the capture's monitor reports: the window is sized in the monitor's physical
// pixels, which the toolkit draws as that many application pixels fewer.
TEST(ScreenshotOverlay, CoversItsMonitorAtEveryToolkitScale) {
    for (int toolkit : {1, 2, 3}) {
        for (double reported : {1.0, 2.0}) {
            SCOPED_TRACE("toolkit scale " + std::to_string(toolkit) + ", monitor scale " + std::to_string(reported));
            RecordingCompanionWindow window;
            window.created = true;
            window.toolkit_scale = toolkit;
            EXPECT_EQ(present_screenshot_overlay(window, screenshot_test_monitor(reported), "shot-1", nullptr),
                      std::nullopt);
            // Drawn on the screen: the application size times the toolkit's scale.
            EXPECT_EQ(window.width * toolkit, 2560);
            EXPECT_EQ(window.height * toolkit, 1440);
            EXPECT_EQ(window.x, 1280);
            EXPECT_EQ(window.y, 0);
        }
    }
}

class ScreenshotViewTest : public ::testing::Test {
protected:
    ScreenshotViewTest() { window->created = true; }

    shortcut_flows::PendingScreenshotQuestion question(std::string id) {
        shortcut_flows::PendingScreenshotQuestion q;
        q.capture_id = std::move(id);
        q.monitor = screenshot_test_monitor(1.0);
        q.monitor_key = screenshot_quick_ask::screenshot_monitor_key(q.monitor);
        q.capture.frame.width = 4;
        q.capture.frame.height = 2;
        q.capture.frame.pixels.assign(4 * 2 * 4, '\x7f');
        q.capture.preview.png = "preview-bytes";
        q.capture.windows.push_back({"XID:0x1", "xterm", "shell", {0, 0, 0.5, 1}});
        return q;
    }

    std::shared_ptr<RecordingCompanionWindow> window = std::make_shared<RecordingCompanionWindow>();
    std::vector<std::string> closed;
    std::shared_ptr<screenshot_quick_ask::QuickAskSession> session =
        std::make_shared<screenshot_quick_ask::QuickAskSession>(screenshot_quick_ask::QuickAskSession::Hooks{
            .release_voice_shortcuts = [this](const std::string& id) { closed.push_back(id); }});
    CompanionScreenshotView view{{
        .session = session,
        .window = window,
        .companion = nullptr,
        .post_main = [](std::function<void()> task) { task(); },
        .emit_companion = [](std::string_view, const nlohmann::json&) -> Result<void> { return {}; },
    }};
};

TEST_F(ScreenshotViewTest, TheShownQuestionIsTheSessionsRecordWithTheFlowsCapture) {
    auto shown = testing_support::run_awaitable(view.open_screenshot_quick_ask_window(question("shot-1")));
    EXPECT_EQ(shown, std::nullopt);
    EXPECT_TRUE(view.screenshot_quick_ask_open());
    EXPECT_EQ(session->active_capture_id(), std::optional<std::string>("shot-1"));
    auto snapshot = session->session();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["imageWidth"], 4);
    EXPECT_EQ((*snapshot)["windows"][0]["appName"], "xterm");
    auto preview = session->image("shot-1", screenshot_quick_ask::QuickAskImageKind::Preview);
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, "preview-bytes");
    EXPECT_TRUE(session->holds_frame());

    // The lifetime's end closes only the question it belongs to.
    view.expire_screenshot_quick_ask("shot-0");
    EXPECT_TRUE(view.screenshot_quick_ask_open());
    view.expire_screenshot_quick_ask("shot-1");
    EXPECT_FALSE(view.screenshot_quick_ask_open());
    EXPECT_EQ(closed, (std::vector<std::string>{"shot-1"}));
}

TEST_F(ScreenshotViewTest, AWindowThatCannotShowItDropsTheRecordAndClearsTheFlag) {
    window->input_shape_error = "no shape";
    auto shown = testing_support::run_awaitable(view.open_screenshot_quick_ask_window(question("shot-2")));
    EXPECT_EQ(shown, std::optional<std::string>(std::string(kEnableInteractionFailed) + "no shape"));
    EXPECT_FALSE(view.screenshot_quick_ask_open());
    EXPECT_FALSE(session->holds_frame());
    EXPECT_FALSE(session->session()) << "no record is left";
}

// The crop of a confirmed selection runs on the blocking pool: a throw there (the monitors' listing,
// here) answers the page's confirmation in words naming the command, and the pool goes on to
// answer the next call.
TEST(ScreenshotPageCommands, AConfirmationWhoseJobThrowsAnswersInWords) {
    Runtime runtime({.workers = 1, .blocking_threads = 1, .on_worker_start = {}, .on_blocking_start = {}});
    const platform::MonitorInfo monitor = screenshot_test_monitor(1.0);
    auto session = std::make_shared<screenshot_quick_ask::QuickAskSession>(screenshot_quick_ask::QuickAskSession::Hooks{
        .monitors = []() -> std::vector<platform::MonitorInfo> { throw std::runtime_error("monitor list gone"); }});
    screenshot_quick_ask::QuickAskRecord record;
    record.capture_id = "shot-1";
    record.monitor_key = screenshot_quick_ask::screenshot_monitor_key(monitor);
    record.frame.width = 32;
    record.frame.height = 32;
    record.frame.pixels.assign(32 * 32 * 4, '\x7f');
    record.created_at = std::chrono::steady_clock::now();
    session->store_and_mark_open(std::move(record));
    surfaces::PageCommandDispatcher dispatcher([](std::function<void()> work) { work(); });
    install_screenshot_page_commands(dispatcher, session, runtime, {});

    const auto confirm = [&] {
        const nlohmann::json args = {
            {"request", {{"captureId", "shot-1"}, {"bounds", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}}}};
        std::promise<surfaces::CommandResult> answered;
        auto answer = answered.get_future();
        dispatcher.run_task(surfaces::PageCall{"companion", "", "confirm_screenshot_quick_ask_selection", &args},
                            [&answered](surfaces::CommandResult result) { answered.set_value(std::move(result)); });
        return answer.get();
    };
    EXPECT_EQ(confirm(), surfaces::CommandResult(std::unexpected(
                             nlohmann::json("confirm_screenshot_quick_ask_selection task failed: monitor list gone"))));
    // The frame went with the first crop: the second answers with the crop's own failure.
    const auto again = confirm();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().get<std::string>().find("task failed"), std::string::npos) << again.error();
    runtime.stop();
}

}  // namespace
}  // namespace orvane::screenshot_questions
