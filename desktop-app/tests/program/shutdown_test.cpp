/*
 * Checks the order in which run_exit_tasks stops the program's services and that a Codex connector
 * which never finishes cannot hold it up. The fakes write a line into one shared Steps list as
 * they are called, and each test compares that list with the expected order once run_exit_tasks
 * has returned. The fakes keep a reference to the list, so each test declares it before the tasks
 * that use it.
 */
#include "program/shutdown.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <vector>

namespace orvane::app {
namespace {

struct Steps {
    std::mutex mutex;
    std::vector<std::string> order;
    void add(std::string step) {
        // A connector's coroutine may add its step from a runtime worker while other steps come
        // from another thread, so the list grows under the lock.
        std::lock_guard lock(mutex);
        order.push_back(std::move(step));
    }
};

class RecordingRemap final : public SoftwareRemapRuntime {
public:
    explicit RecordingRemap(Steps& steps) : steps_(steps) {}
    void stop_software_remap_runtime() override { steps_.add("remap stopped"); }

private:
    Steps& steps_;
};

// A Codex connector that takes the request and never finishes it.
class DeafCodex final : public CodexRuntimeShutdown {
public:
    explicit DeafCodex(Steps& steps) : steps_(steps) {}
    boost::asio::awaitable<void> shutdown_codex_runtime() override {
        steps_.add("codex asked");
        // An expiry of time_point::max() does not arrive, so the coroutine stays suspended here
        // unless the wait is cancelled or the coroutine is destroyed.
        boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                        boost::asio::steady_timer::time_point::max());
        co_await never.async_wait(boost::asio::use_awaitable);
    }

private:
    Steps& steps_;
};

class PromptCodex final : public CodexRuntimeShutdown {
public:
    explicit PromptCodex(Steps& steps) : steps_(steps) {}
    boost::asio::awaitable<void> shutdown_codex_runtime() override {
        steps_.add("codex stopped");
        // With no co_await in the body, this co_return is what makes the function a coroutine.
        co_return;
    }

private:
    Steps& steps_;
};

class RecordingKeyboardAudio final : public surfaces::KeyboardAudioSupervision {
public:
    explicit RecordingKeyboardAudio(Steps& steps) : steps_(steps) {}
    void stop_keyboard_audio_supervisor(std::chrono::milliseconds bound) override {
        // The bound goes into the recorded text, so comparing the steps also checks the value the
        // caller passed.
        steps_.add("keyboard audio stopped within " + std::to_string(bound.count()) + " ms");
    }

private:
    Steps& steps_;
};

TEST(ExitTasks, TheKeyboardSupervisorStopsAfterCodex) {
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    StateRegistry registry;
    Steps steps;
    ExitTasks tasks{std::make_shared<RecordingRemap>(steps), std::make_shared<PromptCodex>(steps)};
    tasks.keyboard_audio = std::make_shared<RecordingKeyboardAudio>(steps);
    run_exit_tasks(tasks, registry, runtime);
    // The test sets no bound of its own, so the 5000 ms comes from the code under test.
    EXPECT_EQ(steps.order,
              (std::vector<std::string>{"remap stopped", "codex stopped", "keyboard audio stopped within 5000 ms"}));
    runtime.stop();
}

TEST(ExitTasks, TheRemapStopsFirstAndACodexThatIgnoresShutdownDoesNotHoldTheExit) {
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    StateRegistry registry;
    Steps steps;
    // The bound is the test's own, short, so that the exit visibly goes on without the connector.
    run_exit_tasks(ExitTasks{std::make_shared<RecordingRemap>(steps), std::make_shared<DeafCodex>(steps),
                             std::chrono::milliseconds(50)},
                   registry, runtime);
    // DeafCodex records nothing after "codex asked", so the list is complete although its
    // coroutine has not finished.
    EXPECT_EQ(steps.order, (std::vector<std::string>{"remap stopped", "codex asked"}));
    runtime.stop();
}

TEST(ExitTasks, AConnectorThatStopsIsWaitedFor) {
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    StateRegistry registry;
    Steps steps;
    // No bound is given here, so the default of ExitTasks applies.
    run_exit_tasks(ExitTasks{std::make_shared<RecordingRemap>(steps), std::make_shared<PromptCodex>(steps)}, registry,
                   runtime);
    EXPECT_EQ(steps.order, (std::vector<std::string>{"remap stopped", "codex stopped"}));
    runtime.stop();
}

}  // namespace
}  // namespace orvane::app
