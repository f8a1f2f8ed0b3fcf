#include "quor_voice_provider/google.hpp"

namespace quor::voice::google {

GoogleConfig google_voice_config_default() { return GoogleConfig{}; }

std::shared_ptr<GoogleClient> google_client_new(GoogleConfig config) {
    // No recognition operation makes requests, so no HTTP client is built for it.
    return std::make_shared<GoogleClient>(std::move(config));
}

asio::awaitable<ProviderResult> GoogleClient::open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                          AsrSessionOptions options) const {
    // Release everything at once, unread: the event channel closes with its last sender.
    { [[maybe_unused]] auto drop_audio = std::move(audio_rx); }
    { [[maybe_unused]] auto drop_events = std::move(event_tx); }
    { [[maybe_unused]] auto drop_options = std::move(options); }
    co_return std::unexpected(ProviderError::unsupported(std::string(kUnsupportedText)));
}

}  // namespace quor::voice::google
