#pragma once

// The listening end of a per-user local stream socket, driven by the async runtime.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace orvane::platform {

// The error text of accept() once the listener has been closed.
inline constexpr std::string_view kListenerClosed = "listener closed";

class LocalSocketListener {
public:
    using Socket = boost::asio::local::stream_protocol::socket;

    virtual ~LocalSocketListener() = default;

    // Waits for the next client. Clients running as another user are closed and skipped.
    virtual boost::asio::awaitable<Result<Socket>> accept() = 0;
    virtual void close() = 0;
};

// Binds `path` with mode 0600. A stale socket file of ours (nobody listening) is replaced; a live
// one means another server holds the name, and binding fails. A file that is not a socket, or
// that belongs to someone else, is never touched.
Result<std::unique_ptr<LocalSocketListener>> listen_local_socket(boost::asio::any_io_executor executor,
                                                                 const std::filesystem::path& path);

// Whether a peer with user id `peer_uid` may talk to a server running as `own_uid`.
bool peer_allowed(unsigned peer_uid, unsigned own_uid);

}  // namespace orvane::platform
