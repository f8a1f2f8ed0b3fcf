/*
 * Checks the arithmetic that puts the pet's window on a monitor: corner placement, manual
 * placement with an anchor, the choice of monitor, and the snap after a drop. Window sizes are
 * logical and get multiplied by the monitor's scale, while work areas and resulting points are
 * physical pixels. Manual placement first finds a small square of 44 logical pixels and then opens
 * the larger window from it, so the pet's resting place stays put as its presentation changes. The
 * remaining tests cover window sizes, rounding, and a cache that reports whether a geometry
 * differs from the last one recorded.
 */
#include "pet_floating/placement.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::pet_floating {
namespace {

CompanionMonitor monitor_at(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale,
                            std::optional<std::string> name = "DP-1") {
    return CompanionMonitor{std::move(name), x, y, w, h, scale};
}

// The position is set after normalising, so the configuration is valid in every other field and
// the word reaches the placement code unchanged.
PetFloatingConfig corner(std::string position) {
    PetFloatingConfig c = normalize_pet_floating_config(default_pet_floating_config());
    c.position = std::move(position);
    return c;
}

// The id joins name, x, y, width, height and the scale with two decimals. A monitor without a name
// uses the word "monitor", and a negative origin keeps its sign.
TEST(PetPlacement, MonitorIdsNameTheWorkAreaAndScale) {
    EXPECT_EQ(format_monitor_id(monitor_at(0, 0, 1920, 1040, 1.5, "DISPLAY1")), "DISPLAY1:0:0:1920:1040:1.50");
    EXPECT_EQ(format_monitor_id(monitor_at(-1920, 0, 1920, 1080, 2, std::nullopt)), "monitor:-1920:0:1920:1080:2.00");
}

// The monitor path: the configured corner of the work area, physical size = logical x scale.
struct CornerCase {
    const char* name;
    CompanionMonitor monitor;
    const char* position;
    LogicalSize size;
    PhysicalPoint expected;
};

class PetCornerPlacement : public ::testing::TestWithParam<CornerCase> {};

TEST_P(PetCornerPlacement, SitsFlushInTheCorner) {
    const auto& row = GetParam();
    EXPECT_EQ(place_on_monitor(corner(row.position), row.monitor, row.size), row.expected);
}

// At scale 1.5 the 44 becomes 66, so the corner is 1920 - 66 = 1854 and 1040 - 66 = 974. A window
// of 404 on a work area of 300 would start at -104 and is held at the left edge, x = 0, while its
// height still fits at 300 - 248 = 52. A scale of 0 gives the same result as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PetCornerPlacement,
    ::testing::Values(
        CornerCase{"bottom_right_scale_1", monitor_at(0, 0, 1920, 1040, 1.0), "bottom_right", {44, 44}, {1876, 996}},
        CornerCase{"bottom_right_scale_1_5", monitor_at(0, 0, 1920, 1040, 1.5), "bottom_right", {44, 44}, {1854, 974}},
        CornerCase{"bottom_right_scale_2", monitor_at(0, 0, 3840, 2160, 2.0), "bottom_right", {44, 44}, {3752, 2072}},
        CornerCase{"top_left_left_monitor", monitor_at(-1920, 0, 1920, 1080, 1.0), "top_left", {44, 44}, {-1920, 0}},
        CornerCase{"second_monitor_top_right_scale_2",
                   monitor_at(1920, 0, 2560, 1440, 2.0),
                   "top_right",
                   {404, 248},
                   {1920 + 2560 - 808, 0}},
        CornerCase{"wider_than_work_area", monitor_at(0, 0, 300, 300, 1.0), "bottom_right", {404, 248}, {0, 52}},
        CornerCase{"bad_scale_counts_as_1", monitor_at(0, 0, 1920, 1040, 0.0), "bottom_right", {44, 44}, {1876, 996}}),
    [](const auto& info) { return std::string(info.param.name); });

// Not normalised after the changes, so an offset outside 0..1 reaches the placement code as given.
PetFloatingConfig manual(std::optional<PetFloatingAnchorEdge> edge, std::optional<double> offset, std::string position,
                         PetFloatingManualPosition point = {100, 100}) {
    PetFloatingConfig c = corner(std::move(position));
    c.display_mode = "manual_position";
    c.manual_position = point;
    c.anchor_edge = edge;
    c.anchor_offset = offset;
    return c;
}

// The square sits at x = 1920 - 44 = 1876 and y = 0.5 x (1040 - 44) = 498. The larger window keeps
// the square's right side, 1876 + 44 - 404 = 1516, and its top, so it opens to the left.
TEST(PetManualPlacement, AnchoredRightHalfwayOpensLeftOfTheSquare) {
    const auto m = monitor_at(0, 0, 1920, 1040, 1.0);
    EXPECT_EQ(place_manual(manual(PetFloatingAnchorEdge::right, 0.5, "top_right"), m, {44, 44}),
              (PhysicalPoint{1876, 498}));
    EXPECT_EQ(place_manual(manual(PetFloatingAnchorEdge::right, 0.5, "top_right"), m, {404, 248}),
              (PhysicalPoint{1516, 498}));
}

// The placement clamps by itself: 1.7 counts as 1, which gives x = 1920 - 44 = 1876 along the
// bottom edge, not a point off the screen.
TEST(PetManualPlacement, AnOffsetBeyondOneSitsInTheCorner) {
    const auto m = monitor_at(0, 0, 1920, 1040, 1.0);
    EXPECT_EQ(place_manual(manual(PetFloatingAnchorEdge::bottom, 1.7, "bottom_right"), m, {44, 44}),
              (PhysicalPoint{1876, 996}));
}

TEST(PetManualPlacement, AnEdgeWithoutOffsetKeepsThePointButAlignsTheLargerWindow) {
    const auto m = monitor_at(0, 0, 1920, 1040, 1.0);
    // Edge "bottom" bottom-aligns: y = 500 + 44 - 248; position "top_left" leaves x.
    EXPECT_EQ(place_manual(manual(PetFloatingAnchorEdge::bottom, std::nullopt, "top_left", {600, 500}), m, {404, 248}),
              (PhysicalPoint{600, 296}));
    // With the window as large as the square there is nothing to align, so the point comes back
    // unchanged.
    EXPECT_EQ(place_manual(manual(PetFloatingAnchorEdge::bottom, std::nullopt, "top_left", {600, 500}), m, {44, 44}),
              (PhysicalPoint{600, 500}));
}

TEST(PetManualPlacement, ScaleTwoUsesThePhysicalSquare) {
    const auto m = monitor_at(1920, 0, 3840, 2160, 2.0);
    // C = 88: the right edge's square is at x = 1920 + 3840 - 88.
    EXPECT_EQ(place_manual(manual(PetFloatingAnchorEdge::right, 0.0, "top_right"), m, {44, 44}),
              (PhysicalPoint{1920 + 3840 - 88, 0}));
}

// An id that matches a monitor decides; otherwise the distance from the manual point does. The
// point at x = 2500 lies in B's work area, which starts at 1920.
TEST(PetManualPlacement, AnUnknownMonitorIdTakesTheNearestAndATieTheFirstListed) {
    const std::vector<CompanionMonitor> two = {monitor_at(0, 0, 1920, 1080, 1.0, "A"),
                                               monitor_at(1920, 0, 1920, 1080, 1.0, "B")};
    auto c = manual(std::nullopt, std::nullopt, "top_left", {2500, 100});
    c.monitor_id = "gone";
    EXPECT_EQ(manual_monitor(c, two)->name, "B");
    c.manual_position = PetFloatingManualPosition{1920, 100};  // on both work areas' shared edge
    EXPECT_EQ(manual_monitor(c, two)->name, "A");
    // The point still lies on the shared edge, where A won just before, so B can only come from
    // the id.
    c.monitor_id = format_monitor_id(two[1]);
    EXPECT_EQ(manual_monitor(c, two)->name, "B");
    // Without monitors there is nothing to choose, and the caller gets an empty result.
    EXPECT_FALSE(manual_monitor(c, {}));
}

// The snap of a dropped pet: 24 px x scale from an edge snaps to it.
struct SnapCase {
    const char* name;
    std::vector<CompanionMonitor> monitors;
    // The top left of the pet's square in physical pixels, not the cursor.
    PhysicalPoint dropped;
    std::optional<PetFloatingAnchorEdge> edge;
    // How far along the edge the square sits, as a share of the room left for it: the edge's
    // length minus the square's side. Absent when nothing snaps.
    std::optional<double> offset;
    PhysicalPoint expected;
    const char* corner;
};

class PetSnap : public ::testing::TestWithParam<SnapCase> {};

// Compares the edge, offset, point and corner, since a snap has to give all four consistently.
TEST_P(PetSnap, SnapsAsTheRowSays) {
    const auto& row = GetParam();
    const auto snap = snap_anchor(row.monitors, row.dropped.x, row.dropped.y);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->edge, row.edge);
    if (row.offset) {
        ASSERT_TRUE(snap->offset);
        // The offset comes from a division, so it is compared with a small tolerance.
        EXPECT_NEAR(*snap->offset, *row.offset, 1e-9);
    } else {
        EXPECT_FALSE(snap->offset);
    }
    EXPECT_EQ(snap->point, row.expected);
    EXPECT_EQ(snap->corner, row.corner);
}

const std::vector<CompanionMonitor> kOne = {monitor_at(0, 0, 1920, 1040, 1.0)};
const std::vector<CompanionMonitor> kOneScale2 = {monitor_at(0, 0, 1920, 1040, 2.0)};
const std::vector<CompanionMonitor> kTwo = {monitor_at(0, 0, 1920, 1040, 1.0, "A"),
                                            monitor_at(1920, 0, 2560, 1400, 2.0, "B")};
using E = PetFloatingAnchorEdge;

// The reach grows with the scale: 24 pixels at scale 1 and 48 at scale 2, both inclusive. On the
// second monitor the square is 88 wide, so a drop at (2500, 1390) moves to y = 1400 - 88 = 1312
// with offset (2500 - 1920) / (2560 - 88), about 0.23. A drop at equal distance from left and top
// takes left. Without a snap these rows report top_left, even at (25, 500), one pixel from a drop
// that gives bottom_left.
INSTANTIATE_TEST_SUITE_P(
    Cases, PetSnap,
    ::testing::Values(
        SnapCase{"right_edge", kOne, {1900, 500}, E::right, 500.0 / 996.0, {1876, 500}, "bottom_right"},
        SnapCase{"no_snap", kOne, {900, 500}, std::nullopt, std::nullopt, {900, 500}, "top_left"},
        SnapCase{"left_wins_tie_with_top", kOne, {10, 10}, E::left, 10.0 / 996.0, {0, 10}, "top_left"},
        SnapCase{"scale_1_at_24_snaps", kOne, {24, 500}, E::left, 500.0 / 996.0, {0, 500}, "bottom_left"},
        SnapCase{"scale_1_at_25_does_not", kOne, {25, 500}, std::nullopt, std::nullopt, {25, 500}, "top_left"},
        SnapCase{"scale_2_at_48_snaps", kOneScale2, {48, 500}, E::left, 500.0 / 952.0, {0, 500}, "bottom_left"},
        SnapCase{"scale_2_at_49_does_not", kOneScale2, {49, 500}, std::nullopt, std::nullopt, {49, 500}, "top_left"},
        SnapCase{"second_monitor_bottom",
                 kTwo,
                 {2500, 1390},
                 E::bottom,
                 (2500.0 - 1920) / (2560 - 88),
                 {2500, 1312},
                 "bottom_left"},
        SnapCase{"beyond_the_right_clamps",
                 kTwo,
                 {9000, 700},
                 E::right,
                 (700.0) / (1400 - 88),
                 {1920 + 2560 - 88, 700},
                 "bottom_right"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PetSnap, NoMonitorsNoSnap) { EXPECT_FALSE(snap_anchor({}, 0, 0)); }

// The mode is matched exactly: "Launcher" with a capital gets the collapsed size of 44 by 44, not
// the launcher's.
TEST(PetPlacement, SizesForEachPresentation) {
    const std::vector<std::tuple<std::string, double, double>> rows = {
        {"collapsed", 44, 44},  {"peek", 248, 52},      {"voice", 404, 248}, {"agent", 404, 248},
        {"expanded", 404, 248}, {"launcher", 404, 344}, {"Launcher", 44, 44}};
    for (const auto& [mode, w, h] : rows) {
        EXPECT_EQ(companion_size_for_mode(mode).width, w) << mode;
        EXPECT_EQ(companion_size_for_mode(mode).height, h) << mode;
    }
}

// Halves round away from zero, and values beyond the 32-bit range stop at its ends. Converting
// such a value or a NaN straight to an integer would be undefined in C++.
TEST(PetPlacement, RoundingSaturatesAndMapsNanToZero) {
    EXPECT_EQ(round_saturated(2.5), 3);
    EXPECT_EQ(round_saturated(-2.5), -3);
    EXPECT_EQ(round_saturated(1e300), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(round_saturated(-1e300), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(round_saturated(std::nan("")), 0);
}

// True means the geometry is new for that label and has to be sent. Labels are independent, and
// after forget even an unchanged geometry counts as new.
TEST(PetPlacement, TheGeometryCacheSendsOnlyChanges) {
    OverlayGeometryCache cache;
    EXPECT_TRUE(cache.record("companion", {1, 2, 44, 44}));
    EXPECT_FALSE(cache.record("companion", {1, 2, 44, 44}));
    EXPECT_TRUE(cache.record("other", {1, 2, 44, 44}));
    cache.forget("companion");
    EXPECT_TRUE(cache.record("companion", {1, 2, 44, 44}));
}

TEST(PetPlacement, AGeometryCachePlaceIsItsLabelsEntry) {
    // Through the place or the label, the same entry: each sees what the other recorded, and a
    // forgotten label is new to both, whether the place was taken before or after the label.
    OverlayGeometryCache cache;
    EXPECT_TRUE(cache.record("early", {0, 0, 1, 1}));
    const auto early = cache.place_of("early");
    // Taken before anything is recorded under this label, whereas the place above is taken after;
    // both have to lead to the label's own entry.
    const auto fresh = cache.place_of("companion");
    EXPECT_FALSE(cache.record(early, {0, 0, 1, 1}));
    EXPECT_TRUE(cache.record(fresh, {1, 2, 44, 44}));
    EXPECT_FALSE(cache.record("companion", {1, 2, 44, 44}));
    EXPECT_TRUE(cache.record("companion", {5, 2, 44, 44}));
    EXPECT_FALSE(cache.record(fresh, {5, 2, 44, 44}));
    EXPECT_TRUE(cache.record("other", {5, 2, 44, 44}));  // another label is another entry
    cache.forget("companion");
    // The place stays usable after its label is forgotten; only the remembered geometry is gone.
    EXPECT_TRUE(cache.record(fresh, {5, 2, 44, 44}));
    cache.forget("companion");
    EXPECT_TRUE(cache.record("companion", {5, 2, 44, 44}));
    // Forgetting one label twice has left the other label's entry alone.
    EXPECT_FALSE(cache.record(early, {0, 0, 1, 1}));
}

}  // namespace
}  // namespace orvane::pet_floating
