/*
 * Pins the JSON text that to_pretty_json writes and the input that parse_json_text refuses. The
 * expected strings are exact, so a change in number form, member order, indentation or escaping
 * shows up here.
 */
#include "settings_store/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::settings_store {
namespace {

TEST(JsonText, FloatsUseTheShortestFormWithTheSettingsFileNotation) {
    struct Case {
        double value;
        const char* text;
    };
    // The pairs mark where the notation switches: 0.00001 is still plain but 0.000001 becomes
    // 1e-6, and 1e15 is plain but 1e16 is not. Whole values keep ".0", so they read back as
    // floats.
    const Case cases[] = {
        {0.5, "0.5"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {-2.25, "-2.25"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e100, "1e100"},
        {123456.789, "123456.789"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "-0.0"},
        {2.5e20, "2.5e20"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_pretty_json(nlohmann::json(c.value)), c.text) << c.text;
    // JSON has no form for NaN, so null is written.
    EXPECT_EQ(to_pretty_json(nlohmann::json(std::nan(""))), "null");
}

TEST(JsonText, PrettyFormOrdersMembersByBytesAndEscapesOnlyWhatJsonNeeds) {
    auto value = nlohmann::json::parse(R"({"b": [1, {}, [], "x"], "alpha": null, "Zeta": true,
        "s": "q\"b\\ n\n t\t c\u0001 d\u007f é 中"})");
    // Capitals sort first by byte value. Only the quote, backslash and control characters are
    // escaped; DEL and non-ASCII text are written raw.
    EXPECT_EQ(to_pretty_json(value),
              "{\n"
              "  \"Zeta\": true,\n"
              "  \"alpha\": null,\n"
              "  \"b\": [\n"
              "    1,\n"
              "    {},\n"
              "    [],\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"s\": \"q\\\"b\\\\ n\\n t\\t c\\u0001 d\x7f \xC3\xA9 \xE4\xB8\xAD\"\n"
              "}");
    EXPECT_EQ(to_pretty_json(nlohmann::json::object()), "{}");
}

TEST(JsonText, ParserRefusesByteOrderMarkBadUtf8AndDeepNesting) {
    EXPECT_FALSE(parse_json_text("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(parse_json_text("{\"a\": \"\xFF\"}"));
    EXPECT_EQ(parse_json_text("").error(), "EOF while parsing a value at line 1 column 0");
    EXPECT_FALSE(parse_json_text("{\"a\": 1"));
    // The nesting limit lies between 100 levels, accepted below, and 200.
    EXPECT_FALSE(parse_json_text(std::string(200, '[') + std::string(200, ']')));
    EXPECT_TRUE(parse_json_text(std::string(100, '[') + std::string(100, ']')));
    auto parsed = parse_json_text(" {\"a\": [1, 2.5, \"x\"]} ");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["a"][1].get<double>(), 2.5);
}

}  // namespace
}  // namespace orvane::settings_store
