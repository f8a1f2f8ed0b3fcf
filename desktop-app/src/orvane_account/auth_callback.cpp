#include "orvane_account/auth_callback.hpp"

#include <set>

#include "base/logging.hpp"
#include "net/loopback_http_server.hpp"
#include "platform/loopback_socket_owner.hpp"

namespace orvane::orvane_account {

namespace {

constexpr const char* kAuthCallbackLog = "app_lib::orvane_auth_callback";

bool plausible_callback_value(const std::string& value) {
    if (value.size() > kMaxAuthCallbackValueBytes) return false;
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

net::LoopbackHttpResponse html_page(std::string body) {
    return net::LoopbackHttpResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body), false};
}

}  // namespace

// What the listener's handler and the state share: the handler may outlive neither.
struct OrvaneAuthCallbackState::Shared {
    std::mutex mutex;  // never held across a bind, a wait or a hook
    AuthCallbackHooks hooks;
    std::unique_ptr<net::LoopbackHttpServer> server;
    std::optional<std::string> address;
    std::chrono::steady_clock::time_point last_ensure{};
    bool served = false;  // one complete callback came in; the listener is ending
    std::chrono::steady_clock::time_point served_at{};
    SteadyNow now;
    // Only this user's programs (the browser the sign-in opened) may answer: another local user
    // could otherwise post a callback of their own or raise the window.
    std::shared_ptr<platform::LoopbackSocketOwner> owners = platform::make_loopback_socket_owner();
    std::uint32_t own_uid = platform::own_user_id();
    std::set<std::int64_t> refusals_logged;

    explicit Shared(SteadyNow clock) : now(std::move(clock)) {}

    bool admit(const net::LoopbackHttpPeer& peer) {
        // Looked up as 127.0.0.1:<peer port>: a peer on another loopback address may hold the port
        // of one of our own connections there, so it has no owner we can tell.
        std::int64_t owner = -1;  // unknown
        if (peer.peer_address == 0x7f000001) {
            if (auto uid = owners->owner_uid(peer.server_port, peer.peer_port)) owner = *uid;
        }
        if (owner == static_cast<std::int64_t>(own_uid)) return true;
        std::lock_guard lock(mutex);
        if (refusals_logged.insert(owner).second) {
            ORVANE_LOG_WARN(kAuthCallbackLog, "[OrvaneAuth] refused a callback connection of {}",
                            owner >= 0 ? "another user uid=" + std::to_string(owner) : std::string("an unknown owner"));
        }
        return false;
    }

    std::optional<net::LoopbackHttpResponse> handle(const net::LoopbackHttpRequest& request) {
        const std::string_view target = request.target;
        const std::size_t question = target.find('?');
        const std::string_view path = target.substr(0, question);
        const bool readable = request.method == "GET" || request.method == "HEAD";
        if (path == kAuthSuccessPath) {
            if (!readable) return net::http_method_not_allowed();
            net::LoopbackHttpResponse page = html_page(auth_callback_success_page());
            // The browser came on from the callback's redirect: the listener's work is done.
            std::lock_guard lock(mutex);
            page.close_listener = served && request.method == "GET";
            return page;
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
            served_at = now();
            address.reset();
            hooks = this->hooks;
        }
        if (hooks.deliver) hooks.deliver(*query->code, *query->state);
        if (hooks.focus_main_window) hooks.focus_main_window();
        // The listener stays up for the success page the browser is sent on to.
        net::LoopbackHttpResponse redirect{303, {{"Location", std::string(kAuthSuccessPath)}}, "", false};
        return redirect;
    }
};

OrvaneAuthCallbackState::OrvaneAuthCallbackState(SteadyNow now, std::chrono::milliseconds sweep_every)
    : shared_(std::make_shared<Shared>(now)), now_(std::move(now)) {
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
        "localhost",
        [weak](const net::LoopbackHttpRequest& request) -> std::optional<net::LoopbackHttpResponse> {
            auto shared = weak.lock();
            if (!shared) return net::http_not_found();
            return shared->handle(request);
        },
        [weak](const net::LoopbackHttpPeer& peer) {
            auto shared = weak.lock();
            return shared && shared->admit(peer);
        },
        // The listener is dropped at the next ask, which binds a new one.
        [](const std::string& error) {
            ORVANE_LOG_WARN(kAuthCallbackLog, "[OrvaneAuth] callback server stopped: {}", error);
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
        const auto at = now_();
        const bool idle = at - shared_->last_ensure >= kAuthCallbackIdleLimit;
        const bool done = shared_->served && at - shared_->served_at >= kAuthSuccessPageWait;
        if (!idle && !done && !shared_->server->stopped()) return;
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
