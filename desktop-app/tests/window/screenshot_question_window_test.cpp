// A screenshot question in the real program on a private X display: the screenshot shortcut
// freezes the monitor into the companion window, which then covers the whole monitor and has the
// focus, and its page loads the frozen picture over the page scheme; the page commands answer
// through the real page bridge (a probe in the main page sends them once the question is open),
// the picture is refused to any page but the companion's, and a cancel gives the companion window
// back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/testing/fakes.hpp"
#include "program_window.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using orvane::testing_support::eventually;
using orvane::testing_support::read_file_bytes;

class ScreenshotQuestionWindow : public orvane::testing_window::ProgramWindow {
protected:
    std::string x_text(std::vector<std::string> args) {
        auto done = spawner_->run(
            {.program = "xdotool", .args = std::move(args), .env_overrides = {{"DISPLAY", display_}}, .deadline = 20s});
        std::string text = done && done->succeeded() ? done->stdout_text : std::string();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    // "WIDTHxHEIGHT+X+Y" of window `id`.
    std::string geometry_of(const std::string& id) {
        std::map<std::string, std::string> g;
        std::istringstream lines(x_text({"getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos) g[line.substr(0, eq)] = line.substr(eq + 1);
        return g["WIDTH"] + "x" + g["HEIGHT"] + "+" + g["X"] + "+" + g["Y"];
    }

    // The screenshot shortcut, Ctrl+Shift+S, in the settings file the program starts with.
    void write_screenshot_shortcut() {
        const fs::path settings = home_.path() / "config" / "com.quor.orvane" / "settings.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << R"({"shortcut_actions":[{"id":"shot-e2e","shortcut":"Ctrl+Shift+S",)"
                                   R"("activationMode":"short_press","steps":[{"type":"screenshot"}]}]})";
    }

    // Starts the window program with the main page's probe, which runs `setup` and then `calls`
    // and writes what they answered to report_.
    ::testing::AssertionResult start_with_probe(const Json& setup, const Json& calls,
                                                const std::map<std::string, std::string>& extra = {}) {
        const fs::path calls_file = home_.path() / "calls.json";
        std::ofstream(calls_file) << Json{{"setup", setup}, {"calls", calls}}.dump();
        auto env = app_env(home_.path());
        for (const auto& [name, value] : extra) env[name] = value;
        env["ORVANE_SHELL_PROBE"] = report_.string();
        env["ORVANE_SHELL_PROBE_CALLS"] = calls_file.string();
        auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
        if (!app) return ::testing::AssertionFailure() << app.error().message();
        app_ = std::move(*app);
        return ::testing::AssertionSuccess();
    }

    // The shortcuts are registered once the companion page is ready: pressed until a question
    // opens. The companion window's id, or empty when none opened.
    std::string open_question() {
        const bool opened = eventually(
            [&] {
                if (read_file_bytes(log_file_).find("stage=floater_visible") != std::string::npos) return true;
                if (read_file_bytes(log_file_).find("Companion listeners ready") != std::string::npos)
                    xdotool({"key", "ctrl+shift+s"});
                return false;
            },
            120s, 1s);
        return opened ? x_text({"search", "--name", "^Orvane Companion$"}) : std::string();
    }

    // The probe's report once its calls are answered; null when the program ended first.
    Json probe_report() {
        Json seen;
        (void)eventually(
            [&] {
                if (app_->wait_for(std::chrono::milliseconds(0))) return true;
                seen = Json::parse(read_file_bytes(report_), nullptr, false);
                return seen.is_object() && seen.contains("calls");
            },
            180s);
        return seen.is_object() && seen.contains("calls") ? seen : Json();
    }

    orvane::platform::fakes::TempDir home_;
    const fs::path report_ = home_.path() / "report.json";
    const fs::path log_file_ = home_.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
};

TEST_F(ScreenshotQuestionWindow, TheShortcutFreezesTheMonitorInTheCompanionAndTheCommandsAnswer) {
    write_screenshot_shortcut();
    const Json capture = "$capture";
    const Json image_request = {{"captureId", capture}, {"kind", "preview"}};
    const Json calls = Json::array({
        // The test looks at the companion window meanwhile, before the composer moves it.
        {{"sleepMs", 5000}},
        {{"cmd", "get_screenshot_quick_ask_session"}, {"args", Json::object()}},
        {{"cmd", "get_screenshot_quick_ask_image"}, {"args", {{"request", image_request}}}},
        {{"fetch",
          Json::array({"orvane-app://localhost/screenshot-quick-ask/image?captureId=", capture, "&kind=preview"})}},
        {{"cmd", "confirm_screenshot_quick_ask_selection"},
         {"args",
          {{"request", {{"captureId", "another"}, {"bounds", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}}}}}},
        // The array form of the request and of the bounds.
        {{"cmd", "confirm_screenshot_quick_ask_selection"},
         {"args", {{"request", Json::array({capture, Json::array({0.25, 0.25, 0.5, 0.5})})}}}},
        {{"cmd", "submit_screenshot_quick_ask"}, {"args", {{"request", {{"captureId", capture}, {"question", "  "}}}}}},
        {{"cmd", "cancel_screenshot_quick_ask"}, {"args", Json::object()}},
        {{"cmd", "cancel_screenshot_quick_ask"}, {"args", Json::object()}},
        {{"cmd", "get_screenshot_quick_ask_active_capture_id"}, {"args", Json::object()}},
        {{"cmd", "get_screenshot_quick_ask_session"}, {"args", Json::object()}},
    });
    const Json setup = Json::array({{{"name", "capture"},
                                     {"cmd", "get_screenshot_quick_ask_active_capture_id"},
                                     {"args", Json::object()},
                                     {"untilValue", true}}});
    ASSERT_TRUE(start_with_probe(setup, calls));
    const std::string companion = open_question();
    ASSERT_FALSE(companion.empty()) << read_file_bytes(log_file_);
    EXPECT_TRUE(eventually([&] { return geometry_of(companion) == "1600x1000+0+0"; }, 20s)) << geometry_of(companion);
    EXPECT_TRUE(eventually([&] { return x_text({"getactivewindow"}) == companion; }, 20s))
        << "the companion window has the focus for the question";

    const Json seen = probe_report();
    ASSERT_TRUE(seen.contains("calls")) << read_file_bytes(log_file_);
    const Json& opened = seen["calls"]["setup"]["capture"];
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    const std::string id = opened["value"];
    EXPECT_TRUE(id.starts_with("shot-e2e-")) << id;
    const Json& answers = seen["calls"]["answers"];
    ASSERT_EQ(answers.size(), calls.size()) << answers.dump();
    auto answer = [&](std::size_t i) { return answers.at(i + 1)["answer"]; };

    const Json session = answer(0);
    ASSERT_EQ(session["ok"], true) << session.dump();
    EXPECT_EQ(session["value"]["captureId"], id);
    EXPECT_EQ(session["value"]["phase"], "selecting");
    EXPECT_EQ(session["value"]["imageWidth"], 1600);
    EXPECT_EQ(session["value"]["imageHeight"], 1000);
    EXPECT_EQ(session["value"]["hasThumbnail"], false);
    // The picture is the companion page's alone, through the bridge as over the page scheme.
    EXPECT_EQ(answer(1)["ok"], false);
    EXPECT_NE(answer(1)["error"].get<std::string>().find("companion"), std::string::npos) << answer(1).dump();
    EXPECT_EQ(answer(2)["status"], 403) << answer(2).dump();
    EXPECT_EQ(answer(3), (Json{{"ok", false}, {"error", "截屏会话已失效"}}));
    const Json confirmed = answer(4);
    ASSERT_EQ(confirmed["ok"], true) << confirmed.dump();
    EXPECT_EQ(confirmed["value"]["phase"], "composing");
    EXPECT_EQ(confirmed["value"]["hasThumbnail"], true);
    EXPECT_EQ(confirmed["value"]["selectedBounds"], (Json{{"x", 0.25}, {"y", 0.25}, {"width", 0.5}, {"height", 0.5}}));
    EXPECT_EQ(answer(5), (Json{{"ok", false}, {"error", "请输入要问的问题"}}));
    EXPECT_EQ(answer(6), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(answer(7), (Json{{"ok", true}, {"value", nullptr}})) << "a second cancel changes nothing";
    EXPECT_EQ(answer(8), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(answer(9), (Json{{"ok", false}, {"error", "截屏会话不存在"}}));

    // The companion page itself loaded the frozen picture over the page scheme while it was open.
    const std::string log = read_file_bytes(log_file_);
    EXPECT_NE(log.find("[ScreenshotLatency] stage=binary_image_ipc elapsed_ms="), std::string::npos) << log;
    EXPECT_NE(log.find(" capture_id=" + id), std::string::npos);

    // Closed, the companion no longer covers the monitor.
    EXPECT_TRUE(eventually(
        [&] {
            const auto shown = visible_windows("Orvane Companion");
            return shown.empty() || geometry_of(shown.front()) != "1600x1000+0+0";
        },
        20s));
}

// On a scaled desktop (GDK_SCALE=2, as Xft.dpi 192 goes with it) the frozen view still covers
// exactly the monitor it froze, in its physical pixels, not twice its size: the whole picture and
// its hint line are on the screen, and a region picked on it is a region of the capture.
class ScaledScreenshotQuestionWindow : public ScreenshotQuestionWindow,
                                       public ::testing::WithParamInterface<std::tuple<int, const char*>> {
protected:
    std::string screen() const override { return "2400x1600x24"; }
};

TEST_P(ScaledScreenshotQuestionWindow, TheFrozenViewCoversItsMonitorInPhysicalPixels) {
    const auto [scale, locale] = GetParam();
    write_screenshot_shortcut();
    {
        const fs::path settings = home_.path() / "config" / "com.quor.orvane" / "settings.json";
        auto stored = Json::parse(read_file_bytes(settings));
        stored["locale"] = locale;
        std::ofstream(settings) << stored.dump();
    }
    const Json capture = "$capture";
    const Json calls = Json::array({
        // The test looks at the companion window meanwhile, before the composer moves it.
        {{"sleepMs", 5000}},
        {{"cmd", "get_screenshot_quick_ask_session"}, {"args", Json::object()}},
        {{"cmd", "confirm_screenshot_quick_ask_selection"},
         {"args",
          {{"request",
            {{"captureId", capture}, {"bounds", {{"x", 0.5}, {"y", 0.5}, {"width", 0.5}, {"height", 0.5}}}}}}}},
        {{"cmd", "cancel_screenshot_quick_ask"}, {"args", Json::object()}},
    });
    const Json setup = Json::array({{{"name", "capture"},
                                     {"cmd", "get_screenshot_quick_ask_active_capture_id"},
                                     {"args", Json::object()},
                                     {"untilValue", true}}});
    ASSERT_TRUE(start_with_probe(setup, calls,
                                 {{"GDK_SCALE", std::to_string(scale)}, {"GDK_DPI_SCALE", scale == 2 ? "0.5" : "1"}}));
    const std::string companion = open_question();
    ASSERT_FALSE(companion.empty()) << read_file_bytes(log_file_);
    EXPECT_TRUE(eventually([&] { return geometry_of(companion) == "2400x1600+0+0"; }, 20s)) << geometry_of(companion);
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
        std::this_thread::sleep_for(1500ms);  // the frozen picture and its hint drawn
        const std::string name =
            "screenshot-frozen-view-scale-" + std::to_string(scale) + "-" + std::string(locale).substr(0, 2) + ".png";
        (void)spawner_->run({.program = "import",
                             .args = {"-window", "root", (fs::path(shots) / name).string()},
                             .env_overrides = {{"DISPLAY", display_}},
                             .deadline = 30s});
    }
    const Json seen = probe_report();
    ASSERT_TRUE(seen.contains("calls")) << read_file_bytes(log_file_);
    const Json& answers = seen["calls"]["answers"];
    ASSERT_EQ(answers.size(), calls.size()) << answers.dump();
    const Json session = answers.at(1)["answer"];
    ASSERT_EQ(session["ok"], true) << session.dump();
    EXPECT_EQ(session["value"]["imageWidth"], 2400);
    EXPECT_EQ(session["value"]["imageHeight"], 1600);
    const Json confirmed = answers.at(2)["answer"];
    ASSERT_EQ(confirmed["ok"], true) << confirmed.dump();
    EXPECT_EQ(confirmed["value"]["selectedBounds"], (Json{{"x", 0.5}, {"y", 0.5}, {"width", 0.5}, {"height", 0.5}}));
    EXPECT_NE(read_file_bytes(log_file_).find(" width=2400 height=1600"), std::string::npos)
        << read_file_bytes(log_file_);
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledScreenshotQuestionWindow,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Values("en-US", "zh-CN")),
                         [](const auto& info) {
                             return "scale" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::string(std::get<1>(info.param)).substr(0, 2);
                         });

}  // namespace

// Without the window there is no companion to show the question in: the capture is taken and given
// up with the text the user sees, and the next press meets the same answer (nothing stayed open).
TEST_F(ScreenshotQuestionWindow, TheHeadlessProgramAnswersThatTheCompanionIsNotReady) {
    write_screenshot_shortcut();
    auto env = app_env(home_.path());
    env["ORVANE_LOCAL_API_DISABLED"] = "1";
    auto app = spawner_->start({.program = ORVANE_EXE, .args = {"--headless"}, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    const std::string refused = "Shortcut screenshot failed: action_id=shot-e2e error=Orvane 浮窗尚未就绪，请稍后重试";
    auto refusals = [&] {
        const std::string log = read_file_bytes(log_file_);
        std::size_t count = 0;
        for (auto at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++count;
        return count;
    };
    ASSERT_TRUE(eventually(
        [&] {
            if (refusals() > 0) return true;
            if (read_file_bytes(log_file_).find("Registering shortcut action id=shot-e2e") != std::string::npos)
                xdotool({"key", "ctrl+shift+s"});
            return false;
        },
        120s, 1s))
        << read_file_bytes(log_file_);
    const std::size_t before = refusals();
    // Pressed until answered, as above: xdotool's press and release are two requests, and on a
    // busy machine the release can reach the display past the hold threshold, which makes the tap
    // a hold that a short-press action does not start on. A press that stayed open would answer
    // every later press with the question in progress, checked below.
    EXPECT_TRUE(eventually(
        [&] {
            if (refusals() > before) return true;
            xdotool({"key", "ctrl+shift+s"});
            return false;
        },
        120s, 1s))
        << read_file_bytes(log_file_);
    EXPECT_EQ(read_file_bytes(log_file_).find("已有截屏提问正在进行"), std::string::npos);
}

// A close request on the companion window (the window manager's close) while a question is open:
// the window is kept, not hidden as a close would, and the question closes in the background.
TEST_F(ScreenshotQuestionWindow, ACloseRequestOnTheCompanionClosesTheQuestionAndKeepsTheWindow) {
    write_screenshot_shortcut();
    const Json setup = Json::array({{{"name", "capture"},
                                     {"cmd", "get_screenshot_quick_ask_active_capture_id"},
                                     {"args", Json::object()},
                                     {"untilValue", true}}});
    const Json calls = Json::array({
        {{"sleepMs", 8000}},
        {{"cmd", "get_screenshot_quick_ask_active_capture_id"}, {"args", Json::object()}},
        {{"cmd", "get_screenshot_quick_ask_session"}, {"args", Json::object()}},
    });
    ASSERT_TRUE(start_with_probe(setup, calls));
    const std::string companion = open_question();
    ASSERT_FALSE(companion.empty()) << read_file_bytes(log_file_);
    ASSERT_TRUE(eventually([&] { return geometry_of(companion) == "1600x1000+0+0"; }, 20s));
    auto closed = spawner_->run({.program = "wmctrl",
                                 .args = {"-i", "-c", companion},
                                 .env_overrides = {{"DISPLAY", display_}},
                                 .deadline = 20s});
    ASSERT_TRUE(closed && closed->succeeded());

    const Json seen = probe_report();
    ASSERT_TRUE(seen.contains("calls")) << read_file_bytes(log_file_);
    const Json& answers = seen["calls"]["answers"];
    ASSERT_EQ(answers.size(), calls.size()) << answers.dump();
    EXPECT_EQ(answers[1]["answer"], (Json{{"ok", true}, {"value", nullptr}})) << "the question closed";
    EXPECT_EQ(answers[2]["answer"], (Json{{"ok", false}, {"error", "截屏会话不存在"}}));
    const std::string log = read_file_bytes(log_file_);
    EXPECT_EQ(log.find("close requested label=companion"), std::string::npos) << "the close itself was taken over";
    EXPECT_NE(geometry_of(companion), "1600x1000+0+0");
}
