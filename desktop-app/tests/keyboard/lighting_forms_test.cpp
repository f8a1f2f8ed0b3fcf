/*
 * Pins how a keyboard's lighting readout becomes the state shown to the rest of the app, and how
 * lighting types travel as JSON. A raw readout goes through lighting_state_from_readout, which
 * adds a name and a kind to the effect number, and json::to_text then writes the result. Going the
 * other way, json::from_value returns either an enumeration value or an error carrying a message.
 */
#include "keyboard/lighting_forms.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane_keyboard/rx83154_protocol.hpp"

namespace orvane::voice_keyboard {
namespace {

TEST(LightingForms, EffectNamesAndKinds) {
    struct Case {
        std::uint8_t effect;
        std::string_view name;
        OrvaneLightingKind kind;
    };
    // Numbers without a name are accepted rather than refused: 19, 25 and even 255, the largest
    // the byte can hold, come out as "unknown" and count as animated.
    const Case cases[] = {
        {0, "wave", OrvaneLightingKind::animated},      {9, "breath", OrvaneLightingKind::animated},
        {10, "steady", OrvaneLightingKind::steady},     {16, "gradient", OrvaneLightingKind::animated},
        {17, "custom", OrvaneLightingKind::custom},     {18, "off", OrvaneLightingKind::off},
        {19, "unknown", OrvaneLightingKind::animated},  {25, "unknown", OrvaneLightingKind::animated},
        {255, "unknown", OrvaneLightingKind::animated},
    };
    for (const Case& c : cases) {
        keyboard::rx83154::Rx83154LightingReadout readout;
        readout.effect = c.effect;
        const auto state = lighting_state_from_readout(readout);
        // The cast makes a failure print the effect as a number; a std::uint8_t would be streamed
        // as a character.
        EXPECT_EQ(state.effect_name, c.name) << int(c.effect);
        EXPECT_EQ(state.kind, c.kind) << int(c.effect);
    }
}

TEST(LightingForms, StateFromAReadout) {
    keyboard::rx83154::Rx83154LightingReadout readout;
    readout.enabled = false;
    readout.effect = 17;
    readout.brightness = 80;
    readout.speed = 3;
    readout.direction = 1;
    readout.color_mode = 2;
    // Each channel becomes two lower-case hex digits, zero-padded: 0, 15, 255 gives 00, 0f, ff,
    // hence "#000fff".
    readout.color = {0, 15, 255};
    readout.color_index = 8;
    readout.timers = {1, 2, 3, 4, 5};
    // Text is compared, so key names and their order count too. The timers set above do not appear
    // in it, and a disabled readout still reports its effect, brightness and colour.
    EXPECT_EQ(json::to_text(lighting_state_from_readout(readout)),
              R"({"protocol":"rx83154","enabled":false,"effect":17,"effectName":"custom","kind":"custom",)"
              R"("brightness":80,"speed":3,"direction":1,"colorMode":2,"red":0,"green":15,"blue":255,)"
              R"("color":"#000fff","colorIndex":8})");
}

TEST(LightingForms, RuntimeLightingAndItsPhase) {
    const OrvaneRuntimeLighting applied{
        OrvaneLightingMode::off,
        40,
        LightingPetState::busy,
        {{0, "#000000", OrvaneKeyLightingEffect::off}, {1, "#20c8bd", OrvaneKeyLightingEffect::pulse}}};
    EXPECT_EQ(json::to_text(applied),
              R"({"mode":"off","brightness":40,"petState":"busy","keys":[{"keyIndex":0,"color":"#000000",)"
              R"("effect":"off"},{"keyIndex":1,"color":"#20c8bd","effect":"pulse"}]})");
    EXPECT_EQ(json::from_value<OrvaneLightingApplyPhase>(nlohmann::json("flash")).value(),
              OrvaneLightingApplyPhase::flash);
    // Variant names are case-sensitive, so the capital S is enough for a refusal, and the message
    // quotes the input as it was given.
    auto wrong = json::from_value<OrvaneLightingApplyPhase>(nlohmann::json("Steady"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "unknown variant `Steady`, expected `steady` or `flash`");
    // The per-key effect and the lighting mode are two enumerations.
    EXPECT_FALSE(json::from_value<OrvaneKeyLightingEffect>(nlohmann::json("pet_state")));
    EXPECT_FALSE(json::from_value<OrvaneLightingMode>(nlohmann::json("solid")));
}

}  // namespace
}  // namespace orvane::voice_keyboard
