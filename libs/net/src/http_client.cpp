#include "net/http_client.hpp"

#include <curl/curl.h>

#include <memory>

#include "net/tls_trust.hpp"

namespace orvane::net {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_curl_global() { static CurlGlobal global; }

struct BodySink {
    std::string body;
    std::size_t cap = 0;  // 0: no cap
    bool over_cap = false;
};

int ask_abandoned(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abandoned = static_cast<const Abandoned*>(user);
    return (*abandoned)() ? 1 : 0;  // non-zero: curl ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    if (sink->cap != 0 && sink->body.size() + n > sink->cap) {
        sink->over_cap = true;
        return 0;  // curl ends the transfer with a write error
    }
    sink->body.append(data, n);
    return n;
}

}  // namespace

std::expected<void, std::string> HttpClientBuilder::set_proxy_url(std::string url) {
    ensure_curl_global();
    // The same parser curl applies to a proxy string: a missing scheme means http.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    const CURLUcode rc =
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
    proxy_url_ = std::move(url);
    return {};
}

std::string body_for_error(std::string_view body) {
    if (body.size() <= kErrorBodyBytes) return std::string(body);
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

std::expected<HttpResponse, TransportError> HttpClient::perform(const std::string& url, const std::string* content_type,
                                                                const std::string* body,
                                                                const Abandoned& abandoned) const {
    ensure_curl_global();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::unexpected(TransportError::request_failed("curl_easy_init failed"));
    CURL* h = curl.get();
    BodySink response{.body = {}, .cap = settings_.max_response_bytes_, .over_cap = false};
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout_.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout_.count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (abandoned) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ask_abandoned);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &abandoned);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (auto ca = extra_ca_file()) curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
    switch (settings_.proxy_mode_) {
        case HttpClientBuilder::ProxyMode::none:
            curl_easy_setopt(h, CURLOPT_PROXY, "");  // also ignores the proxy variables
            break;
        case HttpClientBuilder::ProxyMode::system: break;
        case HttpClientBuilder::ProxyMode::explicit_:
            curl_easy_setopt(h, CURLOPT_PROXY, settings_.proxy_url_ ? settings_.proxy_url_->c_str() : "");
            curl_easy_setopt(h, CURLOPT_NOPROXY, "");
            break;
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    const auto add_header = [&](const std::string& line) {
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    if (settings_.bearer_) add_header("Authorization: Bearer " + *settings_.bearer_);
    if (body) {
        add_header("Content-Type: " + *content_type);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode rc = curl_easy_perform(h);
    if (response.over_cap) {
        return std::unexpected(TransportError::request_failed(
            "reply body larger than " + std::to_string(settings_.max_response_bytes_) + " bytes"));
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(TransportError::request_failed("request abandoned"));
    if (rc != CURLE_OK) {
        // curl's texts name hosts and ports, never the proxy's user name or password.
        const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        return std::unexpected(TransportError::request_failed(detail));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    HttpResponse out{static_cast<std::uint16_t>(status), std::move(response.body), {}};
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) out.redirect_url = location;
    return out;
}

}  // namespace orvane::net
