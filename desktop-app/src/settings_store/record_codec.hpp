#pragma once

// A settings codec for any type the record engine reads and writes (a described record, a list
// of them, an enumeration). A record's owner gives its key type one line in its own .cpp:
//
//     template <> struct orvane::settings_store::SettingCodec<PolishConfig>
//         : orvane::settings_store::RecordCodec<PolishConfig> {};
//
// A value that fails to decode anywhere (one bad element of a list included) reads as absent.

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "settings_store/setting_codec.hpp"

namespace orvane::settings_store {

template <class T>
struct RecordCodec {
    static std::optional<T> decode(const nlohmann::json& value) {
        auto read = json::from_value<T>(value);
        if (!read) return std::nullopt;
        return std::move(*read);
    }
    static Result<void> encode(const T& value, nlohmann::json& out) {
        out = json::to_value(value);
        return {};
    }
};

}  // namespace orvane::settings_store
