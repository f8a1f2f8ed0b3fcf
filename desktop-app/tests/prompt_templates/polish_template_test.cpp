/*
 * Pins how a PolishTemplate is read from JSON, as an object with named fields or as an array in
 * field order, and how it is written back as text.
 */
#include "prompt_templates/polish_template.hpp"

#include <gtest/gtest.h>

namespace orvane::polish {
namespace {

TEST(PolishTemplate, ReadingForms) {
    // In an array the icon is the third element, so four elements reach the prompt and the rest
    // take defaults, while three stop short and a ninth is trailing text.
    const struct {
        const char* text;
        const char* error;  // "" when it reads
    } rows[] = {
        {R"({"id":"a","name":"A","prompt":"p"})", ""},
        {R"({"id":"a","name":"A","prompt":"p","system_reserved":true})", ""},
        {R"({"id":"a","name":"A","prompt":"p","output":"markdown"})",
         "unknown variant `markdown`, expected `text` or `json`"},
        {R"({"id":"a","name":"A","prompt":"p","systemReserved":true,"system_reserved":true})",
         "duplicate field `systemReserved`"},
        {R"({"id":"a","name":"A"})", "missing field `prompt`"},
        {R"(["a","A","p"])", "invalid length 3, expected struct PolishTemplate with 8 elements"},
        {R"(["a","A",null,"p"])", ""},
        {R"(["a","A",null,"p",false,"json",["x"],{"type":"object"},1])", "trailing characters"},
    };
    for (const auto& row : rows) {
        auto read = json::from_text<PolishTemplate>(row.text);
        if (*row.error == '\0') {
            EXPECT_TRUE(read) << row.text << ": " << read.error().message();
        } else {
            // Asserted, not expected, because the next line reads the error, which exists only
            // when the read failed.
            ASSERT_FALSE(read) << row.text;
            EXPECT_NE(read.error().message().find(row.error), std::string::npos) << read.error().message();
        }
    }
    auto minimal = json::from_text<PolishTemplate>(R"({"id":"a","name":"A","prompt":"p"})");
    EXPECT_EQ(*minimal, (PolishTemplate{.id = "a", .name = "A", .prompt = "p"}));
    EXPECT_TRUE(json::from_text<PolishTemplate>(R"({"id":"a","name":"A","prompt":"p","system_reserved":true})")
                    ->system_reserved);
    // Compared as a whole string, so key order, camelCase names and the written-out defaults and
    // nulls are all part of the format.
    EXPECT_EQ(json::to_text(*minimal),
              R"({"id":"a","name":"A","icon":null,"prompt":"p","systemReserved":false,"output":"text",)"
              R"("aliases":[],"jsonSchema":null})");
}

}  // namespace
}  // namespace orvane::polish
