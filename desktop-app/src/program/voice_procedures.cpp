/*
 * Answers four voice session calls from the pages by turning their JSON parameters into work on
 * the shared voice application. Starting and updating decode their parameters first; interrupting,
 * updating and configuring take the manager's lock before they look at the engine or its active
 * session. Refusals made here go back as internal errors with a readable text, and success as an
 * object with "ok" set to true. The coroutines hold the application by shared pointer, so it stays
 * alive while they wait.
 */
#include "program/voice_procedures.hpp"

#include "base/logging.hpp"
#include "surfaces/rpc.hpp"
#include "voice_input/voice_params.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/session.hpp"

namespace orvane::app {

namespace {

namespace asio = boost::asio;
using surfaces::InAppRpcError;
using surfaces::RpcResult;
using Json = nlohmann::json;

// Gives every refusal in these procedures the same error code, so a caller can tell them apart by
// the text alone.
std::unexpected<InAppRpcError> internal(std::string text) {
    return std::unexpected(InAppRpcError{surfaces::kRpcInternalError, std::move(text)});
}

// A text member of `params`, or none when it is missing or not a text.
std::optional<std::string> text_member(const Json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Starts a session from the decoded parameters and answers its id. A decoding failure returns
// before a session is attempted.
asio::awaitable<RpcResult> start(std::shared_ptr<const voice_input::VoiceApp> app, surfaces::RpcCallContext caller,
                                 Json params) {
    auto decoded = voice_input::decode_voice_start_params(params);
    if (!decoded) co_return internal(decoded.error().message());
    voice_input::StartVoiceSessionRequest request;
    // Taken from the call's context and not from the parameters, so the session belongs to the
    // client that made the call.
    request.client_id = caller.client_id;
    request.source_window = decoded->source_window;
    request.mode = decoded->mode;
    request.activation = decoded->activation;
    request.asr_model = decoded->asr_model;
    request.audio_source = decoded->audio_source;
    auto starting = voice_input::start_voice_session(*app, std::move(request));
    auto started = co_await std::move(starting);
    if (!started) co_return internal(started.error().display());
    // The id is answered under both spellings: a session "s1" gives "voiceSessionId":"s1" and
    // "voice_session_id":"s1".
    co_return Json{{"ok", true}, {"voiceSessionId", *started}, {"voice_session_id", *started}};
}

// Asks the active session to cancel. Success means the command was accepted or the session takes
// no host commands; it does not mean the session has already ended.
asio::awaitable<RpcResult> interrupt(std::shared_ptr<const voice_input::VoiceApp> app, Json params) {
    // The dispatcher has made sure the id is a text under one of the two keys.
    const std::string id =
        text_member(params, params.contains("session_id") ? "session_id" : "sessionId").value_or(std::string());
    // Held until the answer is made, so the session whose id is checked is the one that gets the
    // command. When both id keys are present, "session_id" is the one read.
    auto manager = co_await voice_input::lock_manager(*app);
    if (!*manager) co_return internal(std::string(voice_input::kEngineNotInitialized));
    auto& active = (*manager)->active;
    // The id must match, so a late interrupt for "s1" is refused once "s2" is active instead of
    // cancelling "s2".
    if (!active || active->session_id != id) co_return internal("Unknown voice session: " + id);
    if (active->host_commands) {
        // Offered while the lock is held, never waited for: a full channel is the caller's answer.
        constexpr std::uint8_t kInterruptReason = 1;
        auto offered = active->host_commands->try_send(quor::pipeline::command::Cancel{kInterruptReason});
        if (!offered) {
            // A full channel is told apart from the rest; any other failure is reported as a
            // closed channel.
            const bool full = offered.error().error.code == async::AsyncErrc::full;
            co_return internal(std::string("Failed to interrupt voice session: ") +
                               (full ? "no available capacity" : "channel closed"));
        }
    }
    co_return Json{{"ok", true}};
}

// Makes sure the voice engine is initialised, then acknowledges the policy. Apart from the window
// name, the parameters are not read here.
asio::awaitable<RpcResult> configure_policy(std::shared_ptr<const voice_input::VoiceApp> app,
                                            surfaces::RpcCallContext caller, Json params) {
    // The snake case spelling wins; the camel case one is read when the first is missing or not a
    // text.
    std::optional<std::string> window = text_member(params, "source_window");
    if (!window) window = text_member(params, "sourceWindow");
    bool present = false;
    {
        // The inner block ends the lock's life right after the look.
        auto manager = co_await voice_input::lock_manager(*app);
        present = manager->has_value();
    }
    if (!present) {
        // The engine takes the manager's lock itself, so it is initialised with the lock let go.
        co_await voice_input::init_voice_engine(*app);
    }
    // Locked and looked at again because initialisation hands back no result here and other work
    // may have run between the two locks. A manager that is still missing becomes the caller's
    // error.
    auto manager = co_await voice_input::lock_manager(*app);
    if (!*manager) co_return internal(std::string(voice_input::kEngineNotInitialized));
    // An absent window compares unequal to the text, so a call without one is acknowledged and
    // sends no event.
    if (window == "pallo") app->events->activation_state_changed(caller.client_id, "pallo", "kws_disabled");
    co_return Json{{"ok", true}};
}

// Checks that an update is meant for the active session and acknowledges it. The checks run in
// order: engine, active session, id, source window; the first that fails gives the error.
asio::awaitable<RpcResult> update_interaction(std::shared_ptr<const voice_input::VoiceApp> app, Json params) {
    auto decoded = voice_input::decode_voice_update_interaction_params(params);
    if (!decoded) co_return internal(decoded.error().message());
    auto manager = co_await voice_input::lock_manager(*app);
    if (!*manager) co_return internal(std::string(voice_input::kEngineNotInitialized));
    const auto& active = (*manager)->active;
    if (!active) co_return internal("No active voice session");
    // A missing id stands for the active session. With "s1" active, no id passes, while "s2" is
    // refused as "Unknown voice session: s2".
    if (decoded->session_id && *decoded->session_id != active->session_id)
        co_return internal("Unknown voice session: " + *decoded->session_id);
    if (decoded->source_window && *decoded->source_window != active->source_window)
        co_return internal("No active voice session for source_window: " + *decoded->source_window);
    // The session keeps its own interaction settings: the update is acknowledged, not applied.
    ORVANE_LOG_DEBUG("app_lib::voice_input::session",
                     "[VoiceInput] interaction update accepted session={} interaction={} duplex={}", active->session_id,
                     voice_input::voice_interaction_log_name(decoded->interaction),
                     voice_input::voice_duplex_log_name(decoded->duplex));
    // Answers the active session's id, so a caller that sent none learns which session was meant.
    co_return Json{{"ok", true}, {"session_id", active->session_id}};
}

}  // namespace

// The lambdas are ordinary functions that pass their copy of the application into the coroutine.
// The coroutine's frame then owns everything it uses, and nothing in it points back into the
// lambda.
void provide_voice_session_procedures(surfaces::RpcDispatcher& rpc, std::shared_ptr<const voice_input::VoiceApp> app) {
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

}  // namespace orvane::app
