#pragma once

// The Alibaba provider: the DashScope duplex task session for most models, the Qwen realtime
// session for the "qwen3-asr-flash-realtime" family. Every session opens its own connection.

#include <memory>
#include <optional>
#include <string>

#include "quor_voice_provider/traits.hpp"

namespace quor::voice::alibaba {

struct AliyunClient {
    std::string api_key;
    std::string base_url;
    std::string model;
    std::optional<std::string> proxy;
};

AliyunClient aliyun_client_new(std::string api_key, std::string base_url, std::string model,
                               std::optional<std::string> proxy);

class AliyunProvider final : public AsrStreamProvider {
public:
    explicit AliyunProvider(AliyunClient client) : client_(std::move(client)) {}

    const AliyunClient& client() const noexcept { return client_; }
    std::string voice = "longxiaochun";
    std::uint32_t asr_sample_rate = 16000;
    std::uint32_t tts_sample_rate = 22050;

    asio::awaitable<ProviderResult> open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                AsrSessionOptions options) const override;

private:
    AliyunClient client_;
};

std::shared_ptr<AliyunProvider> aliyun_provider_new(std::string api_key, std::string base_url, std::string model,
                                                    std::optional<std::string> proxy);

struct SessionSettings {
    std::string api_key;
    std::string base_url;
    std::string model;
    std::optional<std::string> proxy;
    std::uint32_t sample_rate = 16000;
};

asio::awaitable<ProviderResult> run_dashscope_asr_session(SessionSettings settings, AudioReceiver audio_rx,
                                                          ResultSender event_tx);
asio::awaitable<ProviderResult> run_qwen_realtime_asr_session(SessionSettings settings, AudioReceiver audio_rx,
                                                              ResultSender event_tx);

}  // namespace quor::voice::alibaba
