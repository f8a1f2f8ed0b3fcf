/*
 * Splits the callback's raw query at `&` and at the first `=`, decodes both sides as form data and
 * keeps only `code` and `state`; two more functions return fixed HTML for the browser. One bad
 * escape or a repeated `code` or `state` fails the whole query. An absent parameter is no error:
 * its optional stays empty, so the caller must test both. Lengths are not checked against
 * kMaxAuthCallbackValueBytes here.
 */
#include "orvane_account/auth_callback.hpp"

// The listener's pure parts: the callback's query string and the two pages the browser is shown.
// No sockets here, so the decoding is fuzzed on its own.

namespace orvane::orvane_account {
namespace {

// Takes both letter cases; 'B' gives 'B' - 'A' + 10 = 11. A non-digit gives -1, which no digit
// can, so the caller only tests the sign.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass whose output is never longer than its input, so the one reserve is enough. The decoded
// bytes are not checked as UTF-8, and "%00" yields a real NUL byte in the string.
std::expected<std::string, std::string> form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2 and fails at 0 + 2 >= 2, while
            // "%41" has size 3 and passes.
            if (i + 2 >= text.size()) return std::unexpected(std::string("bad escape"));
            const int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::unexpected(std::string("bad escape"));
            // "%2B" gives 2 * 16 + 11 = 43, a literal '+'. It goes straight to the output, so it
            // is not turned into a space.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::expected<OrvaneAuthCallbackQuery, std::string> decode_auth_callback_query(std::string_view query) {
    OrvaneAuthCallbackQuery out;
    std::size_t start = 0;
    // The last pair sets start to size + 1, which ends the loop. After a trailing `&` start equals
    // size, and the pass sees an empty pair that is skipped.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        // Decoding comes after splitting, so "%26" or "%3D" inside a value is data and not a
        // separator. A pair without `=` is all key with an empty value: "code" alone makes code
        // present but empty.
        auto key = form_decode(pair.substr(0, eq));
        auto value = form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // Tested before the name is looked at, so a bad escape in an unrelated parameter also
        // fails the query.
        if (!key || !value) return std::unexpected("invalid percent-encoding");
        std::optional<std::string>* slot = *key == "code" ? &out.code : *key == "state" ? &out.state : nullptr;
        if (!slot) continue;
        // Tests presence, not content: "code=&code=x" is a duplicate too. Names other than the two
        // were skipped above and may repeat.
        if (*slot) return std::unexpected("duplicate field `" + *key + "`");
        *slot = std::move(*value);
    }
    return out;
}

// Tells the user that required parameters are missing and to sign in again from Orvane. No request
// value is inserted, so nothing needs HTML escaping.
std::string auth_callback_failure_page() {
    return "<!doctype html>\n"
           "<html lang=\"zh-CN\">\n"
           "  <head><meta charset=\"utf-8\" /><title>Orvane 登录失败</title></head>\n"
           "  <body>Orvane 登录回调缺少必要参数，请回到 Orvane 重新登录。</body>\n"
           "</html>";
}

// Styles are inline and no script, image or font file is referenced, so the page needs no second
// request to render.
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

}  // namespace orvane::orvane_account
