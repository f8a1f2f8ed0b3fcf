#include "settings_store/json_text.hpp"

#include <cmath>
#include <map>
#include <variant>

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

// A value as the file's text held it; numbers keep their own digits.
void write_node(std::string& out, json::NodeRef ref, int level) {
    const json::Node& node = ref.node();
    switch (node.kind) {
        case json::Kind::null: out += "null"; break;
        case json::Kind::boolean: out += node.boolean ? "true" : "false"; break;
        case json::Kind::u64:
        case json::Kind::i64:
        case json::Kind::f64:
            if (ref.document().from_text && node.begin != json::no_position && node.end != json::no_position) {
                out += ref.document().source.substr(node.begin, node.end - node.begin);
            } else if (node.kind == json::Kind::u64) {
                out += std::to_string(node.u64);
            } else if (node.kind == json::Kind::i64) {
                out += std::to_string(node.i64);
            } else if (std::isfinite(node.f64)) {
                json::append_double(out, node.f64);
            } else {
                out += "null";
            }
            break;
        case json::Kind::string:
        case json::Kind::scalar: write_string(out, node.text); break;
        case json::Kind::array: {
            if (node.count == 0) {
                out += "[]";
                break;
            }
            out += "[\n";
            json::NodeRef item = ref.first_child();
            for (std::uint32_t i = 0; i < node.count; ++i) {
                indent(out, level + 1);
                write_node(out, item, level + 1);
                out += i + 1 < node.count ? ",\n" : "\n";
                item = item.next_sibling();
            }
            indent(out, level);
            out.push_back(']');
            break;
        }
        case json::Kind::object: {
            // In byte order of the names, a repeated name by its last value, as the tree reads it.
            std::map<std::string_view, json::NodeRef> members;
            json::NodeRef name = ref.first_child();
            for (std::uint32_t i = 0; i < node.count; ++i) {
                json::NodeRef value = name.next_sibling();
                members.insert_or_assign(name.node().text, value);
                name = value.next_sibling();
            }
            if (members.empty()) {
                out += "{}";
                break;
            }
            out += "{\n";
            std::size_t i = 0;
            for (const auto& [key, member] : members) {
                indent(out, level + 1);
                write_string(out, key);
                out += ": ";
                write_node(out, member, level + 1);
                out += ++i < members.size() ? ",\n" : "\n";
            }
            indent(out, level);
            out.push_back('}');
            break;
        }
    }
}

}  // namespace

std::string to_pretty_json_keeping(const json::NodeRef* kept, const std::map<std::string, nlohmann::json>& changed,
                                   std::string_view removed) {
    // Each member is either kept text or a new value.
    std::map<std::string_view, std::variant<json::NodeRef, const nlohmann::json*>> members;
    if (kept && kept->kind() == json::Kind::object) {
        json::NodeRef name = kept->first_child();
        for (std::uint32_t i = 0; i < kept->node().count; ++i) {
            json::NodeRef value = name.next_sibling();
            members.insert_or_assign(name.node().text, value);
            name = value.next_sibling();
        }
    }
    for (const auto& [key, value] : changed) members.insert_or_assign(key, &value);
    if (!removed.empty()) members.erase(removed);
    if (members.empty()) return "{}";
    std::string out = "{\n";
    std::size_t i = 0;
    for (const auto& [key, member] : members) {
        indent(out, 1);
        write_string(out, key);
        out += ": ";
        if (const auto* value = std::get_if<const nlohmann::json*>(&member)) {
            write_value(out, **value, 1);
        } else {
            write_node(out, std::get<json::NodeRef>(member), 1);
        }
        out += ++i < members.size() ? ",\n" : "\n";
    }
    out.push_back('}');
    return out;
}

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
