/*
 * Checks the gesture recognizer on a clock that moves only when a test moves it, so limits of 350
 * and 400 ms are tested to the millisecond without sleeping. A table of scripts does most of the
 * work: each gets a fresh runtime, and its steps press, release or poll and compare the answer as
 * text. Steps build on each other, since a held key or a remembered tap carries over to the next
 * one. Separate tests cover the in-progress state with its reset, and the names.
 */
#include "shortcut/gesture_runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::shortcut {
namespace {

using namespace std::chrono_literals;
using G = ShortcutGesture;
using Mode = VoiceShortcutActivationMode;

// One step of a script on the virtual clock: advance, then act on an action.
struct Step {
    // Counted from the step before, not from the start: steps of 120 ms and 100 ms act at 120 and
    // 220.
    std::chrono::milliseconds advance;
    char op;  // 'p' press, 'r' release, 'h' poll for a hold
    std::string id;
    std::string expect;  // press: "true"/"false"; release and poll: gesture name or "none"
};

struct Script {
    const char* name;
    Mode mode;
    std::vector<Step> steps;
};

// Brings a press's bool and the optional gesture of a release or poll to one text form, so a
// single column can hold each expectation.
std::string run_step(GestureRuntime& runtime, const Step& step, Mode mode) {
    const GestureAction action{step.id, mode, std::string("payload of ") + step.id};
    std::optional<RecognizedGesture> got;
    switch (step.op) {
        // Returns at once, as a press yields no gesture whose payload could be checked below.
        case 'p': return runtime.gesture_press(action) ? "true" : "false";
        case 'r': got = runtime.gesture_release(action); break;
        // Any letter but 'p' and 'r' ends up here and polls.
        default: got = runtime.poll_hold_gesture(action); break;
    }
    if (!got) return "none";
    // The action handed back is the runtime's copy of the pressed one.
    EXPECT_EQ(std::any_cast<std::string>(got->action.action), "payload of " + got->action.id);
    return std::string(gesture_name(got->gesture));
}

TEST(GestureRuntime, ScriptsOnAVirtualClock) {
    // The double tap window runs from release to release: releases at 100 and 450 ms are 350 apart
    // and pair up, those at 100 and 451 do not. A double tap is not remembered as a tap, so in the
    // first script the release at 480, 60 ms after it, is a plain tap again. Nor is a long-press
    // tap held for 600 ms, as the tap 20 ms later shows.
    const std::vector<Script> scripts = {
        {"tap then double tap within 350 ms, then a plain tap",
         Mode::long_press,
         {{0ms, 'p', "a", "true"},
          {120ms, 'r', "a", "tap"},
          {100ms, 'p', "a", "true"},
          {200ms, 'r', "a", "double_tap"},
          {10ms, 'p', "a", "true"},
          {50ms, 'r', "a", "tap"}}},
        {"double tap window is inclusive at 350 ms",
         Mode::long_press,
         {{0ms, 'p', "a", "true"},
          {100ms, 'r', "a", "tap"},
          {250ms, 'p', "a", "true"},
          {100ms, 'r', "a", "double_tap"}}},
        {"351 ms is two taps, the second remembered",
         Mode::long_press,
         {{0ms, 'p', "a", "true"},
          {100ms, 'r', "a", "tap"},
          {251ms, 'p', "a", "true"},
          {100ms, 'r', "a", "tap"},
          {10ms, 'p', "a", "true"},
          {10ms, 'r', "a", "double_tap"}}},
        {"a tap of another action replaces the remembered tap",
         Mode::long_press,
         {{0ms, 'p', "a", "true"},
          {50ms, 'r', "a", "tap"},
          {10ms, 'p', "b", "true"},
          {50ms, 'r', "b", "tap"},
          {10ms, 'p', "a", "true"},
          {50ms, 'r', "a", "tap"}}},
        {"short press never double taps",
         Mode::short_press,
         {{0ms, 'p', "a", "true"}, {50ms, 'r', "a", "tap"}, {10ms, 'p', "a", "true"}, {50ms, 'r', "a", "tap"}}},
        {"hold reported once by the poll at 400 ms, then hold release",
         Mode::long_press,
         {{0ms, 'p', "a", "true"},
          {399ms, 'h', "a", "none"},
          {1ms, 'h', "a", "hold"},
          {25ms, 'h', "a", "none"},
          {100ms, 'r', "a", "hold_release"},
          {10ms, 'p', "a", "true"},
          {50ms, 'r', "a", "tap"}}},
        {"short press held 600 ms without a poll is a hold",
         Mode::short_press,
         {{0ms, 'p', "a", "true"}, {600ms, 'r', "a", "hold"}}},
        {"short press released at exactly 400 ms is a hold",
         Mode::short_press,
         {{0ms, 'p', "a", "true"}, {400ms, 'r', "a", "hold"}}},
        {"long press held 600 ms without a poll is a tap",
         Mode::long_press,
         {{0ms, 'p', "a", "true"}, {600ms, 'r', "a", "tap"}, {10ms, 'p', "a", "true"}, {10ms, 'r', "a", "tap"}}},
        {"a second action while one is held is ignored",
         Mode::long_press,
         {{0ms, 'p', "a", "true"},
          {10ms, 'p', "b", "false"},
          {10ms, 'r', "b", "none"},
          {10ms, 'h', "b", "none"},
          {10ms, 'r', "a", "tap"},
          {10ms, 'r', "b", "none"}}},
        {"a release with nothing tracked", Mode::long_press, {{0ms, 'r', "a", "none"}}},
    };
    for (const Script& script : scripts) {
        std::chrono::steady_clock::time_point now{};
        // The clock reads `now` by reference, so advancing the variable is all it takes to move
        // the runtime's time.
        GestureRuntime runtime([&] { return now; });
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            const Step& step = script.steps[i];
            now += step.advance;
            // Does not stop at a mismatch, so the later steps still run; the script name and step
            // index tell which row failed.
            EXPECT_EQ(run_step(runtime, step, script.mode), step.expect) << script.name << ", step " << i;
        }
    }
}

TEST(GestureRuntime, InProgressFromPressUntilReleaseOrReset) {
    std::chrono::steady_clock::time_point now{};
    GestureRuntime runtime([&] { return now; });
    const GestureAction a{"a", Mode::long_press, {}};
    EXPECT_FALSE(runtime.gesture_in_progress());
    ASSERT_TRUE(runtime.gesture_press(a));
    EXPECT_TRUE(runtime.gesture_in_progress());
    // Past the 400 ms hold limit, so the poll has a hold to report.
    now += 500ms;
    ASSERT_TRUE(runtime.poll_hold_gesture(a));
    // Reporting the hold does not end the gesture; the key still counts as down.
    EXPECT_TRUE(runtime.gesture_in_progress());
    runtime.reset_gesture_runtime();
    EXPECT_FALSE(runtime.gesture_in_progress());
    EXPECT_FALSE(runtime.gesture_release(a));
    // A reset also forgets the remembered tap.
    ASSERT_TRUE(runtime.gesture_press(a));
    EXPECT_EQ(runtime.gesture_release(a)->gesture, G::Tap);
    // The clock stands still between the two taps, so without this reset the second would fall
    // within the window and be a double tap.
    runtime.reset_gesture_runtime();
    ASSERT_TRUE(runtime.gesture_press(a));
    EXPECT_EQ(runtime.gesture_release(a)->gesture, G::Tap);
}

// These texts are also compared literally in the script table and in recorded gesture lines, so a
// changed name has to be changed there as well.
TEST(GestureRuntime, Names) {
    EXPECT_EQ(decision_name(GestureDecision::Start), "start");
    EXPECT_EQ(decision_name(GestureDecision::StartReadyResultEditing), "start_ready_result_editing");
    EXPECT_EQ(decision_name(GestureDecision::Ignore), "ignore");
    EXPECT_EQ(activation_mode_name(Mode::short_press), "short_press");
    EXPECT_EQ(gesture_name(G::HoldRelease), "hold_release");
}

}  // namespace
}  // namespace orvane::shortcut
