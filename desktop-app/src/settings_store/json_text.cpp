#include "settings_store/json_text.hpp"

#include <charconv>
#include <cmath>

#include "base/utf8.hpp"

namespace orvane::settings_store {
namespace {

constexpr int kMaxDepth = 128;

void write_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xf]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void write_value(std::string& out, const nlohmann::json& value, int level) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: out += "null"; break;
        case T::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case T::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
        case T::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
        case T::number_float: out += format_json_float(value.get<double>()); break;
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

bool within_depth(const nlohmann::json& value, int depth) {
    if (!value.is_structured()) return true;
    if (depth > kMaxDepth) return false;
    for (const auto& child : value) {
        if (!within_depth(child, depth + 1)) return false;
    }
    return true;
}

}  // namespace

std::string to_pretty_json(const nlohmann::json& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

std::string format_json_float(double value) {
    if (!std::isfinite(value)) return "null";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    auto exp_text = sci.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (-5 < point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(point - 1);
    }
    return out;
}

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text) {
    if (!utf8::is_valid(text)) return std::unexpected(std::string("invalid unicode in text"));
    // The parser would skip a byte-order mark; this file format does not allow one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string("expected value at line 1 column 1"));
    try {
        auto value = nlohmann::json::parse(text);
        if (!within_depth(value, 1)) return std::unexpected(std::string("recursion limit exceeded"));
        return value;
    } catch (const nlohmann::json::exception& e) {
        std::string_view message = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; keep its own words.
        if (message.starts_with('[')) {
            auto close = message.find("] ");
            if (close != std::string_view::npos) message.remove_prefix(close + 2);
        }
        return std::unexpected(std::string(message));
    }
}

}  // namespace orvane::settings_store
