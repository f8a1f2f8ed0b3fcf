/*
 * Exercises the registry's own state, without a facility: temporary layers, the counters that mark
 * them out of date, pet Escape ownership, capture and the guard around sending Enter. A caller
 * keeps the revision or generation it was given and presents it later; the registry refuses the
 * request if that number has since moved on. The voice result is tracked by a revision, and the
 * voice process by a generation combined with an armed state. Most tests run a sequence on one
 * registry, so the expected numbers depend on every earlier step.
 */
#include "shortcut/registry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace orvane::shortcut {
namespace {

using K = TemporaryShortcutKey;
using L = TemporaryShortcutLayer;
using Keys = std::vector<K>;

TEST(ShortcutRegistry, NamesPrioritiesAndDefaultKeys) {
    EXPECT_EQ(layer_name(L::Persistent), "persistent");
    EXPECT_EQ(layer_name(L::PetMessageBox), "pet-message-box");
    EXPECT_EQ(layer_name(L::VoiceProcess), "voice-process");
    EXPECT_EQ(layer_name(L::VoiceResult), "voice-result");
    EXPECT_LT(layer_priority(L::Persistent), layer_priority(L::PetMessageBox));
    EXPECT_LT(layer_priority(L::PetMessageBox), layer_priority(L::VoiceProcess));
    EXPECT_LT(layer_priority(L::VoiceProcess), layer_priority(L::VoiceResult));
    // Two keys of a layer may share an accelerator: Cancel and Dismiss both map to Escape and both
    // are kept. Duplicates are dropped by key, as the repeated Confirm below shows.
    EXPECT_EQ(temporary_layer_shortcuts({K::Cancel, K::Dismiss}),
              (LayerKeys{{K::Cancel, "Escape"}, {K::Dismiss, "Escape"}}));
    EXPECT_EQ(temporary_layer_shortcuts({K::Confirm, K::NavigateUp, K::NavigateDown, K::Confirm}),
              (LayerKeys{{K::Confirm, "Enter"}, {K::NavigateUp, "ArrowUp"}, {K::NavigateDown, "ArrowDown"}}));
    EXPECT_EQ(key_name(K::NavigateDown), "navigate-down");
}

// Every accepted clear or update of the voice result moves the revision by one, even when nothing
// changes; a refused request leaves it where it was.
TEST(ShortcutRegistry, VoiceResultRevisions) {
    ShortcutRegistry r;
    EXPECT_TRUE(r.voice_result_layer_absent_at_revision(0));
    // Asking with nullopt means the caller expects no voice-result layer, which holds for a new
    // registry at revision 0.
    EXPECT_EQ(r.voice_result_layer_matches(std::nullopt), std::pair(true, std::uint64_t{0}));
    EXPECT_EQ(r.clear_voice_layers(std::nullopt), std::pair(true, std::uint64_t{1}));
    // Clearing the voice layers also moves the voice-process generation, so a caller armed earlier
    // loses its claim.
    EXPECT_EQ(r.voice_process_generation(), 1u);
    // This variant's flag tells whether a layer was removed, not whether the request was accepted:
    // nothing was there, so it is false, yet the revision goes from 1 to 2.
    EXPECT_EQ(r.clear_voice_layers_reporting_change(std::nullopt), std::pair(false, std::uint64_t{2}));
    // The revision is 2, so 7 does not match and the request is refused. Here a refusal is
    // nullopt, since false already means "accepted, nothing removed"; clear_voice_layers below
    // uses false.
    EXPECT_EQ(r.clear_voice_layers_reporting_change(7), std::nullopt);
    EXPECT_FALSE(r.clear_voice_layers(7).first);

    const std::vector<TemporaryLayerUpdate> batch = {{L::VoiceResult, Keys{K::Confirm, K::Cancel}}};
    // The revision goes from 2 to 3, which shows that the two refused clears did not count.
    EXPECT_EQ(r.apply_temporary_layer_updates(batch), (LayerBatchResult{true, 3}));
    // The same keys again report no change but still move the revision to 4, so a holder of
    // revision 3 is out of date.
    EXPECT_EQ(r.apply_temporary_layer_updates(batch), (LayerBatchResult{false, 4}));
    EXPECT_EQ(r.voice_result_layer_matches(4), std::pair(true, std::uint64_t{4}));
    EXPECT_FALSE(r.voice_result_layer_matches(3).first);
    EXPECT_FALSE(r.voice_result_layer_matches(std::nullopt).first);
    EXPECT_FALSE(r.voice_result_layer_absent_at_revision(4));
    EXPECT_EQ(r.clear_voice_layers_reporting_change(4), std::pair(true, std::uint64_t{5}));
    EXPECT_TRUE(r.voice_result_layer_absent_at_revision(5));
}

// The delivery's staleness check runs on a blocking-pool thread while the main thread changes the
// layer: each change is seen there as soon as the main thread made it, whichever operation made it.
TEST(ShortcutRegistry, TheVoiceResultCheckFromAnotherThreadFollowsEveryChange) {
    struct Step {
        std::string what;
        std::function<void(ShortcutRegistry&)> change;
        std::optional<std::uint64_t> expected;
        // On a match the second number is the current revision. Otherwise it repeats the expected
        // one, or 0 for nullopt: the first step gives {false, 0} although the revision is 1.
        std::pair<bool, std::uint64_t> answer;
    };
    // The steps build on each other. The revision runs 1, 2, 3, 4 through the first four, and
    // beginning a capture removes the layer without moving it, so the last answer is still 4.
    const std::vector<Step> steps = {
        {"layer registered",
         [](ShortcutRegistry& r) {
             r.apply_temporary_layer_updates({{L::VoiceResult, Keys{K::Confirm}}});
         },
         std::nullopt,
         {false, 0}},
        {"the same layer again",
         [](ShortcutRegistry& r) {
             r.apply_temporary_layer_updates({{L::VoiceResult, Keys{K::Confirm}}});
         },
         2,
         {true, 2}},
        {"layers cleared", [](ShortcutRegistry& r) { r.clear_voice_layers(std::nullopt); }, std::nullopt, {true, 3}},
        {"layer back",
         [](ShortcutRegistry& r) {
             r.apply_temporary_layer_updates({{L::VoiceResult, Keys{K::Cancel}}});
         },
         3,
         {false, 3}},
        {"capture begun", [](ShortcutRegistry& r) { r.begin_capture(); }, std::nullopt, {true, 4}},
    };
    ShortcutRegistry r;
    for (const Step& step : steps) {
        step.change(r);
        std::pair<bool, std::uint64_t> seen;
        // Joining at once puts the check after the change and before the next one, and makes it
        // valid to read `seen` here.
        std::thread([&] { seen = r.voice_result_layer_matches(step.expected); }).join();
        EXPECT_EQ(seen, step.answer) << step.what;
        EXPECT_EQ(seen, r.voice_result_layer_matches(step.expected)) << step.what;
    }
}

TEST(ShortcutRegistry, LayerBatches) {
    struct Case {
        std::vector<TemporaryLayerUpdate> batch;
        LayerBatchResult result;
        std::set<L> layers;
    };
    ShortcutRegistry r;
    // Sets up a filled voice-process layer, which the first batch then removes.
    const std::uint64_t armed = r.arm_voice_process_layer();
    ASSERT_TRUE(r.set_voice_process_layer_keys(armed, temporary_layer_shortcuts({K::Cancel})));
    // The second part of a result is the voice-result revision, given only when the batch touches
    // that layer; pet-only batches give nullopt. An empty key list removes a layer just as nullopt
    // does, so the fourth batch finds nothing left to remove and reports false. The last batch
    // sets and removes the voice result in one go, and both updates count: 1 to 2 to 3.
    const std::vector<Case> cases = {
        {{{L::VoiceProcess, std::nullopt},
          {L::VoiceResult, Keys{K::Confirm, K::Cancel, K::NavigateUp, K::NavigateDown}}},
         {true, 1},
         {L::VoiceResult}},
        {{{L::PetMessageBox, Keys{K::Dismiss}}}, {true, std::nullopt}, {L::PetMessageBox, L::VoiceResult}},
        {{{L::PetMessageBox, Keys{}}}, {true, std::nullopt}, {L::VoiceResult}},
        {{{L::PetMessageBox, std::nullopt}}, {false, std::nullopt}, {L::VoiceResult}},
        {{{L::VoiceResult, Keys{K::Confirm}}, {L::VoiceResult, std::nullopt}}, {true, 3}, {}},
    };
    // The cases share one registry and must run in this order, each starting from the layers the
    // previous one left.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(r.apply_temporary_layer_updates(cases[i].batch), cases[i].result) << i;
        std::set<L> present;
        for (const auto& [layer, keys] : r.layers()) present.insert(layer);
        EXPECT_EQ(present, cases[i].layers) << i;
    }
    // The voice-process removal moved the generation on: the armed caller can no longer fill it.
    EXPECT_GT(r.voice_process_generation(), armed);
    EXPECT_FALSE(r.voice_process_armed());
    EXPECT_FALSE(r.set_voice_process_layer_keys(armed, temporary_layer_shortcuts({K::Cancel})));
}

// Keys can be set only while armed and with the current generation, and taken only after
// disarming, so a late caller can neither fill a layer that was closed nor empty one still in use.
TEST(ShortcutRegistry, VoiceProcessProtocol) {
    ShortcutRegistry r;
    const LayerKeys keys = temporary_layer_shortcuts({K::Confirm, K::Cancel});
    const auto gen = r.arm_voice_process_layer();
    EXPECT_TRUE(r.set_voice_process_layer_keys(gen, keys));
    EXPECT_FALSE(r.set_voice_process_layer_keys(gen, keys));  // the same map again
    EXPECT_FALSE(r.take_voice_process_layer_keys(gen));       // still armed
    // Disarming hands out a new generation. The old one is refused from here on, and the new one
    // is good only for taking the keys, not for setting them.
    const auto disarmed = r.disarm_voice_process_layer();
    EXPECT_FALSE(r.set_voice_process_layer_keys(gen, temporary_layer_shortcuts({K::Confirm})));
    EXPECT_FALSE(r.set_voice_process_layer_keys(disarmed, keys));
    EXPECT_TRUE(r.take_voice_process_layer_keys(disarmed));
    // The first take removed the keys, so a second with the same generation finds nothing.
    EXPECT_FALSE(r.take_voice_process_layer_keys(disarmed));
    EXPECT_TRUE(r.layers().empty());
}

TEST(ShortcutRegistry, PetEscapeSessionsAndCapture) {
    ShortcutRegistry r;
    // No session has begun yet, so an owner that names session 1 is refused; the same session is
    // accepted once it exists.
    EXPECT_FALSE(r.set_pet_escape_owner({1, 1}));
    EXPECT_EQ(r.begin_pet_escape_session(), 1u);
    EXPECT_TRUE(r.set_pet_escape_owner({1, 9}));
    EXPECT_EQ(r.pet_escape_owner(), (PetEscapeOwner{1, 9}));
    // Setting the owner is also what puts up the pet layer with its Escape key.
    EXPECT_EQ(r.layers().at(L::PetMessageBox), (LayerKeys{{K::Dismiss, "Escape"}}));
    // Fills the maps by hand, as a reconcile pass would, to show that beginning a capture empties
    // both.
    r.registered()["Ctrl+K"] = {"a1", "Ctrl+K", "sig", L::Persistent};
    r.failed()["F9"] = {"a2", "F9", "sig", L::Persistent, "taken"};
    const auto gen = r.arm_voice_process_layer();
    r.begin_capture();
    EXPECT_TRUE(r.capture_active());
    EXPECT_TRUE(r.registered().empty());
    EXPECT_TRUE(r.failed().empty());
    EXPECT_TRUE(r.layers().empty());
    // Capture also ends the armed state: the generation obtained before it can no longer set keys.
    EXPECT_FALSE(r.set_voice_process_layer_keys(gen, temporary_layer_shortcuts({K::Cancel})));
    r.end_capture();
    EXPECT_FALSE(r.capture_active());
}

// The action may run only if the revision still matches, the voice-result layer is gone and, when
// asked for, none of the common keys is still registered.
TEST(ShortcutRegistry, EnterGuard) {
    ShortcutRegistry r;
    int ran = 0;
    // Returns its own run count, so the values 1 and 2 below show both that the action ran once
    // per call and that its result is passed through.
    const std::function<Result<int>()> action = [&]() -> Result<int> { return ++ran; };
    std::set<std::string_view> held;
    const HotkeyRegisteredQuery query = [&](const GlobalHotkey& h) { return held.contains(h.code); };

    const auto [cleared, revision] = r.clear_voice_layers(std::nullopt);
    ASSERT_TRUE(cleared);
    // One past the current revision stands for any change since the caller looked; the guard gives
    // an error and the action does not run.
    EXPECT_EQ(r.with_voice_result_enter_guard(revision + 1, true, query, action).error().message(),
              "voice-result keyboard fallback ownership changed before Enter");
    EXPECT_EQ(ran, 0);

    held = {"Escape", "ArrowUp"};
    // The revision is right this time, so the keys still held decide. The message lists each of
    // them, not just the first.
    EXPECT_EQ(r.with_voice_result_enter_guard(revision, true, query, action).error().message(),
              "Orvane common-key shortcut remains registered before Enter: Escape, ArrowUp");
    EXPECT_EQ(ran, 0);
    // Without the common-key check, or before the facility is set up, the revision alone decides.
    EXPECT_EQ(r.with_voice_result_enter_guard(revision, false, query, action).value(), 1);
    EXPECT_EQ(r.with_voice_result_enter_guard(revision, true, HotkeyRegisteredQuery{}, action).value(), 2);

    r.apply_temporary_layer_updates({{L::VoiceResult, Keys{K::Confirm}}});
    // The revision passed is the current one, yet the call fails because the layer is up again: a
    // matching number alone is not enough.
    EXPECT_FALSE(r.with_voice_result_enter_guard(r.voice_result_revision(), false, query, action));
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace orvane::shortcut
