/*
 * Sends one web search to the voice server and sorts the ending of that exchange into results, an
 * unavailable outcome with a code, or an error. The two factories check the token and derive the
 * endpoint, so a client that exists already holds an accepted address. A search then checks its
 * query, builds the body and posts it from a blocking thread through a plain function, which may
 * be the HTTP client or a test's double. Whatever comes back, reply or transport failure, goes
 * through the same stateless classification.
 */
#include "local_agent/search_client.hpp"

#include <atomic>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "base/utf8.hpp"
#include "llm/cloud_endpoints.hpp"
#include "llm/small_services.hpp"

namespace orvane::local_agent {
namespace {

// The text is fixed and leaves the address out, so a password typed into the URL is not echoed in
// the error.
constexpr std::string_view kSearchEndpointShape =
    "Voice Server search endpoint must be an HTTP(S) URL without embedded credentials, query, or fragment";

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_timeout_text(std::string_view text) {
    return text.find("timed out") != std::string_view::npos || text.find("Timeout") != std::string_view::npos;
}

WebSearchUnavailable unavailable(std::string code) {
    // Built before the code is moved away: the message is chosen from the code, and the next line
    // empties that string.
    std::string message = web_search_unavailable_message(code);
    return WebSearchUnavailable{std::move(code), std::move(message)};
}

}  // namespace

std::expected<std::string, WebSearchError> voice_server_search_endpoint(std::string_view base_address) {
    const std::string_view trimmed = utf8::trim_white_space(base_address);
    auto parsed = boost::urls::parse_uri(trimmed);
    if (!parsed)
        return std::unexpected(
            WebSearchError::configuration("invalid Voice Server endpoint for search: " + parsed.error().message()));
    const std::string scheme = ascii_lower(parsed->scheme());
    if ((scheme != "http" && scheme != "https") || !parsed->encoded_user().empty() ||
        !parsed->encoded_password().empty() || parsed->has_query() || parsed->has_fragment() ||
        parsed->encoded_host().empty())
        return std::unexpected(WebSearchError::configuration(std::string(kSearchEndpointShape)));
    // The bearer token travels in the clear over plain http: only to this machine.
    if (scheme == "http" && !llm::is_loopback_url(trimmed))
        return std::unexpected(WebSearchError::configuration(
            "Voice Server search endpoint must use https (plain http only to a loopback host)"));

    std::string path(llm::without_trailing_slashes(parsed->encoded_path()));
    std::string base;
    const auto v1 = llm::find_v1_segment(path);
    // The index plus 3 is the end of "/v1", and the test makes sure the segment ends there. For
    // "/api/v1/chat" the index is 4 and path[7] is '/', so the base is "/api/v1" and the endpoint
    // path "/api/v1/search". In "/v10" the character after "/v1" is '0', which does not qualify.
    if (v1 && (*v1 + 3 == path.size() || path[*v1 + 3] == '/')) {
        base = path.substr(0, *v1 + 3);
    } else {
        base = llm::voice_server_api_base_path(path);
    }
    // The parse result is a read-only view into the caller's text, so the edits are made on an
    // owning copy. The path is still percent-encoded and is set as such, which avoids escaping it
    // twice.
    boost::urls::url url(*parsed);
    url.remove_userinfo();
    url.set_encoded_path(base + "/search");
    return std::string(url.buffer());
}

std::string voice_server_search_request_body(std::string_view trimmed_query) {
    std::string body = "{\"query\":";
    json::append_json_string(body, trimmed_query);
    // The limit is written out here and equals kWebSearchResultLimit, which cuts the list on the
    // way back; changing one does not change the other.
    body += ",\"kind\":\"web\",\"limit\":5,\"filters\":{\"require_url\":true}}";
    return body;
}

std::expected<VoiceServerSearchClient, WebSearchError> VoiceServerSearchClient::create_with_transport_for_test(
    Runtime& runtime, std::string_view base_address, std::string_view access_token, SearchTransport transport) {
    // The token is only checked for being blank and then dropped: a test's transport never
    // receives it.
    if (utf8::is_blank(access_token)) return std::unexpected(WebSearchError::login_required());
    auto endpoint = voice_server_search_endpoint(base_address);
    if (!endpoint) return std::unexpected(endpoint.error());
    return VoiceServerSearchClient(runtime, std::move(*endpoint), std::move(transport));
}

std::expected<VoiceServerSearchClient, WebSearchError> VoiceServerSearchClient::create(
    Runtime& runtime, std::string_view base_address, std::string_view access_token,
    const std::optional<std::string>& proxy, SearchTimeouts timeouts) {
    const std::string token = utf8::trimmed(access_token);
    if (token.empty()) return std::unexpected(WebSearchError::login_required());
    auto endpoint = voice_server_search_endpoint(base_address);
    if (!endpoint) return std::unexpected(endpoint.error());

    net::HttpClientBuilder builder;
    builder.connect_timeout(timeouts.connect)
        .total_timeout(timeouts.total)
        .max_response_bytes(kWebSearchReplyCap)
        .bearer_token(token);
    const std::string proxy_text = proxy ? utf8::trimmed(*proxy) : std::string();
    // Lowercased for comparing with the two keywords only; a proxy URL is passed on below with its
    // own letter case.
    const std::string mode = ascii_lower(proxy_text);
    if (proxy_text.empty()) {
        builder.proxy_mode(net::HttpClientBuilder::ProxyMode::none);
    } else if (mode == "env" || mode == "system") {
        builder.proxy_mode(net::HttpClientBuilder::ProxyMode::system);
    } else {
        builder.proxy_mode(net::HttpClientBuilder::ProxyMode::explicit_);
        if (auto set = builder.set_proxy_url(proxy_text); !set)
            return std::unexpected(WebSearchError::configuration("invalid search proxy: " + set.error()));
    }
    // std::function needs a copyable callable, so the client sits behind a shared pointer; copies
    // of the transport then share one HTTP client.
    auto client = std::make_shared<net::HttpClient>(builder.build());
    SearchTransport transport = [client](const std::string& url, const std::string& body,
                                         const net::Abandoned& abandoned) {
        return client->post(url, "application/json", body, abandoned);
    };
    return VoiceServerSearchClient(runtime, std::move(*endpoint), std::move(transport));
}

namespace {

// A reply judged by its status. `body` is none when the body could not be read, and `read_failure`
// then says why.
std::expected<WebSearchOutcome, WebSearchError> classify_reply(std::uint16_t status,
                                                               const std::optional<std::string_view>& body,
                                                               std::string_view read_failure) {
    if (status >= 200 && status <= 299) {
        // A reply too large to read holds nothing the model could use: the search failed, as a
        // failing server's does, and the turn answers without it.
        if (!body && read_failure.find(net::reply_over_cap_text(kWebSearchReplyCap)) != std::string_view::npos)
            return unavailable("search_unavailable");
        if (!body)
            return std::unexpected(
                WebSearchError::request("decode Voice Server search response: " + std::string(read_failure)));
        auto results = read_voice_server_search_response(*body);
        if (!results)
            return std::unexpected(
                WebSearchError::request("decode Voice Server search response: " + results.error().message()));
        // An empty list is still a success, for example when the server found nothing or when the
        // URLs it sent were all unusable.
        auto items = normalize_voice_server_results(*results);
        if (!items) return std::unexpected(items.error());
        return WebSearchSuccess{std::move(*items)};
    }
    if (status == 401 || status == 403) return std::unexpected(WebSearchError::login_required());
    // A body that could not be read holds no server code.
    auto server_code = body ? read_voice_server_error_code(*body) : std::nullopt;
    // These statuses mean the request itself was refused, so they are errors and not an outcome
    // for the model. A 400 without a readable code is reported as "invalid_search_request"; 429 is
    // left out because it is a passing state.
    if (status >= 400 && status <= 499 && status != 429)
        return std::unexpected(WebSearchError::request("Voice Server rejected the fixed search request (" +
                                                       server_code.value_or("invalid_search_request") + ")"));
    // The server's own code wins over the status: a 429 carrying "search_quota_exhausted" gets the
    // quota message, while a 429 without a code becomes "search_rate_limited" below.
    if (server_code) return unavailable(std::move(*server_code));
    switch (status) {
        case 429: return unavailable("search_rate_limited");
        case 502: return unavailable("search_provider_error");
        case 504: return unavailable("search_timeout");
        default: return unavailable("search_unavailable");
    }
}

}  // namespace

std::expected<WebSearchOutcome, WebSearchError> VoiceServerSearchClient::classify(
    const std::expected<net::HttpResponse, net::TransportError>& exchange) {
    if (exchange) return classify_reply(exchange->status, std::string_view(exchange->body), {});
    const net::TransportError& failure = exchange.error();
    // The status line came before the body failed (broke off, timed out, went over the cap): the
    // server's answer decides, whatever the transport's text says.
    if (const auto status = failure.status()) return classify_reply(*status, std::nullopt, failure.text());
    // With no status to go by, the failure text is the only evidence left for telling a timeout
    // from other transport trouble.
    return unavailable(is_timeout_text(failure.text()) ? "search_timeout" : "search_transport_error");
}

asio::awaitable<std::expected<WebSearchOutcome, WebSearchError>> VoiceServerSearchClient::search(
    std::string query) const {
    const std::string trimmed = utf8::trimmed(query);
    // The limit counts characters, not bytes: 100 times "é" is 200 bytes and still allowed.
    const std::size_t length = utf8_scalar_count(trimmed);
    if (length == 0 || length > kWebSearchQueryMaxChars)
        co_return std::unexpected(WebSearchError::invalid_query("web search query must contain 1 through " +
                                                                std::to_string(kWebSearchQueryMaxChars) +
                                                                " Unicode characters"));
    // A cancelled wait (the turn asking was cancelled) ends at once, but the request itself runs on
    // a blocking thread: it is told to give up, or it would hold the connection and the thread
    // until its own time limit.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    // Raises the shared flag when the coroutine frame goes away before an answer arrived. The
    // destructor does it because a destroyed coroutine runs no further statements, only the
    // destructors of its locals.
    struct GiveUpUnlessAnswered {
        std::shared_ptr<std::atomic<bool>> gone;
        bool answered = false;
        ~GiveUpUnlessAnswered() {
            if (!answered) gone->store(true);
        }
    } give_up{gone};
    // Everything the request needs is captured by value, since it may still be running on its
    // thread after this coroutine's frame is gone. The flag is shared for the same reason.
    auto send = [transport = transport_, url = endpoint_, body = voice_server_search_request_body(trimmed), gone] {
        return transport(url, body, [gone] { return gone->load(); });
    };
    auto exchange = co_await runtime_->spawn_blocking(std::move(send));
    give_up.answered = true;
    co_return classify(exchange);
}

}  // namespace orvane::local_agent
