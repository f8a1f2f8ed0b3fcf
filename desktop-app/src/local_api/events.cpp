#include "local_api/events.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "delivery/delivery_state.hpp"
#include "llm/small_services.hpp"
#include "net/http_server.hpp"
#include "voice_input/seams.hpp"

namespace orvane::local_api {

namespace {

constexpr std::string_view kLocalAgentEngineLog = "app_lib::local_agent::engine";

std::string_view tool_spelling(event::LocalAgentTool tool) {
    return tool == event::LocalAgentTool::web_search ? "webSearch" : "flashNote";
}
std::string_view tool_log_spelling(event::LocalAgentTool tool) {
    return tool == event::LocalAgentTool::web_search ? "WebSearch" : "FlashNote";
}
std::string_view status_spelling(event::LocalAgentToolStatus status) {
    switch (status) {
        case event::LocalAgentToolStatus::started: return "started";
        case event::LocalAgentToolStatus::completed: return "completed";
        case event::LocalAgentToolStatus::unavailable: return "unavailable";
    }
    return "started";
}
std::string_view status_log_spelling(event::LocalAgentToolStatus status) {
    switch (status) {
        case event::LocalAgentToolStatus::started: return "Started";
        case event::LocalAgentToolStatus::completed: return "Completed";
        case event::LocalAgentToolStatus::unavailable: return "Unavailable";
    }
    return "Started";
}

commands::OptText generation_text(std::optional<std::uint64_t> generation) {
    if (!generation) return std::nullopt;
    return std::to_string(*generation);
}

// A text member's JSON form; throws nlohmann's type_error on invalid UTF-8.
std::string json_text_of(std::string_view text) { return json::dump_tree(nlohmann::json(text)); }

void to_pages(const StateRegistry& app, const commands::AppEvent& event) {
    // No page loaded (or `--headless`): the pages' audience is simply absent.
    (void)commands::emit_app_event(app, event);
}

// One item a receive gave, in the stream's form (the same rule `local_agent_sse_event` applies
// to the items it polls).
std::string sse_of_received(const std::expected<LocalAgentEvent, async::AsyncError>& item) {
    if (!item) return sse_event_text("lagged", std::to_string(item.error().skipped));
    auto data = local_agent_event_json(*item);
    const std::string kind = local_agent_event_kind(*item);
    if (data) return sse_event_text(kind, *data);
    return sse_event_text(kind, llm::local_agent_serialize_failure(data.error().message()));
}

}  // namespace

async::BroadcastSender<LocalAgentEvent>& local_agent_channel() {
    // Made once, under the language's one-time initialisation, and never closed: not even at exit,
    // where streams whose tasks ended with the runtime may still be listed as waiting on it.
    static auto* channel = new async::BroadcastSender<LocalAgentEvent>(kLocalAgentBacklog);
    return *channel;
}

std::string local_agent_event_kind(const LocalAgentEvent& event) {
    static constexpr std::string_view kinds[] = {"turnStarted", "delta", "toolActivity", "completed", "failed"};
    return std::string(kinds[event.index()]);
}

Result<std::string> local_agent_event_json(const LocalAgentEvent& event) {
    try {
        const std::string kind = "{\"kind\":" + json_text_of(local_agent_event_kind(event));
        return std::visit(
            [&kind](const auto& e) -> std::string {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, event::LocalAgentFailed>) {
                    const std::string session = e.session_id ? json_text_of(*e.session_id) : "null";
                    return kind + ",\"session_id\":" + session + ",\"turn_id\":" + json_text_of(e.turn_id) +
                           ",\"message\":" + json_text_of(e.message) + "}";
                } else {
                    std::string out = kind + ",\"session_id\":" + json_text_of(e.session_id) +
                                      ",\"turn_id\":" + json_text_of(e.turn_id);
                    if constexpr (std::is_same_v<E, event::LocalAgentDelta>) {
                        out += ",\"delta\":" + json_text_of(e.delta);
                    } else if constexpr (std::is_same_v<E, event::LocalAgentToolActivity>) {
                        out += ",\"tool\":" + json_text_of(tool_spelling(e.tool)) +
                               ",\"status\":" + json_text_of(status_spelling(e.status));
                    } else if constexpr (std::is_same_v<E, event::LocalAgentCompleted>) {
                        out += ",\"message\":" + json::dump_tree(e.message);
                    }
                    return out + "}";
                }
            },
            event);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

void emit_local_agent_event(const StateRegistry& app, std::string session_id, std::string turn_id,
                            std::optional<std::uint64_t> surface_generation) {
    local_agent_channel().send(event::LocalAgentTurnStarted{generation_text(surface_generation), session_id, turn_id});
    to_pages(app, event::LocalAgentTurnStarted{generation_text(surface_generation), std::move(session_id),
                                               std::move(turn_id)});
}

void emit_local_agent_tool_activity(const StateRegistry& app, std::string session_id, std::string turn_id,
                                    event::LocalAgentTool tool, event::LocalAgentToolStatus status,
                                    std::optional<std::uint64_t> surface_generation) {
    ORVANE_LOG_INFO(kLocalAgentEngineLog, "[LocalAgent] tool activity session_id={} turn_id={} tool={} status={}",
                    session_id, turn_id, tool_log_spelling(tool), status_log_spelling(status));
    local_agent_channel().send(
        event::LocalAgentToolActivity{generation_text(surface_generation), session_id, turn_id, tool, status});
    to_pages(app, event::LocalAgentToolActivity{generation_text(surface_generation), std::move(session_id),
                                                std::move(turn_id), tool, status});
}

std::shared_ptr<const ToolActivityReporter> make_tool_activity_reporter(LocalAgentTurnContext context) {
    return std::make_shared<const ToolActivityReporter>(
        [context = std::move(context)](event::LocalAgentTool tool, event::LocalAgentToolStatus status) {
            emit_local_agent_tool_activity(*context.app, context.session_id, context.turn_id, tool, status,
                                           context.surface_generation);
        });
}

void emit_local_agent_text_event(const StateRegistry& app, std::optional<std::string> session_id, std::string turn_id,
                                 std::string failure) {
    local_agent_channel().send(event::LocalAgentFailed{session_id, turn_id, failure});
    to_pages(app, event::LocalAgentFailed{std::move(session_id), std::move(turn_id), std::move(failure)});
}

void publish_local_agent_canonical_final(const StateRegistry& app, std::string session_id, std::string turn_id,
                                         std::string answer, Json stored_message) {
    local_agent_channel().send(event::LocalAgentDelta{session_id, turn_id, answer});
    to_pages(app, event::LocalAgentDelta{session_id, turn_id, std::move(answer)});
    local_agent_channel().send(event::LocalAgentCompleted{session_id, turn_id, stored_message});
    to_pages(app, event::LocalAgentCompleted{std::move(session_id), std::move(turn_id), std::move(stored_message)});
}

std::string sse_event_text(std::string_view name, std::string_view data) {
    std::string out;
    out.reserve(name.size() + data.size() + 16);
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += data;
    out += "\n\n";
    return out;
}

asio::awaitable<void> run_local_agent_stream(async::BroadcastReceiver<LocalAgentEvent> receiver,
                                             net::TextStreamSink& sink, KeepAliveTimer timer,
                                             std::chrono::milliseconds period) {
    using namespace asio::experimental::awaitable_operators;
    const std::function<std::string(const LocalAgentEvent&)> kind_of = local_agent_event_kind;
    const std::function<Result<std::string>(const LocalAgentEvent&)> compact_json = local_agent_event_json;
    for (;;) {
        // What is already there goes out at once, each as its own write.
        for (;;) {
            auto poll = llm::local_agent_sse_event<LocalAgentEvent>(receiver, kind_of, compact_json);
            if (std::holds_alternative<llm::SseEnd>(poll)) co_return;
            const auto* ready = std::get_if<llm::SseEvent>(&poll);
            if (!ready) break;
            std::string text = sse_event_text(ready->name, ready->data);
            if (!co_await sink.send(std::move(text))) co_return;
        }
        // Then the next event or the keep-alive, whichever comes first; a receive the timer beats
        // takes nothing.
        auto next = receiver.recv();
        auto keep_alive = timer(period);
        auto first = co_await (std::move(next) || std::move(keep_alive));
        std::string text;
        if (first.index() == 0) {
            const auto& item = std::get<0>(first);
            if (!item && item.error().code != async::AsyncErrc::lagged) co_return;
            text = sse_of_received(item);
        } else {
            text = std::string(kSseKeepAlive);
        }
        if (!co_await sink.send(std::move(text))) co_return;
    }
}

KeepAliveTimer steady_keep_alive_timer() {
    return [](std::chrono::milliseconds period) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, period);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
    };
}

}  // namespace orvane::local_api
