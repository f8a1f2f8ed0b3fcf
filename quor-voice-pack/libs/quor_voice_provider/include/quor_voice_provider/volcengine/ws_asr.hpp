#pragma once

// The Volcengine streaming recognition provider: one WebSocket session per utterance, a full
// client request, 200 ms audio packets, and partial and final texts from the server frames.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quor_voice_provider/traits.hpp"
#include "quor_voice_provider/ws_transport.hpp"

namespace quor::voice {

// The public streaming speech endpoint of the service.
inline constexpr std::string_view kVolcengineDefaultHost = "openspeech.bytedance.com";

// The provider configuration; also the provider object itself, shared read-only by all sessions.
struct VolcengineAsrConfig {
    std::string endpoint;
    std::string access_key;
    std::string app_key;
    std::string resource_id;
    std::string language;
    std::optional<std::string> proxy;
    std::optional<std::string> bearer_token;

    friend bool operator==(const VolcengineAsrConfig&, const VolcengineAsrConfig&) = default;
};

VolcengineAsrConfig default_volcengine_asr_config();

namespace volcengine {

inline constexpr std::size_t kSamplesPerChunk = 3200;  // 200 ms at 16 kHz
inline constexpr std::uint32_t kSampleRate = 16000;

// False only for an endpoint whose path (before "?" or "#", trailing "/" stripped) ends in
// "/sauc/bigmodel"; the asynchronous default endpoint streams.
bool enable_nonstream_for(std::string_view endpoint);

// Scales by 32767, clamps to the 16-bit range, truncates toward zero; NaN becomes 0. Unlike
// f32_to_pcm16le, a sample below -1 gives -32768.
std::string volcengine_pcm16le(std::span<const float> samples);

// The handshake fields of a session, in order; a value that is no valid header value (CR, LF and
// other control bytes) fails with `Connection` "header: failed to parse header value".
std::expected<std::vector<WsHeader>, ProviderError> build_handshake_headers(const VolcengineAsrConfig& config,
                                                                            const std::string& connect_id);

// Converts the samples, frames them as one audio packet and sends it.
asio::awaitable<std::expected<void, std::string>> send_audio_chunk(WsSendHalf& sender, std::span<const float> samples,
                                                                   std::int32_t sequence, bool is_last);

}  // namespace volcengine

class VolcengineAsrProvider final : public AsrStreamProvider {
public:
    explicit VolcengineAsrProvider(VolcengineAsrConfig config) : config_(std::move(config)) {}

    asio::awaitable<ProviderResult> open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                AsrSessionOptions options) const override;

    const VolcengineAsrConfig& config() const { return config_; }

private:
    VolcengineAsrConfig config_;
};

// One session: connects, sends the request, streams audio until `audio_rx` closes, and ends on
// the service's final frame or its close. A connection lost before the end, or no final result
// within kPostCommitDeadline after the end of the audio, fails the session.
asio::awaitable<ProviderResult> run_volcengine_asr_session(VolcengineAsrConfig config, AudioReceiver audio_rx,
                                                           ResultSender event_tx, AsrSessionOptions options);

}  // namespace quor::voice
