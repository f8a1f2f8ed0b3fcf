/*
 * Serves a Unix domain socket that takes connections only from the user the server runs as. Setup
 * checks the path, removes a dead socket file, then binds, sets the mode and listens in that
 * order, and hands the acceptor to a listener object. That object checks each peer's user id as
 * the kernel reports it and, on closing, removes the socket file if its inode still matches.
 */
#include "platform/local_socket_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

namespace orvane::platform {
namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

namespace {

// Whether a server is answering at `path` right now.
bool someone_listening(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The caller has already checked that the path and its final NUL fit in sun_path. A socket
    // file whose server has gone refuses the connect, so it takes a live listener to give true.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

class UnixListener final : public LocalSocketListener {
public:
    UnixListener(stream::acceptor acceptor, std::string path)
        : acceptor_(std::move(acceptor)), path_(std::move(path)) {}
    ~UnixListener() override { close(); }

    asio::awaitable<Result<Socket>> accept() override {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            // A wait ended by close() arrives as operation_aborted; the is_open check gives the
            // same kListenerClosed answer when the acceptor was closed but the wait finished
            // otherwise.
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
                co_return fail(std::string(kListenerClosed));
            }
            if (ec) co_return fail(ec.message());
            ucred credentials{};
            socklen_t length = sizeof(credentials);
            if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
                !peer_allowed(credentials.uid, ::geteuid())) {
                // A refused peer is dropped without ending the wait, so the caller is not told of
                // it.
                boost::system::error_code ignored;
                socket.close(ignored);
                continue;
            }
            co_return std::move(socket);
        }
    }

    void close() override {
        if (!acceptor_.is_open()) return;
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // Only remove the file if it is still the one we bound.
        struct stat info {};
        if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == bound_inode_) {
            ::unlink(path_.c_str());
        }
    }

    void remember_inode() {
        struct stat info {};
        if (::lstat(path_.c_str(), &info) == 0) bound_inode_ = info.st_ino;
    }

private:
    stream::acceptor acceptor_;
    std::string path_;
    // Stays 0 if the lstat in remember_inode() fails, and close() then leaves the file alone.
    ino_t bound_inode_ = 0;
};

}  // namespace

// An exact match, so even root (0) is refused by a server running as 1000.
bool peer_allowed(unsigned peer_uid, unsigned own_uid) { return peer_uid == own_uid; }

Result<std::unique_ptr<LocalSocketListener>> listen_local_socket(asio::any_io_executor executor,
                                                                 const std::filesystem::path& path) {
    const std::string text = path.native();
    // sun_path needs room for the NUL: with its 108 bytes, 107 characters pass and 108 fail.
    if (text.size() >= sizeof(sockaddr_un{}.sun_path)) return fail("socket path too long");

    struct stat info {};
    if (::lstat(text.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) return fail(text + " exists and is not a socket");
        if (info.st_uid != ::geteuid()) return fail(text + " belongs to another user");
        if (someone_listening(text)) return fail("address in use: " + text);
        // Left behind by a server that did not shut down cleanly.
        if (::unlink(text.c_str()) != 0 && errno != ENOENT) {
            return fail("remove stale socket " + text + ": " + std::strerror(errno));
        }
    }

    stream::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(stream(), ec);
    if (!ec) acceptor.bind(stream::endpoint(text), ec);
    if (ec) return fail(ec.message());
    // The directory is already private; the mode keeps the file so should it ever move.
    if (::chmod(text.c_str(), 0600) != 0) {
        // Saved first, since unlink may overwrite errno.
        const std::string message = std::strerror(errno);
        ::unlink(text.c_str());
        return fail("chmod " + text + ": " + message);
    }
    // Listening starts after the chmod, so no client can connect while the file still has the mode
    // bind gave it.
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        ::unlink(text.c_str());
        return fail(ec.message());
    }
    auto listener = std::make_unique<UnixListener>(std::move(acceptor), text);
    listener->remember_inode();
    return listener;
}

}  // namespace orvane::platform
