// The stream worker over the Bluetooth double: live subscription, decoding per capture, and every
// way it ends, each reported.
#include "orvane_keyboard/rx_audio_stream.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/ble_fakes.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "rx_audio_test_sink.hpp"

namespace orvane::keyboard {
namespace {

using mic_testing::RecordingRxSink;
using platform::fakes::fake_microphone_service;
using platform::fakes::FakeBle;
using platform::fakes::FakeBleFault;
using testing_support::eventually;

// The same address as the string start() uses by default, A1:B2:C3:D4:E5:F6, in the integer form
// that the double keys its devices by.
constexpr std::uint64_t kStreamKeyboard = 0xA1B2C3D4E5F6ULL;

// Builds a frame of the expected 123 bytes: 120 bytes of audio, two 4-bit samples each, then a
// three-byte tail whose last byte is the step index. That makes 240 samples, or 15.36 ms at 15625
// Hz. The defaults give a frame the worker accepts; step index 89 gives one it rejects.
std::vector<std::uint8_t> rx_stream_frame(std::uint8_t fill = 0x70, std::uint8_t step_index = 0) {
    std::vector<std::uint8_t> frame(120, fill);
    frame.insert(frame.end(), {0, 0, step_index});
    return frame;
}

// A worker on its own thread over the double, with the keyboard paired and its endpoint in place.
struct RxStreamRig {
    // The worker is handed these same three objects, so a test steers it through the shared flags
    // and the double while it runs, and can still read the results after joining it.
    std::shared_ptr<FakeBle> ble = std::make_shared<FakeBle>();
    std::shared_ptr<RxAudioShared> shared = std::make_shared<RxAudioShared>();
    std::shared_ptr<RecordingRxSink> sink = std::make_shared<RecordingRxSink>();
    std::thread worker;

    explicit RxStreamRig(platform::fakes::FakeBleDeviceSpec spec = {.address = kStreamKeyboard,
                                                                    .services = {fake_microphone_service()}}) {
        ble->add_device(std::move(spec));
    }
    // A failed ASSERT leaves the test body early with the thread still running, and destroying a
    // joinable std::thread terminates the process. Setting stop before the join lets a live worker
    // finish; a test that has already joined skips the join.
    ~RxStreamRig() {
        shared->stop = true;
        if (worker.joinable()) worker.join();
    }
    void start(std::string peripheral = "A1:B2:C3:D4:E5:F6") {
        worker = start_rx_audio_worker(ble, {std::move(peripheral), 16000}, shared, sink);
    }
    // The generation goes in before forwarding, so a worker that sees forwarding turn true finds
    // the new capture's number already in place. Calling it again with another number while
    // forwarding is on switches captures without a gap.
    void open_capture(std::uint64_t generation) {
        shared->generation = generation;
        shared->forwarding = true;
    }
    // Waits for both the worker's running flag and the double's subscription, so that frames
    // pushed afterwards have a subscriber to reach.
    bool live() {
        return eventually([&] { return shared->running.load() && ble->subscribed(kStreamKeyboard); });
    }
    void join() { worker.join(); }
    // Gives an empty string both when nothing was reported and when the error carries no failure
    // record, so comparing with an expected text fails in either case instead of dereferencing
    // null.
    std::string failure_text() const {
        auto failure = sink->failure();
        return failure && failure->failure() ? failure->failure()->message : "";
    }
};

TEST(RxAudioStream, DeliversBlocksWhileACaptureIsOpenAndStopsCleanly) {
    RxStreamRig rig;
    rig.start();
    ASSERT_TRUE(rig.live());
    EXPECT_EQ(rig.sink->opened_thread_name(), "orvane-rx-pcm");

    rig.open_capture(1);
    // The second block needs the fourth frame: three frames give about 737 samples at 16 kHz, one
    // block of 480 and a remainder, while four give 983.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.ble->notify(kStreamKeyboard, rx_stream_frame()));
    ASSERT_TRUE(rig.sink->wait_blocks(2));  // 4 frames of 15.36 ms: 983 samples, two whole blocks
    // Polled, because the arrival of the second block does not by itself show that the fourth
    // frame has been counted.
    EXPECT_TRUE(eventually([&] { return rig.shared->packet_stats.total.load() == 4; }));
    EXPECT_EQ(rig.shared->packet_stats.valid.load(), 4u);
    // One signal for four frames: it marks the start of audio in a capture, not each frame.
    EXPECT_EQ(rig.sink->flowing_signals(), 1);

    rig.shared->stop = true;
    rig.join();
    EXPECT_FALSE(rig.shared->running.load());
    EXPECT_FALSE(rig.sink->failure());
    // Still two after the stop: the 23 samples left over from 983 - 960 are not flushed as a short
    // block.
    EXPECT_EQ(rig.sink->blocks().size(), 2u);
    for (const auto& block : rig.sink->blocks()) EXPECT_EQ(block.size(), 480u);
    // Teardown: notifications off within 8 s, watch dropped, service and device released. The
    // double has no disconnect to call at all.
    const auto calls = rig.ble->calls();
    // The worker has been joined, so the call list is final. Only the last four entries are
    // compared, which checks the order of the teardown without tying the test to the calls made
    // while opening.
    const std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"unsubscribe", "unwatch", "release service", "close device"}));
    EXPECT_EQ(rig.ble->deadlines().back(), std::chrono::seconds(8));
}

TEST(RxAudioStream, EveryEndOtherThanStopIsAReportedError) {
    // `end` breaks the stream from the test thread once the worker is live; the other fields are
    // what the sink must then have been told.
    struct Row {
        std::string_view name;
        std::function<void(RxStreamRig&)> end;
        std::string_view text;
        Rx83154RecoveryAction recovery;
    };
    const Row rows[] = {
        {"connection lost", [](RxStreamRig& rig) { rig.ble->lose_connection(kStreamKeyboard); },
         "RX83154 BlueZ Bluetooth connection was lost while subscribed", Rx83154RecoveryAction::ReleaseSubscription},
        {"notify socket closed", [](RxStreamRig& rig) { rig.ble->end_notifications(kStreamKeyboard); },
         "RX83154 BlueZ FFF1 notification handler ended", Rx83154RecoveryAction::ReleaseSubscription},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RxStreamRig rig;
        rig.start();
        ASSERT_TRUE(rig.live());
        rig.open_capture(1);
        ASSERT_TRUE(rig.ble->notify(kStreamKeyboard, rx_stream_frame()));
        row.end(rig);
        // Stop is not set here, so the worker has to end by itself. One that missed the loss would
        // leave the test waiting in this join.
        rig.join();
        const auto error = rig.sink->failure();
        ASSERT_TRUE(error);
        const auto* failure = error->failure();
        // failure() returns a pointer that may be null, so it is checked before the fields are
        // read.
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->message, row.text);
        EXPECT_EQ(failure->kind, Rx83154FailureKind::StreamInterrupted);
        EXPECT_EQ(failure->recovery, row.recovery);
        EXPECT_FALSE(rig.shared->running.load());
        // Exactly one of each: an end by error releases the device and the watch just as a stop
        // does, and does not do it twice.
        EXPECT_EQ(rig.ble->count_calls("close device"), 1);
        EXPECT_EQ(rig.ble->count_calls("unwatch"), 1);
    }
}

TEST(RxAudioStream, A257thFrameNotDrainedEndsWithTheOverflowError) {
    RxStreamRig rig;
    rig.sink->hold_open(true);  // the worker is live but not yet draining
    rig.start();
    // The worker subscribes before it calls opened(), so while it is held there notifications are
    // accepted but nothing takes them off the queue.
    ASSERT_TRUE(rig.sink->wait_opening());
    rig.open_capture(1);
    // The queue has room for 256 frames, so with no draining the last of these is the one that
    // overflows it.
    for (int i = 0; i < 257; ++i) rig.ble->notify(kStreamKeyboard, rx_stream_frame());
    rig.sink->hold_open(false);
    rig.join();
    EXPECT_EQ(rig.failure_text(),
              "RX83154 BlueZ FFF1 notification queue overflow; host could not keep up with real-time audio");
    EXPECT_EQ(rig.shared->packet_stats.total.load(), 0u);  // the queued frames are not decoded
    EXPECT_EQ(rig.ble->count_calls("unsubscribe"), 1);
}

// Stop is set while the worker is still held in opened(), so its first look at the flag after the
// release already finds it. Ending this way counts as a normal stop, and no failure reaches the
// sink.
TEST(RxAudioStream, StopWhileOpeningEndsWithSuccessAtTheFirstTurn) {
    RxStreamRig rig;
    rig.sink->hold_open(true);
    rig.start();
    ASSERT_TRUE(rig.sink->wait_opening());
    rig.shared->stop = true;
    rig.sink->hold_open(false);
    rig.join();
    EXPECT_FALSE(rig.sink->failure());
    EXPECT_EQ(rig.ble->count_calls("close device"), 1);
}

TEST(RxAudioStream, AnOpenerThatWentAwayCancelsAfterSubscribing) {
    RxStreamRig rig;
    // Set before the worker starts, since opened() returns this value as its answer. A false
    // answer is reported as a cancellation, and the subscription already made is undone.
    rig.sink->set_opener_present(false);
    rig.start();
    rig.join();
    EXPECT_EQ(rig.failure_text(), "RX83154 BlueZ PCM input was cancelled while opening");
    EXPECT_EQ(rig.ble->count_calls("subscribe"), 1);
    EXPECT_EQ(rig.ble->count_calls("unsubscribe"), 1);
}

TEST(RxAudioStream, FailuresBeforeGoingLive) {
    struct Row {
        std::string_view name;
        platform::fakes::FakeBleDeviceSpec spec;
        std::string peripheral;
        std::string_view text;
        Rx83154FailureKind kind;
    };
    // The rows reach further into the opening one by one: parsing the address (five octets instead
    // of six), finding a characteristic that can notify, then subscribing. A hang and a refusal
    // share the prefix naming the step, but one ends in "timed out" and the other in the BlueZ
    // error name.
    const Row rows[] = {
        {"not an address",
         {.address = kStreamKeyboard, .services = {fake_microphone_service()}},
         "A1:B2:C3:D4:E5",
         "RX83154 BlueZ peripheral identity is not a Bluetooth address: A1:B2:C3:D4:E5",
         Rx83154FailureKind::InvalidConfiguration},
        {"FFF1 without notify",
         {.address = kStreamKeyboard, .services = {fake_microphone_service(platform::kGattRead)}},
         "A1:B2:C3:D4:E5:F6",
         "open verified RX83154 BlueZ endpoint A1:B2:C3:D4:E5:F6: FFF0/FFF1 Notify endpoint was not found",
         Rx83154FailureKind::StreamInterrupted},
        {"subscribe never answers",
         {.address = kStreamKeyboard,
          .services = {fake_microphone_service()},
          .subscribe_fault = {FakeBleFault::Mode::hang}},
         "A1:B2:C3:D4:E5:F6",
         "subscribe RX83154 BlueZ FFF1 timed out",
         Rx83154FailureKind::StreamInterrupted},
        {"subscribe refused",
         {.address = kStreamKeyboard,
          .services = {fake_microphone_service()},
          .subscribe_fault = {FakeBleFault::Mode::fail, "org.bluez.Error.NotPermitted"}},
         "A1:B2:C3:D4:E5:F6",
         "subscribe RX83154 BlueZ FFF1: org.bluez.Error.NotPermitted",
         Rx83154FailureKind::StreamInterrupted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RxStreamRig rig(row.spec);
        rig.start(row.peripheral);
        rig.join();
        const auto error = rig.sink->failure();
        ASSERT_TRUE(error);
        const auto* failure = error->failure();
        EXPECT_EQ(failure->message, row.text);
        EXPECT_EQ(failure->kind, row.kind);
        EXPECT_FALSE(rig.shared->running.load());
        // A malformed identity is refused before Bluetooth is touched, so the double has recorded
        // no call at all.
        if (row.kind == Rx83154FailureKind::InvalidConfiguration) {
            EXPECT_TRUE(rig.ble->calls().empty());
        }
        // Whatever was opened is released.
        EXPECT_EQ(rig.ble->count_calls("open "), rig.ble->count_calls("close device"));
    }
}

TEST(RxAudioStream, InvalidFramesAreCountedDroppedAndLogged) {
    // Declared before the rig and so destroyed after it: the capture is still in place until the
    // worker has been joined.
    testing_support::LogCapture capture(log::Level::debug);
    RxStreamRig rig;
    rig.start();
    ASSERT_TRUE(rig.live());
    rig.open_capture(1);
    // The two frames fail for different reasons: this one is 100 bytes long, the next has the
    // right 123 bytes but a step index of 89, one past the last entry of the 89-step IMA ADPCM
    // table (0 to 88).
    rig.ble->notify(kStreamKeyboard, std::vector<std::uint8_t>(100, 0));
    rig.ble->notify(kStreamKeyboard, rx_stream_frame(0x70, 89));
    // The total includes rejected frames, so it can be used to wait for both.
    ASSERT_TRUE(eventually([&] { return rig.shared->packet_stats.total.load() == 2; }));
    auto snapshot = packet_stats_snapshot(rig.shared->packet_stats);
    EXPECT_EQ(snapshot.invalid, 2u);
    EXPECT_EQ(snapshot.valid, 0u);
    // Only the latest error is kept; the wrong length of the first frame has been replaced.
    EXPECT_EQ(snapshot.last_error, Rx83154PacketError::step_index(89));
    // A rejected frame is not taken as a sign that audio is flowing.
    EXPECT_EQ(rig.sink->flowing_signals(), 0);
    EXPECT_EQ(testing_support::LogCapture::starting_with("RX83154 PCM: dropped FFF1 notification").size(), 2u);
    EXPECT_TRUE(rig.sink->blocks().empty());

    // The reset clears the stored error as well as the counters.
    packet_stats_reset(rig.shared->packet_stats);
    snapshot = packet_stats_snapshot(rig.shared->packet_stats);
    EXPECT_EQ(snapshot.total, 0u);
    EXPECT_FALSE(snapshot.last_error);
}

TEST(RxAudioStream, ANewGenerationSignalsAudioAgainAndStartsAFreshDecoder) {
    RxStreamRig rig;
    rig.start();
    ASSERT_TRUE(rig.live());
    rig.open_capture(1);
    rig.ble->notify(kStreamKeyboard, rx_stream_frame());
    // Waiting for the first signal makes sure frame one was handled under generation 1 before the
    // number changes.
    ASSERT_TRUE(eventually([&] { return rig.sink->flowing_signals() == 1; }));
    rig.open_capture(2);
    rig.ble->notify(kStreamKeyboard, rx_stream_frame());
    ASSERT_TRUE(eventually([&] { return rig.sink->flowing_signals() == 2; }));
    // An empty block list proves something only after both frames have been counted. One frame
    // gives about 246 samples at 16 kHz, below the 480 of a block; two joined would give about
    // 491.
    ASSERT_TRUE(eventually([&] { return rig.shared->packet_stats.total.load() == 2; }));
    // Two frames of one generation would have made a block; one frame each makes none.
    EXPECT_TRUE(rig.sink->blocks().empty());
}

TEST(RxAudioStream, MissingAudioDescriptions) {
    // With no packet error to quote, the text says that nothing arrived, whatever count is passed.
    EXPECT_EQ(describe_missing_fff1_audio(5, std::nullopt), "no FFF1 audio notification arrived after subscription");
    EXPECT_EQ(describe_missing_fff1_audio(1, Rx83154PacketError::wrong_length(100)),
              "received 1 FFF1 notification(s), but none matched the RX83154 audio frame: RX83154 packet length is "
              "100; expected 123 bytes");
}

TEST(ForwardPcmBlock, AFullSinkIsRetriedEvery2MsUntilTheCaptureMovesOn) {
    // The action runs inside the third wait, and `queued` is the result expected from
    // forward_pcm_block. Apart from the first row the sink stays full or becomes closed, so only
    // noticing the change can end the retries.
    struct Row {
        std::string_view name;
        std::function<void(RxAudioShared&, RecordingRxSink&)> after_third_wait;
        bool queued;
    };
    const Row rows[] = {
        {"sink drains", [](RxAudioShared&, RecordingRxSink& sink) { sink.set_full(false); }, true},
        {"forwarding cleared", [](RxAudioShared& shared, RecordingRxSink&) { shared.forwarding = false; }, false},
        {"stop set", [](RxAudioShared& shared, RecordingRxSink&) { shared.stop = true; }, false},
        {"generation moved on", [](RxAudioShared& shared, RecordingRxSink&) { shared.generation = 8; }, false},
        {"sink closed", [](RxAudioShared&, RecordingRxSink& sink) { sink.set_closed(true); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RxAudioShared shared;
        shared.forwarding = true;
        shared.generation = 7;
        RecordingRxSink sink;
        sink.set_full(true);
        std::vector<std::chrono::milliseconds> waits;
        // Stands in for the real sleep: it records each wait and makes the change on the same
        // thread, so the test takes no real time and has no race.
        auto sleep = [&](std::chrono::milliseconds d) {
            waits.push_back(d);
            if (waits.size() == 3) row.after_third_wait(shared, sink);
        };
        std::vector<float> block(480, 0.5f);
        EXPECT_EQ(forward_pcm_block(sink, shared.stop, shared.forwarding, shared.generation, 7, block, sleep),
                  row.queued);
        // Exactly three waits of 2 ms: the loop neither gives up before the change nor sleeps once
        // more after it.
        EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(2)));
        EXPECT_EQ(sink.blocks().size(), row.queued ? 1u : 0u);
    }
}

}  // namespace
}  // namespace orvane::keyboard
