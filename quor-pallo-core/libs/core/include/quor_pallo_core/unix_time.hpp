#pragma once

// Moments as the agents' logs write them, read as whole Unix seconds.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quor::core {

// "2025-01-01T12:00:00.250Z" or with a numeric offset ("+08:00"); a space or a lower-case "t"
// may stand between date and time. None for anything else.
std::optional<std::int64_t> rfc3339_unix_seconds(std::string_view text);
// An optional sign and decimal digits, untrimmed, in the signed 64-bit range; a value above
// 10,000,000,000 counts as milliseconds. None for anything else, an empty text or a lone sign.
std::optional<std::int64_t> integer_unix_seconds(std::string_view text);
// The integer form, else the RFC 3339 form.
std::optional<std::int64_t> timestamp_unix_seconds(std::string_view text);
// The wall clock now; 0 before 1970.
std::int64_t system_time_unix_seconds();

}  // namespace quor::core
