/*
 * Pins the text form of UTC times: a fraction of zero, three, six or nine digits, then +00:00.
 * Fixed times are compared with literal texts, the current time by its shape alone, and a rising
 * list of times shows that plain string comparison keeps their order.
 */
#include "base/time_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using std::chrono::sys_days;
using namespace std::chrono;

TEST(TimeText, WritesUtcWithTheFewestFractionDigitsAndANumericOffset) {
    const auto base = sys_days{year{2026} / 12 / 19} + hours{7} + minutes{4} + seconds{5};
    const std::pair<system_clock::duration, const char*> rows[] = {
        {nanoseconds{0}, "2026-12-19T07:04:05+00:00"},
        {milliseconds{120}, "2026-12-19T07:04:05.120+00:00"},
        {microseconds{1}, "2026-12-19T07:04:05.000001+00:00"},
        {microseconds{123456}, "2026-12-19T07:04:05.123456+00:00"},
        {milliseconds{250}, "2026-12-19T07:04:05.250+00:00"},
        {microseconds{250100}, "2026-12-19T07:04:05.250100+00:00"},
    };
    for (const auto& [fraction, expected] : rows) {
        EXPECT_EQ(orvane::rfc3339_text(time_point_cast<system_clock::duration>(base + fraction)), expected);
    }
    // Nanoseconds where the clock has them.
    if constexpr (std::ratio_less_equal_v<system_clock::period, std::nano>) {
        // The cast is needed even where this branch is discarded: outside a template it must still
        // compile, and a coarser clock takes no nanoseconds implicitly.
        EXPECT_EQ(orvane::rfc3339_text(time_point_cast<system_clock::duration>(base + nanoseconds{7})),
                  "2026-12-19T07:04:05.000000007+00:00");
        EXPECT_EQ(orvane::rfc3339_text(time_point_cast<system_clock::duration>(base + nanoseconds{123456789})),
                  "2026-12-19T07:04:05.123456789+00:00");
    }
}

// The time a migrated row takes when its own is unreadable: now, in the same form.
TEST(TimeText, NowIsUtcWithTAndANumericOffset) {
    const std::string now = orvane::now_rfc3339();
    // Stops the test on a short text, since the index and the unsigned subtraction below rely on
    // 19 characters of date and time plus 6 of offset.
    ASSERT_GE(now.size(), 25u);
    EXPECT_EQ(now[10], 'T');
    EXPECT_TRUE(now.ends_with("+00:00")) << now;
    EXPECT_EQ(now.find('Z'), std::string::npos) << now;
    const auto digits = now.size() - 25;  // the fraction with its dot, if any
    EXPECT_TRUE(digits == 0 || digits == 4 || digits == 7 || digits == 10) << now;
}

TEST(TimeText, TextOrderIsTimeOrder) {
    const auto base = sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59};
    std::vector<system_clock::time_point> times;
    for (auto step : {microseconds{0}, microseconds{1}, microseconds{10}, microseconds{500000}, microseconds{500001},
                      microseconds{999999}, microseconds{1000000}, microseconds{1000001}}) {
        times.push_back(time_point_cast<system_clock::duration>(base + step));
    }
    std::vector<std::string> texts;
    for (auto time : times) texts.push_back(orvane::rfc3339_text(time));
    // Mixed fraction lengths still sort because '+' comes before '.' and the digits in ASCII:
    // "59+00:00" precedes "59.000001", and ".500+" precedes ".500001".
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
    EXPECT_EQ(texts.back(), "2000-01-01T00:00:00.000001+00:00");
}

}  // namespace
