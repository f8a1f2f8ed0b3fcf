#pragma once

// The byte stream under every WebSocket connection: plain TCP or TLS over TCP behind one type.
// Beast's WebSocket operations are large templates; over this one type they are compiled once for
// both kinds of connection. Each read and write of the layer is one virtual call carrying a
// type-erased completion handler; it completes on the executor of the handler that started it (the
// connection's strand) and keeps that handler's cancellation slot.

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <utility>

namespace orvane::net::detail {

namespace asio = boost::asio;

// A buffer sequence of fixed type: the first non-empty buffers of another sequence. Reading or
// writing fewer buffers than offered is what a single read or write may do anyway.
template <class Buffer>
struct LayerBuffers {
    static constexpr std::size_t kMax = 16;
    std::array<Buffer, kMax> items{};
    std::size_t count = 0;

    const Buffer* begin() const { return items.data(); }
    const Buffer* end() const { return items.data() + count; }

    template <class Sequence>
    static LayerBuffers first_of(const Sequence& sequence) {
        LayerBuffers out;
        const auto end = asio::buffer_sequence_end(sequence);
        for (auto it = asio::buffer_sequence_begin(sequence); it != end && out.count < kMax; ++it) {
            Buffer buffer(*it);
            if (buffer.size() != 0) out.items[out.count++] = buffer;
        }
        return out;
    }
};

class WsLayer {
public:
    using executor_type = asio::any_io_executor;
    using IoHandler = asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using DoneHandler = asio::any_completion_handler<void(boost::system::error_code)>;

    class Impl {
    public:
        using executor_type = asio::any_io_executor;
        virtual ~Impl() = default;
        virtual executor_type get_executor() = 0;
        // The TCP stream at the bottom (for its deadline and for closing it).
        virtual boost::beast::tcp_stream& tcp() = 0;
        // `handler_executor` is the handler's own executor, as the handler's concrete type knew it.
        virtual void read_some(LayerBuffers<asio::mutable_buffer> buffers, executor_type handler_executor,
                               IoHandler handler) = 0;
        virtual void write_some(LayerBuffers<asio::const_buffer> buffers, executor_type handler_executor,
                                IoHandler handler) = 0;
        // The end of the connection after the closing handshake (TLS shutdown, then TCP).
        virtual void teardown(boost::beast::role_type role, executor_type handler_executor, DoneHandler handler) = 0;
    };

    explicit WsLayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

    executor_type get_executor() { return impl_->get_executor(); }
    boost::beast::tcp_stream& tcp() { return impl_->tcp(); }

    template <class MutableBufferSequence, class Token>
    auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, Impl* impl, LayerBuffers<asio::mutable_buffer> b) {
                executor_type handler_executor = asio::get_associated_executor(handler, impl->get_executor());
                impl->read_some(b, std::move(handler_executor), std::move(handler));
            },
            token, impl_.get(), LayerBuffers<asio::mutable_buffer>::first_of(buffers));
    }

    template <class ConstBufferSequence, class Token>
    auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, Impl* impl, LayerBuffers<asio::const_buffer> b) {
                executor_type handler_executor = asio::get_associated_executor(handler, impl->get_executor());
                impl->write_some(b, std::move(handler_executor), std::move(handler));
            },
            token, impl_.get(), LayerBuffers<asio::const_buffer>::first_of(buffers));
    }

    // Found by Beast's WebSocket stream through argument-dependent lookup.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, WsLayer& layer, Handler&& handler) {
        executor_type handler_executor = asio::get_associated_executor(handler, layer.get_executor());
        layer.impl_->teardown(role, std::move(handler_executor), DoneHandler(std::forward<Handler>(handler)));
    }
    friend void beast_close_socket(WsLayer& layer) { layer.impl_->tcp().close(); }

private:
    std::unique_ptr<Impl> impl_;
};

// Asio 1.81 cannot post a completion through the executor of a type-erased handler, and the
// stream operations post theirs at times: they get a handler bound to the original handler's own
// executor (and its cancellation slot) that calls the erased handler there.
template <class Handler>
auto on_handler_executor(WsLayer::executor_type handler_executor, Handler handler) {
    auto slot = handler.get_cancellation_slot();
    auto done = [handler = std::move(handler)](auto... results) mutable { std::move(handler)(std::move(results)...); };
    return asio::bind_cancellation_slot(slot, asio::bind_executor(std::move(handler_executor), std::move(done)));
}

// A layer over plain TCP.
WsLayer plain_layer(boost::beast::tcp_stream tcp);

}  // namespace orvane::net::detail
