#pragma once

// The streaming chat client: an actor on the async runtime that owns one HTTP client and one
// configuration, takes commands from a channel and reports everything on another. One answer runs
// at a time; it ends with exactly one of `Done`, `Error` then `Done`, or `Cancelled`.
//
// Deadlines: connecting 10 s; the configuration's `timeout_secs` for the whole of each request,
// 120 s when it gives none; 60 s without a byte, counted from the request's start, so a provider
// that sends its status line and then nothing is given up like one that stops mid-answer. No
// request waits for ever, whoever calls. A stream that stops before its end mark is a failure,
// never a complete answer.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "base/async/channel.hpp"
#include "base/async/oneshot.hpp"
#include "base/error.hpp"
#include "net/streaming_http_client.hpp"
#include "quor_llm/chat_client_config.hpp"
#include "quor_llm/chat_message.hpp"

namespace quor::llm {

namespace asio = boost::asio;
namespace net = orvane::net;

namespace chat_command {
struct Generate {
    std::vector<ChatMessage> messages;
};
struct GenerateWithTools {
    std::vector<ChatMessage> messages;
    std::vector<ChatTool> tools;
};
struct ToolResult {
    std::string tool_call_id;
    std::string content;
};
struct Cancel {};
struct Shutdown {};
}  // namespace chat_command

using ChatClientCommand = std::variant<chat_command::Generate, chat_command::GenerateWithTools,
                                       chat_command::ToolResult, chat_command::Cancel, chat_command::Shutdown>;

namespace chat_event {
struct Delta {
    std::string text;
};
struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;
};
struct Done {};
struct Cancelled {};
struct Error {
    orvane::Error error;
    // The answer ended as more tool calls than `ChatClientLimits::tool_calls` allows.
    bool over_tool_call_cap = false;
};
}  // namespace chat_event

using ChatClientEvent =
    std::variant<chat_event::Delta, chat_event::ToolCall, chat_event::Done, chat_event::Cancelled, chat_event::Error>;

using CommandSender = orvane::async::Sender<ChatClientCommand>;
using CommandReceiver = orvane::async::Receiver<ChatClientCommand>;
using EventSender = orvane::async::Sender<ChatClientEvent>;
using EventReceiver = orvane::async::Receiver<ChatClientEvent>;

// Limits and time source of an actor; tests shorten them or move the clock by hand.
struct ChatClientLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds idle{60'000};
    // The whole of a request when the configuration sets no `timeout_secs`.
    std::chrono::milliseconds total{120'000};
    net::SteadyClock clock;  // the steady clock when empty
    // Reading a failed request's body stops here; the error text quotes at most `quoted_error_body`.
    std::size_t error_body = 64 * 1024;
    std::size_t quoted_error_body = 512;
    // Tool calls one answer may ask for. The reader keeps no more than this many while the answer
    // streams; an answer that ends asking for more fails with `Error::over_tool_call_cap`.
    std::size_t tool_calls = std::numeric_limits<std::size_t>::max();
};

// The end of an actor task: nothing, or the text of how it failed.
class ChatClientJoinHandle {
public:
    explicit ChatClientJoinHandle(orvane::async::OneshotReceiver<std::string> ended) : ended_(std::move(ended)) {}
    // Waits for the task; an error when it ended by an exception.
    asio::awaitable<orvane::Result<void>> join();

private:
    orvane::async::OneshotReceiver<std::string> ended_;
};

// Builds the HTTP client of a configuration: `proxy` blank = direct, "system"/"env" = the
// environment's proxies, anything else the proxy URL for all requests.
std::expected<std::unique_ptr<net::StreamingHttpClient>, orvane::Error> build_chat_http_client(
    const ChatClientConfig& config, const ChatClientLimits& limits = {});

// Starts the actor on `executor` (a strand of it).
ChatClientJoinHandle spawn_chat_client_actor(asio::any_io_executor executor, ChatClientConfig config,
                                             CommandReceiver commands, EventSender events,
                                             ChatClientLimits limits = {});

// "LLM API error 401 Unauthorized: <body>", the body quoted up to `quoted` bytes.
std::string chat_api_error_text(std::uint16_t status, std::string_view body, std::size_t quoted);

}  // namespace quor::llm
