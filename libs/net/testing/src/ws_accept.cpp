// The server's opening handshake. The operations on the streams are the transport's own
// (ws_connection.hpp): only the accepting steps are compiled here, one stream type per file.
#include <boost/asio/ssl/context.hpp>

#include "ws_accept_impl.hpp"

namespace orvane::net::testing::detail {

std::shared_ptr<ServerTls> make_server_tls(const std::string& certificate_chain, const std::string& private_key) {
    auto tls = std::make_shared<ServerTls>();
    tls->context = std::make_shared<ssl::context>(ssl::context::tls_server);
    tls->context->use_certificate_chain_file(certificate_chain);
    tls->context->use_private_key_file(private_key, ssl::context::pem);
    return tls;
}

asio::awaitable<std::optional<AcceptedWebSocket>> accept_websocket(asio::ip::tcp::socket socket,
                                                                   std::shared_ptr<ServerTls> tls) {
    if (tls) return accept_tls(std::move(socket), std::move(tls));
    return accept_plain(std::move(socket));
}

}  // namespace orvane::net::testing::detail
