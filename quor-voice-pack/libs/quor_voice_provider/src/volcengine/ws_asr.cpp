#include "quor_voice_provider/volcengine/ws_asr.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cmath>

#include "base/error.hpp"
#include "base/logging.hpp"
#include "quor_voice_provider/deadlines.hpp"
#include "quor_voice_provider/forward.hpp"
#include "quor_voice_provider/text.hpp"
#include "quor_voice_provider/volcengine/asr_protocol.hpp"
#include "quor_voice_provider/volcengine/ws_asr_result.hpp"
#include "quor_voice_provider/ws_connect.hpp"
#include "../session_inputs.hpp"

namespace quor::voice {

VolcengineAsrConfig default_volcengine_asr_config() {
    return {
        .endpoint = "wss://" + std::string(kVolcengineDefaultHost) + "/api/v3/sauc/bigmodel_async",
        .access_key = {},
        .app_key = {},
        .resource_id = "volc.bigasr.sauc.duration",
        .language = "zh-CN",
        .proxy = std::nullopt,
        .bearer_token = std::nullopt,
    };
}

namespace volcengine {
namespace {

constexpr std::string_view kWsAsrLog = "quor_voice_provider::volcengine::ws_asr";
std::string new_connect_id() {
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

ProviderError dropped(std::string_view why) {
    return ProviderError::connection("connection lost before the final result: " + std::string(why));
}

// A close frame whose code tells of a failure rather than an end: anything but a normal closure,
// an endpoint going away, or a close without a code.
bool closed_by_failure(const WsClosed& closed) {
    return closed.code != 0 && closed.code != 1000 && closed.code != 1001 && closed.code != 1005;
}

}  // namespace

std::expected<std::vector<WsHeader>, ProviderError> build_handshake_headers(const VolcengineAsrConfig& config,
                                                                            const std::string& connect_id) {
    std::vector<WsHeader> headers;
    // Sent exactly as configured; trimming only decides whether a field is sent at all.
    if (!trim_unicode(config.access_key).empty()) headers.push_back({"X-Api-Access-Key", config.access_key});
    if (!trim_unicode(config.app_key).empty()) headers.push_back({"X-Api-App-Key", config.app_key});
    if (!trim_unicode(config.resource_id).empty()) headers.push_back({"X-Api-Resource-Id", config.resource_id});
    headers.push_back({"X-Api-Connect-Id", connect_id});
    if (config.bearer_token && !trim_unicode(*config.bearer_token).empty()) {
        headers.push_back({"Authorization", "Bearer " + std::string(trim_unicode(*config.bearer_token))});
    }
    for (const auto& header : headers) {
        if (!is_valid_header_value(header.value)) {
            return std::unexpected(ProviderError::connection("header: failed to parse header value"));
        }
    }
    return headers;
}

bool enable_nonstream_for(std::string_view endpoint) {
    std::string_view path = endpoint.substr(0, endpoint.find_first_of("?#"));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    constexpr std::string_view kSuffix = "/sauc/bigmodel";
    return !(path.size() >= kSuffix.size() && path.ends_with(kSuffix));
}

std::string volcengine_pcm16le(std::span<const float> samples) {
    std::string out;
    out.reserve(samples.size() * 2);
    for (float sample : samples) {
        std::int16_t value = 0;
        if (!std::isnan(sample)) value = static_cast<std::int16_t>(std::clamp(sample * 32767.0f, -32768.0f, 32767.0f));
        const auto bits = static_cast<std::uint16_t>(value);
        out.push_back(static_cast<char>(bits & 0xFF));
        out.push_back(static_cast<char>(bits >> 8));
    }
    return out;
}

asio::awaitable<std::expected<void, std::string>> send_audio_chunk(WsSendHalf& sender, std::span<const float> samples,
                                                                   std::int32_t sequence, bool is_last) {
    std::string frame = encode_audio_frame(volcengine_pcm16le(samples), sequence, is_last);
    co_return co_await sender.send_binary(std::move(frame));
}

}  // namespace volcengine

namespace {

using namespace volcengine;

asio::awaitable<ProviderResult> session_body(VolcengineAsrConfig config, AudioReceiver audio_rx, ResultSender event_tx,
                                             AsrSessionOptions options) {
    const std::string connect_id = new_connect_id();
    auto request = make_ws_client_request(config.endpoint);
    if (!request) co_return std::unexpected(ProviderError::connection("request build: " + request.error()));
    ORVANE_CO_TRY(auto headers, build_handshake_headers(config, connect_id));
    request->headers = std::move(headers);

    // A user name and password written into the endpoint never reach the log.
    ORVANE_LOG_INFO(kWsAsrLog, "Volcano ASR: connecting to {}", redact_proxy_text(config.endpoint));
    ORVANE_CO_TRY(auto connected,
                  co_await connect_websocket_with_response(std::move(*request), config.endpoint, config.proxy));
    ORVANE_LOG_INFO(kWsAsrLog, "Volcano ASR: handshake ok, status={} {}", connected.second.status,
                    connected.second.reason);
    WsStream stream = std::move(connected.first);

    auto context = build_recognition_context(options.hotwords, options.text_hints);
    if (context) {
        ORVANE_LOG_INFO(kWsAsrLog, "Volcano ASR: sending recognition context hotwords={} hints={}",
                        options.hotwords ? options.hotwords->entries.size() : 0, options.text_hints.size());
    }
    auto params = serialize_request(build_volcengine_request(kSampleRate, config.language, std::move(context),
                                                             enable_nonstream_for(config.endpoint)));
    if (!params) co_return std::unexpected(ProviderError::protocol("serialize params: " + params.error()));
    std::string request_frame = encode_full_request_frame(*params);
    if (auto sent = co_await stream.sender.send_binary(std::move(request_frame)); !sent) {
        co_return std::unexpected(ProviderError::protocol("send full request: " + sent.error()));
    }

    // Audio and network messages meet in one channel, in arrival order.
    session::Inputs inputs(co_await asio::this_coro::executor);
    inputs.forward_audio(std::move(audio_rx));
    inputs.forward_net(std::move(stream.receiver.incoming()));
    using session::AudioClosed, session::AudioIn, session::DeadlinePassed, session::NetEnded, session::NetIn;

    std::vector<float> buffer;
    buffer.reserve(2 * kSamplesPerChunk);
    std::int32_t sequence = 2;
    VolcengineResultState state;

    // Streaming: audio flows and results come back; no time limit here, since some services
    // answer only after the end of the audio.
    bool finished = false;
    while (!finished) {
        auto input = co_await inputs.next();
        if (!input) co_return std::unexpected(ProviderError::connection("session cancelled"));
        if (auto* audio = std::get_if<AudioIn>(&*input)) {
            buffer.insert(buffer.end(), audio->chunk.samples.begin(), audio->chunk.samples.end());
            bool failed = false;
            std::size_t offset = 0;
            while (buffer.size() - offset >= kSamplesPerChunk) {
                const std::span<const float> chunk(buffer.data() + offset, kSamplesPerChunk);
                if (!co_await send_audio_chunk(stream.sender, chunk, sequence, false)) {
                    failed = true;
                    break;
                }
                ++sequence;
                offset += kSamplesPerChunk;
            }
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
            if (failed) break;  // no last packet; the drain decides
        } else if (std::holds_alternative<AudioClosed>(*input)) {
            (void)co_await send_audio_chunk(stream.sender, buffer, sequence, true);
            break;
        } else if (auto* net = std::get_if<NetIn>(&*input)) {
            if (auto* message = std::get_if<WsMessage>(&net->incoming)) {
                if (message->kind != WsMessage::Kind::binary) continue;
                auto outcome = handle_volcengine_server_frame(message->data, state, event_tx);
                if (auto* fail = std::get_if<FrameFail>(&outcome)) co_return std::unexpected(std::move(fail->error));
                finished = std::get<FrameContinue>(outcome).is_final;
            } else if (auto* lost = std::get_if<WsDropped>(&net->incoming)) {
                ORVANE_LOG_DEBUG(kWsAsrLog, "ASR WebSocket frame error: {}", lost->error);
                co_return std::unexpected(dropped(lost->error));
            } else {
                // Closed by the service while audio was still to come: the transcript would be cut.
                co_return std::unexpected(dropped("closed by the service while audio was streaming"));
            }
        } else if (std::holds_alternative<NetEnded>(*input)) {
            co_return std::unexpected(dropped("end of stream"));
        }
    }

    if (!finished) {
        // Drain: the audio is over (or can no longer be sent); wait for the last results.
        inputs.stop_audio();  // later audio finds the channel gone
        inputs.arm_post_commit_deadline();
        while (!finished) {
            auto input = co_await inputs.next();
            if (!input) co_return std::unexpected(ProviderError::connection("session cancelled"));
            if (std::holds_alternative<DeadlinePassed>(*input)) co_return std::unexpected(session::deadline_error());
            if (std::holds_alternative<NetEnded>(*input)) co_return std::unexpected(dropped("end of stream"));
            auto* net = std::get_if<NetIn>(&*input);
            if (!net) continue;  // audio after the end of the audio
            if (auto* message = std::get_if<WsMessage>(&net->incoming)) {
                if (message->kind != WsMessage::Kind::binary) continue;
                auto outcome = handle_volcengine_server_frame(message->data, state, event_tx);
                if (auto* fail = std::get_if<FrameFail>(&outcome)) {
                    // The service failed before its last word: what it sent so far is not the
                    // transcript, and the turn ends with this error.
                    ORVANE_LOG_ERROR(kWsAsrLog, "Volcano ASR drain error: {}", fail->error.display());
                    co_return std::unexpected(std::move(fail->error));
                }
                finished = std::get<FrameContinue>(outcome).is_final;
            } else if (auto* lost = std::get_if<WsDropped>(&net->incoming)) {
                ORVANE_LOG_DEBUG(kWsAsrLog, "ASR WebSocket frame error: {}", lost->error);
                co_return std::unexpected(dropped(lost->error));
            } else {
                // A close that names a failure (1011, the service's internal error) is no answer;
                // any other close after the last packet ends the session.
                const auto* closed = std::get_if<WsClosed>(&net->incoming);
                const bool failed = closed != nullptr && closed_by_failure(*closed);
                if (failed)
                    co_return std::unexpected(
                        dropped("closed by the service with code " + std::to_string(closed->code)));
                finished = true;
            }
        }
    }

    inputs.stop_audio();  // the recognition is over: later audio finds the channel gone
    // A hypothesis still pending is the text only when the service ended without its final
    // frame; a final frame is the answer, and one that did not confirm it has dropped it.
    if (!state.final_frame_seen && !state.partial_text.empty()) {
        std::string text = std::exchange(state.partial_text, {});
        ORVANE_LOG_INFO(kWsAsrLog, "Volcano ASR final: text_chars={}", text.size());
        ORVANE_LOG_DEBUG(kWsAsrLog, "Volcano ASR final text: {}", text);
        (void)send_result(event_tx, AsrFinal{std::move(text)});
    } else if (state.produced_text) {
        ORVANE_LOG_INFO(kWsAsrLog, "Volcano ASR: session results complete");
    } else {
        ORVANE_LOG_WARN(kWsAsrLog, "Volcano ASR: session ended with no result");
    }
    (void)co_await stream.sender.close();
    co_return ProviderResult{};
}

}  // namespace

asio::awaitable<ProviderResult> run_volcengine_asr_session(VolcengineAsrConfig config, AudioReceiver audio_rx,
                                                           ResultSender event_tx, AsrSessionOptions options) {
    // The session and its helper tasks share one strand, so stopping them is never a data race.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto body = session_body(std::move(config), std::move(audio_rx), std::move(event_tx), std::move(options));
    auto op = asio::co_spawn(strand, std::move(body), asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<ProviderResult> VolcengineAsrProvider::open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                                   AsrSessionOptions options) const {
    return run_volcengine_asr_session(config_, std::move(audio_rx), std::move(event_tx), std::move(options));
}

}  // namespace quor::voice
