#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/async/oneshot.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"
#include "platform/thread.hpp"
#include "quor_voice_provider/openai.hpp"
#include "quor_voice_provider/text.hpp"
#include "quor_voice_provider/ws_connect.hpp"

namespace quor::voice::openai {
namespace {

using UploadReply = std::expected<TranscriptionResponse, ProviderError>;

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

// One request, with nothing of the client but what it needs: the job on the blocking pool may
// outlive the session and the client both.
UploadReply transcribe(const HttpClient& http, const OpenAiConfig& config, const std::string& pcm,
                       const std::string& model, const orvane::net::Abandoned& abandoned) {
    // Checked here, before anything is sent: the key goes into a header line.
    if (!is_valid_header_value("Bearer " + config.api_key)) {
        return std::unexpected(ProviderError::request_failed("the API key is not a valid header value"));
    }
    // The service needs a real audio file: the samples go in a WAV container, as the name says.
    const auto body = build_transcription_body(new_boundary(), wav_from_pcm16(pcm, kUploadSampleRate), model);
    auto response = http.post(transcription_url(config.base_url), body.content_type, body.body, abandoned);
    if (!response) return std::unexpected(ProviderError::request_failed(response.error().text()));
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(ProviderError::upstream_status(
            response->status, orvane::utf8::replace_invalid(orvane::net::body_for_error(response->body))));
    }
    return parse_transcription_response(response->body);
}

}  // namespace

// The client's own upload thread, when the program handed no blocking pool through.
struct OpenAiClient::OwnPool {
    OwnPool() {
        asio::post(pool, [] { orvane::platform::set_current_thread_name("openai-upload"); });
    }
    ~OwnPool() { pool.join(); }
    asio::thread_pool pool{1};
};

OpenAiClient::OpenAiClient(OpenAiConfig config, std::optional<asio::any_io_executor> blocking)
    : config_(std::move(config)), http_(std::make_shared<const HttpClient>(make_client(config_))) {
    if (blocking) {
        blocking_ = *blocking;
    } else {
        own_pool_ = std::make_unique<OwnPool>();
        blocking_ = own_pool_->pool.get_executor();
    }
}

OpenAiClient::~OpenAiClient() = default;

std::shared_ptr<OpenAiClient> openai_client_new(OpenAiConfig config, std::optional<asio::any_io_executor> blocking) {
    return std::make_shared<OpenAiClient>(std::move(config), std::move(blocking));
}

std::expected<TranscriptionResponse, ProviderError> OpenAiClient::transcribe_audio(
    const std::string& pcm, const std::string& model, const orvane::net::Abandoned& abandoned) const {
    return transcribe(*http_, config_, pcm, model, abandoned);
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
            co_return std::unexpected(ProviderError::request_failed("recording too long for one upload (limit " +
                                                                    std::to_string(kMaxUploadBytes) + " bytes)"));
        }
        pcm += bytes;
    }
    { [[maybe_unused]] auto done = std::move(audio_rx); }
    // Nothing was said: there is nothing to transcribe, and no request is made.
    if (pcm.empty()) co_return ProviderResult{};

    // The request blocks, so it runs on the blocking pool; its reply comes back through a one-shot.
    // A session cancelled meanwhile drops only its receiving end: the request sees that, ends
    // early, and its reply goes nowhere. Nothing is ever thrown on the pool's thread.
    auto [reply_tx, reply_rx] = orvane::async::make_oneshot<UploadReply>();
    asio::post(blocking_,
               [http = http_, config = config_, pcm = std::move(pcm), reply_tx = std::move(reply_tx)]() mutable {
                   const orvane::net::Abandoned abandoned = [&reply_tx] { return reply_tx.is_closed(); };
                   UploadReply outcome = transcribe(*http, config, pcm, config.asr_model, abandoned);
                   (void)std::move(reply_tx).send(std::move(outcome));
               });
    auto received = co_await reply_rx.recv();
    if (!received) co_return std::unexpected(ProviderError::connection("session cancelled"));
    ORVANE_CO_TRY(auto reply, std::move(*received));
    if (!reply.text.empty()) (void)send_result(event_tx, AsrFinal{std::move(reply.text)});
    co_return ProviderResult{};
}

}  // namespace quor::voice::openai
