/*
 * Runs one xAI speech-to-text session over a WebSocket, from connecting to the final transcript.
 * Audio, the end of the audio, service messages and a deadline are all funnelled through one
 * Inputs queue, and a single loop handles them one at a time, so its flags need no locks. Audio is
 * held until the service reports ready, then flushed, with the end marker always after the last
 * block. Recognised text goes out through event_tx as it arrives, while the coroutine's own result
 * says only whether the session ended well or how it failed.
 */
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "../session_inputs.hpp"
#include "base/error.hpp"
#include "quor_voice_provider/text.hpp"
#include "quor_voice_provider/ws_connect.hpp"
#include "quor_voice_provider/xai.hpp"

namespace quor::voice::xai {
namespace {

using namespace session;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// The closing "transcript.done" usually repeats what the final partial results already gave,
// at times with other case or punctuation; delivering it again would double the text.
bool repeats_delivered_finals(const std::string& text, const std::vector<std::string>& finals) {
    // With no finals delivered, the closing text is the sole result and must go out. Otherwise it
    // may repeat the last final or all of them: after "one two" and "three", a closing "one two
    // three" fails the first comparison but matches the joined text.
    if (finals.empty()) return false;
    const std::string words = comparable_words(text);
    return words == comparable_words(finals.back()) || words == comparable_words(join(finals, " "));
}

asio::awaitable<ProviderResult> session_body(XaiSettings settings, AudioReceiver audio_rx, ResultSender event_tx,
                                             AsrSessionOptions options) {
    const auto keyterms = collect_keyterms(options);
    std::string url = build_xai_stt_url(settings, keyterms);
    std::string token = settings.api_key;
    std::optional<std::string> proxy = settings.proxy;
    ORVANE_CO_TRY(auto connected,
                  co_await connect_websocket_bearer(std::move(url), std::move(token), std::move(proxy)));
    // The receiving half is handed to inputs below; the sending half stays here and is used only
    // by this coroutine, so sends never overlap.
    WsStream stream = std::move(connected);

    Inputs inputs(co_await asio::this_coro::executor);
    inputs.forward_net(std::move(stream.receiver.incoming()));
    // Audio is read from the start, so the end of the audio is seen (and the deadline armed) even
    // when the service never says it is ready; until it does, the audio is held here, in order.
    inputs.forward_audio(std::move(audio_rx));
    std::vector<std::string> held_audio;
    bool ready = false, audio_closed = false, end_sent = false, transcript_done = false;
    std::vector<std::string> finals;

    // Sets end_sent only when the send succeeded, since the loop and the close handling both take
    // that flag as proof that the marker went out. The lambda is a named local because its
    // coroutine reaches the captures through it while suspended.
    const auto send_end_marker = [&]() -> asio::awaitable<std::expected<void, std::string>> {
        WsMessage marker{WsMessage::Kind::text, std::string(kAudioDoneMarker)};
        auto sent = co_await stream.sender.send(std::move(marker));
        if (sent) end_sent = true;
        co_return sent;
    };

    // Both conditions are needed: an early "done" must not stop the audio from being drained, and
    // a sent marker still has to wait for the transcript.
    while (!(transcript_done && end_sent)) {
        auto input = co_await inputs.next();
        if (!input) co_return std::unexpected(ProviderError::connection("session cancelled"));
        if (auto* audio = std::get_if<AudioIn>(&*input)) {
            // Blocks still queued after the end of the audio are dropped, so nothing can follow
            // the end marker.
            if (audio_closed) continue;
            std::string pcm = f32_to_pcm16le(audio->chunk.samples);  // an empty block is sent too
            if (!ready) {
                held_audio.push_back(std::move(pcm));
                continue;
            }
            if (auto sent = co_await stream.sender.send_binary(std::move(pcm)); !sent) {
                co_return std::unexpected(ProviderError::connection(sent.error()));
            }
        } else if (std::holds_alternative<AudioClosed>(*input)) {
            if (audio_closed) continue;
            audio_closed = true;
            inputs.stop_audio();
            // Armed before the ready check, so a service that never gets ready cannot keep a
            // finished session waiting.
            inputs.arm_post_commit_deadline();
            if (!ready) continue;  // the marker follows the held audio
            if (auto sent = co_await send_end_marker(); !sent) {
                co_return std::unexpected(ProviderError::connection(sent.error()));
            }
        } else if (std::holds_alternative<DeadlinePassed>(*input)) {
            co_return std::unexpected(deadline_error());
        } else if (auto* net = std::get_if<NetIn>(&*input)) {
            if (auto* message = std::get_if<WsMessage>(&net->incoming)) {
                // Once the closing event has been handled, later messages are not even parsed, so
                // they cannot add text or fail the session.
                if (message->kind != WsMessage::Kind::text || transcript_done) continue;
                ORVANE_CO_TRY(auto outcome, interpret_xai_event(message->data));
                if (outcome.ready && !ready) {
                    ready = true;
                    // No new audio is taken from inputs while these sends are awaited, so the held
                    // blocks go out ahead of later ones. The exchange leaves held_audio empty.
                    for (auto& pcm : std::exchange(held_audio, {})) {
                        if (auto sent = co_await stream.sender.send_binary(std::move(pcm)); !sent) {
                            co_return std::unexpected(ProviderError::connection(sent.error()));
                        }
                    }
                    // The audio ended while the service was not ready, so the marker put off at
                    // that point is sent now, behind the held blocks.
                    if (audio_closed) {
                        if (auto sent = co_await send_end_marker(); !sent) {
                            co_return std::unexpected(ProviderError::connection(sent.error()));
                        }
                    }
                }
                if (outcome.result == XaiResult::partial) {
                    (void)send_result(event_tx, AsrPartial{outcome.text});
                } else if (outcome.result == XaiResult::final) {
                    // Only the closing event is checked for repeats. If a speaker says "yes" twice
                    // and two ordinary finals arrive, both are delivered.
                    if (!(outcome.done && repeats_delivered_finals(outcome.text, finals))) {
                        // Stores a copy first, because the next statement moves the text away.
                        finals.push_back(outcome.text);
                        (void)send_result(event_tx, AsrFinal{std::move(outcome.text)});
                    }
                }
                if (outcome.done) transcript_done = true;
            } else {
                // Losing the service before it was ready is a failure however the connection
                // ended, even if the audio is already over.
                if (!ready) co_return std::unexpected(ProviderError::connection("xAI STT stream closed before ready"));
                // A drop is judged more strictly than an orderly close: it fails the session
                // unless the transcript is done, whereas a close is also accepted once the end
                // marker has been sent.
                if (auto* lost = std::get_if<WsDropped>(&net->incoming)) {
                    if (!transcript_done) co_return std::unexpected(ProviderError::connection(lost->error));
                } else if (!end_sent && !transcript_done) {
                    co_return std::unexpected(cut_short());
                }
                // The service is gone after its last word: the session ends once the audio has.
                if (transcript_done || end_sent) break;
            }
        } else {
            // Any remaining kind of input is treated like an orderly close: an error before ready
            // or in mid-audio, a normal end after the marker or the closing transcript.
            if (!ready) co_return std::unexpected(ProviderError::connection("xAI STT stream closed before ready"));
            if (!transcript_done && !end_sent) co_return std::unexpected(cut_short());
            break;
        }
    }
    co_return ProviderResult{};
}

}  // namespace

asio::awaitable<ProviderResult> run_xai_stt_session(XaiSettings settings, AudioReceiver audio_rx, ResultSender event_tx,
                                                    AsrSessionOptions options) {
    // The body is spawned on a strand and passes that executor to Inputs, so work Inputs runs on
    // it cannot overlap the loop, even on a multi-threaded context.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto body = session_body(std::move(settings), std::move(audio_rx), std::move(event_tx), std::move(options));
    auto op = asio::co_spawn(strand, std::move(body), asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<ProviderResult> XaiProvider::open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                         AsrSessionOptions options) const {
    // The settings are copied into the session, which therefore does not refer back to this
    // provider while it runs.
    return run_xai_stt_session(settings_, std::move(audio_rx), std::move(event_tx), std::move(options));
}

}  // namespace quor::voice::xai
