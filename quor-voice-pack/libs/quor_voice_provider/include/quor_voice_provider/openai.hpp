#pragma once

// The OpenAI transcription provider: collects the utterance, then uploads it as one WAV file and
// delivers the whole transcript as one final result.

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>

#include "quor_voice_provider/http_client.hpp"
#include "quor_voice_provider/openai_protocol.hpp"
#include "quor_voice_provider/traits.hpp"

namespace quor::voice::openai {

class OpenAiClient final : public AsrStreamProvider {
public:
    // `blocking` runs the HTTP request (a blocking call): the runtime's blocking pool. When absent,
    // the client starts one thread of its own ("openai-upload"), joined when the client goes; an
    // upload whose session has gone away is abandoned within about a second.
    OpenAiClient(OpenAiConfig config, std::optional<asio::any_io_executor> blocking = std::nullopt);
    ~OpenAiClient() override;
    OpenAiClient(const OpenAiClient&) = delete;
    OpenAiClient& operator=(const OpenAiClient&) = delete;

    const OpenAiConfig& config() const noexcept { return config_; }

    asio::awaitable<ProviderResult> open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                AsrSessionOptions options) const override;

    // The upload starts only once the audio has ended: its HTTP limit is the budget.
    std::chrono::milliseconds post_commit_budget() const override { return kUploadPostCommitBudget; }

    // One transcription request (blocking); `abandoned` ends it early.
    std::expected<TranscriptionResponse, ProviderError> transcribe_audio(
        const std::string& pcm, const std::string& model, const orvane::net::Abandoned& abandoned = {}) const;

private:
    struct OwnPool;
    OpenAiConfig config_;
    std::shared_ptr<const HttpClient> http_;
    std::unique_ptr<OwnPool> own_pool_;  // only when no blocking pool was handed through
    asio::any_io_executor blocking_;
};

std::shared_ptr<OpenAiClient> openai_client_new(OpenAiConfig config,
                                                std::optional<asio::any_io_executor> blocking = std::nullopt);

}  // namespace quor::voice::openai
