#pragma once

// Field readers shared by the hand-written record conversions: absent or null optional fields
// give none, a wrong JSON type is an error naming the field.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "quor_pallo_core/hook_records.hpp"

namespace quor::core::fields {

inline std::string type_error(const char* field, const char* expected) {
    return std::string("invalid type for `") + field + "`: expected " + expected;
}

inline Result<std::string> required_text(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return orvane::fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return orvane::fail(type_error(key, "a string"));
    return it->get<std::string>();
}

inline Result<std::optional<std::string>> optional_text(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return orvane::fail(type_error(key, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

inline Result<std::optional<double>> optional_f64(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<double>{};
    if (!it->is_number()) return orvane::fail(type_error(key, "f64"));
    return std::optional<double>(it->get<double>());
}

inline Result<std::optional<std::int64_t>> optional_i64(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<std::int64_t>{};
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return orvane::fail(type_error(key, "i64"));
        }
        return std::optional<std::int64_t>(static_cast<std::int64_t>(it->get<std::uint64_t>()));
    }
    if (!it->is_number_integer()) return orvane::fail(type_error(key, "i64"));
    return std::optional<std::int64_t>(it->get<std::int64_t>());
}

template <class T>
Result<std::optional<T>> optional_unsigned(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<T>{};
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
        return orvane::fail(type_error(key, "an unsigned integer"));
    }
    return std::optional<T>(static_cast<T>(it->get<std::uint64_t>()));
}

inline Result<bool> flag(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (!it->is_boolean()) return orvane::fail(type_error(key, "a boolean"));
    return it->get<bool>();
}

}  // namespace quor::core::fields
