/*
 * Pins down how a pet configuration is read from JSON, written back, normalised, summarised and
 * kept in the settings store. Reading is strict about types, duplicates and the two required
 * fields, but it does not judge the words it reads; normalising is a separate step that replaces
 * values outside the accepted ones. Table rows carry the reading and placement cases, and the
 * nested point, menu item and edge forms go through a shared row checker. The last test sends a
 * configuration through a real store in a temporary folder, so the stored form has to survive
 * beside other keys.
 */
#include "pet_floating/pet_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "../support/form_rows.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::pet_floating {
namespace {

using ::testing::HasSubstr;

// Reading: each row is JSON text and either the field it checks or the error it must name.
struct ReadCase {
    // Becomes the test's name through the lambda that closes the table, so it must be unique in
    // the suite and made of letters, digits and underscores.
    const char* name;
    const char* text;
    const char* error;  // a substring of the error, or nullptr when the text reads
    // Left empty when it is enough that the text reads; a row that names an error never runs it.
    std::function<void(const PetFloatingConfig&)> check = {};
};

// Adds nothing of its own; it only ties the row type to the parameterised test.
class PetConfigReading : public ::testing::TestWithParam<ReadCase> {};

// A row takes one of two paths: with an error named, the read must fail and the message must
// contain that piece; without one, the read must succeed before the row's own check runs.
TEST_P(PetConfigReading, ReadsOrFailsAsTheRowSays) {
    const auto& row = GetParam();
    // The explicit string_view picks the overload that parses text; the overload for an already
    // parsed value is tried separately, because it words one error differently.
    auto read = read_pet_floating_config(std::string_view(row.text));
    if (row.error) {
        // This has to stop the test, since the next line asks for an error that a successful read
        // does not hold. On failure the message shows what was read instead.
        ASSERT_FALSE(read) << "read: " << write_pet_floating_config(*read);
        EXPECT_THAT(read.error().message(), HasSubstr(row.error));
    } else {
        ASSERT_TRUE(read) << read.error().message();
        // Calling an empty std::function throws, so a row without a check must be skipped here.
        if (row.check) row.check(*read);
    }
}

// Only `enabled` and `position` are required. Null is accepted for the three placement fields but
// not for a plain one such as `size`, and an alias counts as the same field as its camelCase key,
// so giving both is a duplicate even when their values would agree. The coordinate row uses
// 2147483648, one past the largest signed 32-bit number.
INSTANTIATE_TEST_SUITE_P(
    Cases, PetConfigReading,
    ::testing::Values(
        ReadCase{"minimal_takes_reader_defaults", R"({"enabled":false,"position":"top_left"})", nullptr,
                 [](const PetFloatingConfig& c) {
                     // Only the two required keys are given, so what follows shows what the reader
                     // itself fills in.
                     EXPECT_FALSE(c.enabled);
                     EXPECT_EQ(c.display_mode, "follow_cursor");
                     EXPECT_TRUE(c.circle_menu_items.empty()) << "a missing menu reads empty, not the default";
                     EXPECT_FALSE(c.manual_position);
                 }},
        ReadCase{"snake_case_alias", R"({"enabled":true,"position":"x","render_engine":"video"})", nullptr,
                 [](const PetFloatingConfig& c) { EXPECT_EQ(c.render_engine, "video"); }},
        ReadCase{"alias_and_key_both_given",
                 R"({"enabled":true,"position":"x","render_engine":"video","renderEngine":"pixel"})",
                 "duplicate field"},
        ReadCase{"key_given_twice", R"({"enabled":true,"enabled":false,"position":"x"})", "duplicate field"},
        ReadCase{"missing_enabled", R"({"position":"top_left"})", "missing field `enabled`"},
        ReadCase{"missing_position", R"({"enabled":true})", "missing field `position`"},
        ReadCase{"null_in_plain_field", R"({"enabled":true,"position":"x","size":null})", "invalid type: null"},
        ReadCase{"null_manual_fields",
                 R"({"enabled":true,"position":"x","manualPosition":null,"anchorEdge":null,"anchorOffset":null})",
                 nullptr, [](const PetFloatingConfig& c) { EXPECT_FALSE(c.anchor_edge); }},
        ReadCase{"float_coordinate", R"({"enabled":true,"position":"x","manualPosition":{"x":5.0,"y":1}})",
                 "invalid type"},
        ReadCase{"coordinate_beyond_i32", R"({"enabled":true,"position":"x","manualPosition":{"x":2147483648,"y":1}})",
                 "invalid value"},
        ReadCase{"edge_in_capitals", R"({"enabled":true,"position":"x","anchorEdge":"Left"})",
                 "unknown variant `Left`"},
        ReadCase{"edge_not_a_word", R"({"enabled":true,"position":"x","anchorEdge":5})", "expected string or map"},
        ReadCase{"menu_item_without_icon",
                 R"({"enabled":true,"position":"x","circleMenuItems":[{"id":"a","label":"b"}]})",
                 "missing field `icon`"},
        ReadCase{"array_form", R"([true,"top_right","fixed_monitor"])", nullptr,
                 [](const PetFloatingConfig& c) {
                     // Array elements fill the fields in the order the writer lists them: true is
                     // `enabled`, then the position, then the display mode. An array may stop
                     // early once the two required fields are given, and the eleven left out here
                     // do not make it fail.
                     EXPECT_EQ(c.position, "top_right");
                     EXPECT_EQ(c.display_mode, "fixed_monitor");
                 }},
        ReadCase{"array_stops_before_required", R"([true])", "struct PetFloatingConfig with 14 elements"},
        // From text a surplus element is where the text should have ended (from a value tree below).
        ReadCase{"array_too_long", R"([true,"a","b","c","d","e","f","g","h","i",[],null,null,null,1])",
                 "trailing characters"},
        ReadCase{"menu_item_array_short", R"({"enabled":true,"position":"x","circleMenuItems":[["a","b"]]})",
                 "struct PetCircleMenuItem with 3 elements"},
        ReadCase{"not_an_object", R"("pet")", "struct PetFloatingConfig"},
        ReadCase{"unknown_key_ignored", R"({"enabled":true,"position":"x","colour":"red"})", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The same fifteen elements fail in both overloads but with different messages. Parsing text stops
// after the fourteenth element and finds more characters, while a value tree is already whole, so
// the fault is reported as the array's length.
TEST(PetConfigReadingValue, ASurplusArrayElementOfAStoredValueExpectsFewerElements) {
    // One element for each of the fourteen fields, then a surplus 1.
    const auto value = json::parse_tree(R"([true,"a","b","c","d","e","f","g","h","i",[],null,null,null,1])");
    auto read = read_pet_floating_config(value);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().message(), HasSubstr("fewer elements in array"));
    // A stored value keeps its aliases: snake_case is read from the settings file too.
    auto snake =
        read_pet_floating_config(json::parse_tree(R"({"enabled":true,"position":"top_left","pixel_companion":"owl"})"));
    ASSERT_TRUE(snake);
    EXPECT_EQ(snake->pixel_companion, "owl");
}

// The whole output is compared, so the order of the keys is fixed as well as their names. The
// alias render_engine comes back as renderEngine, the unknown colour is dropped, and the three
// absent placement fields are written as null, not left out.
TEST(PetConfigWriting, WritesAllFourteenKeysInCamelCaseWithNullsForAbsentPlacement) {
    auto read = read_pet_floating_config(
        std::string_view(R"({"enabled":true,"position":"top_left","render_engine":"video","colour":"red"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(
        write_pet_floating_config(*read),
        R"({"enabled":true,"position":"top_left","displayMode":"follow_cursor","monitorId":"","size":"small",)"
        R"("margin":"tight","renderEngine":"video","pixelCompanion":"cube","videoCompanion":"milo",)"
        R"("spritesheetCompanion":"","circleMenuItems":[],"manualPosition":null,"anchorEdge":null,"anchorOffset":null})");
}

// Sets every optional placement field and one menu item, then reads the text back. The round trip
// compares whole configurations, so it also covers fields that the substring does not mention.
TEST(PetConfigWriting, WritesTheManualPlacementFields) {
    PetFloatingConfig c = default_pet_floating_config();
    c.circle_menu_items = {{"a", "b", "c"}};
    c.display_mode = "manual_position";
    c.manual_position = PetFloatingManualPosition{-5, 7};
    c.anchor_edge = PetFloatingAnchorEdge::bottom;
    // A quarter is exact in binary, so both the written digits and the comparison after reading
    // back are exact.
    c.anchor_offset = 0.25;
    const std::string text = write_pet_floating_config(c);
    EXPECT_THAT(
        text,
        HasSubstr(
            R"("circleMenuItems":[{"id":"a","label":"b","icon":"c"}],"manualPosition":{"x":-5,"y":7},"anchorEdge":"bottom","anchorOffset":0.25})"));
    // Reading back must give an equal configuration without normalising, so neither the writer nor
    // the reader may adjust a value.
    auto back = read_pet_floating_config(std::string_view(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
}

using form_rows::check_form_rows;
using form_rows::FormRow;

// Coordinates must be written as whole numbers: 10.5 fails, and so does 1e2, although its value is
// 100, because the exponent makes it a floating point number. Both ends of the signed 32-bit range
// are accepted.
TEST(PetFloatingManualPositionForm, WholeSignedCoordinatesAsObjectOrPair) {
    // Each row holds the input, whether it reads, and then either the text written back or a piece
    // of the error. The second row shows that output order does not follow input order and that
    // the unknown z disappears.
    const FormRow rows[] = {
        {R"({"x": -40, "y": 1200})", true, R"({"x":-40,"y":1200})"},
        {R"({"y": 2, "x": 1, "z": 9})", true, R"({"x":1,"y":2})"},
        {R"([5, 7])", true, R"({"x":5,"y":7})"},
        {R"({"x": -2147483648, "y": 2147483647})", true, R"({"x":-2147483648,"y":2147483647})"},
        {R"({"x": 10.5, "y": 0})", false, "invalid type: floating point `10.5`"},
        {R"({"x": 1e2, "y": 0})", false, "invalid type: floating point"},
        {R"({"x": 2147483648, "y": 0})", false, "invalid value: integer `2147483648`"},
        {R"({"x": "1", "y": 0})", false, "invalid type: string \"1\""},
        {R"({"x": 0})", false, "missing field `y`"},
        {R"({"x": 0, "x": 1, "y": 0})", false, "duplicate field `x`"},
        {R"([5])", false, "invalid length 1, expected struct PetFloatingManualPosition with 2 elements"},
        {R"("5,7")", false, "invalid type: string \"5,7\", expected struct PetFloatingManualPosition"},
    };
    check_form_rows<PetFloatingManualPosition>(rows);
    // From a value tree a surplus element is a fault of the array itself.
    auto surplus = json::from_value<PetFloatingManualPosition>(json::parse_tree("[1, 2, 3]"));
    // The message below is taken from the failed result, so a successful read has to end the test
    // here.
    ASSERT_FALSE(surplus);
    EXPECT_THAT(surplus.error().message(), HasSubstr("invalid length 3, expected fewer elements in array"));
}

// Required means present and a string, not filled in: an empty icon reads, while a null or missing
// one does not. Blank texts are left for normalising to replace.
TEST(PetCircleMenuItemForm, ThreeRequiredTexts) {
    const FormRow rows[] = {
        {R"({"id": "chat", "label": "Chat", "icon": "bubble"})", true,
         R"({"id":"chat","label":"Chat","icon":"bubble"})"},
        {R"({"id": "a", "label": "b", "icon": ""})", true, R"({"id":"a","label":"b","icon":""})"},
        {R"(["a", "b", "c"])", true, R"({"id":"a","label":"b","icon":"c"})"},
        {R"({"id": "a", "label": "b", "icon": "c", "order": 1})", true, R"({"id":"a","label":"b","icon":"c"})"},
        {R"({"id": "a", "label": "b"})", false, "missing field `icon`"},
        {R"({"id": "a", "label": "b", "icon": null})", false, "invalid type: null, expected a string"},
        {R"({"id": "a", "id": "b", "label": "b", "icon": "c"})", false, "duplicate field `id`"},
        {R"(["a", "b"])", false, "invalid length 2, expected struct PetCircleMenuItem with 3 elements"},
    };
    check_form_rows<PetCircleMenuItem>(rows);
}

// An edge is a lower-case name, or a map with that name as its single key and null as the value.
// Whichever form is read, the plain name is written: {"top":null} comes back as "top".
TEST(PetFloatingAnchorEdgeForm, FourEdgesAsNameOrSingleKeyMap) {
    const FormRow rows[] = {
        {R"("left")", true, R"("left")"},
        {R"("bottom")", true, R"("bottom")"},
        {R"({"top":null})", true, R"("top")"},
        {R"("Left")", false, "unknown variant `Left`, expected one of `left`, `right`, `top`, `bottom`"},
        {R"({"top":null,"left":null})", false, "invalid value: map, expected map with a single key"},
        {R"({"top":0})", false, "invalid type: integer `0`"},
        {R"(["top"])", false, "invalid type: sequence, expected string or map"},
    };
    check_form_rows<PetFloatingAnchorEdge>(rows);
}

// Gives each test its own copy of the default, so a test states only the fields it is about and
// cannot affect another.
PetFloatingConfig base_config() {
    PetFloatingConfig c = default_pet_floating_config();
    return c;
}

// Words are compared exactly, so "Top_Left" and "Video" are not lower-cased but replaced by the
// defaults bottom_right and pixel. The spritesheet name is free text and is only trimmed.
TEST(PetConfigNormalisation, FixesEveryFieldByItsRule) {
    PetFloatingConfig c = base_config();
    // Normalising turns this back on: a stored false does not survive it.
    c.enabled = false;
    c.position = "Top_Left";
    c.size = "large";
    c.margin = "wide";
    c.render_engine = "Video";
    c.pixel_companion = "cat";
    c.video_companion = "other";
    // Trimming has to know Unicode white space, here the wide space U+3000, as well as plain
    // blanks and the newline.
    c.spritesheet_companion = "  \u3000pack-1 \n";
    const auto n = normalize_pet_floating_config(c);
    EXPECT_TRUE(n.enabled);
    EXPECT_EQ(n.position, "bottom_right");
    EXPECT_EQ(n.size, "small");
    EXPECT_EQ(n.margin, "tight");
    EXPECT_EQ(n.render_engine, "pixel");
    EXPECT_EQ(n.pixel_companion, "cube");
    EXPECT_EQ(n.video_companion, "milo");
    EXPECT_EQ(n.spritesheet_companion, "pack-1");
}

// One display mode with its manual fields before normalising, and what must be left afterwards.
// The anchor edge is set in every row, so only its survival is listed.
struct PlacementModeCase {
    const char* name;
    const char* mode;
    bool manual_position;
    // Absent means that no offset is configured; as an expectation, it means the offset was
    // dropped.
    std::optional<double> offset;
    const char* expected_mode;
    bool keeps_manual;
    std::optional<double> expected_offset;
    bool keeps_edge;
};

class PetConfigPlacementModes : public ::testing::TestWithParam<PlacementModeCase> {};

// Runs one normalising pass on a configuration whose edge is set to left, then checks the mode,
// point, offset and edge separately, because they do not all survive together.
TEST_P(PetConfigPlacementModes, KeepsOrDropsTheManualFields) {
    const auto& row = GetParam();
    PetFloatingConfig c = base_config();
    c.display_mode = row.mode;
    // Blanks at both ends would reveal any trimming; an altered id would no longer equal the text
    // a monitor is matched by.
    c.monitor_id = "  DP-1:0:0:10:10:1.00 ";
    if (row.manual_position) c.manual_position = PetFloatingManualPosition{3, 4};
    c.anchor_edge = PetFloatingAnchorEdge::left;
    c.anchor_offset = row.offset;
    const auto n = normalize_pet_floating_config(c);
    EXPECT_EQ(n.display_mode, row.expected_mode);
    EXPECT_EQ(n.manual_position.has_value(), row.keeps_manual);
    EXPECT_EQ(n.anchor_offset, row.expected_offset);
    EXPECT_EQ(n.anchor_edge.has_value(), row.keeps_edge);
    EXPECT_EQ(n.monitor_id, c.monitor_id) << "the monitor id is never trimmed";
}

// In manual mode with a point, the offset is clamped to 0..1: 1.7 becomes 1.0 and -0.25 becomes
// 0.0. Manual mode without a point becomes follow_cursor but still keeps its edge and 0.4, whereas
// a mode that was not manual to begin with loses the point, edge and offset at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, PetConfigPlacementModes,
    ::testing::Values(
        PlacementModeCase{"manual_clamps_high", "manual_position", true, 1.7, "manual_position", true, 1.0, true},
        PlacementModeCase{"manual_clamps_low", "manual_position", true, -0.25, "manual_position", true, 0.0, true},
        PlacementModeCase{"manual_without_point", "manual_position", false, 0.4, "follow_cursor", false, 0.4, true},
        PlacementModeCase{"fixed_drops_all", "fixed_monitor", true, 0.4, "fixed_monitor", false, std::nullopt, false},
        PlacementModeCase{"unknown_mode", "floating", true, 0.4, "follow_cursor", false, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first pass sees manual_position without a point, changes the mode to follow_cursor and
// leaves the anchor. The second pass starts from follow_cursor and drops the edge and the 0.4, so
// one pass alone does not settle this input.
TEST(PetConfigNormalisation, AManualModeWithoutPointLosesItsAnchorOnTheSecondPass) {
    PetFloatingConfig c = base_config();
    c.display_mode = "manual_position";
    c.anchor_edge = PetFloatingAnchorEdge::left;
    c.anchor_offset = 0.4;
    const auto twice = normalize_pet_floating_config(normalize_pet_floating_config(c));
    EXPECT_FALSE(twice.anchor_edge);
    EXPECT_FALSE(twice.anchor_offset);
}

TEST(PetConfigNormalisation, MenuKeepsEightItemsFillsBlanksAndAnEmptyMenuBecomesTheDefault) {
    PetFloatingConfig c = base_config();
    c.circle_menu_items.clear();
    EXPECT_EQ(normalize_pet_floating_config(c).circle_menu_items, default_pet_floating_config().circle_menu_items);
    // Ten items are added so that the last two must be cut; the two overwritten next lie within
    // the first eight and stay visible in the result.
    for (int i = 0; i < 10; ++i) c.circle_menu_items.push_back({"id" + std::to_string(i), "l", "i"});
    // A blank id is replaced by one built from the position counted from one, so index 1 gives
    // item-2. The empty label takes a fixed text and the icon is only trimmed.
    c.circle_menu_items[1] = {" ", "", "  mic  "};
    c.circle_menu_items[2] = {"id0", "dup", "x"};
    const auto n = normalize_pet_floating_config(c);
    // Stops the test before the indexing below if the menu came out shorter.
    ASSERT_EQ(n.circle_menu_items.size(), 8u);
    EXPECT_EQ(n.circle_menu_items[1], (PetCircleMenuItem{"item-2", "Menu item", "mic"}));
    EXPECT_EQ(n.circle_menu_items[2].id, "id0") << "duplicate ids stay";
}

// The active id comes from the companion field that belongs to the engine. circle_menu stands for
// itself, spritesheet gives the empty default name, and an unknown engine falls back to the pixel
// companion.
TEST(PetConfigSummary, ActivePetIdFollowsTheRenderEngine) {
    PetFloatingConfig c = normalize_pet_floating_config(base_config());
    c.pixel_companion = "fox";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"circle_menu", "circle_menu"}, {"spritesheet", ""}, {"pixel", "fox"}, {"video", "milo"}, {"other", "fox"}};
    for (const auto& [engine, active] : rows) {
        // Set after normalising and not normalised again, so the unknown word "other" really
        // reaches the summary instead of being replaced first.
        c.render_engine = engine;
        EXPECT_EQ(build_pet_config_summary(c).at("activePetId"), active) << engine;
    }
    // Keys come out in alphabetical order here, also inside the menu items, unlike the fixed field
    // order of the configuration writer. The default menu shows its four entries.
    EXPECT_EQ(json::dump_tree(build_pet_config_summary(default_pet_floating_config())),
              R"({"activePetId":"cube","circleMenuItems":[{"icon":"bot","id":"agent","label":"Activity"},)"
              R"({"icon":"mic","id":"voice","label":"Voice"},{"icon":"sparkles","id":"actions","label":"Actions"},)"
              R"({"icon":"settings-2","id":"settings","label":"Settings"}],"enabled":true,"pixelCompanion":"cube",)"
              R"("renderEngine":"pixel","spritesheetCompanion":"","videoCompanion":"milo"})");
}

// Here "expanded" is another word for agent. No trimming or lower-casing takes place, so "Voice"
// and " peek" count as unknown and give collapsed.
TEST(PetConfigModes, PresentationWordsMapByExactComparison) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"collapsed", "collapsed"}, {"peek", "peek"},      {"voice", "voice"},     {"agent", "agent"},
        {"launcher", "launcher"},   {"expanded", "agent"}, {"Voice", "collapsed"}, {" peek", "collapsed"},
        {"", "collapsed"},          {"other", "collapsed"}};
    for (const auto& [given, expected] : rows) EXPECT_EQ(normalize_companion_display_mode(given), expected) << given;
}

// The settings file through the one store: the pet's key is written beside the others, never
// over them, and read back as written.
TEST(PetConfigSetting, WritesThroughTheSettingsStoreKeepingOtherKeys) {
    // Declared before the store that writes into it, so the folder outlives the store.
    platform::fakes::TempDir dir;
    settings_store::SettingsStore store(std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
    ASSERT_TRUE(store.write_setting<std::string>("language", "fr"));
    // The settings file exists by now but has no pet key, which must load as nothing and not as a
    // default configuration.
    EXPECT_FALSE(load_pet_floating_config_setting(store));
    PetFloatingConfig c = normalize_pet_floating_config(base_config());
    c.pixel_companion = "owl";
    ASSERT_TRUE(save_pet_floating_config_setting(store, c));
    // Saving the pet must change its own key only, so the language written earlier is still there.
    EXPECT_EQ(store.read_setting<std::string>("language"), "fr");
    EXPECT_EQ(load_pet_floating_config_setting(store), c);
    // A stored value without `enabled` does not read: the caller takes the default.
    ASSERT_TRUE(store.write_setting<nlohmann::json>(kPetFloatingConfigKey, nlohmann::json{{"position", "top_left"}}));
    EXPECT_FALSE(load_pet_floating_config_setting(store));
}

}  // namespace
}  // namespace orvane::pet_floating
