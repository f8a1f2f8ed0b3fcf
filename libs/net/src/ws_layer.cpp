// The layer over plain TCP: the stream's operations, compiled for the type-erased handlers only.
#include <boost/beast/websocket/teardown.hpp>

#include "ws_layer.hpp"

namespace orvane::net::detail {

namespace {

// Owns the TCP stream and forwards each operation to it. It lives on the heap behind WsLayer, so
// moving the layer leaves the stream's address unchanged.
class PlainLayer final : public WsLayer::Impl {
public:
    explicit PlainLayer(boost::beast::tcp_stream tcp) : tcp_(std::move(tcp)) {}

    executor_type get_executor() override { return tcp_.get_executor(); }
    boost::beast::tcp_stream& tcp() override { return tcp_; }
    void read_some(LayerBuffers<asio::mutable_buffer> buffers, executor_type handler_executor,
                   WsLayer::IoHandler handler) override {
        // May complete with fewer bytes than the buffers hold; the WebSocket stream above asks
        // again for the rest.
        tcp_.async_read_some(buffers, on_handler_executor(std::move(handler_executor), std::move(handler)));
    }
    void write_some(LayerBuffers<asio::const_buffer> buffers, executor_type handler_executor,
                    WsLayer::IoHandler handler) override {
        tcp_.async_write_some(buffers, on_handler_executor(std::move(handler_executor), std::move(handler)));
    }
    void teardown(boost::beast::role_type role, executor_type handler_executor, WsLayer::DoneHandler handler) override {
        using boost::beast::websocket::async_teardown;
        // Overload resolution picks Beast's teardown for a TCP stream. The role is passed on
        // because client and server shut down their sending side at different points.
        async_teardown(role, tcp_, on_handler_executor(std::move(handler_executor), std::move(handler)));
    }

private:
    boost::beast::tcp_stream tcp_;
};

}  // namespace

WsLayer plain_layer(boost::beast::tcp_stream tcp) { return WsLayer(std::make_unique<PlainLayer>(std::move(tcp))); }

}  // namespace orvane::net::detail
