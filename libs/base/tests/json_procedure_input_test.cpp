/*
 * Checks how the input of a procedure, given as a parsed value tree, becomes a typed record or an
 * error text. One record with a required, an optional and two defaulted members covers the keyed
 * and the array form, and a type without input covers the null case. The option sets change the
 * wording of some errors, so two inputs are run under both.
 */
#include "base/json/procedure_input.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pinput {

enum class Theme { dark, light, system };
BOOST_DESCRIBE_ENUM(Theme, dark, light, system)
inline orvane::json::EnumSpec json_spec(const Theme*) { return orvane::json::EnumSpec("Theme"); }

// Initial values matter: a defaulted member missing from the input keeps them, which gives 30 for
// idle_seconds.
struct PetFloatingConfig {
    bool enabled = false;
    std::optional<double> size;
    std::uint32_t idle_seconds = 30;
    std::optional<Theme> theme;
};
// The listed order is also the element order of the array form.
BOOST_DESCRIBE_STRUCT(PetFloatingConfig, (), (enabled, size, idle_seconds, theme))
inline orvane::json::RecordSpec json_spec(const PetFloatingConfig*) {
    // size is optional but not defaulted: an object may leave it out, yet an array has to reach
    // it. The snake-case alias is accepted beside idleSeconds.
    return orvane::json::RecordSpec("PetFloatingConfig")
        .camel_case()
        .field("idle_seconds", {.aliases = {"idle_seconds"}, .defaulted = true})
        .field("theme", {.defaulted = true});
}

}  // namespace pinput

namespace orvane::json {
namespace {

using pinput::PetFloatingConfig;

// Parsing happens outside the decoder and throws on malformed text, so each input must be valid
// JSON.
std::string decode_error(const char* json, const ReadOptions& options = procedure_form_options) {
    auto r = decode_procedure_input<PetFloatingConfig>(nlohmann::json::parse(json), options);
    return r ? std::string("<ok>") : r.error().message;
}

TEST(ProcedureInput, FormsDecodeOrNameTheFault) {
    struct Case {
        const char* input;
        const char* error;
    };
    // Name case counts: Enabled is skipped as unknown, leaving enabled missing. Using a name and
    // its alias together is a duplicate, reported under the main name. An array of one stops
    // before size and fails, while two elements suffice because the rest are defaulted.
    const Case cases[] = {
        {R"({"enabled":true})", "<ok>"},
        {R"({"enabled":true,"idleSeconds":5,"size":2,"theme":"light"})", "<ok>"},
        {"null", "invalid type: null, expected struct PetFloatingConfig"},
        {"\"x\"", "invalid type: string \"x\", expected struct PetFloatingConfig"},
        {"{}", "missing field `enabled`"},
        {R"({"Enabled":true})", "missing field `enabled`"},
        {R"({"enabled":true,"idleSeconds":1,"idle_seconds":1})", "duplicate field `idleSeconds`"},
        {R"({"enabled":true,"idleSeconds":null})", "invalid type: null, expected u32"},
        {R"({"enabled":true,"idleSeconds":1e16})", "invalid type: floating point `1e+16`, expected u32"},
        {R"({"enabled":true,"idleSeconds":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"enabled":0,"theme":"blue"})", "invalid type: integer `0`, expected a boolean"},
        {R"({"enabled":true,"theme":"blue"})", "unknown variant `blue`, expected one of `dark`, `light`, `system`"},
        {R"({"enabled":true,"theme":{"dark":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"enabled":true,"unknown":{"deep":[[[{}]]]}})", "<ok>"},
        {"[true]", "invalid length 1, expected struct PetFloatingConfig with 4 elements"},
        {"[true,null]", "<ok>"},
        {"[true,null,3,null,5]", "invalid length 5, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.input), c.error) << c.input;
    // The same faults under the other option set: "unit variant" replaces "unit", and the exponent
    // loses its plus sign.
    EXPECT_EQ(decode_error(R"({"enabled":true,"theme":{"dark":1}})", record_form_options),
              "invalid type: integer `1`, expected unit variant");
    EXPECT_EQ(decode_error(R"({"enabled":true,"idleSeconds":1e16})", record_form_options),
              "invalid type: floating point `1e16`, expected u32");

    // Two elements fill enabled and size; the members after them keep their initial values.
    auto defaults = decode_procedure_input<PetFloatingConfig>(nlohmann::json::parse("[false,1.5]"));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->idle_seconds, 30u);
    EXPECT_EQ(defaults->size, 1.5);
}

TEST(ProcedureInput, ProceduresWithoutInputTakeNull) {
    // Null is the one accepted form among those tried here: even an empty object is refused.
    EXPECT_TRUE(decode_procedure_input<NoInput>(nlohmann::json()));
    EXPECT_EQ(decode_procedure_input<NoInput>(nlohmann::json::object()).error().message,
              "invalid type: map, expected unit");
}

}  // namespace
}  // namespace orvane::json
