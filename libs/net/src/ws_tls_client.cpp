// The client's TLS: its context (the system roots and the extra authority), the TLS handshake
// with SNI and host name verification, then the WebSocket handshake over it.
#include <boost/asio/ssl/host_name_verification.hpp>
#include <mutex>

#include "net/tls_trust.hpp"
#include "ws_connection.hpp"
#include "ws_layer_tls.hpp"

namespace orvane::net::detail {

namespace {

// One TLS context for every connection; rebuilt when the extra authority file changes.
namespace ssl = boost::asio::ssl;

std::shared_ptr<ssl::context> tls_context() {
    static std::mutex mutex;
    static std::shared_ptr<ssl::context> context;
    static std::optional<std::string> context_ca;
    std::lock_guard lock(mutex);
    const auto ca = extra_ca_file();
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

bool is_ip_address(const std::string& host) {
    beast::error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

asio::awaitable<Opened> open_tls(Strand strand, beast::tcp_stream tcp, const WsClientRequest& request,
                                 Deadline deadline) {
    auto layer = std::make_unique<TlsLayer>(std::move(tcp), tls_context());
    const std::string name = without_brackets(request.host);
    auto& tls = layer->stream();
    if (!is_ip_address(name)) SSL_set_tlsext_host_name(tls.native_handle(), name.c_str());
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(name));
    layer->tcp().expires_at(deadline);
    auto handshake = layer->handshake(ssl::stream_base::client);
    const auto hec = co_await std::move(handshake);
    if (hec) co_return std::unexpected(TransportError::connection(error_text(hec)));
    auto c = std::make_shared<Connection>(std::move(strand), WsLayer(std::move(layer)));
    co_return co_await client_handshake(c, request, deadline);
}

}  // namespace orvane::net::detail
