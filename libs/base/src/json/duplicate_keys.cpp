#include "base/json/duplicate_keys.hpp"

#include <cstddef>
#include <set>
#include <utility>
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

// Builds the tree as nlohmann's own parser does (the same values, placed the same way) and stops
// at the first repeated key: the object being filled is the set of its keys so far, so the check
// costs no second pass and no key sets of its own. A concrete handler, not the virtual
// interface, so the parser calls it directly. Over either tree: nlohmann's sorted one, or the one
// keeping members in text order.
template <class Json>
struct TreeRefusingDuplicates {
    using json = Json;
    using number_integer_t = typename json::number_integer_t;
    using number_unsigned_t = typename json::number_unsigned_t;
    using number_float_t = typename json::number_float_t;
    using string_t = typename json::string_t;
    using binary_t = typename json::binary_t;

    explicit TreeRefusingDuplicates(json& root) : root(root) {}

    json& root;
    std::vector<json*> open;  // the arrays and objects being filled, innermost last
    json* member = nullptr;   // the value of the key just read
    std::string error;

    template <class Value>
    json* place(Value&& value) {
        if (open.empty()) {
            root = json(std::forward<Value>(value));
            return &root;
        }
        if (open.back()->is_array()) {
            auto& elements = open.back()->template get_ref<typename json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member = json(std::forward<Value>(value));
        return member;
    }

    bool null() {
        place(nullptr);
        return true;
    }
    bool boolean(bool value) {
        place(value);
        return true;
    }
    bool number_integer(number_integer_t value) {
        place(value);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) {
        place(value);
        return true;
    }
    bool number_float(number_float_t value, const string_t&) {
        place(value);
        return true;
    }
    bool string(string_t& value) {
        place(value);
        return true;
    }
    bool binary(binary_t& value) {
        place(std::move(value));
        return true;
    }
    bool start_object(std::size_t) {
        open.push_back(place(json::value_t::object));
        return true;
    }
    bool key(string_t& key) {
        auto& members = open.back()->template get_ref<typename json::object_t&>();
        // The ordered tree's members have no try_emplace; its emplace looks the key up first.
        auto [slot, added] = [&] {
            if constexpr (requires { members.try_emplace(key); })
                return members.try_emplace(key);
            else
                return members.emplace(key, json());
        }();
        if (!added) {
            error = "duplicate field `" + key + "`";
            return false;
        }
        member = &slot->second;
        return true;
    }
    bool end_object() {
        open.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open.push_back(place(json::value_t::array));
        return true;
    }
    bool end_array() {
        open.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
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

std::expected<nlohmann::json, std::string> parse_tree_refusing_duplicates(std::string_view text) {
    nlohmann::json value;
    TreeRefusingDuplicates<nlohmann::json> tree(value);
    // The same call as the check above: the same lexer, so the same texts fail with the same words.
    if (!nlohmann::json::sax_parse(text, &tree)) return std::unexpected(std::move(tree.error));
    return value;
}

}  // namespace orvane::json
