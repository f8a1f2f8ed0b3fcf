/*
 * Text helpers shared by the voice providers: trimming, case and word normalisation, a JSON depth
 * check, header value checks and base64. They keep no state between calls. The Unicode-aware
 * functions test for valid UTF-8 first and fall back to ASCII trimming or an unchanged copy.
 * trim_ascii returns a view into its argument, which must outlive the result.
 */
#include "quor_voice_provider/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/json/text.hpp"
#include "base/utf8.hpp"

namespace quor::voice {

std::string_view trim_ascii(std::string_view text) noexcept {
    constexpr std::string_view ws = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(ws);
    // Empty or all-blank text ends here; substr would otherwise throw out of a noexcept function.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

std::string_view trim_unicode(std::string_view text) noexcept {
    if (!orvane::utf8::is_valid(text)) return trim_ascii(text);
    return orvane::utf8::trim_white_space(text);
}

bool json_nests_deeper_than(std::string_view text, std::size_t limit) noexcept {
    return orvane::json::nests_deeper_than(text, limit);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Letters and digits are case-folded, and each run of anything else between them becomes one
// space: "Hello,  World!" gives "hello world".
std::string comparable_words(std::string_view text) {
    if (!orvane::utf8::is_valid(text)) return std::string(text);
    std::string out;
    bool gap = false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 cp = 0;
        // U8_NEXT moves i past the whole code point, which is why the loop header has no
        // increment.
        U8_NEXT(bytes, i, length, cp);
        if (cp < 0 || !u_isalnum(cp)) {
            // The gap is only noted here and written before the next letter or digit, so no space
            // appears at either end.
            gap = !out.empty();
            continue;
        }
        if (gap) out.push_back(' ');
        gap = false;
        const UChar32 folded = u_foldCase(cp, U_FOLD_CASE_DEFAULT);
        char encoded[U8_MAX_LENGTH];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(encoded, n, folded);
        out.append(encoded, static_cast<std::size_t>(n));
    }
    return out;
}

bool is_valid_header_value(std::string_view value) noexcept {
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\t') continue;
        // CR and LF are refused, so a value cannot end its header line early. Bytes from 128 up
        // pass, as does an empty value.
        if (b < 32 || b == 127) return false;
    }
    return true;
}

std::string base64_encode(std::string_view data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = data.size() - i;
    // Eight bits fill two characters, the second padded with zero bits: "M" gives "TQ==".
    if (rest == 1) {
        const std::uint32_t v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace quor::voice
