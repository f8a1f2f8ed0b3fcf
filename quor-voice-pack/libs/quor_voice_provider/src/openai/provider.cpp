#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/utf8.hpp"
#include "quor_voice_provider/openai.hpp"
#include "quor_voice_provider/text.hpp"
#include "quor_voice_provider/ws_connect.hpp"

namespace quor::voice::openai {
namespace {

// Uploads are blocking calls; without the runtime's blocking pool they run here.
asio::any_io_executor fallback_blocking_executor() {
    static asio::thread_pool pool(2);
    return pool.get_executor();
}

HttpClient make_client(const OpenAiConfig& config) {
    auto builder = build_proxied_http_client(config.proxy);
    if (!builder) {
        // An unusable proxy setting falls back to no proxy at all, silently.
        HttpClientBuilder direct;
        direct.proxy_mode(HttpClientBuilder::ProxyMode::none);
        builder = direct;
    }
    builder->bearer_token(config.api_key);
    // The session's stated budget after the end of the audio is exactly this request's limit.
    builder->total_timeout(kUploadPostCommitBudget);
    return builder->build();
}

}  // namespace

OpenAiClient::OpenAiClient(OpenAiConfig config, std::optional<asio::any_io_executor> blocking)
    : config_(std::move(config)),
      http_(std::make_shared<const HttpClient>(make_client(config_))),
      blocking_(blocking ? *blocking : fallback_blocking_executor()) {}

std::shared_ptr<OpenAiClient> openai_client_new(OpenAiConfig config,
                                                std::optional<asio::any_io_executor> blocking) {
    return std::make_shared<OpenAiClient>(std::move(config), std::move(blocking));
}

std::expected<TranscriptionResponse, ProviderError> OpenAiClient::transcribe_audio(const std::string& pcm,
                                                                                   const std::string& model) const {
    // Checked here, before anything is sent: the key goes into a header line.
    if (!is_valid_header_value("Bearer " + config_.api_key)) {
        return std::unexpected(ProviderError::request_failed("the API key is not a valid header value"));
    }
    // The service needs a real audio file: the samples go in a WAV container, as the name says.
    const auto body = build_transcription_body(new_boundary(), wav_from_pcm16(pcm, kUploadSampleRate), model);
    auto response = http_->post(transcription_url(config_.base_url), body.content_type, body.body);
    if (!response) return std::unexpected(ProviderError::request_failed(response.error().text()));
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(ProviderError::upstream_status(
            response->status, orvane::utf8::replace_invalid(response->body)));
    }
    return parse_transcription_response(response->body);
}

asio::awaitable<ProviderResult> OpenAiClient::open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                          AsrSessionOptions) const {
    // Text hints and hotwords do not reach this service.
    std::string pcm;
    for (;;) {
        auto chunk = co_await audio_rx.recv();
        if (!chunk) {
            if (chunk.error().code == orvane::async::AsyncErrc::closed) break;
            co_return std::unexpected(ProviderError::connection("session cancelled"));
        }
        std::string bytes = f32_to_pcm16le(chunk->samples);
        if (pcm.size() + bytes.size() + 44 > kMaxUploadBytes) {
            co_return std::unexpected(ProviderError::request_failed(
                "recording too long for one upload (limit " + std::to_string(kMaxUploadBytes) + " bytes)"));
        }
        pcm += bytes;
    }
    { [[maybe_unused]] auto done = std::move(audio_rx); }
    // Nothing was said: there is nothing to transcribe, and no request is made.
    if (pcm.empty()) co_return ProviderResult{};

    // The bridge holds the provider for as long as the session runs.
    const std::string model = config_.asr_model;
    auto upload = asio::co_spawn(
        blocking_,
        [this, pcm = std::move(pcm), model]() -> asio::awaitable<std::expected<TranscriptionResponse, ProviderError>> {
            co_return transcribe_audio(pcm, model);
        },
        asio::use_awaitable);
    auto reply = co_await std::move(upload);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (!reply->text.empty()) (void)event_tx.try_send(AsrFinal{std::move(reply->text)});
    co_return ProviderResult{};
}

}  // namespace quor::voice::openai
