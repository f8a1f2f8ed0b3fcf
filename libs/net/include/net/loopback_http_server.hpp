#pragma once

// A small HTTP/1.1 server on a loopback address, for short-lived local listeners (a browser
// sign-in coming back to the program). It binds only loopback addresses, port chosen by the
// system, serves one request per connection (then closes it), and answers a path its handler does
// not take with its own "not found". Requests are read with a deadline and capped in size, so a
// client that stalls or floods cannot hold the listener. One thread of its own accepts and serves.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace orvane::net {

struct LoopbackHttpRequest {
    std::string method;  // "GET", "HEAD", ...
    std::string target;  // path and query, as sent
};

struct LoopbackHttpResponse {
    unsigned status = 200;
    std::vector<HttpHeader> headers;
    std::string body;
    // Stop listening once this answer is sent (a one-use listener).
    bool close_listener = false;
};

// The server's own answers: 404 for a path no route takes, 405 for a method a route refuses, 400
// for a request that does not parse.
LoopbackHttpResponse http_not_found();
LoopbackHttpResponse http_method_not_allowed();
LoopbackHttpResponse http_bad_request(std::string_view reason);

// Answers a request, or none for a path it does not serve (the server answers not found). Runs on
// the server's thread.
using LoopbackHttpHandler = std::function<std::optional<LoopbackHttpResponse>(const LoopbackHttpRequest&)>;
// One accepted peer: the server's port, the peer's port and its address. A peer on ::1 (or on
// 127.0.0.1 in IPv6 form) is given as 127.0.0.1.
struct LoopbackHttpPeer {
    std::uint16_t server_port = 0;
    std::uint16_t peer_port = 0;
    std::uint32_t peer_address = 0;  // IPv4, host order: 0x7f000001 is 127.0.0.1
};
// Whether an accepted peer may be served: false closes its connection before anything is read.
// Runs on the server's thread.
using LoopbackPeerAdmission = std::function<bool(const LoopbackHttpPeer&)>;
// Told, on the server's thread, why serving ended when the listening socket itself failed; the
// server has stopped then.
using LoopbackServingFailed = std::function<void(const std::string& error)>;

class LoopbackHttpServer {
public:
    // Resolves `host` (port 0) and binds the first of its loopback addresses that accepts,
    // preferring 127.0.0.1; addresses that are not loopback are never bound. Errors: "could not
    // resolve to any address", "<host> has no loopback address", or the bind's own text.
    // `admit` (when given) is asked about each peer before its request is read; `failed` (when
    // given) hears a failure of the listening socket, which ends serving.
    static std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> start(std::string_view host,
                                                                                 LoopbackHttpHandler handler,
                                                                                 LoopbackPeerAdmission admit = {},
                                                                                 LoopbackServingFailed failed = {});
    // Stops and waits for the thread. A stopped server's thread has closed the listening socket
    // and ends only here, once let go.
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const;
    // Asks the thread to stop after the request it is serving; the listening socket closes then.
    // Safe from any thread, the handler's own included.
    void request_stop();
    bool stopped() const;

    struct State;

private:
    explicit LoopbackHttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace orvane::net
