#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "quor_voice_provider/google.hpp"

namespace {
using namespace quor::voice;

TEST(GoogleProvider, EverySessionIsRefusedAndReleasesItsChannels) {
    auto provider = google::google_client_new(google::google_voice_config_default());
    auto [audio_tx, audio_rx] = orvane::async::make_channel<AsrAudioChunk>(kAudioChannelCapacity);
    auto [event_tx, event_rx] = orvane::async::make_unbounded_channel<AsrProviderEvent>();
    ASSERT_TRUE(audio_tx.try_send(AsrAudioChunk{{0.1f, 0.2f}}));
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, provider->open_stream(std::move(audio_rx), std::move(event_tx), {}),
                                        boost::asio::use_future);
    io.run();
    auto outcome = result.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(),
              "unsupported operation: Google realtime ASR requires a Google Cloud Speech-to-Text "
              "gRPC adapter");
    EXPECT_EQ(event_rx.try_recv().error().code, orvane::async::AsyncErrc::closed);
    EXPECT_TRUE(audio_tx.is_closed()) << "the queued audio is discarded with the channel";
}

}  // namespace
