/*
 * Checks which voice target a table selects and what is reported once a delivery ends. Targets
 * enter the table by direct registration or by the page command, and selection falls back to the
 * floater when no active target is left. The reporting tests join one reporting object to a table
 * and in-memory doubles, then count emitted events, hidden surfaces, light refreshes and affix
 * clears. A surface generation goes with each report, so that a late one can be told from a
 * current one.
 */
#include "shortcut/targets.hpp"

#include <gtest/gtest.h>
#include "voice_seams_doubles.hpp"

namespace orvane::shortcut {
namespace {

// Draws a new sequence number on each call, higher than the one before, as the removal test
// checks. The value() call expects valid arguments.
VoiceShortcutTarget target(const char* id, std::int32_t priority, bool active, const char* source = "main") {
    return new_voice_shortcut_target(id, "main", source, priority, active).value();
}

TEST(VoiceShortcutTargets, Selection) {
    struct Case {
        const char* name;
        std::vector<VoiceShortcutTarget> registered;  // in registration order
        std::string selected;
    };
    // Braced lists are evaluated left to right, so sequence numbers rise in registration order. In
    // the row that registers A, B and A again, the last A is the newest of three equals and wins.
    const std::vector<Case> cases = {
        {"empty table", {}, "floater"},
        {"higher priority wins", {target("A", 5, true), target("B", 10, true)}, "B"},
        {"inactive is never selected", {target("A", 5, true), target("B", 10, false)}, "A"},
        {"all inactive", {target("A", 5, false), target("B", 10, false)}, "floater"},
        {"equal priority: the latest", {target("A", 3, true), target("B", 3, true)}, "B"},
        {"registering again makes it the latest",
         {target("A", 3, true), target("B", 3, true), target("A", 3, true)},
         "A"},
        {"negative loses to zero", {target("Z", 0, true), target("N", -1, true)}, "Z"},
    };
    for (const Case& c : cases) {
        // A new table per row keeps earlier registrations out of the tie-breaks.
        VoiceShortcutTargets table;
        for (const auto& t : c.registered) table.register_voice_shortcut_target(t);
        EXPECT_EQ(table.select_voice_shortcut_target().id, c.selected) << c.name;
    }
    EXPECT_EQ(default_voice_shortcut_target(),
              (VoiceShortcutTarget{"floater", "floater", "floater", 0, 0, true, true, true}));
}

TEST(VoiceShortcutTargets, PageCommandValidatesAndRemovalIsQuiet) {
    VoiceShortcutTargets table;
    EXPECT_EQ(table.set_voice_shortcut_target_for_window("main", "  ", "src", 1, true).error().message(),
              "Voice shortcut target id cannot be empty");
    EXPECT_EQ(table.set_voice_shortcut_target_for_window(" ", "t", "src", 1, true).error().message(),
              "Voice shortcut target window cannot be empty");
    EXPECT_EQ(table.set_voice_shortcut_target_for_window("main", "t", "\t", 1, true).error().message(),
              "Voice shortcut target source_window cannot be empty");
    // Blankness is tested on the trimmed text, but the id is kept with its spaces, so removal must
    // spell it the same way.
    ASSERT_TRUE(table.set_voice_shortcut_target_for_window("main", " t ", "src", 1, true));
    const auto selected = table.select_voice_shortcut_target();
    EXPECT_EQ(selected.id, " t ");  // stored unchanged
    EXPECT_FALSE(selected.show_floater);
    EXPECT_FALSE(selected.should_type);
    // An unknown id is ignored and leaves the registered target in place.
    table.unregister_voice_shortcut_target("unknown");
    table.unregister_voice_shortcut_target(" t ");
    EXPECT_EQ(table.select_voice_shortcut_target().id, "floater");
    // Declarators in one statement are initialised in order, so a is created before b.
    const auto a = target("a", 0, true), b = target("b", 0, true);
    EXPECT_LT(a.sequence, b.sequence);
}

// The reporting object comes last because it is built from the four members above it.
struct Reporting : ::testing::Test {
    VoiceShortcutTargets targets;
    InMemoryVoiceSurface surface;
    InMemoryVoiceProcessQuery process;
    RecordingVoiceTargetNeighbours neighbours;
    VoiceTargetReporting reporting{targets, surface, process, neighbours};
};

TEST_F(Reporting, DeliveryIsSignalledToAPageTargetOnly) {
    const auto gen = surface.begin_generation();
    // The table is still empty, so the floater is selected and neither an event nor a light
    // refresh follows.
    reporting.signal_voice_target_delivery("hi", gen);
    EXPECT_TRUE(surface.emitted().empty());
    EXPECT_TRUE(neighbours.status_light_updates.empty());

    targets.register_voice_shortcut_target(target("page", 1, true, "main"));
    reporting.signal_voice_target_delivery("say \"hi\"", gen);
    ASSERT_EQ(surface.emitted().size(), 1u);
    // Members come in alphabetical order, the generation is written as a string and the quotes in
    // the text are escaped.
    EXPECT_EQ(
        surface.emitted()[0],
        (AppEvent{"voice-input-done", "{\"committedToTarget\":true,\"sourceWindow\":\"main\",\"surfaceGeneration\":\"" +
                                          std::to_string(gen) + "\",\"text\":\"say \\\"hi\\\"\"}"}));
    EXPECT_EQ(neighbours.status_light_updates, std::vector<std::uint64_t>{gen});

    // A stale generation drops the event; the light is still refreshed.
    surface.begin_generation();
    reporting.emit_voice_target_event(gen, voice_input_done_event(gen, "x", "main", false));
    EXPECT_EQ(surface.emitted().size(), 1u);
    EXPECT_EQ(neighbours.status_light_updates.size(), 2u);
}

TEST_F(Reporting, FinishingATurn) {
    const auto gen = surface.begin_generation();
    reporting.finish_voice_delivery_turn(default_voice_shortcut_target(), gen, "   ", false, 0, false);
    EXPECT_EQ(surface.hidden(), std::vector<std::uint64_t>{gen});
    EXPECT_EQ(neighbours.affix_clears, 1);  // no process expected, none active

    // From here process 7 is active. Expecting none or expecting 6 leaves the affixes alone; only
    // expecting 7 clears them.
    process.set_active(7);
    reporting.finish_voice_delivery_turn(target("p", 0, true), gen, "text", false, 0, true);
    EXPECT_EQ(neighbours.affix_clears, 1);  // a new process already started: affixes stay
    reporting.finish_voice_delivery_turn(target("p", 0, true), gen, "text", true, 6, true);
    EXPECT_EQ(neighbours.affix_clears, 1);
    reporting.finish_voice_delivery_turn(target("p", 0, true), gen, "text", true, 7, true);
    EXPECT_EQ(neighbours.affix_clears, 2);
    // Only the floater's turn hid the surface; the three page turns did not.
    EXPECT_EQ(surface.hidden().size(), 1u);
    // Four finished turns gave four events, the blank one included.
    EXPECT_EQ(surface.emitted().size(), 4u);
}

}  // namespace
}  // namespace orvane::shortcut
