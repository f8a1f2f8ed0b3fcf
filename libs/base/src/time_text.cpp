/*
 * Converts calendar dates to day numbers and clock times to RFC 3339 text in UTC.
 */
#include "base/time_text.hpp"

#include <cstdio>
#include <ctime>

namespace orvane {

// Counts years from March, so a leap day falls at the end of its year, and groups them into eras
// of 400 years, or 146097 days. For 1970-01-01 the year becomes 1969, era 4, with day 135080 in
// the era: 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string rfc3339_text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds down even before 1970, so the nanoseconds left over are never negative.
    const auto whole = floor<seconds>(time);
    const auto nanos = duration_cast<nanoseconds>(time - whole).count();
    const std::time_t seconds_since_epoch = system_clock::to_time_t(whole);
    std::tm utc{};
    gmtime_r(&seconds_since_epoch, &utc);
    char text[48];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                               utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (nanos != 0) {
        // Uses the shortest of 3, 6 or 9 digits that loses nothing: half a second gives .500, 1500
        // microseconds give .001500.
        if (nanos % 1'000'000 == 0) {
            length += std::snprintf(text + length, sizeof text - length, ".%03lld",
                                    static_cast<long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            length +=
                std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(nanos / 1'000));
        } else {
            length += std::snprintf(text + length, sizeof text - length, ".%09lld", static_cast<long long>(nanos));
        }
    }
    std::snprintf(text + length, sizeof text - length, "+00:00");
    return text;
}

std::string now_rfc3339() { return rfc3339_text(std::chrono::system_clock::now()); }

}  // namespace orvane
