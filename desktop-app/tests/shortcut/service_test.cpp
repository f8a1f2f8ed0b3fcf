/*
 * Drives ShortcutService and ShortcutRegistryRunner on a serial poster that plays the main thread,
 * with test doubles for the hotkeys, the pending-result control and the flows. A reconcile is
 * posted first and registry state is read by work posted after it, so each read sees what the
 * reconcile left. Results come back to the test thread through promises, through a vector guarded
 * by a mutex, or by polling. The first test follows a key press from the fake backend to the
 * recorded gesture and the started flow, then waits for a refused key to be retried.
 */
#include "shortcut/service.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/runtime.hpp"
#include "app_core/serial_thread_poster.hpp"
#include "platform/testing/hotkey_fakes.hpp"
#include "flows_doubles.hpp"

namespace orvane::shortcut {
namespace {

using namespace std::chrono_literals;

// Waits until everything posted to the main thread so far has run.
void drain(ShortcutService& service) {
    std::promise<void> done;
    service.on_main_thread([&](ShortcutService&) { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
}

TEST(ShortcutService, GrabsTheSavedCombinationsAndHandsPressesOnAsGestures) {
    auto main_thread = app::make_serial_thread_poster("test-main");
    // Borrowed pointer: the backend itself is handed to the service as a unique_ptr. It stays null
    // until the factory below has run, so it is used only after the drain.
    platform::fakes::FakeGlobalHotkeys* fake = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> gestures;
    auto action = [](std::string id, std::string shortcut) {
        ShortcutAction a;
        a.id = std::move(id);
        a.shortcut = std::move(shortcut);
        a.activation_mode = VoiceShortcutActivationMode::short_press;
        a.steps = {ShortcutWorkflowStep{VoiceInput{}}};
        a.target = ShortcutActionTarget{VoiceInput{}};
        return planned_shortcut_action(a);
    };
    std::vector<PlannedAction> actions = {action("a", "Ctrl+Shift+K"), action("b", "F9")};
    // Declared before the service, like the mutex, the vector and the actions, so that the service
    // is destroyed first and its callbacks never outlive what they refer to.
    Runtime tasks({.workers = 1, .blocking_threads = 1});
    auto pending = std::make_shared<RecordingPendingResultControl>();
    pending->on_gesture([&](const std::string& gesture) {
        std::lock_guard lock(mutex);
        gestures.push_back(gesture);
        changed.notify_all();
    });
    auto flows = std::make_shared<RecordingShortcutFlows>();
    ShortcutService service(with_test_doubles(
        {
            .make_backend =
                [&](platform::GlobalHotkeys::Handler handler) -> Result<std::unique_ptr<platform::GlobalHotkeys>> {
                auto backend = std::make_unique<platform::fakes::FakeGlobalHotkeys>(std::move(handler));
                fake = backend.get();
                // F9 is marked as taken before the service receives the backend, so even the first
                // attempt to grab it is refused.
                fake->taken_by_others.insert({0, "F9"});
                return backend;
            },
            .executor = tasks.executor(),
            .flows = flows,
            .pending = pending,
            .retry_interval = 10ms,
        },
        {.main_thread = main_thread, .actions = [&] { return actions; }}));
    service.post_reconcile();
    drain(service);
    // The saved text "Ctrl+Shift+K" is grabbed as the two modifier bits joined with the key name
    // "KeyK", not "K".
    const platform::Hotkey ctrl_shift_k{platform::hotkey_mod::kControl | platform::hotkey_mod::kShift, "KeyK"};
    ASSERT_TRUE(fake->grabbed.contains(ctrl_shift_k));

    fake->press(ctrl_shift_k, platform::HotkeyState::Pressed);
    fake->press(ctrl_shift_k, platform::HotkeyState::Released);
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a gesture that arrived before this wait began, whose
        // notification would otherwise be missed.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return !gestures.empty(); }));
        EXPECT_EQ(gestures.front(), "gesture a tap");
    }
    // A tap of a short-press voice action with no voice process starts its flow.
    for (int i = 0; i < 3000 && flows->calls().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(flows->calls(), (std::vector<std::string>{"arm layer", "start a ConfiguredGesture gate=1"}));

    // F9 is held elsewhere; the periodic retry takes it once it is free.
    std::promise<bool> failed;
    // The registry is read on the main thread, where the service changes it, and only the answer
    // crosses over.
    service.on_main_thread([&](ShortcutService& s) { failed.set_value(s.registry().failed().contains("F9")); });
    // Either the first attempt's failure is still recorded, or a retry already found it free.
    (void)failed.get_future().get();
    // Clearing is posted too, so the set does not change under a retry running on that thread.
    service.on_main_thread([&](ShortcutService&) { fake->taken_by_others.clear(); });
    bool registered = false;
    for (int i = 0; i < 3000 && !registered; ++i) {
        // A promise can be set only once, so each round makes its own; get() keeps it alive until
        // the posted work has set it. The sleeps add up to at most 3000 x 10 ms = 30 s.
        std::promise<bool> seen;
        service.on_main_thread([&](ShortcutService& s) { seen.set_value(s.registry().registered().contains("F9")); });
        registered = seen.get_future().get();
        if (!registered) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(registered);
}

TEST(ShortcutService, WithoutADesktopEveryRegistrationIsRefused) {
    auto main_thread = app::make_serial_thread_poster("test-main");
    ShortcutService service(with_test_doubles(
        {
            .make_backend = [](platform::GlobalHotkeys::Handler) -> Result<std::unique_ptr<platform::GlobalHotkeys>> {
                // This text does not reach the recorded failure: the registry reports its own
                // wording, "global shortcuts are not available", after the action's id.
                return fail("cannot open the X display for global shortcuts");
            },
        },
        {.main_thread = main_thread, .actions = [] {
             return std::vector<PlannedAction>{{"a", "F1", std::nullopt, nullptr, nullptr}};
         }}));
    service.post_reconcile();
    std::promise<std::string> error;
    // at() throws when F1 has no entry, so this read has to be queued behind the reconcile that
    // records the failure.
    service.on_main_thread([&](ShortcutService& s) { error.set_value(s.registry().failed().at("F1").error); });
    EXPECT_EQ(error.get_future().get(), "Failed to register shortcut action a: global shortcuts are not available");
}

// The last holder of the registry runner may let go of it from work running on its main thread
// (the flows' layer check does as the program goes): the runner goes there, and the main thread
// goes on with the work after it.
TEST(ShortcutRegistryRunner, GoesWhenItsLastHolderLetsGoFromWorkOnItsMainThread) {
    auto main_thread = app::make_serial_thread_poster("test-main");
    // The outer shared_ptr is a box that the test and the posted work both hold. Emptying the box
    // from that work drops the last owning pointer to the runner there, whichever thread lets go
    // of the box itself last.
    auto held = std::make_shared<std::shared_ptr<ShortcutRegistryRunner>>(
        std::make_shared<ShortcutRegistryRunner>(ShortcutRegistryRunner::Parts{
            .main_thread = main_thread,
            .gestures = std::make_shared<GestureRuntime>([] { return std::chrono::steady_clock::now(); }),
            .process = std::make_shared<InMemoryVoiceProcessQuery>(),
            .targets = std::make_shared<VoiceShortcutTargets>(),
            .agent_delivery = std::make_shared<AgentComposerDelivery>()}));
    std::weak_ptr<ShortcutRegistryRunner> watched = *held;
    (*held)->on_main_thread([held](ShortcutRegistryRunner&) { held->reset(); });
    held.reset();
    std::promise<void> after;
    // Posted straight to the poster, since the runner may be gone by now. Its completion shows
    // that the thread survived the destruction and that the earlier work is over, so the weak
    // pointer can be checked.
    main_thread->post([&after] { after.set_value(); });
    ASSERT_EQ(after.get_future().wait_for(30s), std::future_status::ready) << "the main thread stopped";
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace orvane::shortcut
