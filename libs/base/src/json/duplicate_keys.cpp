#include "base/json/duplicate_keys.hpp"

#include <cstddef>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::json {

namespace {

// Keeps the keys of each open object and stops at the first repeat.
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

}  // namespace

std::optional<std::string> duplicate_key_error(std::string_view text) {
    DuplicateKeyCheck check;
    if (nlohmann::json::sax_parse(text, &check)) return std::nullopt;
    return check.error;
}

}  // namespace orvane::json
