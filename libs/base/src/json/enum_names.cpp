#include "base/json/enum_names.hpp"

#include <nlohmann/json.hpp>

namespace orvane::json {
namespace {

detail::EnumTable to_table(const EnumNameTable& t) {
    detail::EnumTable out;
    out.name = std::string(t.enum_name);
    for (std::size_t i = 0; i < t.names.size(); ++i) {
        out.spellings.emplace_back(t.names[i]);
        out.accepted.emplace_back(std::string(t.names[i]), i);
    }
    return out;
}

}  // namespace

Result<std::size_t> decode_enum_value(const Document& doc, NodeRef value, const EnumNameTable& table, Content content,
                                      const ReadOptions& options) {
    Reader r(doc, options);
    std::uint32_t saved = content == Content::buffered ? r.enter_buffered(value) : no_position;
    std::size_t index = 0;
    bool ok = detail::read_enum(r, value, to_table(table), index);
    if (content == Content::buffered) r.leave_buffered(saved);
    if (!ok) return std::unexpected(r.take_error());
    return index;
}

Result<std::size_t> decode_enum_value_json(const nlohmann::json& value, const EnumNameTable& table,
                                           const ReadOptions& options) {
    auto doc = from_value(value);
    if (!doc) return std::unexpected(std::move(doc).error());
    return decode_enum_value(*doc, doc->root(), table, Content::value, options);
}

Result<std::size_t> decode_variant_name(const Document& doc, NodeRef name, const EnumNameTable& table) {
    ReadOptions options;
    Reader r(doc, options);
    std::size_t index = 0;
    if (!detail::read_variant_identifier(r, name, to_table(table), index)) return std::unexpected(r.take_error());
    return index;
}

Result<std::optional<std::size_t>> decode_field_name(std::string_view key, const std::vector<std::string_view>& fields,
                                                     FieldPolicy policy) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == key) return std::optional<std::size_t>(i);
    if (policy == FieldPolicy::lenient) return std::optional<std::size_t>();
    std::vector<std::string> names(fields.begin(), fields.end());
    return fail("unknown field `" + std::string(key) + "`, " +
                (names.empty() ? std::string("there are no fields") : "expected " + detail::list_names(names)));
}

std::string encode_enum_value(std::size_t index, const EnumNameTable& table) {
    std::string out;
    append_json_string(out, table.names.at(index));
    return out;
}

}  // namespace orvane::json
