/*
 * Checks how the keyboard microphone is opened, re-prepared after a failure, recovered when its
 * source is gone and repaired in the background, down to the program's exit. A rig joins the code
 * under test to scripted device management and a virtual clock, so that long waits pass at once
 * and can be compared exactly. A test arranges the peers' answers, runs the coroutine on the rig's
 * runtime, then compares the returned text, the counts of peer calls and the captured log.
 * Dropping an opened input starts a repair that still uses the rig, so it must be waited for
 * before the rig ends.
 */
#include "keyboard/voice_microphone.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <future>

#include "base/runtime.hpp"
#include "keyboard/audio_discovery.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::voice_keyboard {
namespace {

using namespace std::chrono_literals;
using keyboard::Rx83154AudioError;
using keyboard::Rx83154FailureKind;
using keyboard::Rx83154RecoveryAction;
using testing_support::LogCapture;
using Cancel = std::shared_ptr<std::atomic<bool>>;

// Virtual time: each sleep passes at once and moves the clock on by its length.
class VirtualMicClock final : public PresenceClock {
public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Code that measures its own wait sees exactly the length it asked for. The cancellation token
    // is not looked at: a sleep here is never cut short, and a test that wants a cancel sets its
    // flag from the hook.
    asio::awaitable<void> sleep_for(duration d, const async::CancellationToken&) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            now_ += d;
            sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
            // Copied under the lock but called after it is given back, because a hook may call
            // now(), which takes the same non-recursive mutex.
            hook = on_sleep;
        }
        if (hook) hook();
        // Posting makes the sleep a real suspension point, so other work queued on a runtime with
        // one worker gets its turn between two sleeps of a waiting loop.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    void advance(duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // Runs at each sleep after the clock has moved, so now() inside it gives the end of that
    // sleep. Tests assign it without the mutex, so it has to be set before the work starts.
    std::function<void()> on_sleep;

private:
    mutable std::mutex mutex_;
    // Time does not start at zero, so tests save now() first and compare differences from it.
    time_point now_{std::chrono::hours(3)};
    std::vector<std::chrono::milliseconds> sleeps_;
};

class SilentPcmInput final : public KeyboardPcmInput {
public:
    std::expected<std::optional<std::vector<float>>, Rx83154AudioError> receive() override {
        // Success holding an empty optional: no samples, but no error either, so a reader has no
        // failure to react to.
        return std::optional<std::vector<float>>{};
    }
    void release_capture() override {}
};

using Activation = std::expected<std::unique_ptr<KeyboardPcmInput>, Rx83154AudioError>;

// The text given here occurs in none of the expected results. Those are compared whole, so a
// diagnostic that found its way into the returned message would fail the test.
Rx83154AudioError detailed_mic_error(Rx83154FailureKind kind, Rx83154RecoveryAction recovery) {
    return Rx83154AudioError::with_text(kind, recovery, false, "diagnostic only");
}
// The failure that leads into the re-preparation loop. Its kind gives the text "keyboard
// microphone is unavailable", with which the loop's failures begin.
Rx83154AudioError reprepare_error() {
    return detailed_mic_error(Rx83154FailureKind::DeviceUnavailable, Rx83154RecoveryAction::ReprepareSameDevice);
}

// The keyboard's device management as a script: each opening takes the next answer; readiness,
// releases and resyncs are asked of functions the test sets.
class ScriptedMicrophonePeers final : public KeyboardMicrophonePeers {
public:
    // The clock is held by reference and must outlive the peers.
    explicit ScriptedMicrophonePeers(VirtualMicClock& clock) : clock_(clock) {}

    // Taken from the front, one for each opening. An opening beyond the end of the script is
    // answered with not_ready, so an empty script stands for a source that never opens.
    std::deque<std::function<Activation()>> openings;
    // Nothing is ready by default, so a recovery has to release, discover and wait unless the test
    // replaces this.
    std::function<bool(const KeyboardMicrophoneIdentity&)> ready = [](const auto&) { return false; };
    std::function<Result<bool>()> release = [] { return Result<bool>(true); };
    std::function<Result<void>()> resync = [] { return Result<void>(); };
    // What a recovery finds beside the identity it was asked for. While it is empty, an attempt
    // ends with "discovery found no unique verified keyboard microphone".
    std::optional<KeyboardMicrophoneIdentity> preference;

    std::vector<std::string> opened;  // peripheral UUIDs, in order
    std::vector<PresenceClock::time_point> resyncs;
    int releases = 0;

    asio::awaitable<Activation> activate_prepared_keyboard_subscription(KeyboardMicrophoneIdentity identity,
                                                                        Cancel) override {
        // Noted before the script is looked at, so an opening that finds no answer left is counted
        // too.
        opened.push_back(identity.peripheral_uuid);
        if (openings.empty()) co_return Activation(std::unexpected(Rx83154AudioError::not_ready()));
        auto next = std::move(openings.front());
        openings.pop_front();
        co_return next();
    }
    asio::awaitable<async::AsyncMutex::Guard> lock_keyboard_audio_registry() override {
        // The mutex that lock_is_free() tries, which lets a test see whether a recovery gave its
        // transaction lock back.
        auto guard = co_await lock_.lock();
        co_return std::move(*guard);
    }
    asio::awaitable<bool> has_reusable_keyboard_audio_subscription(KeyboardMicrophoneIdentity identity) override {
        co_return ready(identity);
    }
    asio::awaitable<Result<bool>> release_unhealthy_keyboard_audio_subscription(KeyboardMicrophoneIdentity) override {
        ++releases;
        co_return release();
    }
    asio::awaitable<Result<void>> resync_keyboard_audio_routing() override {
        // Noted before the scripted function runs, so that function finds its own attempt in the
        // list: during the third call resyncs.size() is already 3.
        resyncs.push_back(clock_.now());
        co_return resync();
    }
    asio::awaitable<Result<std::size_t>> discover_orvane_devices() override { co_return std::size_t{0}; }
    std::optional<KeyboardMicrophoneIdentity> effective_keyboard_microphone() override { return preference; }

    bool lock_is_free() {
        // A guard won here is given back on return, so asking does not change the state of the
        // mutex.
        auto guard = lock_.try_lock();
        return guard.has_value();
    }

private:
    VirtualMicClock& clock_;
    async::AsyncMutex lock_;
};

const KeyboardMicrophoneIdentity kVoiceKeyboard{"rx-1", "DC:2C:26:01:02:03", "fff0"};

// The order of the members matters: the context is built from the runtime, the clock, the peers
// and the repairs, and the peers refer to the clock. Destruction runs the other way, so the peers
// are let go before their clock.
struct MicrophoneRig {
    LogCapture log{log::Level::debug};
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    VirtualMicClock clock;
    std::shared_ptr<ScriptedMicrophonePeers> peers = std::make_shared<ScriptedMicrophonePeers>(clock);
    std::shared_ptr<KeyboardSourceRepairs> repairs = std::make_shared<KeyboardSourceRepairs>();
    MicrophoneContextPtr context = std::make_shared<const KeyboardMicrophoneContext>(
        KeyboardMicrophoneContext{.runtime = runtime, .peers = peers, .clock = clock, .repairs = repairs});
    Cancel cancel = std::make_shared<std::atomic<bool>>(false);

    template <class T>
    T run(asio::awaitable<T> work) {
        return testing_support::run_awaitable_on(runtime.executor(), std::move(work));
    }
    // Starts at the re-preparation loop, as if an opening had just failed with the triggering
    // error. The deadline lies in virtual time, and attempts_used tells the loop how many openings
    // were made before it.
    std::expected<OpenedInput, std::string> activate(std::chrono::milliseconds budget, std::uint32_t attempts_used,
                                                     Rx83154AudioError triggering = reprepare_error()) {
        return run(activate_keyboard_microphone(context, kVoiceKeyboard, clock.now() + budget, std::move(triggering),
                                                cancel, attempts_used, false));
    }
    // Takes the voice input's whole path, the first opening included, whereas activate() begins
    // after that opening has failed.
    std::expected<std::unique_ptr<voice_input::KeyboardMicrophoneInput>, std::string> open() {
        VoiceKeyboardMicrophone microphone(context);
        return run(microphone.open_keyboard_microphone(kVoiceKeyboard, cancel));
    }
    static std::size_t count(std::string_view prefix) { return LogCapture::starting_with(prefix).size(); }
    // A failed ASSERT_TRUE returns from this helper alone: the failure is recorded and the calling
    // test goes on.
    void settle_repairs() {
        ASSERT_TRUE(testing_support::eventually([&] { return repairs->running() == 0; }));
    }
};

// Keeps its own copy of the error and builds a fresh result from it at each call.
std::function<Activation()> opening_fails_with(Rx83154AudioError error) {
    return [error] { return Activation(std::unexpected(error)); };
}
// The input is made when the opening is answered, not when it is scripted, because std::function
// needs a copyable callable and a lambda that holds a unique_ptr is not one.
std::function<Activation()> opening_succeeds() {
    return [] { return Activation(std::make_unique<SilentPcmInput>()); };
}

// The count of this line tells a loop that ran out of time or passes from one ended by the
// recovery action or by a cancel.
constexpr std::string_view kBudgetSpent = "[VoiceInput] Keyboard microphone activation budget spent";
constexpr std::string_view kRetryFailed = "device unavailable; keyboard microphone activation retry failed";

// The re-preparation loop's budgets and the recovery actions of a failed re-opening.
TEST(ActivateKeyboardMicrophone, BudgetsAndRecoveryActions) {
    // The triggering failure lies before the loop, so openings counts the re-openings alone. The
    // source is released once when the budget is spent or the failure asks for
    // ReleaseSubscription, and not at all for None or a unit variant.
    struct Case {
        const char* name;
        std::chrono::milliseconds budget;
        std::uint32_t attempts_used;
        std::vector<Rx83154AudioError> reopenings;
        std::string result;
        std::size_t openings;
        int releases;
        bool budget_spent;
    };
    // Busy has a text of its own, "keyboard microphone is already in use", yet the row expects
    // "unavailable": the loop reports the failure it was entered with, not that of the last
    // re-opening.
    const auto busy = detailed_mic_error(Rx83154FailureKind::Busy, Rx83154RecoveryAction::None);
    const auto released =
        detailed_mic_error(Rx83154FailureKind::StreamInterrupted, Rx83154RecoveryAction::ReleaseSubscription);
    const std::string unavailable = "keyboard microphone is unavailable";
    // Three openings are allowed in all: with 1 used two passes follow, with 2 used one. Those two
    // rows script one answer more than the passes expected, so it is the limit and not an empty
    // script that ends them. With 1.9 s left one re-opening is still made, but no second one.
    const Case cases[] = {
        {"1.9 s left ends the loop",
         1900ms,
         1,
         {reprepare_error()},
         unavailable + "; keyboard microphone activation retry failed",
         1,
         1,
         true},
        {"attempts_used 1 gives two passes",
         12s,
         1,
         {reprepare_error(), reprepare_error(), reprepare_error()},
         unavailable + "; keyboard microphone activation retry failed",
         2,
         1,
         true},
        {"attempts_used 2 gives one pass",
         12s,
         2,
         {reprepare_error(), reprepare_error()},
         unavailable + "; keyboard microphone activation retry failed",
         1,
         1,
         true},
        {"recovery None", 12s, 1, {busy}, unavailable + "; keyboard microphone activation retry failed", 1, 0, false},
        {"a unit variant",
         12s,
         1,
         {Rx83154AudioError::activation_failed()},
         unavailable + "; keyboard microphone activation retry failed",
         1,
         0,
         false},
        {"ReleaseSubscription",
         12s,
         1,
         {released},
         unavailable + "; keyboard microphone activation retry failed",
         1,
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneRig rig;
        rig.peers->ready = [](const auto&) { return true; };  // each revalidation finds it at once
        for (const auto& e : c.reopenings) rig.peers->openings.push_back(opening_fails_with(e));
        auto result = rig.activate(c.budget, c.attempts_used);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.result);
        EXPECT_EQ(rig.peers->opened.size(), c.openings);
        EXPECT_EQ(rig.peers->releases, c.releases);
        EXPECT_EQ(MicrophoneRig::count(kBudgetSpent), c.budget_spent ? 1u : 0u);
    }
}

TEST(ActivateKeyboardMicrophone, ReleaseOutcomesAndRecoveryFailure) {
    // The release answers true when it let a source go, false when there was none, or an error. An
    // empty log means that the row checks no line.
    struct Case {
        const char* name;
        std::function<Result<bool>()> release;
        bool ready;
        std::string result;
        std::string_view log;
    };
    const std::string unavailable = "keyboard microphone is unavailable";
    // A source already absent counts as released: the result equals the first row's and the log
    // alone tells the difference. A failed release adds its own part to the result, while its
    // cause, such as "stop failed", is expected in the log.
    const Case cases[] = {
        {"released", [] { return Result<bool>(true); }, true,
         unavailable + "; keyboard microphone activation retry failed", ""},
        {"already absent", [] { return Result<bool>(false); }, true,
         unavailable + "; keyboard microphone activation retry failed",
         "[VoiceInput] Failed retry source was already absent device_id=rx-1"},
        {"release fails", [] { return Result<bool>(fail("stop failed")); }, true,
         unavailable + "; keyboard microphone activation retry failed; keyboard microphone release failed",
         "[VoiceInput] Failed to release keyboard microphone after activation retry: stop failed"},
        {"recovery fails", [] { return Result<bool>(fail("teardown stuck")); }, false,
         unavailable + "; keyboard microphone recovery failed",
         "[VoiceInput] Keyboard microphone source recovery failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneRig rig;
        const bool ready = c.ready;
        // Where ready is false, the source has to be recovered before it can be opened again. That
        // recovery begins with the failing release, so the result ends in "recovery failed" and
        // not in "retry failed".
        rig.peers->ready = [ready](const auto&) { return ready; };
        rig.peers->release = c.release;
        rig.peers->openings.push_back(opening_fails_with(
            detailed_mic_error(Rx83154FailureKind::StreamInterrupted, Rx83154RecoveryAction::ReleaseSubscription)));
        auto result = rig.activate(12s, 1);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.result);
        if (!c.log.empty()) {
            EXPECT_EQ(MicrophoneRig::count(c.log), 1u);
        }
    }
}

// The result must be the cancel text alone, without the triggering error in front of it.
TEST(ActivateKeyboardMicrophone, ACancelAtAnyCheckEndsIt) {
    struct Case {
        const char* name;
        std::function<void(MicrophoneRig&)> arrange;
    };
    const Case cases[] = {
        {"before the revalidation", [](MicrophoneRig& rig) { rig.cancel->store(true); }},
        {"during the re-opening",
         [](MicrophoneRig& rig) {
             // The answer is a failure that would normally get another pass, with time and passes
             // left. The flag set beside it must win, or the loop would go round again.
             rig.peers->openings.push_back([cancel = rig.cancel] {
                 cancel->store(true);
                 return Activation(std::unexpected(reprepare_error()));
             });
         }},
        {"while the recovery waits",
         [](MicrophoneRig& rig) {
             rig.peers->ready = [](const auto&) { return false; };
             // Set from the hook, so that the recovery has passed its earlier checks and is
             // already waiting when the cancel comes.
             rig.clock.on_sleep = [cancel = rig.cancel] { cancel->store(true); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneRig rig;
        rig.peers->ready = [](const auto&) { return true; };
        // Comes after the default of a ready source, so that a case can replace it, as the last
        // one does.
        c.arrange(rig);
        auto result = rig.activate(12s, 1);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "keyboard microphone activation cancelled");
        EXPECT_EQ(MicrophoneRig::count(kBudgetSpent), 0u);
    }
}

// A recovery that finds the keyboard under a new peripheral UUID goes on with it.
TEST(ActivateKeyboardMicrophone, ARefreshedIdentityIsOpenedAndItsChangeLogged) {
    MicrophoneRig rig;
    const KeyboardMicrophoneIdentity moved{"rx-1", "DC:2C:26:0A:0B:0C", "FFF0"};
    rig.peers->preference = moved;
    // Readiness is granted to the new UUID alone, so the recovery has to take it from the
    // preference. An opening under the old UUID would show in the opened list.
    rig.peers->ready = [&](const KeyboardMicrophoneIdentity& id) {
        return id.peripheral_uuid == moved.peripheral_uuid;
    };
    rig.peers->openings.push_back(opening_succeeds());
    auto result = rig.activate(12s, 1);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(rig.peers->opened, std::vector<std::string>{moved.peripheral_uuid});
    EXPECT_EQ((*result)->identity().peripheral_uuid, moved.peripheral_uuid);
    EXPECT_EQ(
        LogCapture::starting_with("[VoiceInput] Keyboard microphone identity changed during prepared-source repair"),
        std::vector<std::string>{"[VoiceInput] Keyboard microphone identity changed during prepared-source repair "
                                 "previous_peripheral_uuid=DC:2C:26:01:02:03 "
                                 "refreshed_peripheral_uuid=DC:2C:26:0A:0B:0C"});
    result->reset();
    rig.settle_repairs();
}

// What was found is returned whole even when it counts as unchanged: rx-2 takes the place of rx-1
// without a log line. Finding nothing is an error, not a reason to go on with the old identity.
TEST(AcceptRecoveredKeyboardMicrophone, TakesWhatWasFoundAndLogsOnlyAChange) {
    LogCapture log(log::Level::info);
    EXPECT_EQ(accept_recovered_keyboard_microphone(kVoiceKeyboard, std::nullopt).error(),
              "discovery found no unique verified keyboard microphone");
    // Letter case and the device id are no change.
    auto same = accept_recovered_keyboard_microphone(kVoiceKeyboard,
                                                     KeyboardMicrophoneIdentity{"rx-2", "dc:2c:26:01:02:03", "FFF0"});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->device_id, "rx-2");
    EXPECT_TRUE(LogCapture::lines().empty());
    auto moved =
        accept_recovered_keyboard_microphone(kVoiceKeyboard, KeyboardMicrophoneIdentity{"rx-1", "AA:BB", "fff0"});
    ASSERT_TRUE(moved);
    EXPECT_EQ(LogCapture::starting_with("[VoiceInput] Keyboard microphone identity changed during recovery"),
              std::vector<std::string>{"[VoiceInput] Keyboard microphone identity changed during recovery "
                                       "previous_peripheral_uuid=DC:2C:26:01:02:03 refreshed_peripheral_uuid=AA:BB"});
}

// The registry matches a retained subscription by the device id byte for byte and the UUIDs by the
// voice input's own rule (beside its table of that rule).
TEST(VoiceInputMicrophoneRule, TheRegistryMatchesTheDeviceExactlyAndTheUuidsByTheVoiceRule) {
    struct Row {
        keyboard::AudioDeviceIdentity retained;
        KeyboardMicrophoneIdentity asked;
        bool matches;
    };
    // The first row differs in letter case in both UUIDs and still matches. The others change one
    // field each: the case of the device id, a trailing space in the peripheral UUID, which the
    // rule does not trim, and another service UUID.
    const Row rows[] = {
        {{"rx-1", "/dev/hidraw1", "DC:2C:26:01:02:03", "FFF0"}, {"rx-1", "dc:2c:26:01:02:03", "fff0"}, true},
        {{"rx-1", "/dev/hidraw1", "DC:2C:26:01:02:03", "FFF0"}, {"RX-1", "DC:2C:26:01:02:03", "FFF0"}, false},
        {{"rx-1", "/dev/hidraw1", "DC:2C:26:01:02:03", "FFF0"}, {"rx-1", "DC:2C:26:01:02:03 ", "FFF0"}, false},
        {{"rx-1", "/dev/hidraw1", "DC:2C:26:01:02:03", "FFF0"}, {"rx-1", "DC:2C:26:01:02:03", "FFF1"}, false},
    };
    const auto rule = voice_input_microphone_rule();
    for (const auto& row : rows) {
        EXPECT_EQ(row.retained.matches(row.asked.device_id, row.asked.peripheral_uuid, row.asked.service_uuid, rule),
                  row.matches)
            << row.asked.device_id << " " << row.asked.peripheral_uuid << " " << row.asked.service_uuid;
    }
}

// ---- the source recovery ------------------------------------------------------------------------

std::vector<std::string> mic_lines_of(std::string_view prefix) { return LogCapture::starting_with(prefix); }

// A keyboard that stays away: attempts start at 0 s, 0.5 s and so on, never closer; the cancel is
// looked at every 20 ms; at 9 s the repair ends with the timeout after its 19th attempt.
TEST(RepairKeyboardMicrophoneSource, AKeyboardThatStaysAwayIsTriedEvery500MsUntilNineSeconds) {
    MicrophoneRig rig;
    // Saved before the start, because the repair runs in the background and moves the clock as
    // soon as it sleeps.
    const auto start = rig.clock.now();
    start_keyboard_source_repair(rig.context, kVoiceKeyboard, "flow_terminal_release");
    rig.settle_repairs();
    // One attempt at once and one after each of 18 pauses: 18 x 500 ms = 9000 ms, so the last
    // attempt starts at the deadline itself.
    ASSERT_EQ(rig.peers->resyncs.size(), 19u);
    for (std::size_t i = 0; i < rig.peers->resyncs.size(); ++i) {
        // Exact equality is possible because virtual time moves by sleeps alone. It also shows
        // that the short sleeps of a pause add up to 500 ms without drift.
        EXPECT_EQ(rig.peers->resyncs[i] - start, std::chrono::milliseconds(500 * i)) << i;
    }
    // One long sleep would keep the attempts on time as well, but a cancel would then go unnoticed
    // until its end.
    for (const auto sleep : rig.clock.sleeps()) EXPECT_LE(sleep, 20ms);
    EXPECT_EQ(
        mic_lines_of("[VoiceInput] Proactive RX83154 source repair started"),
        std::vector<std::string>{"[VoiceInput] Proactive RX83154 source repair started "
                                 "trigger=flow_terminal_release device_id=rx-1 peripheral_uuid=DC:2C:26:01:02:03"});
    EXPECT_EQ(mic_lines_of("[VoiceInput] Proactive RX83154 source repair completed"),
              std::vector<std::string>{
                  "[VoiceInput] Proactive RX83154 source repair completed ready=false trigger=flow_terminal_release "
                  "device_id=rx-1 peripheral_uuid=DC:2C:26:01:02:03 error=keyboard microphone reconnect timed out "
                  "after 9.0s waiting for peripheral_uuid=DC:2C:26:01:02:03 service_uuid=fff0 attempts=19; "
                  "last=discovery found no unique verified keyboard microphone"});
    // The source is released once for the whole repair, not once for each attempt.
    EXPECT_EQ(rig.peers->releases, 1);
}

TEST(RepairKeyboardMicrophoneSource, ARepairOfAReadySourceSaysNothingAndDoesNothing) {
    MicrophoneRig rig;
    rig.peers->ready = [](const auto&) { return true; };
    start_keyboard_source_repair(rig.context, kVoiceKeyboard, "flow_terminal_release");
    rig.settle_repairs();
    // The log is captured from debug level up, so a quiet line of the repair would be caught too.
    // Lines with another prefix are let through.
    for (const auto& [level, line] : LogCapture::lines()) EXPECT_FALSE(line.starts_with("[VoiceInput]")) << line;
    EXPECT_EQ(rig.peers->releases, 0);
    EXPECT_TRUE(rig.peers->resyncs.empty());
}

// A repair that brings the keyboard back, under another device id, reports it ready.
TEST(RepairKeyboardMicrophoneSource, AKeyboardThatComesBackIsReported) {
    MicrophoneRig rig;
    const KeyboardMicrophoneIdentity back{"rx-9", "DC:2C:26:01:02:03", "fff0"};
    rig.peers->resync = [&] {
        // The current attempt is already in the list, so the keyboard appears during the third
        // discovery and no fourth is needed.
        if (rig.peers->resyncs.size() == 3) rig.peers->preference = back;
        return Result<void>();
    };
    // The old device id never becomes ready, so the repair succeeds only by taking up the identity
    // that was found.
    rig.peers->ready = [&](const KeyboardMicrophoneIdentity& id) { return id.device_id == "rx-9"; };
    start_keyboard_source_repair(rig.context, kVoiceKeyboard, "active_stream_error");
    rig.settle_repairs();
    EXPECT_EQ(rig.peers->resyncs.size(), 3u);
    EXPECT_EQ(mic_lines_of("[VoiceInput] Proactive RX83154 source repair completed"),
              std::vector<std::string>{"[VoiceInput] Proactive RX83154 source repair completed ready=true "
                                       "trigger=active_stream_error previous_device_id=rx-1 refreshed_device_id=rx-9 "
                                       "peripheral_uuid=DC:2C:26:01:02:03"});
    // The same UUIDs under another device id are no identity change.
    EXPECT_TRUE(mic_lines_of("[VoiceInput] Keyboard microphone identity changed").empty());
}

TEST(RecoverKeyboardMicrophoneSource, HowARecoveryEnds) {
    // The attempts are counted by resyncs. Zero means that the recovery ended without a discovery,
    // be it by a source already ready, a failed release or a cancel.
    struct Case {
        const char* name;
        std::chrono::milliseconds budget;
        std::function<void(MicrophoneRig&)> arrange;
        std::expected<std::string, std::string> result;  // the peripheral UUID answered, or the error
        std::size_t attempts;
    };
    const KeyboardMicrophoneIdentity elsewhere{"rx-1", "AA:BB:CC:DD:EE:FF", "fff0"};
    // A budget of 0 still gets one attempt, so the deadline does not forbid the first. With 1 s
    // there are three, at 0, 0.5 and 1 s. With 0.6 s a third follows those at 0 and 0.5 s before
    // the timeout is reported. The part after "last=" tells how the latest attempt failed.
    const Case cases[] = {
        {"ready at once", 9s, [](MicrophoneRig& rig) { rig.peers->ready = [](const auto&) { return true; }; },
         "DC:2C:26:01:02:03", 0},
        {"the preference is ready", 9s,
         [elsewhere](MicrophoneRig& rig) {
             // The identity asked for is not ready, but the preference already names one that is,
             // so the recovery answers with it and needs no discovery.
             rig.peers->preference = elsewhere;
             rig.peers->ready = [](const KeyboardMicrophoneIdentity& id) {
                 return id.peripheral_uuid == "AA:BB:CC:DD:EE:FF";
             };
         },
         "AA:BB:CC:DD:EE:FF", 0},
        {"a deadline already past", 0ms, [](MicrophoneRig&) {},
         std::unexpected(std::string("keyboard microphone reconnect timed out after 0.0s waiting for "
                                     "peripheral_uuid=DC:2C:26:01:02:03 service_uuid=fff0 attempts=1; last=discovery "
                                     "found no unique verified keyboard microphone")),
         1},
        {"found but never ready", 1s, [elsewhere](MicrophoneRig& rig) { rig.peers->preference = elsewhere; },
         std::unexpected(std::string("keyboard microphone reconnect timed out after 1.0s waiting for "
                                     "peripheral_uuid=DC:2C:26:01:02:03 service_uuid=fff0 attempts=3; last=discovered "
                                     "keyboard microphone peripheral_uuid=AA:BB:CC:DD:EE:FF is not yet ready")),
         3},
        {"the discovery fails", 600ms,
         [](MicrophoneRig& rig) { rig.peers->resync = [] { return Result<void>(fail("hid enumeration failed")); }; },
         std::unexpected(std::string("keyboard microphone reconnect timed out after 0.6s waiting for "
                                     "peripheral_uuid=DC:2C:26:01:02:03 service_uuid=fff0 attempts=3; last=shared "
                                     "keyboard discovery failed: hid enumeration failed")),
         3},
        {"the release fails", 9s,
         [](MicrophoneRig& rig) { rig.peers->release = [] { return Result<bool>(fail("teardown stuck")); }; },
         std::unexpected(std::string("release unhealthy keyboard microphone before recovery: teardown stuck")), 0},
        {"cancelled at entry", 9s, [](MicrophoneRig& rig) { rig.cancel->store(true); },
         std::unexpected(std::string("keyboard microphone activation cancelled")), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneRig rig;
        c.arrange(rig);
        auto result = rig.run(
            recover_keyboard_microphone_source(rig.context, rig.clock.now() + c.budget, kVoiceKeyboard, rig.cancel));
        if (c.result) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->peripheral_uuid, *c.result);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.result.error());
        }
        EXPECT_EQ(rig.peers->resyncs.size(), c.attempts);
        // Checked after success and failure alike: a lock kept on one of these ways out would
        // leave the next recovery waiting for it.
        EXPECT_TRUE(rig.peers->lock_is_free());
    }
}

// A cancel set while the recovery waits between attempts is seen within 20 ms, and the
// transaction lock is given back.
TEST(RecoverKeyboardMicrophoneSource, ACancelWhileWaitingIsSeenWithin20Ms) {
    // A pause of 500 ms is 25 sleeps of 20 ms, so sleeps 1 and 7 lie in the first pause and sleep
    // 30 in the second, after another attempt.
    for (const std::size_t after_sleeps : {1u, 7u, 30u}) {
        MicrophoneRig rig;
        std::optional<PresenceClock::time_point> cancelled_at;
        std::size_t sleeps = 0;
        rig.clock.on_sleep = [&] {
            // The flag and its time are set once. If the recovery slept again after that,
            // cancelled_at would stay where it is and the gap would grow from 15 ms to 35 ms, over
            // the limit of 20 ms.
            if (++sleeps != after_sleeps) return;
            // Part-way into the next sleep: the flag is set 5 ms after this sleep began.
            cancelled_at = rig.clock.now() - 15ms;
            rig.cancel->store(true);
        };
        auto result =
            rig.run(recover_keyboard_microphone_source(rig.context, rig.clock.now() + 9s, kVoiceKeyboard, rig.cancel));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "keyboard microphone activation cancelled");
        ASSERT_TRUE(cancelled_at);
        EXPECT_LE(rig.clock.now() - *cancelled_at, 20ms);
        EXPECT_TRUE(rig.peers->lock_is_free());
    }
}

// Two recoveries never interleave: the second waits for the first's transaction lock.
TEST(RecoverKeyboardMicrophoneSource, ASecondRecoveryWaitsForTheFirst) {
    MicrophoneRig rig;
    std::vector<std::string> order;
    rig.peers->resync = [&] {
        order.push_back("resync");
        return Result<void>();
    };
    // The test plays the first recovery itself by holding its lock.
    auto held = rig.run(rig.peers->lock_keyboard_audio_registry());
    auto second = std::async(std::launch::async, [&] {
        // The deadline is the present virtual time, so once the lock is won the recovery makes a
        // single attempt and fails. That is the one resync expected at the end.
        return rig.run(recover_keyboard_microphone_source(rig.context, rig.clock.now(), kVoiceKeyboard, rig.cancel));
    });
    // This wait is in real time, as the future knows nothing of the virtual clock. A recovery that
    // ignored the lock would be done within it.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(order.empty());
    // Has to come before get(), which would otherwise wait for a recovery that itself waits for
    // this lock.
    held.unlock();
    EXPECT_FALSE(second.get());
    EXPECT_EQ(order, std::vector<std::string>{"resync"});
}

// ---- opening from the voice input ---------------------------------------------------------------

TEST(VoiceKeyboardMicrophone, TheFirstOpeningsFailureChoosesTheRecovery) {
    // Unlike in the loop's table above, openings includes the first one here.
    struct Case {
        const char* name;
        std::function<void(MicrophoneRig&)> arrange;
        std::optional<std::string> error;  // none: opened
        std::size_t openings;
        int releases;
        std::size_t resyncs;
    };
    // A source that is not ready gets the window and then one release and resync;
    // ReprepareSameDevice gets the re-preparation loop; ReleaseSubscription gets a release but no
    // second opening; None ends the start at once. A resync that fails leaves the text at "not
    // ready", while a failed release before it is reported with its cause.
    const Case cases[] = {
        {"opened at once", [](MicrophoneRig& rig) { rig.peers->openings.push_back(opening_succeeds()); }, std::nullopt,
         1, 0, 0},
        {"a prepared source that gets ready 120 ms later",
         [](MicrophoneRig& rig) {
             // The window looks again every 50 ms, so 120 ms is not yet reached at 50 or 100 ms
             // but is at 150 ms. The second opening then follows without a release or a resync.
             const auto ready_at = rig.clock.now() + 120ms;
             rig.peers->ready = [&rig, ready_at](const auto&) { return rig.clock.now() >= ready_at; };
             rig.peers->openings = {opening_fails_with(Rx83154AudioError::not_ready()), opening_succeeds()};
         },
         std::nullopt, 2, 0, 0},
        {"never ready", [](MicrophoneRig&) {}, "keyboard microphone is not ready", 1, 1, 1},
        {"the resync after the window fails",
         [](MicrophoneRig& rig) { rig.peers->resync = [] { return Result<void>(fail("no adapter")); }; },
         "keyboard microphone is not ready", 1, 1, 1},
        {"the release before the resync fails",
         [](MicrophoneRig& rig) { rig.peers->release = [] { return Result<bool>(fail("teardown stuck")); }; },
         "release unhealthy keyboard microphone before resync: teardown stuck", 1, 1, 0},
        {"busy",
         [](MicrophoneRig& rig) {
             rig.peers->openings.push_back(
                 opening_fails_with(detailed_mic_error(Rx83154FailureKind::Busy, Rx83154RecoveryAction::None)));
         },
         "keyboard microphone is already in use", 1, 0, 0},
        {"an unhealthy source is released and the start fails",
         [](MicrophoneRig& rig) {
             rig.peers->openings.push_back(opening_fails_with(detailed_mic_error(
                 Rx83154FailureKind::StreamInterrupted, Rx83154RecoveryAction::ReleaseSubscription)));
         },
         "keyboard microphone input was interrupted", 1, 1, 0},
        {"its release fails",
         [](MicrophoneRig& rig) {
             rig.peers->release = [] { return Result<bool>(fail("stop failed")); };
             rig.peers->openings.push_back(opening_fails_with(detailed_mic_error(
                 Rx83154FailureKind::StreamInterrupted, Rx83154RecoveryAction::ReleaseSubscription)));
         },
         "keyboard microphone input was interrupted; keyboard microphone release failed", 1, 1, 0},
        {"re-prepared and opened",
         [](MicrophoneRig& rig) {
             // The source is found ready at once, so the loop opens it again without a release or
             // a discovery.
             rig.peers->ready = [](const auto&) { return true; };
             rig.peers->openings = {opening_fails_with(reprepare_error()), opening_succeeds()};
         },
         std::nullopt, 2, 0, 0},
        {"after a repair a second re-preparation gets one pass",
         [](MicrophoneRig& rig) {
             rig.peers->ready = [](const auto&) { return true; };
             // The openings are the first one, the one after the window and the loop's single
             // pass. Two are used when the loop begins, as with attempts_used 2 above, and the one
             // release comes when its budget is spent.
             rig.peers->openings = {opening_fails_with(Rx83154AudioError::not_ready()),
                                    opening_fails_with(reprepare_error()), opening_fails_with(reprepare_error())};
         },
         "keyboard microphone is unavailable; keyboard microphone activation retry failed", 3, 1, 0},
        {"after a repair any other failure ends it",
         [](MicrophoneRig& rig) {
             rig.peers->ready = [](const auto&) { return true; };
             // As a first failure this one would release the source, as in the unhealthy row
             // above. After the window it ends the start with its own text and no release.
             rig.peers->openings = {opening_fails_with(Rx83154AudioError::not_ready()),
                                    opening_fails_with(detailed_mic_error(Rx83154FailureKind::StreamInterrupted,
                                                                          Rx83154RecoveryAction::ReleaseSubscription))};
         },
         "keyboard microphone input was interrupted", 2, 0, 0},
        {"cancelled while the first opening runs",
         [](MicrophoneRig& rig) {
             rig.peers->openings.push_back([cancel = rig.cancel] {
                 // The cancel outweighs the answer: this failure asks for a release, yet none is
                 // made and its text is not returned.
                 cancel->store(true);
                 return Activation(std::unexpected(detailed_mic_error(Rx83154FailureKind::StreamInterrupted,
                                                                      Rx83154RecoveryAction::ReleaseSubscription)));
             });
         },
         "keyboard microphone activation cancelled", 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneRig rig;
        c.arrange(rig);
        auto opened = rig.open();
        if (c.error) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), *c.error);
        } else {
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_TRUE((*opened)->take_frame_source());
        }
        EXPECT_EQ(rig.peers->opened.size(), c.openings);
        EXPECT_EQ(rig.peers->releases, c.releases);
        EXPECT_EQ(rig.peers->resyncs.size(), c.resyncs);
        // The flow's end of an opened input starts its repair; the rig waits for it.
        if (opened) opened->reset();
        // Called for failed openings too, since these can start a repair as well, as a cancelled
        // activation does.
        rig.settle_repairs();
    }
}

// The prepared-source window refreshes every 50 ms for 500 ms, before it releases and resyncs.
TEST(VoiceKeyboardMicrophone, ThePreparedSourceWindowRefreshesEvery50MsForHalfASecond) {
    MicrophoneRig rig;
    const auto start = rig.clock.now();
    auto opened = rig.open();
    ASSERT_FALSE(opened);
    // With no script and nothing ready the window runs its full length: 10 x 50 ms = 500 ms. No
    // sleep follows it, so the resync comes at that very time and is not waited on.
    EXPECT_EQ(rig.clock.sleeps(), std::vector<std::chrono::milliseconds>(10, 50ms));
    ASSERT_EQ(rig.peers->resyncs.size(), 1u);
    EXPECT_EQ(rig.peers->resyncs[0] - start, 500ms);
    // The value of released_unhealthy follows the release's answer, which is true by default in
    // the scripted peers.
    EXPECT_EQ(mic_lines_of("[VoiceInput] Prepared RX83154 subscription not ready"),
              std::vector<std::string>{"[VoiceInput] Prepared RX83154 subscription not ready; running source-first "
                                       "discovery resync peripheral_uuid=DC:2C:26:01:02:03 released_unhealthy=true"});
}

// A cancelled activation readies the source again in the background.
TEST(VoiceKeyboardMicrophone, ACancelledActivationStartsTheCleanupRepair) {
    MicrophoneRig rig;
    // The opening's error alone says cancelled; the rig's flag stays false. The cleanup therefore
    // follows from the answer and does not need the flag.
    rig.peers->openings.push_back(opening_fails_with(Rx83154AudioError::activation_cancelled()));
    auto opened = rig.run(open_keyboard_microphone(rig.context, kVoiceKeyboard, rig.cancel));
    ASSERT_FALSE(opened);
    rig.settle_repairs();
    EXPECT_EQ(
        mic_lines_of("[VoiceInput] Proactive RX83154 source repair started trigger=cancelled_startup_cleanup").size(),
        1u);
}

TEST(VoiceKeyboardMicrophone, OpeningLogsReadinessOrTheFailuresUserText) {
    MicrophoneRig rig;
    // The answers are used in turn, so the second opening fails while the input of the first is
    // still held.
    rig.peers->openings = {opening_succeeds(), opening_fails_with(Rx83154AudioError::not_ready())};
    auto opened = rig.run(open_keyboard_microphone(rig.context, kVoiceKeyboard, rig.cancel));
    ASSERT_TRUE(opened);
    auto failed = rig.run(open_keyboard_microphone(rig.context, kVoiceKeyboard, rig.cancel));
    ASSERT_FALSE(failed);
    EXPECT_EQ(mic_lines_of("[VoiceInput] RX83154 microphone ready"),
              std::vector<std::string>{"[VoiceInput] RX83154 microphone ready device_id=rx-1 "
                                       "peripheral_uuid=DC:2C:26:01:02:03 open_succeeded=true microphone_ready=true "
                                       "first_valid_fff1=true elapsed_ms=0"});
    // No time passes although the source is not ready, so this function does not wait for it. The
    // 50 ms window belongs to the opening through VoiceKeyboardMicrophone, which would have moved
    // the clock.
    EXPECT_EQ(mic_lines_of("[VoiceInput] RX83154 microphone open failed"),
              std::vector<std::string>{"[VoiceInput] RX83154 microphone open failed device_id=rx-1 "
                                       "peripheral_uuid=DC:2C:26:01:02:03 open_succeeded=false microphone_ready=false "
                                       "elapsed_ms=0 error=keyboard microphone is not ready"});
    opened->reset();
    rig.settle_repairs();
}

// ---- the program's exit -------------------------------------------------------------------------

// A running repair ends at the exit well inside its bound, and none starts after it.
TEST(KeyboardSourceRepairs, TheExitEndsARunningRepair) {
    LogCapture log(log::Level::debug);
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
    // Serves the peers for stamping their resyncs and stands still here; the repair waits by the
    // clock in its context.
    VirtualMicClock unused;
    auto peers = std::make_shared<ScriptedMicrophonePeers>(unused);  // the keyboard stays away
    auto repairs = std::make_shared<KeyboardSourceRepairs>();
    // The steady clock makes the pauses real. In virtual time the repair would rush through its 9
    // s and could be over before the stop is called.
    auto context = std::make_shared<const KeyboardMicrophoneContext>(KeyboardMicrophoneContext{
        .runtime = runtime, .peers = peers, .clock = steady_presence_clock(), .repairs = repairs});
    start_keyboard_source_repair(context, kVoiceKeyboard, "flow_terminal_release");
    // The stop has to meet a repair under way, and a discovery line proves that this one has
    // reached its attempts.
    ASSERT_TRUE(testing_support::eventually([] {
        return !LogCapture::starting_with("[VoiceInput] Keyboard microphone source recovery discovery").empty();
    }));
    repairs->stop_keyboard_microphone_repairs(surfaces::kKeyboardMicrophoneRepairStopBound);
    // Read directly and not through eventually(): the stop must not return before the repair has
    // ended.
    EXPECT_EQ(repairs->running(), 0u);
    const auto completed = LogCapture::starting_with("[VoiceInput] Proactive RX83154 source repair completed");
    ASSERT_EQ(completed.size(), 1u);
    // Ending with the cancel and not with the timeout shows that the stop cut the waiting short.
    EXPECT_TRUE(completed[0].ends_with("error=keyboard microphone activation cancelled")) << completed[0];
    EXPECT_TRUE(LogCapture::starting_with("[VoiceInput] RX83154 source repair still running at exit").empty());
    // A start after the stop must leave no trace: nothing runs, and the count of started lines
    // stays at the 1 from before.
    start_keyboard_source_repair(context, kVoiceKeyboard, "flow_terminal_release");
    EXPECT_EQ(repairs->running(), 0u);
    EXPECT_EQ(LogCapture::starting_with("[VoiceInput] Proactive RX83154 source repair started").size(), 1u);
}

}  // namespace
}  // namespace orvane::voice_keyboard
