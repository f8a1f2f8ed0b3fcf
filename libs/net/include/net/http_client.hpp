#pragma once

// A small HTTP client over libcurl for plain HTTP requests. Calls block: run them
// on the runtime's blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/transport_error.hpp"

namespace orvane::net {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    // Where a 3xx reply points (resolved against the request's address); empty otherwise.
    // Redirects are never followed here: callers decide which targets they trust.
    std::string redirect_url;
    // The reply's header fields in the order received, values as sent (only the line end and the
    // white space after the colon removed).
    std::vector<HttpHeader> headers;

    // Every value of the field `name` (compared without case), in order.
    std::vector<std::string> header_values(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;
};

// One request of any method. `headers` are sent as given; a body goes with `content_type`.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
    std::string content_type = "application/json";
};

class HttpClient;

// A whole reply body is held in memory: past this size the transfer stops and fails.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{1} << 20;
// The failure's text when a reply body is over `cap`, declared or counted as it arrives.
inline std::string reply_over_cap_text(std::size_t cap) {
    return "reply body larger than " + std::to_string(cap) + " bytes";
}

// Asked about once a second while a request runs; true ends it with a failure at once (its
// caller has gone away).
using Abandoned = std::function<bool()>;

class HttpClientBuilder {
public:
    enum class ProxyMode : std::uint8_t {
        none,      // no proxy at all, whatever the environment says
        system,    // the HTTP client's own detection (environment variables)
        explicit_  // `proxy_url` for every scheme
    };

    HttpClientBuilder& proxy_mode(ProxyMode mode) {
        proxy_mode_ = mode;
        return *this;
    }
    // Refused (as curl refuses it) with curl's error text.
    std::expected<void, std::string> set_proxy_url(std::string url);
    HttpClientBuilder& connect_timeout(std::chrono::milliseconds t) {
        connect_timeout_ = t;
        return *this;
    }
    HttpClientBuilder& total_timeout(std::chrono::milliseconds t) {
        total_timeout_ = t;
        return *this;
    }
    HttpClientBuilder& bearer_token(std::string token) {
        bearer_ = std::move(token);
        return *this;
    }
    // A reply body beyond `bytes` ends the transfer with a failure (kMaxResponseBytes unless set).
    HttpClientBuilder& max_response_bytes(std::size_t bytes) {
        max_response_bytes_ = bytes;
        return *this;
    }

    ProxyMode mode() const { return proxy_mode_; }
    const std::optional<std::string>& proxy_url() const { return proxy_url_; }

    HttpClient build() const;

private:
    friend class HttpClient;
    ProxyMode proxy_mode_ = ProxyMode::system;
    std::optional<std::string> proxy_url_;
    std::chrono::milliseconds connect_timeout_{10'000};
    std::chrono::milliseconds total_timeout_{120'000};
    std::optional<std::string> bearer_;
    std::size_t max_response_bytes_ = kMaxResponseBytes;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientBuilder settings) : settings_(std::move(settings)) {}

    // Blocking. Failures of the transport are `RequestFailed` with curl's error text (never the
    // proxy credentials); any HTTP status is a response.
    std::expected<HttpResponse, TransportError> get(const std::string& url) const;
    std::expected<HttpResponse, TransportError> post(const std::string& url, const std::string& content_type,
                                                     const std::string& body, const Abandoned& abandoned = {}) const;
    // Any method; a reply whose "content-length" is above the body cap is refused before its body
    // is read, and one without it as soon as the running total passes the cap.
    std::expected<HttpResponse, TransportError> send(const HttpRequest& request) const;

private:
    std::expected<HttpResponse, TransportError> perform(const std::string& url, const std::string* content_type,
                                                        const std::string* body, const Abandoned& abandoned,
                                                        const HttpRequest* request = nullptr) const;
    HttpClientBuilder settings_;
};

}  // namespace orvane::net
