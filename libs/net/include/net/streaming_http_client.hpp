#pragma once

// An HTTP client for streamed responses: POST a request and receive the status and the body
// chunk by chunk as they arrive. All transfers of one client run on one thread of its own (a curl
// multi handle), never on the runtime's pools, so any number of open streams costs no worker.
//
// Deadlines: a connect limit, an optional whole-call limit, and an optional idle limit that runs
// from the start: silence before the first byte counts as silence after it (a server that sends
// its status line and then nothing, or nothing at all, is given up like one that stops mid-body).
// Every byte of the head or the body, and progress of the request's upload, starts it again.
// Time comes from an injected clock, so the deadlines can be tested without waiting. Cancelling
// works at any point, also while connecting.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/http_client.hpp"
#include "net/transport_error.hpp"

namespace orvane::net {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct StreamingRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type = "application/json";
    std::string body;
};

struct StreamLimits {
    std::chrono::milliseconds connect{10'000};
    std::optional<std::chrono::milliseconds> total;  // the whole call
    std::optional<std::chrono::milliseconds> idle;   // without a byte, from the start on
};

// What a transfer reports, in this order: `StreamHead` once, `StreamChunk`s, then `StreamEnd` or
// `StreamFailure` (a failure may also come first).
struct StreamHead {
    std::uint16_t status = 0;
};
struct StreamChunk {
    std::string bytes;
};
struct StreamEnd {};
struct StreamFailure {
    TransportError error;
};
using StreamEvent = std::variant<StreamHead, StreamChunk, StreamEnd, StreamFailure>;

// Called on the client's thread; it must not block (post the event on).
using StreamEventSink = std::function<void(StreamEvent)>;

class StreamingHttpClient {
public:
    using ProxyMode = HttpClientBuilder::ProxyMode;
    struct Options {
        ProxyMode proxy_mode = ProxyMode::none;
        std::optional<std::string> proxy_url;  // with `explicit_`
        SteadyClock clock;                     // the steady clock when empty
    };

    // Refuses a proxy URL that curl would not take, with curl's text.
    static std::expected<std::unique_ptr<StreamingHttpClient>, std::string> create(Options options);
    ~StreamingHttpClient();
    StreamingHttpClient(const StreamingHttpClient&) = delete;
    StreamingHttpClient& operator=(const StreamingHttpClient&) = delete;

    using TransferId = std::uint64_t;
    TransferId start(StreamingRequest request, StreamLimits limits, StreamEventSink sink);
    // Stops the transfer; its sink hears nothing more. Unknown or finished ids are ignored.
    void cancel(TransferId id);
    // Checks the deadlines now (after an injected clock moved on).
    void wake();

private:
    struct Impl;
    explicit StreamingHttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::net
