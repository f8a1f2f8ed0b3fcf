#pragma once

// Waiting on two channels at once without losing a message: each source gets a small forwarding
// task that moves its messages, tagged, into one merged channel, and the owner reads only that
// channel. (Racing two receives with `||` can take a message from the losing side and drop it.)
// The merged channel keeps arrival order, so neither source can starve the other.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>
#include <utility>

#include "base/async/channel.hpp"

namespace quor::voice {

namespace asio = boost::asio;

// Stops a forwarding task: emit from the executor (strand) the task was spawned on.
using ForwardStop = std::shared_ptr<asio::cancellation_signal>;

// Moves every message of `from` into `to` as `wrap(message)`; once `from` is closed and drained,
// sends `on_close()` and ends. Ends quietly when `to` is gone or `stop` is emitted, dropping
// `from` (so its senders see the channel closed).
template <class T, class U, class Wrap, class OnClose>
ForwardStop spawn_forwarder(const asio::any_io_executor& executor, orvane::async::Receiver<T> from,
                            orvane::async::Sender<U> to, Wrap wrap, OnClose on_close) {
    auto stop = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(
        executor,
        // The task keeps the signal alive: its cancellation slot lives inside it.
        [from = std::move(from), to = std::move(to), wrap = std::move(wrap),
         on_close = std::move(on_close), keep = stop]() mutable -> asio::awaitable<void> {
            for (;;) {
                auto message = co_await from.recv();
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
        asio::bind_cancellation_slot(stop->slot(), asio::detached));
    return stop;
}

}  // namespace quor::voice
