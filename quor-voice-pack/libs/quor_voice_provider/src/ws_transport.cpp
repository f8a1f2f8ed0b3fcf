// The one file of this library that holds Boost.Beast and asio::ssl: TCP, the HTTP CONNECT
// tunnel, TLS and the WebSocket client, behind the plain types of ws_transport.hpp.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <mutex>

#include "quor_voice_provider/deadlines.hpp"
#include "quor_voice_provider/tls_trust.hpp"
#include "quor_voice_provider/ws_connect.hpp"
#include "quor_voice_provider/ws_transport.hpp"

namespace quor::voice {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;

namespace {

// Makes asynchronous operations return their error code as part of a tuple instead of throwing, so
// each step below can turn a failure into a returned error.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// 16 MiB. Beast fails the read of a larger message, which the reader then reports as a dropped
// connection.
constexpr std::size_t kMaxMessageBytes = 16u << 20;
constexpr std::size_t kMaxConnectReply = 8192;
constexpr std::size_t kIncomingCapacity = 64;
// Limits how long close() can wait for the peer to answer the close frame.
constexpr std::chrono::seconds kCloseHandshakeTimeout{2};

// One TLS context for every connection; rebuilt when the extra authority file changes.
std::shared_ptr<ssl::context> tls_context() {
    static std::mutex mutex;
    static std::shared_ptr<ssl::context> context;
    static std::optional<std::string> context_ca;
    // Held while the context is built, so callers arriving together wait and then share one
    // context.
    std::lock_guard lock(mutex);
    const auto ca = extra_ca_file();
    // What is compared is the path of the authority file, not its contents: a file edited in place
    // does not cause a rebuild. Connections already open keep the context they started with
    // through their own shared pointer.
    if (!context || ca != context_ca) {
        auto fresh = std::make_shared<ssl::context>(ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(fresh->native_handle(), TLS1_2_VERSION);
        beast::error_code ec;
        fresh->set_default_verify_paths(ec);
        if (ca) fresh->load_verify_file(*ca, ec);
        fresh->set_verify_mode(ssl::verify_peer);
        context = std::move(fresh);
        context_ca = ca;
    }
    return context;
}

// Name resolution, address parsing and certificate checks need "::1", whereas URLs carry "[::1]".
// The size test comes first because front() and back() are undefined on an empty view.
std::string without_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

bool is_ip_address(const std::string& host) {
    beast::error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

// Gives the expiry of the TCP stream's timer a clear wording of its own; other errors keep the
// library's text.
std::string error_text(const beast::error_code& ec) {
    if (ec == beast::error::timeout) return "connect timed out";
    return ec.message();
}

}  // namespace

class WsConnectionCore {
public:
    // The interface hides the stream type, so the send and receive halves are the same types for
    // plain and TLS connections.
    virtual ~WsConnectionCore() = default;
    virtual asio::awaitable<std::expected<void, std::string>> send(WsMessage message) = 0;
    virtual asio::awaitable<std::expected<void, std::string>> close() = 0;
};

// An awaitable does nothing until it is awaited, and it then reads through the core, so this half
// must still exist at that moment.
asio::awaitable<std::expected<void, std::string>> WsSendHalf::send(WsMessage message) {
    return core_->send(std::move(message));
}

// The message owns its data, which stays alive for as long as the write needs it.
asio::awaitable<std::expected<void, std::string>> WsSendHalf::send_binary(std::string data) {
    WsMessage message{WsMessage::Kind::binary, std::move(data)};
    auto op = core_->send(std::move(message));
    co_return co_await std::move(op);
}

asio::awaitable<std::expected<void, std::string>> WsSendHalf::close() { return core_->close(); }

namespace {

template <class Stream>
struct Connection {
    template <class... Args>
    Connection(Strand s, std::shared_ptr<ssl::context> ctx, Args&&... args)
        : strand(std::move(s)), tls(std::move(ctx)), ws(std::forward<Args>(args)...) {}
    // The reads, writes and closes of one connection run on this strand, since a Beast stream must
    // not be touched by two threads at once.
    Strand strand;
    std::shared_ptr<ssl::context> tls;  // outlives the stream that uses it
    // Declared after the TLS context so that it is destroyed before it; keep this order.
    Stream ws;
    beast::flat_buffer buffer;
};

// What the halves hold. When the last half goes, the socket is closed (a reset if no close frame
// was sent), which also ends the reading task.
template <class Stream>
class Core final : public WsConnectionCore {
public:
    explicit Core(std::shared_ptr<Connection<Stream>> c) : c_(std::move(c)) {}
    ~Core() override {
        // Posted instead of called directly, because the reader may be using the stream on the
        // strand. The captured pointer keeps the connection alive until the close has run.
        asio::post(c_->strand, [c = c_] { beast::get_lowest_layer(c->ws).close(); });
    }

    // Beast allows only one write in progress per stream, and the strand does not queue whole
    // messages, so a caller must await one send before it starts the next.
    asio::awaitable<std::expected<void, std::string>> send(WsMessage message) override {
        // GCC 12 frees a capturing lambda twice when it is created inside a co_await expression:
        // every task lambda here is a named local first.
        auto task = [c = c_, message = std::move(message)]() -> asio::awaitable<std::expected<void, std::string>> {
            // Sets the frame type for the message that follows, so it must come before the write.
            c->ws.binary(message.kind == WsMessage::Kind::binary);
            auto [ec, n] = co_await c->ws.async_write(asio::buffer(message.data), kTuple);
            if (ec) co_return std::unexpected(ec.message());
            co_return std::expected<void, std::string>{};
        };
        auto op = asio::co_spawn(c_->strand, std::move(task), asio::use_awaitable);
        co_return co_await std::move(op);
    }

    // Sends a normal close frame and waits for the peer's answer. The reader sees the same closing
    // handshake and reports the end through the channel.
    asio::awaitable<std::expected<void, std::string>> close() override {
        auto task = [c = c_]() -> asio::awaitable<std::expected<void, std::string>> {
            auto [ec] = co_await c->ws.async_close(websocket::close_code::normal, kTuple);
            if (ec) co_return std::unexpected(ec.message());
            co_return std::expected<void, std::string>{};
        };
        auto op = asio::co_spawn(c_->strand, std::move(task), asio::use_awaitable);
        co_return co_await std::move(op);
    }

private:
    std::shared_ptr<Connection<Stream>> c_;
};

template <class Stream>
void spawn_reader(std::shared_ptr<Connection<Stream>> c, orvane::async::Sender<WsIncoming> tx) {
    // The task holds the connection itself, so the stream outlives the halves until the read has
    // ended. A read must stay pending for Beast to answer pings and notice a close frame.
    asio::co_spawn(
        c->strand,
        [c, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
            for (;;) {
                // async_read appends to the buffer, so without this each message would start with
                // the previous one.
                c->buffer.clear();
                auto [ec, n] = co_await c->ws.async_read(c->buffer, kTuple);
                // Values are built as named locals before co_await: GCC 12 mishandles braced
                // temporaries inside a co_await expression.
                if (ec) {
                    // The end counts as a drop unless a close frame arrived; in that case the
                    // peer's code and reason are passed on, for example 1000 for a normal close.
                    // Either way it is the last item sent.
                    WsIncoming end = WsDropped{ec.message()};
                    if (ec == websocket::error::closed) {
                        const auto& reason = c->ws.reason();
                        end = WsClosed{static_cast<std::uint16_t>(reason.code),
                                       std::string(reason.reason.data(), reason.reason.size())};
                    }
                    (void)co_await tx.send(std::move(end));
                    co_return;
                }
                // A read completes only with a whole message, so one message becomes one channel
                // item. The next read does not start until the send below has finished.
                WsIncoming message = WsMessage{c->ws.got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary,
                                               beast::buffers_to_string(c->buffer.data())};
                if (!co_await tx.send(std::move(message))) co_return;  // nobody reads any more
            }
        },
        asio::detached);
}

using Result = std::expected<std::pair<WsStream, WsHandshakeResponse>, ProviderError>;

// Takes a connected stream, with TLS already set up where needed, through the WebSocket upgrade
// and then starts the reader. The request is held by reference, so the caller must keep it until
// this completes.
template <class Stream>
asio::awaitable<Result> handshake(std::shared_ptr<Connection<Stream>> c, const WsClientRequest& request,
                                  std::chrono::steady_clock::time_point deadline) {
    // The WebSocket layer has timeouts of its own, and Beast requires the TCP stream's timer to be
    // off while they are in use.
    beast::get_lowest_layer(c->ws).expires_never();
    websocket::stream_base::timeout timeout{};
    // Passes on what is left of the overall limit: with 10 seconds allowed and 4 used, the upgrade
    // gets 6. The floor of 1 ms keeps an already expired deadline from giving a zero or negative
    // duration.
    timeout.handshake_timeout = std::max<std::chrono::steady_clock::duration>(
        deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(1));
    // A quiet connection is not ended for being idle, and no pings are sent on its behalf.
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    c->ws.set_option(timeout);
    c->ws.read_message_max(kMaxMessageBytes);
    // The stream keeps this callback, so it takes its own copy of the headers. set replaces a
    // field of the same name, so the last of several duplicates wins.
    c->ws.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& req) {
        for (const auto& header : headers) req.set(header.name, header.value);
    }));
    // The Host header leaves out the scheme's default port: wss on 443 sends "example.com", wss on
    // 8443 sends "example.com:8443".
    const bool default_port = (request.scheme == "ws" && request.port == 80) ||
                              (request.scheme == "wss" && request.port == 443);
    const std::string host = default_port ? request.host : request.host + ":" + std::to_string(request.port);
    websocket::response_type response;
    auto [ec] = co_await c->ws.async_handshake(response, host, request.target, kTuple);
    if (ec) {
        std::string text = ec.message();
        if (response.result_int() != 0) text += " (HTTP status " + std::to_string(response.result_int()) + ")";
        co_return std::unexpected(ProviderError::connection(text));
    }
    // From here on only the closing handshake is limited.
    timeout.handshake_timeout = kCloseHandshakeTimeout;
    c->ws.set_option(timeout);

    WsHandshakeResponse info{response.result_int(), std::string(response.reason()), {}};
    for (const auto& field : response) {
        info.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    auto [tx, rx] = orvane::async::make_channel<WsIncoming>(kIncomingCapacity);
    spawn_reader(c, std::move(tx));
    // Both halves share this core, so dropping one of them leaves the connection open for the
    // other.
    auto core = std::make_shared<Core<Stream>>(c);
    co_return std::pair{WsStream{WsSendHalf(core), WsReceiveHalf(std::move(rx), core)}, std::move(info)};
}

// Runs the connection steps in order: resolve, TCP connect, the optional CONNECT exchange, TLS for
// wss, then the WebSocket upgrade. The first failure ends the attempt, and the text says when it
// happened on the way to the proxy.
asio::awaitable<Result> connect_on_strand(Strand strand, WsClientRequest request, std::optional<WsProxyHop> proxy,
                                          std::chrono::milliseconds limit) {
    // A fixed point in time instead of a duration, so that time spent in one step is taken from
    // the steps after it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto fail = [&](std::string text) -> Result {
        return std::unexpected(ProviderError::connection(std::move(text)));
    };
    const std::string prefix = proxy ? "proxy connect: " : "";
    // With a proxy, only the proxy's name is resolved here; the target's name travels in the
    // CONNECT head.
    const std::string connect_host = without_brackets(proxy ? proxy->host : request.host);
    const std::uint16_t connect_port = proxy ? proxy->port : request.port;

    beast::tcp_stream tcp(strand);
    tcp::resolver resolver(strand);
    auto [rec, endpoints] = co_await resolver.async_resolve(connect_host, std::to_string(connect_port), kTuple);
    if (rec) co_return fail(prefix + rec.message());
    if (endpoints.empty()) co_return fail(prefix + "could not resolve to any address");
    // The expiry stays in force after the connect, so it also covers the exchange with the proxy
    // below.
    tcp.expires_at(deadline);
    auto [cec, endpoint] = co_await tcp.async_connect(endpoints, kTuple);
    if (cec) co_return fail(prefix + error_text(cec));
    // Audio packets and the last one above all must not wait for the peer's delayed ACK.
    beast::error_code nodelay_ec;
    tcp.socket().set_option(tcp::no_delay(true), nodelay_ec);

    if (proxy) {
        auto [wec, written] = co_await asio::async_write(tcp, asio::buffer(proxy->connect_head), kTuple);
        if (wec) co_return fail("proxy CONNECT write: " + error_text(wec));
        if (written == 0) co_return fail("proxy CONNECT write: failed to write whole buffer");
        // One byte at a time, so nothing after the reply head is taken from the tunnel.
        std::string reply;
        // Stops at the blank line that ends the reply head, or at the size limit if none comes.
        while (reply.size() < kMaxConnectReply && !reply.ends_with("\r\n\r\n")) {
            char byte = 0;
            auto [rec2, n] = co_await tcp.async_read_some(asio::buffer(&byte, 1), kTuple);
            // A proxy that hangs up is not an error yet: whatever arrived goes to
            // check_connect_reply, which has a message of its own for an empty reply.
            if (rec2 == asio::error::eof || (!rec2 && n == 0)) break;
            if (rec2) co_return fail("proxy CONNECT read: " + error_text(rec2));
            reply.push_back(byte);
        }
        if (auto ok = check_connect_reply(reply); !ok) co_return std::unexpected(std::move(ok.error()));
    }

    if (request.scheme == "wss") {
        auto context = tls_context();
        auto c = std::make_shared<Connection<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>>(
            strand, context, std::move(tcp), *context);
        // The target's name, not the proxy's: TLS runs through the tunnel, and the certificate to
        // check is the server's.
        const std::string name = without_brackets(request.host);
        auto& tls = c->ws.next_layer();
        // Server name indication carries DNS names only, so it is skipped for an address literal.
        // It must be set before the handshake, as it is part of the first TLS message.
        if (!is_ip_address(name)) SSL_set_tlsext_host_name(tls.native_handle(), name.c_str());
        tls.set_verify_mode(ssl::verify_peer);
        // Beyond the chain of trust, the certificate must be issued for this name or address.
        tls.set_verify_callback(ssl::host_name_verification(name));
        beast::get_lowest_layer(c->ws).expires_at(deadline);
        auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
        if (hec) co_return fail(error_text(hec));
        co_return co_await handshake(c, request, deadline);
    }
    // Plain ws has no TLS context, hence the null pointer; the upgrade is the same code as for
    // wss.
    auto c = std::make_shared<Connection<websocket::stream<beast::tcp_stream>>>(strand, nullptr, std::move(tcp));
    co_return co_await handshake(c, request, deadline);
}

}  // namespace

// Gives each connection a strand of its own on the caller's executor and runs the whole attempt
// there, so the reader and later sends inherit it.
asio::awaitable<Result> open_websocket_transport(WsClientRequest request, std::optional<WsProxyHop> proxy,
                                                 std::chrono::milliseconds limit) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // co_spawn needs a default-constructible result, hence the optional.
    auto task = [strand, request = std::move(request), proxy = std::move(proxy),
                 limit]() mutable -> asio::awaitable<std::optional<Result>> {
        auto connect = connect_on_strand(strand, std::move(request), std::move(proxy), limit);
        co_return co_await std::move(connect);
    };
    auto op = asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    auto result = co_await std::move(op);
    // The task fills the optional on its only return, and an exception would already have been
    // rethrown by the co_await above, so a value is present here.
    co_return std::move(*result);
}

}  // namespace quor::voice
