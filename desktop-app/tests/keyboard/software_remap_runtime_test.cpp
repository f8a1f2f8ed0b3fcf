// The runtime's threads over a hook double: what the engine answers reaches the hook, macros play
// on the worker in order, every exit lets go of the held keys, and a start that fails or never
// finishes leaves no thread behind.

#include "keyboard/software_remap_runtime.hpp"

#include <gtest/gtest.h>

#include "platform/testing/key_remap_fakes.hpp"

namespace orvane::voice_keyboard {
namespace {

using platform::RemapKeyDirection;
using platform::RemapKeyStroke;
using platform::fakes::FakeKeyRemapHook;
using platform::fakes::KeyRemapDesk;

// These are the codes that the rule parser compiles to, for instance 0x41 for A and 0x70 for F1.
constexpr VirtualKey kRtA = 0x41, kRtB = 0x42, kRtC = 0x43, kRtV = 0x56, kRtM = 0x4D, kRtF1 = 0x70;
constexpr VirtualKey kRtShift = 0xA0, kRtCtrl = 0xA2;

RemapKeyStroke rt_down(VirtualKey key) { return {key, RemapKeyDirection::down}; }
RemapKeyStroke rt_up(VirtualKey key) { return {key, RemapKeyDirection::up}; }

// The desk is shared by the test and the hook double: the test sets conditions on it and reads
// back the strokes sent. The hook works on the runtime's threads, so the desk's mutex guards these
// fields while a runtime is running.
class SoftwareRemapRuntimeTest : public ::testing::Test {
protected:
    // The opener captures the fixture and looks up desk_ when it is called, not when it is made,
    // so a test may swap the desk before it starts a runtime.
    KeyRemapHookOpener opener() {
        return [this](std::vector<VirtualKey> sources,
                      std::vector<VirtualKey>) -> Result<std::unique_ptr<platform::KeyRemapHook>> {
            {
                std::lock_guard lock(desk_->mutex);
                if (desk_->unavailable) return fail(*desk_->unavailable);
                desk_->opened_sources.push_back(sources);
            }
            auto hook = std::make_unique<FakeKeyRemapHook>(desk_);
            // The plain pointer is taken before ownership passes to the runtime.
            hook_ = hook.get();
            return hook;
        };
    }
    std::unique_ptr<SoftwareRemapRuntime> start(const std::map<VirtualKey, SoftwareRemapTarget>& rules) {
        auto runtime = start_software_remap_runtime(rules, opener());
        EXPECT_TRUE(runtime) << runtime.error().message();
        // A helper that returns a value cannot use ASSERT, so a failed start is recorded above and
        // null goes back for the test's own ASSERT to stop on.
        return runtime ? std::move(*runtime) : nullptr;
    }
    // Feeds an event and waits until the hook sent `count` strokes in all.
    std::vector<RemapKeyStroke> feed(VirtualKey key, RemapKeyDirection direction, std::size_t sent_total) {
        hook_->feed(key, direction);
        // The count is a total since the last take_sent, not the number for this one event: the
        // first test waits for 2, 3 and 5, then begins again at 1.
        EXPECT_TRUE(desk_->wait_sent(sent_total));
        std::lock_guard lock(desk_->mutex);
        return desk_->sent;
    }

    std::shared_ptr<KeyRemapDesk> desk_ = std::make_shared<KeyRemapDesk>();
    // Not owned: it points into the running runtime and must not be used once that is gone.
    FakeKeyRemapHook* hook_ = nullptr;
};

// Traced for A held down: the press sends Shift down and B down, the repeat sends B down alone,
// and the release sends B up before Shift up, five strokes in all.
TEST_F(SoftwareRemapRuntimeTest, ARuleHoldsItsShortcutWithTheSourceAndLetsTheUsersModifierAlone) {
    auto runtime = start({{kRtA, RemapShortcut{{kRtShift}, kRtB}}, {kRtF1, RemapShortcut{{kRtShift}, kRtC}}});
    ASSERT_TRUE(runtime);
    // The sources come in the order of the map's keys, so 0x41 stands before 0x70.
    EXPECT_EQ(desk_->opened_sources, (std::vector<std::vector<VirtualKey>>{{kRtA, kRtF1}}));
    feed(kRtA, RemapKeyDirection::down, 2);
    feed(kRtA, RemapKeyDirection::down, 3);  // auto-repeat
    feed(kRtA, RemapKeyDirection::up, 5);
    EXPECT_EQ(desk_->take_sent(), (std::vector<RemapKeyStroke>{rt_down(kRtShift), rt_down(kRtB), rt_down(kRtB),
                                                               rt_up(kRtB), rt_up(kRtShift)}));
    // The user holds Shift: only the key goes down and up.
    {
        std::lock_guard lock(desk_->mutex);
        // This has to be set before F1 goes down, because the rule's own Shift is left out only if
        // the user already holds it at the press.
        desk_->held_modifiers = platform::remap_modifier::kShift;
    }
    feed(kRtF1, RemapKeyDirection::down, 1);
    // No Shift up may follow here, or the user's own Shift would be let go while still held.
    feed(kRtF1, RemapKeyDirection::up, 2);
    EXPECT_EQ(desk_->take_sent(), (std::vector<RemapKeyStroke>{rt_down(kRtC), rt_up(kRtC)}));
}

// One play is six strokes: Ctrl down, C down, C up, Ctrl up, V down, V up. Two presses therefore
// give 12, and the second play must not mix with the first, even during its 30 ms delay.
TEST_F(SoftwareRemapRuntimeTest, MacrosPlayOnTheWorkerOncePerPressInTheOrderPressed) {
    auto runtime = start({{kRtM, RemapMacro{{{{kRtCtrl}, kRtC, 30}, {{}, kRtV, 0}}}}});
    ASSERT_TRUE(runtime);
    hook_->feed(kRtM, RemapKeyDirection::down);
    hook_->feed(kRtM, RemapKeyDirection::down);  // its auto-repeat plays nothing
    hook_->feed(kRtM, RemapKeyDirection::up);
    // The release before this line is what makes it a new press and not another repeat.
    hook_->feed(kRtM, RemapKeyDirection::down);
    hook_->feed(kRtM, RemapKeyDirection::up);
    ASSERT_TRUE(desk_->wait_sent(12));
    const std::vector<RemapKeyStroke> one_play = {rt_down(kRtCtrl), rt_down(kRtC), rt_up(kRtC),
                                                  rt_up(kRtCtrl),   rt_down(kRtV), rt_up(kRtV)};
    std::vector<RemapKeyStroke> two_plays = one_play;
    two_plays.insert(two_plays.end(), one_play.begin(), one_play.end());
    // Stopping drops whatever is left of a macro, so it comes only after all 12 strokes are in.
    // Once it is done, no late stroke can disturb the comparison.
    runtime->stop();
    EXPECT_EQ(desk_->take_sent(), two_plays);
}

TEST_F(SoftwareRemapRuntimeTest, StoppingLetsGoOfEveryHeldKeyAndDropsTheRestOfAPlayingMacro) {
    // The delay of 5000 ms is far longer than the test needs, so the stop falls inside it and V
    // must never be sent.
    auto runtime = start(
        {{kRtA, RemapShortcut{{kRtCtrl, kRtShift}, kRtB}}, {kRtM, RemapMacro{{{{}, kRtC, 5000}, {{}, kRtV, 0}}}}});
    ASSERT_TRUE(runtime);
    feed(kRtA, RemapKeyDirection::down, 3);
    hook_->feed(kRtM, RemapKeyDirection::down);
    ASSERT_TRUE(desk_->wait_sent(5));  // the macro's first step; its delay is running
    stop_software_remap_runtime(*runtime);
    // Held keys are let go in reverse order, the key first and then Shift and Ctrl. C is not among
    // them, as its step had already released it.
    EXPECT_EQ(desk_->take_sent(),
              (std::vector<RemapKeyStroke>{rt_down(kRtCtrl), rt_down(kRtShift), rt_down(kRtB), rt_down(kRtC),
                                           rt_up(kRtC), rt_up(kRtB), rt_up(kRtShift), rt_up(kRtCtrl)}));
    std::lock_guard lock(desk_->mutex);
    EXPECT_EQ(desk_->running, 0);
    EXPECT_EQ(desk_->ended, 1);
}

// An error is answered only after the threads have ended, which is why `running` can be checked at
// once without waiting.
TEST_F(SoftwareRemapRuntimeTest, AFailedStartAnswersItsReasonWithEveryThreadEnded) {
    const std::map<VirtualKey, SoftwareRemapTarget> rules = {{kRtA, RemapShortcut{{}, kRtB}}};
    struct Row {
        const char* name;
        std::function<void(KeyRemapDesk&)> set_up;
        std::string text;
    };
    const Row rows[] = {
        {"no desktop to hook", [](KeyRemapDesk& desk) { desk.unavailable = platform::kSoftwareRemapUnavailable; },
         "Software remap is not available on this platform"},
        {"the keys cannot be taken", [](KeyRemapDesk& desk) { desk.start_failure = "key taken"; }, "key taken"},
        {"the hook never answers", [](KeyRemapDesk& desk) { desk.never_start = true; },
         "Timed out while starting software remap runtime: timed out"},
    };
    for (const Row& row : rows) {
        // Each row gets its own desk, so the failure set up for one does not carry over to the
        // next.
        desk_ = std::make_shared<KeyRemapDesk>();
        row.set_up(*desk_);
        // The limit of 200 ms is there for the hook that never answers; it keeps that row short.
        auto runtime = start_software_remap_runtime(rules, opener(), std::chrono::milliseconds(200));
        ASSERT_FALSE(runtime) << row.name;
        EXPECT_EQ(runtime.error().message(), row.text) << row.name;
        std::lock_guard lock(desk_->mutex);
        EXPECT_EQ(desk_->running, 0) << row.name;
    }
    // A timed-out hook was stopped and ran its ending.
    std::lock_guard lock(desk_->mutex);
    // desk_ is still the one from the last row, so the timed-out case has to stay at the end of
    // the table.
    EXPECT_EQ(desk_->ended, 1);
}

TEST_F(SoftwareRemapRuntimeTest, OnlyOneHookRunsAtATime) {
    auto first = start({{kRtA, RemapShortcut{{}, kRtB}}});
    ASSERT_TRUE(first);
    // Called directly and not through start(), which would record the expected refusal as a
    // failure.
    auto second = start_software_remap_runtime({{kRtC, RemapShortcut{{}, kRtV}}}, opener());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "A software remap hook is already active");
    // Stopping is enough to free the place for another hook; `first` itself still exists when the
    // next one starts.
    first->stop();
    EXPECT_TRUE(start({{kRtC, RemapShortcut{{}, kRtV}}}));
}

}  // namespace
}  // namespace orvane::voice_keyboard
