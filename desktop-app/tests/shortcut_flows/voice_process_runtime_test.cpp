/*
 * Drives the voice process runtime with gestures, keys, lifecycle marks and a hand-set clock, and
 * checks the decision returned, the process left behind and, in some tests, the log lines written.
 * Three tests take their cases from text tables: each row gets its own fixture, installs a process
 * in the wanted phase where the row asks for one, makes one call and compares the outcome with the
 * row's words. The other tests walk a process through its life or aim calls at a wrong action,
 * generation or surface. A process is addressed by its generation, so a test must pass on the
 * number it got from the start, or the 7 that the fixture installs.
 */
#include "shortcut_flows/voice_process_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "../delivery/log_capture.hpp"

namespace orvane::shortcut_flows {
namespace {

using delivery::testing::LogCapture;
using namespace std::chrono_literals;
using shortcut::ShortcutActionTarget;

// Time moves only when a test writes to now. It begins at one hour rather than zero, so that a
// start time set 1500 ms in the past is still a positive time point.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// Turns a table's word into a target. "voice" and "polish" both give a VoiceInput and differ only
// in the template id. An unknown word fails the test without stopping it and yields a default
// target.
ShortcutActionTarget target_of(const std::string& kind) {
    if (kind == "voice") return {shortcut::VoiceInput{}};
    if (kind == "polish") return {shortcut::VoiceInput{.template_id = "formal"}};
    if (kind == "keyflow") return {shortcut::Keyflow{.keyflow_id = "k"}};
    if (kind == "ask") return {shortcut::AskAnything{}};
    if (kind == "system")
        return {shortcut::SystemVoiceAction{.scenario = shortcut::SystemVoiceActionScenario::vibe_coding}};
    if (kind == "screenshot") return {shortcut::Screenshot{}};
    if (kind == "key") return {shortcut::SendKey{.shortcut = "Ctrl+S"}};
    ADD_FAILURE() << "unknown target " << kind;
    return {};
}

// Any mode other than "short" becomes a long press, so a misspelt mode in a table goes unnoticed
// here. The shortcut text also serves as a mark: the tests write "Gesture" or "Stored" there to
// tell two actions with the same id apart.
ShortcutAction action(const std::string& id, const std::string& mode, const std::string& kind,
                      const std::string& shortcut_text) {
    ShortcutAction a;
    a.id = id;
    a.shortcut = shortcut_text;
    a.activation_mode = mode == "short" ? shortcut::VoiceShortcutActivationMode::short_press
                                        : shortcut::VoiceShortcutActivationMode::long_press;
    a.target = target_of(kind);
    return a;
}

// Looks the word up through the program's own phase_name, so the tables use the same names as the
// runtime. A phase missing from this list cannot be used in a table: it is reported as unknown and
// the row goes on as Starting.
VoiceProcessPhase phase_of(const std::string& name) {
    for (auto p :
         {VoiceProcessPhase::Starting, VoiceProcessPhase::Preparing, VoiceProcessPhase::Recording,
          VoiceProcessPhase::ResultReady, VoiceProcessPhase::ResultConfirming, VoiceProcessPhase::ResultEditing}) {
        if (phase_name(p) == name) return p;
    }
    ADD_FAILURE() << "unknown phase " << name;
    return VoiceProcessPhase::Starting;
}

// The same reverse lookup for gestures, through gesture_name; an unknown word fails the test and
// goes on as a Tap.
ShortcutGesture gesture_of(const std::string& name) {
    for (auto g :
         {ShortcutGesture::Tap, ShortcutGesture::DoubleTap, ShortcutGesture::Hold, ShortcutGesture::HoldRelease}) {
        if (shortcut::gesture_name(g) == name) return g;
    }
    ADD_FAILURE() << "unknown gesture " << name;
    return ShortcutGesture::Tap;
}

// Strips spaces and tabs only. For "  a b " the first kept index is 2 and the last is 4, so 4 - 2
// + 1 = 3 characters remain: "a b".
std::string trim(std::string s) {
    const auto first = s.find_first_not_of(" \t");
    // Text that is all blanks has to leave here; past this point a last kept character is sure to
    // exist.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// One case of a table. The phrase stays a single string because it may hold spaces, while given
// and expected are split into words.
struct Row {
    int line = 0;
    std::vector<std::string> given;
    std::vector<std::string> expected;
    std::string phrase;
};

// Reads rows of the form "given | expected | phrase"; a row needs both bars for its phrase to be
// read. A file that cannot be opened gives no rows, and the callers' minimum row counts then stop
// the test.
std::vector<Row> read_table(const std::string& name) {
    std::ifstream in(std::string(ORVANE_SHORTCUT_FLOWS_FIXTURES) + "/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<Row> rows;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        // Counted before blank and comment lines are skipped, so that the trace of a failing row
        // names its real line in the file.
        ++number;
        if (trim(text).empty() || trim(text).starts_with('#')) continue;
        const auto bar1 = text.find('|');
        const auto bar2 = text.find('|', bar1 + 1);
        // For "a b | c | d e" the bars stand at 4 and 8: given is {a, b}, expected is the 8 - 4 -
        // 1 = 3 characters " c " split to {c}, and the phrase is "d e".
        Row row{number, words(text.substr(0, bar1)), words(text.substr(bar1 + 1, bar2 - bar1 - 1)),
                trim(text.substr(bar2 + 1))};
        rows.push_back(std::move(row));
    }
    return rows;
}

// Compares whole items of a comma-separated list: "stop,editable" holds "stop" but not "edit". A
// lone "-" matches none of the flags asked for, so it stands for no flags.
bool has_flag(const std::string& flags, std::string_view flag) {
    std::istringstream in(flags);
    for (std::string f; std::getline(in, f, ',');)
        if (f == flag) return true;
    return false;
}

// Writes the process the way the tables do: "Recording/stop", or "Recording/stop/-" when the
// cancel mark is asked for. No process is "empty".
std::string describe(const std::optional<ActiveVoiceProcess>& p, bool with_cancel) {
    if (!p) return "empty";
    std::string out = std::string(phase_name(p->phase)) + "/" + (p->stop_requested ? "stop" : "-");
    if (with_cancel) out += std::string("/") + (p->result_cancel_requested ? "cancel" : "-");
    return out;
}

// The runtime's callbacks hold this fixture's address, so it must stay where it was built. The
// clock and the counter are declared before the runtime and therefore outlive it.
struct ProcessRuntimeFixture {
    ManualClock clock;
    int gesture_resets = 0;
    VoiceProcessRuntime runtime{{
        .clock = [this] { return clock.now; },
        .reset_gestures = [this] { ++gesture_resets; },
        .select_voice_shortcut_target = nullptr,
    }};

    // Puts a process straight into a phase without the transitions that lead there, so a table can
    // pair any phase with any flags. The "blocked" flag is not part of the process; the gesture
    // test passes it with the call instead.
    void install(const ShortcutAction& stored, const std::string& phase, const std::string& flags) {
        ActiveVoiceProcess p;
        p.action = stored;
        // Far enough from 1 to tell an installed process from one the runtime started itself, and
        // it leaves 6 and 8 free as wrong generations.
        p.generation = 7;
        // The clock stands still afterwards, which is why the expected log lines can name a
        // lifetime of exactly 1500 ms.
        p.started_at = clock.now - 1500ms;
        p.moved_at = p.started_at;
        p.phase = phase_of(phase);
        p.stop_requested = has_flag(flags, "stop");
        p.result_editable = has_flag(flags, "editable");
        p.result_cancel_requested = has_flag(flags, "cancel");
        runtime.install_process_for_test(p);
    }
};

// Tells whose action the decision carries: the one passed with the gesture or the one stored in
// the process. Both may have the id "a", so the shortcut text is what separates them.
std::string carried(const VoiceProcessOutcome& outcome) {
    if (!outcome.decision.action) return "-";
    return outcome.decision.action->shortcut == "Gesture" ? "gesture" : "process";
}

TEST(VoiceProcessDecisions, GestureTable) {
    const auto rows = read_table("gesture_decisions.txt");
    // An empty or cut-off table would otherwise pass with few or no rows checked.
    ASSERT_GT(rows.size(), 40u);
    for (const auto& row : rows) {
        SCOPED_TRACE("gesture_decisions.txt line " + std::to_string(row.line));
        // Both sizes must be asserted before the words are indexed; a short row ends the test here
        // instead of reading past the vector.
        ASSERT_EQ(row.given.size(), 6u);
        ASSERT_EQ(row.expected.size(), 3u);
        // The names are references into the row, which outlives them within the loop body.
        const auto& [gesture, process, phase, flags, mode, kind] =
            std::tie(row.given[0], row.given[1], row.given[2], row.given[3], row.given[4], row.given[5]);
        // A new capture and a new fixture for each row, so that neither log lines nor generations
        // carry over from the row before.
        LogCapture logs(log::Level::info);
        ProcessRuntimeFixture f;
        const ShortcutAction mine = action("a", mode, kind, "Gesture");
        // "same" stores a process of the gesture's own action id, "other" one of a different
        // action. With "none" the runtime starts out empty.
        if (process == "same") f.install(action("a", mode, kind, "Stored"), phase, flags);
        if (process == "other") f.install(action("b", "long", "voice", "Stored"), phase, flags);

        const auto outcome =
            f.runtime.decide_voice_process_gesture(gesture_of(gesture), mine, has_flag(flags, "blocked"));

        EXPECT_EQ(shortcut::decision_name(outcome.decision.decision), row.expected[0]);
        EXPECT_EQ(carried(outcome), row.expected[1]);
        const auto after = f.runtime.snapshot();
        EXPECT_EQ(describe(after, false), row.expected[2]);
        EXPECT_EQ(outcome.process_active, after.has_value());
        if (after) {
            EXPECT_EQ(outcome.process_generation, after->generation);
        }
        if (process == "none" && after) {
            EXPECT_EQ(after->generation, 1u) << "the first process is generation 1";
        }

        std::vector<std::string> transitions;
        // The closing decision line shares the prefix with the transition lines, so it is taken
        // out here and checked on its own below.
        for (const auto& line : logs.starting_with("[Shortcut] "))
            if (!line.starts_with("[Shortcut] Gesture decision")) transitions.push_back(line);
        // A "-" in the table means that no transition is logged. The front element is read only
        // when the expectation fails, and then the list is not empty.
        if (row.phrase == "-") {
            EXPECT_TRUE(transitions.empty()) << transitions.front();
        } else {
            ASSERT_EQ(transitions.size(), 1u);
            EXPECT_EQ(transitions[0], "[Shortcut] " + row.phrase + " action_id=a lifetime_ms=1500");
        }
        const auto closing = logs.starting_with("[Shortcut] Gesture decision");
        // A blocked gesture with no process leaves no closing line at all; any other row leaves
        // exactly one.
        if (has_flag(flags, "blocked") && process == "none") {
            EXPECT_TRUE(closing.empty());
        } else {
            ASSERT_EQ(closing.size(), 1u);
            EXPECT_EQ(closing[0],
                      "[Shortcut] Gesture decision action_id=a gesture=" + gesture + " decision=" + row.expected[0]);
        }
        // Giving up a preparation is the one decision that resets the gesture recognition, and it
        // does so once.
        EXPECT_EQ(f.gesture_resets, row.expected[0] == "cancel_preparation" ? 1 : 0);
    }
}

// Here a row gives the key, the phase or "none", the flags and the target kind. The stored action
// is a long press throughout.
TEST(VoiceProcessDecisions, KeyboardTable) {
    const auto rows = read_table("keyboard_decisions.txt");
    ASSERT_GT(rows.size(), 10u);
    for (const auto& row : rows) {
        SCOPED_TRACE("keyboard_decisions.txt line " + std::to_string(row.line));
        ASSERT_EQ(row.given.size(), 4u);
        LogCapture logs(log::Level::info);
        ProcessRuntimeFixture f;
        if (row.given[1] != "none") f.install(action("a", "long", row.given[3], "Stored"), row.given[1], row.given[2]);
        // Any word but "enter" presses Escape. A misspelt key still fails below, where the log
        // line has to repeat the table's word.
        const auto key = row.given[0] == "enter" ? KeyboardFallbackKey::Enter : KeyboardFallbackKey::Escape;

        const auto outcome = f.runtime.handle_voice_process_keyboard_key(key);

        EXPECT_EQ(shortcut::decision_name(outcome.decision.decision), row.expected[0]);
        EXPECT_EQ(carried(outcome), row.expected[1]);
        // The cancel mark is compared too, since Escape on a ready result is a change that the
        // phase and the stop mark alone would not show.
        EXPECT_EQ(describe(f.runtime.snapshot(), true), row.expected[2]);
        std::vector<std::string> transitions;
        for (const auto& line : logs.starting_with("[Shortcut] "))
            if (!line.starts_with("[Shortcut] Keyboard fallback decision")) transitions.push_back(line);
        if (row.phrase == "-") {
            EXPECT_TRUE(transitions.empty());
        } else {
            ASSERT_EQ(transitions.size(), 1u);
            EXPECT_EQ(transitions[0], "[Shortcut] " + row.phrase + " action_id=a lifetime_ms=1500");
        }
        // Comparing the whole list also checks the count: one line for each key, even with no
        // process, where the action id is written as "-".
        EXPECT_EQ(logs.starting_with("[Shortcut] Keyboard fallback decision"),
                  std::vector<std::string>{"[Shortcut] Keyboard fallback decision key=" + row.given[0] + " action_id=" +
                                           (row.given[1] == "none" ? "-" : "a") + " decision=" + row.expected[0]});
    }
}

// A row gives the phase, the flags and the milliseconds since the process last moved; the sweep
// must clear it or keep it.
TEST(VoiceProcessDecisions, WatchdogTable) {
    const auto rows = read_table("watchdog.txt");
    ASSERT_GT(rows.size(), 8u);
    for (const auto& row : rows) {
        SCOPED_TRACE("watchdog.txt line " + std::to_string(row.line));
        ProcessRuntimeFixture f;
        ShortcutAction a = action("a", "long", "voice", "Stored");
        // The wake step before the voice input gives the action preparatory work with its own 5000
        // ms timeout, so all rows are judged against the same steps.
        a.steps = {{shortcut::WakeApp{.app = {}, .timeout_ms = 5000}}, {shortcut::VoiceInput{}}};
        f.install(a, row.given[0], row.given[1]);
        // The age counts from the last move, which install sets 1500 ms back. A row of 2000 thus
        // puts the clock only 500 ms later than it stood.
        f.clock.now = f.runtime.snapshot()->moved_at + std::chrono::milliseconds(std::stoll(row.given[2]));

        const auto cleared = f.runtime.sweep_stalled_voice_process();

        EXPECT_EQ(cleared ? "clear" : "keep", row.expected[0]);
        // The returned answer and the state must agree: a process reported as cleared is gone, any
        // other is still there.
        EXPECT_EQ(f.runtime.snapshot().has_value(), !cleared);
    }
}

TEST(VoiceProcessRuntime, GenerationsCountFromOneAndGrowByOne) {
    ProcessRuntimeFixture f;
    const auto a = action("a", "short", "voice", "Gesture");
    for (std::uint64_t expected = 1; expected <= 3; ++expected) {
        const auto started = f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false);
        ASSERT_EQ(started.decision.decision, GestureDecision::Start);
        EXPECT_EQ(started.process_generation, expected);
        // The process has to be cleared before the next round, because a tap on one that is still
        // starting is ignored. Clearing does not set the count back.
        EXPECT_TRUE(f.runtime.clear_active_voice_process(expected));
    }
}

TEST(VoiceProcessRuntime, ShortPressStartStopThenIgnoredWhileTheStopRuns) {
    ProcessRuntimeFixture f;
    const auto a = action("a", "short", "voice", "Gesture");
    const auto start = f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false);
    ASSERT_EQ(start.decision.decision, GestureDecision::Start);
    EXPECT_EQ(f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false).decision.decision,
              GestureDecision::Ignore)
        << "a tap while starting is ignored";
    // The marks must name both the action and the generation of the start; they bring the process
    // to the recording phase, where a tap means stop.
    ASSERT_TRUE(f.runtime.mark_voice_process_preparing("a", start.process_generation));
    ASSERT_TRUE(f.runtime.mark_voice_process_started("a", start.process_generation));
    EXPECT_EQ(f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false).decision.decision,
              GestureDecision::Stop);
    // The first stop is still under way, so a second tap must not ask for another.
    EXPECT_EQ(f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false).decision.decision,
              GestureDecision::Ignore);
}

TEST(VoiceProcessRuntime, ReadyResultConfirmedOnceAndEscapeBlocksLaterConfirmation) {
    ProcessRuntimeFixture f;
    const auto a = action("a", "short", "voice", "Gesture");
    const auto gen = f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false).process_generation;
    // Recording may follow Starting directly; the preparing step is optional.
    ASSERT_TRUE(f.runtime.mark_voice_process_started("a", gen));
    EXPECT_FALSE(f.runtime.mark_voice_process_started("a", gen)) << "only from Starting or Preparing";
    ASSERT_TRUE(f.runtime.mark_voice_process_result_ready(gen, false));
    EXPECT_FALSE(f.runtime.mark_voice_process_started("a", gen));
    EXPECT_EQ(f.runtime.snapshot()->phase, VoiceProcessPhase::ResultReady);

    EXPECT_EQ(f.runtime.handle_voice_process_keyboard_key(KeyboardFallbackKey::Escape).decision.decision,
              GestureDecision::CancelReadyResult);
    // Once Escape has cancelled the result, the cancel holds: it cannot be opened for editing, a
    // second Escape finds nothing to do and Enter no longer confirms it.
    EXPECT_FALSE(f.runtime.arm_voice_process_result_editing(gen));
    EXPECT_EQ(f.runtime.handle_voice_process_keyboard_key(KeyboardFallbackKey::Escape).decision.decision,
              GestureDecision::Ignore);
    EXPECT_EQ(f.runtime.handle_voice_process_keyboard_key(KeyboardFallbackKey::Enter).decision.decision,
              GestureDecision::Ignore);
}

// A toggled turn whose result became ready while it still recorded (its recognition failed, the
// words kept): the press the user makes to end it ends it and chooses nothing; the next one
// confirms the result. A result that became ready after the user's stop is confirmed at once.
TEST(VoiceProcessRuntime, TheStopPressOfATurnThatEndedBeforeItChoosesNothing) {
    for (const bool stopped_first : {false, true}) {
        SCOPED_TRACE(stopped_first ? "stopped, then ready" : "ready while recording");
        ProcessRuntimeFixture f;
        const auto a = action("a", "short", "voice", "Gesture");
        const auto gen = f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false).process_generation;
        ASSERT_TRUE(f.runtime.mark_voice_process_started("a", gen));
        if (stopped_first) {
            ASSERT_EQ(f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false).decision.decision,
                      GestureDecision::Stop);
        }
        ASSERT_TRUE(f.runtime.mark_voice_process_result_ready(gen, false));
        ASSERT_TRUE(f.runtime.mark_voice_process_result_ready(gen, false));  // told twice, as a turn end may
        // Being told twice must not use up the press still owed for ending the recording. That
        // press is ignored and leaves the result ready, so the tap after it confirms.
        if (!stopped_first) {
            EXPECT_EQ(f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false).decision.decision,
                      GestureDecision::Ignore);
            EXPECT_EQ(f.runtime.snapshot()->phase, VoiceProcessPhase::ResultReady);
        }
        EXPECT_EQ(f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false).decision.decision,
                  GestureDecision::ConfirmReadyResult);
    }
}

TEST(VoiceProcessRuntime, StaleLifecycleKeyWritesItsLineAndChangesNothing) {
    LogCapture logs(log::Level::info);
    ProcessRuntimeFixture f;
    f.install(action("a", "long", "voice", "Stored"), "Recording", "-");
    ASSERT_TRUE(f.runtime.bind_voice_process_surface_generation("a", 7, 4));
    const auto before = describe(f.runtime.snapshot(), true);

    const auto outcome = f.runtime.handle_voice_lifecycle_keyboard_fallback(KeyboardFallbackKey::Enter, 3);

    EXPECT_EQ(outcome.decision.decision, GestureDecision::Ignore);
    EXPECT_EQ(describe(f.runtime.snapshot(), true), before);
    EXPECT_EQ(logs.starting_with("[Shortcut] Ignoring stale"),
              std::vector<std::string>{
                  "[Shortcut] Ignoring stale keyboard lifecycle fallback key=enter expected_surface_generation=3"});
    // The same key with the matching surface stops the recording, which shows that the surface
    // number alone held the first one back.
    EXPECT_EQ(f.runtime.handle_voice_lifecycle_keyboard_fallback(KeyboardFallbackKey::Enter, 4).decision.decision,
              GestureDecision::Stop);
}

// The surface check and the key are one step: while another thread moves the process from one
// surface to another and back, a key meant for surface 4 never reaches the process as it stands
// on surface 5.
TEST(VoiceProcessRuntime, ALifecycleKeyReachesOnlyTheSurfaceItWasMeantFor) {
    ProcessRuntimeFixture f;
    f.install(action("a", "long", "voice", "Stored"), "Recording", "-");
    ASSERT_TRUE(f.runtime.bind_voice_process_surface_generation("a", 7, 4));
    std::atomic<bool> done{false};
    std::atomic<int> moves{0};
    std::thread mover([&] {
        // Alternates 5, 4, 5, 4 until told to stop. Until the join below, the test must not leave
        // early: destroying a thread that is still joinable ends the program.
        for (std::uint64_t surface = 5; !done.load(); surface = surface == 4 ? 5 : 4) {
            f.runtime.bind_voice_process_surface_generation("a", 7, surface);
            moves.fetch_add(1);
        }
    });
    int applied = 0;
    int misdirected = 0;
    for (int i = 0; i < 200000 && misdirected == 0; ++i) {
        // Escape while recording decides a cancel and changes nothing, so it can be pressed again.
        const auto outcome = f.runtime.handle_voice_lifecycle_keyboard_fallback(KeyboardFallbackKey::Escape, 4);
        // An ignored key is the right answer while the process stands on surface 5, so it counts
        // neither way.
        if (outcome.decision.decision == GestureDecision::Ignore) continue;
        ++applied;
        if (outcome.surface_generation != std::optional<std::uint64_t>(4)) ++misdirected;
    }
    done.store(true);
    mover.join();
    EXPECT_EQ(misdirected, 0);
    // Without a key that got through and a move that took place, the zero above would prove
    // nothing.
    EXPECT_GT(applied, 0);
    EXPECT_GT(moves.load(), 0);
}

// The installed process is action "a", generation 7. Each call below gets one of the two wrong,
// must report failure, and together they must leave the state as it was.
TEST(VoiceProcessRuntime, ChangesAimedAtAnotherProcessChangeNothing) {
    ProcessRuntimeFixture f;
    f.install(action("a", "long", "voice", "Stored"), "Starting", "-");
    EXPECT_FALSE(f.runtime.mark_voice_process_preparing("b", 7));
    EXPECT_FALSE(f.runtime.mark_voice_process_preparing("a", 8));
    EXPECT_FALSE(f.runtime.bind_voice_process_surface_generation("a", 6, 1));
    EXPECT_FALSE(f.runtime.mark_voice_process_result_ready(6, true));
    EXPECT_FALSE(f.runtime.clear_active_voice_process(6));
    EXPECT_FALSE(f.runtime.pin_voice_target_for_voice_process(6, shortcut::default_voice_shortcut_target()));
    EXPECT_FALSE(f.runtime.take_pinned_voice_target_for_process(6));
    EXPECT_FALSE(f.runtime.abandon_voice_process(6, "test"));
    EXPECT_EQ(describe(f.runtime.snapshot(), true), "Starting/-/-");
    // Starting already counts as preparing for this question.
    EXPECT_TRUE(f.runtime.is_voice_process_preparing("a"));
    EXPECT_FALSE(f.runtime.is_voice_process_preparing("b"));
    EXPECT_EQ(f.runtime.active_voice_process_owner(7), "a");
    EXPECT_EQ(f.runtime.active_voice_process_owner(6), std::nullopt);
}

TEST(VoiceProcessRuntime, PinnedTargetIsTakenOnceThenTheSelectedOne) {
    ProcessRuntimeFixture f;
    f.install(action("a", "long", "voice", "Stored"), "Recording", "-");
    auto pinned = shortcut::default_voice_shortcut_target();
    // A changed id makes the pinned target distinguishable from the default one.
    pinned.id = "pinned";
    ASSERT_TRUE(f.runtime.pin_voice_target_for_voice_process(7, pinned));
    EXPECT_EQ(f.runtime.take_pinned_voice_target_for_process(7)->id, "pinned");
    // The first take used the pin up. The fixture supplies no target selector, so the fallback is
    // the default target.
    EXPECT_EQ(f.runtime.take_pinned_voice_target_for_process(7)->id, shortcut::default_voice_shortcut_target().id);
}

TEST(HasPreparatorySteps, OnlyWorkBeforeTheDeliveryCounts) {
    struct Case {
        std::vector<shortcut::ShortcutWorkflowStep> steps;
        bool expected;
    };
    // Waits do not count as work, however many there are, but they do not hide a real step after
    // them either. Waking an app counts before the voice input and not after it.
    const std::vector<Case> cases = {
        {{}, false},
        {{{shortcut::Wait{.millis = 100}}, {shortcut::Wait{.millis = 5}}, {shortcut::VoiceInput{}}}, false},
        {{{shortcut::RunKeyflow{.keyflow_id = "k"}}, {shortcut::VoiceInput{}}}, true},
        {{{shortcut::Wait{.millis = 1}}, {shortcut::WakeApp{}}, {shortcut::VoiceInput{}}}, true},
        {{{shortcut::VoiceInput{}}, {shortcut::WakeApp{}}}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ShortcutAction a = action("a", "long", "voice", "Stored");
        a.steps = cases[i].steps;
        EXPECT_EQ(has_preparatory_steps(a), cases[i].expected) << "case " << i;
    }
}

// The flows listen from their creation and may go before the process: a listener that went away
// hears nothing more and the others still hear every change.
TEST(VoiceProcessRuntime, ChangesReachTheListenersThatStillLive) {
    struct Counting final : VoiceProcessListener {
        int heard = 0;
        void on_voice_process_changed() override { ++heard; }
    };
    ProcessRuntimeFixture f;
    auto kept = std::make_shared<Counting>();
    auto gone = std::make_shared<Counting>();
    f.runtime.listen(kept);
    f.runtime.listen(gone);
    const auto a = action("a", "short", "voice", "Gesture");
    (void)f.runtime.decide_voice_process_gesture(ShortcutGesture::Tap, a, false);
    // Starting a process tells each listener exactly once.
    EXPECT_EQ(kept->heard, 1);
    EXPECT_EQ(gone->heard, 1);
    std::weak_ptr<Counting> watched = gone;
    gone.reset();
    // Proves that the runtime holds no ownership: dropping the test's pointer destroys the
    // listener although it was registered.
    EXPECT_TRUE(watched.expired());
    // The reset is a second change. It has to pass over the destroyed listener and still reach the
    // one that is left.
    f.runtime.reset_active_voice_process();
    EXPECT_EQ(kept->heard, 2);
}

}  // namespace
}  // namespace orvane::shortcut_flows
