#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <list>
#include <mutex>

#include "base/error.hpp"
#include "base/logging.hpp"
#include "platform/local_socket_server.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "quor_pallo_core/interaction.hpp"

namespace quor::core {
using namespace asio::experimental::awaitable_operators;
using orvane::fail;
using Socket = orvane::platform::LocalSocketListener::Socket;

namespace {
constexpr const char* kHookSocketServerLog = "quor_pallo_core::hooks::socket";
constexpr auto kRecentLifetime = std::chrono::seconds(3);
// Refused connections come in floods; one line a minute says enough.
constexpr auto kRefusalLogInterval = std::chrono::minutes(1);

BridgeResponse dropped_reply(const Uuid& id) {
    return {id, BridgeDecision::ask, std::string("daemon dropped request"), std::nullopt};
}

// Takes what the socket already holds, up to `size` bytes, without waiting (the connection's
// socket is non-blocking throughout); `ec` is set when the stream ended or failed, and stays clear
// when it only has nothing more yet.
std::size_t read_what_is_there(Socket& socket, char* data, std::size_t size, boost::system::error_code& ec) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = socket.read_some(asio::buffer(data + got, size - got), ec);
        got += n;
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ec.clear();
            break;
        }
        if (ec) break;
    }
    return got;
}

// One receive of whatever is there, up to `size` bytes; `ec` as above. A frame the client wrote
// in one piece comes whole, with no second call to learn that nothing follows.
std::size_t receive_once(Socket& socket, char* data, std::size_t size, boost::system::error_code& ec) {
    const std::size_t n = socket.read_some(asio::buffer(data, size), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
    return n;
}

// Reads exactly `size` bytes unless the deadline passes first. Bytes already there are taken at
// once, without the deadline's timer (whose arming and cancelling each wake the reactor's thread).
asio::awaitable<Result<void>> read_exact(Socket& socket, char* data, std::size_t size,
                                         std::chrono::steady_clock::time_point deadline) {
    boost::system::error_code at_once;
    const std::size_t got = read_what_is_there(socket, data, size, at_once);
    if (got == size) co_return Result<void>{};
    if (at_once == asio::error::eof) co_return fail("early eof");
    if (at_once) co_return fail(at_once.message());
    asio::steady_timer timer(socket.get_executor(), deadline);
    auto result =
        co_await (asio::async_read(socket, asio::buffer(data + got, size - got), asio::as_tuple(asio::use_awaitable)) ||
                  timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (result.index() == 1) co_return fail("timed out");
    auto [ec, n] = std::get<0>(result);
    if (ec == asio::error::eof) co_return fail("early eof");
    if (ec) co_return fail(ec.message());
    co_return Result<void>{};
}

// How long after Codex ended a waiting hook its session log is read for what it did.
constexpr auto kCodexLogSettle = std::chrono::milliseconds(300);

// Frames up to this size are usually read whole by the first receive.
constexpr std::size_t kFirstReadSize = 4096;

// The largest frame looked at on a connection beyond the connection limit: a tool call's request
// with its input, not the largest frame there may be.
constexpr std::size_t kMostPeekedFrame = 64 * 1024;

// How long a connection beyond the connection limit is given to show its frame: a bridge writes
// it at once after its connect, but the daemon may take the connection before the bytes are in.
constexpr auto kBeyondLimitFrameWait = std::chrono::milliseconds(200);

// What a connection beyond the limit holds, looked at without waiting and without taking its bytes.
enum class HeldFrame { nothing_yet, part, waiting_request, other };

HeldFrame peek_held_frame(Socket& socket) {
    thread_local std::array<char, 4 + kMostPeekedFrame> peeked;
    const ssize_t got = ::recv(socket.native_handle(), peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HeldFrame::nothing_yet : HeldFrame::other;
    if (got == 0) return HeldFrame::other;  // closed before a frame came
    if (got < 4) return HeldFrame::part;
    const std::size_t length = decode_frame_length(peeked.data());
    if (length > kMostPeekedFrame) return HeldFrame::other;
    if (static_cast<std::size_t>(got) < 4 + length) return HeldFrame::part;
    auto envelope = read_bridge_envelope(std::string_view(peeked.data() + 4, length));
    return envelope && envelope->expects_response ? HeldFrame::waiting_request : HeldFrame::other;
}

struct EnvelopeFrame {
    std::optional<BridgeEnvelope> envelope;  // nothing: the client hung up without sending a byte
    // Bytes came after the frame. A client sends one frame and then only waits, so anything more
    // counts as its hang-up, as when it is seen later.
    bool trailing_bytes = false;
};

// Waits until the socket has something to read (or its stream ended), unless the deadline passes
// first: the reason it cannot be read, or nothing.
asio::awaitable<std::optional<std::string>> wait_readable(Socket& socket,
                                                          std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(socket.get_executor(), deadline);
    auto result = co_await (socket.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable)) ||
                            timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (result.index() == 1) co_return std::string("timed out");
    if (auto [ec] = std::get<0>(result); ec) co_return ec.message();
    co_return std::nullopt;
}

// Reads one frame. One receive takes the length and, usually, the whole body with it: the bridge
// writes its frame in one piece. Only a frame still incomplete then is read on, within the deadline.
asio::awaitable<Result<EnvelopeFrame>> read_envelope_frame(Socket& socket, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<char, kFirstReadSize> first;
    boost::system::error_code ended;
    std::size_t got = receive_once(socket, first.data(), first.size(), ended);
    while (got < 4) {
        if (got == 0 && ended == asio::error::eof) co_return EnvelopeFrame{};
        if (ended == asio::error::eof) co_return fail("read len: early eof");
        if (ended) co_return fail("read len: " + ended.message());
        if (auto unreadable = co_await wait_readable(socket, deadline)) co_return fail("read len: " + *unreadable);
        got += receive_once(socket, first.data() + got, first.size() - got, ended);
    }
    const std::uint32_t length = decode_frame_length(first.data());
    if (length > kMaxFrameBody) {
        co_return fail("envelope too large: " + std::to_string(length) + " bytes");
    }
    const std::size_t frame_size = 4 + static_cast<std::size_t>(length);
    EnvelopeFrame frame;
    frame.trailing_bytes = got > frame_size;
    std::string body(first.data() + 4, std::min(got, frame_size) - 4);
    if (body.size() < length) {
        const std::size_t have = body.size();
        body.resize(length);
        if (auto read = co_await read_exact(socket, body.data() + have, length - have, deadline); !read) {
            co_return fail("read payload: " + read.error().message());
        }
    }
    auto envelope = read_bridge_envelope(body);
    if (!envelope) co_return fail("parse envelope: " + envelope.error().message());
    frame.envelope = std::move(*envelope);
    co_return frame;
}

// The length and the body in one write: the bridge wakes once for the whole reply. The socket is
// non-blocking, so the reply (a few dozen bytes) goes out by a plain send, with no completion to
// post and run before the connection can close; only a reply the socket cannot take at once is
// written on asynchronously.
asio::awaitable<Result<void>> write_hook_response(Socket& socket, const BridgeResponse& response) {
    const std::string body = write_bridge_response(response);
    const std::string header = frame_length_prefix(static_cast<std::uint32_t>(body.size()));
    const std::size_t size = header.size() + body.size();
    const std::array<asio::const_buffer, 2> frame{asio::buffer(header), asio::buffer(body)};
    boost::system::error_code ec;
    std::size_t sent = socket.send(frame, 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
    if (!ec && sent < size) {
        std::array<asio::const_buffer, 2> rest = frame;
        rest[0] += std::min(sent, header.size());
        rest[1] += sent > header.size() ? sent - header.size() : 0;
        auto [error, n] = co_await asio::async_write(socket, rest, asio::as_tuple(asio::use_awaitable));
        ec = error;
        sent += n;
    }
    if (ec) co_return fail((sent < header.size() ? "write len: " : "write payload: ") + ec.message());
    co_return Result<void>{};
}

// Completes when the client closes its end (or sends anything more, which it never should, but
// for the notice that its agent is gone). Readiness alone proves nothing: the reactor can report
// it after the frame's own bytes were already taken, so the socket is peeked before the peer is
// given up for gone.
asio::awaitable<HookSocketServer::PeerLeft> peer_hangup(Socket& socket) {
    using PeerLeft = HookSocketServer::PeerLeft;
    for (;;) {
        auto [ec] = co_await socket.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return PeerLeft::hung_up;  // cancelled, or the socket failed: nobody will read a reply
        std::array<char, std::max(kAgentGoneNotice.size(), kBridgeGaveUpNotice.size())> said{};
        boost::system::error_code peeked;
        const std::size_t n = socket.receive(asio::buffer(said), asio::socket_base::message_peek, peeked);
        if (peeked == asio::error::would_block || peeked == asio::error::try_again) continue;
        // End of stream, unexpected bytes or a socket error; a notice in one piece (the bridge
        // writes it in one write of a few bytes) says why.
        const std::string_view notice = peeked ? std::string_view() : std::string_view(said.data(), n);
        if (notice == kAgentGoneNotice) co_return PeerLeft::agent_gone;
        if (notice == kBridgeGaveUpNotice) co_return PeerLeft::gave_up;
        co_return PeerLeft::hung_up;
    }
}

// The hang-up of a client whose bytes after its frame were already read with it.
asio::awaitable<HookSocketServer::PeerLeft> peer_sent_more() { co_return HookSocketServer::PeerLeft::hung_up; }

// Ends a connection's stream both ways, and whatever it waits for on its socket.
void end_hook_stream(Socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(asio::socket_base::shutdown_both, ignored);
    socket.cancel(ignored);
}

// The sockets of the connections being served, oldest first, so that a stopping server can end
// them, and a server past its limits can end one that holds no request waiting for the user.
// Touched only on the server's serial executor.
struct LiveHookSockets {
    struct Entry {
        Socket* socket = nullptr;
        bool holds_request = false;  // its frame asks for an answer
        bool ended = false;          // ended to make room: its end is nobody's error
    };
    std::list<Entry> sockets;
    bool stopping = false;

    // Ends the oldest connection that holds no request waiting for the user (one still sending
    // its frame, or a one-way frame's); false when every one holds such a request.
    bool end_one_without_request() {
        for (Entry& entry : sockets) {
            if (entry.holds_request || entry.ended) continue;
            entry.ended = true;
            end_hook_stream(*entry.socket);
            return true;
        }
        return false;
    }
};

// Keeps a connection's socket in the live list for as long as the connection is served. One that
// only starts once the server is stopping is ended at once.
class LiveHookSocket {
public:
    LiveHookSocket(std::shared_ptr<LiveHookSockets> live, Socket& socket)
        : live_(std::move(live)), entry_(live_->sockets.insert(live_->sockets.end(), {&socket})) {
        if (live_->stopping) end_hook_stream(socket);
    }
    LiveHookSocket(const LiveHookSocket&) = delete;
    LiveHookSocket& operator=(const LiveHookSocket&) = delete;
    ~LiveHookSocket() { live_->sockets.erase(entry_); }

    void holds_request() { entry_->holds_request = true; }
    bool ended_for_room() const { return entry_->ended; }

private:
    std::shared_ptr<LiveHookSockets> live_;
    std::list<LiveHookSockets::Entry>::iterator entry_;
};

// Counts a connection as open for as long as it lives.
class OpenConnection {
public:
    explicit OpenConnection(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) { ++*open_; }
    OpenConnection(OpenConnection&&) noexcept = default;
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;
    OpenConnection& operator=(OpenConnection&&) = delete;
    ~OpenConnection() {
        if (open_) --*open_;
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> open_;
};

asio::awaitable<void> hook_connection_task(std::shared_ptr<HookSocketServer> server, Socket socket,
                                           std::chrono::milliseconds read_deadline,
                                           [[maybe_unused]] OpenConnection counted,
                                           std::shared_ptr<LiveHookSockets> live) {
    LiveHookSocket listed(std::move(live), socket);
    // Non-blocking once for the connection's whole life: the reads and the peek that must not wait
    // are plain calls then, and asio's own operations need no mode switch either.
    boost::system::error_code unblocked;
    socket.non_blocking(true, unblocked);
    bool probe = false;
    auto handled = co_await [&]() -> asio::awaitable<Result<void>> {
        ORVANE_CO_TRY(auto frame, co_await read_envelope_frame(socket, read_deadline));
        if (!frame.envelope) {
            probe = true;
            co_return Result<void>{};
        }
        const BridgeEnvelope& envelope = *frame.envelope;
        if (envelope.expects_response) listed.holds_request();
        // Chosen before the await: GCC 12 destroys a temporary of a conditional inside one twice.
        std::optional<asio::awaitable<HookSocketServer::PeerLeft>> hangup;
        if (frame.trailing_bytes) {
            hangup.emplace(peer_sent_more());
        } else {
            hangup.emplace(peer_hangup(socket));
        }
        auto outcome = co_await server->accept_envelope(envelope, std::move(hangup));
        if (!outcome.reply) co_return Result<void>{};
        if (auto written = co_await write_hook_response(socket, *outcome.reply); !written) {
            co_return written;
        }
        server->report_response_written(envelope, outcome.origin);
        co_return Result<void>{};
    }();
    // One ended to make room was refused, as at the limit, and told with those.
    if (!handled && !listed.ended_for_room()) {
        ORVANE_LOG_WARN(kHookSocketServerLog, "client error: {}", handled.error().message());
    }
    if (probe) ORVANE_LOG_DEBUG(kHookSocketServerLog, "client closed without sending a frame");
    boost::system::error_code ignored;
    socket.close(ignored);
}

// Stops the server when it is told to (a send, or the sender dropped): closing the listener ends
// the accept in progress. Waited for once, not raced against every accept, so that a connection
// costs no spawned coroutines and no cancelled wait on its way in.
asio::awaitable<void> close_listener_on_shutdown(orvane::async::Receiver<int> shutdown,
                                                 std::shared_ptr<orvane::platform::LocalSocketListener> listener) {
    (void)co_await shutdown.recv();
    ORVANE_LOG_INFO(kHookSocketServerLog, "socket server stopping");
    listener->close();
}

// Connections refused at the limit, told in one line a minute, by the accept loop and by the
// connections looked at beyond the limit alike.
struct RefusalLog {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> last;
    std::size_t since_last = 0;

    void refused(HookSocketServer& server, std::size_t open, std::size_t max_connections) {
        std::lock_guard lock(mutex);
        ++since_last;
        const auto now = server.now();
        if (last && now - *last < kRefusalLogInterval) return;
        ORVANE_LOG_WARN(kHookSocketServerLog,
                        "connection limit reached; closed new connections refused={} open={} limit={}", since_last,
                        open, max_connections);
        last = now;
        since_last = 0;
    }
};

// A connection taken beyond the limit: served only when its frame, once in, asks for an answer
// (a request that waits for the user goes first, so that other programs' one-way frames, however
// they are sent, never take its place); any other is closed unread, as at the limit.
asio::awaitable<void> serve_waiting_request_beyond_limit(std::shared_ptr<HookSocketServer> server, Socket socket,
                                                         std::chrono::milliseconds read_deadline,
                                                         OpenConnection counted, std::shared_ptr<LiveHookSockets> live,
                                                         std::shared_ptr<RefusalLog> refusals,
                                                         std::shared_ptr<std::atomic<std::size_t>> open,
                                                         std::size_t max_connections) {
    const auto until = std::chrono::steady_clock::now() + kBeyondLimitFrameWait;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Listed while it is looked at: one that holds no request may be ended to make room.
    std::optional<LiveHookSocket> looked_at(std::in_place, live, socket);
    for (;;) {
        const HeldFrame held = peek_held_frame(socket);
        if (held == HeldFrame::waiting_request) {
            looked_at.reset();
            co_await hook_connection_task(std::move(server), std::move(socket), read_deadline, std::move(counted),
                                          std::move(live));
            co_return;
        }
        if (held == HeldFrame::other || std::chrono::steady_clock::now() >= until) break;
        if (held == HeldFrame::part) {
            // Readiness stays reported while part of a frame waits: look again shortly instead.
            timer.expires_after(std::chrono::milliseconds(5));
            (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        timer.expires_at(until);
        auto readable = socket.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
        auto expired = timer.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)co_await (std::move(readable) || std::move(expired));
    }
    refusals->refused(*server, open->load(), max_connections);
    boost::system::error_code ignored;
    socket.close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<orvane::platform::LocalSocketListener> listener,
                                  orvane::async::Receiver<int> shutdown, orvane::async::OneshotSender<int> stopped,
                                  std::shared_ptr<HookSocketServer> server, std::chrono::milliseconds read_deadline,
                                  std::size_t max_connections, std::shared_ptr<std::atomic<std::size_t>> open) {
    auto refusals = std::make_shared<RefusalLog>();
    auto live = std::make_shared<LiveHookSockets>();
    const auto loop_executor = co_await asio::this_coro::executor;
    asio::co_spawn(loop_executor, close_listener_on_shutdown(std::move(shutdown), listener), asio::detached);
    for (;;) {
        auto socket = co_await listener->accept();
        if (!socket) {
            if (socket.error().message() == orvane::platform::kListenerClosed) break;
            // Out of descriptors and the like: keep the listener and try again shortly.
            ORVANE_LOG_ERROR(kHookSocketServerLog, "socket accept error: {}", socket.error().message());
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Past the limit, up to as many again are looked at for a request that waits for the user.
        // Past as many again, a connection that holds no such request (the oldest still sending
        // its frame, or a one-way frame's) makes room for the newcomer, which is looked at alike:
        // a program that floods and reopens every connection it loses cannot keep out an agent's
        // request.
        const std::size_t now_open = open->load();
        if (now_open >= max_connections && (now_open < 2 * max_connections || live->end_one_without_request())) {
            auto executor = socket->get_executor();
            OpenConnection counted(open);
            asio::co_spawn(
                executor,
                serve_waiting_request_beyond_limit(server, std::move(*socket), read_deadline, std::move(counted), live,
                                                   refusals, open, max_connections),
                asio::detached);
            continue;
        }
        if (now_open >= max_connections) {
            // Closed before anything is read: every connection holds a request that waits for the
            // user, and the deadline of each of those still applies.
            refusals->refused(*server, open->load(), max_connections);
            boost::system::error_code ignored;
            socket->close(ignored);
            continue;
        }
        // On the loop's own serial executor, like this loop: a connection's `||` races cancel the
        // losing operation from the winner's completion, which asio allows only there.
        auto executor = socket->get_executor();
        OpenConnection counted(open);
        asio::co_spawn(executor,
                       hook_connection_task(server, std::move(*socket), read_deadline, std::move(counted), live),
                       asio::detached);
    }
    listener->close();
    // Nothing is served once the server stops: each connection still open sees its stream end
    // (a waiting bridge leaves the call to its agent, as when the program ends) and finishes, so
    // nothing is left waiting on the executor.
    live->stopping = true;
    for (const auto& entry : live->sockets) end_hook_stream(*entry.socket);
    (void)std::move(stopped).send(0);
}

}  // namespace

void prune_recent_responses(RecentResponses& recent, std::chrono::steady_clock::time_point now) {
    std::erase_if(recent, [now](const auto& entry) {
        return now >= entry.second.stored_at && now - entry.second.stored_at >= kRecentLifetime;
    });
}

Result<BridgeEnvelope> decode_envelope_frame(std::string_view frame) {
    if (frame.size() < 4) return fail("read len: early eof");
    const std::uint32_t length = decode_frame_length(frame.data());
    if (length > kMaxFrameBody) {
        return fail("envelope too large: " + std::to_string(length) + " bytes");
    }
    if (frame.size() - 4 < length) return fail("read payload: early eof");
    auto envelope = read_bridge_envelope(frame.substr(4, length));
    if (!envelope) return fail("parse envelope: " + envelope.error().message());
    return envelope;
}

HookSocketServer::HookSocketServer(std::filesystem::path endpoint,
                                   orvane::async::BroadcastSender<BridgeEnvelope> envelopes,
                                   std::optional<orvane::platform::SocketAddress> report_address, Clock clock)
    : endpoint_(std::move(endpoint)),
      report_address_(report_address),
      envelopes_(std::move(envelopes)),
      clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point HookSocketServer::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

Result<orvane::async::Sender<int>> HookSocketServer::serve(asio::any_io_executor executor,
                                                           std::chrono::milliseconds read_deadline,
                                                           std::size_t max_connections) {
    auto listener = orvane::platform::listen_local_socket(executor, endpoint_);
    if (!listener) return fail("start socket: " + listener.error().message());
    ORVANE_LOG_INFO(kHookSocketServerLog, "listening on {}", endpoint_.string());
    auto [sender, receiver] = orvane::async::make_channel<int>(1);
    auto [stopped_sender, stopped_receiver] = orvane::async::make_oneshot<int>();
    {
        std::lock_guard lock(stopped_mutex_);
        stopped_.emplace(std::move(stopped_receiver));
    }
    // `executor` is serial (see the header): the accept loop, its shutdown watcher and every
    // connection run on it as they are.
    asio::co_spawn(
        executor,
        accept_loop(std::shared_ptr<orvane::platform::LocalSocketListener>(std::move(*listener)), std::move(receiver),
                    std::move(stopped_sender), shared_from_this(), read_deadline, max_connections, open_connections_),
        asio::detached);
    return std::move(sender);
}

asio::awaitable<void> HookSocketServer::wait_stopped() {
    std::optional<orvane::async::OneshotReceiver<int>> stopped;
    {
        std::lock_guard lock(stopped_mutex_);
        if (stopped_) stopped.emplace(std::move(*stopped_));
        stopped_.reset();
    }
    if (stopped) co_await stopped->recv();
}

std::size_t HookSocketServer::open_connections() const { return open_connections_->load(); }

asio::awaitable<HookConnectionOutcome> HookSocketServer::accept_envelope(
    BridgeEnvelope envelope, std::optional<asio::awaitable<PeerLeft>> peer_gone) {
    report_hook_stage(report_address_, "daemon", "daemon.envelope_received", envelope, "ok", std::nullopt);
    auto broadcast = [&] {
        const bool heard = envelopes_.send(envelope) > 0;
        report_hook_stage(report_address_, "daemon", "daemon.envelope_broadcast", envelope,
                          heard ? "ok" : "no_receivers", std::nullopt);
    };
    if (!envelope.expects_response) {
        // A frame that waits for no answer under the id of a request that does is no event of
        // that request: processed, it would be decided as if it were the request itself.
        bool impostor = false;
        {
            auto pending = co_await pending_.lock();
            impostor = pending && (*pending)->contains(envelope.id);
        }
        if (impostor) {
            ORVANE_LOG_DEBUG(kHookSocketServerLog, "one-way frame under a waiting request's id turned away");
            co_return HookConnectionOutcome{};
        }
        broadcast();
        co_return HookConnectionOutcome{};
    }
    const std::optional<std::string> key = interaction_key(envelope);
    std::optional<RecentResponse> remembered;
    if (key) {
        auto recent = co_await recent_.lock();
        if (recent) {
            prune_recent_responses(**recent, now());
            // Only the identical interaction is answered from memory; a different command under
            // the same tool must be decided on its own.
            if (auto it = (*recent)->find(*key); it != (*recent)->end()) remembered = it->second;
        }
    }
    if (remembered) {
        co_return HookConnectionOutcome{
            BridgeResponse{envelope.id, remembered->decision, remembered->reason, remembered->updated_input},
            ResponseOrigin::recent};
    }
    auto [sender, receiver] = orvane::async::make_oneshot<BridgeResponse>();
    {
        auto pending = co_await pending_.lock();
        if (pending) {
            // The id is already waiting: a second client cannot take its place (nor hand the
            // first one the fallback), so only the newcomer gets it, at once, unseen by anyone.
            if ((*pending)->contains(envelope.id)) {
                co_return HookConnectionOutcome{dropped_reply(envelope.id), ResponseOrigin::decided};
            }
            PendingResponder waiting{envelope, key, std::move(sender)};
            waiting.received_at = now();
            (*pending)->emplace(envelope.id, std::move(waiting));
        }
    }
    broadcast();
    BridgeResponse reply = dropped_reply(envelope.id);
    bool peer_left = false;
    PeerLeft how_left = PeerLeft::hung_up;
    if (peer_gone) {
        auto result = co_await (receiver.recv() || std::move(*peer_gone));
        if (result.index() == 0) {
            if (auto value = std::get<0>(std::move(result))) reply = std::move(*value);
        } else {
            peer_left = true;
            how_left = std::get<1>(result);
        }
    } else if (auto value = co_await receiver.recv()) {
        reply = std::move(*value);
    }
    // A decision takes the entry out before it answers: one still here was never decided. Its end
    // is told only when it was shown; one taken out before it was shown never will be.
    bool shown_undecided = false;
    std::chrono::steady_clock::duration waited{};
    {
        auto pending = co_await pending_.lock();
        if (pending) {
            if (auto it = (*pending)->find(envelope.id); it != (*pending)->end()) {
                shown_undecided = it->second.shown;
                waited = now() - it->second.received_at;
                (*pending)->erase(it);
            }
        }
    }
    if (shown_undecided) {
        const bool gone = how_left == PeerLeft::agent_gone;
        // A bridge whose own wait is up says so (one that does not, only when it leaves about then):
        // the agent asks in its terminal.
        const bool expired =
            how_left == PeerLeft::gave_up || (!gone && waited + std::chrono::seconds(1) >= kBridgeResponseLimit);
        // Its agent cancelled the hook: interrupted by the user (it sits idle), or at the hook's own
        // timeout (it asks in its terminal now), as its transcript tells. A small bounded read of a
        // local file, on this thread: the agent wrote it before it cancelled the hook.
        if (!gone && !expired && envelope.provider.kind() == AgentProvider::Kind::codex) {
            // Codex writes its session log after it ended the hook: a moment for its words.
            asio::steady_timer settle(co_await asio::this_coro::executor, kCodexLogSettle);
            (void)co_await settle.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        const AgentAfterCancel after =
            gone || expired ? AgentAfterCancel::unknown : agent_after_cancelled_hook(envelope);
        const RequestLeft left = gone                                          ? RequestLeft::agent_gone
                                 : expired                                     ? RequestLeft::expired
                                 : after == AgentAfterCancel::asks_in_terminal ? RequestLeft::handed_back
                                                                               : RequestLeft::agent_left;
        if (withdrawn_) withdrawn_(envelope, std::nullopt, left);
        if (settled_) {
            settled_(envelope, gone                                          ? RequestEnd::agent_gone
                               : expired                                     ? RequestEnd::expired
                               : after == AgentAfterCancel::asks_in_terminal ? RequestEnd::asked_in_terminal
                               : after == AgentAfterCancel::interrupted      ? RequestEnd::interrupted
                                                                             : RequestEnd::agent_left);
        }
    }
    if (peer_left) co_return HookConnectionOutcome{};
    co_return HookConnectionOutcome{std::move(reply), ResponseOrigin::decided};
}

void HookSocketServer::report_response_written(const BridgeEnvelope& envelope, ResponseOrigin origin) {
    report_hook_stage(report_address_, "daemon", "daemon.response_written", envelope,
                      origin == ResponseOrigin::decided ? "ok" : "recent_response", std::nullopt);
}

asio::awaitable<Result<void>> HookSocketServer::resolve_approval(Uuid id, BridgeDecision decision,
                                                                 std::optional<std::string> reason,
                                                                 std::optional<Json> updated_input, Reach reach) {
    std::vector<PendingResponder> removed;
    BridgeEnvelope envelope;
    std::optional<std::string> key;
    {
        auto pending = co_await pending_.lock();
        if (!pending) co_return fail("no pending approval for " + id.to_string());
        auto it = (*pending)->find(id);
        if (it == (*pending)->end()) co_return fail("no pending approval for " + id.to_string());
        envelope = it->second.envelope;
        key = it->second.interaction_key;
        // A decision for this request alone is answered and remembered as for a call without a
        // key: only this request is answered, and nothing is kept for the call asked again.
        if (reach == Reach::request_alone) key.reset();
        // Sent to the terminal by the user, the call is asked there when the agent asks about it again.
        if (reach == Reach::whole_call && decision == BridgeDecision::ask && it->second.shown)
            call_pairing_.leave_to_terminal(envelope, now());
        // A call without a key answers only itself.
        if (!key) {
            removed.push_back(std::move(it->second));
            (*pending)->erase(it);
        }
        // The user's answer reaches the requests of its call, whatever their keys.
        std::vector<Uuid> of_call;
        if (reach == Reach::whole_call) of_call = call_pairing_.requests_of_call(id);
        for (auto entry = (*pending)->begin(); entry != (*pending)->end();) {
            const bool same_key = key && entry->second.interaction_key == key;
            if (same_key || std::find(of_call.begin(), of_call.end(), entry->first) != of_call.end()) {
                removed.push_back(std::move(entry->second));
                entry = (*pending)->erase(entry);
            } else {
                ++entry;
            }
        }
    }
    if (decision != BridgeDecision::ask && key) {
        auto recent = co_await recent_.lock();
        if (recent) {
            const auto stamp = now();
            prune_recent_responses(**recent, stamp);
            const RecentResponse remembered{reason, stamp, updated_input, decision};
            (**recent)[*key] = remembered;
            // Also for the same call asked again without its id (the lookup of such an envelope
            // is this key): same session, tool and exact input, never another command.
            if (auto same_input = interaction_input_key(envelope); same_input && *same_input != *key) {
                (**recent)[*same_input] = remembered;
            }
        }
    }
    std::size_t delivered = 0;
    for (auto& entry : removed) {
        BridgeResponse response{entry.envelope.id, decision, reason, updated_input};
        if (std::move(entry.responder).send(std::move(response))) ++delivered;
        // The caller ends what it shows of the request it named; one shown beside it, answered
        // here too, is told of, or its entry would wait for a decision already given.
        if (entry.shown && entry.envelope.id != id && withdrawn_)
            withdrawn_(entry.envelope, decision, RequestLeft::answered_together);
        if (entry.shown && settled_) {
            settled_(entry.envelope, decision == BridgeDecision::allow  ? RequestEnd::allowed
                                     : decision == BridgeDecision::deny ? RequestEnd::denied
                                                                        : RequestEnd::asked_in_terminal);
        }
    }
    report_hook_stage(report_address_, "daemon", "daemon.approval_resolved", envelope, delivered > 0 ? "ok" : "error",
                      std::nullopt);
    if (delivered == 0) co_return fail("responder channel closed");
    co_return Result<void>{};
}

asio::awaitable<void> HookSocketServer::mark_seen_by_session_loop(Uuid id) {
    auto pending = co_await pending_.lock();
    if (!pending) co_return;
    if (auto it = (*pending)->find(id); it != (*pending)->end()) it->second.seen_by_session_loop = true;
}

asio::awaitable<std::vector<BridgeEnvelope>> HookSocketServer::take_unseen_by_session_loop() {
    std::vector<BridgeEnvelope> unseen;
    auto pending = co_await pending_.lock();
    if (!pending) co_return unseen;
    for (auto& [id, waiting] : **pending) {
        if (waiting.seen_by_session_loop) continue;
        waiting.seen_by_session_loop = true;
        unseen.push_back(waiting.envelope);
    }
    co_return unseen;
}

asio::awaitable<bool> HookSocketServer::show_while_waiting(Uuid id, std::function<void()> show) {
    auto pending = co_await pending_.lock();
    if (!pending) co_return false;
    auto it = (*pending)->find(id);
    if (it == (*pending)->end()) co_return false;
    it->second.shown = true;
    // Under the table's lock: the agent's leaving takes its entry out under the same lock, and
    // tells of it only after.
    show();
    co_return true;
}

asio::awaitable<std::vector<BridgeEnvelope>> HookSocketServer::end_waiting(std::vector<Uuid> ids,
                                                                           std::optional<RequestLeft> how) {
    std::vector<PendingResponder> ended;
    if (ids.empty()) co_return std::vector<BridgeEnvelope>{};
    if (how) {
        // Released before, told now.
        std::erase_if(untold_, [&](const BridgeEnvelope& released) {
            if (std::find(ids.begin(), ids.end(), released.id) == ids.end()) return false;
            ORVANE_LOG_INFO(kHookSocketServerLog, "released request's end told session_id={} tool={} how={}",
                            released.session_id, released.tool_name.value_or("-"),
                            *how == RequestLeft::agent_gone ? "agent_quit" : "answered_in_terminal");
            if (withdrawn_) withdrawn_(released, std::nullopt, *how);
            return true;
        });
    }
    {
        auto pending = co_await pending_.lock();
        if (!pending) co_return std::vector<BridgeEnvelope>{};
        for (const Uuid& id : ids) {
            auto entry = (*pending)->find(id);
            if (entry == (*pending)->end()) continue;
            ended.push_back(std::move(entry->second));
            (*pending)->erase(entry);
        }
    }
    std::vector<BridgeEnvelope> envelopes;
    for (auto& entry : ended) {
        // Undecided: the bridge prints nothing, and the agent goes on as it already has.
        BridgeResponse released{entry.envelope.id, BridgeDecision::ask, std::nullopt, std::nullopt};
        (void)std::move(entry.responder).send(std::move(released));
        if (entry.shown && how && withdrawn_) withdrawn_(entry.envelope, std::nullopt, *how);
        if (entry.shown && !how) {
            if (untold_.size() >= CallPairing::kMostCalls) untold_.pop_front();
            untold_.push_back(entry.envelope);
        }
        envelopes.push_back(std::move(entry.envelope));
    }
    co_return envelopes;
}

asio::awaitable<std::size_t> HookSocketServer::pending_count() {
    auto pending = co_await pending_.lock();
    co_return pending ? (*pending)->size() : 0;
}

}  // namespace quor::core
