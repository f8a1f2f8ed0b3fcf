/*
 * Turns timestamps written as text into whole Unix seconds, trying a plain integer first and an
 * RFC 3339 date second. The two cannot be confused, since the integer form allows nothing but
 * digits after a sign. Text that fits neither gives nothing.
 */
#include "quor_pallo_core/unix_time.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include "base/time_text.hpp"

namespace quor::core {

namespace {

std::optional<unsigned> digits_at(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> rfc3339_unix_seconds(std::string_view s) {
    auto year = digits_at(s, 0, 4);
    auto month = digits_at(s, 5, 2);
    auto day = digits_at(s, 8, 2);
    auto hour = digits_at(s, 11, 2);
    auto minute = digits_at(s, 14, 2);
    auto second = digits_at(s, 17, 2);
    // The digit tests stand first: once second is found the text has at least 19 characters, so
    // the indexes after them are in range.
    if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':') {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        // The fraction is read and dropped, but a '.' without digits is refused.
        if (at == start) return std::nullopt;
    }
    if (at >= s.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        auto oh = digits_at(s, at + 1, 2);
        auto om = digits_at(s, at + 4, 2);
        if (!oh || !om || s[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        // A zone ahead of UTC is subtracted at the end: "2024-01-01T02:00:00+02:00" has offset
        // 7200 and gives 1704067200.
        offset = (s[at] == '+' ? 1 : -1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    const std::int64_t days = orvane::days_from_civil(*year, *month, *day);
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

std::optional<std::int64_t> integer_unix_seconds(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // from_chars refuses a '+', so only a '-' is put back. A number too large for 64 bits gives
    // nothing.
    const std::string signed_text = (negative ? "-" : "") + std::string(digits);
    auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (error != std::errc()) return std::nullopt;
    // Larger values are read as milliseconds: 1700000000000 becomes 1700000000, while 1700000000
    // stays.
    return value > 10'000'000'000 ? value / 1000 : value;
}

std::optional<std::int64_t> timestamp_unix_seconds(std::string_view text) {
    if (auto integer = integer_unix_seconds(text)) return integer;
    return rfc3339_unix_seconds(text);
}

std::int64_t system_time_unix_seconds() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0.
    return std::max<std::int64_t>(seconds, 0);
}

}  // namespace quor::core
