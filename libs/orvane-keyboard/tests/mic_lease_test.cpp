// The lease table on a fake clock and the reconciliation's bounded stops against a scripted host
// control.
#include <gtest/gtest.h>

#include "mic_fakes.hpp"
#include "orvane_keyboard/mic_lease.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::keyboard {
namespace {

using mic_testing::FakeHostControl;
using mic_testing::FakeMicClock;
using testing_support::LogCapture;

// The steps share one table and one fake clock, so their order matters: an untouched key first,
// then the lease, then the cool-down, then the empty key. Clearing a lease that was never recorded
// must be silent, which is why the log is checked before anything is recorded.
TEST(MicrophoneLeaseTable, RecordsOutstandingStopsAndCooldownsPerKey) {
    LogCapture capture(log::Level::debug);
    FakeMicClock clock;
    MicrophoneLeaseTable table(clock);
    EXPECT_FALSE(table.is_lease_outstanding("k"));
    EXPECT_EQ(table.remaining_reopen_cooldown("k"), MicClock::duration::zero());
    table.clear_microphone_lease("k");
    EXPECT_TRUE(LogCapture::all().empty());

    // Recording is idempotent: the second call changes nothing and logs nothing, so a single log
    // line is expected for the two calls. The other key shows that the state is kept per key.
    table.record_lease_outstanding("k");
    table.record_lease_outstanding("k");
    EXPECT_TRUE(table.is_lease_outstanding("k"));
    EXPECT_FALSE(table.is_lease_outstanding("other"));
    EXPECT_EQ(LogCapture::starting_with("RX83154 microphone lease recorded as outstanding").size(), 1u);
    table.clear_microphone_lease("k");
    EXPECT_FALSE(table.is_lease_outstanding("k"));
    EXPECT_EQ(LogCapture::starting_with("RX83154 microphone lease cleared key=k").size(), 1u);

    // With a cool-down C, the first record ends at C and the second, made at 600 ms, ends at 600
    // ms + C, so the full C is left again. After 999 ms more something must remain and after 1000
    // ms nothing, which fails if the constant grows beyond one second or shrinks to 999 ms.
    table.record_reopen_cooldown("k");
    clock.advance(std::chrono::milliseconds(600));
    table.record_reopen_cooldown("k");  // the later deadline holds
    EXPECT_EQ(table.remaining_reopen_cooldown("k"), kMicReopenCooldown);
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_GT(table.remaining_reopen_cooldown("k"), MicClock::duration::zero());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(table.remaining_reopen_cooldown("k"), MicClock::duration::zero());

    // An empty key stands for no keyboard: both records are ignored, so unidentified devices can't
    // share a lease or a cool-down.
    table.record_lease_outstanding("");
    table.record_reopen_cooldown("");
    EXPECT_FALSE(table.is_lease_outstanding(""));
    EXPECT_EQ(table.remaining_reopen_cooldown(""), MicClock::duration::zero());
}

// Blanks and tabs at both ends go and letters become lower case, so two spellings of one address
// reach the same entry. A name made of blanks alone gives the empty key, which the table ignores.
TEST(MicrophoneLeaseTable, TheKeyIsThePeripheralTrimmedAndLowerCased) {
    EXPECT_EQ(microphone_lease_key("  DC:2C:26:01:02:0A \t"), "dc:2c:26:01:02:0a");
    EXPECT_EQ(microphone_lease_key("   "), "");
}

TEST(ReconcileLease, AtMostTwoAcknowledgedStops) {
    using Runtime = Rx83154MicrophoneRuntime;
    // Builds a failed stop whose text decides how the reconciliation reads it: a "device not
    // found" text ends as transport_gone after one stop, while a timeout text leads to a second
    // attempt.
    const auto failure = [](std::string text) {
        return MicResult(std::unexpected(mic_testing::fake_stop_failure(text)));
    };
    struct Case {
        const char* name;
        bool outstanding;
        std::vector<Runtime> runtimes;
        std::vector<MicResult> stops;
        // Empty means that the reconciliation must return an error, and only then is error_text
        // compared.
        std::optional<LeaseReconcileOutcome> outcome;
        int stops_sent;
        bool cooldown;
        bool outstanding_after;
        std::string error_text;
    };
    // A stop is sent when the keyboard reports working or when a lease is owed, even if the
    // keyboard says idle. A full run with two stops reads working, stops, reads working, stops,
    // then reads idle and counts as released.
    const std::vector<Case> cases = {
        {"idle and nothing owed",
         false,
         {Runtime::idle()},
         {},
         LeaseReconcileOutcome::already_idle,
         0,
         false,
         false,
         ""},
        {"working without a lease",
         false,
         {Runtime::working(), Runtime::idle()},
         {MicResult{}},
         LeaseReconcileOutcome::released,
         1,
         true,
         false,
         ""},
        {"owed while idle",
         true,
         {Runtime::idle(), Runtime::idle()},
         {MicResult{}},
         LeaseReconcileOutcome::released,
         1,
         true,
         false,
         ""},
        {"still working after the first",
         false,
         {Runtime::working(), Runtime::working(), Runtime::idle()},
         {MicResult{}, MicResult{}},
         LeaseReconcileOutcome::released,
         2,
         true,
         false,
         ""},
        {"gone",
         true,
         {Runtime::working()},
         {failure("hid_open_path: device not found")},
         LeaseReconcileOutcome::transport_gone,
         1,
         false,
         false,
         ""},
        {"never released",
         true,
         {Runtime::working()},
         {failure("first timeout"), failure("second timeout")},
         std::nullopt,
         2,
         false,
         true,
         "RX83154 firmware microphone was still held after 2 bounded 0x46 attempts; initial 0x47 runtime=working; "
         "last second timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMicClock clock;
        MicrophoneLeaseTable table(clock);
        if (c.outstanding) table.record_lease_outstanding("k");
        // The gone case starts with a cool-down already running, so its expected false proves that
        // the entry was removed and not merely never made.
        if (c.outcome == LeaseReconcileOutcome::transport_gone) table.record_reopen_cooldown("k");
        auto script = std::make_shared<FakeHostControl::Script>();
        script->runtimes.assign(c.runtimes.begin(), c.runtimes.end());
        script->reconcile_results.assign(c.stops.begin(), c.stops.end());
        FakeHostControl control(script);
        auto result = reconcile_lease_before_preparation(table, "k", control);
        // The argument is part of the recorded call, so this checks the bound passed to the stop
        // as well as the number of stops.
        EXPECT_EQ(script->count("reconcile_stop 500"), c.stops_sent);
        EXPECT_EQ(table.is_lease_outstanding("k"), c.outstanding_after);
        EXPECT_EQ(table.remaining_reopen_cooldown("k") > MicClock::duration::zero(), c.cooldown);
        if (c.outcome) {
            ASSERT_TRUE(result) << result.error().diagnostic();
            EXPECT_EQ(*result, *c.outcome);
        } else {
            ASSERT_FALSE(result);
            ASSERT_TRUE(result.error().failure());
            EXPECT_EQ(result.error().failure()->kind, Rx83154FailureKind::MicrophoneBusy);
            EXPECT_EQ(result.error().failure()->recovery, Rx83154RecoveryAction::ReleaseSubscription);
            // The text carries the runtime seen at the start and the last failure: "second
            // timeout" appears and "first timeout" does not.
            EXPECT_EQ(result.error().diagnostic(), c.error_text);
        }
    }
}

}  // namespace
}  // namespace orvane::keyboard
