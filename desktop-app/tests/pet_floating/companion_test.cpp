/*
 * Drives the companion pet window, its presentation state and its display watcher against a
 * recording window, then checks the geometry, events, stored settings and log lines that come out.
 * The window tests build a CompanionDesk, change its monitors, pointer or flags, call the
 * companion and read back what the recording window holds. Work posted to the main thread stays
 * queued until a test calls run_pending, and the watcher acts only when a test calls
 * display_watcher_tick, so the order of steps is set by hand. Window positions are in physical
 * pixels and window sizes in logical ones: at scale 2 a pet 44 wide covers 88 pixels.
 */
#include "pet_floating/companion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "companion_window_double.hpp"
#include "pet_floating/surface_generations.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/manual_main_thread.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::pet_floating {
namespace {

using ::testing::ElementsAre;
using testing::RecordingCompanionWindow;

// Holds the companion together with what it depends on. Member order matters: the settings need
// the directory's path, the companion needs config, window and settings, and its callbacks reach
// into the members above it, so it is declared last and destroyed first. The callbacks capture
// this, so a desk must stay where it was built and not be copied or moved.
struct CompanionDesk {
    platform::fakes::TempDir dir;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
    std::shared_ptr<RecordingCompanionWindow> window = std::make_shared<RecordingCompanionWindow>();
    // Tasks the companion posts wait here. A check on a size that follows set_presentation_mode
    // needs run_pending first.
    platform::fakes::ManualMainThread main_thread;
    std::vector<std::pair<std::string, std::string>> events;  // name, target ("*" for all pages)
    // Filled in the same callback as events, so payloads[i] belongs to events[i] and the last
    // entries of both describe the same message.
    std::vector<std::string> payloads;
    // Keeps only the names; the JSON published with them is dropped.
    std::vector<std::string> published;
    std::size_t stream_clients = 0;
    // Read through a callback at the moment the companion asks, so a test can switch it between
    // two calls.
    bool quick_ask = false;
    int quick_ask_monitor_checks = 0;
    std::shared_ptr<PetFloatingConfigState> config = std::make_shared<PetFloatingConfigState>();
    PetCompanion companion{
        config, window, settings,
        CompanionOutlets{
            .emit =
                [this](std::string_view name, const std::string& payload, std::optional<std::string_view> target) {
                    // A message without a target goes to all pages and is recorded as "*", which
                    // keeps it apart from one sent to a named page.
                    events.emplace_back(name, target ? std::string(*target) : "*");
                    payloads.push_back(payload);
                },
            .publish = [this](std::string_view name, const nlohmann::json&) { published.emplace_back(name); },
            .stream_clients = [this] { return stream_clients; },
            .post_main = [this](std::function<void()> t) { main_thread.post(std::move(t)); },
            .quick_ask_active = [this] { return quick_ask; },
            .close_quick_ask_on_lost_monitor = [this] { ++quick_ask_monitor_checks; }}};

    // Runs after the companion has been constructed, so the companion first sees these monitors
    // when a test makes it place something. B starts at x 1920, directly right of A, which means
    // an x of 1920 or more is on B. The heights are work areas: on A the 44 x 44 pet in the bottom
    // right corner stands at 1920 - 44 = 1876 and 1040 - 44 = 996.
    CompanionDesk() {
        window->monitor_list = {CompanionMonitor{"A", 0, 0, 1920, 1040, 1.0},
                                CompanionMonitor{"B", 1920, 0, 2560, 1400, 2.0}};
        window->cursor_on = 0;
        window->primary = 0;
    }
};

// set takes the reason first and the mode second, while the presentation lists mode, reason and
// revision. Setting what is already there leaves the revision alone, so a revision names one
// presentation.
TEST(PetPresentation, RevisionAdvancesOnlyOnARealChangeAndSkipsZero) {
    PetPresentationState state;
    EXPECT_EQ(state.snapshot(), (PetFloatingPresentation{"collapsed", "status", 1}));
    EXPECT_EQ(state.set("status", "collapsed").revision, 1u);
    EXPECT_EQ(state.set("voice", "peek"), (PetFloatingPresentation{"peek", "voice", 2}));
    // Matching is by exact case: "Voice" is no known reason and becomes "status", while the mode
    // "expanded" is turned into "agent". Both differ from the peek before, so the revision goes
    // from 2 to 3.
    EXPECT_EQ(state.set("Voice", "expanded"), (PetFloatingPresentation{"agent", "status", 3}));
    EXPECT_EQ(state.set("status", "Voice").mode, "collapsed");
    // The next real change would count from the maximum to 0. Zero is skipped, so the revision
    // becomes 1.
    state.set_revision_for_test(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(state.set("voice", "voice").revision, 1u);
    // Compared as text, so the order of the keys and the lack of spaces are part of what is
    // expected.
    EXPECT_EQ(presentation_json_text(state.snapshot()), R"({"mode":"voice","reason":"voice","revision":1})");
}

TEST(PetCompanionWindow, FirstPlacementBuildsTheWindowInItsCornerAndRepeatsSendNoGeometry) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    EXPECT_EQ(desk.window->creations, 1);
    EXPECT_TRUE(desk.window->visible);
    EXPECT_EQ(desk.window->x, 1876);
    EXPECT_EQ(desk.window->y, 996);
    EXPECT_EQ(desk.window->width, 44);
    // Counted after the first placement, so the checks below see only what the repeated placement
    // adds: no size, no position, one more show.
    const int sizes = desk.window->size_requests, positions = desk.window->position_requests,
              shows = desk.window->shows;
    desk.companion.apply_config(desk.config->normalized());
    EXPECT_EQ(desk.window->size_requests, sizes);
    EXPECT_EQ(desk.window->position_requests, positions);
    EXPECT_EQ(desk.window->shows, shows + 1) << "the show request is sent on every placement";
    EXPECT_EQ(desk.window->creations, 1);
}

// A window manager with a minimum size for floating windows (75 x 50, as i3 gives) answers the
// collapsed pet's 44 x 44 with a larger window: placed again from the size it really has, the
// pet stands whole in its corner or at its edge. The answer to that placement changes nothing
// more, a window given the size it asked is not moved, and a screenshot question keeps its place.
struct GivenSizeCase {
    const char* name;
    PetFloatingConfig config;
    // Index into the desk's monitor_list: 0 is A at scale 1, 1 is B at scale 2.
    std::size_t monitor;
    LogicalSize size;
    // Top-left corner before and after the window has told its real size. Where the two are equal,
    // no second position request may be sent.
    PhysicalPoint asked_at, placed_at;
};

TEST(PetCompanionWindow, AWindowGivenAnotherSizeThanAskedIsPlacedAgainFromItsRealSize) {
    PetFloatingConfig top_left = default_pet_floating_config();
    top_left.position = "top_left";
    PetFloatingConfig anchored = default_pet_floating_config();
    // The anchor decides over the manual position: x is 1920 - 44 = 1876 and y is half of the free
    // height, (1040 - 44) * 0.5 = 498, not the 1800 and 400 given here. Once the window turns out
    // 75 wide, x becomes 1845 and y stays at 498.
    anchored.display_mode = "manual_position";
    anchored.manual_position = PetFloatingManualPosition{1800, 400};
    anchored.anchor_edge = PetFloatingAnchorEdge::right;
    anchored.anchor_offset = 0.5;
    // In the bottom right corner the real 75 x 50 gives 1920 - 75 = 1845 and 1040 - 50 = 990. At
    // the top left a larger window still starts at 0, 0, so nothing moves. The floater's 404 x 248
    // is above the minimum, is given as asked and keeps 1516, 792.
    const GivenSizeCase cases[] = {
        {"bottom right", default_pet_floating_config(), 0, {44, 44}, {1876, 996}, {1845, 990}},
        {"top left", top_left, 0, {44, 44}, {0, 0}, {0, 0}},
        {"anchored to the right edge", anchored, 0, {44, 44}, {1876, 498}, {1845, 498}},
        // Scale 2: the pet asks 88 x 88, below the minimum's 150 x 100.
        {"bottom right at scale 2",
         default_pet_floating_config(),
         1,
         {44, 44},
         {1920 + 2560 - 88, 1400 - 88},
         {1920 + 2560 - 150, 1400 - 100}},
        {"the floater", default_pet_floating_config(), 0, {404, 248}, {1516, 792}, {1516, 792}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompanionDesk desk;
        desk.window->cursor_on = c.monitor;
        // The scale has to match the monitor under the pointer, because the minimum below is in
        // physical pixels: 75 x 50 at scale 1 is 150 x 100 at scale 2.
        desk.window->toolkit_scale = c.monitor == 1 ? 2 : 1;
        desk.window->minimum = c.monitor == 1 ? std::pair<std::uint32_t, std::uint32_t>{150, 100}
                                              : std::pair<std::uint32_t, std::uint32_t>{75, 50};
        // Placed as the program places it: the managed configuration, normalised.
        desk.config->replace(c.config);
        desk.companion.ensure_companion_window(desk.config->normalized(), c.size);
        EXPECT_EQ((PhysicalPoint{desk.window->x, desk.window->y}), c.asked_at);
        // Taken before the window manager's answer, so that the correction shows up as exactly one
        // extra request, or none where the size was granted.
        const int positions = desk.window->position_requests;
        ASSERT_TRUE(desk.window->answer_placement());
        EXPECT_EQ((PhysicalPoint{desk.window->x, desk.window->y}), c.placed_at);
        const bool moved = c.asked_at != c.placed_at;
        EXPECT_EQ(desk.window->position_requests, positions + (moved ? 1 : 0));
        // The answer to the placement again: told or not, nothing moves any more, and the watcher's
        // placements keep the point.
        (void)desk.window->answer_placement();
        // Placing with the same configuration and the same 44 x 44 must keep the corrected point.
        // If the companion worked from the asked size again, the pet would jump between 1876 and
        // 1845 on each placement.
        desk.companion.ensure_companion_window(desk.config->normalized(), c.size);
        EXPECT_EQ((PhysicalPoint{desk.window->x, desk.window->y}), c.placed_at);
        EXPECT_EQ(desk.window->position_requests, positions + (moved ? 1 : 0));
    }
    // The question starts after the placement but before the answer to it. The window then stays
    // at 1876, 996 although its 75 pixels reach to 1951, past the monitor's 1920, because the
    // question holds the place.
    CompanionDesk asking;
    asking.window->minimum = std::pair<std::uint32_t, std::uint32_t>{75, 50};
    asking.companion.ensure_companion_window(default_pet_floating_config(), {44, 44});
    asking.quick_ask = true;
    ASSERT_TRUE(asking.window->answer_placement());
    EXPECT_EQ((PhysicalPoint{asking.window->x, asking.window->y}), (PhysicalPoint{1876, 996}));
}

// With an empty monitor list there is no corner to compute from, so the placement falls back to
// centring and the window still becomes visible.
TEST(PetCompanionWindow, WithoutAnyMonitorTheWindowIsSizedCentredAndShown) {
    CompanionDesk desk;
    desk.window->monitor_list.clear();
    desk.companion.apply_config(default_pet_floating_config());
    EXPECT_EQ(desk.window->centres, 1);
    EXPECT_TRUE(desk.window->visible);
}

TEST(PetCompanionWindow, AWindowThisDesktopCannotHoldIsNotPlacedAndIsSaidOnceAtInfo) {
    // Declared before the desk so that what the companion logs from its construction on is
    // captured.
    testing_support::LogCapture logs;
    CompanionDesk desk;
    // The three calls that follow would each place the window. None may show or position it, and
    // together they may log one line only.
    desk.window->creatable = false;
    desk.companion.load_and_apply_stored_config();
    desk.companion.apply_config(default_pet_floating_config());
    (void)desk.companion.present_voice();
    EXPECT_EQ(desk.window->shows, 0);
    EXPECT_EQ(desk.window->position_requests, 0);
    // Other log lines are allowed, so only those that speak of the pet window are compared, with
    // their level: a second line or a warning would fail.
    std::vector<std::pair<log::Level, std::string>> window_lines;
    for (auto& line : testing_support::LogCapture::lines())
        if (line.second.find("pet window") != std::string::npos) window_lines.push_back(line);
    EXPECT_EQ(window_lines, (std::vector<std::pair<log::Level, std::string>>{
                                {log::Level::info, "[Dorvik] No pet window: not available on this platform"}}));
}

// show_floater and hide_floater resize the window at once. The main thread is not run in this
// test, yet the width is already 404 and then 44.
TEST(PetFloater, ShowOpensTheVoicePanelAndHideCollapsesOnlyTheVoicePanel) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    desk.companion.show_floater();
    EXPECT_EQ(desk.companion.presentation().snapshot().mode, "voice");
    EXPECT_EQ(desk.window->width, 404);
    EXPECT_EQ(desk.window->x, 1920 - 404);
    ASSERT_FALSE(desk.events.empty());
    // The request goes to the companion page alone, not to all pages.
    EXPECT_EQ(desk.events.back(),
              (std::pair<std::string, std::string>{"pet-floating-presentation-requested", "companion"}));
    desk.companion.hide_floater();
    EXPECT_EQ(desk.companion.presentation().snapshot().mode, "collapsed");
    EXPECT_EQ(desk.window->width, 44);
    (void)desk.companion.set_presentation_mode("agent");
    const auto events = desk.events.size();
    // The mode is "agent" now, not "voice", so hide_floater has nothing of its own to close and
    // must not send an event either.
    desk.companion.hide_floater();
    EXPECT_EQ(desk.companion.presentation().snapshot().mode, "agent") << "an agent view is not the floater's";
    EXPECT_EQ(desk.events.size(), events);
}

// The agent panel the user opened (where a request may wait for a click) is never shrunk under
// it: a new placement from the configuration, a snap and the display watcher keep it whole, placed
// by the new configuration; only the user's own choice collapses it.
TEST(PetAgentPanel, PlacementChangesKeepTheOpenPanelWholeWherePlaced) {
    struct Change {
        const char* name;
        std::function<void(CompanionDesk&)> run;
        int x, y;  // the panel's top-left corner after it
    };
    // The panel is 404 x 248, so in A's bottom right corner it starts at 1516, 792. After the snap
    // its bottom edge lies where the pet's would: a pet at y 500 ends at 544, and 544 - 248 gives
    // 296.
    const Change changes[] = {
        {"set the configuration to the top left",
         [](CompanionDesk& d) {
             PetFloatingConfig c = default_pet_floating_config();
             c.position = "top_left";
             ASSERT_TRUE(d.companion.set_config(c));
         },
         0, 0},
        {"apply the configuration held", [](CompanionDesk& d) { d.companion.apply_config(d.config->normalized()); },
         1920 - 404, 1040 - 248},
        {"snap to the right edge", [](CompanionDesk& d) { ASSERT_TRUE(d.companion.snap_anchor(1900, 500)); },
         1920 - 404, 500 + 44 - 248},
        {"a tick of the display watcher on another monitor",
         [](CompanionDesk& d) {
             // The pointer is on B, but the expected x of 1516 is still on A: the watcher leaves
             // an open panel where the user has it.
             d.window->cursor_on = 1;
             d.companion.display_watcher_tick();
         },
         1920 - 404, 1040 - 248},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        CompanionDesk desk;
        desk.companion.load_and_apply_stored_config();
        // Kept whole for the comparison after the change: the same mode under a new reason or
        // revision would count as a change too.
        const auto opened = desk.companion.set_presentation_mode("agent");
        (void)desk.main_thread.run_pending();
        ASSERT_EQ(desk.window->width, 404);
        // An ASSERT inside the lambda leaves only the lambda. This wrapper stops the test as well,
        // so the geometry is not checked after a change that did not happen.
        ASSERT_NO_FATAL_FAILURE(change.run(desk));
        EXPECT_EQ(desk.companion.presentation().snapshot(), opened);
        EXPECT_EQ(desk.window->width, 404);
        EXPECT_EQ(desk.window->height, 248);
        EXPECT_EQ(desk.window->x, change.x);
        EXPECT_EQ(desk.window->y, change.y);
    }
    // The panel closed by the user: the next placement collapses the pet as before.
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    (void)desk.companion.set_presentation_mode("agent");
    (void)desk.companion.set_presentation_mode("collapsed");
    (void)desk.main_thread.run_pending();
    // The counterpart to the cases above: the same call that kept the panel at 404 now gives 44,
    // since the mode was set to "collapsed".
    desk.companion.apply_config(desk.config->normalized());
    EXPECT_EQ(desk.window->width, 44);
}

// A dictation over the open agent panel shows its floater there and, once it ends, gives the
// panel back at its size and tells the page; the user closing the panel meanwhile is kept.
TEST(PetAgentPanel, AVoiceTurnOverTheOpenPanelGivesThePanelBack) {
    for (const bool closed_meanwhile : {false, true}) {
        SCOPED_TRACE(closed_meanwhile ? "closed during the turn" : "left open");
        CompanionDesk desk;
        desk.companion.load_and_apply_stored_config();
        (void)desk.companion.set_presentation_mode("agent");
        (void)desk.main_thread.run_pending();
        // Opened over the agent panel, so the companion has to remember that panel for
        // hide_floater to return to.
        desk.companion.show_floater();
        EXPECT_EQ(desk.companion.presentation().snapshot().mode, "voice");
        // Stands for the user closing the panel during the turn. The mode is "voice" already, but
        // choosing it explicitly drops the remembered panel, so hide_floater ends in "collapsed"
        // and 44 x 44 rather than "agent" and 404 x 248.
        if (closed_meanwhile) {
            (void)desk.companion.set_presentation_mode("voice");
            (void)desk.main_thread.run_pending();
        }
        desk.companion.hide_floater();
        EXPECT_EQ(desk.companion.presentation().snapshot().mode, closed_meanwhile ? "collapsed" : "agent");
        EXPECT_EQ(desk.window->width, closed_meanwhile ? 44 : 404);
        EXPECT_EQ(desk.window->height, closed_meanwhile ? 44 : 248);
        ASSERT_FALSE(desk.events.empty());
        EXPECT_EQ(desk.events.back().first, "pet-floating-presentation-requested");
        // Looks for the mode with its quotes in the payload of the last event, which shows that
        // the page is told the mode the companion really returned to.
        EXPECT_NE(desk.payloads.back().find(closed_meanwhile ? "\"collapsed\"" : "\"agent\""), std::string::npos)
            << desk.payloads.back();
    }
}

TEST(PetFloater, AShowPostedForAGenerationThatWasReplacedDoesNothingWhenItRuns) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    // The callback below needs the object it is being passed to, so it goes through this pointer.
    // The pointer must be set before the first show is requested.
    VoiceSurfaceGenerations* surface_ref = nullptr;
    VoiceSurfaceGenerations surface({.emit_window_event = {},
                                     .post_floater_show =
                                         [&](std::uint64_t g) {
                                             // g is copied because the task runs after the outer
                                             // callback has returned. The rest is captured by
                                             // reference and outlives run_pending.
                                             desk.main_thread.post([&, g] {
                                                 surface_ref->show_floater_if_current(
                                                     g, [&] { desk.companion.show_floater(); });
                                             });
                                         },
                                     .post_floater_hide = {}});
    surface_ref = &surface;
    const auto stale = surface.claim();
    surface.show_floater_for_generation(stale);
    // The second claim makes the first generation outdated while its show is still queued. The
    // check is made when the task runs, not when it is posted, so the queued show finds itself
    // replaced and the pet stays collapsed.
    const auto current = surface.claim();
    desk.main_thread.run_pending();
    EXPECT_EQ(desk.companion.presentation().snapshot().mode, "collapsed");
    surface.show_floater_for_generation(current);
    desk.main_thread.run_pending();
    EXPECT_EQ(desk.companion.presentation().snapshot().mode, "voice");
}

TEST(PetDisplayWatcher, MovesACursorFollowingPetOnceWhenThePointerChangesMonitor) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    desk.companion.display_watcher_tick();  // first tick records the monitor and places once
    const int positions = desk.window->position_requests;
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.window->position_requests, positions);
    // The pointer moves to B and the pet is put in peek, a mode in which it still follows. B's
    // right edge is 1920 + 2560 = 4480, and a width of 248 at scale 2 takes 496 pixels, so x
    // becomes 3984.
    desk.window->cursor_on = 1;
    (void)desk.companion.set_presentation_mode("peek");
    desk.main_thread.run_pending();
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.window->x, 1920 + 2560 - 496);
    EXPECT_EQ(desk.window->width, 248);
    // In the voice panel it stays; while the quick ask holds the window, too.
    (void)desk.companion.set_presentation_mode("voice");
    // Runs the placement that the mode change itself posted, so the count taken below holds only
    // what the watcher does.
    desk.main_thread.run_pending();
    desk.window->cursor_on = 0;
    const int before = desk.window->position_requests;
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.window->position_requests, before);
}

// The watcher knows a monitor again by its id ("name:x:y:w:h:scale", the scale at two decimals),
// compared part by part rather than as text.
TEST(PetDisplayWatcher, TheDisplayKeyIsTheMonitorsId) {
    // take_display_key returns whether the monitor differs from the last one it was given and
    // remembers the new one. The steps share this state, so each answer depends on the step before
    // it.
    PetPresentationState state;
    const CompanionMonitor first{"A", 0, 0, 1920, 1040, 1.0};
    struct Step {
        CompanionMonitor monitor;
        bool changed;
    };
    const std::vector<Step> steps = {
        {first, true},
        {first, false},
        {CompanionMonitor{"A", 0, 0, 1920, 1040, 1.001}, false},  // "1.00" either way
        {CompanionMonitor{"A", 0, 0, 1920, 1040, 1.01}, true},
        {CompanionMonitor{"B", 0, 0, 1920, 1040, 1.01}, true},
        {CompanionMonitor{"B", 0, 0, 1920, 1000, 1.01}, true},
        {CompanionMonitor{std::nullopt, 0, 0, 1920, 1000, 1.01}, true},
        {CompanionMonitor{"monitor", 0, 0, 1920, 1000, 1.01}, false},  // an unnamed one is "monitor"
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(state.take_display_key(steps[i].monitor), steps[i].changed) << format_monitor_id(steps[i].monitor);
    }
}

// The watcher keeps the monitors it told apart lately, so a pointer going back and forth finds
// them again; a name it knows with another work area or scale is another monitor. Table steps,
// then a long walk over more monitors than are kept, against the id text of the last one seen.
TEST(PetDisplayWatcher, KeptMonitorsAnswerAsTheLastOneSeenAlone) {
    // Variants of the same names: a_shorter and a_scaled differ from a in one value each, so
    // recognising a monitor by its name alone would give wrong answers.
    const CompanionMonitor a{"A", 0, 0, 1920, 1040, 1.0};
    const CompanionMonitor b{"B", 1920, 0, 2560, 1400, 2.0};
    const CompanionMonitor a_shorter{"A", 0, 0, 1920, 1000, 1.0};
    const CompanionMonitor a_scaled{"A", 0, 0, 1920, 1040, 2.0};
    struct Step {
        CompanionMonitor monitor;
        bool changed;
    };
    // Knowing a monitor from earlier does not make it unchanged: going back to a after b is still
    // a change, and only the second a in a row is not.
    const std::vector<Step> steps = {
        {a, true},
        {b, true},
        {a, true},  // known again
        {a, false},
        {a_shorter, true},  // same name, another work area
        {a, true},
        {a_scaled, true},  // same name, another scale
        {b, true},
        {CompanionMonitor{"B", 1920, 0, 2560, 1400, 2.001}, false},  // "2.00" either way
        {CompanionMonitor{"C", -1280, 0, 1280, 1024, 1.0}, true},
        {CompanionMonitor{"D", 0, 1040, 1920, 1080, 1.0}, true},
        {a, true},
        {a, false},
    };
    PetPresentationState state;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(state.take_display_key(steps[i].monitor), steps[i].changed) << format_monitor_id(steps[i].monitor);
    }

    // Two pairs share an id on purpose: B at scale 2.0 and 2.001 are both "2.00", and the unnamed
    // monitor equals the one named "monitor". Going from one to the other of a pair must count as
    // no change.
    const std::vector<CompanionMonitor> pool = {a,
                                                b,
                                                a_shorter,
                                                a_scaled,
                                                CompanionMonitor{"B", 1920, 0, 2560, 1400, 2.001},
                                                CompanionMonitor{"C", -1280, 0, 1280, 1024, 1.0},
                                                CompanionMonitor{"D", 0, 1040, 1920, 1080, 1.0},
                                                CompanionMonitor{"E", 0, -900, 1600, 900, 1.25},
                                                CompanionMonitor{std::nullopt, 0, 0, 1920, 1040, 1.0},
                                                CompanionMonitor{"monitor", 0, 0, 1920, 1040, 1.0}};
    PetPresentationState walked;
    // Empty before the first step, so the first monitor always compares as different and has to be
    // reported as a change.
    std::optional<std::string> last_id;
    // A fixed seed makes the walk the same on each run, so a failing step can be repeated.
    // Unsigned arithmetic wraps without undefined behaviour.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Uses the upper bits, because the low bits of such a generator repeat after very few
        // steps and would visit the pool in a short cycle.
        const CompanionMonitor& m = pool[(seed >> 16) % pool.size()];
        const std::string id = format_monitor_id(m);
        ASSERT_EQ(walked.take_display_key(m), id != last_id) << "step " << i << " " << id;
        last_id = id;
    }
}

// A cursor-following pet goes to the corner of its monitor's new work area when the monitor
// under the pointer keeps its name, and back when the work area comes back.
TEST(PetDisplayWatcher, AMonitorWhoseWorkAreaChangedUnderItsNameMovesThePet) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    // Records the monitor with its present work area. Without this tick the next one would be the
    // first and would place the pet for that reason alone.
    desk.companion.display_watcher_tick();
    const int x = desk.window->x;
    const int y = desk.window->y;
    // Only the height changes, the name and the pointer stay. The pet's y goes from 996 to 1000 -
    // 44 = 956 and its x is the same.
    desk.window->monitor_list[0].height = 1000;  // a panel took 40 pixels
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.window->x, x);
    EXPECT_EQ(desk.window->y, y - 40);
    desk.window->monitor_list[0].height = 1040;
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.window->y, y);
}

// The watcher keeps the configuration it read until the managed one changes: a pet fixed to a
// monitor (or placed by hand) after it followed the cursor is not moved again.
TEST(PetDisplayWatcher, AChangedConfigurationIsReadAgainAtTheNextTick) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    desk.companion.display_watcher_tick();
    for (const char* mode : {"fixed_monitor", "manual_position"}) {
        SCOPED_TRACE(mode);
        auto config = desk.config->normalized();
        config.display_mode = mode;
        // Names A, where the pet already stands, so fixing it to this monitor needs no move.
        config.monitor_id = format_monitor_id(desk.window->monitor_list[0]);
        config.manual_position = PetFloatingManualPosition{10, 10};
        // Replaces the managed configuration directly. Unlike set_config this places nothing, so
        // the watcher has to notice the change by itself.
        desk.config->replace(config);
        // Puts the pointer on the other monitor in each pass. A watcher still working from the
        // follow_cursor configuration would see a new monitor and move the pet.
        desk.window->cursor_on = desk.window->cursor_on == 0u ? 1u : 0u;
        const int before = desk.window->position_requests;
        desk.companion.display_watcher_tick();
        EXPECT_EQ(desk.window->position_requests, before);
    }
    auto config = desk.config->normalized();
    config.display_mode = "follow_cursor";
    desk.config->replace(config);
    desk.window->cursor_on = desk.window->cursor_on == 0u ? 1u : 0u;
    const int before = desk.window->position_requests;
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.window->position_requests, before + 1) << "following the cursor again, it moves";
}

// A pet set to a monitor of its own stands on the pointer's monitor while that one is switched
// off, and goes back to it once it is on again; a monitor that only comes and goes elsewhere
// moves nothing.
TEST(PetDisplayWatcher, APetOnAFixedMonitorLeavesItWhileItIsOffAndGoesBack) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    const auto second = desk.window->monitor_list[1];
    auto config = desk.config->normalized();
    config.display_mode = "fixed_monitor";
    config.monitor_id = format_monitor_id(second);
    desk.config->replace(config);
    // The pointer is on A while the configuration names B, so an x of 1920 or more can only come
    // from the configured monitor.
    desk.window->cursor_on = 0;
    desk.companion.display_watcher_tick();
    const int on_second = desk.window->x;
    EXPECT_GE(on_second, second.x) << "placed on its own monitor";
    const int requests = desk.window->position_requests;
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.window->position_requests, requests) << "nothing changed: not placed again";

    // cursor_on is 0, so it stays a valid index after B is taken off the end of the list.
    desk.window->monitor_list.pop_back();  // switched off
    desk.companion.display_watcher_tick();
    EXPECT_LT(desk.window->x, second.x) << "left on a monitor that is off";
    EXPECT_GE(desk.window->x, 0);
    // The same geometry and scale give the same id, so the configured monitor_id matches again. It
    // must still name B while the pet stands on A, or there would be nothing to go back to.
    desk.window->monitor_list.push_back(second);  // on again
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.window->x, on_second) << "not put back on its own monitor";
}

// The floater opened on a monitor that is then switched off opens again on the pointer's monitor;
// while its monitor is there it stays where it opened, the pointer going elsewhere.
TEST(PetDisplayWatcher, AFloaterOnAMonitorSwitchedOffOpensAgainOnOneThatIsOn) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    // The floater opens on the pointer's monitor, so this has to be set before show_floater.
    desk.window->cursor_on = 1;
    desk.companion.show_floater();
    desk.main_thread.run_pending();
    ASSERT_EQ(desk.companion.presentation().snapshot().mode, "voice");
    const auto second = desk.window->monitor_list[1];
    ASSERT_GE(desk.window->x, second.x);
    desk.window->cursor_on = 0;
    const int before = desk.window->position_requests;
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.window->position_requests, before) << "moved while its monitor is on";
    // With B gone the floater is placed on A, where the pointer is, and stays in voice mode. It is
    // then settled there: the following tick sends no position request.
    desk.window->monitor_list.pop_back();  // switched off
    desk.companion.display_watcher_tick();
    EXPECT_LT(desk.window->x, second.x) << "left on a monitor that is off";
    EXPECT_EQ(desk.companion.presentation().snapshot().mode, "voice");
    const int after = desk.window->position_requests;
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.window->position_requests, after) << "placed again at every tick";
}

// While a screenshot question holds the window, the watcher places nothing and has the question
// look for its monitor (it closes once that monitor is gone).
TEST(PetDisplayWatcher, AScreenshotQuestionIsCheckedForItsMonitorAndNotMoved) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    // No tick has run yet and the pointer goes to B, so without the question the first tick would
    // place the pet. With it, each tick asks for the monitor check instead.
    desk.quick_ask = true;
    desk.window->cursor_on = 1;
    const int before = desk.window->position_requests;
    desk.companion.display_watcher_tick();
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.quick_ask_monitor_checks, 2);
    EXPECT_EQ(desk.window->position_requests, before);
    // After the question the check must stop as well, so the count stays at 2.
    desk.quick_ask = false;
    desk.companion.display_watcher_tick();
    EXPECT_EQ(desk.quick_ask_monitor_checks, 2);
}

TEST(PetCommands, SnapWritesTheAnchorThroughTheSettingsStoreAndCollapses) {
    CompanionDesk desk;
    desk.stream_clients = 2;
    // An unrelated setting, written first to show that storing the anchor leaves the other
    // settings as they were.
    ASSERT_TRUE(desk.settings->write_setting<std::string>("language", "fr"));
    desk.companion.load_and_apply_stored_config();
    (void)desk.companion.set_presentation_mode("voice");
    // Started after the setup so that only the broadcast caused by the snap is captured. The
    // ws_clients=2 in that line comes from stream_clients.
    testing_support::LogCapture logs(log::Level::info);
    // Asks for x 1900, where a pet 44 wide would reach to 1944. It is put against the right edge
    // at 1876, and y 500 is kept.
    auto snap = desk.companion.snap_anchor(1900, 500);
    ASSERT_TRUE(snap) << snap.error().message();
    EXPECT_EQ((*snap)["edge"], "right");
    EXPECT_EQ((*snap)["x"], 1876);
    EXPECT_EQ((*snap)["monitorId"], "A:0:0:1920:1040:1.00");
    // A voice panel collapses on a snap, unlike the agent panel, which stays open.
    EXPECT_EQ(desk.companion.presentation().snapshot().mode, "collapsed");
    // Read back through the store rather than from the answer, which shows that the anchor was
    // really written.
    const auto stored = load_pet_floating_config_setting(*desk.settings);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->display_mode, "manual_position");
    EXPECT_EQ(stored->anchor_edge, PetFloatingAnchorEdge::right);
    EXPECT_EQ(stored->position, "bottom_right");
    EXPECT_EQ(desk.settings->read_setting<std::string>("language"), "fr");
    EXPECT_THAT(desk.published, ElementsAre("pet.config_changed"));
    EXPECT_THAT(testing_support::LogCapture::starting_with("[OrvanePet] broadcasting"),
                ElementsAre("[OrvanePet] broadcasting Pet config ws_clients=2 enabled=true render_engine=pixel "
                            "active_pet_id=cube"));
    EXPECT_EQ(desk.window->x, 1876);
    EXPECT_EQ(desk.window->y, 500);
}

TEST(PetCommands, SnapWithoutMonitorsOrListingFailsWithItsText) {
    CompanionDesk desk;
    // A listing that fails and a listing that is empty are two different errors: the first carries
    // the platform's reason, the second has a text of its own.
    desk.window->listing_fails = true;
    EXPECT_EQ(desk.companion.snap_anchor(0, 0).error().message(),
              "Failed to list monitors for companion anchor: no display");
    desk.window->listing_fails = false;
    desk.window->monitor_list.clear();
    EXPECT_EQ(desk.companion.snap_anchor(0, 0).error().message(), "No monitor is available for companion anchor");
}

TEST(PetCommands, MoveForgetsTheCachedGeometrySoTheNextPlacementPutsItBack) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    // A placement with an unchanged configuration normally sends no position. Moving the window by
    // hand has to drop what the companion remembers, otherwise the next apply_config would leave
    // the pet at -3000.
    desk.companion.move_window(-3000, -3000);
    EXPECT_EQ(desk.window->x, -3000);
    desk.companion.apply_config(desk.config->normalized());
    EXPECT_EQ(desk.window->x, 1876);
}

TEST(PetCommands, MonitorListNamesUnnamedMonitorsByPosition) {
    CompanionDesk desk;
    // Without a name the list shows "Monitor" and the position counted from 1, while the id uses
    // the plain word "monitor" and tells such monitors apart by their geometry.
    desk.window->monitor_list[0].name.reset();
    desk.window->monitor_list[1].name.reset();
    desk.window->primary.reset();
    const auto list = desk.companion.list_monitors();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Monitor 1");
    EXPECT_EQ(list[1]["name"], "Monitor 2");
    EXPECT_EQ(list[1]["id"], "monitor:1920:0:2560:1400:2.00");
    EXPECT_FALSE(list[0]["isPrimary"].get<bool>());
}

TEST(PetCommands, SetConfigNormalisesStoresAppliesAndBroadcastsTwice) {
    CompanionDesk desk;
    PetFloatingConfig c = default_pet_floating_config();
    // Normalising turns this back on: the returned configuration has enabled set to true.
    c.enabled = false;
    c.position = "top_left";
    auto set = desk.companion.set_config(c);
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->enabled);
    EXPECT_EQ(desk.window->x, 0);
    std::vector<std::pair<std::string, std::string>> changed;
    // Other events may lie between, so only the configuration messages are compared, in order:
    // first to all pages, then to the companion page.
    for (const auto& e : desk.events)
        if (e.first == "pet-floating-config-changed") changed.push_back(e);
    EXPECT_THAT(changed, ElementsAre(std::pair<std::string, std::string>{"pet-floating-config-changed", "*"},
                                     std::pair<std::string, std::string>{"pet-floating-config-changed", "companion"}));
    EXPECT_EQ(load_pet_floating_config_setting(*desk.settings)->position, "top_left");
}

struct ContentSizeCase {
    const char* name;
    double height;
    double monitor_height;
    std::optional<double> expected;
};

// The height is kept between 160 and 420, and a value that is no number becomes 248. A low monitor
// lowers the upper limit to 16 below its own height, 300 - 16 = 284; an unknown monitor height
// leaves it at 420.
TEST(PetCommands, ContentHeightClampsToTheMonitorAndTheTable) {
    EXPECT_EQ(clamp_companion_content_height(1000, 1040), 420);
    EXPECT_EQ(clamp_companion_content_height(100, 1040), 160);
    EXPECT_EQ(clamp_companion_content_height(std::nan(""), 1040), 248);
    EXPECT_EQ(clamp_companion_content_height(1000, 300), 284);
    EXPECT_EQ(clamp_companion_content_height(1000, std::nullopt), 420);
}

TEST(PetCommands, AContentSizeReportForAnOutdatedPresentationIsNotApplied) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    const auto shown = desk.companion.set_presentation_mode("voice");
    desk.main_thread.run_pending();
    // Two layers: the optional is empty until the callback has run, and the expected inside holds
    // either an answer or an error text. The checks test both before reading applied.
    std::optional<std::expected<ContentSizeAnswer, std::string>> answer;
    // An outdated revision is answered at once, without the main thread. The call after it has the
    // right revision but the wrong mode and is turned down in the same way.
    desk.companion.sync_content_size({"voice", shown.revision - 1, 300}, [&](auto a) { answer = a; });
    ASSERT_TRUE(answer && *answer);
    EXPECT_FALSE((*answer)->applied);
    answer.reset();
    desk.companion.sync_content_size({"peek", shown.revision, 300}, [&](auto a) { answer = a; });
    EXPECT_FALSE((*answer)->applied);
    answer.reset();
    // Current when asked, outdated when the main-thread task runs: still not applied.
    desk.companion.sync_content_size({"voice", shown.revision, 300}, [&](auto a) { answer = a; });
    EXPECT_FALSE(answer) << "the answer waits for the main thread";
    (void)desk.companion.presentation().set("status", "agent");
    desk.main_thread.run_pending();
    ASSERT_TRUE(answer && *answer);
    EXPECT_FALSE((*answer)->applied);
    // A current one is applied with the clamped height.
    const auto agent = desk.companion.presentation().snapshot();
    answer.reset();
    // Mode and revision match both when asked and when the task runs, so the height is applied:
    // 1000 is cut to 420, and both the answer and the window show the cut value.
    desk.companion.sync_content_size({"agent", agent.revision, 1000}, [&](auto a) { answer = a; });
    desk.main_thread.run_pending();
    ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE((*answer)->applied);
    EXPECT_EQ((*answer)->height, 420);
    EXPECT_EQ(desk.window->height, 420);
}

TEST(PetCommands, AContentSizeTaskDroppedUnrunAnswersCancelled) {
    CompanionDesk desk;
    desk.companion.load_and_apply_stored_config();
    const auto shown = desk.companion.set_presentation_mode("voice");
    std::optional<std::expected<ContentSizeAnswer, std::string>> answer;
    {
        platform::fakes::ManualMainThread dropped;
        // Shares the desk's config, window and settings but has its own presentation, which is why
        // the revision below is read from lossy. Its post_main throws each task away without
        // running it.
        PetCompanion lossy(
            desk.config, desk.window, desk.settings,
            CompanionOutlets{
                .emit = {}, .publish = {}, .post_main = [](std::function<void()>) {}, .quick_ask_active = {}});
        (void)lossy.presentation().set("voice", "voice");
        lossy.sync_content_size({"voice", lossy.presentation().snapshot().revision, 300}, [&](auto a) { answer = a; });
    }
    (void)shown;
    // The callback must be called even though the task never ran; otherwise whoever asked for the
    // size would wait without end. It gets an error rather than an answer with applied set to
    // false.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "Pet content-size update was cancelled");
}

}  // namespace
}  // namespace orvane::pet_floating
