// Fuzz target for the readers of outside text of the account's other ways in: the browser
// callback's query string, the QR sign-in's status reply and session cookies, and the usage reply.
// Every input must be refused or read without fault, and what is read must keep its rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_account/account_flows.hpp"
#include "orvane_account/auth_callback.hpp"
#include "orvane_account/wechat/wechat_login.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::orvane_account;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto query = decode_auth_callback_query(text)) {
        // Decoding never grows a value beyond its encoded form.
        if (query->code && query->code->size() > text.size()) std::abort();
        if (query->state && query->state->size() > text.size()) std::abort();
    }

    if (auto status = wechat::read_status_reply(text)) {
        const std::string& s = *status;
        if (s != "pending" && s != "scanned" && s != "exchanging" && s != "expired" && s != "failed") std::abort();
    }
    std::vector<std::string> cookies;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        cookies.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (auto pair = wechat::find_session_cookie_pair(cookies)) {
        if (pair->find(';') != std::string::npos || pair->find('=') == std::string::npos) std::abort();
    }
    (void)wechat::qr_image_mime_type(std::string(text));

    if (auto usage = read_usage_summary(text)) {
        if (usage->version != 2 || usage->quota.used_units > usage->quota.limit_units ||
            usage->quota.remaining_units != usage->quota.limit_units - usage->quota.used_units)
            std::abort();
    }
    return 0;
}
