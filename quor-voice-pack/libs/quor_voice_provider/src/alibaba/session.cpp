#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <deque>
#include <nlohmann/json.hpp>

#include "../session_inputs.hpp"
#include "base/error.hpp"
#include "quor_voice_provider/alibaba.hpp"
#include "quor_voice_provider/alibaba_protocol.hpp"
#include "quor_voice_provider/text.hpp"
#include "quor_voice_provider/ws_connect.hpp"
#include "base/json/tree_text.hpp"

namespace quor::voice::alibaba {
namespace {

using namespace session;

void deliver(ResultSender& events, AsrProviderEvent event) {
    // A reader that went away only means nobody wants the result any more.
    (void)send_result(events, std::move(event));
}

asio::awaitable<std::expected<void, std::string>> send_text(WsSendHalf& sender, const nlohmann::json& value) {
    WsMessage message{WsMessage::Kind::text, orvane::json::dump_tree(value)};
    co_return co_await sender.send(std::move(message));
}

// Runs `body` on a strand of the caller's executor, so the session and its helpers never race.
template <class Body>
asio::awaitable<ProviderResult> on_strand(Body body) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto op = asio::co_spawn(strand, std::move(body), asio::use_awaitable);
    co_return co_await std::move(op);
}

// One message or close from the server in the streaming phase, for either protocol: true when
// the session is over, false to keep reading, or the error that ends it. `Finished` and `Failed`
// are the protocol's end and failure events; `finish_sent` says whether the end of audio went out.
template <class Finished, class Failed, class Parse>
std::expected<bool, ProviderError> handle_server_input(NetIn& net, bool finish_sent, Parse parse,
                                                       ResultSender& event_tx) {
    if (auto* message = std::get_if<WsMessage>(&net.incoming)) {
        if (message->kind != WsMessage::Kind::text) return false;
        auto event = parse(message->data);
        if (!event) return std::unexpected(std::move(event.error()));
        if (auto* partial = std::get_if<PartialText>(&*event)) {
            deliver(event_tx, AsrPartial{std::move(partial->text)});
        } else if (auto* final = std::get_if<FinalText>(&*event)) {
            deliver(event_tx, AsrFinal{std::move(final->text)});
        } else if (std::holds_alternative<Finished>(*event)) {
            return true;
        } else if (auto* failed = std::get_if<Failed>(&*event)) {
            return std::unexpected(ProviderError::upstream_status(500, failed->message));
        }
        return false;
    }
    if (auto* lost = std::get_if<WsDropped>(&net.incoming)) {
        return std::unexpected(ProviderError::connection("WebSocket read: " + lost->error));
    }
    // A close after the end of audio ends the task; one before it would cut the transcript.
    if (!finish_sent) return std::unexpected(cut_short());
    return true;
}

asio::awaitable<ProviderResult> dashscope_body(SessionSettings settings, AudioReceiver audio_rx,
                                               ResultSender event_tx) {
    const std::string url = dashscope_endpoint_url(settings.base_url);
    const std::string task_id = new_uuid_v4();
    auto request = make_ws_client_request(url);
    if (!request) co_return std::unexpected(ProviderError::connection("request build: " + request.error()));
    const std::string bearer = "Bearer " + settings.api_key;
    if (!is_valid_header_value(bearer)) {
        co_return std::unexpected(ProviderError::connection("header: failed to parse header value"));
    }
    request->headers.push_back({"Authorization", bearer});
    std::string target = url;
    std::optional<std::string> proxy = settings.proxy;
    ORVANE_CO_TRY(auto connected, co_await connect_websocket(std::move(*request), std::move(target), std::move(proxy)));
    WsStream stream = std::move(connected);

    // Values passed into a co_await expression are named locals: GCC 12 frees temporaries there twice.
    const nlohmann::json run_task = build_dashscope_run_task(task_id, settings.model, settings.sample_rate);
    if (auto sent = co_await send_text(stream.sender, run_task); !sent) {
        co_return std::unexpected(ProviderError::protocol("send run-task: " + sent.error()));
    }

    Inputs inputs(co_await asio::this_coro::executor);
    inputs.forward_net(std::move(stream.receiver.incoming()));
    inputs.forward_audio(std::move(audio_rx));

    // Until the task starts, audio is held in arrival order. If the audio ends meanwhile, the
    // service gets the post-commit deadline to start and finish.
    std::deque<AsrAudioChunk> held;
    bool audio_closed = false;
    for (bool started = false; !started;) {
        auto input = co_await inputs.next();
        if (!input) co_return std::unexpected(ProviderError::connection("session cancelled"));
        if (auto* audio = std::get_if<AudioIn>(&*input)) {
            held.push_back(std::move(audio->chunk));
        } else if (std::holds_alternative<AudioClosed>(*input)) {
            audio_closed = true;
            inputs.arm_post_commit_deadline();
        } else if (std::holds_alternative<DeadlinePassed>(*input)) {
            co_return std::unexpected(deadline_error());
        } else if (auto* net = std::get_if<NetIn>(&*input)) {
            if (auto* message = std::get_if<WsMessage>(&net->incoming)) {
                if (message->kind != WsMessage::Kind::text) continue;
                ORVANE_CO_TRY(auto event, parse_dashscope_event(message->data));
                if (std::holds_alternative<TaskStarted>(event)) started = true;
                if (auto* failed = std::get_if<TaskFailed>(&event)) {
                    co_return std::unexpected(ProviderError::upstream_status(500, failed->message));
                }
            } else if (auto* lost = std::get_if<WsDropped>(&net->incoming)) {
                co_return std::unexpected(ProviderError::connection("WebSocket read: " + lost->error));
            } else {
                co_return std::unexpected(ProviderError::connection("closed before task-started"));
            }
        } else {
            co_return std::unexpected(ProviderError::connection("closed before task-started"));
        }
    }

    bool finish_sent = false;
    auto send_audio = [&](const AsrAudioChunk& chunk) -> asio::awaitable<std::optional<ProviderError>> {
        if (chunk.samples.empty()) co_return std::nullopt;
        std::string pcm = f32_to_pcm16le(chunk.samples);
        if (auto sent = co_await stream.sender.send_binary(std::move(pcm)); !sent) {
            co_return ProviderError::protocol("send audio: " + sent.error());
        }
        co_return std::nullopt;
    };
    auto send_finish = [&]() -> asio::awaitable<std::optional<ProviderError>> {
        const nlohmann::json finish = build_dashscope_finish_task(task_id);
        if (auto sent = co_await send_text(stream.sender, finish); !sent) {
            co_return ProviderError::protocol("send finish-task: " + sent.error());
        }
        finish_sent = true;
        inputs.stop_audio();
        inputs.arm_post_commit_deadline();
        co_return std::nullopt;
    };
    for (const auto& chunk : held) {
        if (auto failed = co_await send_audio(chunk)) co_return std::unexpected(std::move(*failed));
    }
    held.clear();
    if (audio_closed) {
        if (auto failed = co_await send_finish()) co_return std::unexpected(std::move(*failed));
    }

    for (bool done = false; !done;) {
        auto input = co_await inputs.next();
        if (!input) co_return std::unexpected(ProviderError::connection("session cancelled"));
        if (auto* audio = std::get_if<AudioIn>(&*input)) {
            if (finish_sent) continue;
            if (auto failed = co_await send_audio(audio->chunk)) co_return std::unexpected(std::move(*failed));
        } else if (std::holds_alternative<AudioClosed>(*input)) {
            if (finish_sent) continue;
            if (auto failed = co_await send_finish()) co_return std::unexpected(std::move(*failed));
        } else if (std::holds_alternative<DeadlinePassed>(*input)) {
            co_return std::unexpected(deadline_error());
        } else if (auto* net = std::get_if<NetIn>(&*input)) {
            ORVANE_CO_TRY(done, handle_server_input<TaskFinished, TaskFailed>(*net, finish_sent, parse_dashscope_event,
                                                                              event_tx));
        } else {
            co_return std::unexpected(ProviderError::connection("WebSocket read: end of stream"));
        }
    }
    (void)co_await stream.sender.close();
    co_return ProviderResult{};
}

asio::awaitable<ProviderResult> qwen_body(SessionSettings settings, AudioReceiver audio_rx, ResultSender event_tx) {
    const std::string url = build_qwen_realtime_url(settings.base_url, settings.model);
    auto request = make_ws_client_request(url);
    if (!request) co_return std::unexpected(ProviderError::connection("request build: " + request.error()));
    const std::string bearer = "Bearer " + settings.api_key;
    if (!is_valid_header_value(bearer)) {
        co_return std::unexpected(ProviderError::connection("auth header: failed to parse header value"));
    }
    request->headers.push_back({"Authorization", bearer});
    request->headers.push_back({"OpenAI-Beta", "realtime=v1"});
    std::string target = url;
    std::optional<std::string> proxy = settings.proxy;
    ORVANE_CO_TRY(auto connected, co_await connect_websocket(std::move(*request), std::move(target), std::move(proxy)));
    WsStream stream = std::move(connected);

    const nlohmann::json update = build_qwen_session_update(settings.sample_rate);
    if (auto sent = co_await send_text(stream.sender, update); !sent) {
        co_return std::unexpected(ProviderError::protocol("send session.update: " + sent.error()));
    }

    Inputs inputs(co_await asio::this_coro::executor);
    inputs.forward_net(std::move(stream.receiver.incoming()));
    inputs.forward_audio(std::move(audio_rx));
    bool finished_sent = false;
    for (bool done = false; !done;) {
        auto input = co_await inputs.next();
        if (!input) co_return std::unexpected(ProviderError::connection("session cancelled"));
        if (auto* audio = std::get_if<AudioIn>(&*input)) {
            if (finished_sent || audio->chunk.samples.empty()) continue;
            const auto append = build_qwen_audio_append(f32_to_pcm16le(audio->chunk.samples));
            if (auto sent = co_await send_text(stream.sender, append); !sent) {
                co_return std::unexpected(ProviderError::protocol("send audio: " + sent.error()));
            }
        } else if (std::holds_alternative<AudioClosed>(*input)) {
            if (finished_sent) continue;
            const nlohmann::json commit = build_qwen_audio_commit();
            if (auto sent = co_await send_text(stream.sender, commit); !sent) {
                co_return std::unexpected(ProviderError::protocol("send input_audio_buffer.commit: " + sent.error()));
            }
            const nlohmann::json finish = build_qwen_session_finish();
            if (auto sent = co_await send_text(stream.sender, finish); !sent) {
                co_return std::unexpected(ProviderError::protocol("send session.finish: " + sent.error()));
            }
            finished_sent = true;
            inputs.stop_audio();
            inputs.arm_post_commit_deadline();
        } else if (std::holds_alternative<DeadlinePassed>(*input)) {
            co_return std::unexpected(deadline_error());
        } else if (auto* net = std::get_if<NetIn>(&*input)) {
            ORVANE_CO_TRY(done, handle_server_input<SessionFinished, ServerError>(*net, finished_sent,
                                                                                  parse_qwen_realtime_event, event_tx));
        } else {
            co_return std::unexpected(ProviderError::connection("WebSocket read: end of stream"));
        }
    }
    (void)co_await stream.sender.close();
    co_return ProviderResult{};
}

}  // namespace

AliyunClient aliyun_client_new(std::string api_key, std::string base_url, std::string model,
                               std::optional<std::string> proxy) {
    // No recognition operation makes plain HTTP requests, so no HTTP client is built here.
    return AliyunClient{std::move(api_key), std::move(base_url), std::move(model), std::move(proxy)};
}

std::shared_ptr<AliyunProvider> aliyun_provider_new(std::string api_key, std::string base_url, std::string model,
                                                    std::optional<std::string> proxy) {
    return std::make_shared<AliyunProvider>(
        aliyun_client_new(std::move(api_key), std::move(base_url), std::move(model), std::move(proxy)));
}

asio::awaitable<ProviderResult> run_dashscope_asr_session(SessionSettings settings, AudioReceiver audio_rx,
                                                          ResultSender event_tx) {
    auto body = dashscope_body(std::move(settings), std::move(audio_rx), std::move(event_tx));
    co_return co_await on_strand(std::move(body));
}

asio::awaitable<ProviderResult> run_qwen_realtime_asr_session(SessionSettings settings, AudioReceiver audio_rx,
                                                              ResultSender event_tx) {
    auto body = qwen_body(std::move(settings), std::move(audio_rx), std::move(event_tx));
    co_return co_await on_strand(std::move(body));
}

asio::awaitable<ProviderResult> AliyunProvider::open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                            AsrSessionOptions) const {
    // Neither protocol uses text hints or hotwords.
    SessionSettings settings{client_.api_key, client_.base_url, client_.model, client_.proxy, asr_sample_rate};
    if (uses_qwen_realtime(client_.model)) {
        return run_qwen_realtime_asr_session(std::move(settings), std::move(audio_rx), std::move(event_tx));
    }
    return run_dashscope_asr_session(std::move(settings), std::move(audio_rx), std::move(event_tx));
}

}  // namespace quor::voice::alibaba
