#include "base/json/document.hpp"

#include <nlohmann/json.hpp>

namespace orvane::json {

namespace {

bool append_value(Document& doc, const nlohmann::json& v, std::uint32_t depth) {
    if (depth >= 128) return false;
    std::uint32_t index = static_cast<std::uint32_t>(doc.nodes.size());
    Node& n = doc.nodes.emplace_back();
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: n.kind = Kind::null; break;
        case nlohmann::json::value_t::boolean:
            n.kind = Kind::boolean;
            n.boolean = v.get_ref<const bool&>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            n.kind = Kind::u64;
            n.u64 = v.get_ref<const std::uint64_t&>();
            break;
        case nlohmann::json::value_t::number_integer: {
            std::int64_t i = v.get_ref<const std::int64_t&>();
            if (i >= 0) {
                n.kind = Kind::u64;
                n.u64 = static_cast<std::uint64_t>(i);
            } else {
                n.kind = Kind::i64;
                n.i64 = i;
            }
            break;
        }
        case nlohmann::json::value_t::number_float:
            n.kind = Kind::f64;
            n.f64 = v.get_ref<const double&>();
            break;
        case nlohmann::json::value_t::string:
            n.kind = Kind::string;
            n.text = v.get_ref<const std::string&>();
            break;
        case nlohmann::json::value_t::binary:
            // Not produced by JSON text; shown as an empty array.
            n.kind = Kind::array;
            break;
        case nlohmann::json::value_t::array: {
            n.kind = Kind::array;
            n.count = static_cast<std::uint32_t>(v.size());
            for (const auto& e : v)
                if (!append_value(doc, e, depth + 1)) return false;
            break;
        }
        case nlohmann::json::value_t::object: {
            doc.nodes[index].kind = Kind::object;
            doc.nodes[index].count = static_cast<std::uint32_t>(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) {
                Node& key = doc.nodes.emplace_back();
                key.kind = Kind::string;
                key.text = it.key();
                key.next = static_cast<std::uint32_t>(doc.nodes.size());
                if (!append_value(doc, it.value(), depth + 1)) return false;
            }
            break;
        }
    }
    doc.nodes[index].next = static_cast<std::uint32_t>(doc.nodes.size());
    return true;
}

}  // namespace

Result<Document> parse(std::string_view text, const ParseLimits& limits) {
    Document doc;
    std::string error;
    if (!parse_document(text, doc, limits, error)) return fail(std::move(error));
    return doc;
}

Result<Document> from_value(const nlohmann::json& value) {
    Document doc;
    if (!append_value(doc, value, 0)) return fail("recursion limit exceeded");
    return doc;
}

}  // namespace orvane::json
