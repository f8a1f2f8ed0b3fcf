#include "loopback_ws_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fstream>

namespace quor::voice::testing {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

// Awaited operations return their error code in a tuple instead of throwing, so each coroutine can
// end quietly when a client goes away.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

template <class Stream>
class Connection final : public ServerConnection {
public:
    template <class... Args>
    explicit Connection(Args&&... args) : ws(std::forward<Args>(args)...) {}

    // A close by the client and any other read failure both come out as nullopt, so a script can
    // read until the value is empty.
    asio::awaitable<std::optional<ServerMessage>> read() override {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await ws.async_read(buffer, kTuple);
        if (ec) co_return std::nullopt;
        co_return ServerMessage{!ws.got_text(), beast::buffers_to_string(buffer.data())};
    }
    asio::awaitable<bool> write(ServerMessage message) override {
        // The message type is a setting of the stream that persists between writes, so it is set
        // again for each message.
        ws.binary(message.binary);
        auto [ec, n] = co_await ws.async_write(asio::buffer(message.data), kTuple);
        co_return !ec;
    }
    asio::awaitable<void> close() override {
        (void)co_await ws.async_close(websocket::close_code::normal, kTuple);
    }
    // Closes the socket without a WebSocket close frame or TLS shutdown, so the client sees the
    // connection end abruptly.
    void drop() override { beast::get_lowest_layer(ws).close(); }

    Stream ws;
};

template <class Stream>
asio::awaitable<void> serve(std::shared_ptr<Connection<Stream>> c, ConnectionScript script) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The upgrade request is read separately from the accept so that its target and headers can be
    // recorded before the script starts.
    auto [ec, n] = co_await http::async_read(c->ws.next_layer(), buffer, request, kTuple);
    if (ec) co_return;
    c->target = std::string(request.target());
    for (const auto& field : request) {
        std::string name(field.name_string());
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        c->headers[name] = std::string(field.value());
    }
    // Answers the request already consumed above; the overload without a request would wait for
    // another one from the client.
    auto [aec] = co_await c->ws.async_accept(request, kTuple);
    if (aec) co_return;
    co_await script(*c);
}

}  // namespace

struct LoopbackWsServer::Impl {
    explicit Impl(asio::io_context& context) : acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    tcp::acceptor acceptor;
    std::optional<ssl::context> tls;
    // Destroying an accepted socket would close it, and the client would see a disconnect instead
    // of silence.
    std::vector<std::shared_ptr<tcp::socket>> silent_sockets;
};

LoopbackWsServer::LoopbackWsServer(ConnectionScript script, std::optional<TlsFiles> tls)
    : impl_(std::make_unique<Impl>(context_)), script_(std::move(script)), tls_(std::move(tls)) {
    port_ = impl_->acceptor.local_endpoint().port();
    // The files are loaded before the accept loop is spawned, because the loop dereferences
    // impl_->tls whenever tls_ is set. An unreadable file throws here, while there is no thread
    // yet to join.
    if (tls_) {
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(tls_->certificate_chain);
        impl_->tls->use_private_key_file(tls_->private_key, ssl::context::pem);
    }
    // Spawning comes first because run() returns at once on a context that has no work.
    asio::co_spawn(context_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

// Stopping makes run() return even while coroutines still wait for clients, and the join ensures
// that none is executing when the members are destroyed.
LoopbackWsServer::~LoopbackWsServer() {
    context_.stop();
    thread_.join();
}

asio::awaitable<void> LoopbackWsServer::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await impl_->acceptor.async_accept(kTuple);
        if (ec) co_return;
        // Counted before the silent check and any handshake, so unanswered and failed connections
        // are included.
        ++connections_;
        boost::system::error_code nodelay_ec;
        socket.set_option(tcp::no_delay(true), nodelay_ec);
        if (silent_) {
            impl_->silent_sockets.push_back(std::make_shared<tcp::socket>(std::move(socket)));
            continue;
        }
        if (tls_) {
            auto c = std::make_shared<Connection<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>>(
                beast::tcp_stream(std::move(socket)), *impl_->tls);
            // The handshake runs in the connection's own coroutine, so a stalled client does not
            // hold up the accept loop. The lambda is passed uninvoked: co_spawn then keeps its
            // captures alive until the coroutine ends.
            asio::co_spawn(
                context_,
                [c, script = script_]() -> asio::awaitable<void> {
                    auto [hec] = co_await c->ws.next_layer().async_handshake(ssl::stream_base::server, kTuple);
                    if (hec) co_return;
                    co_await serve(c, script);
                },
                asio::detached);
        } else {
            auto c = std::make_shared<Connection<websocket::stream<beast::tcp_stream>>>(std::move(socket));
            asio::co_spawn(context_, serve(c, script_), asio::detached);
        }
    }
}

// Runs openssl in `dir` to make a self-signed CA, a server key with its signing request, and the
// server certificate signed by that CA. The order matters, as the last step reads the files
// written before it. Both certificates are valid for two days, and any failing step throws.
TestCertificates make_test_certificates(const std::filesystem::path& dir) {
    auto spawner = orvane::platform::make_process_spawner();
    const auto run = [&](std::vector<std::string> args) {
        auto outcome = spawner->run({.program = "openssl", .args = std::move(args), .working_dir = dir});
        if (!outcome || !outcome->succeeded()) {
            throw std::runtime_error("openssl failed: " + (outcome ? outcome->stderr_text : outcome.error().message()));
        }
    };
    std::ofstream(dir / "server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                         "basicConstraints=CA:FALSE\n"
                                         "extendedKeyUsage=serverAuth\n";
    run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Orvane Test CA", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
         "-out", "server.csr", "-subj", "/CN=localhost"});
    run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.pem", "-days", "2", "-extfile", "server.ext"});
    return {dir / "ca.pem", {(dir / "server.pem").string(), (dir / "server.key").string()}};
}

namespace {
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

// Makes up to five attempts, each on a fresh port, because free_port releases its port before the
// proxy can bind it. Each child gets 100 polls 20 ms apart, about two seconds, before it is
// killed. child_ is set only once the port answers, so it doubles as the success flag, and the
// destructor can rely on it.
TinyProxy::TinyProxy(const std::filesystem::path& dir) : spawner_(orvane::platform::make_process_spawner()) {
    for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
        port_ = free_port();
        const auto config = dir / ("tinyproxy-" + std::to_string(port_) + ".conf");
        std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                              << "LogLevel Critical\nAllow 127.0.0.1\nBasicAuth user s3cret\n"
                              << "DisableViaHeader Yes\n";
        // With -d tinyproxy stays in the foreground, so the child handle refers to the proxy
        // itself.
        auto started = spawner_->start({.program = "tinyproxy", .args = {"-d", "-c", config.string()},
                                        .deadline = std::chrono::minutes(10)});
        if (!started) throw std::runtime_error("tinyproxy: " + started.error().message());
        auto child = std::move(*started);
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
    child_->kill();
    (void)child_->wait_for(std::chrono::seconds(5));
}

// Serves clients one at a time and sends the same body whatever was requested. A client that
// leaves before completing its headers is skipped and not counted.
LoopbackHttpServer::LoopbackHttpServer(std::string body) {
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

}  // namespace quor::voice::testing
