#pragma once

// The wait behind a request's `peer_gone`: it ends when the peer closes or resets its connection
// while its request is handled, and takes no byte from it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace orvane::net {

namespace asio = boost::asio;

// Ends when the peer of `socket` closes or resets the connection. Data waiting (a pipelined
// request) means the peer is there, and its going can no longer be told from here: the wait then
// lasts until it is cancelled. It never holds the thread it runs on: a wake-up that finds nothing
// to read (readiness is only a hint, and another thread may have taken what was there) waits
// again. The socket is put in non-blocking mode for its synchronous calls while the wait lasts.
asio::awaitable<void> wait_for_peer_close(asio::ip::tcp::socket& socket);

}  // namespace orvane::net
