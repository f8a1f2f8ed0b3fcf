#pragma once

// A plain blocking HTTP/1.1 client over a real socket to 127.0.0.1, for the local API's tests and
// benchmark: it writes requests byte for byte as given and reads answers by their length.

#include <boost/asio/connect.hpp>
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

namespace orvane::local_api::testing {

struct LoopbackAnswer {
    unsigned status = 0;
    std::string head;  // the status line and fields, lower-cased names kept as sent
    std::string body;
    bool closed = false;  // the server closed the connection without an answer
};

class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port) : socket_(io_) {
        boost::system::error_code ec;
        socket_.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
        connected_ = !ec;
        if (connected_) socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    }
    // Connects from `from` (an address and port of the caller's choosing) rather than a port the
    // system picks on 127.0.0.1.
    LoopbackClient(std::uint16_t port, const boost::asio::ip::tcp::endpoint& from) : socket_(io_) {
        boost::system::error_code ec;
        socket_.open(boost::asio::ip::tcp::v4(), ec);
        if (!ec) socket_.bind(from, ec);
        if (!ec) socket_.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
        connected_ = !ec;
        if (connected_) socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    }
    bool connected() const { return connected_; }
    boost::asio::ip::tcp::socket& socket() { return socket_; }

    bool send_raw(std::string_view bytes) {
        boost::system::error_code ec;
        boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }

    // Reads one answer with a Content-Length body.
    LoopbackAnswer read_answer() {
        LoopbackAnswer answer;
        boost::system::error_code ec;
        const std::size_t head_size = boost::asio::read_until(socket_, buffer_, "\r\n\r\n", ec);
        if (ec) {
            answer.closed = true;
            return answer;
        }
        std::string all(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_end(buffer_.data()));
        answer.head = all.substr(0, head_size);
        buffer_.consume(head_size);
        if (answer.head.size() > 12) answer.status = static_cast<unsigned>(std::stoul(answer.head.substr(9, 3)));
        std::size_t length = 0;
        if (auto value = field(answer.head, "content-length")) length = std::stoul(*value);
        if (buffer_.size() < length)
            boost::asio::read(socket_, buffer_, boost::asio::transfer_exactly(length - buffer_.size()), ec);
        std::string rest(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_end(buffer_.data()));
        answer.body = rest.substr(0, length);
        buffer_.consume(length);
        return answer;
    }

    // Reads a streamed body until `marker` has arrived (or the connection ends).
    std::string read_stream_until(std::string_view marker) {
        boost::system::error_code ec;
        boost::asio::read_until(socket_, buffer_, std::string(marker), ec);
        std::string all(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_end(buffer_.data()));
        buffer_.consume(buffer_.size());
        return all;
    }

    // True when the server closed the connection (a read ends without data).
    bool closed_by_server() {
        boost::system::error_code ec;
        char byte = 0;
        const std::size_t n = socket_.read_some(boost::asio::buffer(&byte, 1), ec);
        return ec && n == 0;
    }

    LoopbackAnswer call(std::string_view method, std::string_view target, std::string_view body,
                        std::string_view extra_fields = "content-type: application/json\r\n") {
        std::string request = std::string(method) + " " + std::string(target) +
                              " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(socket_.remote_endpoint().port()) +
                              "\r\n" + std::string(extra_fields) + "content-length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + std::string(body);
        if (!send_raw(request)) return LoopbackAnswer{.closed = true};
        return read_answer();
    }

    static std::optional<std::string> field(std::string_view head, std::string_view lower_name) {
        std::size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string_view::npos) {
            at += 2;
            const auto colon = head.find(':', at);
            const auto end = head.find("\r\n", at);
            if (colon == std::string_view::npos || end == std::string_view::npos || colon > end) break;
            std::string name(head.substr(at, colon - at));
            for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (name == lower_name) {
                std::string_view value = head.substr(colon + 1, end - colon - 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                return std::string(value);
            }
        }
        return std::nullopt;
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::streambuf buffer_;
    bool connected_ = false;
};

}  // namespace orvane::local_api::testing
