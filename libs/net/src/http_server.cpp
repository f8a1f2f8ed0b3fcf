// The loopback HTTP/1.1 server: the one file where Beast's HTTP reading and writing is compiled.
// One coroutine per connection on a strand of its own; every wait has a deadline, kept by one
// timer per connection that is not touched by each request.
#include "net/http_server.hpp"

#include "peer_close_wait.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <algorithm>
#include <array>
#include <atomic>

namespace orvane::net {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using namespace asio::experimental::awaitable_operators;
constexpr auto kHttpServerTuple = asio::as_tuple(asio::use_awaitable);

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

HttpRequestHead head_of(const http::request_parser<http::string_body>& parser) {
    const auto& message = parser.get();
    HttpRequestHead head;
    head.method = std::string(message.method_string());
    head.target = std::string(message.target());
    for (const auto& field : message) {
        head.fields.push_back({lower_ascii(field.name_string()), std::string(field.value())});
    }
    return head;
}

// Counts the open connections; the count drops when the connection's coroutine ends.
struct ConnectionSlot {
    explicit ConnectionSlot(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {}
    ~ConnectionSlot() { --*count_; }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

using ConnectionClock = std::chrono::steady_clock;

// The deadline of whatever one connection waits for now, and the timer that keeps it. Moving the
// deadline is a store: the timer wakes at the latest after the shortest limit the connection has
// and re-arms itself for the deadline then current, so the requests of a kept-alive connection
// cost no timer operation each. A deadline shorter than that limit re-arms the timer at once.
// When a deadline passes, the socket is closed and the wait fails. Everything here runs on the
// connection's strand.
class ConnectionWatchdog : public std::enable_shared_from_this<ConnectionWatchdog> {
public:
    ConnectionWatchdog(tcp::socket socket, std::chrono::milliseconds longest_unchecked)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          longest_unchecked_(std::max(longest_unchecked, std::chrono::milliseconds(1))) {}

    tcp::socket& socket() { return socket_; }

    void expires_after(std::chrono::milliseconds within) {
        deadline_ = ConnectionClock::now() + within;
        if (!armed_ || deadline_ < armed_for_) arm();
    }
    // Waiting on nothing that has a deadline (the service handling a request, or a stream
    // between two events).
    void expires_never() { deadline_ = ConnectionClock::time_point::max(); }

    // The connection is over: the timer stops and the socket closes.
    void finish() {
        finished_ = true;
        timer_.cancel();
        beast::error_code ignored;
        socket_.close(ignored);
    }

private:
    void arm() {
        const auto now = ConnectionClock::now();
        armed_for_ = std::min(deadline_, now + longest_unchecked_);
        armed_ = true;
        timer_.expires_at(armed_for_);
        timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) { self->woke(ec); });
    }

    void woke(const beast::error_code& ec) {
        // Cancelled: the connection ended, or whoever moved the deadline armed the timer anew.
        if (finished_ || ec == asio::error::operation_aborted) return;
        armed_ = false;
        if (deadline_ == ConnectionClock::time_point::max()) return;  // armed again by the next wait
        if (ConnectionClock::now() >= deadline_) {
            beast::error_code ignored;
            socket_.close(ignored);
            return;
        }
        arm();
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::chrono::milliseconds longest_unchecked_;
    ConnectionClock::time_point deadline_ = ConnectionClock::time_point::max();
    ConnectionClock::time_point armed_for_{};
    bool armed_ = false;
    bool finished_ = false;
};

class StreamSink final : public TextStreamSink {
public:
    StreamSink(ConnectionWatchdog& connection, std::chrono::milliseconds deadline)
        : connection_(connection), deadline_(deadline) {}
    asio::awaitable<bool> send(std::string text) override {
        if (gone_) co_return false;
        connection_.expires_after(deadline_);
        auto [ec, n] = co_await asio::async_write(connection_.socket(), asio::buffer(text), kHttpServerTuple);
        connection_.expires_never();
        if (ec) gone_ = true;
        co_return !gone_;
    }

private:
    ConnectionWatchdog& connection_;
    std::chrono::milliseconds deadline_;
    bool gone_ = false;
};

// The head Beast's serializer would write for this response after `keep_alive` and
// `prepare_payload`: the status line with its reason (in HTTP/1.1, or 1.0 to a 1.0 request), the
// fields in their order, then the connection token the version needs and the body's length.
// Formed in one string, so that an answer is two buffers in one write instead of a field table
// and a serializer per response.
std::string response_head_text(const HttpServerResponse& answer, unsigned version, bool keep_alive) {
    const std::string_view reason = http::obsolete_reason(http::int_to_status(answer.status));
    std::string head;
    std::size_t size = 64 + reason.size();
    for (const HttpField& field : answer.fields) size += field.name.size() + field.value.size() + 4;
    head.reserve(size);
    head += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    head += std::to_string(answer.status);
    head += ' ';
    head += reason;
    head += "\r\n";
    for (const HttpField& field : answer.fields) {
        head += field.name;
        head += ": ";
        head += field.value;
        head += "\r\n";
    }
    if (version >= 11 && !keep_alive) head += "Connection: close\r\n";
    if (version < 11 && keep_alive) head += "Connection: keep-alive\r\n";
    head += "Content-Length: ";
    head += std::to_string(answer.body.size());
    head += "\r\n\r\n";
    return head;
}

// The answer to a HEAD request is its head alone: its length is the body's, and the body is not
// sent (bytes after the head would be read as the next answer on a kept-alive connection).
asio::awaitable<bool> write_response(ConnectionWatchdog& connection, HttpServerResponse answer, unsigned version,
                                     bool keep_alive, std::chrono::milliseconds deadline, bool head_only) {
    const std::string head = response_head_text(answer, version, keep_alive);
    const std::array<asio::const_buffer, 2> parts{asio::buffer(head),
                                                  asio::buffer(answer.body.data(), head_only ? 0 : answer.body.size())};
    connection.expires_after(deadline);
    auto [ec, n] = co_await asio::async_write(connection.socket(), parts, kHttpServerTuple);
    co_return !ec;
}

// After a refusal whose body was left unread: the send side closes first, and what the peer still
// sends is read and thrown away for a short while, so that closing does not reset the connection
// before the peer has read the answer. Nothing of it is kept.
asio::awaitable<void> close_after_refusal(ConnectionWatchdog& connection) {
    beast::error_code ignored;
    connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
    constexpr std::size_t kDiscardAtMost = 16 * 1024 * 1024;
    std::array<char, 16 * 1024> scratch;
    connection.expires_after(std::chrono::seconds(2));
    for (std::size_t discarded = 0; discarded < kDiscardAtMost;) {
        auto [ec, n] = co_await connection.socket().async_read_some(asio::buffer(scratch), kHttpServerTuple);
        if (ec) break;
        discarded += n;
    }
}

// Ends when the peer closes (or sends anything: a stream takes no further request).
asio::awaitable<void> wait_for_hang_up(tcp::socket& socket) {
    char byte = 0;
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), kHttpServerTuple);
    (void)ec;
    (void)n;
}

// Feeds the bytes already read to the parser, so that a request that arrived whole is parsed
// without another turn through the executor. Stops once the parser has what `done` asks for or
// wants more bytes; an error is the parser's (a head or body past its limit, malformed framing).
template <class Done>
beast::error_code parse_buffered(http::request_parser<http::string_body>& parser, beast::flat_buffer& buffer,
                                 Done done) {
    beast::error_code ec;
    while (!done() && buffer.size() > 0) {
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) return {};
        if (ec) return ec;
        if (used == 0) break;
    }
    return ec;
}

// The shortest limit a connection waits under, which bounds how long its timer sleeps unchecked.
std::chrono::milliseconds shortest_limit(const HttpServerLimits& limits) {
    return std::min({limits.head_deadline, limits.idle_deadline, limits.io_deadline});
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<HttpService> service,
                                       HttpServerLimits limits, std::shared_ptr<ConnectionSlot> slot,
                                       std::function<bool()> admitted) {
    // Held to the end: the open count drops when this connection is gone.
    const auto held_slot = std::move(slot);
    if (admitted && !admitted()) {
        // Refused before a byte is read.
        beast::error_code ignored;
        socket.close(ignored);
        co_return;
    }
    beast::error_code option_ec;
    // Answers go out as soon as they are written, whatever the peer has yet to acknowledge.
    socket.set_option(tcp::no_delay(true), option_ec);
    const auto connection = std::make_shared<ConnectionWatchdog>(std::move(socket), shortest_limit(limits));
    tcp::socket& stream = connection->socket();
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
        if (!first && buffer.size() == 0) {
            // A kept-alive connection waits for the first byte of its next request.
            connection->expires_after(limits.idle_deadline);
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kHttpServerTuple);
            if (ec) break;
            buffer.commit(n);
        }
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.max_head));
        // The length a head announces is checked below, so that the refusal is the service's.
        parser.body_limit(boost::none);
        connection->expires_after(limits.head_deadline);
        beast::error_code head_ec = parse_buffered(parser, buffer, [&] { return parser.is_header_done(); });
        if (!head_ec && !parser.is_header_done()) {
            auto [read_ec, head_n] = co_await http::async_read_header(stream, buffer, parser, kHttpServerTuple);
            head_ec = read_ec;
        }
        if (head_ec) break;
        HttpRequestHead head = head_of(parser);
        const unsigned version = parser.get().version();
        const bool head_only = head.method == "HEAD";
        if (auto refusal = service->check_head(head)) {
            if (co_await write_response(*connection, std::move(*refusal), version, false, limits.io_deadline,
                                        head_only)) {
                co_await close_after_refusal(*connection);
            }
            break;
        }
        const auto length = parser.content_length();
        if (length && *length > limits.max_body) {
            if (co_await write_response(*connection, service->body_unreadable(head, "body limit exceeded"), version,
                                        false, limits.io_deadline, head_only)) {
                co_await close_after_refusal(*connection);
            }
            break;
        }
        parser.body_limit(limits.max_body);
        parser.eager(true);
        connection->expires_after(limits.io_deadline);
        beast::error_code body_ec = parse_buffered(parser, buffer, [&] { return parser.is_done(); });
        if (!body_ec && !parser.is_done()) {
            auto [read_ec, body_n] = co_await http::async_read(stream, buffer, parser, kHttpServerTuple);
            body_ec = read_ec;
        }
        if (body_ec) {
            if (body_ec.category() == http::make_error_code(http::error::body_limit).category() &&
                co_await write_response(*connection, service->body_unreadable(head, body_ec.message()), version, false,
                                        limits.io_deadline, head_only)) {
                co_await close_after_refusal(*connection);
            }
            break;
        }
        const bool keep_alive = parser.get().keep_alive();
        HttpServerRequest request{std::move(head), std::move(parser.get().body()),
                                  [&stream] { return wait_for_peer_close(stream); }};
        // Not bound to the connection's reading: a peer that hangs up now never cuts the handler
        // short, and its answer is simply not delivered.
        connection->expires_never();
        HttpReply reply = co_await service->handle(std::move(request));
        if (auto* response = std::get_if<HttpServerResponse>(&reply)) {
            if (!co_await write_response(*connection, std::move(*response), version, keep_alive, limits.io_deadline,
                                         head_only)) {
                break;
            }
            if (!keep_alive) break;
            continue;
        }
        auto& streaming = std::get<TextStreamReply>(reply);
        http::response<http::empty_body> response_head{static_cast<http::status>(streaming.status), version};
        for (const HttpField& field : streaming.fields) response_head.insert(field.name, field.value);
        response_head.keep_alive(false);
        http::response_serializer<http::empty_body> serializer{response_head};
        connection->expires_after(limits.io_deadline);
        auto [write_ec, write_n] = co_await http::async_write_header(stream, serializer, kHttpServerTuple);
        connection->expires_never();
        if (write_ec) break;
        StreamSink sink(*connection, limits.io_deadline);
        // The stream ends when its body ends or when the peer hangs up, whichever comes first: a
        // peer that goes between two events is noticed at once, not at the next write.
        auto body = streaming.run(sink);
        auto hang_up = wait_for_hang_up(stream);
        co_await (std::move(body) || std::move(hang_up));
        break;
    }
    beast::error_code ignored;
    stream.shutdown(tcp::socket::shutdown_send, ignored);
    connection->finish();
}

class LoopbackHttpServer final : public HttpServer, public std::enable_shared_from_this<LoopbackHttpServer> {
public:
    LoopbackHttpServer(asio::any_io_executor executor, tcp::acceptor acceptor)
        : executor_(std::move(executor)), acceptor_(std::move(acceptor)) {}

    std::expected<std::uint16_t, std::string> local_port() const override {
        beast::error_code ec;
        const auto endpoint = acceptor_.local_endpoint(ec);
        if (ec) return std::unexpected(ec.message());
        return endpoint.port();
    }

    asio::awaitable<std::expected<void, std::string>> serve(std::shared_ptr<HttpService> service,
                                                            HttpServerLimits limits, HttpServerHooks hooks) override {
        auto self = shared_from_this();
        const auto own_port = local_port();
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(connection_strand(), kHttpServerTuple);
            if (ec) {
                if (stopped_.load()) co_return std::expected<void, std::string>{};
                if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
                    ec == asio::error::no_buffer_space) {
                    continue;
                }
                co_return std::unexpected(ec.message());
            }
            if (open_->load() >= limits.max_connections) {
                beast::error_code ignored;
                socket.close(ignored);
                if (hooks.connection_refused) hooks.connection_refused();
                continue;
            }
            ++*open_;
            auto slot = std::make_shared<ConnectionSlot>(open_);
            auto executor = socket.get_executor();
            // The peer is checked on the connection's own strand, so that one slow check never
            // holds up the accepting.
            std::function<bool()> admitted;
            if (hooks.admit_peer) {
                beast::error_code peer_ec;
                const auto peer = socket.remote_endpoint(peer_ec);
                const std::uint16_t server_port = own_port ? *own_port : 0;
                const std::uint16_t peer_port = peer_ec ? 0 : peer.port();
                const std::uint32_t peer_address =
                    !peer_ec && peer.address().is_v4() ? peer.address().to_v4().to_uint() : 0;
                admitted = [admit = hooks.admit_peer, server_port, peer_port, peer_address] {
                    return server_port != 0 && peer_port != 0 &&
                           admit(LoopbackPeer{
                               .server_port = server_port, .peer_port = peer_port, .peer_address = peer_address});
                };
            }
            asio::co_spawn(executor,
                           serve_connection(std::move(socket), service, limits, std::move(slot), std::move(admitted)),
                           asio::detached);
        }
    }

    void stop() override {
        stopped_.store(true);
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->acceptor_.close(ignored);
        });
    }

    std::size_t open_connections() const override { return open_->load(); }

private:
    // A strand of the io_context itself where the executor is one: small enough for the
    // type-erased executor to hold without a heap block, so the many copies of it each request
    // makes stay cheap. A strand over the type-erased executor is three times its size.
    asio::any_io_executor connection_strand() const {
        if (const auto* context = executor_.target<asio::io_context::executor_type>()) {
            return asio::make_strand(*context);
        }
        return asio::make_strand(executor_);
    }

    asio::any_io_executor executor_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stopped_{false};
    std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace

std::expected<std::shared_ptr<HttpServer>, std::string> HttpServer::bind_loopback(asio::any_io_executor executor,
                                                                                  std::uint16_t port) {
    // The acceptor's own strand keeps accepting and closing apart.
    tcp::acceptor acceptor(asio::make_strand(executor));
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ec.message());
    return std::make_shared<LoopbackHttpServer>(std::move(executor), std::move(acceptor));
}

}  // namespace orvane::net
