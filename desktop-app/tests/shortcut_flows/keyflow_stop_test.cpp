// A keyflow stopped while one of its steps waits, through the program's own keyflow runner over
// the real pre-actions: real timers, the desktop's calls on a real blocking pool. The desktop here
// never answers on its own, so only the stop can end such a step before its 30 s bound.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "keyflows/library.hpp"
#include "shortcut_flows/flow_parts.hpp"
#include "shortcut/system_send.hpp"
#include "shortcut_flows/pre_actions.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/input_fakes.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::shortcut_flows {
namespace {

using namespace std::chrono_literals;
using platform::fakes::InputEvent;

// A desktop whose application never comes to the front: each check blocks until the test lets
// it go, and first tells the test it is under way.
class StuckDesktop final : public WorkflowDesktop {
public:
    std::function<void()> on_check;  // runs as a check begins, on the blocking pool

    Result<void> activate_app_checked(const desktop::DesktopAppIdentity&, const std::atomic<bool>& expired) override {
        add(expired.load() ? "activate expired" : "activate");
        if (expired.load()) return fail("activation abandoned: its step timed out");
        return {};
    }
    Result<void> verify_frontmost_with_retry(const desktop::DesktopAppIdentity&, const std::vector<std::string>&,
                                             std::uint64_t) override {
        add("check");
        if (on_check) on_check();
        std::unique_lock lock(mutex_);
        let_go_.wait(lock, [this] { return gone_; });
        return fail("Frontmost app mismatch: expected slow, got xterm");
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        gone_ = true;
        let_go_.notify_all();
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::condition_variable let_go_;
    bool gone_ = false;
    std::vector<std::string> calls_;
};

// A wake whose application comes to the front at once (its check passes), then its wait.
class ReadyDesktop final : public WorkflowDesktop {
public:
    Result<void> activate_app_checked(const desktop::DesktopAppIdentity&, const std::atomic<bool>&) override {
        return {};
    }
    Result<void> verify_frontmost_with_retry(const desktop::DesktopAppIdentity&, const std::vector<std::string>&,
                                             std::uint64_t) override {
        return {};
    }
};

struct StopDesk {
    asio::thread_pool pool{2};
    platform::fakes::TempDir dir;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
    std::shared_ptr<keyflows::KeyflowLibrary> library =
        std::make_shared<keyflows::KeyflowLibrary>(keyflows::KeyflowLibrary::Parts{
            .settings = settings, .now_ms = [] { return 1u; }, .new_id = keyflows::new_keyflow_id});
    std::shared_ptr<platform::fakes::InputJournal> journal = std::make_shared<platform::fakes::InputJournal>();
    std::mutex sleeps_mutex;
    std::vector<std::chrono::milliseconds> sleeps;  // each pause the steps took, in order
    std::function<void()> after_sleep;              // runs after each pause, on the run's thread
    // Last, so that a run that never ended is dropped first, while all it uses is still here.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);

    // The hotkey step's own sending, with the trigger's press the test makes.
    Runtime hotkey_runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    shortcut::GestureRuntime gestures{[] { return std::chrono::steady_clock::now(); }};
    shortcut::SystemInput hotkey_input() {
        shortcut::SystemInput input;
        input.open = [this]() -> Result<std::unique_ptr<platform::InputSynthesis>> {
            return std::make_unique<platform::fakes::RecordingInputSynthesis>(journal);
        };
        input.sleep = [](std::chrono::milliseconds) {};
        return input;
    }

    std::shared_ptr<keyflows::KeyflowRunner> runner(std::shared_ptr<WorkflowDesktop> desktop) {
        auto executor = io.get_executor();
        auto blocking = pool.get_executor();
        auto pre = std::make_shared<PreActions>(PreActions::Parts{
            .desktop = std::move(desktop),
            .within =
                [executor, blocking](BlockingStepJob job, std::chrono::milliseconds limit, StepStop stop) {
                    return run_blocking_step_within(executor, blocking, std::move(job), limit, std::move(stop));
                },
            .sleep = [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
                asio::steady_timer timer(io, d);
                co_await timer.async_wait(asio::use_awaitable);
                {
                    std::lock_guard lock(sleeps_mutex);
                    sleeps.push_back(d);
                }
                if (after_sleep) after_sleep();
            },
            .send_hotkey = [this](shortcut::SystemHotkeyRequest request) -> asio::awaitable<Result<void>> {
                co_return co_await shortcut::send_system_hotkey(hotkey_runtime, hotkey_input(), gestures,
                                                                std::move(request));
            },
        });
        shortcut::SystemInput input;
        input.open = [this]() -> Result<std::unique_ptr<platform::InputSynthesis>> {
            return std::make_unique<platform::fakes::RecordingInputSynthesis>(journal);
        };
        input.sleep = [](std::chrono::milliseconds) {};
        input.held = std::make_shared<shortcut::HeldKeys>([] { return std::chrono::steady_clock::now(); });
        return make_keyflow_runner(executor, blocking, std::move(pre), library, nullptr, nullptr, std::move(input));
    }

    std::string saved(const std::string& steps_json) {
        auto steps = json::from_value<std::vector<keyflows::KeyflowStep>>(nlohmann::json::parse(steps_json),
                                                                          keyflows::kStoredKeyflowReadOptions);
        EXPECT_TRUE(steps) << (steps ? "" : steps.error().message());
        auto created = library->create_keyflow("stuck", "", std::nullopt, std::move(*steps));
        EXPECT_TRUE(created) << (created ? "" : created.error().message);
        return created ? created->id : "";
    }

    // Runs the keyflow on the loop until it ends, for at most `bound` (far below the steps' own).
    std::optional<Result<void>> run(keyflows::KeyflowRunner& keyflows, const std::string& id,
                                    std::shared_ptr<keyflows::KeyflowStop> stop, std::chrono::seconds bound) {
        std::optional<Result<void>> outcome;
        auto body = [&]() -> asio::awaitable<void> {
            outcome = co_await keyflows.run_stoppable_keyflow(id, std::nullopt, stop);
        };
        asio::co_spawn(io, body(), [](std::exception_ptr) {});
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!outcome && std::chrono::steady_clock::now() < until) io.run_for(10ms);
        return outcome;
    }

    // The presses and releases and the typed texts.
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const auto& e : journal->take()) {
            if (e.kind == InputEvent::Kind::Type) out.push_back("type " + e.text);
            if (e.kind != InputEvent::Kind::Press && e.kind != InputEvent::Kind::Release) continue;
            const auto* named = std::get_if<platform::SyntheticKeyName>(&*e.key);
            const std::string name = named && *named == platform::SyntheticKeyName::ControlLeft ? "Ctrl" : "other";
            out.push_back((e.kind == InputEvent::Kind::Press ? "down " : "up ") + name);
        }
        return out;
    }
};

std::string held_around(const std::string& step) {
    return R"([{"type":"key_event","key":"ctrl","event":"down"},)" + step +
           R"(,{"type":"key_event","key":"ctrl","event":"up"},{"type":"type_text","text":"after"}])";
}

// A check of the application in front that would block for its whole bound: the wake's own check,
// a verify step, the condition of a branch. The stop ends the run while the check is still under
// way; Ctrl is let go of, no branch types, and the check that ends afterwards acts on nothing.
TEST(KeyflowStop, AStopEndsAStepStillWaitingForTheApplicationInFront) {
    const std::vector<std::string> checks = {
        R"({"type":"wake_app","app":{"displayName":"slow","windowsExe":"slow.exe"},"timeoutMs":30000})",
        R"({"type":"verify_frontmost","app":{"displayName":"slow","windowsExe":"slow.exe"},"timeoutMs":30000})",
        R"({"type":"if_frontmost","app":{"displayName":"slow","windowsExe":"slow.exe"},"timeoutMs":30000,)"
        R"("thenSteps":[{"type":"type_text","text":"then"}],"elseSteps":[{"type":"type_text","text":"else"}]})",
    };
    for (const auto& check : checks) {
        SCOPED_TRACE(check);
        StopDesk desk;
        auto desktop = std::make_shared<StuckDesktop>();
        auto stop = std::make_shared<keyflows::KeyflowStop>();
        desktop->on_check = [stop] { stop->request(); };
        auto runner = desk.runner(desktop);
        const std::string id = desk.saved(held_around(check));

        // The check is let go of however the test ends, or the pool could never be joined.
        const std::shared_ptr<void> let_go(nullptr, [desktop](void*) { desktop->let_go(); });
        auto ran = desk.run(*runner, id, stop, 10s);
        ASSERT_TRUE(ran) << "the run waited for the check's own bound";
        ASSERT_FALSE(*ran);
        EXPECT_EQ(ran->error().message(), keyflows::kKeyflowStopped);
        EXPECT_EQ(desk.keys(), (std::vector<std::string>{"down Ctrl", "up Ctrl"}));

        desktop->let_go();
        desk.pool.wait();
        desk.io.run_for(200ms);
        EXPECT_TRUE(desk.keys().empty()) << "nothing is pressed or typed after the stop";
        EXPECT_EQ(desktop->calls().back(), "check");
    }
}

// A wait, alone or after a wake, taken in slices: the stop ends it at the end of the slice it came
// in, not after the 30 s asked for, and the keys are let go of.
TEST(KeyflowStop, AStopEndsAWaitWithinTheSliceItCameIn) {
    const std::vector<std::string> waits = {
        R"({"type":"wait","millis":30000})",
        R"({"type":"wake_app","app":{"displayName":"ready","windowsExe":"ready.exe"},"timeoutMs":30000,)"
        R"("waitMs":30000})",
    };
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait);
        StopDesk desk;
        auto stop = std::make_shared<keyflows::KeyflowStop>();
        int slices = 0;
        desk.after_sleep = [&] {
            if (++slices == 3) stop->request();
        };
        auto runner = desk.runner(std::make_shared<ReadyDesktop>());
        const std::string id = desk.saved(held_around(wait));

        auto ran = desk.run(*runner, id, stop, 10s);
        ASSERT_TRUE(ran) << "the run waited out the whole wait";
        ASSERT_FALSE(*ran);
        EXPECT_EQ(ran->error().message(), keyflows::kKeyflowStopped);
        EXPECT_EQ(desk.sleeps, (std::vector<std::chrono::milliseconds>{kStopSlice, kStopSlice, kStopSlice}));
        EXPECT_EQ(desk.keys(), (std::vector<std::string>{"down Ctrl", "up Ctrl"}));
        desk.io.run_for(200ms);
        EXPECT_TRUE(desk.keys().empty()) << "nothing is pressed or typed after the stop";
    }
}

// A hotkey step waiting for the trigger that is still held (up to its half-minute bound): the stop
// ends it within a slice, Ctrl is let go of, and the hotkey is never sent.
TEST(KeyflowStop, AStopEndsAHotkeyStillWaitingForTheTriggersRelease) {
    StopDesk desk;
    ASSERT_TRUE(desk.gestures.gesture_press({"trigger", shortcut::VoiceShortcutActivationMode::long_press, {}}));
    auto stop = std::make_shared<keyflows::KeyflowStop>();
    auto runner = desk.runner(std::make_shared<ReadyDesktop>());
    const std::string id = desk.saved(held_around(
        R"({"type":"send_system_hotkey","shortcut":"Ctrl+V","waitForTriggerRelease":true,"timeoutMs":30000})"));
    std::thread stopper([stop] {
        std::this_thread::sleep_for(100ms);
        stop->request();
    });
    auto ran = desk.run(*runner, id, stop, 10s);
    stopper.join();
    ASSERT_TRUE(ran) << "the run waited for the trigger's release";
    ASSERT_FALSE(*ran);
    EXPECT_EQ(ran->error().message(), keyflows::kKeyflowStopped);
    EXPECT_EQ(desk.keys(), (std::vector<std::string>{"down Ctrl", "up Ctrl"}));
    ASSERT_TRUE(desk.gestures.gesture_release({"trigger", shortcut::VoiceShortcutActivationMode::long_press, {}}));
    desk.io.run_for(200ms);
    EXPECT_TRUE(desk.keys().empty()) << "nothing is pressed or typed after the stop";
}

}  // namespace
}  // namespace orvane::shortcut_flows
