#pragma once

// The local assistant's progress, to its two audiences in a fixed order: first the process-wide
// local-agent channel that feeds every "/events/local-agent" stream, then the matching
// application event to the pages. Sends never wait; a stream that falls 256 events behind is
// told how many it lost ("lagged").

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_core/app_events.hpp"
#include "base/async/broadcast.hpp"
#include "base/state_registry.hpp"
#include "surfaces/page_call.hpp"

namespace orvane::net {
class TextStreamSink;
}
namespace orvane::voice_input {
class ShortcutLayerRelease;
}
namespace orvane::delivery {
class DeliveryState;
}

namespace orvane::local_api {

namespace asio = boost::asio;
namespace event = commands::event;
using surfaces::Json;

using LocalAgentEvent =
    std::variant<event::LocalAgentTurnStarted, event::LocalAgentDelta, event::LocalAgentToolActivity,
                 event::LocalAgentCompleted, event::LocalAgentFailed>;

inline constexpr std::size_t kLocalAgentBacklog = 256;

// The one channel of the process, made on first use and never closed.
async::BroadcastSender<LocalAgentEvent>& local_agent_channel();

// "turnStarted", "delta", "toolActivity", "completed", "failed".
std::string local_agent_event_kind(const LocalAgentEvent& event);
// The stream form: one compact line, "kind" first, snake_case members; the surface generation is
// the pages' alone.
Result<std::string> local_agent_event_json(const LocalAgentEvent& event);

// Turn started: the channel, then "local-agent-turn-started".
void emit_local_agent_event(const StateRegistry& app, std::string session_id, std::string turn_id,
                            std::optional<std::uint64_t> surface_generation);
// Tool activity: one log line, the channel, then "local-agent-tool-activity".
void emit_local_agent_tool_activity(const StateRegistry& app, std::string session_id, std::string turn_id,
                                    event::LocalAgentTool tool, event::LocalAgentToolStatus status,
                                    std::optional<std::uint64_t> surface_generation);
struct LocalAgentTurnContext {
    const StateRegistry* app = nullptr;
    std::string session_id;
    std::string turn_id;
    std::optional<std::uint64_t> surface_generation;
};
using ToolActivityReporter = std::function<void(event::LocalAgentTool, event::LocalAgentToolStatus)>;
// A shared reporter for a turn's tools; callable from any task, any number of times.
std::shared_ptr<const ToolActivityReporter> make_tool_activity_reporter(LocalAgentTurnContext context);
// A failure: the channel (session id null when absent), then "local-agent-failed".
void emit_local_agent_text_event(const StateRegistry& app, std::optional<std::string> session_id, std::string turn_id,
                                 std::string failure);
// The canonical final of a finished turn: exactly a delta with the whole answer, then the
// completed event with the stored message; each to the channel, then to the pages.
void publish_local_agent_canonical_final(const StateRegistry& app, std::string session_id, std::string turn_id,
                                         std::string answer, Json stored_message);

// How the stream waits between events: the keep-alive wait of `period`, ended early by an event.
// Injected so tests run the keep-alive without waiting.
using KeepAliveTimer = std::function<asio::awaitable<void>(std::chrono::milliseconds period)>;
inline constexpr std::chrono::milliseconds kKeepAlivePeriod{15'000};

// One server-sent event: "event: <name>\ndata: <data>\n\n".
std::string sse_event_text(std::string_view name, std::string_view data);
inline constexpr std::string_view kSseKeepAlive = ":\n\n";

// The body of one stream: every event sent after `receiver` subscribed, "lagged" notices, and a
// keep-alive comment whenever `period` passes without a write. Ends when the peer goes.
asio::awaitable<void> run_local_agent_stream(async::BroadcastReceiver<LocalAgentEvent> receiver,
                                             net::TextStreamSink& sink, KeepAliveTimer timer,
                                             std::chrono::milliseconds period = kKeepAlivePeriod);
// The steady clock's wait.
KeepAliveTimer steady_keep_alive_timer();

}  // namespace orvane::local_api
