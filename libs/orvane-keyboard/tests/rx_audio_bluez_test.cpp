// The whole road over a BlueZ peer: discovery scoped by the keyboard's HID address, the worker's
// subscription through the BlueZ backend, speech pushed as 123-byte notifications coming out as
// 30 ms blocks at 16 kHz that match the source, and a dropped link ending the stream with its error.
#include <gtest/gtest.h>

#include <unistd.h>

#include "mic_test_support.hpp"
#include "orvane_keyboard/ble_discovery.hpp"
#include "orvane_keyboard/rx_audio_stream.hpp"
#include "platform/testing/bluez_mock.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "rx_audio_test_sink.hpp"

namespace orvane::keyboard {
namespace {

using platform::fakes::BluezMock;
using testing_support::eventually;

TEST(RxAudioOverBluez, SpeechComesOutAsMatchingBlocksAndADroppedLinkEndsTheStream) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvane-rx-bluez-" + std::to_string(::getpid()));
    const auto speech = mic_testing::make_speech_frames(dir);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(speech) << "espeak-ng, sox or /usr/bin/python3's audioop failed";

    for (auto intake : {BluezMock::Intake::socket, BluezMock::Intake::value_changes}) {
        SCOPED_TRACE(intake == BluezMock::Intake::socket ? "AcquireNotify socket" : "StartNotify value changes");
        testing_support::LogCapture capture(log::Level::info);
        auto mock = BluezMock::start();
        ASSERT_TRUE(mock) << BluezMock::start_error();
        mock->add_adapter();
        const auto other = mock->add_paired_device("66:55:44:33:22:11", "Other keyboard");
        mock->add_microphone(other, intake);  // a generic FFF0/FFF1 that is not the keyboard
        const auto device = mock->add_paired_device("DC:2C:26:01:02:03", "RX83154");
        mock->add_microphone(device, intake);
        auto ble = platform::make_bluez_client();

        auto found = discover_keyboard_microphones(*ble, {std::string("dc2c26010203")});
        ASSERT_TRUE(found) << found.error().text;
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().peripheral, "DC:2C:26:01:02:03");
        log_discovered_microphones(found);
        EXPECT_EQ(testing_support::LogCapture::starting_with("RX83154 verified keyboard microphone endpoint").size(),
                  1u);
        EXPECT_TRUE(mock->calls(other).empty());  // never connected to

        auto shared = std::make_shared<RxAudioShared>();
        auto sink = std::make_shared<mic_testing::RecordingRxSink>();
        auto worker = start_rx_audio_worker(ble, {found->front().peripheral, 16000}, shared, sink);
        ASSERT_TRUE(eventually([&] { return shared->running.load(); }));
        shared->generation = 1;
        shared->forwarding = true;
        std::uint64_t pushed = 0;
        for (const auto& frame : speech->frames) {
            ASSERT_TRUE(mock->notify(frame));
            // In steps, as the keyboard sends in real time: the queue is never the test's limit.
            if (++pushed % 64 == 0) {
                ASSERT_TRUE(eventually([&] { return shared->packet_stats.total.load() == pushed; }));
            }
        }
        ASSERT_TRUE(eventually([&] { return shared->packet_stats.total.load() == pushed; }));
        EXPECT_EQ(shared->packet_stats.valid.load(), pushed);

        mock->drop_connection(device);
        worker.join();
        const auto error = sink->failure();
        ASSERT_TRUE(error);
        ASSERT_TRUE(error->failure());
        EXPECT_EQ(error->failure()->message, "RX83154 BlueZ Bluetooth connection was lost while subscribed");
        EXPECT_EQ(error->failure()->kind, Rx83154FailureKind::StreamInterrupted);
        const auto calls = mock->calls(device);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Disconnect"), 0);

        std::vector<float> out;
        for (const auto& block : sink->blocks()) {
            ASSERT_EQ(block.size(), 480u);
            out.insert(out.end(), block.begin(), block.end());
        }
        const std::vector<float> source(
            speech->source.begin(),
            speech->source.begin() + static_cast<std::ptrdiff_t>(speech->frames.size() * kRx83154FrameSamples));
        const double expected = double(source.size()) * 16000.0 / 15625.0;
        EXPECT_LE(std::abs(double(out.size()) - expected), 480.0);
        // 30 ms windows of each: 469 samples at 15625 Hz, 480 at 16 kHz.
        const double correlation =
            mic_testing::pearson(mic_testing::energy_envelope(source, 469), mic_testing::energy_envelope(out, 480));
        EXPECT_GT(correlation, 0.9);
    }
}

}  // namespace
}  // namespace orvane::keyboard
