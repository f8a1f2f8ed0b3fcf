#pragma once

// One loopback address for the speech service and the chat model, as the program reaches both at
// the account's speech base (the end-to-end tests of the polish and ask-anything shortcuts).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::testing {

// One loopback address for the two services the program reaches at its speech base: a WebSocket
// upgrade ("GET") goes to the speech stand-in, anything else (the chat request) to the chat
// server. Bytes are relayed both ways until either side closes.
class SpeechAndChatFrontDoor {
public:
    SpeechAndChatFrontDoor(std::uint16_t speech_port, std::uint16_t chat_port)
        : speech_port_(speech_port), chat_port_(chat_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listener_, 16);
        socklen_t length = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~SpeechAndChatFrontDoor() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : relays_) t.join();
        for (int fd : open_) ::close(fd);
    }
    std::uint16_t port() const { return port_; }

private:
    static int connect_to(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static void pump(int from, int to) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        ::shutdown(to, SHUT_WR);
    }
    void accept_loop() {
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            char head[4] = {};
            const ssize_t seen = ::recv(client, head, sizeof head, MSG_PEEK | MSG_WAITALL);
            const bool upgrade = seen == 4 && std::string_view(head, 4) == "GET ";
            const int backend = connect_to(upgrade ? speech_port_ : chat_port_);
            std::lock_guard lock(mutex_);
            open_.push_back(client);
            if (backend < 0) {
                ::shutdown(client, SHUT_RDWR);
                continue;
            }
            open_.push_back(backend);
            relays_.emplace_back([client, backend] { pump(client, backend); });
            relays_.emplace_back([client, backend] { pump(backend, client); });
        }
    }

    std::uint16_t speech_port_, chat_port_, port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> relays_;
};

}  // namespace orvane::testing
