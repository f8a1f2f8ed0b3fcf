#include "settings_store/json_text.hpp"

#include <cmath>

#include "base/json/document.hpp"
#include "base/json/record.hpp"
#include "base/json/text.hpp"

namespace orvane::settings_store {
namespace {

void write_string(std::string& out, std::string_view text) { json::append_json_string(out, text); }

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void write_value(std::string& out, const nlohmann::json& value, int level) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: out += "null"; break;
        case T::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case T::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
        case T::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
        case T::number_float: {
            double number = value.get<double>();
            if (std::isfinite(number)) {
                json::append_double(out, number);
            } else {
                out += "null";
            }
            break;
        }
        case T::string: write_string(out, value.get_ref<const std::string&>()); break;
        case T::array: {
            const auto& items = value.get_ref<const nlohmann::json::array_t&>();
            if (items.empty()) {
                out += "[]";
                break;
            }
            out += "[\n";
            for (std::size_t i = 0; i < items.size(); ++i) {
                indent(out, level + 1);
                write_value(out, items[i], level + 1);
                out += i + 1 < items.size() ? ",\n" : "\n";
            }
            indent(out, level);
            out.push_back(']');
            break;
        }
        case T::object: {
            // The tree's object map is ordered by std::string comparison, which compares bytes
            // as unsigned values: exactly the byte order of the names.
            const auto& members = value.get_ref<const nlohmann::json::object_t&>();
            if (members.empty()) {
                out += "{}";
                break;
            }
            out += "{\n";
            std::size_t i = 0;
            for (const auto& [name, member] : members) {
                indent(out, level + 1);
                write_string(out, name);
                out += ": ";
                write_value(out, member, level + 1);
                out += ++i < members.size() ? ",\n" : "\n";
            }
            indent(out, level);
            out.push_back('}');
            break;
        }
        case T::binary:
        case T::discarded: out += "null"; break;
    }
}

}  // namespace

std::string to_pretty_json(const nlohmann::json& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text) {
    // The strict reader gives the error texts (with line and column) and refuses a byte-order
    // mark, bad UTF-8, lone surrogates and nesting beyond 128 levels.
    auto document = json::parse(text);
    if (!document) return std::unexpected(document.error().message());
    auto tree = json::read_node<nlohmann::json>(*document, document->root());
    if (!tree) return std::unexpected(tree.error().message());
    return std::move(*tree);
}

}  // namespace orvane::settings_store
