// The server's opening handshake. The operations on the stream are the transport's own
// (ws_connection.hpp), and with plain and TLS connections sharing one stream type the accepting
// steps are compiled once here too.
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>

#include "ws_accept.hpp"
#include "ws_connection.hpp"
#include "ws_layer_tls.hpp"

namespace orvane::net::testing::detail {

using namespace orvane::net::detail;
namespace ssl = boost::asio::ssl;

class ServerTls {
public:
    std::shared_ptr<ssl::context> context;
};

namespace {

// Reads the upgrade request (keeping its target and fields), then accepts it.
asio::awaitable<std::optional<AcceptedWebSocket>> serve_handshake(std::shared_ptr<Connection> c) {
    namespace http = boost::beast::http;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // Reads from the layer under the WebSocket, because the target and fields are needed here; the
    // accept below takes the parsed request in place of reading one itself.
    auto [ec, n] = co_await http::async_read(c->ws.next_layer(), buffer, request, kTuple);
    if (ec) co_return std::nullopt;
    std::string target(request.target());
    std::map<std::string, std::string> headers;
    for (const auto& field : request) {
        std::string name(field.name_string());
        // tolower is undefined for negative values other than EOF, hence the cast through unsigned
        // char. A field sent twice keeps its last value, since the assignment below overwrites.
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        headers[name] = std::string(field.value());
    }
    // Checks that the request is a WebSocket upgrade and writes the response; start_connection has
    // to wait until this succeeded.
    auto [aec] = co_await c->ws.async_accept(request, kTuple);
    if (aec) co_return std::nullopt;
    AcceptedWebSocket accepted{start_connection(c), std::move(target), std::move(headers)};
    co_return accepted;
}

}  // namespace

std::shared_ptr<ServerTls> make_server_tls(const std::string& certificate_chain, const std::string& private_key) {
    auto tls = std::make_shared<ServerTls>();
    tls->context = std::make_shared<ssl::context>(ssl::context::tls_server);
    // The certificate goes in before the key, so that OpenSSL checks the key against it and a
    // mismatched pair throws here, not at a later handshake.
    tls->context->use_certificate_chain_file(certificate_chain);
    tls->context->use_private_key_file(private_key, ssl::context::pem);
    return tls;
}

asio::awaitable<std::optional<AcceptedWebSocket>> accept_websocket(asio::ip::tcp::socket socket,
                                                                   std::shared_ptr<ServerTls> tls) {
    // The strand takes the socket's executor, so it is made before the socket is moved away.
    Strand strand = asio::make_strand(socket.get_executor());
    beast::tcp_stream tcp(std::move(socket));
    if (!tls) {
        auto c = std::make_shared<Connection>(strand, plain_layer(std::move(tcp)));
        co_return co_await serve_handshake(c);
    }
    auto layer = std::make_unique<TlsLayer>(std::move(tcp), tls->context);
    // TLS has to be up before the upgrade request can be read through it; when this handshake
    // fails, no HTTP is read at all.
    auto handshake = layer->handshake(ssl::stream_base::server);
    const auto hec = co_await std::move(handshake);
    if (hec) co_return std::nullopt;
    auto c = std::make_shared<Connection>(strand, WsLayer(std::move(layer)));
    co_return co_await serve_handshake(c);
}

}  // namespace orvane::net::testing::detail
