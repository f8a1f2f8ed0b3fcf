// The exact forms of the pet window's records as the program writes them (the presentation, the
// monitor list, the snap result) and of the fixed enumerations other page records carry: each
// written by the code that answers the pages, compared whole.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "companion_window_double.hpp"
#include "delivery/profiles.hpp"
#include "pet_floating/companion.hpp"
#include "pet_floating/pet_config.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_store.hpp"
#include "voice_data/voice_inbox.hpp"

namespace orvane::record_forms {
namespace {

using pet_floating::CompanionMonitor;

// Everything a PetCompanion needs to run without a desktop: a temporary directory for its settings
// store, and a window double that stands in for the monitors. Members are built top to bottom and
// destroyed in reverse, and the companion's initializer reads both dir and window, so it has to
// stay last.
struct PetRecordDesk {
    platform::fakes::TempDir dir;
    // Held by the desk as well as by the companion, so a test can change the reported monitors
    // here and the companion's next call sees them.
    std::shared_ptr<pet_floating::testing::RecordingCompanionWindow> window =
        std::make_shared<pet_floating::testing::RecordingCompanionWindow>();
    pet_floating::PetCompanion companion{std::make_shared<pet_floating::PetFloatingConfigState>(), window,
                                         std::make_shared<settings_store::SettingsStore>(
                                             std::make_shared<platform::fakes::FakeAppDirectories>(dir.path())),
                                         pet_floating::CompanionOutlets{}};
};

// The mode written is not always the word given to set: "expanded" for the reason "voice" comes
// out as "agent", while "launcher" for "status" stays as it is. A new state starts at revision 1,
// and the first set moves it to 2.
TEST(PetWindowRecordForms, ThePresentationIsItsThreeKeysInOrder) {
    pet_floating::PetPresentationState state;
    EXPECT_EQ(pet_floating::presentation_json_text(state.snapshot()),
              R"({"mode":"collapsed","reason":"status","revision":1})");
    EXPECT_EQ(pet_floating::presentation_json_text(state.set("voice", "expanded")),
              R"({"mode":"agent","reason":"voice","revision":2})");
    // Puts the counter at its last value so that the next set overflows. Plain unsigned addition
    // would give 0, but the expected record has 1, so the wrap skips zero.
    state.set_revision_for_test(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(pet_floating::presentation_json_text(state.set("status", "launcher")),
              R"({"mode":"launcher","reason":"status","revision":1})");
}

// Each row: the monitors the desktop reports, and the list the page receives.
struct MonitorListCase {
    // Becomes the suffix of the test's name, so it has to be unique in its suite and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<CompanionMonitor> monitors;
    // Index into monitors, not an id. With nullopt no record is marked primary, as the
    // not-a-number row shows.
    std::optional<std::size_t> primary;
    const char* expected;
};

class PetMonitorListForm : public ::testing::TestWithParam<MonitorListCase> {};

// Compares the whole text, so key order and number forms count too: a scale of 1 has to appear as
// 1.0, and "isPrimary" has to come between "id" and "name".
TEST_P(PetMonitorListForm, IsAnArrayOfMonitorRecords) {
    const auto& row = GetParam();
    PetRecordDesk desk;
    desk.window->monitor_list = row.monitors;
    desk.window->primary = row.primary;
    EXPECT_EQ(json::dump_tree(desk.companion.list_monitors()), row.expected);
}

// An id joins the name, x, y, width, height and the scale to two decimals, so DP-1 at the origin
// gives "DP-1:0:0:1920:1040:1.00". A monitor without a name gets "monitor" in its id and its
// one-based place in the list as its name, so the second becomes "Monitor 2". JSON has no NaN, so
// that scale is null as a number but still reads "nan" inside the id.
INSTANTIATE_TEST_SUITE_P(
    Cases, PetMonitorListForm,
    ::testing::Values(MonitorListCase{"one_monitor_is_an_array_of_one",
                                      {CompanionMonitor{"DP-1", 0, 0, 1920, 1040, 1.0}},
                                      0,
                                      R"([{"id":"DP-1:0:0:1920:1040:1.00","isPrimary":true,"name":"DP-1",)"
                                      R"("scaleFactor":1.0,"workArea":{"height":1040,"width":1920,"x":0,"y":0}}])"},
                      MonitorListCase{"two_monitors_one_unnamed_left_of_the_origin",
                                      {CompanionMonitor{"A", 0, 0, 1920, 1040, 1.0},
                                       CompanionMonitor{std::nullopt, -2560, 0, 2560, 1400, 2.0}},
                                      1,
                                      R"([{"id":"A:0:0:1920:1040:1.00","isPrimary":false,"name":"A","scaleFactor":1.0,)"
                                      R"("workArea":{"height":1040,"width":1920,"x":0,"y":0}},)"
                                      R"({"id":"monitor:-2560:0:2560:1400:2.00","isPrimary":true,"name":"Monitor 2",)"
                                      R"("scaleFactor":2.0,"workArea":{"height":1400,"width":2560,"x":-2560,"y":0}}])"},
                      MonitorListCase{"a_scale_that_is_not_a_number_is_written_null",
                                      {CompanionMonitor{"N", 0, 0, 800, 600, std::numeric_limits<double>::quiet_NaN()}},
                                      std::nullopt,
                                      R"([{"id":"N:0:0:800:600:nan","isPrimary":false,"name":"N","scaleFactor":null,)"
                                      R"("workArea":{"height":600,"width":800,"x":0,"y":0}}])"},
                      MonitorListCase{"no_monitor_is_an_empty_array", {}, std::nullopt, "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row: where the pet was dropped on a 1920 x 1040 monitor at scale 1 and 2 (the snap distance
// is 24 pixels times the scale), and the snap result's five keys.
struct SnapCase {
    const char* name;
    double scale;
    std::int32_t x, y;
    // The whole result as text. Edge and offset are null together when no edge is near enough, and
    // x and y are then the drop point unchanged.
    const char* expected;
};

class PetSnapResultForm : public ::testing::TestWithParam<SnapCase> {};

TEST_P(PetSnapResultForm, NamesTheMonitorTheEdgeTheOffsetAndThePoint) {
    const auto& row = GetParam();
    PetRecordDesk desk;
    // One monitor with its origin at 0,0, so the row's drop point is also the distance from the
    // left and top edges.
    desk.window->monitor_list = {CompanionMonitor{"M", 0, 0, 1920, 1040, row.scale}};
    auto snap = desk.companion.snap_anchor(row.x, row.y);
    // The result holds either a record or an error; stopping here keeps the lines below from
    // dereferencing a failed one.
    ASSERT_TRUE(snap) << snap.error().message();
    EXPECT_EQ(json::dump_tree(*snap), row.expected);
    std::vector<std::string> keys;
    for (const auto& [key, value] : snap->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"edge", "monitorId", "offset", "x", "y"}))
        << "the page reads these five keys; the bridge writes every object's keys in byte order";
}

// At scale 1 the right-hand resting place is x 1876, 44 short of 1920. A drop at 1860 is 16 away
// and snaps; 1851 is 25 away, one past the limit of 24, and stays. The offset is the position
// along the edge as a fraction of the free length: 498 / (1040 - 44) = 0.5. At scale 2 the 44
// doubles to 88, giving x 1832 and 476 / 952 = 0.5. The corner lies on both the left and the top
// edge, and left wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, PetSnapResultForm,
    ::testing::Values(SnapCase{"near_the_right_edge_at_scale_1", 1.0, 1860, 498,
                               R"({"edge":"right","monitorId":"M:0:0:1920:1040:1.00","offset":0.5,"x":1876,"y":498})"},
                      SnapCase{"just_outside_the_snap_at_scale_1", 1.0, 1851, 498,
                               R"({"edge":null,"monitorId":"M:0:0:1920:1040:1.00","offset":null,"x":1851,"y":498})"},
                      // 32 pixels from the edge: outside at scale 1, inside the 48 of scale 2.
                      SnapCase{"a_wider_snap_at_scale_2", 2.0, 1800, 476,
                               R"({"edge":"right","monitorId":"M:0:0:1920:1040:2.00","offset":0.5,"x":1832,"y":476})"},
                      SnapCase{"the_corner_takes_the_first_edge", 1.0, 0, 0,
                               R"({"edge":"left","monitorId":"M:0:0:1920:1040:1.00","offset":0.0,"x":0,"y":0})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row: a stored or given configuration text and how it reads (an error's distinctive part).
struct PetPlacementReadCase {
    const char* text;
    const char* expected;  // "ok" or a substring of the error
};

// Covers an unknown edge name, a position lacking a coordinate and a repeated key, each refused
// with its own message. The last row shows that the snake_case key spellings are accepted as well.
TEST(PetWindowRecordForms, ManualPositionAndAnchorEdgeReadOnlyInTheirForms) {
    const std::vector<PetPlacementReadCase> rows = {
        {R"({"enabled":true,"position":"x","anchorEdge":"middle"})",
         "unknown variant `middle`, expected one of `left`, `right`, `top`, `bottom`"},
        {R"({"enabled":true,"position":"x","manualPosition":{"x":1}})", "missing field `y`"},
        {R"({"enabled":true,"position":"x","manualPosition":{"x":1,"x":2,"y":3}})", "duplicate field `x`"},
        {R"({"enabled":true,"position":"x","manual_position":{"x":-5,"y":7},"anchor_edge":"bottom",)"
         R"("anchor_offset":0.25})",
         "ok"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto read = pet_floating::read_pet_floating_config(std::string_view(row.text));
        if (std::string_view(row.expected) == "ok") {
            ASSERT_TRUE(read) << read.error().message();
            // The accepted row is written out again and parsed, so the comparison ignores key
            // order and spacing. Looking it up as "manualPosition" also shows that a value read
            // under the snake_case key is written under the camelCase one.
            EXPECT_EQ(nlohmann::json::parse(pet_floating::write_pet_floating_config(*read))["manualPosition"],
                      nlohmann::json::parse(R"({"x":-5,"y":7})"));
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().message().find(row.expected), std::string::npos) << read.error().message();
        }
    }
}

// JSON has no infinity, so the offset becomes null while its key stays. The closing brace in the
// searched text also pins anchorOffset as the last key of its object.
TEST(PetWindowRecordForms, ANonFiniteAnchorOffsetIsWrittenNull) {
    auto config = pet_floating::default_pet_floating_config();
    config.anchor_edge = pet_floating::PetFloatingAnchorEdge::left;
    config.anchor_offset = std::numeric_limits<double>::infinity();
    const std::string text = pet_floating::write_pet_floating_config(config);
    EXPECT_NE(text.find(R"("anchorEdge":"left","anchorOffset":null})"), std::string::npos) << text;
}

// The fixed enumerations of other page records: every value, in declaration order, is written as
// its one string and read back from it (and from the one-key object form).
template <class E>
void expect_written_as(const std::vector<std::pair<E, std::string>>& values) {
    for (const auto& [value, spelling] : values) {
        SCOPED_TRACE(spelling);
        // The quotes are added by hand with no escaping, so a spelling must not contain characters
        // that JSON escapes.
        const std::string text = "\"" + spelling + "\"";
        EXPECT_EQ(json::to_text(value), text);
        EXPECT_EQ(json::to_value(value), nlohmann::json(spelling));
        auto read = json::from_text<E>(text);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, value);
        // The object form has the spelling as its one key and null as the value, for example
        // {"task":null}.
        auto object_form = json::from_value<E>(nlohmann::json::object({{spelling, nullptr}}));
        ASSERT_TRUE(object_form) << object_form.error().message();
        EXPECT_EQ(*object_form, value);
    }
}

TEST(OtherPageRecordEnumerations, EveryValueIsWrittenAsItsString) {
    using voice_data::VoiceInboxItemStatus;
    using voice_data::VoiceInboxItemType;
    expect_written_as<VoiceInboxItemType>({{VoiceInboxItemType::task, "task"},
                                           {VoiceInboxItemType::idea, "idea"},
                                           {VoiceInboxItemType::draft, "draft"},
                                           {VoiceInboxItemType::note, "note"}});
    // The string can differ from the enumerator's name: fresh is written "new", a word C++
    // reserves.
    expect_written_as<VoiceInboxItemStatus>({{VoiceInboxItemStatus::fresh, "new"},
                                             {VoiceInboxItemStatus::reviewed, "reviewed"},
                                             {VoiceInboxItemStatus::exported, "exported"},
                                             {VoiceInboxItemStatus::archived, "archived"}});
    using delivery::DeliveryProfilePlanKind;
    expect_written_as<DeliveryProfilePlanKind>({{DeliveryProfilePlanKind::Plain, "plain"},
                                                {DeliveryProfilePlanKind::SystemSmartKey, "system_smart_key"},
                                                {DeliveryProfilePlanKind::AppleNotesNative, "apple_notes_native"}});
    // The declared values are all there are: a name outside them is refused on reading.
    EXPECT_FALSE(json::from_text<VoiceInboxItemStatus>(R"("fresh")"));
    // Matching is case-sensitive: "plain" is read, "Plain" is not.
    EXPECT_FALSE(json::from_text<DeliveryProfilePlanKind>(R"("Plain")"));
}

}  // namespace
}  // namespace orvane::record_forms
