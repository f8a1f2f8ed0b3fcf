#pragma once

// A blocking HTTP/1.1 client over a real socket to 127.0.0.1 for the server's tests: it writes
// bytes exactly as given and reads answers by their length, so a test can send what no proper
// client would (a head byte by byte, a body past a limit) and see how the server ends it.

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::net::testing {

struct RawAnswer {
    unsigned status = 0;
    std::string head;
    std::string body;
    bool closed = false;  // the connection ended before a whole answer came
};

class RawHttpClient {
public:
    explicit RawHttpClient(std::uint16_t port) : socket_(io_) {
        boost::system::error_code ec;
        socket_.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
        connected_ = !ec;
    }
    bool connected() const { return connected_; }
    std::uint16_t local_port() const {
        boost::system::error_code ec;
        return socket_.local_endpoint(ec).port();
    }

    bool send_raw(std::string_view bytes) {
        boost::system::error_code ec;
        boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }

    // One answer whose body has a Content-Length.
    RawAnswer read_answer() {
        RawAnswer answer;
        boost::system::error_code ec;
        const std::size_t head_size = boost::asio::read_until(socket_, buffer_, "\r\n\r\n", ec);
        if (ec) return RawAnswer{.closed = true};
        answer.head = take(head_size);
        if (answer.head.size() > 12) answer.status = static_cast<unsigned>(std::stoul(answer.head.substr(9, 3)));
        const std::size_t length = content_length(answer.head);
        if (buffer_.size() < length) {
            boost::asio::read(socket_, buffer_, boost::asio::transfer_exactly(length - buffer_.size()), ec);
            if (ec) return RawAnswer{.closed = true};
        }
        answer.body = take(length);
        return answer;
    }

    RawAnswer call(std::string_view target, std::string_view body = "") {
        const std::string request = "POST " + std::string(target) +
                                    " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + std::string(body);
        if (!send_raw(request)) return RawAnswer{.closed = true};
        return read_answer();
    }

    // True once the server has closed the connection (what it still sent before is skipped);
    // false when it keeps the connection open for 30 s, so a test fails instead of hanging.
    bool closed_by_server() {
        char bytes[4096];
        for (;;) {
            pollfd ready{.fd = socket_.native_handle(), .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 30'000) != 1) return false;
            const ssize_t n = ::recv(socket_.native_handle(), bytes, sizeof bytes, 0);
            if (n <= 0) return true;
        }
    }

private:
    std::string take(std::size_t n) {
        std::string all(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_end(buffer_.data()));
        buffer_.consume(n);
        return all.substr(0, n);
    }
    static std::size_t content_length(std::string_view head) {
        const auto at = head.find("\r\nContent-Length: ");
        if (at == std::string_view::npos) return 0;
        return std::stoul(std::string(head.substr(at + 18, head.find("\r\n", at + 2) - at - 18)));
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::streambuf buffer_;
    bool connected_ = false;
};

}  // namespace orvane::net::testing
