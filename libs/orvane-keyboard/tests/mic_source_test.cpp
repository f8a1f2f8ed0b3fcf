// The prepared source against a scripted worker and host control on a fake clock: its start and
// the worker's 9 s, every outcome of opening an input (first packet, silence, invalid frames, a
// late signal, cancellation before and after 0x45), the reopen cool-down, generations, and the
// teardown's bounded source-first stops.
#include <gtest/gtest.h>

#include <future>

#include "mic_fakes.hpp"
#include "orvane_keyboard/mic_source.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::keyboard {
namespace {

using mic_testing::FakeHostControl;
using mic_testing::FakeMicClock;
using mic_testing::ScriptedStream;
using testing_support::LogCapture;

// Everything a source needs, owned by the test. The context passes the clock and the lease table
// as pointers, so a source must be destroyed before its rig; the tests declare the rig first for
// that reason. Within the rig, the clock comes before the table built on it.
struct SourceRig {
    FakeMicClock clock;
    MicrophoneLeaseTable leases{clock};
    ScriptedStream stream;
    // Shared with the host control that is moved into the source, so the recorded calls can still
    // be read after the source is gone.
    std::shared_ptr<FakeHostControl::Script> script = std::make_shared<FakeHostControl::Script>();

    // The peripheral is passed in upper case with blanks around it, so the checks against kKey
    // also prove that the source normalises its lease key. Without host control a null pointer is
    // passed: the source still starts, but can't open an input.
    std::expected<std::unique_ptr<PreparedPcmSource>, Rx83154AudioError> start(bool with_host_control = true) {
        std::unique_ptr<MicrophoneHostControl> control;
        if (with_host_control) control = std::make_unique<FakeHostControl>(script);
        return PreparedPcmSource::start(std::move(control), " DC:2C:26:01:02:03 ", std::string(kMicService),
                                        std::chrono::milliseconds(20), 16000,
                                        PcmSourceContext{&clock, &leases, stream.runner()});
    }
    static constexpr std::string_view kMicService = "0000fff0-0000-1000-8000-00805f9b34fb";
    static constexpr std::string_view kKey = "dc:2c:26:01:02:03";
};

// Lets a test compare fields without first checking the error's form. An error that is not a
// failure gives an empty one, so the expectation fails instead of a null pointer being read. The
// result refers into the error passed in, which must outlive it.
const Rx83154AudioError::Failure& failure_of(const Rx83154AudioError& error) {
    static const Rx83154AudioError::Failure none;
    return error.failure() ? *error.failure() : none;
}

// The start returns only once the worker has answered, so health can be checked at once without
// polling. A worker that fails to subscribe makes the start itself fail, with the worker's own
// message.
TEST(PreparedPcmSource, StartsHealthyOrReportsTheWorkersAnswer) {
    SourceRig rig;
    auto source = rig.start();
    ASSERT_TRUE(source) << source.error().diagnostic();
    EXPECT_TRUE((*source)->is_healthy());
    EXPECT_FALSE((*source)->has_active_input());
    EXPECT_EQ((*source)->lease_key(), SourceRig::kKey);
    EXPECT_EQ(rig.stream.thread_name(), kRxAudioThreadName);

    SourceRig failing;
    failing.stream.opening = ScriptedStream::Opening::fails;
    auto refused = failing.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(failure_of(refused.error()).message, "fake FFF1 subscription failed");
}

TEST(PreparedPcmSource, AWorkerThatNeverAnswersIsGivenUpAfterNineSeconds) {
    SourceRig rig;
    rig.stream.opening = ScriptedStream::Opening::never;
    // The start blocks its caller until the worker answers, so it runs on another thread while
    // this one moves the clock.
    auto started = std::async(std::launch::async, [&] { return rig.start(); });
    // The clock moves only once somebody waits on it. Advancing earlier would put the nine seconds
    // before the start's deadline was computed, and the wait would then never end.
    ASSERT_TRUE(rig.clock.advance_when_waiting(std::chrono::seconds(9)));
    auto source = started.get();
    ASSERT_FALSE(source);
    EXPECT_EQ(failure_of(source.error()).message, "timed out opening the selected RX83154 keyboard microphone");
    EXPECT_EQ(failure_of(source.error()).kind, Rx83154FailureKind::DeviceUnavailable);
    EXPECT_EQ(failure_of(source.error()).recovery, Rx83154RecoveryAction::None);
}

// What the keyboard does after 0x45, and what opening the input then gives.
struct OpenCase {
    const char* name;
    ScriptedStream::Audio audio;
    // Sets the cancel flag from inside the start command, so the keyboard has already been asked
    // for audio when the open notices it.
    bool cancel_after_start;
    bool opens;  // an input generation came back
    // Empty with opens false means a cancelled open, which is a success without a generation and
    // not an error.
    std::optional<Rx83154FailureKind> kind;
    bool healthy_after;
    std::vector<std::string> calls_after_open;  // the host control's calls through the open
    // Checked after the open and before the teardown. In each case the lease must be gone once the
    // source is destroyed.
    bool lease_outstanding;
    // Checked after the teardown, so it covers a cool-down started by the open's own stop as well
    // as one started by a deferred stop.
    bool cooldown;
    std::vector<std::string> teardown_calls;  // what the teardown adds
};

TEST(PreparedPcmSource, OpenInputOutcomes) {
    // The cases differ in who sends the stop. Invalid frames, or a cancel with audio flowing, are
    // stopped directly within the open, so the teardown adds nothing. Silence leaves the stop
    // owed: the open records the lease, marks the source unhealthy, and the teardown sends
    // stop_media_stall. An opened input is stopped by stop_input, and the teardown must not stop
    // it a second time.
    const std::vector<OpenCase> cases = {
        {"first valid packet",
         ScriptedStream::Audio::valid,
         false,
         true,
         std::nullopt,
         true,
         {"start", "ready"},
         false,
         false,
         {"stop_direct"}},
        {"packets counted past the deadline",
         ScriptedStream::Audio::late_signal,
         false,
         true,
         std::nullopt,
         true,
         {"start", "ready"},
         false,
         false,
         {"stop_direct"}},
        {"silence",
         ScriptedStream::Audio::silent,
         false,
         false,
         Rx83154FailureKind::MediaUnavailable,
         false,
         {"start", "status"},
         true,
         true,
         {"stop_media_stall"}},
        {"invalid frames only",
         ScriptedStream::Audio::invalid_only,
         false,
         false,
         Rx83154FailureKind::IncompatibleMedia,
         true,
         {"start", "stop_direct"},
         false,
         false,
         {}},
        {"cancelled after 0x45, audio came",
         ScriptedStream::Audio::valid,
         true,
         false,
         std::nullopt,
         false,
         {"start", "ready", "stop_direct"},
         false,
         true,
         {}},
        {"cancelled after 0x45, no audio",
         ScriptedStream::Audio::silent,
         true,
         false,
         std::nullopt,
         false,
         {"start"},
         true,
         true,
         {"stop_media_stall"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(log::Level::debug);
        SourceRig rig;
        rig.stream.audio = c.audio;
        // Atomic because the opening thread sets and reads it while the test thread is still
        // running.
        std::atomic<bool> cancel{false};
        if (c.cancel_after_start) rig.script->on_start = [&] { cancel = true; };
        auto source = rig.start();
        ASSERT_TRUE(source);
        TimingRecord timing;
        // The open waits for the first packet, so it runs on its own thread and leaves this one
        // free to move the clock.
        auto opening = std::async(std::launch::async,
                                  [&] { return (*source)->open_input(std::chrono::seconds(3), &cancel, &timing); });
        // Only the waits that need it see the first-packet time-out pass, and only once the keyboard
        // has answered 0x45: the worker is a real thread, and a deadline passed before it counted its
        // packets would make every outcome silence.
        if (c.audio != ScriptedStream::Audio::valid) {
            ASSERT_TRUE(testing_support::eventually([&] { return rig.stream.generations_served() > 0; }));
            ASSERT_TRUE(rig.clock.advance_when_waiting(std::chrono::seconds(3)));
        }
        // Joins the opening thread, so the checks that follow see its final state.
        auto opened = opening.get();
        if (c.kind) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(failure_of(opened.error()).kind, *c.kind);
        } else {
            ASSERT_TRUE(opened) << opened.error().diagnostic();
            EXPECT_EQ(opened->has_value(), c.opens);
        }
        EXPECT_EQ((*source)->is_healthy(), c.healthy_after);
        EXPECT_EQ((*source)->has_active_input(), c.opens);
        EXPECT_EQ(rig.script->all(), c.calls_after_open);
        EXPECT_EQ(rig.leases.is_lease_outstanding(SourceRig::kKey), c.lease_outstanding);
        // The answer time of the start command is recorded in every case, also when the open then
        // fails or is cancelled.
        EXPECT_EQ(timing.command_response_ms, std::optional<std::uint64_t>(7));
        // A cancelled silent open holds a value, so reading its error would be undefined
        // behaviour; only the plain time-out is looked at here.
        if (c.audio == ScriptedStream::Audio::silent && !c.cancel_after_start) {
            // The "3.0s" is the time-out given to open_input, and the tail is the answer to the
            // status query recorded after "start".
            EXPECT_EQ(failure_of(opened.error()).message,
                      "RX83154 0x45 was accepted but the device produced no audio notification within 3.0s; " +
                          rig.script->status);
            EXPECT_TRUE(failure_of(opened.error()).retryable);
        }
        if (c.audio == ScriptedStream::Audio::late_signal) {
            const auto ready = LogCapture::starting_with("RX83154 microphone ready");
            ASSERT_EQ(ready.size(), 1u);
            // The wait timed out, yet a valid packet had been counted by then. The count wins over
            // the deadline, and the log line must say so.
            EXPECT_NE(ready[0].find("deadline_race=true valid_packets=1"), std::string::npos);
        }
        // The outer layer is the expected and the inner one the optional generation; stop_input
        // takes the generation it is to end.
        if (c.opens) (*source)->stop_input(**opened);
        source->reset();
        auto all = rig.script->all();
        // Keeps only the calls made since the open. For the first case the log is start, ready,
        // stop_direct; skipping the two from the open leaves stop_direct.
        std::vector<std::string> added(all.begin() + static_cast<std::ptrdiff_t>(c.calls_after_open.size()), all.end());
        EXPECT_EQ(added, c.teardown_calls);
        EXPECT_EQ(rig.leases.remaining_reopen_cooldown(SourceRig::kKey) > MicClock::duration::zero(), c.cooldown);
        EXPECT_FALSE(rig.leases.is_lease_outstanding(SourceRig::kKey));
    }
}

// Three refusals, each on its own rig: an input already open, no host control, and a cancel set
// beforehand. None of them may send a command, since a stray one could disturb a recording in
// progress.
TEST(PreparedPcmSource, RefusesABusySourceOrOneWithoutHostControlWithoutTouchingTheKeyboard) {
    SourceRig rig;
    auto source = rig.start();
    ASSERT_TRUE(source);
    auto first = (*source)->open_input(std::chrono::seconds(3), nullptr, nullptr);
    ASSERT_TRUE(first && *first);
    // Taken between the two opens, so the comparison below shows that the refused one added no
    // call.
    const auto calls = rig.script->all();
    auto second = (*source)->open_input(std::chrono::seconds(3), nullptr, nullptr);
    ASSERT_FALSE(second);
    EXPECT_EQ(failure_of(second.error()).kind, Rx83154FailureKind::Busy);
    EXPECT_EQ(rig.script->all(), calls);

    SourceRig bare;
    auto without = bare.start(false);
    ASSERT_TRUE(without);
    auto refused = (*without)->open_input(std::chrono::seconds(3), nullptr, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(failure_of(refused.error()).kind, Rx83154FailureKind::Internal);
    EXPECT_EQ(failure_of(refused.error()).message, "RX83154 prepared FFF1 subscription has no host control");

    std::atomic<bool> cancelled{true};
    SourceRig quiet;
    auto idle = quiet.start();
    ASSERT_TRUE(idle);
    // Installed after the start, so the empty log speaks for the open alone.
    LogCapture capture(log::Level::debug);
    auto none = (*idle)->open_input(std::chrono::seconds(3), &cancelled, nullptr);
    // A cancel before the start command is a success without a generation, just like a later one,
    // but it leaves no call and no log line behind.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(quiet.script->all().empty());
    EXPECT_TRUE(LogCapture::all().empty());
}

TEST(PreparedPcmSource, GenerationsGrowAcrossInputsAndStartAgainOnANewSource) {
    SourceRig rig;
    auto source = rig.start();
    ASSERT_TRUE(source);
    // Each pass must stop its input before the next open, which would otherwise be refused as
    // busy. The numbers 1, 2, 3 show that a stopped generation is not used again by the same
    // source.
    for (std::uint64_t expected = 1; expected <= 3; ++expected) {
        auto opened = (*source)->open_input(std::chrono::seconds(3), nullptr, nullptr);
        ASSERT_TRUE(opened && *opened);
        EXPECT_EQ(**opened, expected);
        (*source)->stop_input(**opened);
    }
    // The counter belongs to the source, so a generation means nothing outside the source that
    // handed it out.
    SourceRig fresh;
    auto other = fresh.start();
    ASSERT_TRUE(other);
    auto opened = (*other)->open_input(std::chrono::seconds(3), nullptr, nullptr);
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ(**opened, 1u);
}

// Each half has its own log capture and rig, so the expected single log lines are counted
// separately.
TEST(PreparedPcmSource, ReopenWaitsOutTheCooldownAndACancelDuringItEndsTheOpen) {
    {
        LogCapture capture(log::Level::debug);
        SourceRig rig;
        auto source = rig.start();
        ASSERT_TRUE(source);
        // Recorded by hand under the source's key, as if an earlier input had just been stopped.
        rig.leases.record_reopen_cooldown(SourceRig::kKey);
        const auto before = rig.clock.now();
        auto opened = (*source)->open_input(std::chrono::seconds(3), nullptr, nullptr);
        ASSERT_TRUE(opened && *opened);
        // Nothing in the test moves the clock, so the time that has passed is the open's own sleep
        // on the fake clock.
        EXPECT_GE(rig.clock.now() - before, kMicReopenCooldown);
        EXPECT_EQ(LogCapture::starting_with("RX83154 microphone reopen delayed after CancelPending close").size(), 1u);
        EXPECT_EQ(LogCapture::starting_with("RX83154 microphone reopen cooldown completed").size(), 1u);
    }
    {
        LogCapture capture(log::Level::debug);
        SourceRig rig;
        auto source = rig.start();
        ASSERT_TRUE(source);
        rig.leases.record_reopen_cooldown(SourceRig::kKey);
        std::atomic<bool> cancel{false};
        // The flag is raised while the open is already sleeping, so this covers a cancel during
        // the cool-down and not one that was set beforehand.
        rig.clock.on_sleep = [&](MicClock::duration) { cancel = true; };
        auto opened = (*source)->open_input(std::chrono::seconds(3), &cancel, nullptr);
        ASSERT_TRUE(opened);
        EXPECT_FALSE(opened->has_value());
        // Cancelled in the cool-down, the open must not reach the start command; otherwise a stop
        // would be owed for audio nobody wants.
        EXPECT_EQ(rig.script->count("start"), 0);
        EXPECT_EQ(LogCapture::starting_with("RX83154 microphone reopen cooldown cancelled").size(), 1u);
        EXPECT_EQ(LogCapture::starting_with("RX83154 microphone open cancelled during reopen cooldown").size(), 1u);
    }
}

TEST(PreparedPcmSource, AnOutstandingLeaseIsReconciledBeforeTheNextStart) {
    SourceRig rig;
    auto source = rig.start();
    ASSERT_TRUE(source);
    rig.leases.record_lease_outstanding(SourceRig::kKey);
    auto opened = (*source)->open_input(std::chrono::seconds(3), nullptr, nullptr);
    ASSERT_TRUE(opened && *opened);
    // The order is the point: read the runtime, send the stop, read again to see that the keyboard
    // is idle, and only then start.
    EXPECT_EQ(rig.script->all(),
              (std::vector<std::string>{"runtime", "reconcile_stop 500", "runtime", "start", "ready"}));
}

// After a deferred close, the teardown's source-first stops: what each answer sequence leaves.
TEST(PreparedPcmSource, TeardownSendsTheDeferredStopWithAtMostTwoAttempts) {
    // Each case lists the answers to the teardown's stops and the state they must leave. An
    // acknowledged stop clears the lease and starts the cool-down. Two unanswered ones keep the
    // lease for a later source. A keyboard that is gone gets no second attempt and leaves neither
    // behind.
    struct Case {
        const char* name;
        std::vector<MicResult> answers;
        int attempts;
        bool outstanding_after;
        bool cooldown_after;
    };
    const std::vector<Case> cases = {
        {"acknowledged at once", {MicResult{}}, 1, false, true},
        {"acknowledged the second time",
         {std::unexpected(mic_testing::fake_stop_failure("timeout")), MicResult{}},
         2,
         false,
         true},
        {"never acknowledged",
         {std::unexpected(mic_testing::fake_stop_failure("timeout")),
          std::unexpected(mic_testing::fake_stop_failure("timeout"))},
         2,
         true,
         false},
        {"keyboard gone",
         {std::unexpected(mic_testing::fake_stop_failure("read: device disconnected"))},
         1,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceRig rig;
        // A silent open is what leaves the stop to the teardown.
        rig.stream.audio = ScriptedStream::Audio::silent;
        for (const auto& answer : c.answers) rig.script->media_stall_results.push_back(answer);
        auto source = rig.start();
        ASSERT_TRUE(source);
        auto opening = std::async(std::launch::async,
                                  [&] { return (*source)->open_input(std::chrono::seconds(3), nullptr, nullptr); });
        // OpenInputOutcomes first waits for the worker to serve a generation. Here silence is the
        // wanted result, so it doesn't matter how far the worker has come when the deadline
        // passes.
        ASSERT_TRUE(rig.clock.advance_when_waiting(std::chrono::seconds(3)));
        ASSERT_FALSE(opening.get());
        // Guards the case itself: without an owed stop the teardown would have nothing to send,
        // and the counts below would prove nothing.
        ASSERT_TRUE(rig.leases.is_lease_outstanding(SourceRig::kKey));
        source->reset();
        EXPECT_EQ(rig.script->count("stop_media_stall"), c.attempts);
        // Still one: the teardown only stops and never starts the microphone again.
        EXPECT_EQ(rig.script->count("start"), 1);
        EXPECT_EQ(rig.leases.is_lease_outstanding(SourceRig::kKey), c.outstanding_after);
        EXPECT_EQ(rig.leases.remaining_reopen_cooldown(SourceRig::kKey) > MicClock::duration::zero(), c.cooldown_after);
    }
}

TEST(PreparedPcmSource, AStopOneSourceStillOwesIsPaidBeforeTheNextSourceStarts) {
    SourceRig rig;
    rig.stream.audio = ScriptedStream::Audio::silent;
    // Two failures use up both attempts of the first source's teardown, so the lease outlives that
    // source.
    for (int i = 0; i < 2; ++i)
        rig.script->media_stall_results.push_back(std::unexpected(mic_testing::fake_stop_failure("timeout")));
    {
        // The end of this scope destroys the first source and runs its teardown; the table belongs
        // to the rig and stays.
        auto first = rig.start();
        ASSERT_TRUE(first);
        auto opening = std::async(std::launch::async,
                                  [&] { return (*first)->open_input(std::chrono::seconds(3), nullptr, nullptr); });
        ASSERT_TRUE(rig.clock.advance_when_waiting(std::chrono::seconds(3)));
        ASSERT_FALSE(opening.get());
    }
    ASSERT_TRUE(rig.leases.is_lease_outstanding(SourceRig::kKey));

    // The next source of the same keyboard, over the same process-wide table.
    auto next_script = std::make_shared<FakeHostControl::Script>();
    ScriptedStream next_stream;
    // The service is spelled differently from the first source's, yet the debt is found, because
    // the lease key comes from the peripheral alone.
    auto second = PreparedPcmSource::start(std::make_unique<FakeHostControl>(next_script), "dc:2c:26:01:02:03", "fff0",
                                           std::chrono::milliseconds(20), 16000,
                                           PcmSourceContext{&rig.clock, &rig.leases, next_stream.runner()});
    ASSERT_TRUE(second);
    auto opened = (*second)->open_input(std::chrono::seconds(3), nullptr, nullptr);
    ASSERT_TRUE(opened && *opened);
    // The second source pays the debt through its own host control before it starts, although it
    // never opened the input that caused it.
    EXPECT_EQ(next_script->all(),
              (std::vector<std::string>{"runtime", "reconcile_stop 500", "runtime", "start", "ready"}));
    EXPECT_FALSE(rig.leases.is_lease_outstanding(SourceRig::kKey));
}

TEST(PreparedPcmSource, AFailedDirectStopKeepsTheLeaseUnlessTheKeyboardIsGone) {
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "disconnected" : "unacknowledged");
        SourceRig rig;
        // Only the text differs between the two runs: "No such device" is read as a lost keyboard,
        // while the time-out leaves open whether the microphone was released.
        rig.script->stop_direct_results.push_back(std::unexpected(mic_testing::fake_stop_failure(
            gone ? "write: No such device" : "timeout waiting for RX83154 command 0x46")));
        auto source = rig.start();
        ASSERT_TRUE(source);
        auto opened = (*source)->open_input(std::chrono::seconds(3), nullptr, nullptr);
        ASSERT_TRUE(opened && *opened);
        (*source)->stop_input(**opened);
        // A lost keyboard holds no microphone, so its lease is dropped and the source turns
        // unhealthy. After a time-out the source stays usable and the stop stays owed.
        EXPECT_EQ(rig.leases.is_lease_outstanding(SourceRig::kKey), !gone);
        EXPECT_EQ((*source)->is_healthy(), !gone);
        source->reset();
        // The stop still owed is paid by the teardown.
        EXPECT_EQ(rig.script->count("stop_media_stall"), gone ? 0 : 1);
    }
}

}  // namespace
}  // namespace orvane::keyboard
