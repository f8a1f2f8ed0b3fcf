#pragma once

// Time stamps as the stores write them: UTC, RFC 3339, a numeric zero offset. Among texts made
// here, text order is time order, so a store can order rows by the text column alone.

#include <chrono>
#include <cstdint>
#include <string>

namespace orvane {

// "2026-12-19T07:04:05+00:00", or with the fewest of 3, 6 or 9 fraction digits that show every
// non-zero digit ("…05.120+00:00", "…05.000001+00:00"); never the letter Z.
std::string rfc3339_text(std::chrono::system_clock::time_point time);
std::string now_rfc3339();

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (month 1 to 12).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;

}  // namespace orvane
