#include "orvane_account/auth_callback.hpp"

#include "base/logging.hpp"
#include "net/loopback_http_server.hpp"

namespace orvane::orvane_account {

namespace {

constexpr const char* kAuthCallbackLog = "app_lib::orvane_auth_callback";

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::expected<std::string, std::string> form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size()) return std::unexpected(std::string("bad escape"));
            const int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::unexpected(std::string("bad escape"));
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool plausible_callback_value(const std::string& value) {
    if (value.size() > kMaxAuthCallbackValueBytes) return false;
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

net::HttpServerResponse html_page(std::string body) {
    return net::HttpServerResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body), false};
}

}  // namespace

std::expected<OrvaneAuthCallbackQuery, std::string> decode_auth_callback_query(std::string_view query) {
    OrvaneAuthCallbackQuery out;
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        auto key = form_decode(pair.substr(0, eq));
        auto value = form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!key || !value) return std::unexpected("invalid percent-encoding");
        std::optional<std::string>* slot = *key == "code" ? &out.code : *key == "state" ? &out.state : nullptr;
        if (!slot) continue;
        if (*slot) return std::unexpected("duplicate field `" + *key + "`");
        *slot = std::move(*value);
    }
    return out;
}

std::string auth_callback_failure_page() {
    return "<!doctype html>\n"
           "<html lang=\"zh-CN\">\n"
           "  <head><meta charset=\"utf-8\" /><title>Orvane 登录失败</title></head>\n"
           "  <body>Orvane 登录回调缺少必要参数，请回到 Orvane 重新登录。</body>\n"
           "</html>";
}

std::string auth_callback_success_page() {
    return "<!doctype html>\n"
           "<html lang=\"zh-CN\">\n"
           "  <head>\n"
           "    <meta charset=\"utf-8\" />\n"
           "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
           "    <title>Orvane 登录完成</title>\n"
           "    <style>\n"
           "      :root { color-scheme: light; }\n"
           "      * { box-sizing: border-box; }\n"
           "      body {\n"
           "        margin: 0;\n"
           "        min-height: 100vh;\n"
           "        display: grid;\n"
           "        place-items: center;\n"
           "        padding: 24px;\n"
           "        font: 16px -apple-system, BlinkMacSystemFont, \"Segoe UI\", sans-serif;\n"
           "        background:\n"
           "          radial-gradient(circle at top left, rgba(20, 184, 166, 0.16), transparent 32rem),\n"
           "          linear-gradient(180deg, #f8fafc 0%, #eef2f7 100%);\n"
           "        color: #111827;\n"
           "      }\n"
           "      main {\n"
           "        width: min(440px, 100%);\n"
           "        padding: 40px 36px;\n"
           "        border: 1px solid rgba(148, 163, 184, 0.24);\n"
           "        border-radius: 18px;\n"
           "        background: rgba(255, 255, 255, 0.92);\n"
           "        box-shadow: 0 24px 70px rgba(15, 23, 42, 0.12);\n"
           "        text-align: center;\n"
           "      }\n"
           "      .mark {\n"
           "        width: 44px;\n"
           "        height: 44px;\n"
           "        display: grid;\n"
           "        place-items: center;\n"
           "        margin: 0 auto 20px;\n"
           "        border-radius: 999px;\n"
           "        background: #14b8a6;\n"
           "        color: #fff;\n"
           "        font-size: 24px;\n"
           "        font-weight: 700;\n"
           "      }\n"
           "      h1 { margin: 0 0 12px; font-size: 24px; font-weight: 700; letter-spacing: 0; }\n"
           "      p { margin: 0; color: #64748b; line-height: 1.6; }\n"
           "    </style>\n"
           "  </head>\n"
           "  <body>\n"
           "    <main>\n"
           "      <div class=\"mark\">✓</div>\n"
           "      <h1>Orvane 登录完成</h1>\n"
           "      <p>正在回到 Orvane，你可以继续使用。</p>\n"
           "    </main>\n"
           "  </body>\n"
           "</html>";
}

// What the listener's handler and the state share: the handler may outlive neither.
struct OrvaneAuthCallbackState::Shared {
    std::mutex mutex;  // never held across a bind, a wait or a hook
    AuthCallbackHooks hooks;
    std::unique_ptr<net::LoopbackHttpServer> server;
    std::optional<std::string> address;
    std::chrono::steady_clock::time_point last_ensure{};
    bool served = false;  // one complete callback came in; the listener is ending

    std::optional<net::HttpServerResponse> handle(const net::HttpServerRequest& request) {
        const std::string_view target = request.target;
        const std::size_t question = target.find('?');
        const std::string_view path = target.substr(0, question);
        const bool readable = request.method == "GET" || request.method == "HEAD";
        if (path == kAuthSuccessPath) {
            if (!readable) return net::http_method_not_allowed();
            return html_page(auth_callback_success_page());
        }
        if (path != kAuthCallbackPath) return std::nullopt;
        if (!readable) return net::http_method_not_allowed();
        auto query = decode_auth_callback_query(question == std::string_view::npos ? std::string_view()
                                                                                   : target.substr(question + 1));
        if (!query) return net::http_bad_request("Failed to deserialize query string: " + query.error());
        if (!query->code || !query->state || !plausible_callback_value(*query->code) ||
            !plausible_callback_value(*query->state))
            return html_page(auth_callback_failure_page());
        AuthCallbackHooks hooks;
        {
            std::lock_guard lock(mutex);
            if (served) return html_page(auth_callback_failure_page());  // one callback per listener
            served = true;
            address.reset();
            hooks = this->hooks;
        }
        if (hooks.deliver) hooks.deliver(*query->code, *query->state);
        if (hooks.focus_main_window) hooks.focus_main_window();
        net::HttpServerResponse redirect{303, {{"Location", std::string(kAuthSuccessPath)}}, "", true};
        return redirect;
    }
};

OrvaneAuthCallbackState::OrvaneAuthCallbackState(SteadyNow now, std::chrono::milliseconds sweep_every)
    : shared_(std::make_shared<Shared>()), now_(std::move(now)) {
    sweeper_ = std::thread([this, sweep_every] {
        std::unique_lock lock(sweeper_mutex_);
        while (!sweeper_wake_.wait_for(lock, sweep_every, [this] { return sweeper_stop_; })) {
            lock.unlock();
            sweep();
            lock.lock();
        }
    });
}

OrvaneAuthCallbackState::~OrvaneAuthCallbackState() {
    {
        std::lock_guard lock(sweeper_mutex_);
        sweeper_stop_ = true;
    }
    sweeper_wake_.notify_all();
    sweeper_.join();
    std::unique_ptr<net::LoopbackHttpServer> server;
    {
        std::lock_guard lock(shared_->mutex);
        server = std::move(shared_->server);
    }
}

void OrvaneAuthCallbackState::set_hooks(AuthCallbackHooks hooks) {
    std::lock_guard lock(shared_->mutex);
    shared_->hooks = std::move(hooks);
}

std::expected<std::string, std::string> OrvaneAuthCallbackState::ensure_callback_url() {
    sweep();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->address) {
            shared_->last_ensure = now_();
            return *shared_->address;
        }
    }
    std::weak_ptr<Shared> weak = shared_;
    auto started = net::LoopbackHttpServer::start(
        "localhost", [weak](const net::HttpServerRequest& request) -> std::optional<net::HttpServerResponse> {
            auto shared = weak.lock();
            if (!shared) return net::http_not_found();
            return shared->handle(request);
        });
    if (!started) return std::unexpected("bind Orvane auth callback listener: " + started.error());
    std::string url = "http://localhost:" + std::to_string((*started)->port()) + std::string(kAuthCallbackPath);
    std::unique_ptr<net::LoopbackHttpServer> replaced;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->address) {
            // Another call bound meanwhile: keep its listener, drop ours.
            shared_->last_ensure = now_();
            replaced = std::move(*started);
            url = *shared_->address;
        } else {
            replaced = std::move(shared_->server);
            shared_->server = std::move(*started);
            shared_->address = url;
            shared_->served = false;
            shared_->last_ensure = now_();
        }
    }
    ORVANE_LOG_INFO(kAuthCallbackLog, "[OrvaneAuth] callback server listening at {}", url);
    return url;
}

void OrvaneAuthCallbackState::sweep() {
    std::unique_ptr<net::LoopbackHttpServer> ended;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->server) return;
        const bool idle = now_() - shared_->last_ensure >= kAuthCallbackIdleLimit;
        if (!idle && !shared_->served && !shared_->server->stopped()) return;
        ended = std::move(shared_->server);
        shared_->address.reset();
        if (idle)
            ORVANE_LOG_INFO(kAuthCallbackLog, "[OrvaneAuth] callback server stopped after {} idle minutes",
                            kAuthCallbackIdleLimit.count());
    }
    // Joined outside the lock: the handler may be waiting for it.
}

std::optional<std::string> OrvaneAuthCallbackState::address() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->address;
}

}  // namespace orvane::orvane_account
