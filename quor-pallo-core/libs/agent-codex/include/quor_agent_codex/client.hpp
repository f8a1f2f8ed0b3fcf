#pragma once

// One JSON-RPC connection to the Codex app server over a loopback WebSocket: the connect and the
// "initialize" handshake within deadlines, requests correlated with their replies by id, and a
// reader that turns the server's notifications and requests into thread and session events and
// keeps the server's requests until the program answers them.
//
// Every request ends: with its reply, its deadline, the client's stop signal, or the end of the
// connection, which fails every request still waiting with an error (never an empty success).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/async_mutex.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/cancellation.hpp"
#include "base/async/oneshot.hpp"
#include "quor_agent_codex/approvals.hpp"
#include "quor_agent_codex/messages.hpp"
#include "quor_agent_codex/params.hpp"
#include "quor_agent_codex/thread_record.hpp"
#include "quor_pallo_core/agent_session_event.hpp"
#include "quor_pallo_core/agent_types.hpp"

namespace orvane::net {
class WsSendHalf;
class WsReceiveHalf;
}  // namespace orvane::net

namespace quor::codex {

namespace asio = boost::asio;

template <class T>
using ConnectorResult = std::expected<T, core::ConnectorError>;

inline constexpr std::chrono::milliseconds kConnectDeadline{5'000};
inline constexpr std::chrono::milliseconds kRequestDeadline{30'000};
inline constexpr std::size_t kEventCapacity = 512;

struct CodexClientParams {
    std::string listen_url;
    CodexRequestPolicy policy;
    std::uint64_t thread_list_limit = 30;
    std::chrono::milliseconds connect_deadline = kConnectDeadline;
    std::chrono::milliseconds request_deadline = kRequestDeadline;
};

// The session events a client publishes; the owner keeps one across connections.
using SessionEventSender = orvane::async::BroadcastSender<core::AgentSessionEvent>;
// The thread events a client publishes, its Error events among them.
using ThreadEventSender = orvane::async::BroadcastSender<core::CodexThreadEvent>;

class CodexAppServerClient : public std::enable_shared_from_this<CodexAppServerClient> {
public:
    struct Token {};  // construction goes through connect
    CodexAppServerClient(Token, CodexClientParams params, orvane::async::CancellationToken stop,
                         SessionEventSender session_events, ThreadEventSender thread_events,
                         std::unique_ptr<orvane::net::WsSendHalf> writer);
    ~CodexAppServerClient();

    // Connects within the connect deadline and runs the handshake. `stop` cancels the connect,
    // the handshake and every later request; `session_events` receives the session events and
    // `thread_events` the thread events. A failed connect or handshake is published there as an
    // Error event too, heard by whoever subscribed before the call.
    static asio::awaitable<ConnectorResult<std::shared_ptr<CodexAppServerClient>>> connect(
        CodexClientParams params, orvane::async::CancellationToken stop, SessionEventSender session_events,
        ThreadEventSender thread_events = ThreadEventSender(kEventCapacity));

    // One request; the reply's "result" (JSON null when it has none) or the error.
    asio::awaitable<ConnectorResult<Json>> request(std::string method, Json params,
                                                   std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                                                   bool publish_status = true);

    asio::awaitable<ConnectorResult<Json>> list_threads();
    asio::awaitable<ConnectorResult<Json>> read_thread(std::string thread_id);
    // "thread/read" checked: the thread asked for, with its turns, or a protocol error; its
    // deadline passing is "codex app-server thread/read timed out for <id>".
    asio::awaitable<ConnectorResult<CodexThread>> read_thread_checked(std::string thread_id);
    asio::awaitable<ConnectorResult<Json>> read_rate_limits();
    asio::awaitable<ConnectorResult<Json>> read_account();
    // "thread/start", then the thread's first turn ("turn/start" with the request, whatever its
    // text): the new thread's id, or the failure of either step.
    asio::awaitable<ConnectorResult<std::string>> start_thread(CodexTurnRequest request);
    // "thread/resume", then a turn when the request has words (its input not blank): the thread's
    // id (the command's own when the result names none).
    asio::awaitable<ConnectorResult<std::string>> resume_thread(std::string thread_id, CodexTurnRequest request);
    // "turn/start"; the turn it returns becomes the thread's active turn.
    asio::awaitable<ConnectorResult<void>> start_turn(std::string thread_id, CodexTurnRequest request);
    // "turn/interrupt" of the thread's active turn.
    asio::awaitable<ConnectorResult<void>> interrupt_turn(std::string thread_id);
    // The answer to a request the server made and that still waits. An id the server never used,
    // or one already answered, is refused and nothing is sent.
    asio::awaitable<ConnectorResult<void>> respond(CodexRequestResolution resolution);

    orvane::async::BroadcastReceiver<core::AgentSessionEvent> subscribe() const;
    orvane::async::BroadcastReceiver<core::CodexThreadEvent> subscribe_thread_events() const;
    orvane::async::BroadcastReceiver<Json> subscribe_raw_messages() const;
    // The threads that replies ("thread/read", "thread/start", "thread/resume") and
    // "thread/started" carry, each after its status event when that is published.
    orvane::async::BroadcastReceiver<ThreadSnapshot> subscribe_thread_snapshots() const;

    // Whether the connection still stands.
    bool connected() const;
    std::size_t pending_request_count() const;
    // The thread's active turn, as the reader and the turn start keep it.
    std::optional<std::string> active_turn(const std::string& thread_id) const;

    // Stops: requests still waiting fail, the connection is dropped without a close handshake,
    // and the reader is waited for at most `bound`.
    asio::awaitable<void> shutdown(std::chrono::milliseconds bound);

    const CodexClientParams& params() const { return params_; }

private:
    struct RpcReply {
        std::optional<Json> result;
        std::optional<Json> error;
        std::optional<std::string> failure;  // the connection ended first
    };
    struct PendingRequest {
        std::string method;
        orvane::async::OneshotSender<RpcReply> reply;
        bool publish_status = true;
    };

    static asio::awaitable<void> read_loop(std::shared_ptr<CodexAppServerClient> self,
                                           std::unique_ptr<orvane::net::WsReceiveHalf> receiver,
                                           orvane::async::OneshotSender<bool> finished);
    asio::awaitable<void> handle_text(const std::string& text);
    asio::awaitable<void> handle_reply(JsonRpcResponse reply);
    void handle_notification(const Json& message, const std::string& text);
    asio::awaitable<ConnectorResult<void>> send_payload(const Json& message);
    void publish_thread_snapshot(const Json& thread, bool publish_status, bool turns_included);
    void emit_session_event(core::AgentSessionEvent event);
    void fail_pending(const std::string& why);

    CodexClientParams params_;
    orvane::async::CancellationToken stop_;
    SessionEventSender session_events_;
    ThreadEventSender thread_events_;
    orvane::async::BroadcastSender<Json> raw_messages_{kEventCapacity};
    orvane::async::BroadcastSender<ThreadSnapshot> thread_snapshots_{kEventCapacity};

    std::unique_ptr<orvane::net::WsSendHalf> writer_;
    orvane::async::AsyncMutex writer_lock_;

    mutable std::mutex mutex_;  // the tables below; held for one lookup, insertion or removal
    std::uint64_t next_id_ = 1;
    std::map<std::string, PendingRequest> pending_;
    std::map<std::string, CodexServerRequest> server_requests_;
    std::map<std::string, std::string> active_turns_;
    std::map<std::string, std::uint8_t> last_status_;
    bool connected_ = true;
    std::optional<orvane::async::OneshotReceiver<bool>> reader_finished_;
};

}  // namespace quor::codex
