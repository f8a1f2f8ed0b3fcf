/*
 * Carries out the voice methods that pages call and turns each outcome into a JSON answer or an
 * internal RPC error. Methods that act on the running session reach it through `lock_manager`:
 * first the manager must be present, then a session active, then the caller's id or window must
 * match. `voice.start` and `voice.stop` instead hand a request to the session functions or to the
 * shared `VoiceTurns`. A normal stop yields the dictated text, which is then either delivered or
 * has its delivery gate given back.
 */
#include "voice_input/voice_procedures.hpp"

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "delivery/confirmation.hpp"
#include "surfaces/rpc.hpp"
#include "voice_input/voice_params.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/session.hpp"
#include "voice_input/voice_turns.hpp"

namespace orvane::voice_input {

namespace {

namespace asio = boost::asio;
using surfaces::InAppRpcError;
using surfaces::Json;
using surfaces::RpcResult;

// Saves the coroutines from spelling out the error type; the `std::unexpected` converts to
// `RpcResult` at `co_return`.
std::unexpected<InAppRpcError> voice_procedure_failure(std::string text) {
    return std::unexpected(InAppRpcError{surfaces::kRpcInternalError, std::move(text)});
}

// A text member of `params`, or none when it is missing or not a text.
std::optional<std::string> text_member(const Json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

asio::awaitable<RpcResult> start(std::shared_ptr<const voice_input::VoiceApp> app, surfaces::RpcCallContext caller,
                                 Json params) {
    auto decoded = voice_input::decode_voice_start_params(params);
    if (!decoded) co_return voice_procedure_failure(decoded.error().message());
    // The audio format keys are not copied, as `validate_remote_voice_stream_request` accepts just
    // one combination. The client id comes from the call context, not from the parameters.
    voice_input::StartVoiceSessionRequest request;
    request.client_id = caller.client_id;
    request.source_window = decoded->source_window;
    request.mode = decoded->mode;
    request.activation = decoded->activation;
    request.asr_model = decoded->asr_model;
    request.audio_source = decoded->audio_source;
    auto starting = voice_input::start_voice_session(*app, std::move(request));
    auto started = co_await std::move(starting);
    if (!started) co_return voice_procedure_failure(started.error().display());
    // The id goes out under both spellings, so a page may read either.
    co_return Json{{"ok", true}, {"voiceSessionId", *started}, {"voice_session_id", *started}};
}

asio::awaitable<RpcResult> interrupt(std::shared_ptr<const voice_input::VoiceApp> app, Json params) {
    // The dispatcher has made sure the id is a text under one of the two keys.
    const std::string id =
        text_member(params, params.contains("session_id") ? "session_id" : "sessionId").value_or(std::string());
    // The guard stays in scope to the end of the coroutine, which keeps `active`, a reference into
    // the manager, valid through the send.
    auto manager = co_await voice_input::lock_manager(*app);
    if (!*manager) co_return voice_procedure_failure(std::string(voice_input::kEngineNotInitialized));
    auto& active = (*manager)->active;
    // Matching the id keeps a late interrupt for a finished session from cancelling the one that
    // has since taken its place.
    if (!active || active->session_id != id) co_return voice_procedure_failure("Unknown voice session: " + id);
    // A session without a command channel is answered with ok as well, with nothing sent.
    if (active->host_commands) {
        // Offered while the lock is held, never waited for: a full channel is the caller's answer.
        constexpr std::uint8_t kInterruptReason = 1;
        auto offered = active->host_commands->try_send(quor::pipeline::command::Cancel{kInterruptReason});
        if (!offered) {
            const bool full = offered.error().error.code == async::AsyncErrc::full;
            co_return voice_procedure_failure(std::string("Failed to interrupt voice session: ") +
                                              (full ? "no available capacity" : "channel closed"));
        }
    }
    co_return Json{{"ok", true}};
}

asio::awaitable<RpcResult> configure_policy(std::shared_ptr<const voice_input::VoiceApp> app,
                                            surfaces::RpcCallContext caller, Json params) {
    // A snake_case value that is not a string counts as missing here, so the camelCase key is
    // still tried.
    std::optional<std::string> window = text_member(params, "source_window");
    if (!window) window = text_member(params, "sourceWindow");
    bool present = false;
    {
        auto manager = co_await voice_input::lock_manager(*app);
        present = manager->has_value();
    }
    if (!present) {
        // The engine takes the manager's lock itself, so it is initialised with the lock let go.
        co_await voice_input::init_voice_engine(*app);
    }
    // Looked up afresh, because the initialisation reports no result here and may have left no
    // manager behind.
    auto manager = co_await voice_input::lock_manager(*app);
    if (!*manager) co_return voice_procedure_failure(std::string(voice_input::kEngineNotInitialized));
    // An absent window compares unequal to the name, so no event is sent for it.
    if (window == "pallo") app->events->activation_state_changed(caller.client_id, "pallo", "kws_disabled");
    co_return Json{{"ok", true}};
}

asio::awaitable<RpcResult> update_interaction(std::shared_ptr<const voice_input::VoiceApp> app, Json params) {
    auto decoded = voice_input::decode_voice_update_interaction_params(params);
    if (!decoded) co_return voice_procedure_failure(decoded.error().message());
    // Held until the return, since the comparisons, the log line and the answer all read the
    // active session.
    auto manager = co_await voice_input::lock_manager(*app);
    if (!*manager) co_return voice_procedure_failure(std::string(voice_input::kEngineNotInitialized));
    const auto& active = (*manager)->active;
    if (!active) co_return voice_procedure_failure("No active voice session");
    // Each of the two filters applies only when its key was given; a request with neither is
    // accepted for the active session.
    if (decoded->session_id && *decoded->session_id != active->session_id)
        co_return voice_procedure_failure("Unknown voice session: " + *decoded->session_id);
    if (decoded->source_window && *decoded->source_window != active->source_window)
        co_return voice_procedure_failure("No active voice session for source_window: " + *decoded->source_window);
    // The session keeps its own interaction settings: the update is acknowledged, not applied.
    ORVANE_LOG_DEBUG("app_lib::voice_input::session",
                     "[VoiceInput] interaction update accepted session={} interaction={} duplex={}", active->session_id,
                     voice_input::voice_interaction_log_name(decoded->interaction),
                     voice_input::voice_duplex_log_name(decoded->duplex));
    // The id is taken from the session itself, so a caller that left it out learns which one
    // answered.
    co_return Json{{"ok", true}, {"session_id", active->session_id}};
}

}  // namespace

void provide_voice_session_procedures(surfaces::RpcDispatcher& rpc, std::shared_ptr<const voice_input::VoiceApp> app) {
    // The lambda is no coroutine itself: it passes `app` by value into `start`, whose frame then
    // owns a share until the call ends.
    rpc.provide("voice.start", [app](surfaces::RpcCallContext caller, Json params) {
        return start(app, std::move(caller), std::move(params));
    });
    rpc.provide("voice.interrupt",
                [app](surfaces::RpcCallContext, Json params) { return interrupt(app, std::move(params)); });
    rpc.provide("voice.policy.configure", [app](surfaces::RpcCallContext caller, Json params) {
        return configure_policy(app, std::move(caller), std::move(params));
    });
    rpc.provide("voice.interaction.update",
                [app](surfaces::RpcCallContext, Json params) { return update_interaction(app, std::move(params)); });
}

void provide_voice_procedures(surfaces::RpcDispatcher& rpc, std::shared_ptr<const VoiceApp> app,
                              std::shared_ptr<VoiceTurns> turns) {
    rpc.provide("voice.init", [app](surfaces::RpcCallContext, nlohmann::json) -> asio::awaitable<RpcResult> {
        bool present = false;
        {
            // The inner scope releases the lock before `init_voice_engine`, which takes it too and
            // would otherwise wait on this very call. Two calls may therefore both find no manager
            // and both ask for the initialisation.
            auto locked = co_await lock_manager(*app);
            present = locked->has_value();
        }
        // The outcome of a first initialisation shows in the engine status, not here.
        if (!present) co_await init_voice_engine(*app);
        co_return nlohmann::json{{"ok", true}};
    });
    provide_voice_session_procedures(rpc, app);
    rpc.provide(
        "voice.stop",
        [app, turns](surfaces::RpcCallContext caller, nlohmann::json params) -> asio::awaitable<RpcResult> {
            auto internal = [](std::string text) {
                return std::unexpected(InAppRpcError{surfaces::kRpcInternalError, text});
            };
            auto decoded = decode_voice_stop_params(params);
            if (!decoded) co_return internal(decoded.error().message());
            std::optional<std::uint64_t> expected;
            // Stays empty when the page names no generation. `check_voice_stop` refuses a
            // malformed one in the same words; here the parsed number itself is needed.
            if (decoded->expected_surface_generation) {
                auto parsed = delivery::parse_surface_generation(*decoded->expected_surface_generation);
                if (!parsed) co_return internal("Invalid Voice surface generation");
                expected = *parsed;
            }
            const std::optional<std::string> client = caller.client_id;
            bool committed = false;
            std::string text;
            const auto reason = decoded->reason;
            // A cancel bypasses `turns`: its text is returned to the page, nothing is delivered,
            // and `committed` stays false.
            if (reason == VoiceStopReason::cancel) {
                auto cancelling = cancel_voice_session(*app, decoded->source_window, client, expected);
                auto cancelled = co_await std::move(cancelling);
                if (!cancelled) co_return internal(cancelled.error());
                text = std::move(cancelled->text);
            } else {
                StopVoiceSessionRequest request{decoded->source_window, client, expected, reason};
                auto stopping = turns->stop(std::move(request));
                auto stopped = co_await std::move(stopping);
                if (!stopped) co_return internal(stopped.error().display());
                // Copied rather than moved, because `*stopped` is handed on whole below while the
                // answer still needs the text.
                text = stopped->text;
                // Delivery needs all three: typing not switched off, a text that is more than
                // white space, and a known surface generation. A stop that heard only "  " goes to
                // the other branch and answers with that text uncommitted.
                if (decoded->should_type.value_or(true) && !utf8::trim_white_space(text).empty() &&
                    stopped->surface_generation) {
                    auto delivering = turns->deliver_and_finish(std::move(*stopped), {decoded->source_window, client});
                    auto finished = co_await std::move(delivering);
                    if (!finished) co_return internal(finished.error());
                    // Any other outcome is still a success for the caller, who gets the text with
                    // the flag false; only an error from the delivery loses the text.
                    committed = *finished == delivery::FinishedTurn::Delivered;
                } else {
                    // This path skips `deliver_and_finish`, so the turn's gate has to be handed
                    // back explicitly.
                    turns->give_back(stopped->delivery_gate);
                }
            }
            // `log_voice_stop_done` reads "committedToTarget" and "text" from this object;
            // renaming either would make its log lines fall back to false or an empty text.
            co_return nlohmann::json{
                {"committedToTarget", committed}, {"committed_to_target", committed}, {"text", text}};
        });
}

}  // namespace orvane::voice_input
