/*
 * Checks the device configuration records in three layers: how they read from and write to JSON,
 * how default and per-key colours are chosen, and how normalisation turns a record that reads into
 * the form that is stored. Many tests are tables whose rows start from one minimal configuration
 * and change a single place, so a failing row points at one rule. Reading is lenient about colour
 * texts and blank names, which normalisation repairs afterwards. The final test joins the layers:
 * random records are normalised twice, written out and read back.
 */
#include "keyboard/device_config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <random>

#include "../support/form_rows.hpp"

namespace orvane::voice_keyboard {
namespace {

using Json = nlohmann::json;
using keyboard::KeyActionKey;

// The smallest object that reads: only the required keys.
Json minimal_config_json() {
    // The device id, the product and most lighting members are absent, so reading this object
    // shows their defaults. The empty list is spelled Json::array() because empty braces would
    // make a null.
    return {{"enabled", true},
            {"modelId", "Orvane-ZMK"},
            {"keyMode", "keymap"},
            {"keyBindings", Json::array()},
            {"lighting", {{"mode", "static"}, {"brightness", 80}}}};
}

// The base is taken by value, so one base serves many rows. A pointer to an absent member, such as
// /lighting/effect, creates it.
Json config_with(Json base, const Json::json_pointer& at, Json value) {
    base[at] = std::move(value);
    return base;
}

// Reads from text because a value tree cannot hold the same key twice, so repeated fields can be
// tested only this way.
Result<OrvaneDeviceConfig> read_config_text(std::string_view text) { return json::from_text<OrvaneDeviceConfig>(text); }

using form_rows::check_form_rows;
using form_rows::FormRow;

TEST(OrvanePetStateColorForm, StateAndAnyColourText) {
    // The third column is the text written back for a row that reads, or the error for one that
    // does not. Eight state names are accepted but fewer are written: "thinking" comes back as
    // "busy" and "sleep" as "idle". Unknown keys are skipped, and the colour may be any string at
    // this stage. An array gives the state first, then the colour.
    const FormRow rows[] = {
        {R"({"state":"busy","color":"#f8fafc"})", true, R"({"state":"busy","color":"#f8fafc"})"},
        {R"({"state":"thinking","color":"#fff"})", true, R"({"state":"busy","color":"#fff"})"},
        {R"({"color":"not a colour","state":{"sleep":null},"extra":1})", true,
         R"({"state":"idle","color":"not a colour"})"},
        {R"(["pending","#000000"])", true, R"({"state":"pending","color":"#000000"})"},
        {R"(["pending"])", false, "invalid length 1, expected struct OrvanePetStateColor with 2 elements"},
        {R"({"state":"busy"})", false, "missing field `color`"},
        {R"({"state":"busy","state":"idle","color":"#000"})", false, "duplicate field `state`"},
        {R"({"state":"Busy","color":"#000"})", false,
         "unknown variant `Busy`, expected one of `celebrate`, `error`, `idle`, `sleep`, `busy`, `thinking`, "
         "`listening`, `pending`"},
        {R"({"state":"busy","color":0})", false, "invalid type: integer `0`, expected a string"},
    };
    check_form_rows<OrvanePetStateColor>(rows);
}

TEST(OrvaneLightingModeForm, FourNamesWithoutAliases) {
    // A mode is its name or an object with that name as its single key and null as its value. The
    // text is "static"; "static_color", the name of the enumerator in the code, is refused.
    const FormRow rows[] = {
        {R"("pet_state")", true, R"("pet_state")"},
        {R"("static")", true, R"("static")"},
        {R"({"blink":null})", true, R"("blink")"},
        {R"("off")", true, R"("off")"},
        {R"("static_color")", false,
         "unknown variant `static_color`, expected one of `pet_state`, `static`, `blink`, `off`"},
        {R"({"blink":1})", false, "invalid type: integer `1`"},
        {R"({"blink":null,"off":null})", false, "invalid value: map, expected map with a single key"},
        {R"(2)", false, "invalid type: integer `2`, expected string or map"},
    };
    check_form_rows<OrvaneLightingMode>(rows);
}

TEST(DeviceConfigRecords, DefaultsFilledOnReading) {
    auto config = json::from_value<OrvaneDeviceConfig>(minimal_config_json());
    // Stops here on a failed read, since the lines below look inside the record.
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_FALSE(config->selected_device_id);
    EXPECT_EQ(config->product, "Orvane");
    const OrvaneLightingConfig& lighting = config->lighting;
    EXPECT_EQ(lighting.static_color, "#20c8bd");
    EXPECT_EQ(lighting.preview_flash_speed, 2);
    // The order idle, listening, busy, pending is part of the default, because vectors compare
    // element by element.
    EXPECT_EQ(lighting.pet_state_colors, (std::vector<OrvanePetStateColor>{{LightingPetState::idle, "#20c8bd"},
                                                                           {LightingPetState::listening, "#f59e0b"},
                                                                           {LightingPetState::busy, "#f8fafc"},
                                                                           {LightingPetState::pending, "#f59e0b"}}));
    // Unlike the pet state colours, an absent key colour list stays empty on reading;
    // normalisation adds the entries later.
    EXPECT_TRUE(lighting.key_colors.empty());
    EXPECT_FALSE(lighting.effect);
    EXPECT_FALSE(lighting.preview_flash_duration_seconds);
    EXPECT_FALSE(lighting.preview_flash_count);
    // Only an absent list takes the defaults.
    auto empty_list = json::from_value<OrvaneLightingConfig>(
        Json{{"mode", "off"}, {"brightness", 1}, {"petStateColors", Json::array()}});
    // With "petStateColors" given as an empty list, the four default colours must not come back.
    ASSERT_TRUE(empty_list);
    EXPECT_TRUE(empty_list->pet_state_colors.empty());
}

// The reader's texts, from value trees (no positions) unless the case needs the text form.
TEST(DeviceConfigRecords, ReaderErrorTexts) {
    struct Case {
        std::string_view what;
        Json given;
        std::string_view error;  // empty: reads
    };
    const Json base = minimal_config_json();
    Json without_model = base;
    without_model.erase("modelId");
    Json lighting_without_brightness = base;
    lighting_without_brightness["lighting"].erase("brightness");
    // The array form gives the members in declared order, so the absent device id has to hold its
    // place as null and the lighting comes last.
    const Json seven = Json::array(
        {true, nullptr, "Orvane", "Orvane-ZMK", "keymap", Json::array(), {{"mode", "static"}, {"brightness", 80}}});
    // Index 6 is the lighting, which has no default, so six values are too few.
    Json six = seven;
    six.erase(6);
    Json eight = seven;
    eight.push_back(1);
    // An integer outside 0 to 255 is an invalid value, while 1.5 is an invalid type. For arrays,
    // too few elements are reported with the full size and too many as "expected fewer elements".
    // The lighting array may end early: seven of its nine values read, five do not. Errors in
    // nested records come up without a path to the place.
    const Case cases[] = {
        {"minimal", base, ""},
        {"seven values", seven, ""},
        {"six values", six, "invalid length 6, expected struct OrvaneDeviceConfig with 7 elements"},
        {"eight values", eight, "invalid length 8, expected fewer elements in array"},
        {"selected device left out of an array", Json::array({true}),
         "invalid length 1, expected struct OrvaneDeviceConfig with 7 elements"},
        {"no model", without_model, "missing field `modelId`"},
        {"lighting without brightness", lighting_without_brightness, "missing field `brightness`"},
        {"brightness 256", config_with(base, "/lighting/brightness"_json_pointer, 256),
         "invalid value: integer `256`, expected u8"},
        {"brightness -1", config_with(base, "/lighting/brightness"_json_pointer, -1),
         "invalid value: integer `-1`, expected u8"},
        {"effect null", config_with(base, "/lighting/effect"_json_pointer, nullptr), ""},
        {"effect 1.5", config_with(base, "/lighting/effect"_json_pointer, 1.5),
         "invalid type: floating point `1.5`, expected u8"},
        {"preview count 300", config_with(base, "/lighting/previewFlashCount"_json_pointer, 300),
         "invalid value: integer `300`, expected u8"},
        {"mode blink", config_with(base, "/lighting/mode"_json_pointer, "blink"), ""},
        {"mode off", config_with(base, "/lighting/mode"_json_pointer, "off"), ""},
        {"mode as single-key object", config_with(base, "/lighting/mode"_json_pointer, {{"pet_state", nullptr}}), ""},
        {"mode of wrong case", config_with(base, "/lighting/mode"_json_pointer, "Static"),
         "unknown variant `Static`, expected one of `pet_state`, `static`, `blink`, `off`"},
        {"mode object of two keys",
         config_with(base, "/lighting/mode"_json_pointer, {{"off", nullptr}, {"blink", nullptr}}),
         "invalid value: map, expected map with a single key"},
        {"key mode", config_with(base, "/keyMode"_json_pointer, "pad"),
         "unknown variant `pad`, expected `keymap` or `control_pad`"},
        {"pet state happy",
         config_with(base, "/lighting/petStateColors"_json_pointer, {{{"state", "happy"}, {"color", "#000000"}}}),
         "unknown variant `happy`, expected one of `celebrate`, `error`, `idle`, `sleep`, `busy`, `thinking`, "
         "`listening`, `pending`"},
        {"pet colour without colour", config_with(base, "/lighting/petStateColors"_json_pointer, {{{"state", "idle"}}}),
         "missing field `color`"},
        {"key colour array short", config_with(base, "/lighting/keyColors"_json_pointer, {Json::array({1})}),
         "invalid length 1, expected struct OrvaneKeyLightingConfig with 3 elements"},
        {"lighting array short",
         config_with(base, "/lighting"_json_pointer, Json::array({"static", 80, nullptr, "#000000", 2})),
         "invalid length 5, expected struct OrvaneLightingConfig with 9 elements"},
        {"lighting array of seven",
         config_with(base, "/lighting"_json_pointer,
                     Json::array({"static", 80, nullptr, "#000000", 2, nullptr, nullptr})),
         ""},
        {"a binding's key index",
         config_with(base, "/keyBindings"_json_pointer, {{{"keyIndex", 256}, {"action", {{"type", "cancel"}}}}}),
         "invalid value: integer `256`, expected u8"},
        {"not an object", Json("config"), "invalid type: string \"config\", expected struct OrvaneDeviceConfig"},
    };
    for (const Case& c : cases) {
        auto got = json::from_value<OrvaneDeviceConfig>(c.given);
        if (c.error.empty()) {
            // The message after << is built only when the check fails, so error() is not asked of
            // a record that was read.
            EXPECT_TRUE(got) << c.what << ": " << got.error().message();
        } else {
            ASSERT_FALSE(got) << c.what;
            // The whole text is compared, which works because errors from value trees carry no
            // position.
            EXPECT_EQ(got.error().message(), c.error) << c.what;
        }
    }
    auto repeated =
        read_config_text(R"({"enabled":true,"modelId":"m","keyMode":"keymap","keyBindings":[],)"
                         R"("lighting":{"mode":"off","brightness":1},"lighting":{"mode":"off","brightness":1}})");
    ASSERT_FALSE(repeated);
    // Only the beginning is compared, because the text reader can add a position after it.
    EXPECT_TRUE(repeated.error().message().starts_with("duplicate field `lighting`")) << repeated.error().message();
}

TEST(DeviceConfigRecords, BacklightSettingsForms) {
    struct Case {
        Json given;
        std::string_view error;
    };
    // The record has one member, so its array form has exactly one element. Zero elements fail
    // with the expected size and two with the "fewer elements" text.
    const Case cases[] = {
        {{{"enabled", true}}, ""},
        {Json::array({false}), ""},
        {Json::object(), "missing field `enabled`"},
        {Json::array(), "invalid length 0, expected struct OrvaneBacklightSettings with 1 element"},
        {Json::array({true, false}), "invalid length 2, expected fewer elements in array"},
    };
    for (const Case& c : cases) {
        auto got = json::from_value<OrvaneBacklightSettings>(c.given);
        if (c.error.empty()) {
            EXPECT_TRUE(got) << c.given.dump();
        } else {
            ASSERT_FALSE(got) << c.given.dump();
            EXPECT_EQ(got.error().message(), c.error);
        }
    }
}

TEST(DeviceConfigRecords, WrittenForms) {
    // Key order as declared; the previews never written, "effect" only when set, a missing
    // device id and key colour as null; pet states under their own texts.
    auto config = read_config_text(
        R"({"lighting":{"keyColors":[{"keyIndex":4}],"petStateColors":[{"color":"#111111","state":"thinking"},)"
        R"({"state":"celebrate","color":"#222222"},{"state":{"sleep":null},"color":"#333333"}],)"
        R"("previewFlashCount":3,"previewFlashDurationSeconds":9,"effect":null,"brightness":5,"mode":"blink"},)"
        R"("keyBindings":[{"action":{"value":"A","type":"key"},"keyIndex":0}],"keyMode":"control_pad",)"
        R"("modelId":"x","product":"P","enabled":false,"unknownKey":[1,2]})");
    ASSERT_TRUE(config) << config.error().message();
    // The states are folded but the entries are not merged: "celebrate" and "sleep" both become
    // "idle", and both idle entries are written in their given order. The static colour and the
    // flash speed were not given and appear with their defaults.
    EXPECT_EQ(
        json::to_text(*config),
        R"({"enabled":false,"selectedDeviceId":null,"product":"P","modelId":"x","keyMode":"control_pad",)"
        R"("keyBindings":[{"keyIndex":0,"action":{"type":"key","value":"A"}}],)"
        R"("lighting":{"mode":"blink","brightness":5,"staticColor":"#20c8bd","previewFlashSpeed":2,)"
        R"("petStateColors":[{"state":"busy","color":"#111111"},{"state":"idle","color":"#222222"},)"
        R"({"state":"idle","color":"#333333"}],"keyColors":[{"keyIndex":4,"staticColor":null,"petStateColors":[]}]}})");
    config->lighting.effect = 7;
    config->selected_device_id = "dev";
    const std::string text = json::to_text(*config);
    // A set effect is written in its declared place, between the brightness and the static colour.
    EXPECT_NE(text.find(R"("brightness":5,"effect":7,"staticColor")"), std::string::npos) << text;
    auto back = read_config_text(text);
    ASSERT_TRUE(back);
    // The count 3 and the duration 9 were read but are never written, so they are cleared from the
    // original before it can equal the copy read back.
    config->lighting.preview_flash_count.reset();
    config->lighting.preview_flash_duration_seconds.reset();
    EXPECT_EQ(*back, *config);
}

TEST(DeviceConfigRecords, TheDefaultRecord) {
    // The complete text is pinned, so a change to a default key, colour or member order shows
    // here.
    EXPECT_EQ(
        json::to_text(default_orvane_device_config()),
        R"({"enabled":false,"selectedDeviceId":null,"product":"Orvane","modelId":"Orvane-ZMK","keyMode":"keymap",)"
        R"("keyBindings":[{"keyIndex":0,"action":{"type":"key","value":"F13"}},)"
        R"({"keyIndex":1,"action":{"type":"key","value":"F14"}},{"keyIndex":2,"action":{"type":"key","value":"F15"}}],)"
        R"("lighting":{"mode":"static","brightness":80,"staticColor":"#20c8bd","previewFlashSpeed":2,)"
        R"("petStateColors":[{"state":"idle","color":"#20c8bd"},{"state":"listening","color":"#f59e0b"},)"
        R"({"state":"busy","color":"#f8fafc"},{"state":"pending","color":"#f59e0b"}],"keyColors":[)"
        R"({"keyIndex":0,"staticColor":"#00ff00","petStateColors":[{"state":"idle","color":"#20c8bd"},)"
        R"({"state":"listening","color":"#f59e0b"},{"state":"busy","color":"#f8fafc"},{"state":"pending","color":"#f59e0b"}]},)"
        R"({"keyIndex":1,"staticColor":"#ffd700","petStateColors":[{"state":"idle","color":"#20c8bd"},)"
        R"({"state":"listening","color":"#f59e0b"},{"state":"busy","color":"#f8fafc"},{"state":"pending","color":"#f59e0b"}]},)"
        R"({"keyIndex":2,"staticColor":"#cc0000","petStateColors":[{"state":"idle","color":"#20c8bd"},)"
        R"({"state":"listening","color":"#f59e0b"},{"state":"busy","color":"#f8fafc"},{"state":"pending","color":"#f59e0b"}]}]}})");
    // The result follows the order of the states asked for, here pending before busy, and holds no
    // others.
    const LightingPetState two[] = {LightingPetState::pending, LightingPetState::busy};
    EXPECT_EQ(default_pet_state_colors(two), (std::vector<OrvanePetStateColor>{{LightingPetState::pending, "#f59e0b"},
                                                                               {LightingPetState::busy, "#f8fafc"}}));
    // The end is exclusive: 1 to 5 gives keys 1, 2, 3 and 4. So keys[0] is key 1 with its own
    // colour, and keys[2] is key 3, which has none and takes the base colour.
    auto keys = default_key_lighting_configs(1, 5, "#abcdef", {});
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].static_color, "#ffd700");
    EXPECT_EQ(keys[2].static_color, "#abcdef");
    EXPECT_EQ(keys[3].key_index, 4);
}

// Per key: its key index, its static colour, then the idle, listening, busy and pending colours.
struct KeyEntryRow {
    std::uint8_t key;
    std::string static_color;
    // Holds colours only; the states they belong to are given by position and are checked while
    // the row is filled.
    std::array<std::string, 4> states;
    // Lets whole vectors of rows be compared with one EXPECT_EQ.
    friend bool operator==(const KeyEntryRow&, const KeyEntryRow&) = default;
};

// Flattens the entries into short rows for the tables and checks on the way that each entry has
// the four states in the fixed order.
std::vector<KeyEntryRow> key_entry_rows(const std::vector<OrvaneKeyLightingConfig>& entries) {
    std::vector<KeyEntryRow> rows;
    for (const auto& e : entries) {
        // A missing colour becomes a text that no colour can equal, so it shows up as a mismatch.
        KeyEntryRow row{e.key_index, e.static_color.value_or("<none>"), {}};
        constexpr LightingPetState kOrder[] = {LightingPetState::idle, LightingPetState::listening,
                                               LightingPetState::busy, LightingPetState::pending};
        EXPECT_EQ(e.pet_state_colors.size(), 4u);
        // The size check above does not stop the function, so the loop keeps its own limit of four
        // to stay inside the array.
        for (std::size_t i = 0; i < e.pet_state_colors.size() && i < 4; ++i) {
            EXPECT_EQ(e.pet_state_colors[i].state, kOrder[i]);
            row.states[i] = e.pet_state_colors[i].color;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(DeviceConfigColors, DefaultKeyEntries) {
    // The colours for idle, listening, busy and pending. Listening and pending share one.
    const std::array<std::string, 4> defaults{"#20c8bd", "#f59e0b", "#f8fafc", "#f59e0b"};
    struct Case {
        const char* name;
        std::uint8_t first;
        std::uint8_t end;
        std::string base;
        std::vector<OrvanePetStateColor> states;
        std::vector<KeyEntryRow> expected;
    };
    // Keys 0, 1 and 2 have fixed colours whatever the base is, and higher keys copy the base. In
    // the third row keys 2 and 3 are made and idle is given twice: the first, #111111, is used and
    // #333333 ignored, while listening and pending keep their defaults. An end below the first key
    // gives an empty list and does not wrap round.
    const std::vector<Case> cases = {
        {"the callers' range, no state colours",
         0,
         3,
         "#20c8bd",
         {},
         {{0, "#00ff00", defaults}, {1, "#ffd700", defaults}, {2, "#cc0000", defaults}}},
        {"keys above 2 copy the base colour",
         0,
         5,
         "#123456",
         {},
         {{0, "#00ff00", defaults},
          {1, "#ffd700", defaults},
          {2, "#cc0000", defaults},
          {3, "#123456", defaults},
          {4, "#123456", defaults}}},
        {"the first entry of a state wins, the others keep their defaults",
         2,
         4,
         "#abcdef",
         {{LightingPetState::idle, "#111111"},
          {LightingPetState::busy, "#222222"},
          {LightingPetState::idle, "#333333"}},
         {{2, "#cc0000", {"#111111", "#f59e0b", "#222222", "#f59e0b"}},
          {3, "#abcdef", {"#111111", "#f59e0b", "#222222", "#f59e0b"}}}},
        {"an empty range", 3, 3, "#abcdef", {}, {}},
        {"an end below the first", 5, 2, "#abcdef", {}, {}},
    };
    for (const auto& c : cases) {
        // Names the row in failures reported from inside key_entry_rows too.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_entry_rows(default_key_lighting_configs(c.first, c.end, c.base, c.states)), c.expected);
    }
}

TEST(DeviceConfigColors, HexColours) {
    struct Case {
        std::string_view given;
        std::optional<std::string> normal;
    };
    // Blanks around the text are trimmed and letters lowered; what remains must be a # and six
    // hexadecimal digits. "# abcde" and "##abcde" have the right length of seven, so they fail
    // only because their second character is not a digit.
    const Case cases[] = {
        {"#ABCDEF", "#abcdef"},    {" #abcdef ", "#abcdef"},   {"\t#00Ff09\n", "#00ff09"}, {"abcdef", std::nullopt},
        {"#abcde", std::nullopt},  {"#abcdefg", std::nullopt}, {"#GGGGGG", std::nullopt},  {"", std::nullopt},
        {"# abcde", std::nullopt}, {"##abcde", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_hex_color(c.given), c.normal) << c.given;
    EXPECT_EQ(default_device_accent_color(), "#20c8bd");
}

TEST(DeviceConfigColors, KeyLightingColour) {
    OrvaneLightingConfig lighting;
    lighting.static_color = " #ABCDEF";
    // Key 1 is listed twice, key 2 has a colour that does not parse, key 3 has none, and key 0 is
    // not listed.
    lighting.key_colors = {{1, "#112233", {}}, {2, "bad", {}}, {1, "#445566", {}}, {3, std::nullopt, {}}};
    // Off answers black even though key 1 has a colour of its own.
    EXPECT_EQ(key_lighting_color(lighting, 1, OrvaneLightingMode::off), "#000000");
    // The first of the two entries for key 1 is used. Normalisation does the opposite and lets the
    // later entry win.
    EXPECT_EQ(key_lighting_color(lighting, 1, OrvaneLightingMode::static_color), "#112233");
    // The bad colour of key 2 falls back to the shared static colour, which is itself normalised
    // from " #ABCDEF".
    EXPECT_EQ(key_lighting_color(lighting, 2, OrvaneLightingMode::blink), "#abcdef");
    EXPECT_EQ(key_lighting_color(lighting, 3, OrvaneLightingMode::static_color), "#abcdef");
    EXPECT_EQ(key_lighting_color(lighting, 0, OrvaneLightingMode::static_color), "#abcdef");
    // With the shared colour bad as well, the last resort is the default accent colour.
    lighting.static_color = "nope";
    EXPECT_EQ(key_lighting_color(lighting, 0, OrvaneLightingMode::static_color), "#20c8bd");

    // The key's own list repeats busy and has a bad idle colour; the shared list repeats idle.
    const OrvanePetStateColor own[] = {
        {LightingPetState::busy, "#AAAAAA"}, {LightingPetState::busy, "#bbbbbb"}, {LightingPetState::idle, "bad"}};
    const OrvanePetStateColor shared[] = {{LightingPetState::idle, "#010101"}, {LightingPetState::idle, "#020202"}};
    // Each state is looked up in the own list, then in the shared list, then in the defaults. Busy
    // takes its first own entry, lower-cased. The own idle colour is bad, so idle takes the first
    // shared one, #010101. Listening and pending are in neither list. The result has the fixed
    // order, whatever the order of the inputs.
    EXPECT_EQ(key_state_colors(own, shared),
              (std::vector<OrvanePetStateColor>{{LightingPetState::idle, "#010101"},
                                                {LightingPetState::listening, "#f59e0b"},
                                                {LightingPetState::busy, "#aaaaaa"},
                                                {LightingPetState::pending, "#f59e0b"}}));
}

// Dereferenced without a check, which relies on the minimal object reading; the test of the
// defaults asserts that it does.
OrvaneDeviceConfig minimal_config_record() { return *json::from_value<OrvaneDeviceConfig>(minimal_config_json()); }

// Each step of the normalisation, one row each.
TEST(DeviceConfigNormalization, EachStep) {
    // An edit changes one thing in a fresh minimal record and a check looks at the normalised
    // result. The lambdas capture nothing, which is what lets them become plain function pointers.
    struct Case {
        std::string_view step;
        void (*edit)(OrvaneDeviceConfig&);
        void (*check)(const OrvaneDeviceConfig&);
    };
    // The leading numbers put the rows in the order of the normalisation steps. Several steps
    // depend on others: the model decides which bindings and key colours are kept, and the static
    // colour and the pet state colours supply the key entries.
    const Case cases[] = {
        {"1 enabled and key mode kept", [](OrvaneDeviceConfig& c) { c.key_mode = OrvaneKeyMode::control_pad; },
         [](const OrvaneDeviceConfig& n) {
             EXPECT_TRUE(n.enabled);
             EXPECT_EQ(n.key_mode, OrvaneKeyMode::control_pad);
         }},
        {"2 selected device trimmed", [](OrvaneDeviceConfig& c) { c.selected_device_id = " dev-1 "; },
         [](const OrvaneDeviceConfig& n) { EXPECT_EQ(n.selected_device_id, "dev-1"); }},
        {"2 blank selected device gone", [](OrvaneDeviceConfig& c) { c.selected_device_id = "   "; },
         [](const OrvaneDeviceConfig& n) { EXPECT_FALSE(n.selected_device_id); }},
        {"3 blank product", [](OrvaneDeviceConfig& c) { c.product = " "; },
         [](const OrvaneDeviceConfig& n) { EXPECT_EQ(n.product, "Orvane"); }},
        {"3 product untrimmed", [](OrvaneDeviceConfig& c) { c.product = " Board "; },
         [](const OrvaneDeviceConfig& n) { EXPECT_EQ(n.product, " Board "); }},
        {"4 blank model", [](OrvaneDeviceConfig& c) { c.model_id = ""; },
         [](const OrvaneDeviceConfig& n) {
             // A blank model is replaced before the key lists are built, so they come out with the
             // three keys of Orvane-ZMK.
             EXPECT_EQ(n.model_id, "Orvane-ZMK");
             EXPECT_EQ(n.key_bindings.size(), 3u);
             EXPECT_EQ(n.lighting.key_colors.size(), 3u);
         }},
        {"5 bindings completed for the model",
         [](OrvaneDeviceConfig& c) {
             c.model_id = "RX83154-Zentrova";
             // Only key 40 is given, and with blanks around its name.
             c.key_bindings = {{40, KeyActionKey{" A "}}};
         },
         [](const OrvaneDeviceConfig& n) {
             // This model has 82 keys. The missing bindings are added, and the given one lands at
             // position 40 with its name trimmed, so position and key index agree.
             ASSERT_EQ(n.key_bindings.size(), 82u);
             EXPECT_EQ(n.key_bindings[40].action, keyboard::OrvaneKeyAction{KeyActionKey{"A"}});
         }},
        {"6 static colour", [](OrvaneDeviceConfig& c) { c.lighting.static_color = "#ABCDEF"; },
         [](const OrvaneDeviceConfig& n) { EXPECT_EQ(n.lighting.static_color, "#abcdef"); }},
        {"6 bad static colour", [](OrvaneDeviceConfig& c) { c.lighting.static_color = "abcdef"; },
         [](const OrvaneDeviceConfig& n) { EXPECT_EQ(n.lighting.static_color, "#20c8bd"); }},
        {"7 pet-state mode kept as static",
         [](OrvaneDeviceConfig& c) { c.lighting.mode = OrvaneLightingMode::pet_state; },
         [](const OrvaneDeviceConfig& n) { EXPECT_EQ(n.lighting.mode, OrvaneLightingMode::static_color); }},
        {"7 off kept", [](OrvaneDeviceConfig& c) { c.lighting.mode = OrvaneLightingMode::off; },
         [](const OrvaneDeviceConfig& n) { EXPECT_EQ(n.lighting.mode, OrvaneLightingMode::off); }},
        {"8 brightness ceiling", [](OrvaneDeviceConfig& c) { c.lighting.brightness = 255; },
         [](const OrvaneDeviceConfig& n) { EXPECT_EQ(n.lighting.brightness, 100); }},
        {"9 effect 18 stays", [](OrvaneDeviceConfig& c) { c.lighting.effect = 18; },
         [](const OrvaneDeviceConfig& n) { EXPECT_EQ(n.lighting.effect, 18); }},
        {"9 effect 19 gone", [](OrvaneDeviceConfig& c) { c.lighting.effect = 19; },
         [](const OrvaneDeviceConfig& n) { EXPECT_FALSE(n.lighting.effect); }},
        {"10 preview values",
         [](OrvaneDeviceConfig& c) {
             c.lighting.preview_flash_speed = 5;
             c.lighting.preview_flash_count = 3;
             c.lighting.preview_flash_duration_seconds = 4;
         },
         [](const OrvaneDeviceConfig& n) {
             // The speed goes back to 2, while the count and the duration are removed altogether.
             // Since those two are never written, clearing them also lets a normalised record
             // equal its stored copy.
             EXPECT_EQ(n.lighting.preview_flash_speed, 2);
             EXPECT_FALSE(n.lighting.preview_flash_count);
             EXPECT_FALSE(n.lighting.preview_flash_duration_seconds);
         }},
        {"11 first entry of a state decides",
         [](OrvaneDeviceConfig& c) {
             // The first busy entry has a bad colour and the second a good one.
             c.lighting.pet_state_colors = {{LightingPetState::busy, "#zzzzzz"},
                                            {LightingPetState::busy, "#111111"},
                                            {LightingPetState::pending, " #ABCDEF "}};
         },
         [](const OrvaneDeviceConfig& n) {
             // The first entry decides even when it is bad: busy takes its default #f8fafc and not
             // #111111 from the second entry. The two states not given are added, and the padded
             // pending colour is cleaned.
             EXPECT_EQ(n.lighting.pet_state_colors,
                       (std::vector<OrvanePetStateColor>{{LightingPetState::idle, "#20c8bd"},
                                                         {LightingPetState::listening, "#f59e0b"},
                                                         {LightingPetState::busy, "#f8fafc"},
                                                         {LightingPetState::pending, "#abcdef"}}));
         }},
        {"12 keys beyond the model dropped",
         [](OrvaneDeviceConfig& c) {
             // Orvane-ZMK has keys 0 to 2, so key 5 does not exist on it.
             c.lighting.key_colors = {{5, "#123456", {}}};
         },
         [](const OrvaneDeviceConfig& n) {
             // Key 5 is gone and the three default entries remain, key 2 with its own default
             // colour.
             ASSERT_EQ(n.lighting.key_colors.size(), 3u);
             EXPECT_EQ(n.lighting.key_colors[2].static_color, "#cc0000");
         }},
        {"12 a key of the voice keyboard added and sorted",
         [](OrvaneDeviceConfig& c) {
             c.model_id = "RX83154-Zentrova";
             c.lighting.static_color = "#0A0B0C";
             // Given out of order, with key 1 twice and the bad colour second.
             c.lighting.key_colors = {{40, std::nullopt, {}}, {1, "#123456", {}}, {1, "bad", {}}};
         },
         [](const OrvaneDeviceConfig& n) {
             const auto& keys = n.lighting.key_colors;
             // Keys 0, 1 and 2 plus the given key 40. Unlike the bindings, the key colours are not
             // filled up to all 82 keys.
             ASSERT_EQ(keys.size(), 4u);
             EXPECT_EQ(keys[1].static_color, "#ffd700");  // the later entry wins, its bad colour defaulted
             EXPECT_EQ(keys[3].key_index, 40);
             // A key without a colour takes the static colour after that has been normalised,
             // hence the lower case.
             EXPECT_EQ(keys[3].static_color, "#0a0b0c");
             EXPECT_EQ(keys[3].pet_state_colors, n.lighting.pet_state_colors);
         }},
        {"13 own key state colours kept, the rest from the states",
         [](OrvaneDeviceConfig& c) {
             c.lighting.pet_state_colors = {{LightingPetState::listening, "#010203"}};
             // Key 0 has one state colour of its own, and the shared list has one for another
             // state.
             c.lighting.key_colors = {{0, std::nullopt, {{LightingPetState::pending, "#FFFFFF"}}}};
         },
         [](const OrvaneDeviceConfig& n) {
             // Pending comes from the key itself and listening from the shared states. Idle and
             // busy were given in neither and have their defaults.
             EXPECT_EQ(n.lighting.key_colors[0].pet_state_colors,
                       (std::vector<OrvanePetStateColor>{{LightingPetState::idle, "#20c8bd"},
                                                         {LightingPetState::listening, "#010203"},
                                                         {LightingPetState::busy, "#f8fafc"},
                                                         {LightingPetState::pending, "#ffffff"}}));
             // Key 1 was not given, so it simply shares the normalised states.
             EXPECT_EQ(n.lighting.key_colors[1].pet_state_colors, n.lighting.pet_state_colors);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // A new record for each row, so an edit cannot leak into the next one.
        OrvaneDeviceConfig given = minimal_config_record();
        c.edit(given);
        c.check(normalize_orvane_device_config(given));
    }
}

// Normalising twice gives the first result, over generated configurations.
TEST(DeviceConfigNormalization, Idempotent) {
    // A fixed seed makes each run generate the same records, so a failing round can be repeated.
    std::mt19937 random(20261228);
    // Works for tables of different lengths, because std::size gives the length of the array it is
    // passed.
    auto pick = [&](auto const& options) { return options[random() % std::size(options)]; };
    // Mixes normal colours with ones that need trimming or lowering and ones that must be
    // replaced.
    const std::string_view colors[] = {"#ABCDEF", " #a0b1c2 ", "bad", "", "#GGGGGG", "#000000"};
    const std::string_view names[] = {"A", " F13 ", "LeftShift", "Mute", "Disabled", "nope", "VolumeUp", "Z"};
    // Two models with known keys, a blank one that falls back and a name that is neither.
    const std::string_view models[] = {"RX83154-Zentrova", "Orvane-ZMK", " ", "Other"};
    // The last text is a blank outside ASCII, so trimming and the blank test have to treat it
    // alike in both passes.
    const std::string_view texts[] = {"", " ", " dev ", "Board", "\u3000"};
    for (int round = 0; round < 300; ++round) {
        OrvaneDeviceConfig c;
        c.enabled = random() % 2;
        c.key_mode = random() % 2 ? OrvaneKeyMode::keymap : OrvaneKeyMode::control_pad;
        if (random() % 2) c.selected_device_id = std::string(pick(texts));
        c.product = std::string(pick(texts));
        c.model_id = std::string(pick(models));
        // The random count is drawn once, as the start value, and counts down; in the loop
        // condition it would be drawn again on each turn.
        for (int i = random() % 8; i > 0; --i) {
            keyboard::OrvaneKeyAction action;
            switch (random() % 4) {
                case 0: action = KeyActionKey{std::string(pick(names))}; break;
                case 1: {
                    std::vector<std::string> chord;
                    // Chords may be empty, repeat a name or hold an unknown one, so ordering and
                    // dropping of names are exercised as well.
                    for (int k = random() % 4; k > 0; --k) chord.emplace_back(pick(names));
                    action = keyboard::KeyActionChord{chord};
                    break;
                }
                case 2: action = keyboard::KeyActionConfirm{}; break;
                default: action = keyboard::KeyActionDisabled{}; break;
            }
            // Indexes run from 0 to 89, past the 82 keys of the larger model and far past the
            // three of the smaller. They may repeat.
            c.key_bindings.push_back({static_cast<std::uint8_t>(random() % 90), action});
        }
        c.lighting.mode = static_cast<OrvaneLightingMode>(random() % 4);
        // The cast keeps the low eight bits, so values from 0 to 255 occur, many of them above the
        // ceiling of 100.
        c.lighting.brightness = static_cast<std::uint8_t>(random());
        // From 0 to 29, so both kept effects and ones above 18 occur.
        if (random() % 2) c.lighting.effect = static_cast<std::uint8_t>(random() % 30);
        c.lighting.static_color = std::string(pick(colors));
        c.lighting.pet_state_colors.clear();
        // Up to five entries over four states, so repeated and missing states are both common.
        for (int i = random() % 6; i > 0; --i)
            c.lighting.pet_state_colors.push_back(
                {static_cast<LightingPetState>(random() % 4), std::string(pick(colors))});
        // The key entries may also repeat an index, lie beyond the model, or lack a colour or
        // states, which covers merging, dropping and filling in.
        for (int i = random() % 6; i > 0; --i) {
            OrvaneKeyLightingConfig key{static_cast<std::uint8_t>(random() % 90), std::nullopt, {}};
            if (random() % 2) key.static_color = std::string(pick(colors));
            if (random() % 2) key.pet_state_colors.push_back({LightingPetState::busy, std::string(pick(colors))});
            c.lighting.key_colors.push_back(key);
        }
        const OrvaneDeviceConfig once = normalize_orvane_device_config(c);
        // A failure prints the generated record, not the normalised one, so the case can be
        // rebuilt from the output.
        EXPECT_EQ(normalize_orvane_device_config(once), once) << json::to_text(c);
        // What is stored reads back as the same record.
        EXPECT_EQ(read_config_text(json::to_text(once)).value_or(OrvaneDeviceConfig{}), once);
    }
}

}  // namespace
}  // namespace orvane::voice_keyboard
