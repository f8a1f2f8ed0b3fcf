#include <algorithm>

#include "base/json/record.hpp"
#include "base/utf8.hpp"
#include "orvane_account/wechat/wechat_login.hpp"

// The QR sign-in's pure pieces: the status reply, the image's media type, the session cookie, the
// poll interval and the data URL's base64. No network here, so they are fuzzed on their own.

namespace orvane::orvane_account::wechat {

struct StatusResponse {
    std::string status;
    std::optional<bool> can_exchange;
};
BOOST_DESCRIBE_STRUCT(StatusResponse, (), (status, can_exchange))
json::RecordSpec json_spec(const StatusResponse*) { return json::RecordSpec("StatusResponse").camel_case(); }

namespace {

std::unexpected<std::string> wechat_record_failure(std::string_view code) { return std::unexpected(std::string(code)); }

json::ReadOptions status_reply_limits() {
    json::ReadOptions options;
    options.limits.max_bytes = 1u << 20;
    options.limits.max_depth = 128;
    return options;
}

}  // namespace

AccountResult<std::string> qr_image_mime_type(const std::optional<std::string>& content_type) {
    if (!content_type) return wechat_record_failure(codes::kWeChatQrImageInvalid);
    for (char c : *content_type)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return wechat_record_failure(codes::kWeChatQrImageInvalid);
    const std::string_view type =
        utf8::trim_white_space(std::string_view(*content_type).substr(0, content_type->find(';')));
    if (type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp")
        return std::string(type);
    if (type == "image/jpg") return std::string("image/jpeg");
    return wechat_record_failure(codes::kWeChatQrImageInvalid);
}

AccountResult<std::string> find_session_cookie_pair(const std::vector<std::string>& set_cookie_values) {
    for (const std::string& value : set_cookie_values) {
        bool visible = true;
        for (char c : value) visible = visible && (c == '\t' || (c >= 0x21 && c <= 0x7E) || c == ' ');
        if (!visible) continue;
        const std::string_view pair = std::string_view(value).substr(0, value.find(';'));
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = pair.substr(0, eq);
        if (name != "better-auth.session_token" && name != "__Secure-better-auth.session_token") continue;
        if (eq + 1 == pair.size()) continue;
        return std::string(pair);
    }
    return wechat_record_failure(codes::kWeChatExchangeFailed);
}

std::string login_status(std::string_view status, std::optional<bool> can_exchange) {
    if (can_exchange == true) return "exchanging";
    if (status == "pending" || status == "scanned") return std::string(status);
    if (status == "confirmed") return "exchanging";
    if (status == "expired" || status == "consumed" || status == "not_found" || status == "invalid_token" ||
        status == "invalid_id_token")
        return "expired";
    return "failed";
}

std::uint64_t clamp_poll_interval(std::optional<std::uint64_t> seconds) {
    const std::uint64_t value = seconds.value_or(2);
    return std::clamp<std::uint64_t>(value, 1, 10);
}

std::string base64_standard(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                       (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

AccountResult<std::string> read_status_reply(std::string_view body) {
    auto read = json::from_text<StatusResponse>(utf8::trim_white_space(body), status_reply_limits());
    if (!read) return wechat_record_failure(codes::kWeChatUnavailable);
    return login_status(read->status, read->can_exchange);
}

}  // namespace orvane::orvane_account::wechat
