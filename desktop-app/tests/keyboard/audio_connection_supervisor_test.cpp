// The connection supervisor over scripted peers and a clock whose sleeps pass at once: its poll
// periods, the backoff and hold, the observation error said once, and stopping mid-backoff.
#include "keyboard/audio_connection_supervisor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <thread>

#include "keyboard/audio_discovery.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::voice_keyboard {
namespace {

using namespace std::chrono_literals;
using testing_support::LogCapture;

// A virtual clock for the supervisor. Time moves only when something sleeps, and then by the full
// duration asked for, so the list of sleeps is also the exact timeline of the run.
class SteppingClock final : public PresenceClock {
public:
    time_point now() const override { return now_; }
    // The sleep is recorded and the time advanced before the callback runs, so the count it gets
    // includes the current sleep: 1 during the first. A stop does not shorten the sleep; a cancel
    // made in the callback is there for the supervisor to see when the sleep returns.
    asio::awaitable<void> sleep_for(duration d, const async::CancellationToken& stop) override {
        sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
        now_ += d;
        if (on_sleep) on_sleep(sleeps.size(), stop);
        // Goes through the executor once instead of finishing inline, so each sleep is still a
        // point where the coroutine gives up its thread.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void(std::size_t, const async::CancellationToken&)> on_sleep;

private:
    time_point now_{std::chrono::hours(1)};
};

// The supervisor's surroundings, scripted. By default no subscription is healthy, no keyboard is
// present, no input is active and a preparation fails, so a test sets only what it is about. The
// counters are plain integers because the tests read them after the supervisor's run has returned.
class ScriptedPeers final : public AudioConnectionPeers {
public:
    std::function<bool()> healthy = [] { return false; };
    std::function<Result<bool>()> present = [] { return Result<bool>(false); };
    bool active = false;
    std::function<Result<std::size_t>()> prepare_result = [] { return fail("no verified microphone"); };
    int presence_checks = 0, preparations = 0, releases = 0, activation_locks = 0, discoveries = 0;

    asio::awaitable<bool> healthy_subscription() override { co_return healthy(); }
    asio::awaitable<bool> has_active_input() override { co_return active; }
    // The guard is moved out to the caller, so the activation stays locked for as long as the
    // caller keeps it.
    asio::awaitable<async::AsyncMutex::Guard> lock_activation() override {
        ++activation_locks;
        auto guard = co_await activation_.lock();
        co_return std::move(*guard);
    }
    asio::awaitable<Result<bool>> keyboard_present() override {
        ++presence_checks;
        co_return present();
    }
    // Stands for the wait on the device nodes, which ends only when a node comes or goes.
    int node_waits = 0;
    // Sleeps on the clock it is given, so a wait on the nodes also appears in the clock's list, as
    // one kAbsentPoll entry. That is why tests need node_waits to tell it from a plain 1000 ms
    // poll.
    asio::awaitable<void> wait_for_keyboard_change(PresenceClock& clock, async::CancellationToken stop) override {
        ++node_waits;
        co_await clock.sleep_for(kAbsentPoll, stop);
    }
    asio::awaitable<Result<std::size_t>> prepare() override {
        ++preparations;
        co_return prepare_result();
    }
    asio::awaitable<Result<std::size_t>> discover() override {
        ++discoveries;
        co_return std::size_t{1};
    }
    std::string effective_input_text() override { return "Automatic"; }
    asio::awaitable<void> release_subscription() override {
        ++releases;
        co_return;
    }
    // Whether the routing still holds the keyboard, answer by answer (then: let go).
    std::deque<bool> held_answers;
    int reported_gone = 0;
    // Takes one prepared answer per call and says "not held" once they run out. With {true, true,
    // false} a supervisor that stops at the first false calls this three times.
    Result<bool> route_without_keyboard() override {
        ++reported_gone;
        if (held_answers.empty()) return false;
        const bool held = held_answers.front();
        held_answers.pop_front();
        return held;
    }

private:
    async::AsyncMutex activation_;
};

struct SupervisorRig {
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    std::shared_ptr<ScriptedPeers> peers = std::make_shared<ScriptedPeers>();
    SteppingClock clock;
    async::CancellationToken stop;
    LogCapture log;

    // Runs until `sleeps` sleeps have passed.
    void run_for_sleeps(std::size_t sleeps) {
        // Cancels from inside the last wanted sleep, so a supervisor that heeds the stop leaves
        // exactly that many entries in the clock's list. This replaces a callback the test has
        // set, so a test that needs its own must start the supervisor itself.
        clock.on_sleep = [sleeps](std::size_t n, const async::CancellationToken& token) {
            if (n >= sleeps) token.cancel();
        };
        testing_support::run_awaitable_on(runtime.executor(), run_audio_connection_supervisor(peers, clock, stop));
    }
    std::vector<std::string> warnings(std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& [level, text] : LogCapture::lines())
            if (level == log::Level::warn && text.starts_with(prefix)) out.push_back(text);
        return out;
    }
};

// Three states that need no preparation, each run for five sleeps. A healthy subscription is
// looked at every 2 s; an absent keyboard and a busy input every 1 s.
TEST(AudioConnectionSupervisor, PollPeriods) {
    struct Case {
        std::string_view name;
        bool healthy, present, active;
        std::chrono::milliseconds period;
        bool scans;
    };
    // The covered row has a keyboard present as well, so its zero presence checks show that a
    // healthy subscription alone settles the look. The absent and busy rows share a period and
    // differ in how they wait: on the nodes or by a plain sleep.
    const Case cases[] = {
        {"covered", true, true, false, 2000ms, false},
        {"absent", false, false, false, 1000ms, true},
        {"busy", false, true, true, 1000ms, true},
    };
    for (const Case& c : cases) {
        SupervisorRig rig;
        rig.peers->healthy = [&] { return c.healthy; };
        rig.peers->present = [&] { return Result<bool>(c.present); };
        rig.peers->active = c.active;
        rig.run_for_sleeps(5);
        EXPECT_EQ(rig.clock.sleeps, std::vector<std::chrono::milliseconds>(5, c.period)) << c.name;
        EXPECT_EQ(rig.peers->presence_checks > 0, c.scans) << c.name;
        EXPECT_EQ(rig.peers->node_waits, c.present ? 0 : 5) << c.name << ": only an absent keyboard waits on the nodes";
        // A preparation would fail here with the default script and bring in the backoff's
        // periods, so this also guards the period checked above.
        EXPECT_EQ(rig.peers->preparations, 0) << c.name;
        EXPECT_EQ(rig.peers->releases, 1) << c.name;  // stopping releases the subscription
        EXPECT_EQ(rig.peers->discoveries, 1) << c.name << ": one counted pass at the start, whatever follows";
    }
}

// A keyboard that is present but cannot be prepared, failing four times: the waits go 2 s, 4 s, 16
// s and then stay at 16 s.
TEST(AudioConnectionSupervisor, BacksOffThenHolds) {
    SupervisorRig rig;
    rig.peers->present = [] { return Result<bool>(true); };
    rig.run_for_sleeps(4);
    // Each failure is followed by a wait until its next attempt.
    EXPECT_EQ(rig.clock.sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms, 16000ms, 16000ms}));
    EXPECT_EQ(rig.peers->preparations, 4);
    const std::string prefix = "[OrvaneKeyboard] RX83154 ";
    const auto warned = rig.warnings(prefix);
    ASSERT_EQ(warned.size(), 4u);
    EXPECT_EQ(warned[0],
              "[OrvaneKeyboard] RX83154 connection-scoped subscription prepare failed; retry_delay_ms=2000 "
              "failures_since_ready=1 error=no verified microphone");
    EXPECT_NE(warned[1].find("retry_delay_ms=4000 failures_since_ready=2"), std::string::npos);
    // The third failure in a row is the one that reaches the hold, and it gets a message of its
    // own with advice for the user.
    EXPECT_EQ(warned[2],
              "[OrvaneKeyboard] RX83154 keyboard microphone did not come back after 3 subscription preparations; "
              "holding at retry_delay_ms=16000 until it recovers. Reconnect or power-cycle the keyboard if voice "
              "input stays unavailable. last_error=no verified microphone");
    // Later failures return to the ordinary wording while the delay stays at 16 s, so the advice
    // appears once in this run.
    EXPECT_NE(warned[3].find("retry_delay_ms=16000 failures_since_ready=4"), std::string::npos);
}

// The preparation reports one scanned device, but healthy keeps its default of false. The
// supervisor has to ask again after a preparation and not take the returned count as proof.
TEST(AudioConnectionSupervisor, SuccessWithoutHealthySubscriptionCountsAsFailure) {
    SupervisorRig rig;
    rig.peers->present = [] { return Result<bool>(true); };
    rig.peers->prepare_result = [] { return Result<std::size_t>(1); };
    rig.run_for_sleeps(1);
    const auto warned = rig.warnings("[OrvaneKeyboard] RX83154 connection-scoped");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("error=verified RX83154 subscription is still not ready"), std::string::npos);
}

TEST(AudioConnectionSupervisor, PreparedSubscriptionIsThenWatched) {
    SupervisorRig rig;
    bool ready = false;
    rig.peers->healthy = [&] { return ready; };
    rig.peers->present = [] { return Result<bool>(true); };
    // Health flips inside the preparation, so the check that follows it already finds the
    // subscription ready.
    rig.peers->prepare_result = [&] {
        ready = true;
        return Result<std::size_t>(1);
    };
    rig.run_for_sleeps(3);
    EXPECT_EQ(rig.peers->preparations, 1);
    // A first 2000 ms would also fit the backoff after one failure. The two that follow do not,
    // since a second failure would wait 4000 ms, so all three are the period of a covered
    // keyboard.
    EXPECT_EQ(rig.clock.sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms, 2000ms}));
    EXPECT_EQ(LogCapture::starting_with("[VoiceInput] Keyboard audio connection prepare completed scanned_devices=1 "
                                        "effective_input=Automatic")
                  .size(),
              1u);
}

TEST(AudioConnectionSupervisor, ObservationErrorSaidOncePerText) {
    SupervisorRig rig;
    // One answer for each look, six looks for six sleeps. Warnings come at the first "hid gone",
    // at "other" and at the fifth answer, which differs from the last text said; the second and
    // sixth repeat the text before them and stay silent.
    std::deque<Result<bool>> answers{fail("hid gone"),    fail("hid gone"), fail("other"),
                                     Result<bool>(false), fail("hid gone"), fail("hid gone")};
    rig.peers->present = [&] {
        auto next = answers.front();
        answers.pop_front();
        return next;
    };
    rig.run_for_sleeps(6);
    const auto warned = rig.warnings("[OrvaneKeyboard] RX83154 connection observation failed");
    ASSERT_EQ(warned.size(), 3u);
    EXPECT_EQ(warned[0],
              "[OrvaneKeyboard] RX83154 connection observation failed; subscription prepare will retry: hid gone");
    EXPECT_TRUE(warned[1].ends_with(": other"));
    EXPECT_TRUE(warned[2].ends_with(": hid gone"));
    EXPECT_EQ(rig.clock.sleeps, std::vector<std::chrono::milliseconds>(6, 1000ms));
    // A failed look says nothing of the nodes: it looks again in 1 s rather than waiting for a
    // node to change; only the look that found no keyboard waits on the nodes.
    EXPECT_EQ(rig.peers->node_waits, 1);
}

TEST(AudioConnectionSupervisor, KeyboardLeavingResetsTheBackoff) {
    SupervisorRig rig;
    int check = 0;
    // Each failure's pass is followed by one that waits: three failures take six looks, then the
    // keyboard is gone for one look and back.
    rig.peers->present = [&] { return Result<bool>(++check != 7); };
    // Looks 1, 3 and 5 fail and looks 2, 4 and 6 wait 2, 4 and 16 s. Look 7 finds no keyboard and
    // waits 1 s, look 8 fails again, and look 9 waits 2 s rather than 16 s because the absence
    // cleared the count.
    rig.run_for_sleeps(5);
    EXPECT_EQ(rig.clock.sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms, 16000ms, 1000ms, 2000ms}));
}

// A keyboard dictation was routed to leaves: every absent look tells the routing so until the
// routing has let it go (its hold passed), and then no more. A keyboard that was never routed
// leaves the routing alone.
TEST(AudioConnectionSupervisor, AKeyboardThatLeftIsReportedGoneUntilTheRoutingLetsItGo) {
    // Both runs see the keyboard leave at the same moment. They differ only in whether its
    // preparation succeeded, which is what makes the supervisor report it gone.
    for (const bool routed : {true, false}) {
        SupervisorRig rig;
        bool ready = false, gone = false;
        // Health depends on both flags, so the subscription is lost at the very moment the
        // keyboard leaves and no look sees one without the other.
        rig.peers->healthy = [&] { return ready && !gone; };
        rig.peers->present = [&] { return Result<bool>(!gone); };
        rig.peers->prepare_result = [&]() -> Result<std::size_t> {
            if (!routed) return fail("no verified microphone");
            ready = true;
            return 1;
        };
        rig.peers->held_answers = {true, true, false};
        // Set directly because run_for_sleeps would put its own callback here. The keyboard leaves
        // during the first sleep, after the routed run has prepared it, and five absent looks
        // follow before the stop.
        rig.clock.on_sleep = [&](std::size_t n, const async::CancellationToken& token) {
            if (n == 1) gone = true;
            if (n >= 6) token.cancel();
        };
        testing_support::run_awaitable_on(rig.runtime.executor(),
                                          run_audio_connection_supervisor(rig.peers, rig.clock, rig.stop));
        // Of the five absent looks the first three report the keyboard gone and get true, true,
        // false. The last two must stay silent, or the count would be 5.
        EXPECT_EQ(rig.peers->reported_gone, routed ? 3 : 0) << routed;
        if (routed) {
            EXPECT_EQ(rig.clock.sleeps,
                      (std::vector<std::chrono::milliseconds>{2000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms}));
        }
    }
}

// The real clock: a stop during the backoff's wait ends the task there and releases the
// subscription.
TEST(AudioConnectionSupervisor, StopMidBackoffReleases) {
    LogCapture log;
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    auto peers = std::make_shared<ScriptedPeers>();
    async::CancellationToken stop;
    // Atomic because the preparation sets it on the runtime's thread while the stopper thread
    // polls it.
    std::atomic<bool> failed_once{false};
    peers->present = [] { return Result<bool>(true); };
    peers->prepare_result = [&] {
        failed_once = true;
        return fail("no verified microphone");
    };
    // Waits for the first failure, then a little longer so that the supervisor has gone on from
    // the failed preparation into its backoff, and cancels there.
    std::thread stopper([&] {
        while (!failed_once) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);  // inside the 2 s wait before the next attempt
        stop.cancel();
    });
    testing_support::run_awaitable_on(runtime.executor(),
                                      run_audio_connection_supervisor(peers, steady_presence_clock(), stop));
    // The thread uses the flag and the token by reference, so it has to end before they go out of
    // scope; destroying a thread that is still joinable would also terminate the program.
    stopper.join();
    // A second preparation would mean the 2 s wait ran to its end instead of being cut short by
    // the stop.
    EXPECT_EQ(peers->preparations, 1);
    EXPECT_EQ(peers->releases, 1);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] RX83154 connection supervisor stopped").size(), 1u);
}

}  // namespace
}  // namespace orvane::voice_keyboard
