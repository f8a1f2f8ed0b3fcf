#pragma once

// The layer over TLS. Its owner prepares the TLS stream (host name, verification), runs the
// handshake, then hands the layer to a WebSocket stream.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "ws_layer.hpp"

namespace orvane::net::detail {

class TlsLayer final : public WsLayer::Impl {
public:
    using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

    // `context` must stay as it is while the layer lives.
    TlsLayer(boost::beast::tcp_stream tcp, std::shared_ptr<asio::ssl::context> context);

    Stream& stream() { return stream_; }
    asio::awaitable<boost::system::error_code> handshake(asio::ssl::stream_base::handshake_type type);

    executor_type get_executor() override;
    boost::beast::tcp_stream& tcp() override;
    void read_some(LayerBuffers<asio::mutable_buffer> buffers, executor_type handler_executor,
                   WsLayer::IoHandler handler) override;
    void write_some(LayerBuffers<asio::const_buffer> buffers, executor_type handler_executor,
                    WsLayer::IoHandler handler) override;
    void teardown(boost::beast::role_type role, executor_type handler_executor, WsLayer::DoneHandler handler) override;

private:
    std::shared_ptr<asio::ssl::context> context_;
    Stream stream_;
};

}  // namespace orvane::net::detail
