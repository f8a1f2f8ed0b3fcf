// The layer over TLS: the TLS stream's operations (handshake, reads, writes, shutdown), compiled
// once for the client and the test server.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ws_layer_tls.hpp"

namespace orvane::net::detail {

// The stream is built from the member, since the parameter has already been moved from; this
// relies on context_ being declared before stream_.
TlsLayer::TlsLayer(boost::beast::tcp_stream tcp, std::shared_ptr<asio::ssl::context> context)
    : context_(std::move(context)), stream_(std::move(tcp), *context_) {}

// Returns a failure as an error code instead of throwing. It sets no time limit itself, so the
// caller puts a deadline on tcp() first, and it must succeed before the layer carries WebSocket
// traffic.
asio::awaitable<boost::system::error_code> TlsLayer::handshake(asio::ssl::stream_base::handshake_type type) {
    auto [ec] = co_await stream_.async_handshake(type, asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

WsLayer::executor_type TlsLayer::get_executor() { return stream_.get_executor(); }

// Deadlines set here also bound TLS operations, as their bytes pass through this stream. Closing
// it skips the TLS shutdown.
boost::beast::tcp_stream& TlsLayer::tcp() { return stream_.next_layer(); }

void TlsLayer::read_some(LayerBuffers<asio::mutable_buffer> buffers, executor_type handler_executor,
                         WsLayer::IoHandler handler) {
    stream_.async_read_some(buffers, on_handler_executor(std::move(handler_executor), std::move(handler)));
}

void TlsLayer::write_some(LayerBuffers<asio::const_buffer> buffers, executor_type handler_executor,
                          WsLayer::IoHandler handler) {
    stream_.async_write_some(buffers, on_handler_executor(std::move(handler_executor), std::move(handler)));
}

void TlsLayer::teardown(boost::beast::role_type role, executor_type handler_executor, WsLayer::DoneHandler handler) {
    using boost::beast::websocket::async_teardown;
    // The TLS stream selects the overload that shuts TLS down before TCP.
    async_teardown(role, stream_, on_handler_executor(std::move(handler_executor), std::move(handler)));
}

}  // namespace orvane::net::detail
