#pragma once

// Sign-in by scanning a QR code with WeChat. The account server runs the WeChat side; the program
// opens an attempt (downloading the QR image itself, from the one allowed https host, at most
// 2 MiB), polls it when the page asks, and once the server says the code is confirmed turns the
// attempt into a session: exchange (its reply's session cookie read raw), get-session with that
// cookie, store. At most one attempt exists; a generation counter lets a create, a cancel and a
// late poll tell whether the attempt they hold is still the current one.
//
// The state's lock is held only for its own bookkeeping: never across a request, and never across
// the secret store's write. The calls block: run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "net/http_client.hpp"
#include "orvane_account/account_client.hpp"

namespace orvane::orvane_account::wechat {

namespace codes {
inline constexpr std::string_view kWeChatUnavailable = "WECHAT_UNAVAILABLE";
inline constexpr std::string_view kWeChatExchangeFailed = "WECHAT_EXCHANGE_FAILED";
inline constexpr std::string_view kWeChatQrImageInvalid = "WECHAT_QR_IMAGE_INVALID";
inline constexpr std::string_view kWeChatAttemptExpired = "WECHAT_ATTEMPT_EXPIRED";
inline constexpr std::string_view kWeChatExchanging = "WECHAT_EXCHANGING";  // never reaches the page
}  // namespace codes

// The host of WeChat's public QR image service, the only one an image is fetched from.
inline constexpr std::string_view kWeChatQrImageHost = "open.weixin.qq.com";
inline constexpr std::size_t kMaxQrImageBytes = 2u << 20;

struct WeChatQrLoginAttempt {
    std::string attempt_id;
    std::string exchange_token;  // never given to the page, never logged
    std::uint64_t generation = 0;
    bool exchanging = false;
};

class WeChatQrLoginState {
public:
    // Raises the generation, drops any attempt; the new generation.
    std::uint64_t begin_attempt();
    // Holds `attempt` only when no create or cancel came in since `generation` was handed out.
    bool install_attempt(std::uint64_t generation, WeChatQrLoginAttempt attempt);
    AccountResult<WeChatQrLoginAttempt> attempt_snapshot(std::string_view attempt_id) const;
    AccountResult<WeChatQrLoginAttempt> claim_for_exchange(std::string_view attempt_id);
    // Whether `copy` is still the held attempt, of the current generation, being exchanged.
    bool is_current_exchange(const WeChatQrLoginAttempt& copy) const;
    void clear_if_current(const WeChatQrLoginAttempt& copy);
    void cancel();

    std::uint64_t generation() const;
    std::optional<WeChatQrLoginAttempt> held() const;

private:
    bool current_locked(const WeChatQrLoginAttempt& copy) const;
    mutable std::mutex mutex_;
    std::optional<WeChatQrLoginAttempt> attempt_;
    std::uint64_t generation_ = 0;
};

struct WeChatOptions {
    std::string qr_image_host = std::string(kWeChatQrImageHost);
    std::chrono::milliseconds deadline{20'000};
};

struct WeChatQrLoginCreateResult {
    std::string attempt_id;
    std::string qr_image_data_url;
    std::string expires_at;
    std::uint64_t poll_interval_seconds = 2;
    std::string status = "pending";
};

struct WeChatQrLoginPollResult {
    std::string status;  // pending, scanned, exchanging, expired, failed
    std::optional<OrvaneAccountProjection> account;
};

AccountResult<WeChatQrLoginCreateResult> create_wechat_qr_login(WeChatQrLoginState& state,
                                                                const WeChatOptions& options = {});
// A poll that completes the sign-in returns the account; the caller emits the change event.
AccountResult<WeChatQrLoginPollResult> poll_wechat_qr_login(WeChatQrLoginState& state, OrvaneAccountState& account,
                                                            std::string_view attempt_id,
                                                            const WeChatOptions& options = {});

// The results as compact JSON text, members in the order above and an absent account as null.
std::string write_create_result_text(const WeChatQrLoginCreateResult& result);
std::string write_poll_result_text(const WeChatQrLoginPollResult& result);
// The command replies: the same values as trees. A tree keeps its members sorted by key, so only
// the written text holds the order; the page reads the reply by member name.
nlohmann::json create_result_json(const WeChatQrLoginCreateResult& result);
nlohmann::json poll_result_json(const WeChatQrLoginPollResult& result);

// The pieces, for their tables of cases.
bool is_allowed_wechat_qr_url(std::string_view url, std::string_view allowed_host);
AccountResult<std::string> qr_image_mime_type(const std::optional<std::string>& content_type);
AccountResult<std::string> find_session_cookie_pair(const std::vector<std::string>& set_cookie_values);
std::string login_status(std::string_view status, std::optional<bool> can_exchange);
std::uint64_t clamp_poll_interval(std::optional<std::uint64_t> seconds);
std::string base64_standard(std::string_view bytes);
// The status reply read as the page's status ("pending", ...); "WECHAT_UNAVAILABLE" when unreadable.
AccountResult<std::string> read_status_reply(std::string_view body);

}  // namespace orvane::orvane_account::wechat
