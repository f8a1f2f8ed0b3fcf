#pragma once

// How a value type is stored in the settings file. Each stored type specialises SettingCodec with
//   static std::optional<T> decode(const nlohmann::json& value);   // absent when it does not decode
//   static Result<void> encode(const T& value, nlohmann::json& out);
// defined in the .cpp of the type's owner, so JSON templates stay out of widely included headers.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace orvane::settings_store {

template <class T>
struct SettingCodec;

// A JSON boolean; neither the string "true" nor a number decodes.
template <>
struct SettingCodec<bool> {
    static std::optional<bool> decode(const nlohmann::json& value);
    static Result<void> encode(const bool& value, nlohmann::json& out);
};

// A JSON string, taken unchanged.
template <>
struct SettingCodec<std::string> {
    static std::optional<std::string> decode(const nlohmann::json& value);
    static Result<void> encode(const std::string& value, nlohmann::json& out);
};

// A JSON whole number from 0 to 255.
template <>
struct SettingCodec<std::uint8_t> {
    static std::optional<std::uint8_t> decode(const nlohmann::json& value);
    static Result<void> encode(const std::uint8_t& value, nlohmann::json& out);
};

// Any JSON value, handed over unchanged for its owner to decode.
template <>
struct SettingCodec<nlohmann::json> {
    static std::optional<nlohmann::json> decode(const nlohmann::json& value);
    static Result<void> encode(const nlohmann::json& value, nlohmann::json& out);
};

}  // namespace orvane::settings_store
