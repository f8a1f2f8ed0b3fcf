/*
 * Runs the hotkey and key-event senders against a recording synthesis, so that what would be typed
 * can be counted. The fixture lends each send a runtime, a gesture runtime and a journal that
 * every opened synthesis writes to. A test presses or releases a trigger, blocks until the send
 * has finished and then takes the journal; an empty journal shows that nothing went out. Taking
 * also empties the journal, so each count covers only the sends since the last take.
 */
#include "shortcut/system_send.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <thread>

#include "platform/testing/input_fakes.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::shortcut {
namespace {

using platform::fakes::InputEvent;

struct SystemSend : ::testing::Test {
    // One worker runs the send and one blocking thread runs the key-event job, so a job never
    // needs the worker that awaits it.
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    std::shared_ptr<platform::fakes::InputJournal> journal = std::make_shared<platform::fakes::InputJournal>();
    // No test advances this clock, and the gesture callback reads it through the fixture.
    std::chrono::steady_clock::time_point now{};
    GestureRuntime gestures{[this] { return now; }};
    // Each open returns a new synthesis on the same journal, and the lambda's copy of the pointer
    // keeps that journal alive. The sleep does nothing, so pauses made through it take no time.
    SystemInput input{
        .open = [j = journal]() -> Result<std::unique_ptr<platform::InputSynthesis>> {
            return std::make_unique<platform::fakes::RecordingInputSynthesis>(j);
        },
        .sleep = [](std::chrono::milliseconds) {},
        .held = nullptr,
    };

    // The key-event step's blocking jobs, run where the test's runtime runs them.
    BlockingJobRunner on_blocking = [this](std::function<Result<void>()> job) -> asio::awaitable<Result<void>> {
        auto task = asio::co_spawn(
            runtime.blocking_executor(), [job = std::move(job)]() -> asio::awaitable<Result<void>> { co_return job(); },
            asio::use_awaitable);
        co_return co_await std::move(task);
    };

    template <class A>
    Result<void> run(A awaitable) {
        // Blocks the test thread, so requests held as locals outlive the coroutine that refers to
        // them.
        return testing_support::run_awaitable_on(runtime.executor(), std::move(awaitable));
    }
};

TEST_F(SystemSend, ValidatesWaitsAndSends) {
    // Requests are named locals: GCC 12 destroys a braced temporary handed to a coroutine twice.
    const SystemHotkeyRequest blank{.shortcut = "  "};
    EXPECT_EQ(run(send_system_hotkey(runtime, input, gestures, blank)).error().message(), "Shortcut cannot be empty");
    const SystemKeyEventRequest no_key{.key = ""};
    EXPECT_EQ(run(send_system_key_event(on_blocking, input, no_key)).error().message(), "Key cannot be empty");
    // Opening is journalled too, so empty means that neither refused call opened a synthesis.
    EXPECT_TRUE(journal->take().empty());

    // A trigger still held past the time-out: nothing is sent.
    ASSERT_TRUE(gestures.gesture_press({"trigger", VoiceShortcutActivationMode::long_press, {}}));
    // Zero must give up on a held trigger just as 30 does, and not mean an endless wait.
    for (std::uint64_t timeout : {0u, 30u}) {
        const SystemHotkeyRequest request{
            .shortcut = "Ctrl+V", .wait_for_trigger_release = true, .timeout_ms = timeout};
        auto held = run(send_system_hotkey(runtime, input, gestures, request));
        EXPECT_EQ(held.error().message(), "Timed out waiting for shortcut trigger release");
    }
    EXPECT_TRUE(journal->take().empty());

    // Released: the wait ends at once and the combination goes out.
    ASSERT_TRUE(gestures.gesture_release({"trigger", VoiceShortcutActivationMode::long_press, {}}));
    const SystemHotkeyRequest paste{
        .shortcut = "Ctrl+V", .wait_for_trigger_release = true, .debounce_ms = 1, .timeout_ms = 0};
    // With the trigger up, a zero time-out does not fail the send.
    ASSERT_TRUE(run(send_system_hotkey(runtime, input, gestures, paste)));
    EXPECT_EQ(journal->take().size(), 6u);  // open, Ctrl down, V down, V up, Ctrl up, close
    const SystemKeyEventRequest enter{.key = "Enter", .event = KeyflowKeyEvent::Tap};
    ASSERT_TRUE(run(send_system_key_event(on_blocking, input, enter)));
    // The earlier take emptied the journal; otherwise this count would be 6 + 4 = 10.
    EXPECT_EQ(journal->take().size(), 4u);
}

// A stop ends the wait for the trigger's release, and the debounce after it, long before either
// runs out, and nothing is sent.
TEST_F(SystemSend, AStopEndsTheWaitBeforeAnythingIsSent) {
    // Written by the stopper thread while the send polls it, hence atomic.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stopped = true;
    });
    ASSERT_TRUE(gestures.gesture_press({"trigger", VoiceShortcutActivationMode::long_press, {}}));
    const SystemHotkeyRequest held{
        .shortcut = "Ctrl+V", .wait_for_trigger_release = true, .timeout_ms = 60'000, .stop_requested = [&] {
            return stopped.load();
        }};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(send_system_hotkey(runtime, input, gestures, held)).error().message(), kSystemHotkeyStopped);
    stopper.join();

    ASSERT_TRUE(gestures.gesture_release({"trigger", VoiceShortcutActivationMode::long_press, {}}));
    const SystemHotkeyRequest debounced{
        .shortcut = "Ctrl+V", .debounce_ms = 60'000, .stop_requested = [&] { return stopped.load(); }};
    // The flag is still set from the first half, so this send finds the stop already requested.
    EXPECT_EQ(run(send_system_hotkey(runtime, input, gestures, debounced)).error().message(), kSystemHotkeyStopped);
    // Either 60-second wait running to its end would break this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(journal->take().empty());
}

}  // namespace
}  // namespace orvane::shortcut
