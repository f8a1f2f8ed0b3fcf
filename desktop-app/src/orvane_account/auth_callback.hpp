#pragma once

// The way back from a browser sign-in: a loopback listener that `ensure_callback_url` starts on
// request and whose address ("http://localhost:<port>/orvane-auth/callback") the sign-in page
// redirects to. A callback carrying both `code` and `state` is handed to the pages (the page
// checks the state against its pending sign-in and exchanges the code), the main window is brought
// forward, and the browser is sent on to the success page.
//
// The listener is short-lived: it takes one complete callback, then serves only the success page
// the browser is sent on to (once, or for a minute at most) and stops; it also stops by itself 10
// minutes after the last `ensure_callback_url`, so no local page can raise the window or post
// callbacks long after a sign-in. Its address is cleared with the callback, and the next call
// binds a new one. It binds loopback addresses only, and serves only connections of the user it
// runs as (as the local API does): another user's are closed before anything is read. Codes and
// states are never logged.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvane::net {
class LoopbackHttpServer;
}

namespace orvane::orvane_account {

inline constexpr std::string_view kAuthCallbackEvent = "orvane-auth-callback";
inline constexpr std::string_view kAuthCallbackPath = "/orvane-auth/callback";
inline constexpr std::string_view kAuthSuccessPath = "/orvane-auth/success";
inline constexpr std::chrono::minutes kAuthCallbackIdleLimit{10};
// After its callback the listener waits this long at most for the browser to follow the redirect.
inline constexpr std::chrono::minutes kAuthSuccessPageWait{1};
// Values longer than this are no sign-in's code or state.
inline constexpr std::size_t kMaxAuthCallbackValueBytes = 2048;

struct AuthCallbackHooks {
    // Hands the two values to the pages ("orvane-auth-callback" with {"code", "state"}).
    std::function<void(const std::string& code, const std::string& state)> deliver;
    // Asks the window thread to show, un-minimize and focus the main window.
    std::function<void()> focus_main_window;
};

struct OrvaneAuthCallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
};
// The query string decoded as application/x-www-form-urlencoded; a parameter given twice, or an
// escape that does not decode, is an error.
std::expected<OrvaneAuthCallbackQuery, std::string> decode_auth_callback_query(std::string_view query);

std::string auth_callback_failure_page();
std::string auth_callback_success_page();

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

class OrvaneAuthCallbackState {
public:
    // `sweep_every`: how often the idle limit is looked at (a test drives `sweep` itself).
    explicit OrvaneAuthCallbackState(SteadyNow now = std::chrono::steady_clock::now,
                                     std::chrono::milliseconds sweep_every = std::chrono::seconds(5));
    ~OrvaneAuthCallbackState();
    OrvaneAuthCallbackState(const OrvaneAuthCallbackState&) = delete;
    OrvaneAuthCallbackState& operator=(const OrvaneAuthCallbackState&) = delete;

    void set_hooks(AuthCallbackHooks hooks);

    // The running listener's address, or a new listener's; each call restarts the idle limit.
    // Errors: "bind Orvane auth callback listener: <why>".
    std::expected<std::string, std::string> ensure_callback_url();
    // Stops the listener when it has served its callback and its success page (or waited for the
    // browser long enough), or the idle limit has passed.
    void sweep();
    std::optional<std::string> address() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    SteadyNow now_;
    std::mutex sweeper_mutex_;
    std::condition_variable sweeper_wake_;
    bool sweeper_stop_ = false;
    std::thread sweeper_;
};

}  // namespace orvane::orvane_account
