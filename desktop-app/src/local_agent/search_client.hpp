#pragma once

// The web search of the local assistant: one fixed request to the maker's voice server
// ("<base>/v1/search"), answered as up to five normalized results, as an unavailable outcome the
// model is told about, or as an error.
//
// Safety: the account token is a bearer credential, so it goes only over https (plain http only to
// a loopback host); redirects are never followed, so it never reaches a second host; reply bodies
// stop at 1 MiB; nothing of the exchange is traced. Connect 5 s, the whole request 20 s.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "net/http_client.hpp"

namespace orvane::local_agent {

inline constexpr std::size_t kWebSearchQueryMaxChars = 100;
inline constexpr std::size_t kWebSearchResultLimit = 5;
inline constexpr std::size_t kWebSearchReplyCap = std::size_t{1} << 20;
inline constexpr std::string_view kWebSearchLoginRequiredText = "Orvane Cloud login is required for web search";

struct WebSearchResultItem {
    std::string title;
    std::string url;
    std::optional<std::string> site;
    std::optional<std::string> summary;
    std::optional<std::string> published_at;
    friend bool operator==(const WebSearchResultItem&, const WebSearchResultItem&) = default;
};

struct WebSearchSuccess {
    std::vector<WebSearchResultItem> results;
    friend bool operator==(const WebSearchSuccess&, const WebSearchSuccess&) = default;
};
struct WebSearchUnavailable {
    std::string code;
    std::string message;
    friend bool operator==(const WebSearchUnavailable&, const WebSearchUnavailable&) = default;
};
using WebSearchOutcome = std::variant<WebSearchSuccess, WebSearchUnavailable>;

// The document the model receives: members in byte order, no white space.
std::string web_search_outcome_text(const WebSearchOutcome& outcome);

class WebSearchError {
public:
    enum class Kind : std::uint8_t { login_required, invalid_query, configuration, request };
    static WebSearchError login_required() { return {Kind::login_required, {}}; }
    static WebSearchError invalid_query(std::string t) { return {Kind::invalid_query, std::move(t)}; }
    static WebSearchError configuration(std::string t) { return {Kind::configuration, std::move(t)}; }
    static WebSearchError request(std::string t) { return {Kind::request, std::move(t)}; }

    Kind kind() const noexcept { return kind_; }
    std::string text() const {
        return kind_ == Kind::login_required ? std::string(kWebSearchLoginRequiredText) : text_;
    }
    friend bool operator==(const WebSearchError&, const WebSearchError&) = default;

private:
    WebSearchError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// The message for an unavailable code.
std::string web_search_unavailable_message(std::string_view code);

// The endpoint for a base address, or the configuration error (see the header comment).
std::expected<std::string, WebSearchError> voice_server_search_endpoint(std::string_view base_address);

// The request body: {"query":Q,"kind":"web","limit":5,"filters":{"require_url":true}}.
std::string voice_server_search_request_body(std::string_view trimmed_query);

// The wire forms of the answer, read strictly (a key twice fails; unknown keys are skipped).
struct VoiceServerSearchResult {
    std::string kind;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> site;
    std::optional<std::string> snippet;
    std::optional<std::string> summary;
    std::optional<std::string> published_at;
};
Result<std::vector<VoiceServerSearchResult>> read_voice_server_search_response(std::string_view body);
// The server's "error"."code", or none when the body does not read.
std::optional<std::string> read_voice_server_error_code(std::string_view body);
// The tool's argument {"query": …}: any other key fails; read at most 64 levels deep.
Result<std::string> read_web_search_args(std::string_view text);

// The results of a successful answer made safe for the model: the first five examined, a non-web
// one failing the call, unusable URLs dropped, texts trimmed and cut.
std::expected<std::vector<WebSearchResultItem>, WebSearchError> normalize_voice_server_results(
    const std::vector<VoiceServerSearchResult>& results);

// One POST of the body to the endpoint with the bearer token; a double in tests. `abandoned` turns
// true once nobody waits for the answer any more.
using SearchTransport = std::function<std::expected<net::HttpResponse, net::TransportError>(
    const std::string& url, const std::string& body, const net::Abandoned& abandoned)>;

struct SearchTimeouts {
    std::chrono::milliseconds connect{5'000};
    std::chrono::milliseconds total{20'000};
};

class VoiceServerSearchClient {
public:
    // Checks token, address and proxy ("" or none: no proxy at all; "env"/"system": the
    // environment's; anything else the proxy URL) and builds the HTTP client.
    static std::expected<VoiceServerSearchClient, WebSearchError> create(Runtime& runtime,
                                                                         std::string_view base_address,
                                                                         std::string_view access_token,
                                                                         const std::optional<std::string>& proxy,
                                                                         SearchTimeouts timeouts = {});
    // The same over a transport of the test's.
    static std::expected<VoiceServerSearchClient, WebSearchError> create_with_transport_for_test(
        Runtime& runtime, std::string_view base_address, std::string_view access_token, SearchTransport transport);

    const std::string& endpoint() const { return endpoint_; }

    asio::awaitable<std::expected<WebSearchOutcome, WebSearchError>> search(std::string query) const;

    // The classification of one exchange (what `search` does after sending).
    static std::expected<WebSearchOutcome, WebSearchError> classify(
        const std::expected<net::HttpResponse, net::TransportError>& exchange);

private:
    VoiceServerSearchClient(Runtime& runtime, std::string endpoint, SearchTransport transport)
        : runtime_(&runtime), endpoint_(std::move(endpoint)), transport_(std::move(transport)) {}
    Runtime* runtime_;
    std::string endpoint_;
    SearchTransport transport_;
};

// UTF-8 helpers of the search: characters are Unicode scalar values.
std::size_t utf8_scalar_count(std::string_view text);
std::string utf8_first_scalars(std::string_view text, std::size_t count);

}  // namespace orvane::local_agent
