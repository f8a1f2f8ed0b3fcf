// The keyflow runner over a real library in a temporary settings file, with recording input and
// a recording workflow executor: the order steps run in, how repeats and branches unroll, what a
// voice start's preflight changes, and that no key stays down, however the run ends.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "keyflows/runner.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/input_fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::keyflows {
namespace {

using orvane::platform::fakes::InputEvent;
using Kind = InputEvent::Kind;

// A press the server took although its send reported a failure (a lost connection's answer).
class PressReportsFailure final : public platform::InputSynthesis {
public:
    explicit PressReportsFailure(std::shared_ptr<orvane::platform::fakes::InputJournal> journal)
        : inner_(std::move(journal)) {}
    Result<void> press(const platform::SyntheticKey& key) override {
        (void)inner_.press(key);
        inner_.keep_pressed(key);
        return fail("X11 display connection lost");
    }
    Result<void> release(const platform::SyntheticKey& key) override { return inner_.release(key); }
    Result<void> click(const platform::SyntheticKey& key) override { return inner_.click(key); }
    Result<void> type(std::string_view text) override { return inner_.type(text); }
    void keep_pressed(const platform::SyntheticKey& key) override { inner_.keep_pressed(key); }

private:
    orvane::platform::fakes::RecordingInputSynthesis inner_;
};

struct RunnerDesk {
    orvane::platform::fakes::TempDir dir;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<orvane::platform::fakes::FakeAppDirectories>(dir.path()));
    std::shared_ptr<KeyflowLibrary> library = std::make_shared<KeyflowLibrary>(
        KeyflowLibrary::Parts{.settings = settings, .now_ms = [] { return 1u; }, .new_id = new_keyflow_id});
    std::shared_ptr<orvane::platform::fakes::InputJournal> journal =
        std::make_shared<orvane::platform::fakes::InputJournal>();
    std::vector<std::string> calls;  // workflow steps, urls, affixes, in order
    bool frontmost = false;          // what a verify_frontmost finds
    std::function<void()> on_wait;   // runs when a wait step begins
    std::optional<asio::steady_timer> endless;
    bool failing_press = false;  // presses land but report failure
    // The stop each workflow step handed it is requested from within the step.
    std::shared_ptr<KeyflowStop> cut_short_by;

    static asio::awaitable<std::optional<std::string>> stopped() { co_return std::string(kKeyflowStopped); }

    KeyflowStepRunner runner() {
        shortcut::SystemInput input;
        input.open = [this]() -> Result<std::unique_ptr<platform::InputSynthesis>> {
            if (failing_press) return std::make_unique<PressReportsFailure>(journal);
            return std::make_unique<orvane::platform::fakes::RecordingInputSynthesis>(journal);
        };
        input.sleep = [](std::chrono::milliseconds) {};
        input.held = std::make_shared<shortcut::HeldKeys>([] { return std::chrono::steady_clock::time_point{}; });
        return KeyflowStepRunner(KeyflowRunnerParts{
            .library = library,
            .run_workflow_step = [this](shortcut::ShortcutWorkflowStep step, std::shared_ptr<const KeyflowStop> stop)
                -> asio::awaitable<std::optional<std::string>> {
                // The user stops the run while the step waits: the step ends as the stop's.
                if (stop && stop == cut_short_by) {
                    cut_short_by->request();
                    return stopped();
                }
                return workflow_step(std::move(step));
            },
            .on_blocking = [](std::function<Result<void>()> job) -> asio::awaitable<Result<void>> { co_return job(); },
            .input = input,
            .open_url = [this](const std::string& url) -> Result<void> {
                calls.push_back("open " + url);
                return {};
            },
            .set_clipboard_text = [](std::string) -> Result<void> { return fail("no clipboard here"); },
            .read_clipboard_text = []() -> std::expected<std::optional<std::string>, std::string> {
                return std::optional<std::string>("held");
            },
            .ensure_input_method = [this](const std::string& id, std::chrono::milliseconds limit) -> Result<void> {
                calls.push_back("input method " + id + " " + std::to_string(limit.count()));
                if (id != "keyboard-us") return fail("Fcitx 5 did not switch to input method " + id);
                return {};
            },
            .capture_screen_to_clipboard = [this]() -> Result<void> {
                calls.push_back("screenshot");
                return {};
            },
            .set_delivery_prefix = [this](std::string text) { calls.push_back("prefix " + text); },
            .set_delivery_suffix = [this](std::string text) { calls.push_back("suffix " + text); },
            .local_now =
                [] {
                    return LocalTime{2026, 3, 3, 9, 5};
                }});
    }

    asio::awaitable<std::optional<std::string>> workflow_step(shortcut::ShortcutWorkflowStep step) {
        if (const auto* wake = std::get_if<shortcut::WakeApp>(&step.value)) {
            calls.push_back("wake " + wake->app.windows_exe.value_or("-"));
        } else if (std::holds_alternative<shortcut::VerifyFrontmost>(step.value)) {
            calls.push_back("verify");
            if (!frontmost) co_return std::string("not in front");
        } else if (const auto* hotkey = std::get_if<shortcut::SendSystemHotkey>(&step.value)) {
            calls.push_back("hotkey " + hotkey->shortcut + (hotkey->wait_for_trigger_release ? " waits" : " at once"));
        } else if (const auto* wait = std::get_if<shortcut::Wait>(&step.value)) {
            calls.push_back("wait " + std::to_string(wait->millis));
            if (on_wait) {
                on_wait();
                endless.emplace(co_await asio::this_coro::executor, std::chrono::hours(1));
                co_await endless->async_wait(asio::use_awaitable);
            }
        }
        co_return std::nullopt;
    }

    std::string saved(const std::string& steps_json) {
        auto steps =
            json::from_value<std::vector<KeyflowStep>>(nlohmann::json::parse(steps_json), kStoredKeyflowReadOptions);
        EXPECT_TRUE(steps) << (steps ? "" : steps.error().message());
        auto created = library->create_keyflow("test", "", std::nullopt, std::move(*steps));
        EXPECT_TRUE(created) << (created ? "" : created.error().message);
        return created ? created->id : "";
    }

    Result<void> run(const std::string& id, std::optional<bool> preflight = std::nullopt) {
        auto made = runner();
        return testing_support::run_awaitable(made.run_keyflow(id, preflight));
    }

    // The key presses and releases and the typed texts, without the handles' opening and closing.
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const auto& e : journal->take()) {
            if (e.kind == Kind::Type) out.push_back("type " + e.text);
            if (e.kind == Kind::Pointer) out.push_back("pointer " + e.text);
            if (e.kind != Kind::Press && e.kind != Kind::Release) continue;
            std::string name = "?";
            if (const auto* named = std::get_if<platform::SyntheticKeyName>(&*e.key))
                name = *named == platform::SyntheticKeyName::ShiftLeft     ? "Shift"
                       : *named == platform::SyntheticKeyName::ControlLeft ? "Ctrl"
                       : *named == platform::SyntheticKeyName::Return      ? "Enter"
                                                                           : "named";
            if (const auto* c = std::get_if<char32_t>(&*e.key)) name = std::string(1, static_cast<char>(*c));
            out.push_back((e.kind == Kind::Press ? "down " : "up ") + name);
        }
        return out;
    }
};

std::string key_step(const std::string& key, const std::string& event) {
    return R"({"type":"key_event","key":")" + key + R"(","event":")" + event + R"("})";
}

TEST(KeyflowRunner, StepsRunInOrderWithRepeatsAndBranchesUnrolledWhereTheyStand) {
    RunnerDesk desk;
    const std::string id = desk.saved(
        "[" + key_step("a", "tap") +
        R"(,{"type":"repeat","count":2,"steps":[{"type":"type_text","text":"x{{date}}"}]},)"
        R"({"type":"if_frontmost","app":{"windowsExe":"codex.exe","macosBundleId":"COM.OPENAI.CODEX"},"timeoutMs":5,)"
        R"("thenSteps":[{"type":"type_text","text":"then"}],"elseSteps":[{"type":"type_text","text":"else"}]},)"
        R"({"type":"wake_app","app":{"windowsExe":"Codex.exe","macosBundleId":"com.openai.codex"},"timeoutMs":5},)"
        R"({"type":"mouse_click","button":"left","clicks":2},{"type":"mouse_scroll","axis":"vertical","amount":-3},)"
        R"({"type":"mouse_scroll","axis":"horizontal","amount":1},)"
        R"({"type":"open_url","url":"https://example.com/{{date}}"},{"type":"screenshot"},{"type":"wait","millis":5}])");
    ASSERT_TRUE(desk.run(id));
    EXPECT_EQ(desk.keys(),
              (std::vector<std::string>{"down a", "up a", "type x2026-03-03", "type x2026-03-03", "type else",
                                        "pointer 1", "pointer 1", "pointer 4", "pointer 4", "pointer 4", "pointer 7"}));
    EXPECT_EQ(desk.calls, (std::vector<std::string>{"verify", "wake ChatGPT.exe", "open https://example.com/2026-03-03",
                                                    "screenshot", "wait 5"}));
}

TEST(KeyflowRunner, AFailedStepLetsGoOfTheHeldKeysNewestFirst) {
    RunnerDesk desk;
    const std::string id = desk.saved("[" + key_step("shift", "down") + "," + key_step("a", "down") +
                                      R"(,{"type":"ensure_input_method","inputSourceId":"pinyin","timeoutMs":5},)" +
                                      key_step("a", "up") + "," + key_step("Shift", "up") + "]");
    auto ran = desk.run(id);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "Fcitx 5 did not switch to input method pinyin");
    EXPECT_EQ(desk.calls, (std::vector<std::string>{"input method pinyin 5"}));
    EXPECT_EQ(desk.keys(), (std::vector<std::string>{"down Shift", "down a", "up a", "up Shift"}));
}

TEST(KeyflowRunner, ADownWhoseSendFailedIsStillLetGoOf) {
    RunnerDesk desk;
    const std::string id = desk.saved("[" + key_step("ctrl", "down") + "," + key_step("ctrl", "up") + "]");
    desk.failing_press = true;
    auto ran = desk.run(id);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "send key event: X11 display connection lost");
    EXPECT_EQ(desk.keys(), (std::vector<std::string>{"down Ctrl", "up Ctrl"}));
}

TEST(KeyflowRunner, AnAddressIsCheckedAgainOnceItsPlaceholdersAreFilled) {
    RunnerDesk desk;
    const std::string id = desk.saved(R"([{"type":"open_url","url":"{{date}}"}])");
    auto ran = desk.run(id);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "open_url url is invalid");
    EXPECT_TRUE(desk.calls.empty());
}

TEST(KeyflowRunner, APreflightSetsTheDeliveryAffixesSkipsMarkedTextAndDoesNotWaitForTheTrigger) {
    const std::string steps =
        R"j([{"type":"delivery_text_prefix","text":"/plan "},{"type":"delivery_text_suffix","text":" ({{time}})"},)j"
        R"({"type":"type_text","text":"typed","voicePreflight":"skip"},)"
        R"({"type":"send_system_hotkey","shortcut":"Ctrl+J","timeoutMs":5,"waitForTriggerRelease":true}])";
    struct Case {
        std::optional<bool> preflight;
        std::vector<std::string> calls;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"hotkey Ctrl+J waits"}, {"type typed"}},
        {false, {"prefix /plan ", "suffix  (09:05)", "hotkey Ctrl+J waits"}, {}},
        {true, {"prefix /plan ", "suffix  (09:05)", "hotkey Ctrl+J at once"}, {}},
    };
    for (const auto& c : cases) {
        RunnerDesk desk;
        const std::string id = desk.saved(steps);
        ASSERT_TRUE(desk.run(id, c.preflight));
        EXPECT_EQ(desk.calls, c.calls);
        EXPECT_EQ(desk.keys(), c.keys);
    }
}

TEST(KeyflowRunner, AMissingIdIsNamedAsGivenAndBuiltInsAreFoundToo) {
    RunnerDesk desk;
    auto ran = desk.run(" nothing ");
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "Keyflow not found:  nothing ");
    ASSERT_TRUE(desk.run(" builtin-ai-status "));
    EXPECT_EQ(desk.keys(), (std::vector<std::string>{"type /status"}));
}

// Each step that waits (a wait, a wake, a check of the application in front, the condition of a
// branch) is handed the run's stop and cut short by it; the run then lets go of its keys and goes
// no further, down no branch.
TEST(KeyflowRunner, AStepCutShortByTheStopEndsTheRunWithItsKeysLetGoOf) {
    const std::vector<std::string> waiting_steps = {
        R"({"type":"wait","millis":30000})",
        R"({"type":"wake_app","app":{"windowsExe":"slow.exe"},"timeoutMs":30000,"waitMs":30000})",
        R"({"type":"verify_frontmost","app":{"windowsExe":"slow.exe"},"timeoutMs":30000})",
        R"({"type":"if_frontmost","app":{"windowsExe":"slow.exe"},"timeoutMs":30000,)"
        R"("thenSteps":[{"type":"type_text","text":"then"}],"elseSteps":[{"type":"type_text","text":"else"}]})",
    };
    for (const auto& waiting : waiting_steps) {
        SCOPED_TRACE(waiting);
        RunnerDesk desk;
        const std::string id =
            desk.saved("[" + key_step("ctrl", "down") + "," + waiting + "," + key_step("ctrl", "up") + "]");
        auto stop = std::make_shared<KeyflowStop>();
        desk.cut_short_by = stop;
        auto runner = desk.runner();
        auto ran = testing_support::run_awaitable(runner.run_stoppable_keyflow(id, std::nullopt, stop));
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().message(), kKeyflowStopped);
        EXPECT_EQ(desk.keys(), (std::vector<std::string>{"down Ctrl", "up Ctrl"}));
    }
}

// Escape cancels only a run that never presses Escape itself, wherever the key stands.
TEST(KeyflowRunner, AKeyflowMayPressEscapeWhereverAStepOfItCouldSendIt) {
    const std::pair<std::string, bool> cases[] = {
        {"[" + key_step("a", "down") + R"(,{"type":"wait","millis":5},{"type":"type_text","text":"hello"},)" +
             key_step("a", "up") + "]",
         false},
        {"[" + key_step("Esc", "tap") + "]", true},
        {"[" + key_step("escape", "down") + "," + key_step("escape", "up") + "]", true},
        {R"([{"type":"repeat","count":2,"steps":[)" + key_step("ESC", "tap") + "]}]", true},
        {R"([{"type":"if_frontmost","app":{"windowsExe":"codex.exe"},"thenSteps":[],"elseSteps":[)" +
             key_step("esc", "tap") + "]}]",
         true},
        {R"([{"type":"send_system_hotkey","shortcut":"Ctrl+Escape"}])", true},
        {R"([{"type":"send_system_hotkey","shortcut":"Ctrl+S"}])", false},
        {R"([{"type":"ensure_input_method","inputSourceId":"pinyin"}])", true},
    };
    RunnerDesk desk;
    auto runner = desk.runner();
    for (const auto& [steps, may] : cases) {
        const std::string id = desk.saved(steps);
        ASSERT_FALSE(id.empty()) << steps;
        EXPECT_EQ(runner.keyflow_may_press_escape(id), may) << steps;
        EXPECT_EQ(runner.keyflow_name(id), std::optional<std::string>("test")) << steps;
    }
    EXPECT_TRUE(runner.keyflow_may_press_escape("no-such-keyflow"));
    EXPECT_EQ(runner.keyflow_name("no-such-keyflow"), std::nullopt);
}

TEST(KeyflowRunner, ARunDroppedMidStepLetsGoOfItsKeys) {
    RunnerDesk desk;
    const std::string id =
        desk.saved("[" + key_step("ctrl", "down") + "," + key_step("shift", "down") +
                   R"(,{"type":"wait","millis":1000},)" + key_step("shift", "up") + "," + key_step("ctrl", "up") + "]");
    {
        auto runner = desk.runner();
        boost::asio::io_context io;
        bool waiting = false;
        desk.on_wait = [&waiting] { waiting = true; };
        boost::asio::co_spawn(io, runner.run_keyflow(id, std::nullopt), boost::asio::detached);
        while (!waiting && io.run_one()) {
        }
        ASSERT_TRUE(waiting);
        io.poll();
        EXPECT_EQ(desk.keys(), (std::vector<std::string>{"down Ctrl", "down Shift"}));
        desk.endless.reset();
    }  // the loop goes away with the run still waiting: its frame is destroyed
    EXPECT_EQ(desk.keys(), (std::vector<std::string>{"up Shift", "up Ctrl"}));
}

}  // namespace
}  // namespace orvane::keyflows
