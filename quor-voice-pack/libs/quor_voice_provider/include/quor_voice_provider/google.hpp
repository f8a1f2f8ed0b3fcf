#pragma once

// The Google provider: its settings are kept, but realtime recognition would need a Cloud
// Speech-to-Text gRPC adapter that the program does not have, so every session is refused.

#include <memory>
#include <optional>
#include <string>

#include "quor_voice_provider/traits.hpp"

namespace quor::voice::google {

inline constexpr std::string_view kDefaultBaseUrl = "https://generativelanguage.googleapis.com/v1beta";
inline constexpr std::string_view kUnsupportedText =
    "Google realtime ASR requires a Google Cloud Speech-to-Text gRPC adapter";

struct GoogleConfig {
    std::string base_url{kDefaultBaseUrl};
    std::string api_key;
    std::string tts_model = "gemini-3.1-flash-tts-preview";
    std::string voice = "Kore";
    std::optional<std::string> proxy;
    std::uint32_t sample_rate = 24000;
};

GoogleConfig google_voice_config_default();

class GoogleClient final : public AsrStreamProvider {
public:
    explicit GoogleClient(GoogleConfig config) : config_(std::move(config)) {}
    const GoogleConfig& config() const noexcept { return config_; }

    asio::awaitable<ProviderResult> open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                AsrSessionOptions options) const override;

private:
    GoogleConfig config_;
};

std::shared_ptr<GoogleClient> google_client_new(GoogleConfig config);

}  // namespace quor::voice::google
