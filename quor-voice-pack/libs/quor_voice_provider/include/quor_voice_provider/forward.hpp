#pragma once

// Waiting on two channels at once without losing a message: each source gets a small forwarding
// task that moves its messages, tagged, into one merged channel, and the owner reads only that
// channel. (Racing two receives with `||` can take a message from the losing side and drop it.)
// The merged channel keeps arrival order, so neither source can starve the other.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "base/async/channel.hpp"

namespace quor::voice {

namespace asio = boost::asio;

// Controls a forwarding task. `stop()` at once refuses further sends into the source channel (so
// its senders see it closed) and cancels the task; call it from the executor (strand) the task
// was spawned on.
class ForwardControl {
public:
    explicit ForwardControl(std::function<void()> close_source) : close_source_(std::move(close_source)) {}
    void stop() {
        close_source_();
        signal_.emit(asio::cancellation_type::terminal);
    }
    asio::cancellation_slot slot() { return signal_.slot(); }

private:
    std::function<void()> close_source_;
    asio::cancellation_signal signal_;
};
using ForwardStop = std::shared_ptr<ForwardControl>;

// Moves every message of `from` into `to` as `wrap(message)`; once `from` is closed and drained,
// sends `on_close()` and ends. Ends quietly when `to` is gone or the task is stopped.
template <class T, class U, class Wrap, class OnClose>
ForwardStop spawn_forwarder(const asio::any_io_executor& executor, orvane::async::Receiver<T> from,
                            orvane::async::Sender<U> to, Wrap wrap, OnClose on_close) {
    auto source = std::make_shared<orvane::async::Receiver<T>>(std::move(from));
    auto control = std::make_shared<ForwardControl>([weak = std::weak_ptr(source)] {
        if (auto receiver = weak.lock()) receiver->close();
    });
    asio::co_spawn(
        executor,
        // The task keeps the control alive: its cancellation slot lives inside it.
        [source, to = std::move(to), wrap = std::move(wrap), on_close = std::move(on_close),
         keep = control]() mutable -> asio::awaitable<void> {
            for (;;) {
                auto message = co_await source->recv();
                if (!message) {
                    if (message.error().code == orvane::async::AsyncErrc::closed) {
                        U marker = on_close();
                        (void)co_await to.send(std::move(marker));  // waits for room: never dropped
                    }
                    co_return;
                }
                U wrapped = wrap(std::move(*message));  // a named local: see ws_transport.cpp
                if (!co_await to.send(std::move(wrapped))) co_return;
            }
        },
        asio::bind_cancellation_slot(control->slot(), asio::detached));
    return control;
}

}  // namespace quor::voice
