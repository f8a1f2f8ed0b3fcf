/*
 * Runs a JSON-RPC connection to a Codex app server over one WebSocket. Connecting opens the
 * socket, starts the read loop and then performs the initialize handshake through that loop. A
 * request registers itself in the pending map, sends its text and waits; the loop matches the
 * reply by id and wakes it, while other messages become raw, thread and session events. One mutex
 * guards the pending requests, active turns, stored server requests, last statuses and the
 * connected flag, and a separate lock orders the writes. Shutdown, or the end of the connection,
 * fails whatever is still pending.
 */
#include "quor_agent_codex/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "net/ws_transport.hpp"
#include "quor_agent_codex/parser.hpp"
#include "quor_agent_codex/thread_results.hpp"

namespace quor::codex {

namespace {

using namespace asio::experimental::awaitable_operators;
using core::ConnectorError;
using orvane::net::WsClosed;
using orvane::net::WsDropped;
using orvane::net::WsIncoming;
using orvane::net::WsMessage;

constexpr std::string_view kClientStopped = "codex app-server client stopped";

ConnectorError other_error(std::string text) { return ConnectorError(ConnectorError::Kind::other, std::move(text)); }

// "ws://host:port/path" as the transport's request; nothing for another scheme or no host.
std::optional<orvane::net::WsClientRequest> websocket_request(const std::string& url) {
    orvane::net::WsClientRequest request;
    request.uri = url;
    std::string_view rest = url;
    if (rest.starts_with("ws://")) {
        request.scheme = "ws";
        request.port = 80;
        rest.remove_prefix(5);
    } else if (rest.starts_with("wss://")) {
        request.scheme = "wss";
        request.port = 443;
        rest.remove_prefix(6);
    } else {
        return std::nullopt;
    }
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    request.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    std::string_view host = authority;
    // A bracketed IPv6 host contains colons of its own, so the port is looked for only after the
    // closing bracket. The brackets stay part of the host.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        authority.remove_prefix(close + 1);
    } else {
        const auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        authority = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (authority.starts_with(':')) {
        unsigned port = 0;
        for (char c : authority.substr(1)) {
            // The range is tested before each multiplication, so a long run of digits cannot
            // overflow: "999999" is refused at its sixth digit, when port is already 99999. A
            // five-digit excess such as "70000" is caught by the check after the loop.
            if (c < '0' || c > '9' || port > 65535) return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        // Port 0 is refused, and so is a colon with no digits after it, which leaves port at 0.
        if (port == 0 || port > 65535) return std::nullopt;
        request.port = static_cast<std::uint16_t>(port);
    }
    if (host.empty()) return std::nullopt;
    request.host = std::string(host);
    return request;
}

Json initialize_params() {
    return Json{{"capabilities", Json{{"experimentalApi", true}}},
                {"clientInfo", Json{{"name", "quor-pallo-app-server-client"}, {"version", "0.1.0"}}}};
}

}  // namespace

CodexAppServerClient::CodexAppServerClient(Token, CodexClientParams params, orvane::async::CancellationToken stop,
                                           SessionEventSender session_events, ThreadEventSender thread_events,
                                           std::unique_ptr<orvane::net::WsSendHalf> writer)
    : params_(std::move(params)),
      stop_(std::move(stop)),
      session_events_(std::move(session_events)),
      thread_events_(std::move(thread_events)),
      writer_(std::move(writer)) {}

CodexAppServerClient::~CodexAppServerClient() = default;

asio::awaitable<ConnectorResult<std::shared_ptr<CodexAppServerClient>>> CodexAppServerClient::connect(
    CodexClientParams params, orvane::async::CancellationToken stop, SessionEventSender session_events,
    ThreadEventSender thread_events) {
    const std::string failed_prefix = "connect codex app-server client " + params.listen_url + ": ";
    // A connection that cannot be made is said on the thread events too, heard or not.
    auto connect_failed = [&](std::string cause) {
        std::string failed = failed_prefix + cause;
        thread_events.send(core::CodexThreadEvent{core::CodexThreadEvent::Error{failed}});
        return std::unexpected(other_error(std::move(failed)));
    };
    auto request = websocket_request(params.listen_url);
    if (!request) co_return connect_failed("not a WebSocket address");
    if (stop.is_cancelled()) co_return std::unexpected(other_error(std::string(kClientStopped)));

    // The transport bounds the name lookup, TCP connect and handshake together.
    // Made outside the co_await: its defaulted arguments are temporaries GCC 12 would destroy twice there.
    auto opening = orvane::net::open_websocket(std::move(*request), std::nullopt, params.connect_deadline);
    // Whichever side finishes first cancels the other, so a stop does not have to wait for the
    // connect deadline. Index 1 means the stop came first.
    auto opened = co_await (std::move(opening) || stop.cancelled());
    if (opened.index() == 1) co_return std::unexpected(other_error(std::string(kClientStopped)));
    auto& connection = std::get<0>(opened);
    if (!connection) co_return connect_failed(connection.error().display());

    auto client = std::make_shared<CodexAppServerClient>(
        Token{}, std::move(params), std::move(stop), std::move(session_events), std::move(thread_events),
        std::make_unique<orvane::net::WsSendHalf>(std::move(connection->first.sender)));
    auto finished = orvane::async::make_oneshot<bool>();
    // shutdown() waits on this receiver to learn that the read loop has ended, so it is set before
    // the loop starts.
    client->reader_finished_.emplace(std::move(finished.second));
    // The loop must run before "initialize" is sent, because it is what delivers the reply;
    // otherwise the request could only time out. It holds a shared pointer, so the client lives at
    // least as long as the loop.
    asio::co_spawn(
        co_await asio::this_coro::executor,
        read_loop(client, std::make_unique<orvane::net::WsReceiveHalf>(std::move(connection->first.receiver)),
                  std::move(finished.first)),
        asio::detached);

    std::string initialize_method = "initialize";
    Json initialize = initialize_params();
    auto initialized = co_await client->request(std::move(initialize_method), std::move(initialize));
    if (initialized) {
        const Json notification{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Json::object()}};
        // The handshake is complete only after this notification is sent. A failed send is treated
        // like a failed "initialize" and takes the same exit below.
        if (auto sent = co_await client->send_payload(notification); !sent) {
            initialized = std::unexpected(sent.error());
        }
    }
    if (!initialized) {
        client->thread_events_.send(
            core::CodexThreadEvent{core::CodexThreadEvent::Error{initialized.error().display()}});
        // Ends the read loop, which would otherwise keep the abandoned client and its connection
        // alive. The wait for it is at most 500 ms.
        co_await client->shutdown(std::chrono::milliseconds(500));
        co_return std::unexpected(initialized.error());
    }
    co_return client;
}

asio::awaitable<ConnectorResult<void>> CodexAppServerClient::send_payload(const Json& message) {
    const std::string text = json_text(message);
    // Requests, answers and notifications may be sent from several coroutines at once; the lock
    // lets one frame finish before the next begins. It is an awaited lock, held across the send,
    // unlike mutex_, which is released before any wait.
    auto guard = co_await writer_lock_.lock();
    if (!guard) co_return std::unexpected(other_error(std::string(kClientStopped)));
    WsMessage frame{WsMessage::Kind::text, text};
    auto sent = co_await writer_->send(std::move(frame));
    if (!sent) co_return std::unexpected(other_error("send codex app-server client payload: " + sent.error()));
    co_return ConnectorResult<void>{};
}

// The reply comes through a one-shot channel filled by handle_reply or fail_pending. Each exit
// must leave no entry in pending_: those two remove it before they send, and the other paths call
// forget().
asio::awaitable<ConnectorResult<Json>> CodexAppServerClient::request(std::string method, Json params,
                                                                     std::optional<std::chrono::milliseconds> deadline,
                                                                     bool publish_status) {
    if (stop_.is_cancelled()) co_return std::unexpected(other_error(std::string(kClientStopped)));
    auto channel = orvane::async::make_oneshot<RpcReply>();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // Tested under the same lock that adds the entry. fail_pending clears the flag and empties
        // the map under that lock too, so no request can slip in afterwards and wait for a reply
        // that cannot come.
        if (!connected_) {
            co_return std::unexpected(
                other_error("codex app-server client " + method + " failed: the connection is closed"));
        }
        id = next_id_++;
        // Registered before sending, since a quick reply could otherwise arrive with nobody listed
        // and be dropped. The method is kept because handle_reply decides by it what to publish.
        pending_.insert_or_assign(std::to_string(id), PendingRequest{method, std::move(channel.first), publish_status});
    }
    const std::string key = std::to_string(id);
    auto forget = [this, &key] {
        std::lock_guard lock(mutex_);
        pending_.erase(key);
    };
    const Json message{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    if (auto sent = co_await send_payload(message); !sent) {
        forget();
        co_return std::unexpected(sent.error());
    }
    // The deadline starts once the payload is sent, so time spent waiting for the writer lock does
    // not count against it.
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline.value_or(params_.request_deadline));
    // The index tells what ended the wait: 0 the reply channel, 1 the timer, 2 the stop.
    auto outcome = co_await (channel.second.recv() || timer.async_wait(asio::use_awaitable) || stop_.cancelled());
    if (outcome.index() == 1) {
        forget();
        co_return std::unexpected(request_timeout_error(method));
    }
    if (outcome.index() == 2) {
        forget();
        co_return std::unexpected(other_error(std::string(kClientStopped)));
    }
    auto& reply = std::get<0>(outcome);
    if (!reply) {
        forget();
        co_return std::unexpected(other_error("codex app-server client " + method + " response dropped"));
    }
    // "failure" is the client's own reason, such as a closed connection, while "error" is the
    // error object the server returned. A reply with neither and no result counts as a null
    // result.
    if (reply->failure)
        co_return std::unexpected(other_error("codex app-server client " + method + " failed: " + *reply->failure));
    if (reply->error) {
        co_return std::unexpected(
            other_error("codex app-server client " + method + " failed: " + json_text(*reply->error)));
    }
    co_return reply->result.value_or(Json(nullptr));
}

// Besides the returned JSON, a well-formed list is also published as thread snapshots while its
// reply is handled, before this call resumes.
asio::awaitable<ConnectorResult<Json>> CodexAppServerClient::list_threads() {
    std::string method = "thread/list";
    Json params{{"archived", false}, {"limit", params_.thread_list_limit}, {"sortKey", "updated_at"}};
    co_return co_await request(std::move(method), std::move(params));
}

asio::awaitable<ConnectorResult<Json>> CodexAppServerClient::read_thread(std::string thread_id) {
    std::string method = "thread/read";
    Json params{{"includeTurns", true}, {"threadId", std::move(thread_id)}};
    co_return co_await request(std::move(method), std::move(params));
}

asio::awaitable<ConnectorResult<CodexThread>> CodexAppServerClient::read_thread_checked(std::string thread_id) {
    std::string method = "thread/read";
    Json params{{"includeTurns", true}, {"threadId", thread_id}};
    auto read = co_await request(std::move(method), std::move(params));
    if (!read) {
        // Errors carry no separate timeout kind, so a timeout is recognised by its text. This
        // works because request() builds it with the same function and method name; both must keep
        // using it.
        if (read.error().display() == request_timeout_error("thread/read").display()) {
            co_return std::unexpected(core::ConnectorError(core::ConnectorError::Kind::other,
                                                           "codex app-server thread/read timed out for " + thread_id));
        }
        co_return std::unexpected(read.error());
    }
    co_return codex_thread_read_checked(*read, thread_id);
}

asio::awaitable<ConnectorResult<Json>> CodexAppServerClient::read_rate_limits() {
    std::string method = "account/rateLimits/read";
    Json params = Json::object();
    co_return co_await request(std::move(method), std::move(params));
}

asio::awaitable<ConnectorResult<Json>> CodexAppServerClient::read_account() {
    std::string method = "account/read";
    Json params = Json::object();
    co_return co_await request(std::move(method), std::move(params));
}

asio::awaitable<ConnectorResult<std::string>> CodexAppServerClient::start_thread(CodexTurnRequest turn) {
    std::string method = "thread/start";
    Json params = codex_thread_start_params(params_.policy, turn);
    ORVANE_CO_TRY(auto result, co_await request(std::move(method), std::move(params)));
    auto id = thread_id_of(result);
    if (!id) co_return std::unexpected(other_error("codex thread/start did not return thread.id"));
    // A new thread always begins with its first turn, whatever its text; a failed turn is the
    // answer, the thread stays created on the server.
    auto turned = co_await start_turn(*id, std::move(turn));
    if (!turned) co_return std::unexpected(turned.error());
    co_return *id;
}

asio::awaitable<ConnectorResult<std::string>> CodexAppServerClient::resume_thread(std::string thread_id,
                                                                                  CodexTurnRequest turn) {
    std::string method = "thread/resume";
    Json params = codex_thread_resume_params(params_.policy, thread_id, turn);
    auto result = co_await request(std::move(method), std::move(params));
    if (!result) co_return std::unexpected(result.error());
    // The server may answer with another thread id, and the turn must go to that one. The
    // requested id is used when the reply names none.
    std::string resumed = thread_id_of(*result).value_or(thread_id);
    // A resume with words to say goes on with a turn; one without only reopens the thread.
    if (!orvane::utf8::trim_white_space(turn.input).empty()) {
        auto turned = co_await start_turn(resumed, std::move(turn));
        if (!turned) co_return std::unexpected(turned.error());
    }
    co_return resumed;
}

asio::awaitable<ConnectorResult<void>> CodexAppServerClient::start_turn(std::string thread_id, CodexTurnRequest turn) {
    std::string method = "turn/start";
    Json params = codex_turn_start_params(params_.policy, thread_id, turn);
    ORVANE_CO_TRY(auto result, co_await request(std::move(method), std::move(params)));
    // Recorded so that interrupt_turn can name the turn. A "turn/started" notification stores the
    // same mapping, so a reply without a turn id is not an error.
    if (auto turn_id = turn_id_of(result)) {
        std::lock_guard lock(mutex_);
        active_turns_[thread_id] = *turn_id;
    }
    co_return ConnectorResult<void>{};
}

// Works from the turn this client has recorded and asks the server nothing if there is none. The
// record is not erased here; it goes when "turn/completed" arrives.
asio::awaitable<ConnectorResult<void>> CodexAppServerClient::interrupt_turn(std::string thread_id) {
    auto turn = active_turn(thread_id);
    if (!turn) co_return std::unexpected(other_error("no active codex turn to interrupt"));
    std::string method = "turn/interrupt";
    Json params{{"threadId", thread_id}, {"turnId", *turn}};
    ORVANE_CO_TRY_VOID(co_await request(std::move(method), std::move(params)));
    co_return ConnectorResult<void>{};
}

asio::awaitable<ConnectorResult<void>> CodexAppServerClient::respond(CodexRequestResolution resolution) {
    std::optional<CodexServerRequest> stored;
    {
        std::lock_guard lock(mutex_);
        if (auto it = server_requests_.find(resolution.request_id); it != server_requests_.end()) {
            // Taken out under the lock, so of two answers to the same request only one is sent and
            // the other gets the error below. The entry is gone even if sending then fails.
            stored = std::move(it->second);
            server_requests_.erase(it);
        }
    }
    if (!stored) {
        co_return std::unexpected(
            other_error("no codex app-server request " + resolution.request_id + " is waiting for an answer"));
    }
    const Json reply = build_server_request_reply(resolution, *stored);
    ORVANE_CO_TRY_VOID(co_await send_payload(reply));
    // Refusing a permission request also interrupts the turn that made it, after the refusal has
    // been sent. If the interrupt fails, this call reports an error although the answer went out.
    // Nothing is interrupted when the params lack a thread or turn id.
    if (stored->method == kPermissionsApprovalMethod && resolution.decision != CodexRequestDecision::accept) {
        if (auto interrupt = interrupt_params(stored->params)) {
            std::string method = "turn/interrupt";
            ORVANE_CO_TRY_VOID(co_await request(std::move(method), std::move(*interrupt)));
        }
    }
    co_return ConnectorResult<void>{};
}

orvane::async::BroadcastReceiver<core::AgentSessionEvent> CodexAppServerClient::subscribe() const {
    return session_events_.subscribe();
}

orvane::async::BroadcastReceiver<core::CodexThreadEvent> CodexAppServerClient::subscribe_thread_events() const {
    return thread_events_.subscribe();
}

orvane::async::BroadcastReceiver<ThreadSnapshot> CodexAppServerClient::subscribe_thread_snapshots() const {
    return thread_snapshots_.subscribe();
}

orvane::async::BroadcastReceiver<Json> CodexAppServerClient::subscribe_raw_messages() const {
    return raw_messages_.subscribe();
}

bool CodexAppServerClient::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

std::size_t CodexAppServerClient::pending_request_count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::optional<std::string> CodexAppServerClient::active_turn(const std::string& thread_id) const {
    std::lock_guard lock(mutex_);
    auto it = active_turns_.find(thread_id);
    if (it == active_turns_.end()) return std::nullopt;
    return it->second;
}

// Marks the connection closed and empties the map in one locked step, then sends the failures
// without holding the lock. A second call finds the map empty and does nothing more, so shutdown
// and the read loop can both call it.
void CodexAppServerClient::fail_pending(const std::string& why) {
    std::map<std::string, PendingRequest> failed;
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
        failed.swap(pending_);
    }
    for (auto& [key, pending] : failed) {
        (void)std::move(pending.reply).send(RpcReply{std::nullopt, std::nullopt, why});
    }
}

asio::awaitable<void> CodexAppServerClient::shutdown(std::chrono::milliseconds bound) {
    // Cancelling comes first: it wakes the read loop and every waiting request. Failing the
    // pending ones here as well means they need not wait for the loop to end.
    stop_.cancel();
    fail_pending(std::string(kClientStopped));
    if (!reader_finished_) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, bound);
    // Returns when the loop reports its end or the bound runs out, whichever is first. The
    // receiver is then dropped, so a later shutdown returns without waiting.
    co_await (reader_finished_->recv() || timer.async_wait(asio::use_awaitable));
    reader_finished_.reset();
    // The sending half goes with the client; without a close frame the connection is reset.
}

// Sends a status only when it differs from the last one sent for that session: busy, busy, idle
// gives two events. Events of other kinds pass unfiltered. Statuses must go through here, or the
// remembered code no longer matches what subscribers saw.
void CodexAppServerClient::emit_session_event(core::AgentSessionEvent event) {
    if (const auto* status = std::get_if<core::AgentSessionEvent::Status>(&event.kind)) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = last_status_.try_emplace(status->session_id, status->code);
        if (!inserted) {
            if (it->second == status->code) return;
            it->second = status->code;
        }
    }
    session_events_.send(std::move(event));
}

// A thread object that gives no record publishes nothing. When asked for, the status goes out
// before the snapshot, and through the duplicate filter.
void CodexAppServerClient::publish_thread_snapshot(const Json& thread, bool publish_status, bool turns_included) {
    auto record = codex_thread_from_value(thread);
    if (!record) return;
    if (publish_status) {
        const std::uint8_t code = activity_status_code(record->activity);
        emit_session_event(core::AgentSessionEvent{core::AgentSessionEvent::Status{record->id, code}});
    }
    thread_snapshots_.send(ThreadSnapshot{std::move(*record), publish_status, turns_included});
}

asio::awaitable<void> CodexAppServerClient::read_loop(std::shared_ptr<CodexAppServerClient> self,
                                                      std::unique_ptr<orvane::net::WsReceiveHalf> receiver,
                                                      orvane::async::OneshotSender<bool> finished) {
    using Event = core::CodexThreadEvent;
    std::string ended_because = "the connection closed";
    for (;;) {
        auto next = co_await (receiver->incoming().recv() || self->stop_.cancelled());
        if (next.index() == 1) {
            ended_because = std::string(kClientStopped);
            break;
        }
        auto& item = std::get<0>(next);
        // The channel ended without a close frame or a drop, so the default reason stands.
        if (!item) break;
        if (auto* message = std::get_if<WsMessage>(&*item)) {
            // Awaited before the next message is taken, so messages are handled strictly in
            // arrival order. Frames of other kinds are skipped.
            if (message->kind == WsMessage::Kind::text) co_await self->handle_text(message->data);
            continue;
        }
        if (auto* dropped = std::get_if<WsDropped>(&*item)) {
            self->thread_events_.send(
                Event{Event::Error{"codex app-server client websocket error: " + dropped->error}});
            ended_because = "the connection dropped: " + dropped->error;
        }
        break;  // a close frame or a drop ends the connection
    }
    receiver.reset();
    // Requests still waiting get the reason the loop ended. The exit event that follows is sent
    // for a deliberate stop too, and "finished" comes last so that shutdown resumes after all of
    // this is done.
    self->fail_pending(ended_because);
    self->thread_events_.send(Event{Event::Error{"codex app-server client exited"}});
    (void)std::move(finished).send(true);
}

asio::awaitable<void> CodexAppServerClient::handle_text(const std::string& text) {
    // A reply nobody waits for (its request timed out) is dropped before it is parsed.
    if (auto key = peek_response_id(text)) {
        std::lock_guard lock(mutex_);
        if (!pending_.contains(*key)) co_return;
    }
    const Json message = parse_app_server_message(text);
    if (message.is_discarded()) co_return;
    // What is not a reply goes on as a notification, including requests the server itself makes.
    if (auto reply = parse_jsonrpc_response(message)) {
        co_await handle_reply(std::move(*reply));
        co_return;
    }
    handle_notification(message, text);
}

asio::awaitable<void> CodexAppServerClient::handle_reply(JsonRpcResponse reply) {
    std::optional<PendingRequest> waiting;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(reply.key);
        // The lock was released since handle_text looked, so the request may have timed out
        // meanwhile; the map is therefore checked again.
        if (it == pending_.end()) co_return;
        waiting.emplace(std::move(it->second));
        pending_.erase(it);
    }
    // The threads a reply carries are published before the requester sees the reply.
    const Json result = reply.result.value_or(Json(nullptr));
    if (waiting->method == "thread/list") {
        // A list that does not read as threads publishes none; its requester still gets the reply.
        if (auto snapshots = codex_thread_list_snapshots(result)) {
            for (ThreadSnapshot& snapshot : *snapshots) thread_snapshots_.send(std::move(snapshot));
        }
    }
    if (waiting->method == "thread/read" || waiting->method == "thread/start" || waiting->method == "thread/resume") {
        if (const Json* thread = json_member(result, "thread")) {
            // Only "thread/read" marks its snapshot as holding the turns. Whether the status is
            // published too was chosen by the caller of request().
            publish_thread_snapshot(*thread, waiting->publish_status, waiting->method == "thread/read");
        }
    }
    (void)std::move(waiting->reply).send(RpcReply{std::move(reply.result), std::move(reply.error), std::nullopt});
}

// Updates the client's own state first and sends the derived events after it. A subscriber that
// reacts at once to a request event will find that request stored when it calls respond().
void CodexAppServerClient::handle_notification(const Json& message, const std::string&) {
    raw_messages_.send(message);
    static const Json kNoParams(nullptr);
    const Json* params_member = json_member(message, "params");
    const Json& params = params_member ? *params_member : kNoParams;
    auto method = json_string(message, "method");
    auto thread = json_string(params, "threadId");
    if (method && thread) {
        std::lock_guard lock(mutex_);
        if (*method == "turn/completed") {
            auto turn = turn_id_of(params);
            auto it = active_turns_.find(*thread);
            // A completion for another turn must not clear the current one: with "b" recorded, a
            // late completion of "a" changes nothing. A completion that names no turn clears
            // whatever is recorded.
            if (it != active_turns_.end() && (!turn || it->second == *turn)) active_turns_.erase(it);
        } else if (*method == "turn/started") {
            if (auto turn = turn_id_of(params)) active_turns_[*thread] = *turn;
        }
    }
    if (auto request = parse_server_request(message)) {
        std::lock_guard lock(mutex_);
        server_requests_.insert_or_assign(request_id_key(request->id), std::move(*request));
    }
    if (!method) return;
    const auto named_thread = notification_thread_id(params);
    if (*method == "thread/status/changed" && named_thread) {
        const std::uint8_t code = activity_status_code(codex_active_flags(json_member(params, "status")));
        emit_session_event(core::AgentSessionEvent{core::AgentSessionEvent::Status{*named_thread, code}});
    }
    if (*method == "turn/started" && named_thread) {
        // The server may report the same change through "thread/status/changed" as well; the
        // filter in emit_session_event drops the repeat.
        emit_session_event(
            core::AgentSessionEvent{core::AgentSessionEvent::Status{*named_thread, core::kActivityBusy}});
    }
    for (auto& event : app_server_events_of(message, named_thread)) {
        thread_events_.send(event);
        // An event that cannot be tied to a thread reaches the thread subscribers but gives no
        // session events.
        if (auto session = event_thread_id(event, named_thread)) {
            for (auto& mapped : core::codex_app_server_interaction(core::AgentProvider::Kind::codex, *session, event)) {
                emit_session_event(std::move(mapped));
            }
        }
    }
    // A newly started thread is announced with its status, but without turns, since the
    // notification is not a full read.
    if (const Json* started = started_thread_of(*method, params)) publish_thread_snapshot(*started, true, false);
}

}  // namespace quor::codex
