/*
 * Checks the table-driven decoding of enumeration, variant and field names, where a result is the
 * index of the name in its table. The same names are read from a node document and from a value
 * tree, and the two paths differ in what they accept as empty content. Both helpers flatten a
 * result to one string, an index or an error text, so the tests can compare either outcome alike.
 */
#include "base/json/enum_names.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::json {
namespace {

// The order is significant: a decoded value is the position in this list, so "middle" gives 1.
const EnumNameTable buttons{"KeyflowMouseButton", {"left", "middle", "right"}};
const EnumNameTable axes{"KeyflowMouseAxis", {"vertical", "horizontal"}};

// The parse result is used without a check, so json must be well-formed; the faults under test lie
// in the value.
std::string buffered(const char* json, const EnumNameTable& table = buttons) {
    auto doc = parse(json);
    auto r = decode_enum_value(*doc, doc->root(), table);
    return r ? std::to_string(*r) : r.error().message();
}

std::string value(const char* json) {
    auto r = decode_enum_value_json(nlohmann::json::parse(json), buttons);
    return r ? std::to_string(*r) : r.error().message();
}

TEST(EnumNames, BufferedAndValueRules) {
    EXPECT_EQ(buffered(R"("middle")"), "1");
    EXPECT_EQ(buffered(R"({"left":null})"), "0");
    // An empty object passes for unit content in a buffered document but is refused in a value
    // tree, as the matching check further down shows.
    EXPECT_EQ(buffered(R"({"left":{}})"), "0");
    EXPECT_EQ(buffered(R"({"left":1})"), "invalid type: integer `1`, expected unit");
    EXPECT_EQ(buffered(R"({"left":[]})"), "invalid type: sequence, expected unit");
    EXPECT_EQ(buffered(R"({})"), "invalid value: map, expected map with a single key");
    // The member count is checked before the names, so the unknown x is not what gets reported.
    EXPECT_EQ(buffered(R"({"x":null,"left":null})"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(buffered("null"), "invalid type: null, expected string or map");
    EXPECT_EQ(buffered("2"), "invalid type: integer `2`, expected string or map");
    EXPECT_EQ(buffered(R"(["left"])"), "invalid type: sequence, expected string or map");
    EXPECT_EQ(buffered(R"("Left")"), "unknown variant `Left`, expected one of `left`, `middle`, `right`");
    EXPECT_EQ(buffered(R"("diagonal")", axes), "unknown variant `diagonal`, expected `vertical` or `horizontal`");
    EXPECT_EQ(value(R"({"left":null})"), "0");
    EXPECT_EQ(value(R"({"left":{}})"), "invalid type: map, expected unit");
    EXPECT_EQ(encode_enum_value(2, buttons), "\"right\"");
}

TEST(EnumNames, VariantAndFieldNames) {
    auto doc = parse("5");
    EXPECT_EQ(decode_variant_name(*doc, doc->root(), buttons).error().message(),
              "invalid type: integer `5`, expected variant identifier at line 1 column 1");
    const std::vector<std::string_view> items{"items"};
    EXPECT_EQ(decode_field_name("items", items, FieldPolicy::strict).value(), 0u);
    // A lenient unknown field is a success holding an empty optional, so callers can skip it;
    // strict makes it an error.
    EXPECT_FALSE(decode_field_name("note", items, FieldPolicy::lenient).value().has_value());
    EXPECT_EQ(decode_field_name("note", items, FieldPolicy::strict).error().message(),
              "unknown field `note`, expected `items`");
}

}  // namespace
}  // namespace orvane::json
