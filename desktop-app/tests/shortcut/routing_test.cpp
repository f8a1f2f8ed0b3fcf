// Presses, releases and temporary keys routed into decisions and flow tasks, on a virtual clock.

#include "shortcut/routing.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <set>

#include "flows_doubles.hpp"
#include "shortcut/launcher_actions.hpp"
#include "shortcut/targets.hpp"
#include "virtual_time.hpp"
#include "voice_seams_doubles.hpp"

namespace orvane::shortcut {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::VirtualTime;

// Gives each action the same key, "F9", so the tests tell actions apart by `id`, which is also the
// name the recorded flow calls carry ("start a ...", "stop k ..."). The default mode is
// `long_press`; a test of a toggled shortcut has to pass `short_press` itself.
ShortcutAction action_with(std::string id, ShortcutWorkflowStep step, ShortcutActionTarget target,
                           VoiceShortcutActivationMode mode = VoiceShortcutActivationMode::long_press) {
    ShortcutAction action;
    action.id = std::move(id);
    action.shortcut = "F9";
    action.activation_mode = mode;
    action.steps = {std::move(step)};
    action.target = std::move(target);
    return action;
}

// Puts the same `VoiceInput` in the step and in the target. The template decides how a stop is
// routed: without one the log reads "stop a surface=3 gate=7", with "vibe_coding" it reads "polish
// stop vibe_coding surface=3".
ShortcutAction voice_action(std::string id, std::optional<std::string> template_id = std::nullopt,
                            VoiceShortcutActivationMode mode = VoiceShortcutActivationMode::long_press) {
    VoiceInput voice;
    voice.template_id = std::move(template_id);
    return action_with(std::move(id), {voice}, {voice}, mode);
}

// Takes no mode, so a system action is a `long_press` one. In the decision table the scenario
// picks the stop: dictation and translate end in a polish stop, while text_assistant ends in the
// plain stop that carries the gate.
ShortcutAction system_action(std::string id, SystemVoiceActionScenario scenario) {
    SystemVoiceAction system;
    system.scenario = scenario;
    return action_with(std::move(id), {system}, {system});
}

// The non-voice counterpart of the helpers above, used where the routing must leave out the voice
// work: no microphone, no armed layer, no notice and no stop task.
ShortcutAction keyflow_action(std::string id) {
    return action_with(std::move(id), {Keyflow{"flow"}}, {Keyflow{"flow"}});
}

// Declaration order matters. Members are initialised from top to bottom, and `routing` copies the
// shared pointers above it and takes its executor from `time`, so it must stay below them. Several
// callbacks capture `this`, so a fixture has to stay where it was built; a copy or a moved one
// would still refer to the old object.
struct Fixture {
    VirtualTime time;
    // Gestures are timed by the virtual clock, the one that `advance_to` moves, so a press of 100
    // ms or 2 s takes no real waiting and its limits can be tested to the millisecond.
    std::shared_ptr<GestureRuntime> gestures = std::make_shared<GestureRuntime>([this] { return time.now; });
    std::shared_ptr<RecordingShortcutFlows> flows = std::make_shared<RecordingShortcutFlows>();
    std::shared_ptr<RecordingPendingResultControl> pending = std::make_shared<RecordingPendingResultControl>();
    std::shared_ptr<InMemoryVoiceSurface> surface = std::make_shared<InMemoryVoiceSurface>();
    std::shared_ptr<InMemoryVoiceProcessQuery> process = std::make_shared<InMemoryVoiceProcessQuery>();
    std::shared_ptr<InMemoryAgentDeliverySettlement> agent = std::make_shared<InMemoryAgentDeliverySettlement>();
    // Read through a callback at the time of the key press, so a test can set or change it after
    // `routing` has been built.
    std::optional<PetEscapeOwner> pet_owner;
    std::vector<AppEvent> emitted;
    // When set, spawned tasks are kept here instead of run.
    bool hold_tasks = false;
    // Kept in the order of spawning; the indexes given to `run_held` refer to that order.
    std::vector<asio::awaitable<void>> held;
    // Counts each task given to `spawn`, the hold watch of a press included, so a press that
    // decides nothing can still raise it by one.
    int spawned = 0;
    bool ignore_names_action = false;
    // What the gestures were decided as, with the virtual time of each decision.
    std::vector<std::string> decided;

    std::shared_ptr<ShortcutRouting> routing = ShortcutRouting::create({
        .gestures = gestures,
        .flows = flows,
        .pending = pending,
        .surface = surface,
        .process = process,
        .agent_delivery = agent,
        .executor = time.io.get_executor(),
        .spawn =
            [this](asio::awaitable<void> task) {
                // Counted before the branch, so held tasks and running tasks are both included.
                ++spawned;
                if (hold_tasks) {
                    held.push_back(std::move(task));
                    return;
                }
                // The completion handler receives whatever exception ended the task. Without the
                // check a throwing flow would go unnoticed and the test would merely see calls
                // missing from its log.
                asio::co_spawn(time.io, std::move(task), [](std::exception_ptr e) { ASSERT_FALSE(e); });
            },
        .time = time.hold_watch_time(),
        .read_pet_escape_registration = [this] { return pet_owner; },
        .emit_app_event = [this](const AppEvent& event) -> Result<void> {
            emitted.push_back(event);
            return {};
        },
    });

    // Gestures are decided by a script: the given decision (with the gesture's action) for each
    // gesture kind, the voice process `generation` active afterwards. An ignored gesture names no
    // action, as the voice process decides it, unless `ignore_names_action` (a refused voice edit).
    void decide(std::map<ShortcutGesture, GestureDecision> table, std::optional<std::uint64_t> generation,
                std::optional<std::uint64_t> surface_generation = std::nullopt) {
        // The table and the generations are captured by value because the callback outlives this
        // call. `ignore_names_action` is read through `this` instead, so its value at the moment
        // of the decision counts.
        pending->set_decide([this, table, generation, surface_generation](ShortcutGesture g, const ShortcutAction& a) {
            // Builds entries such as "400ms hold", which let a test check with one comparison what
            // was decided, when, and how many times.
            decided.push_back(std::to_string(time.elapsed().count()) + "ms " + std::string(gesture_name(g)));
            VoiceProcessOutcome outcome;
            // Without a generation the process is reported as inactive with generation 0. A
            // decision to start then has no process to carry in its gate, which suits tests that
            // look at the microphone or the notices and not at the flows.
            outcome.process_active = generation.has_value();
            outcome.process_generation = generation.value_or(0);
            outcome.surface_generation = surface_generation;
            // A gesture missing from the table is decided as `Ignore`, so a test lists just the
            // gestures it cares about. A table with `Hold` alone, for example, leaves the later
            // release of that hold without effect.
            auto it = table.find(g);
            const GestureDecision d = it == table.end() ? GestureDecision::Ignore : it->second;
            // A decision other than `Ignore` carries the pressed action on. An ignored one drops
            // it unless the flag is set, which is how a test tells "this key means nothing now"
            // from "this action was refused".
            outcome.decision = {d, d == GestureDecision::Ignore && !ignore_names_action
                                       ? std::nullopt
                                       : std::optional<ShortcutAction>(a)};
            return outcome;
        });
    }
    // Presses of `action` one after the other, each lasting its length, 50 ms apart.
    void press_in_turn(const ShortcutAction& action, const std::vector<std::chrono::milliseconds>& presses) {
        // Times are absolute and add up from the current virtual time. Two presses of 100 ms from
        // 0 go down at 0, up at 100, down at 150 and up at 250, and the clock ends at 300 ms; the
        // routing takes that pair as a double tap.
        auto at = time.elapsed();
        for (const auto length : presses) {
            routing->route_shortcut_event(action, true);
            at += length;
            // The clock moves while the key is still down, so the hold watch gets its polls. With
            // a length of 2000 ms the hold is decided at 400 ms, long before the release is
            // routed.
            time.advance_to(at);
            routing->route_shortcut_event(action, false);
            at += 50ms;
            time.advance_to(at);
        }
    }
    // Starts the held tasks in the given order and lets each run as far as it can before the next
    // one starts, so {1, 0} puts the second spawned task wholly ahead when neither has to wait. An
    // index out of range throws from `at`, and tasks left out of `order` are destroyed without
    // running.
    void run_held(const std::vector<std::size_t>& order) {
        for (std::size_t index : order) {
            asio::co_spawn(time.io, std::move(held.at(index)), [](std::exception_ptr e) { ASSERT_FALSE(e); });
            time.run_ready();
        }
        held.clear();
    }
};

// ---- the hold watch and the routing of presses --------------------------------------------------

TEST(HoldWatch, AHoldIsReportedOnceAtTheFirstPollFromFourHundredMillisecondsAndWatchedWhileItsProcessRuns) {
    // The generation 1 given to `decide` comes back as "gate=1" in the flow calls, and because no
    // surface generation is given the stop reads "surface=none".
    Fixture f;
    f.decide({{ShortcutGesture::Hold, GestureDecision::Start}, {ShortcutGesture::HoldRelease, GestureDecision::Stop}},
             1);
    const ShortcutAction a = voice_action("a");
    // Marks the process of "a" as running, which is what keeps the watch polling after it has
    // reported the hold.
    f.flows->set_active_action("a", true);
    f.routing->route_shortcut_event(a, true);
    // One millisecond below the limit: the watch has polled several times by now and must not have
    // reported anything.
    f.time.advance_to(399ms);
    EXPECT_TRUE(f.decided.empty());
    // Many more polls pass between 400 ms and 2 s with the key still down. The single entry proves
    // that the hold is not reported again at each of them.
    f.time.advance_to(2000ms);
    EXPECT_EQ(f.decided, std::vector<std::string>{"400ms hold"});
    f.routing->route_shortcut_event(a, false);
    f.time.run_ready();
    EXPECT_EQ(f.decided, (std::vector<std::string>{"400ms hold", "2000ms hold_release"}));
    EXPECT_EQ(f.flows->take_calls(), (std::vector<std::string>{"arm layer", "start a ConfiguredGesture gate=1",
                                                               "stop a surface=none gate=1"}));
    // Still watching while the process of "a" runs; the next poll after it ends is the last.
    f.time.advance_to(10s);
    // A sleeper on the virtual clock is the watch waiting for its next poll, so an empty list
    // means that the watch has ended. The tests below read it the same way.
    EXPECT_FALSE(f.time.sleepers.empty());
    f.flows->set_active_action("a", false);
    f.time.advance_to(10025ms);
    EXPECT_TRUE(f.time.sleepers.empty());
}

TEST(HoldWatch, AfterAHoldTheWatchEndsAfterThreeHundredSecondsEvenWhileItsProcessRuns) {
    Fixture f;
    // `HoldRelease` is not scripted and the key is never released here, so the time limit is the
    // one thing that can end the watch.
    f.decide({{ShortcutGesture::Hold, GestureDecision::Start}}, 1);
    f.flows->set_active_action("a", true);
    f.routing->route_shortcut_event(voice_action("a"), true);
    // At exactly 300 s the watch is still waiting; the poll 25 ms later finds the limit passed and
    // does not sleep again, although "a" is still marked as running.
    f.time.advance_to(300000ms);
    EXPECT_FALSE(f.time.sleepers.empty());
    f.time.advance_to(300025ms);
    EXPECT_TRUE(f.time.sleepers.empty());
    EXPECT_EQ(f.decided, std::vector<std::string>{"400ms hold"});
}

TEST(HoldWatch, AShortTapIsDecidedAtItsReleaseAndTheWatchGivesUpAfterOneSecond) {
    Fixture f;
    // `Tap` leads to a start in generation 4, so "gate=4" below shows that the start belongs to
    // the process the decision reported.
    f.decide({{ShortcutGesture::Tap, GestureDecision::Start}}, 4);
    const ShortcutAction a = voice_action("a", std::nullopt, VoiceShortcutActivationMode::short_press);
    f.routing->route_shortcut_event(a, true);
    f.time.advance_to(100ms);
    EXPECT_TRUE(f.decided.empty()) << "no decision is made at a press";
    f.routing->route_shortcut_event(a, false);
    f.time.run_ready();
    EXPECT_EQ(f.decided, std::vector<std::string>{"100ms tap"});
    EXPECT_EQ(f.flows->take_calls(), (std::vector<std::string>{"arm layer", "start a ConfiguredGesture gate=4"}));
    // The release at 100 ms does not end the watch. It keeps polling through 1000 ms and stops at
    // the next poll, and the last check makes sure that these extra polls decided nothing more.
    f.time.advance_to(1000ms);
    EXPECT_FALSE(f.time.sleepers.empty());
    f.time.advance_to(1025ms);
    EXPECT_TRUE(f.time.sleepers.empty());
    EXPECT_EQ(f.decided.size(), 1u);
}

TEST(HoldWatch, ASecondActionPressedWhileTheFirstIsDownStartsNoWatchAndItsReleaseYieldsNothing) {
    // "a" is never released in this test, so "b" goes down and up entirely within the press of
    // "a". Even though a tap is scripted as a start, the release of "b" must not be read as one.
    Fixture f;
    f.decide({{ShortcutGesture::Tap, GestureDecision::Start}}, 1);
    f.routing->route_shortcut_event(voice_action("a"), true);
    // The one task is the hold watch of "a". The count staying at 1 after the next press shows
    // that "b" got no watch of its own.
    EXPECT_EQ(f.spawned, 1);
    f.routing->route_shortcut_event(voice_action("b"), true);
    EXPECT_EQ(f.spawned, 1);
    f.routing->route_shortcut_event(voice_action("b"), false);
    f.time.advance_to(50ms);
    EXPECT_TRUE(f.decided.empty());
}

// A held voice shortcut opens its microphone at the press; a press that starts no turn closes it.
TEST(HoldWatch, AHeldVoiceShortcutOpensTheMicrophoneAtThePressAndAPressStartingNoTurnClosesIt) {
    // `microphone` is the complete expected log, so an empty list demands that the microphone was
    // not touched at all, and a lone "open a" demands that nobody closed it afterwards.
    struct Case {
        const char* name;
        ShortcutAction action;
        GestureDecision hold_decision;
        std::vector<std::chrono::milliseconds> presses;  // each press lasts 100 ms or until 2 s
        std::vector<std::string> microphone;
    };
    const auto tapped = std::vector<std::chrono::milliseconds>{100ms};
    const auto held = std::vector<std::chrono::milliseconds>{2000ms};
    // The closing reason names the gesture that ended the press. In the double tap case the first
    // press opens at 0 and closes as "tap" at 100 ms, the second opens at 150 and closes as
    // "double_tap" at 250 ms, so each opening has its own close.
    const Case cases[] = {
        {"a hold that starts the turn leaves it to the turn",
         voice_action("a"),
         GestureDecision::Start,
         held,
         {"open a"}},
        {"a hold editing the ready result leaves it to that turn",
         voice_action("a"),
         GestureDecision::StartReadyResultEditing,
         held,
         {"open a"}},
        {"a hold decided otherwise closes it",
         voice_action("a"),
         GestureDecision::Ignore,
         held,
         {"open a", "close hold_without_turn"}},
        {"a tap closes it", voice_action("a"), GestureDecision::Start, tapped, {"open a", "close tap"}},
        {"a double tap closes both",
         voice_action("a"),
         GestureDecision::Start,
         {100ms, 100ms},
         {"open a", "close tap", "open a", "close double_tap"}},
        {"a polish shortcut records from its press too",
         voice_action("p", "voice_input_cleanup"),
         GestureDecision::Start,
         held,
         {"open p"}},
        {"a toggled shortcut records from its tap",
         voice_action("a", std::nullopt, VoiceShortcutActivationMode::short_press),
         GestureDecision::Start,
         tapped,
         {}},
        {"a keyflow records nothing", keyflow_action("k"), GestureDecision::Start, held, {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Only `Hold` is scripted, so in the tap cases the tap is decided as `Ignore`, whatever
        // the case names as its hold decision. No process is active either: the microphone has to
        // follow the gesture and its decision, not a flow that got started.
        f.decide({{ShortcutGesture::Hold, c.hold_decision}}, std::nullopt);
        f.press_in_turn(c.action, c.presses);
        EXPECT_EQ(f.flows->take_microphone_calls(), c.microphone) << c.name;
    }
}

// A gesture that would start a voice shortcut's turn, ignored while a result waits on the floater,
// is told there at once (on the waiting result's surface generation) that nothing was recorded;
// so is one ignored while an ask-anything question's answer is still coming (on the question's
// generation, saying so); any other gesture, decision or state tells nothing. A launcher button's
// tap (no presses) is told as a configured shortcut's tap is.
ShortcutAction launcher(LauncherVoiceAction action) { return launcher_shortcut_action(action, "zh-CN").value(); }

// Covers two ways into the routing: key presses, and the launcher's direct tap. The same decision
// is scripted for hold, tap and double tap, so the number of notices depends on the gesture, the
// activation mode and the state and not on a difference in the script.
TEST(HoldWatch, AStartKeptByAWaitingResultIsToldOnTheFloaterAtOnce) {
    struct Case {
        const char* name;
        ShortcutAction action;
        GestureDecision decision;
        std::vector<std::chrono::milliseconds> presses;  // each press lasts this long
        bool waiting = true;                             // a result waits for the user
        // Number of notices expected, compared with everything the surface emitted; 0 therefore
        // also rules out any other event.
        int told;
        bool refused_edit = false;  // the result is the action's own, and it may not be edited by voice
        bool answering = false;     // an ask-anything question's answer is coming (nothing waits then)
    };
    const auto tapped = std::vector<std::chrono::milliseconds>{100ms};
    const auto held = std::vector<std::chrono::milliseconds>{2000ms};
    const auto toggled = VoiceShortcutActivationMode::short_press;
    // A long-press shortcut's single tap starts nothing, so ignoring it gives no notice, whereas
    // its double tap does. The case {100ms, 100ms} expects 1 for that reason: the tap released at
    // 100 ms stays silent and the double tap released at 250 ms is told. A toggled shortcut held
    // for 2 s is told once, for the hold at 400 ms, and its release adds nothing.
    const Case cases[] = {
        {"a held voice shortcut's hold", voice_action("a"), GestureDecision::Ignore, held, true, 1},
        {"a held polish shortcut's hold", voice_action("p", "voice_input_cleanup"), GestureDecision::Ignore, held, true,
         1},
        {"a system voice action's hold", system_action("s", SystemVoiceActionScenario::translate),
         GestureDecision::Ignore, held, true, 1},
        {"a toggled shortcut's tap", voice_action("t", std::nullopt, toggled), GestureDecision::Ignore, tapped, true,
         1},
        {"a held shortcut's double tap", voice_action("a"), GestureDecision::Ignore, {100ms, 100ms}, true, 1},
        {"nothing waits", voice_action("a"), GestureDecision::Ignore, held, false, 0},
        {"the hold started a turn", voice_action("a"), GestureDecision::Start, held, true, 0},
        {"the hold edits the result", voice_action("a"), GestureDecision::StartReadyResultEditing, held, true, 0},
        {"a held shortcut's tap starts nothing anyway", voice_action("a"), GestureDecision::Ignore, tapped, true, 0},
        {"a toggled shortcut's first press held long, which starts as its tap does",
         voice_action("t", std::nullopt, toggled), GestureDecision::Ignore, held, true, 1},
        {"a keyflow records nothing", keyflow_action("k"), GestureDecision::Ignore, held, true, 0},
        {"a held shortcut's hold over its own kept words", voice_action("a"), GestureDecision::Ignore, held, true, 1,
         true},
        {"a toggled shortcut's hold over its own kept words", voice_action("t", std::nullopt, toggled),
         GestureDecision::Ignore, held, true, 1, true},
        {"a toggled shortcut's tap over its own kept words", voice_action("t", std::nullopt, toggled),
         GestureDecision::Ignore, tapped, true, 1, true},
        {"a launcher button's tap", launcher(LauncherVoiceAction::voice_input), GestureDecision::Ignore, {}, true, 1},
        {"a hold while the answer is coming", voice_action("a"), GestureDecision::Ignore, held, false, 1, false, true},
        {"a toggled shortcut's tap while the answer is coming", voice_action("t", std::nullopt, toggled),
         GestureDecision::Ignore, tapped, false, 1, false, true},
        {"a held shortcut's tap while the answer is coming", voice_action("a"), GestureDecision::Ignore, tapped, false,
         0, false, true},
        {"a hold that starts while the answer is coming", voice_action("a"), GestureDecision::Start, held, false, 0,
         false, true},
        {"a launcher button asking Codex",
         launcher(LauncherVoiceAction::ask_codex),
         GestureDecision::Ignore,
         {},
         true,
         1},
        {"a launcher button's tap while nothing waits",
         launcher(LauncherVoiceAction::translate),
         GestureDecision::Ignore,
         {},
         false,
         0},
        {"a launcher button's tap that starts",
         launcher(LauncherVoiceAction::voice_input),
         GestureDecision::Start,
         {},
         true,
         0},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, because the clock, the gesture history and the emitted
        // events would otherwise carry over, and a tap left by one case could affect how the next
        // is read.
        Fixture f;
        f.ignore_names_action = c.refused_edit;
        f.decide({{ShortcutGesture::Hold, c.decision},
                  {ShortcutGesture::Tap, c.decision},
                  {ShortcutGesture::DoubleTap, c.decision}},
                 std::nullopt);
        const std::uint64_t shown = f.surface->begin_generation();
        // The generation is passed even when nothing waits, so the cases without a notice prove
        // that the waiting flag decides and not the mere presence of a surface.
        f.pending->set_access({c.waiting, shown});
        if (c.answering) f.flows->answering = shown;
        // An empty list of presses stands for a launcher button, which has no key to press or
        // release. `route_action_tap` reports whether the decision was a start, and the caller's
        // answer is checked along with the notices.
        if (c.presses.empty()) {
            EXPECT_EQ(f.routing->route_action_tap(c.action), c.decision == GestureDecision::Start) << c.name;
        } else {
            f.press_in_turn(c.action, c.presses);
        }
        std::vector<std::string> told;
        for (const AppEvent& event : f.surface->emitted()) told.push_back(event.name + " " + event.payload_json);
        // The two states have different texts. In the cases here an answer that is coming is never
        // combined with a waiting result, so one flag is enough to choose between them.
        const std::string_view why = c.answering ? kNothingRecordedWhileAnswerComes : kNothingRecordedWhileResultWaits;
        // Compared character for character, so the order of the keys counts too. The generation is
        // written as a JSON string, in quotes, not as a number.
        const std::string notice = "voice-input-error {\"message\":\"" + std::string(why) +
                                   "\",\"sourceWindow\":\"floater\",\"surfaceGeneration\":\"" + std::to_string(shown) +
                                   "\"}";
        // Builds a list with `told` copies of the notice: 0 gives an empty list, 1 gives exactly
        // one entry. A duplicate or a missing notice fails the same comparison.
        EXPECT_EQ(told, std::vector<std::string>(static_cast<std::size_t>(c.told), notice)) << c.name;
    }
}

// ---- the decision table -------------------------------------------------------------------------

struct DispatchCase {
    // One row of the decision table: the decision and gate that go in, and the tasks and recorded
    // calls that must come out. The surface generation is not a column because each row uses 3.
    const char* name;
    GestureDecision decision;
    ShortcutAction action;
    // Empty means that no voice process generation is known. The start decisions then do nothing,
    // while a stop or cancel still runs, with "gate=none".
    std::optional<std::uint64_t> gate_token;
    int tasks;
    std::vector<std::string> flow_calls;
    std::vector<std::string> pending_calls;
    // Scripted for both confirm and dismiss. True means the pending result was handled, false that
    // there was none to handle, and an error that the attempt failed.
    Result<bool> pending_answer = true;
};

TEST(Dispatch, EachDecisionEndsInAtMostOneTask) {
    using D = GestureDecision;
    // The rows for a pending result differ in what follows the first call. An answer of false
    // leads on to "dismiss terminal", in the same single task; true or an error leads to nothing
    // further, so a failed confirm does not take the surface down. A cancelled preparation
    // releases the layer without a task.
    const std::vector<DispatchCase> cases = {
        {"start", D::Start, voice_action("a"), 7, 1, {"arm layer", "start a ConfiguredGesture gate=7"}, {}},
        {"start without gate", D::Start, voice_action("a"), std::nullopt, 0, {}, {}},
        {"start of a keyflow arms no layer",
         D::Start,
         keyflow_action("k"),
         7,
         1,
         {"start k ConfiguredGesture gate=7"},
         {}},
        {"double tap start",
         D::StartFromDoubleTap,
         system_action("s", SystemVoiceActionScenario::translate),
         7,
         1,
         {"arm layer", "start s DoubleTap gate=7"},
         {}},
        {"double tap start without gate", D::StartFromDoubleTap, voice_action("a"), std::nullopt, 0, {}, {}},
        {"editing start", D::StartReadyResultEditing, voice_action("a"), 7, 1, {"edit start a gate=7"}, {}},
        {"editing start without gate", D::StartReadyResultEditing, voice_action("a"), std::nullopt, 0, {}, {}},
        {"stop", D::Stop, voice_action("a"), 7, 1, {"stop a surface=3 gate=7"}, {}},
        {"stop without gate", D::Stop, voice_action("a"), std::nullopt, 1, {"stop a surface=3 gate=none"}, {}},
        {"stop of a polish template",
         D::Stop,
         voice_action("a", "vibe_coding"),
         7,
         1,
         {"polish stop vibe_coding surface=3"},
         {}},
        {"stop of dictation",
         D::Stop,
         system_action("s", SystemVoiceActionScenario::dictation),
         7,
         1,
         {"polish stop voice_input_cleanup surface=3"},
         {}},
        {"stop of translation",
         D::Stop,
         system_action("s", SystemVoiceActionScenario::translate),
         7,
         1,
         {"polish stop translate surface=3"},
         {}},
        {"stop of the text assistant",
         D::Stop,
         system_action("s", SystemVoiceActionScenario::text_assistant),
         7,
         1,
         {"stop s surface=3 gate=7"},
         {}},
        {"stop of a keyflow", D::Stop, keyflow_action("k"), 7, 0, {}, {}},
        {"editing stop", D::StopReadyResultEditing, voice_action("a"), 7, 1, {}, {"edit stop surface=3"}},
        {"cancel", D::Cancel, voice_action("a"), 7, 1, {"cancel a surface=3 gate=7"}, {}},
        {"cancel without gate", D::Cancel, voice_action("a"), std::nullopt, 1, {"cancel a surface=3 gate=none"}, {}},
        {"preparation cancelled", D::CancelPreparation, voice_action("a"), 7, 0, {"release layer"}, {}},
        {"ready result confirmed", D::ConfirmReadyResult, voice_action("a"), 7, 1, {}, {"confirm surface=3"}},
        {"nothing to confirm",
         D::ConfirmReadyResult,
         voice_action("a"),
         7,
         1,
         {"dismiss terminal surface=3"},
         {"confirm surface=3"},
         false},
        {"confirm failed",
         D::ConfirmReadyResult,
         voice_action("a"),
         7,
         1,
         {},
         {"confirm surface=3"},
         std::unexpected(Error("gone"))},
        {"ready result cancelled", D::CancelReadyResult, voice_action("a"), 7, 1, {}, {"dismiss surface=3"}},
        {"nothing to cancel",
         D::CancelReadyResult,
         voice_action("a"),
         7,
         1,
         {"dismiss terminal surface=3"},
         {"dismiss surface=3"},
         false},
        {"ignore", D::Ignore, voice_action("a"), 7, 0, {}, {}},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.pending->set_confirm_answer(c.pending_answer);
        f.pending->set_dismiss_answer(c.pending_answer);
        // Enters below the gesture recognition and the cancel absorption, so each row tests the
        // table alone. The arguments are surface first, then gate;
        // `dispatch_or_absorb_gesture_decision` takes them the other way round, process generation
        // first.
        f.routing->dispatch_shortcut_gesture_decision({c.decision, c.action}, 3, c.gate_token);
        // No key was pressed, so no hold watch is in this count. It is taken before the tasks run,
        // which means it covers what the dispatch itself spawned.
        EXPECT_EQ(f.spawned, c.tasks);
        f.time.run_ready();
        EXPECT_EQ(f.flows->take_calls(), c.flow_calls);
        EXPECT_EQ(f.pending->take_calls(), c.pending_calls);
    }
}

// Tasks run in no set order; every flow checks the voice process generation its gate carries, so
// a stop or cancel that runs before its start leaves nothing running.
class GenerationCheckingFlows final : public RecordingShortcutFlows {
public:
    // Shares the process query with the fixture, so ending a process in one flow is visible to the
    // start that runs later.
    explicit GenerationCheckingFlows(std::shared_ptr<InMemoryVoiceProcessQuery> process)
        : process_(std::move(process)) {}
    asio::awaitable<void> start_shortcut_action_flow(ShortcutAction action, ShortcutStartTrigger,
                                                     delivery::DeliveryGate gate) override {
        // The check happens when the task runs, not when it was spawned. That is what makes a late
        // start harmless: if its generation has been cleared in the meantime, nothing is added to
        // `running`.
        if (gate.voice_process_generation && process_->is_active_voice_process(*gate.voice_process_generation)) {
            running.insert(*gate.voice_process_generation);
            add("started " + action.id);
        } else {
            add("start of a gone process skipped");
        }
        co_return;
    }
    asio::awaitable<void> stop_shortcut_action_flow(std::optional<std::uint64_t>,
                                                    std::optional<delivery::DeliveryGate> gate,
                                                    ShortcutAction) override {
        end(gate);
        co_return;
    }
    asio::awaitable<void> cancel_shortcut_action_flow(std::optional<std::uint64_t>,
                                                      std::optional<delivery::DeliveryGate> gate,
                                                      ShortcutAction) override {
        end(gate);
        co_return;
    }
    // Generations with a started and not yet ended flow. A leftover entry after both tasks have
    // run would be a stale flow.
    std::set<std::uint64_t> running;

private:
    // Shared by stop and cancel, and right in either order. After a start it removes the running
    // entry. Before it, `erase` finds nothing, but clearing the active process makes the later
    // start skip itself.
    void end(const std::optional<delivery::DeliveryGate>& gate) {
        // A gate without a generation names no process, so nothing may be ended on its behalf.
        if (!gate || !gate->voice_process_generation) return;
        running.erase(*gate->voice_process_generation);
        process_->clear_active_voice_process(*gate->voice_process_generation);
    }
    std::shared_ptr<InMemoryVoiceProcessQuery> process_;
};

TEST(Dispatch, AStopOrCancelRunBeforeItsStartLeavesNoStaleFlow) {
    using D = GestureDecision;
    const std::pair<D, D> pairs[] = {{D::Start, D::Stop}, {D::Start, D::Cancel}, {D::StartFromDoubleTap, D::Stop}};
    const std::vector<std::size_t> orders[] = {{0, 1}, {1, 0}};
    for (auto [start, end] : pairs) {
        for (const auto& order : orders) {
            SCOPED_TRACE(std::string(decision_name(start)) + " then " + std::string(decision_name(end)) +
                         (order.front() == 0 ? " in order" : " reversed"));
            Fixture f;
            auto flows = std::make_shared<GenerationCheckingFlows>(f.process);
            // The fixture's own routing is bound to the recording flows, so this test builds a
            // second one around the checking flows. Its `spawn` puts each task into `f.held`
            // without running it, because the order of running is what varies here.
            auto routing = ShortcutRouting::create({
                .gestures = f.gestures,
                .flows = flows,
                .pending = f.pending,
                .surface = f.surface,
                .process = f.process,
                .agent_delivery = f.agent,
                .executor = f.time.io.get_executor(),
                .spawn = [&f](asio::awaitable<void> task) { f.held.push_back(std::move(task)); },
                .time = f.time.hold_watch_time(),
                .read_pet_escape_registration = nullptr,
                .emit_app_event = nullptr,
            });
            // The same generation that both decisions below carry as their first number. If they
            // differed, the start would be skipped in either order and the test would prove
            // nothing.
            f.process->set_active(1);
            // The 1 is the process generation and the empty last argument is the surface. No
            // delivery is held in this fixture, so a cancel is not absorbed and both decisions
            // become tasks.
            routing->dispatch_or_absorb_gesture_decision({start, voice_action("a")}, 1, std::nullopt);
            routing->dispatch_or_absorb_gesture_decision({end, voice_action("a")}, 1, std::nullopt);
            // Has to stop the test on failure, since `run_held` uses both indexes. Reversed, for
            // example, index 1 ends generation 1 first and index 0 then finds it inactive.
            ASSERT_EQ(f.held.size(), 2u);
            f.run_held(order);
            EXPECT_TRUE(flows->running.empty());
            EXPECT_FALSE(f.process->active_voice_process_generation());
        }
    }
}

// ---- cancel absorption --------------------------------------------------------------------------

TEST(CancelAbsorption, OnlyACancelMeetingADeliveryInItsLastPhaseIsAbsorbed) {
    using D = GestureDecision;
    // `settles` counts the attempts to settle a delivery, not the successes. A count of 1 together
    // with `dispatched` means that the delivery was asked and did not absorb the cancel, while 0
    // means that it was left alone.
    struct Case {
        const char* name;
        D decision;
        bool surface_current;
        bool process_holds_surface;
        std::optional<int> delivery_phase;
        bool with_surface;
        bool dispatched;
        int settles;
    };
    // Phase 3 is absorbed and phase 2 is not, though both are asked. When a surface is given it
    // must be the current one and the one the process is bound to, or the delivery is not even
    // asked; when none is given, that check falls away and the delivery's phase alone decides.
    const Case cases[] = {
        {"absorbed through the current surface", D::Cancel, true, true, 3, true, false, 1},
        {"stale surface: dispatched, delivery untouched", D::Cancel, false, true, 3, true, true, 0},
        {"process bound elsewhere: dispatched, delivery untouched", D::Cancel, true, false, 3, true, true, 0},
        {"delivery in an earlier phase: dispatched", D::Cancel, true, true, 2, true, true, 1},
        {"no surface, no delivery: dispatched", D::Cancel, true, true, std::nullopt, false, true, 1},
        {"no surface, delivery in its last phase: absorbed", D::Cancel, true, true, 3, false, false, 1},
        {"a stop is never absorbed", D::Stop, true, true, 3, true, true, 0},
        {"a start is never absorbed", D::Start, true, true, 3, true, true, 0},
        {"a confirm is never absorbed", D::ConfirmReadyResult, true, true, 3, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::uint64_t surface = f.surface->begin_generation();
        // Beginning another generation makes the one in `surface` stale, while the process may
        // still be bound to it.
        if (!c.surface_current) f.surface->begin_generation();
        // Adding 100 gives a generation different from `surface`, so the process counts as bound
        // elsewhere even though the surface itself is current.
        f.process->set_active(5, c.process_holds_surface ? surface : surface + 100);
        f.agent->hold(c.delivery_phase);
        f.routing->dispatch_or_absorb_gesture_decision(
            {c.decision, voice_action("a")}, 5, c.with_surface ? std::optional<std::uint64_t>(surface) : std::nullopt);
        // The virtual clock is not run in this test. Absorption must therefore be settled inside
        // the call itself, and a dispatched decision shows up as a spawned task that has not run
        // yet.
        EXPECT_EQ(f.spawned > 0, c.dispatched);
        EXPECT_EQ(f.agent->settle_calls(), c.settles);
    }
}

// ---- temporary keys -----------------------------------------------------------------------------

TEST(TemporaryPresses, EnterAndEscapeActOnTheVoiceProcessElseOnTheShownPendingResult) {
    // The 2 is the process generation and the 5 the surface generation, seen again below as
    // "surface=5 gate=2". The confirm outcome names no action, so the routing must not need one to
    // confirm.
    VoiceProcessOutcome cancel{true, 2, {GestureDecision::Cancel, voice_action("a")}, 5};
    VoiceProcessOutcome confirm{true, 2, {GestureDecision::ConfirmReadyResult, std::nullopt}, 5};
    {
        SCOPED_TRACE("Escape while recording cancels through the absorption");
        Fixture f;
        // Scripts the voice process's answer to the key. The blocks below that push no outcome get
        // the answer of no active process, which sends the key on to the pending result.
        f.flows->push_keyboard_outcome(cancel);
        f.routing->handle_temporary_shortcut_press(TemporaryShortcutKey::Cancel);
        f.time.run_ready();
        EXPECT_EQ(f.flows->take_calls(), (std::vector<std::string>{"key Escape", "cancel a surface=5 gate=2"}));
        // The fixture never began a surface generation, so the cancel counts as stale. It goes to
        // the flow directly and no delivery is asked to settle.
        EXPECT_EQ(f.agent->settle_calls(), 0) << "surface 5 is not current";
    }
    {
        SCOPED_TRACE("Enter on a ready result confirms it");
        Fixture f;
        f.flows->push_keyboard_outcome(confirm);
        f.routing->handle_temporary_shortcut_press(TemporaryShortcutKey::Confirm);
        f.time.run_ready();
        EXPECT_EQ(f.pending->take_calls(), std::vector<std::string>{"confirm surface=5"});
    }
    {
        SCOPED_TRACE("no process: the pending result of the floater");
        Fixture f;
        f.pending->set_access({true, 9});
        f.routing->handle_temporary_shortcut_press(TemporaryShortcutKey::Confirm);
        f.routing->handle_temporary_shortcut_press(TemporaryShortcutKey::Cancel);
        f.time.run_ready();
        EXPECT_EQ(f.pending->take_calls(), (std::vector<std::string>{"confirm surface=9", "dismiss surface=9"}));
        // The voice process is asked for both keys even though a result is pending; the pending
        // result is the fallback and comes second.
        EXPECT_EQ(f.flows->take_calls(), (std::vector<std::string>{"key Enter", "key Escape"}));
    }
    {
        SCOPED_TRACE("neither a process nor a pending result");
        Fixture f;
        f.routing->handle_temporary_shortcut_press(TemporaryShortcutKey::Confirm);
        f.time.run_ready();
        // With nothing to act on, the key must not spawn a task, not even one that would find
        // nothing to do.
        EXPECT_EQ(f.spawned, 0);
        EXPECT_TRUE(f.pending->take_calls().empty());
    }
}

TEST(TemporaryPresses, PetEscapeAsksThePagesOnlyWhileAMessageBoxOwnsIt) {
    Fixture f;
    // The first press comes while `pet_owner` is empty and must emit nothing; the second, after
    // the owner is set, emits one event. Both go through the same routing, so the owner has to be
    // looked up at each press.
    f.routing->handle_temporary_shortcut_press(TemporaryShortcutKey::Dismiss);
    EXPECT_TRUE(f.emitted.empty());
    f.pet_owner = PetEscapeOwner{4, 6};
    f.routing->handle_temporary_shortcut_press(TemporaryShortcutKey::Dismiss);
    ASSERT_EQ(f.emitted.size(), 1u);
    // The pair {4, 6} returns as the session and presentation revisions, in that order and as
    // plain JSON numbers.
    EXPECT_EQ(f.emitted[0],
              (AppEvent{"pet-message-box-dismiss-requested", R"({"sessionRevision":4,"presentationRevision":6})"}));
}

TEST(TemporaryPresses, TheArrowsAreIgnored) {
    Fixture f;
    f.routing->handle_temporary_shortcut_press(TemporaryShortcutKey::NavigateUp);
    f.routing->handle_temporary_shortcut_press(TemporaryShortcutKey::NavigateDown);
    // Runs anything that might have been queued before the logs are checked; otherwise work
    // waiting on the executor could make the empty lists pass by accident.
    f.time.run_ready();
    EXPECT_EQ(f.spawned, 0);
    EXPECT_TRUE(f.flows->take_calls().empty());
    EXPECT_TRUE(f.pending->take_calls().empty());
}

}  // namespace
}  // namespace orvane::shortcut
