/*
 * Runs each loopback server on its own io_context and one background thread, which starts at the
 * end of construction and is stopped and joined in the destructor. The WebSocket server spawns a
 * coroutine per accepted connection; it performs the handshake from ws_accept.hpp, wraps the
 * result in a StreamConnection and hands that to the script. The HTTP server handles one
 * connection after another in a single coroutine. The certificate maker and the proxy drive
 * external programs and block the caller until these are done or ready.
 */
#include "net/testing/loopback_ws_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <stdexcept>
#include <variant>
#include <vector>

#include "ws_accept.hpp"

namespace orvane::net::testing {

using tcp = boost::asio::ip::tcp;

namespace {

// Delivers the error code as the first tuple element, so a failed operation is tested with `if
// (ec)` and does not throw.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A connection over the transport's own halves: the server reads, writes and closes through the
// same code as the client.
class StreamConnection final : public ServerConnection {
public:
    explicit StreamConnection(detail::AcceptedWebSocket accepted) : stream_(std::move(accepted.stream)) {
        target = std::move(accepted.target);
        headers = std::move(accepted.headers);
    }

    // Hands out data messages only: a WsClosed event sets client_sent_close and then, like a
    // failed receive, comes back as nothing.
    asio::awaitable<std::optional<ServerMessage>> read() override {
        if (!stream_) co_return std::nullopt;
        // Awaited operations are named locals first: GCC 12 destroys temporaries of a co_await
        // expression twice.
        auto receive = stream_->receiver.incoming().recv();
        auto incoming = co_await std::move(receive);
        if (!incoming) co_return std::nullopt;
        if (std::holds_alternative<WsClosed>(*incoming)) client_sent_close = true;
        auto* message = std::get_if<WsMessage>(&*incoming);
        if (!message) co_return std::nullopt;
        co_return ServerMessage{message->kind == WsMessage::Kind::binary, std::move(message->data)};
    }
    asio::awaitable<bool> write(ServerMessage message) override {
        if (!stream_) co_return false;
        WsMessage out{message.binary ? WsMessage::Kind::binary : WsMessage::Kind::text, std::move(message.data)};
        auto send = stream_->sender.send(std::move(out));
        auto sent = co_await std::move(send);
        co_return sent.has_value();
    }
    using ServerConnection::close;
    // Data messages that arrive after the close frame went out are read and thrown away until
    // read() returns nothing. The client's answer passes through read() too, so it sets
    // client_sent_close although the server closed first.
    asio::awaitable<void> close(std::uint16_t code) override {
        if (!stream_) co_return;
        auto closing = stream_->sender.close(code);
        (void)co_await std::move(closing);
        // The client's answer to the close frame.
        for (;;) {
            auto next = read();
            auto message = co_await std::move(next);
            if (!message) break;
        }
    }
    // Dropping both halves without a close frame resets the connection.
    void drop() override { stream_.reset(); }

private:
    std::optional<WsStream> stream_;
};

}  // namespace

struct LoopbackWsServer::Impl {
    explicit Impl(asio::io_context& context)
        : acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    tcp::acceptor acceptor;
    std::shared_ptr<detail::ServerTls> tls;
    // Keeps silent connections open: a socket going out of scope would close, and the client would
    // notice that instead of waiting.
    std::vector<std::shared_ptr<tcp::socket>> silent_sockets;
};

LoopbackWsServer::LoopbackWsServer(ConnectionScript script, std::optional<TlsFiles> tls)
    : impl_(std::make_unique<Impl>(context_)), script_(std::move(script)), tls_(std::move(tls)) {
    // Port, TLS context and accept coroutine are set up before the thread exists, so they need no
    // lock, and a certificate that fails to load throws with no thread to join.
    port_ = impl_->acceptor.local_endpoint().port();
    if (tls_) impl_->tls = detail::make_server_tls(tls_->certificate_chain, tls_->private_key);
    asio::co_spawn(context_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

LoopbackWsServer::~LoopbackWsServer() {
    // The join comes before the members go, as the thread uses them. Coroutines still suspended
    // are destroyed with context_, which is declared first and so outlives the other members.
    context_.stop();
    thread_.join();
}

asio::awaitable<void> LoopbackWsServer::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await impl_->acceptor.async_accept(kTuple);
        if (ec) co_return;
        ++connections_;
        boost::system::error_code nodelay_ec;
        socket.set_option(tcp::no_delay(true), nodelay_ec);
        if (silent_) {
            impl_->silent_sockets.push_back(std::make_shared<tcp::socket>(std::move(socket)));
            continue;
        }
        // The lambda owns its socket, TLS pointer and script copy, and co_spawn keeps it alive
        // until the coroutine ends. Spawning it lets the loop accept the next client meanwhile; an
        // exception from the script is dropped by asio::detached.
        auto serve = [socket = std::move(socket), tls = impl_->tls,
                      script = script_]() mutable -> asio::awaitable<void> {
            auto handshake = detail::accept_websocket(std::move(socket), std::move(tls));
            auto accepted = co_await std::move(handshake);
            if (!accepted) co_return;
            StreamConnection connection(std::move(*accepted));
            co_await script(connection);
        };
        asio::co_spawn(context_, std::move(serve), asio::detached);
    }
}

TestCertificates make_test_certificates(const std::filesystem::path& dir) {
    auto spawner = orvane::platform::make_process_spawner();
    const auto run = [&](std::vector<std::string> args) {
        auto outcome = spawner->run({.program = "openssl", .args = std::move(args), .working_dir = dir});
        if (!outcome || !outcome->succeeded()) {
            throw std::runtime_error("openssl failed: " + (outcome ? outcome->stderr_text : outcome.error().message()));
        }
    };
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. Clients match subjectAltName, so both the name and the address are listed.
    std::ofstream(dir / "server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                         "basicConstraints=CA:FALSE\n"
                                         "extendedKeyUsage=serverAuth\n";
    run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
         "-out", "ca.pem", "-days", "2", "-subj", "/CN=Orvane Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out",
         "server.csr", "-subj", "/CN=localhost"});
    // Needs the CA pair and the signing request from the two runs before. Both certificates last
    // two days, so a directory kept longer holds expired ones.
    run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.pem", "-days", "2", "-extfile", "server.ext"});
    return {dir / "ca.pem", {(dir / "server.pem").string(), (dir / "server.key").string()}};
}

namespace {
// The port is released on return, so another process can take it before the caller does;
// TinyProxy's constructor therefore makes several attempts, each with a new port.
std::uint16_t free_port() {
    asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

bool accepts_connections(std::uint16_t port) {
    asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    return !ec;
}
}  // namespace

TinyProxy::TinyProxy(const std::filesystem::path& dir, std::optional<std::filesystem::path> log_file)
    : spawner_(orvane::platform::make_process_spawner()) {
    for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
        port_ = free_port();
        const auto config = dir / ("tinyproxy-" + std::to_string(port_) + ".conf");
        std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                              << (log_file ? "LogLevel Info\nLogFile \"" + log_file->string() + "\"\n"
                                           : std::string("LogLevel Critical\n"))
                              << "Allow 127.0.0.1\nBasicAuth user s3cret\nDisableViaHeader Yes\n";
        auto started = spawner_->start(
            {.program = "tinyproxy", .args = {"-d", "-c", config.string()}, .deadline = std::chrono::minutes(10)});
        if (!started) throw std::runtime_error("tinyproxy: " + started.error().message());
        auto child = std::move(*started);
        // Polls 100 times with 20 ms between, about two seconds per attempt. A child that has not
        // answered by then is killed before the next attempt, five at most.
        for (int i = 0; i < 100; ++i) {
            if (accepts_connections(port_)) {
                child_ = std::move(child);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!child_) child->kill();
    }
    if (!child_) throw std::runtime_error("tinyproxy did not start");
}

TinyProxy::~TinyProxy() {
    // child_ is set here: when no attempt succeeds the constructor throws, and the destructor does
    // not run.
    child_->kill();
    (void)child_->wait_for(std::chrono::seconds(5));
}

LoopbackHttpServer::LoopbackHttpServer(std::string body) {
    // Shared with the coroutine, as it has to outlive this constructor.
    auto acceptor = std::make_shared<tcp::acceptor>(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor->local_endpoint().port();
    asio::co_spawn(
        context_,
        [this, acceptor, body = std::move(body)]() -> asio::awaitable<void> {
            for (;;) {
                auto [ec, socket] = co_await acceptor->async_accept(kTuple);
                if (ec) co_return;
                asio::streambuf request;
                auto [rec, n] = co_await asio::async_read_until(socket, request, "\r\n\r\n", kTuple);
                if (rec) continue;
                ++requests_;
                // A named local, because the buffer only refers to it during the write. For the
                // body "hello" the length is 5; the socket closes when the iteration ends.
                const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                             "\r\nConnection: close\r\n\r\n" + body;
                (void)co_await asio::async_write(socket, asio::buffer(response), kTuple);
            }
        },
        asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    context_.stop();
    thread_.join();
}

}  // namespace orvane::net::testing
