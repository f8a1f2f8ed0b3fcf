/*
 * Sends one blocking HTTP request through libcurl and turns the outcome into either a response or
 * a transport error. The public calls all end in perform, which sets up a fresh easy handle, lets
 * the callbacks fill a body buffer and a header list on its own stack, and reads the status once
 * the transfer is over. The builder supplies the limits, proxy choice and bearer token that
 * perform reads. An HTTP error status is still a response; errors are for transfers that did not
 * complete.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <memory>

#include "net/tls_trust.hpp"

namespace orvane::net {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The function-local static runs curl's global setup once, even when several threads arrive first
// together; it has to come before other curl calls.
void ensure_curl_global() { static CurlGlobal global; }

struct BodySink {
    std::string body;
    std::size_t cap = 0;  // 0: no cap
    // Tells a body stopped by the cap from any other write error, since curl reports both with the
    // same code.
    bool over_cap = false;
};

int ask_abandoned(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abandoned = static_cast<const Abandoned*>(user);
    return (*abandoned)() ? 1 : 0;  // non-zero: curl ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    // Checked before appending, so the body never grows past the cap: with a cap of 10 and 8 bytes
    // held, 2 more fit, while 3 more are refused whole.
    if (sink->cap != 0 && sink->body.size() + n > sink->cap) {
        sink->over_cap = true;
        return 0;  // curl ends the transfer with a write error
    }
    sink->body.append(data, n);
    return n;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Header lines of the last reply: a new status line (after a 1xx or a proxy's answer) starts over.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* headers = static_cast<std::vector<HttpHeader>*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        headers->clear();
        return n;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The blank line that ends a header block has no colon and is skipped here. The full count is
    // still returned, because a smaller one would make curl fail the transfer.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Repeated names stay separate entries in arrival order, which header and header_values rely
    // on.
    headers->push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(value)});
    return n;
}

}  // namespace

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& h : headers)
        if (same_name(h.name, name)) out.push_back(h.value);
    return out;
}

// The first match wins. A header sent with no value gives an empty string, not nullopt.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers)
        if (same_name(h.name, name)) return h.value;
    return std::nullopt;
}

std::expected<HttpResponse, TransportError> HttpClient::send(const HttpRequest& request) const {
    return perform(request.url, request.body ? &request.content_type : nullptr, request.body ? &*request.body : nullptr,
                   {}, &request);
}

std::expected<void, std::string> HttpClientBuilder::set_proxy_url(std::string url) {
    ensure_curl_global();
    // The same parser curl applies to a proxy string: a missing scheme means http.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    // The parse is a check only: the text is stored as given, and a rejected one leaves the
    // earlier proxy URL in place. Schemes outside curl's own transfer protocols, such as socks5,
    // are let through.
    const CURLUcode rc =
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
    proxy_url_ = std::move(url);
    return {};
}

std::string body_for_error(std::string_view body) {
    if (body.size() <= kErrorBodyBytes) return std::string(body);
    // If the limit were 4, "abcé" (5 bytes) would have its cut inside the two-byte é; end steps
    // back to 3 and the result is "abc…". The ellipsis comes on top of the limit.
    std::size_t end = kErrorBodyBytes;
    // Back to the first byte of the character that would be split.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
    return std::string(body.substr(0, end)) + "\u2026";
}

HttpClient HttpClientBuilder::build() const { return HttpClient(*this); }

std::expected<HttpResponse, TransportError> HttpClient::get(const std::string& url) const {
    return perform(url, nullptr, nullptr, {});
}

std::expected<HttpResponse, TransportError> HttpClient::post(const std::string& url, const std::string& content_type,
                                                             const std::string& body,
                                                             const Abandoned& abandoned) const {
    return perform(url, &content_type, &body, abandoned);
}

// The content type and body are passed both or neither. The handle lives for one call, so
// connections are not reused between requests.
std::expected<HttpResponse, TransportError> HttpClient::perform(const std::string& url, const std::string* content_type,
                                                                const std::string* body, const Abandoned& abandoned,
                                                                const HttpRequest* request) const {
    ensure_curl_global();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::unexpected(TransportError::request_failed("curl_easy_init failed"));
    CURL* h = curl.get();
    BodySink response{.body = {}, .cap = settings_.max_response_bytes_, .over_cap = false};
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout_.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout_.count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    std::vector<HttpHeader> reply_headers;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply_headers);
    // Lets curl refuse a reply by its announced length; collect counts the bytes of one that
    // announces none.
    if (settings_.max_response_bytes_ != 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.max_response_bytes_));
    if (request && request->method != "GET" && request->method != "POST")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request->method.c_str());
    if (abandoned) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ask_abandoned);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &abandoned);
        // Progress callbacks are off by default, so without this ask_abandoned would not be
        // called.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (auto ca = extra_ca_file()) curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
    switch (settings_.proxy_mode_) {
        case HttpClientBuilder::ProxyMode::none:
            curl_easy_setopt(h, CURLOPT_PROXY, "");  // also ignores the proxy variables
            break;
        // With no proxy option set, curl follows the proxy environment variables.
        case HttpClientBuilder::ProxyMode::system: break;
        case HttpClientBuilder::ProxyMode::explicit_:
            curl_easy_setopt(h, CURLOPT_PROXY, settings_.proxy_url_ ? settings_.proxy_url_->c_str() : "");
            // An empty list overrides the no_proxy variable, so no host bypasses the chosen proxy.
            curl_easy_setopt(h, CURLOPT_NOPROXY, "");
            break;
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    const auto add_header = [&](const std::string& line) {
        // Append returns the list's head, so ownership is released first; a plain reset would free
        // the list still in use.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    if (settings_.bearer_) add_header("Authorization: Bearer " + *settings_.bearer_);
    if (request)
        for (const auto& field : request->headers) add_header(field.name + ": " + field.value);
    if (body) {
        add_header("Content-Type: " + *content_type);
        // curl does not copy these bytes, so the body must outlive the transfer. The explicit size
        // keeps zero bytes inside it from ending it early.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A failure after a final status line carries that status (an interim 1xx is no answer).
    const auto failed = [status](std::string text) {
        // A connection cut after a 200 line reports 200 with the error; a refused connection
        // leaves status at 0 and reports none.
        if (status >= 200 && status <= 999)
            return TransportError::after_status(static_cast<std::uint16_t>(status), std::move(text));
        return TransportError::request_failed(std::move(text));
    };
    // Tested before the general failure branch, which would otherwise report the cap as a plain
    // write error.
    if (response.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(failed(reply_over_cap_text(settings_.max_response_bytes_)));
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(TransportError::request_failed("request abandoned"));
    if (rc != CURLE_OK) {
        // curl's texts name hosts and ports, never the proxy's user name or password.
        const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        return std::unexpected(failed(detail));
    }
    HttpResponse out{static_cast<std::uint16_t>(status), std::move(response.body), {}, std::move(reply_headers)};
    // Redirects are not followed; the target is handed to the caller. The string belongs to the
    // handle, so it is copied before the handle is freed.
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) out.redirect_url = location;
    return out;
}

}  // namespace orvane::net
