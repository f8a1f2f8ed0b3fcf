#pragma once

// What a network transport reports when it fails: which kind of step failed and the text of the
// library below it (curl's, the TLS library's, the socket's, or the proxy's reply).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::net {

class TransportError {
public:
    enum class Kind : std::uint8_t {
        request_failed,  // an HTTP request did not get a response
        connection       // a connection (TCP, proxy tunnel, TLS, WebSocket handshake) failed
    };

    static TransportError request_failed(std::string text) { return {Kind::request_failed, std::move(text)}; }
    static TransportError connection(std::string text) { return {Kind::connection, std::move(text)}; }
    // A request whose reply failed after its status line had arrived (the body broke off, timed
    // out or was over the cap): the status is the peer's answer, the text why it is incomplete.
    static TransportError after_status(std::uint16_t status, std::string text) {
        TransportError error(Kind::request_failed, std::move(text));
        error.status_ = status;
        return error;
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    // The reply's status, when its status line arrived before the failure.
    std::optional<std::uint16_t> status() const noexcept { return status_; }
    // "upstream request failed: ..." or "connection error: ...".
    std::string display() const {
        return (kind_ == Kind::request_failed ? "upstream request failed: " : "connection error: ") + text_;
    }

    friend bool operator==(const TransportError&, const TransportError&) = default;

private:
    TransportError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::optional<std::uint16_t> status_;
};

// How much of a peer's reply body an error text quotes: enough to read the service's message,
// never a whole (possibly huge) body in a log line.
inline constexpr std::size_t kErrorBodyBytes = 512;

// At most `kErrorBodyBytes` of `body`, cut on a UTF-8 character boundary, with "…" when cut.
std::string body_for_error(std::string_view body);

}  // namespace orvane::net
