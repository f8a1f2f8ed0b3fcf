#pragma once

// A silent peer: a Unix socket that accepts every connection and never answers, as a bus or a
// service that hangs does. A thread of its own accepts each connection as it comes and keeps it
// open until the peer goes (or close_accepted), so a client sees neither an answer nor a hang-up.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform::fakes {

class SilentPeer {
public:
    SilentPeer() {
        char folder[] = "/tmp/orvane-silent-peer-XXXXXX";
        if (!::mkdtemp(folder)) return;
        folder_ = folder;
        path_ = folder_ + "/socket";
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (listening_ < 0 || ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening_, 64) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
            close_all();
            return;
        }
        accepting_ = std::thread([this] { accept_until_stopped(); });
    }
    ~SilentPeer() {
        if (accepting_.joinable()) {
            const char stop = 's';
            (void)!::write(stop_[1], &stop, 1);
            accepting_.join();
        }
        close_all();
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    bool ok() const { return accepting_.joinable(); }
    const std::string& path() const { return path_; }
    // As a D-Bus address.
    std::string bus_address() const { return "unix:path=" + path_; }

    // How many connections came, and how many of them their clients have closed since.
    std::size_t accepted() {
        std::lock_guard lock(mutex_);
        return accepted_.size();
    }
    std::size_t hung_up() {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const int fd : accepted_) {
            pollfd watched{fd, POLLRDHUP, 0};
            if (::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP)) != 0) ++count;
        }
        return count;
    }
    // Closes the connections accepted so far: their clients see the peer go.
    void close_accepted() {
        std::lock_guard lock(mutex_);
        for (const int fd : accepted_) ::close(fd);
        accepted_.clear();
    }

private:
    void accept_until_stopped() {
        pollfd watched[2] = {{listening_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (::poll(watched, 2, -1) >= 0 && (watched[1].revents & POLLIN) == 0) {
            const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            accepted_.push_back(fd);
        }
    }

    void close_all() {
        close_accepted();
        for (int* fd : {&listening_, &stop_[0], &stop_[1]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        if (!path_.empty()) ::unlink(path_.c_str());
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }

    std::string folder_, path_;
    int listening_ = -1;
    int stop_[2] = {-1, -1};
    std::thread accepting_;
    std::mutex mutex_;
    std::vector<int> accepted_;
};

}  // namespace orvane::platform::fakes
