#pragma once

// A check for JSON text that names a key twice in one object. nlohmann's tree keeps the last of
// two equal keys silently; readers that must refuse such text run this first.

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::json {

namespace detail {
struct DuplicateKeyCheck : nlohmann::json_sax<nlohmann::json> {
    std::vector<std::set<std::string>> objects;
    std::string error;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        objects.emplace_back();
        return true;
    }
    bool key(string_t& key) override {
        if (!objects.back().insert(key).second) {
            error = "duplicate field `" + key + "`";
            return false;
        }
        return true;
    }
    bool end_object() override {
        objects.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }
};
}  // namespace detail

// None when the text is well-formed JSON with no repeated key in any object; otherwise
// "duplicate field `<key>`" for the first repeat, or nlohmann's text for malformed JSON.
inline std::optional<std::string> duplicate_key_error(std::string_view text) {
    detail::DuplicateKeyCheck check;
    if (nlohmann::json::sax_parse(text, &check)) return std::nullopt;
    return check.error;
}

}  // namespace orvane::json
