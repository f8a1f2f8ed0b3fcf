// The PCM session and hand-off over a scripted worker: configuration checks, the bounded wait for
// the previous recording, cancellation during it, and what a poll gives (blocks in order, nothing
// after close, the end of the stream with and without a stop).
#include <gtest/gtest.h>

#include <future>

#include "mic_fakes.hpp"
#include "orvane_keyboard/pcm_session.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::keyboard {
namespace {

using mic_testing::FakeHostControl;
using mic_testing::FakeMicClock;
using mic_testing::ScriptedStream;
using testing_support::eventually;
using testing_support::LogCapture;

TEST(MicrophoneOpenConfig, ValidationTable) {
    struct Case {
        const char* peripheral;
        const char* service;
        std::chrono::milliseconds poll;
        const char* error;  // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {"DC:2C:26:01:02:03", "0000fff0-0000-1000-8000-00805f9b34fb", std::chrono::milliseconds(20), nullptr},
        {"DC:2C:26:01:02:03", " FFF0 ", std::chrono::milliseconds(20), nullptr},
        {"DC:2C:26:01:02:03", "0000FFF0-0000-1000-8000-00805F9B34FB", std::chrono::milliseconds(20), nullptr},
        {"   ", "fff0", std::chrono::milliseconds(20), "RX83154 peripheral UUID must not be empty"},
        {"x", "fff1", std::chrono::milliseconds(20),
         "selected keyboard microphone service is fff1; expected 0000fff0-0000-1000-8000-00805f9b34fb"},
        {"x", "0000fff0000010008000-00805f9b34fb", std::chrono::milliseconds(20),
         "selected keyboard microphone service is 0000fff0000010008000-00805f9b34fb; expected "
         "0000fff0-0000-1000-8000-00805f9b34fb"},
        {"x", "fff0", std::chrono::milliseconds(0), "RX83154 PCM poll timeout must be greater than zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        auto valid = validate_microphone_open_config({"/dev/hidraw0", c.peripheral, c.service, c.poll, 16000});
        if (!c.error) {
            EXPECT_TRUE(valid);
            continue;
        }
        ASSERT_FALSE(valid);
        ASSERT_TRUE(valid.error().failure());
        EXPECT_EQ(valid.error().failure()->message, c.error);
        EXPECT_EQ(valid.error().failure()->kind, Rx83154FailureKind::InvalidConfiguration);
    }
}

TEST(AudioDeviceIdentity, MatchesTheDeviceExactlyAndTheUuidsByTheGivenRule) {
    const AudioDeviceIdentity identity{"kb-1", "/dev/hidraw3", "DC:2C:26:01:02:03",
                                       "0000FFF0-0000-1000-8000-00805F9B34FB"};
    const SameMicrophoneUuids same = mic_testing::uuids_equal_ignoring_ascii_case;
    EXPECT_TRUE(identity.matches("kb-1", "dc:2c:26:01:02:03", "0000fff0-0000-1000-8000-00805f9b34fb", same));
    EXPECT_FALSE(identity.matches("KB-1", "dc:2c:26:01:02:03", "0000fff0-0000-1000-8000-00805f9b34fb", same));
    EXPECT_FALSE(identity.matches("kb-1", "dc:2c:26:01:02:04", "0000fff0-0000-1000-8000-00805f9b34fb", same));
    // The rule given decides the UUIDs, never a second one of the identity's own.
    const SameMicrophoneUuids never = [](auto, auto, auto, auto) { return false; };
    EXPECT_FALSE(identity.matches("kb-1", "DC:2C:26:01:02:03", "0000FFF0-0000-1000-8000-00805F9B34FB", never));
}

// A retained subscription over the scripted worker, as the open would build it.
struct SessionRig {
    FakeMicClock fake_clock;
    MicClock* clock = &fake_clock;
    MicrophoneLeaseTable leases{fake_clock};
    ScriptedStream stream;
    std::shared_ptr<FakeHostControl::Script> script = std::make_shared<FakeHostControl::Script>();

    explicit SessionRig(bool real_clock = false) {
        if (real_clock) clock = &real_mic_clock();
    }
    RetainedAudioSubscription subscribe() {
        auto source = PreparedPcmSource::start(std::make_unique<FakeHostControl>(script), "DC:2C:26:01:02:03", "fff0",
                                               std::chrono::milliseconds(20), 16000,
                                               PcmSourceContext{clock, &leases, stream.runner()});
        EXPECT_TRUE(source);
        auto cell = std::make_shared<LockedPcmSource>();
        cell->source = std::move(*source);
        return {"DC:2C:26:01:02:03", "fff0", std::move(cell)};
    }
};

std::unique_ptr<PcmInputSession> hand_off(const RetainedAudioSubscription& subscription, MicClock& clock,
                                          const std::atomic<bool>* cancel = nullptr) {
    auto handed = open_prepared_pcm_input(subscription, cancel, clock);
    EXPECT_TRUE(handed) << handed.error().diagnostic();
    if (!handed || !*handed) return nullptr;
    return std::move(**handed);
}

TEST(PcmInputSession, ReadsBlocksInOrderAndNothingOnceClosed) {
    SessionRig rig(true);
    auto subscription = rig.subscribe();
    auto session = hand_off(subscription, *rig.clock);
    ASSERT_TRUE(session);
    EXPECT_TRUE(subscription.has_active_input());
    for (int i = 0; i < 3; ++i) {
        auto block = session->read_block();
        ASSERT_TRUE(block && *block);
        ASSERT_EQ((*block)->size(), 480u);
        EXPECT_FLOAT_EQ((*block)->front(), 1.0f + static_cast<float>(i) / 10.0f);
    }
    auto empty = session->read_block();  // nothing within the 20 ms poll
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());
    rig.stream.send_block(5.0f);
    session->close();
    EXPECT_TRUE(subscription.has_active_input());  // the keyboard's microphone stays on
    auto after = session->read_block();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_value());
    session.reset();
    EXPECT_FALSE(subscription.has_active_input());
    EXPECT_EQ(rig.script->count("stop_direct"), 1);
    EXPECT_TRUE(subscription.is_healthy());
}

TEST(PcmInputSession, TheEndOfTheStreamIsAnErrorUnlessTheSourceIsStopping) {
    SessionRig rig(true);
    auto subscription = rig.subscribe();
    auto session = hand_off(subscription, *rig.clock);
    ASSERT_TRUE(session);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(session->read_block());
    rig.stream.end(std::nullopt);
    ASSERT_TRUE(eventually([&] { return !subscription.is_healthy(); }));
    auto ended = session->read_block();
    ASSERT_FALSE(ended);
    ASSERT_TRUE(ended.error().failure());
    EXPECT_EQ(ended.error().failure()->message, "RX83154 PCM subscription ended unexpectedly");
    EXPECT_EQ(ended.error().failure()->kind, Rx83154FailureKind::StreamInterrupted);
    EXPECT_EQ(ended.error().failure()->recovery, Rx83154RecoveryAction::ReleaseSubscription);

    SessionRig failing(true);
    auto other = failing.subscribe();
    auto reader = hand_off(other, *failing.clock);
    ASSERT_TRUE(reader);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader->read_block());
    failing.stream.end(
        Rx83154AudioError::stream_interrupted("RX83154 BlueZ Bluetooth connection was lost while subscribed"));
    ASSERT_TRUE(eventually([&] { return !other.is_healthy(); }));
    auto lost = reader->read_block();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().failure()->message, "RX83154 BlueZ Bluetooth connection was lost while subscribed");
}

TEST(HandOff, WaitsForThePreviousRecordingAndGivesUpAfterTwoSeconds) {
    {
        SessionRig rig;
        auto subscription = rig.subscribe();
        auto first = hand_off(subscription, rig.fake_clock);
        ASSERT_TRUE(first);
        // Sleeps pass at once on the fake clock: the 2 s run out without anyone letting go.
        const auto before = rig.fake_clock.now();
        auto second = open_prepared_pcm_input(subscription, nullptr, rig.fake_clock);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().failure()->kind, Rx83154FailureKind::Busy);
        EXPECT_EQ(second.error().failure()->message,
                  "RX83154 prepared FFF1 subscription still has an active input after bounded cancellation handoff");
        EXPECT_GE(rig.fake_clock.now() - before, kPcmHandoffWait);
        EXPECT_LT(rig.fake_clock.now() - before, kPcmHandoffWait + kPcmHandoffSleep + std::chrono::milliseconds(1));
    }
    {
        SessionRig rig;
        auto subscription = rig.subscribe();
        auto first = hand_off(subscription, rig.fake_clock);
        ASSERT_TRUE(first);
        std::atomic<bool> cancel{false};
        rig.fake_clock.on_sleep = [&](MicClock::duration) { cancel = true; };
        auto abandoned = open_prepared_pcm_input(subscription, &cancel, rig.fake_clock);
        ASSERT_TRUE(abandoned);
        EXPECT_FALSE(abandoned->has_value());
        EXPECT_EQ(rig.script->count("start"), 1);
    }
    {
        LogCapture capture(log::Level::debug);
        SessionRig rig(true);
        auto subscription = rig.subscribe();
        auto first = hand_off(subscription, *rig.clock);
        ASSERT_TRUE(first);
        auto second = std::async(std::launch::async, [&] { return hand_off(subscription, *rig.clock); });
        ASSERT_TRUE(eventually([] {
            return !LogCapture::starting_with("RX83154 PCM: waiting for previous operation to release prepared input")
                        .empty();
        }));
        first.reset();
        auto next = second.get();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->generation(), 2u);
        EXPECT_EQ(LogCapture::starting_with("RX83154 PCM: prepared input handoff completed").size(), 1u);
    }
}

TEST(HandOff, AnUnhealthySourceWithoutAnInputGoesStraightToItsRefusal) {
    SessionRig rig(true);
    auto subscription = rig.subscribe();
    rig.stream.end(std::nullopt);
    ASSERT_TRUE(eventually([&] { return !subscription.is_healthy(); }));
    auto handed = open_prepared_pcm_input(subscription, nullptr, *rig.clock);
    ASSERT_FALSE(handed);
    EXPECT_EQ(handed.error().failure()->message, "RX83154 prepared FFF1 subscription is not healthy");
    EXPECT_EQ(handed.error().failure()->recovery, Rx83154RecoveryAction::ReprepareSameDevice);
}

}  // namespace
}  // namespace orvane::keyboard
