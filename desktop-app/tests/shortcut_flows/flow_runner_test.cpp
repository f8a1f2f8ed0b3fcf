// The voice road's flows through the real routing, gesture runtime and voice process, against a
// fake voice core and delivery on a virtual clock: each step of the fake can be held open, so the
// tests force the orders tasks may run in.

#include "shortcut_flows/flow_runner.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <algorithm>
#include <set>

#include "../delivery/log_capture.hpp"
#include "../shortcut/virtual_time.hpp"
#include "flow_harness.hpp"
#include "../shortcut/flows_doubles.hpp"
#include "../delivery/neighbours_doubles.hpp"
#include "pet_floating/surface_generations.hpp"

namespace orvane::shortcut_flows {
namespace {

using namespace std::chrono_literals;
using delivery::DeliveryGate;
using delivery::testing::LogCapture;
using shortcut::testing::VirtualTime;
using shortcut_flows::testing::FakeVoiceRoad;
using shortcut_flows::testing::Fixture;
using shortcut_flows::testing::kLong;
using shortcut_flows::testing::kShort;
using shortcut_flows::testing::voice_action;

// The times given to press, release and advance_to are points on the virtual clock, not durations.
// No step of the fake is held open here, so each call runs the flow as far as it can go and the
// checks can follow directly.
TEST(VoiceRoadFlows, AHoldRecordsAndItsReleaseDeliversTheText) {
    Fixture f;
    const auto a = voice_action("dictate", kLong);
    f.press(a, 0ms);
    f.time.advance_to(450ms);  // the 25 ms hold watch reports the hold after 400 ms
    ASSERT_TRUE(f.voice->recording);
    // The snapshot is empty when no process runs, so it is asserted before it is dereferenced.
    const auto process = f.process->snapshot();
    ASSERT_TRUE(process);
    EXPECT_EQ(process->phase, VoiceProcessPhase::Recording);
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"voice-input-starting"});
    EXPECT_EQ(f.voice->floaters_shown, std::vector<std::uint64_t>{1});

    // This one call carries the stop, the transcription result and the delivery through to the
    // end.
    f.release(a, 5000ms);

    EXPECT_EQ(f.voice->delivered, std::vector<std::string>{"hello"});
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"voice-input-starting", "voice-input-processing"}));
    EXPECT_FALSE(f.process->snapshot()) << "the delivery's release of the gate ends the process";
    // Counts the releases of the gate that took effect. One means that no later step of the turn
    // freed it a second time.
    EXPECT_EQ(f.voice->effective_releases, 1);
    EXPECT_EQ(f.layer_changes, (std::vector<std::string>{"armed", "released"}));
    // The recording's Enter and Escape are given back before the delivery, which may press Enter.
    const auto& calls = f.voice->calls;
    // A missing "layer released" would give the index calls.size(), which is not less than any
    // other index here, so the check fails if the layer was not released at all.
    const auto released = std::find(calls.begin(), calls.end(), "layer released");
    EXPECT_LT(released - calls.begin(), std::find(calls.begin(), calls.end(), "deliver") - calls.begin());
    EXPECT_GE(f.layer_releases, 1) << "with no process and no result the layer keys are given back";
}

// The microphone opens at a held shortcut's press and is left to the turn the hold starts; a tap
// closes it, and a press while a turn is still under way opens none.
TEST(VoiceRoadFlows, AHeldShortcutsTurnKeepsTheMicrophoneOpenedAtItsPressAndATapClosesIt) {
    Fixture f;
    const auto a = voice_action("dictate", kLong);
    f.press(a, 0ms);
    // 100 ms is short of the 400 ms hold, so this is a tap: no turn starts to take the microphone
    // over, and it is closed with the reason "tap".
    f.release(a, 100ms);
    EXPECT_FALSE(f.voice->recording);
    EXPECT_EQ(f.voice->microphone, (std::vector<std::string>{"open dictate", "close tap"}));

    // Clearing the log leaves the lists below with the second turn's entries alone. Holding
    // "deliver" parks that turn after its release, so it is still under way when the next press
    // comes.
    f.voice->microphone.clear();
    f.voice->held.insert("deliver");
    f.press(a, 1000ms);
    // 450 ms after the press at 1000 ms, which is past the hold time.
    f.time.advance_to(1450ms);
    ASSERT_TRUE(f.voice->recording);
    f.release(a, 3000ms);
    ASSERT_TRUE(f.voice->waiting_at("deliver"));
    // There is no "close tap" entry this time: the turn started by the hold took over the
    // microphone opened at the press.
    EXPECT_EQ(f.voice->microphone, std::vector<std::string>{"open dictate"});
    f.press(a, 4000ms);  // the turn is still being delivered
    EXPECT_EQ(f.voice->microphone, std::vector<std::string>{"open dictate"});
    // Lets the parked delivery run on, so the turn is not left suspended when the test ends.
    f.voice->open("deliver");
}

// With a short-press shortcut the gesture is complete at the release, so recording starts with the
// key already up. The second tap is decided as a stop because it meets the process that the first
// one left running.
TEST(VoiceRoadFlows, ShortPressTapStartsAndSecondTapStops) {
    Fixture f;
    const auto a = voice_action("dictate", kShort);
    f.press(a, 0ms);
    f.release(a, 80ms);
    ASSERT_TRUE(f.voice->recording) << "a short-press start never waits for the trigger";
    f.press(a, 2000ms);
    f.release(a, 2080ms);
    EXPECT_EQ(f.voice->delivered, std::vector<std::string>{"hello"});
    EXPECT_EQ(f.voice->effective_releases, 1);
    EXPECT_FALSE(f.process->snapshot());
}

TEST(VoiceRoadFlows, BlankOrUntypedTextIsShownDoneAndNeverDelivered) {
    // The two cases reach "not delivered" by different roads: the first has nothing but white
    // space although typing is wanted, the second has real text but a target that must not be
    // typed into. In the first the floater is hidden, in the second it stays with the text.
    struct Case {
        std::string text;
        bool should_type;
        bool floater_hidden;
    };
    // U+3000 is the ideographic space, so a blank check that knew ASCII spaces alone would take
    // this text for words and deliver it.
    for (const Case& c : {Case{" \n\u3000", true, true}, Case{"kept", false, false}}) {
        SCOPED_TRACE(c.text);
        // A new fixture for each case starts the surface generations afresh, which is why both can
        // expect generation 1 below.
        Fixture f;
        f.voice->text = c.text;
        f.other->target.should_type = c.should_type;
        const auto a = voice_action("dictate", kShort);
        f.press(a, 0ms);
        f.release(a, 50ms);
        f.press(a, 1000ms);
        f.release(a, 1050ms);
        EXPECT_TRUE(f.voice->delivered.empty());
        const auto events = f.surface->emitted();
        ASSERT_FALSE(events.empty());
        // The done event carries the text as it was recognised: the blank text is not trimmed to
        // an empty string.
        EXPECT_EQ(events.back(), shortcut::voice_input_done_event(1, c.text, "main", false));
        EXPECT_EQ(!f.surface->hidden().empty(), c.floater_hidden);
        EXPECT_EQ(f.voice->effective_releases, 1);
    }
}

TEST(VoiceRoadFlows, ReleaseBeforeRecordingCancelsThePreparationAndTheStartGivesWay) {
    LogCapture logs(log::Level::info);
    Fixture f;
    // The start is parked at its engine check, before anything records, so the release below falls
    // into the preparation.
    f.voice->held = {"engine_check"};
    const auto a = voice_action("dictate", kLong);
    f.press(a, 0ms);
    f.time.advance_to(450ms);
    ASSERT_TRUE(f.voice->waiting_at("engine_check"));
    f.release(a, 600ms);  // still preparing: the hold release cancels the preparation
    // The process ends at the release itself, while the start's task is still suspended and knows
    // nothing of it.
    EXPECT_FALSE(f.process->snapshot());

    // The start resumes, finds that its process is gone and gives way. The stage in the log line
    // names the point at which it noticed.
    f.voice->open("engine_check");

    EXPECT_FALSE(f.voice->recording);
    EXPECT_EQ(logs.starting_with("[Dorvik] Voice shortcut start skipped"),
              std::vector<std::string>{"[Dorvik] Voice shortcut start skipped: action_id=dictate target_id=page "
                                       "reason=shortcut_operation_stale stage=after_engine_ready"});
    EXPECT_EQ(f.voice->effective_releases, 0) << "the process was already gone: nothing of it is freed twice";
    // Moving from 600 ms to 700 ms gives work that is due in between its turn before the layer's
    // history is compared.
    f.time.advance_to(700ms);
    EXPECT_EQ(f.layer_changes, (std::vector<std::string>{"armed", "released"}));
}

TEST(VoiceRoadFlows, EscapeDuringTheStartCancelsItAndNothingRecords) {
    Fixture f;
    // Parks the start at a step before recording, so Escape meets a process that is still
    // preparing.
    f.voice->held = {"retry_clear"};
    const auto a = voice_action("dictate", kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);
    ASSERT_TRUE(f.voice->waiting_at("retry_clear"));

    // The key goes straight into the routing instead of through the fixture's press, so the tasks
    // it leaves behind have to be run by hand with run_ready.
    f.routing->handle_temporary_shortcut_press(shortcut::TemporaryShortcutKey::Cancel);
    f.time.run_ready();
    EXPECT_FALSE(f.process->snapshot()) << "the cancel of a preparing process frees its gate";
    f.voice->open("retry_clear");

    EXPECT_FALSE(f.voice->recording);
    // Here the cancel frees the gate, hence one release; in the test above, the hold's release
    // ended the process with none. The resumed start adds no second one.
    EXPECT_EQ(f.voice->effective_releases, 1);
    // The next tap starts afresh.
    f.voice->held.clear();
    f.press(a, 3000ms);
    f.release(a, 3060ms);
    EXPECT_TRUE(f.voice->recording);
    // The cancelled turn had generation 1. Its number is not used again, so a late task of that
    // turn cannot be taken for one of the new turn.
    EXPECT_EQ(f.process->snapshot()->generation, 2u);
}

TEST(VoiceRoadFlows, EscapeWhileRecordingCancelsTheTurnWithoutDelivery) {
    Fixture f;
    const auto a = voice_action("dictate", kLong);
    f.press(a, 0ms);
    f.time.advance_to(450ms);
    ASSERT_TRUE(f.voice->recording);

    f.routing->handle_temporary_shortcut_press(shortcut::TemporaryShortcutKey::Cancel);
    f.time.run_ready();
    // The shortcut is still held down when Escape cancels the turn. Its release comes afterwards
    // and must neither stop nor deliver a turn that is already over.
    f.release(a, 2000ms);

    EXPECT_FALSE(f.voice->recording);
    EXPECT_TRUE(f.voice->delivered.empty());
    // A cancelled turn still ends with a done event, with empty text, as the last thing sent to
    // the surface.
    EXPECT_EQ(f.surface->emitted().back(), shortcut::voice_input_done_event(1, "", "main", false));
    EXPECT_EQ(f.voice->effective_releases, 1);
    EXPECT_FALSE(f.process->snapshot());
}

TEST(VoiceRoadFlows, AStopDecidedWhileTheSessionStartsStopsItOnceStarted) {
    Fixture f;
    // Parks the start inside the opening of the session: the process exists, but nothing is
    // recording that a stop could end.
    f.voice->held = {"start_session"};
    const auto a = voice_action("dictate", kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);
    ASSERT_TRUE(f.voice->waiting_at("start_session"));
    f.press(a, 1000ms);
    f.release(a, 1060ms);  // decided Stop; its task runs first and finds nothing recording yet
    // The stop that found no recording leaves the process and its gate alone. Had it freed them,
    // the start would resume without a process and could not deliver the text.
    EXPECT_TRUE(f.process->snapshot());
    EXPECT_EQ(f.voice->effective_releases, 0);

    f.voice->open("start_session");

    EXPECT_FALSE(f.voice->recording) << "the start carries out the stop it missed";
    EXPECT_EQ(f.voice->delivered, std::vector<std::string>{"hello"});
    EXPECT_FALSE(f.process->snapshot());
    EXPECT_EQ(f.voice->effective_releases, 1);
}

// The process is asked for its decisions directly, without the routing, so that the test holds
// both tasks and can run them in the reverse of the order in which they were decided.
TEST(VoiceRoadFlows, ACancelRunBeforeItsStartFreesTheGateAndTheStartDoesNothing) {
    Fixture f;
    const auto a = voice_action("dictate", kShort);
    const auto started = f.process->decide_voice_process_gesture(shortcut::ShortcutGesture::Tap, a, false);
    // The body of an asio::awaitable does not run until it is spawned or awaited, so the start is
    // still waiting when Escape is decided below.
    auto start = f.runner->start_shortcut_action_flow(a, shortcut::ShortcutStartTrigger::ConfiguredGesture,
                                                      shortcut::start_delivery_gate(started.process_generation));
    const auto cancelled = f.process->handle_voice_process_keyboard_key(KeyboardFallbackKey::Escape);
    ASSERT_EQ(cancelled.decision.decision, GestureDecision::Cancel);
    auto cancel = f.runner->cancel_shortcut_action_flow(cancelled.surface_generation,
                                                        shortcut::start_delivery_gate(cancelled.process_generation), a);

    // The cancel runs to its end before the start is spawned. It frees the gate, and the start
    // then finds its process gone.
    f.spawn(std::move(cancel));
    f.time.run_ready();
    f.spawn(std::move(start));
    f.time.run_ready();

    EXPECT_FALSE(f.voice->recording);
    EXPECT_FALSE(f.process->snapshot());
    EXPECT_EQ(f.voice->effective_releases, 1);
    // The start turned back before it reached the retry step, so it touched nothing that belongs
    // to a recording.
    EXPECT_EQ(std::count(f.voice->calls.begin(), f.voice->calls.end(), "retry_clear"), 0);
}

TEST(VoiceRoadFlows, EngineNotReadyIsStagedOnTheSurfaceUntilDismissed) {
    Fixture f;
    f.voice->unready = "Voice engine is not initialized";
    const auto a = voice_action("dictate", kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);

    EXPECT_FALSE(f.voice->recording);
    // A single event: the failure is reported without a "voice-input-starting" before it.
    ASSERT_EQ(f.surface->emitted().size(), 1u);
    EXPECT_EQ(f.surface->emitted()[0], voice_input_error_event(1, "main", "Voice engine is not initialized"));
    EXPECT_EQ(f.runner->staged_terminal_surface(), 1u);
    EXPECT_TRUE(f.process->snapshot()) << "the staged surface holds the gate";
    EXPECT_EQ(f.voice->affix_clears, 1);

    ASSERT_TRUE(f.runner->dismiss_terminal_voice_surface(1u));
    EXPECT_FALSE(f.process->snapshot());
    EXPECT_EQ(f.voice->effective_releases, 1);
    EXPECT_EQ(f.surface->hidden(), std::vector<std::uint64_t>{1});
}

// With no page to let it go (headless, or before the floater's page loaded), the staged failure
// goes by itself after the backstop, and the next hold starts a turn.
TEST(VoiceRoadFlows, AStagedFailureNoPageDismissesGoesAfterTheBackstop) {
    Fixture f;
    f.voice->unready = "Voice engine is not initialized";
    const auto a = voice_action("dictate", kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);
    ASSERT_EQ(f.runner->staged_terminal_surface(), 1u);
    // The start fails at the release, at 60 ms, so the backstop is counted from there. The surface
    // is checked 1 ms before the limit and again exactly at it, which pins both sides of the
    // boundary.
    f.time.advance_to(60ms + kStagedSurfaceBackstop - 1ms);
    f.time.run_ready();
    EXPECT_TRUE(f.process->snapshot()) << "a page still has its time to dismiss it";
    f.time.advance_to(60ms + kStagedSurfaceBackstop);
    f.time.run_ready();
    EXPECT_FALSE(f.runner->staged_terminal_surface());
    EXPECT_FALSE(f.process->snapshot());
    EXPECT_EQ(f.surface->hidden(), std::vector<std::uint64_t>{1});

    // With the reason removed the engine counts as ready again, so the next tap tests whether the
    // gate is really free.
    f.voice->unready.reset();
    f.press(a, 20s);
    f.release(a, 20s + 60ms);
    EXPECT_TRUE(f.voice->recording);
}

// A start that fails before anything is recorded (signed out, for one) is told on the floater
// while the shortcut is held, and the floater stays for its page to let go; the gate and the voice
// process are freed at once, so a hold right after starts anew with no page dismissing anything.
TEST(VoiceRoadFlows, AFailedStartStaysOnTheFloaterAndFreesTheVoiceProcessAtOnce) {
    Fixture f;
    // The message mixes ASCII and Chinese text and is compared whole, so it has to reach the
    // surface event unchanged.
    const std::string refused = "Failed to build ASR config: 请先登录后再使用语音输入";
    f.voice->start_error = refused;
    const auto a = voice_action("dictate", kLong);
    f.press(a, 0ms);
    f.time.advance_to(450ms);
    // Unlike an engine that is not ready, this failure comes after the start was announced, so
    // both events are sent.
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"voice-input-starting", "voice-input-error"}));
    EXPECT_EQ(f.surface->emitted().back(), voice_input_error_event(1, "main", refused));
    EXPECT_EQ(f.voice->floaters_shown, std::vector<std::uint64_t>{1});
    EXPECT_EQ(f.surface->hidden(), std::vector<std::uint64_t>{}) << "the failure stays on the floater";
    EXPECT_FALSE(f.runner->staged_terminal_surface()) << "nothing waits for a page to let it go";
    EXPECT_FALSE(f.process->snapshot());
    EXPECT_EQ(f.voice->effective_releases, 1);

    // The failed turn's key comes up after its process is gone; this release must leave the way
    // clear for the next press.
    f.release(a, 600ms);
    f.press(a, 700ms);
    // The press at 700 ms becomes a hold after 400 ms, at 1100 ms, and the 25 ms watch has seen it
    // well before 1200 ms.
    f.time.advance_to(1200ms);
    EXPECT_EQ(f.voice->floaters_shown, (std::vector<std::uint64_t>{1, 2})) << "the next hold started";
    // The second attempt fails in the same way but on its own surface generation, 2, so the two
    // failures cannot be confused.
    EXPECT_EQ(f.surface->emitted().back(), voice_input_error_event(2, "main", refused));
    EXPECT_FALSE(f.process->snapshot());
    f.release(a, 1300ms);
}

TEST(VoiceRoadFlows, AnotherRecordingRefusesTheStartAndFreesItsGate) {
    LogCapture logs(log::Level::info);
    Fixture f;
    // The fake answers the retry step with a recording that belongs to someone else. The start
    // must then give up its own gate and leave that recording alone.
    f.voice->retry = RetryClear::OtherRecording;
    const auto a = voice_action("dictate", kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);
    EXPECT_EQ(logs.starting_with("[Dorvik] Voice shortcut start skipped"),
              std::vector<std::string>{"[Dorvik] Voice shortcut start skipped: action_id=dictate target_id=page "
                                       "reason=voice_already_recording"});
    EXPECT_EQ(f.voice->effective_releases, 1);
    EXPECT_EQ(f.voice->affix_clears, 1);
    EXPECT_FALSE(f.process->snapshot());
}

TEST(VoiceRoadFlows, AFlowThatDiesFreesItsProcessSoLaterGesturesStart) {
    Fixture f;
    // The other road notes its call and then throws, so "start keys" is in the list although the
    // flow died there.
    f.other->throw_on_start = true;
    ShortcutAction keys = voice_action("keys", kShort);
    // Steps and target are both replaced by a key flow, which takes the action off the voice road
    // while it still goes through the same voice process.
    keys.steps = {{shortcut::Keyflow{.keyflow_id = "k"}}};
    keys.target = {shortcut::Keyflow{.keyflow_id = "k"}};
    f.press(keys, 0ms);
    f.release(keys, 60ms);
    EXPECT_EQ(f.other->calls, std::vector<std::string>{"start keys"});
    EXPECT_FALSE(f.process->snapshot()) << "the dead flow's process is cleared";

    const auto a = voice_action("dictate", kShort);
    f.press(a, 1000ms);
    f.release(a, 1060ms);
    EXPECT_TRUE(f.voice->recording);
}

TEST(VoiceRoadFlows, ALongHoldIsNeverCutByTheWatchdog) {
    Fixture f;
    const auto a = voice_action("dictate", kLong);
    f.press(a, 0ms);
    // One sweep for each virtual second, 600 in all: a time limit on the recording phase of up to
    // ten minutes would clear the process and show here.
    for (auto at = 1s; at <= 600s; at += 1s) {
        f.time.advance_to(at);
        f.runner->sweep_stalled_voice_process();
    }
    ASSERT_TRUE(f.process->snapshot());
    EXPECT_EQ(f.process->snapshot()->phase, VoiceProcessPhase::Recording);
    f.release(a, 601s);
    EXPECT_EQ(f.voice->delivered, std::vector<std::string>{"hello"});
}

TEST(VoiceRoadFlows, AStartThatNeverMovesIsClearedByTheWatchdog) {
    Fixture f;
    f.voice->held = {"engine_check"};
    const auto a = voice_action("dictate", kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);
    // The process was started at 60 ms. At 30 s it is 29.94 s old and is kept; at 31 s it is 30.94
    // s old and is cleared, so the limit lies between the two.
    f.time.advance_to(30s);
    f.runner->sweep_stalled_voice_process();
    EXPECT_TRUE(f.process->snapshot());
    f.time.advance_to(31s);
    f.runner->sweep_stalled_voice_process();
    EXPECT_FALSE(f.process->snapshot());
    // The start wakes after the watchdog took its process away, and must not begin to record
    // without one.
    f.voice->open("engine_check");
    EXPECT_FALSE(f.voice->recording);
}

TEST(VoiceRoadFlows, LayerKeysLeftRegisteredAreReleasedAgain) {
    Fixture f;
    // The next two attempts to give the layer keys back will fail; the count goes down with each
    // failure.
    f.layer_release_failures = 2;
    const auto a = voice_action("dictate", kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);
    f.press(a, 1000ms);
    f.release(a, 1060ms);
    ASSERT_FALSE(f.process->snapshot());
    const int before = f.layer_releases;
    // The turn is over, so nothing but the passing of time can bring the retries about.
    f.time.advance_to(2000ms);
    EXPECT_EQ(f.layer_release_failures, 0) << "the retries went on until the keys were given back";
    // Not a strict comparison, because the retries may already have been done when the count was
    // taken.
    EXPECT_GE(f.layer_releases, before);
}

TEST(TerminalSurface, EachKindAcceptsItsDismissals) {
    using R = SurfaceDismissReason;
    // kind: escape close_button timeout replaced lifecycle
    const std::vector<std::pair<std::uint8_t, std::string>> table = {{0, "YYNYY"}, {1, "YYNYY"}, {2, "YYYYY"},
                                                                     {3, "YYYYY"}, {4, "YYYYY"}, {5, "NNNYY"}};
    // Column i of a row belongs to reasons[i], so the array must keep the order of the heading
    // above the table. For kind 0 and i = 2 the reason is Timeout and the letter is N, so a
    // refusal is expected.
    for (const auto& [kind, row] : table) {
        const R reasons[] = {R::Escape, R::CloseButton, R::Timeout, R::Replaced, R::Lifecycle};
        for (std::size_t i = 0; i < 5; ++i) {
            // The kind is a std::uint8_t, which a stream would print as a character; int(kind)
            // makes the number readable.
            EXPECT_EQ(terminal_kind_accepts(kind, reasons[i]), row[i] == 'Y')
                << "kind " << int(kind) << " reason " << i;
        }
    }
}

// Adds a second runner over the fixture's own process, voice and surface, this one with result
// layers held in memory. Staging through it changes the same state that the tests read back from
// the fixture.
struct StagingFixture : Fixture {
    // Declared before the runner because members are initialised in the order of their
    // declaration, and the runner's initialiser copies this pointer.
    std::shared_ptr<delivery::InMemoryVoiceResultLayers> layers =
        std::make_shared<delivery::InMemoryVoiceResultLayers>();
    // The callbacks capture this fixture by pointer, so it has to stay in place for as long as the
    // runner may use them. The hooks set to nullptr take no part in these tests.
    std::shared_ptr<ShortcutFlowRunner> staging = ShortcutFlowRunner::create({
        .process = process,
        .voice = voice,
        .surface = surface,
        .other = other,
        .trigger_held = nullptr,
        .spawn = [this](asio::awaitable<void> task) { spawn(std::move(task)); },
        .sleep = [this](std::chrono::milliseconds d) { return VirtualTime::sleep(&time, d); },
        .report_flow_failure = nullptr,
        .apply_voice_process_layer = nullptr,
        .release_voice_layers = nullptr,
        .pending_result_exists = nullptr,
        .on_layer_thread = nullptr,
        .layers = layers,
    });
    // A running process of "dictate" owning surface generation 1; its gate.
    DeliveryGate running() {
        // The decision alone creates the process. No flow is spawned for it, so the surface stays
        // unclaimed until the call below.
        const auto started = process->decide_voice_process_gesture(shortcut::ShortcutGesture::Tap,
                                                                   voice_action("dictate", kShort), false);
        const auto surface_generation =
            staging->claim_voice_surface_for_voice_process("dictate", started.process_generation);
        return {started.process_generation, std::nullopt, surface_generation};
    }
};

// Two shortcuts in quick succession: the second takes the voice process over and claims the
// companion's surface; the first turn's claim, arriving late, is refused and puts the second's
// generation back, so the newer turn's events and floater still reach the surface.
TEST(SurfaceClaim, ALateClaimOfAnEarlierShortcutLeavesTheNewerTurnsSurfaceCurrent) {
    Fixture f;
    // The real generation counter takes the place of the fixture's surface, since the test is
    // about how it hands out numbers and takes them back.
    auto surface = std::make_shared<pet_floating::VoiceSurfaceGenerations>();
    auto flows = ShortcutFlowRunner::create({
        .process = f.process,
        .voice = f.voice,
        .surface = surface,
        .other = f.other,
        .trigger_held = nullptr,
        .spawn = [&f](asio::awaitable<void> task) { f.spawn(std::move(task)); },
        .sleep = [&f](std::chrono::milliseconds d) { return VirtualTime::sleep(&f.time, d); },
        .report_flow_failure = nullptr,
        .apply_voice_process_layer = nullptr,
        .release_voice_layers = nullptr,
        .pending_result_exists = nullptr,
        .on_layer_thread = nullptr,
    });
    const auto first =
        f.process->decide_voice_process_gesture(shortcut::ShortcutGesture::Tap, voice_action("first", kShort), false);
    // Ends the first process so that the second tap starts one of its own instead of meeting a
    // process that is still running.
    ASSERT_TRUE(f.process->clear_active_voice_process(first.process_generation));
    const auto second =
        f.process->decide_voice_process_gesture(shortcut::ShortcutGesture::Tap, voice_action("second", kShort), false);
    // The claims come in the reverse of the order of the taps: the newer turn has its surface
    // before the earlier one asks.
    const auto newer = flows->claim_voice_surface_for_voice_process("second", second.process_generation);
    ASSERT_TRUE(newer);

    EXPECT_FALSE(flows->claim_voice_surface_for_voice_process("first", first.process_generation));
    EXPECT_EQ(surface->current(), newer) << "the refused claim put the newer generation back";
    EXPECT_EQ(f.process->voice_process_surface_owner(*newer), second.process_generation);
    EXPECT_TRUE(surface->emit_voice_surface_event_if_current(
        *newer, shortcut::voice_input_done_event(*newer, "text", "floater", false)));
    // If the newer claim got number n, the refused one used up n + 1, so the next is beyond that.
    // A number once handed out, even to a refused claim, does not come back for a later turn.
    EXPECT_GT(surface->next_number_for_test(), *newer + 1) << "the refused claim spent its number";
}

TEST(TerminalSurface, StagingChecksTheGateProcessAndSurfaceAndHoldsOneAtATime) {
    StagingFixture f;
    const DeliveryGate gate = f.running();
    const auto before = f.layers->revision();
    // The gate names the right process but surface 9, while that process owns surface 1. The
    // mismatch is found before a layer is registered, so the revision stays as it was.
    DeliveryGate wrong_surface = gate;
    wrong_surface.surface_generation = 9;
    EXPECT_FALSE(f.staging->stage_terminal_voice_surface(1, 3, wrong_surface));
    EXPECT_EQ(f.layers->revision(), before) << "no layer was registered";

    ASSERT_TRUE(f.staging->stage_terminal_voice_surface(1, 3, gate));
    // Staging moves the process on to its result phase, which keeps the gate taken, but marks the
    // result as not editable.
    EXPECT_EQ(f.process->snapshot()->phase, VoiceProcessPhase::ResultReady);
    EXPECT_FALSE(f.process->snapshot()->result_editable);
    // The gate is still good and the kind differs, so the refusal comes from the surface that is
    // already staged.
    EXPECT_FALSE(f.staging->stage_terminal_voice_surface(1, 2, gate)) << "the first stays staged";
    EXPECT_EQ(f.staging->staged_terminal_surface(), 1u);
}

TEST(TerminalSurface, AGateWithoutProcessRegistersTheLayerAndReleasesItAgain) {
    StagingFixture f;
    // Makes a surface generation current without any process owning it, so the surface matches the
    // gate and the lack of a process is what fails.
    const auto surface_generation = f.surface->begin_generation();
    const auto before = f.layers->revision();
    EXPECT_FALSE(f.staging->stage_terminal_voice_surface(surface_generation, 3,
                                                         {std::nullopt, std::nullopt, surface_generation}));
    EXPECT_FALSE(f.layers->registered());
    // Registering and releasing each raise the revision by one. An unchanged revision would mean
    // that the layer was never registered, and before + 1 that it was left behind.
    EXPECT_EQ(f.layers->revision(), before + 2) << "registered, then released";
}

TEST(TerminalSurface, DismissalReleasesInOrderUnlessRefused) {
    StagingFixture f;
    const DeliveryGate gate = f.running();
    ASSERT_TRUE(f.staging->stage_terminal_voice_surface(1, 5, gate));
    // Result<bool>(false) is a refusal, not an error: the call worked, and the surface stays
    // staged.
    EXPECT_EQ(f.staging->dismiss_terminal_voice_surface(1, SurfaceDismissReason::Escape), Result<bool>(false))
        << "kind 5 refuses Escape";
    // Kind 5 does accept Lifecycle, so it is the generation that fails here: 2 is asked for while
    // 1 is staged.
    EXPECT_EQ(f.staging->dismiss_terminal_voice_surface(2, SurfaceDismissReason::Lifecycle), Result<bool>(false))
        << "another generation";
    // Without a generation the dismissal applies to whichever surface is staged.
    EXPECT_EQ(f.staging->dismiss_terminal_voice_surface(std::nullopt, SurfaceDismissReason::Lifecycle),
              Result<bool>(true));
    // One dismissal clears the staged entry, ends the process, frees its gate once and hides the
    // floater of generation 1.
    EXPECT_FALSE(f.staging->staged_terminal_surface());
    EXPECT_FALSE(f.process->snapshot());
    EXPECT_EQ(f.voice->effective_releases, 1);
    EXPECT_EQ(f.surface->hidden(), std::vector<std::uint64_t>{1});
}

TEST(TerminalSurface, ALayerRegisteredAgainMeanwhileIsLeftToItsNewOwner) {
    StagingFixture f;
    const DeliveryGate gate = f.running();
    ASSERT_TRUE(f.staging->stage_terminal_voice_surface(1, 3, gate));
    // Stands for another registration of the layer after this one was staged, which makes the
    // revision noted at staging out of date.
    f.layers->bump_revision();
    // Kind 3 accepts Escape, so the refusal is due to the revision alone. The staged entry and the
    // process both stay, as a dismissal that went halfway would take the layer from its new owner.
    EXPECT_EQ(f.staging->dismiss_terminal_voice_surface(1, SurfaceDismissReason::Escape), Result<bool>(false));
    EXPECT_EQ(f.staging->staged_terminal_surface(), 1u);
    EXPECT_TRUE(f.process->snapshot());
}

}  // namespace
}  // namespace orvane::shortcut_flows
