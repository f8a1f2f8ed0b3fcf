/*
 * Checks how configured actions and temporary key layers become a registration plan, and how that
 * plan is brought into effect on a facility. The plan tests look at entries and skips directly.
 * The reconcile tests keep one registry and one RecordingFacility across several passes, since
 * each pass depends on what the earlier ones registered or failed to register. They compare the
 * exact list of facility calls, so the order of releasing and registering is part of what is
 * checked. RecordingFacility::take() empties that list, which is why it is also called just to
 * drop the calls of a setup pass.
 */
#include "shortcut/reconcile.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../settings_store/log_capture.hpp"
#include "recording_facility.hpp"

namespace orvane::shortcut {
namespace {

using K = TemporaryShortcutKey;
using L = TemporaryShortcutLayer;

// Builds an action whose signature is computed from the accelerator passed to the callback, so a
// new accelerator or a new target changes the signature, while the id is not part of it. The
// target is captured by value because the callback outlives this function.
PlannedAction action(std::string id, std::string shortcut, std::string target = "paste") {
    return {std::move(id), std::move(shortcut), std::nullopt,
            [target](const std::string& accelerator) {
                return "{\"shortcut\":\"" + accelerator + "\",\"target\":\"" + target + "\"}";
            },
            nullptr};
}

// Of two actions with the same accelerator the first keeps it and the later one is skipped. This
// is the opposite of insert_registration_entry, where a tie goes to the later entry.
TEST(RegistrationPlan, SkipsDedupesAndLabels) {
    // " Ctrl+K " and "Ctrl+K" are equal only once the blanks are trimmed. The third action has no
    // id, so its skip is labelled by its position counted from zero, "#2".
    std::vector<PlannedAction> actions = {action("a", " Ctrl+K "), action("b", "Ctrl+K"), action("", "Ctrl+"),
                                          action("c", "F9")};
    // F9 on its own is a valid accelerator. The preset reason alone keeps this action out of the
    // plan, and it is passed on word for word.
    actions[3].invalid = "Shortcut action target is missing";
    const auto plan = build_shortcut_registration_plan(actions);
    EXPECT_EQ(plan.skipped, (std::vector<ShortcutRegistrationSkip>{
                                {"id=b shortcut=Ctrl+K", "Duplicate shortcut in desired registration set: Ctrl+K"},
                                {"#2 shortcut=Ctrl+", "Invalid shortcut: empty token in Ctrl+"},
                                {"id=c shortcut=F9", "Shortcut action target is missing"}}));
    ASSERT_EQ(plan.entries.size(), 1u);
    const auto& entry = plan.entries.at("Ctrl+K");
    EXPECT_EQ(entry.id, "a");
    // The signature is built from the trimmed accelerator, so blanks around a saved shortcut do
    // not make it look like a changed one.
    EXPECT_EQ(entry.signature, "{\"shortcut\":\"Ctrl+K\",\"target\":\"paste\"}");
    // The source holds the action's index in the input list, here 0 for "a".
    EXPECT_EQ(entry.source, (std::variant<ActionSource, TemporaryShortcutKey>{ActionSource{0}}));
}

// Escape has three claimants: the configured action at priority 0, the pet message box at 5 and
// the voice process at 10, so the voice process gets it. Enter goes to the voice result at 20 over
// the configured action.
TEST(RegistrationPlan, LayerPrioritiesDecideWhoHoldsAnAccelerator) {
    auto plan = build_shortcut_registration_plan({action("enter-action", "Enter"), action("esc", "Escape")});
    add_temporary_layer_entries(plan, {{L::PetMessageBox, temporary_layer_shortcuts({K::Dismiss})},
                                       {L::VoiceProcess, temporary_layer_shortcuts({K::Cancel})},
                                       {L::VoiceResult, temporary_layer_shortcuts({K::Confirm})}});
    EXPECT_EQ(plan.entries.at("Enter").id, "voice-result-confirm");
    // A layer entry's signature is made of the layer and key names, so it differs from any
    // signature the action helper builds, and a change of holder shows up as a changed entry.
    EXPECT_EQ(plan.entries.at("Enter").signature, "temporary:voice-result:confirm");
    EXPECT_EQ(plan.entries.at("Escape").id, "voice-process-cancel");
    EXPECT_EQ(plan.entries.at("Escape").layer, L::VoiceProcess);
    // A lower layer does not take an accelerator back.
    insert_registration_entry(plan, {"pet", "Escape", "s", L::PetMessageBox, K::Dismiss});
    EXPECT_EQ(plan.entries.at("Escape").id, "voice-process-cancel");
}

// Inserts entries one by one in differing orders: a higher priority wins whichever comes first,
// and equal priorities leave the last one inserted.
TEST(RegistrationPlan, MergeByLayerPriorityAndTiesToTheLaterEntry) {
    EXPECT_EQ(layer_priority(L::Persistent), 0);
    EXPECT_EQ(layer_priority(L::PetMessageBox), 5);
    EXPECT_EQ(layer_priority(L::VoiceProcess), 10);
    EXPECT_EQ(layer_priority(L::VoiceResult), 20);
    struct Insert {
        const char* id;
        const char* accelerator;
        TemporaryShortcutLayer layer;
    };
    struct Row {
        const char* name;
        std::vector<Insert> inserts;
        // The whole map is compared, so an accelerator that is missing or left over fails the row,
        // not just one with the wrong holder.
        std::map<std::string, std::string> held;  // accelerator to the id that holds it
    };
    const Row rows[] = {
        {"a layer over a configured action",
         {{"action", "Escape", L::Persistent}, {"pet", "Escape", L::PetMessageBox}},
         {{"Escape", "pet"}}},
        {"a configured action under a layer",
         {{"pet", "Escape", L::PetMessageBox}, {"action", "Escape", L::Persistent}},
         {{"Escape", "pet"}}},
        {"result, then process",
         {{"result", "Enter", L::VoiceResult}, {"process", "Enter", L::VoiceProcess}},
         {{"Enter", "result"}}},
        {"process, then result",
         {{"process", "Enter", L::VoiceProcess}, {"result", "Enter", L::VoiceResult}},
         {{"Enter", "result"}}},
        {"pet, process, result",
         {{"pet", "F1", L::PetMessageBox}, {"process", "F1", L::VoiceProcess}, {"result", "F1", L::VoiceResult}},
         {{"F1", "result"}}},
        // Ties go to the later entry: the reconciliation relies on this stable order.
        {"two configured actions",
         {{"first", "Ctrl+K", L::Persistent}, {"second", "Ctrl+K", L::Persistent}},
         {{"Ctrl+K", "second"}}},
        {"two keys of one layer",
         {{"first", "Escape", L::VoiceProcess}, {"second", "Escape", L::VoiceProcess}},
         {{"Escape", "second"}}},
        {"letter case makes another key",
         {{"lower", "Ctrl+k", L::VoiceResult}, {"upper", "Ctrl+K", L::Persistent}},
         {{"Ctrl+K", "upper"}, {"Ctrl+k", "lower"}}},
    };
    for (const Row& row : rows) {
        // Each row starts from an empty plan; entries left from an earlier row would compete with
        // the new ones.
        ShortcutRegistrationPlan plan;
        for (const Insert& insert : row.inserts) {
            // The id doubles as the signature and the temporary key is the same for every insert,
            // so rows differ only in accelerator, layer and order.
            insert_registration_entry(plan, {insert.id, insert.accelerator, insert.id, insert.layer, K::Dismiss});
        }
        std::map<std::string, std::string> held;
        for (const auto& [accelerator, entry] : plan.entries) held[accelerator] = entry.id;
        EXPECT_EQ(held, row.held) << row.name;
    }
}

// A pass compares the plan with what the registry already holds and calls the facility only for
// differences, so repeating it with the same actions costs nothing.
TEST(Reconcile, RegistersOnceAndMakesNoCallsWithoutAChange) {
    ShortcutRegistry registry;
    RecordingFacility facility;
    std::vector<PlannedAction> actions = {action("a", "Ctrl+K"), action("b", "F9")};
    reconcile_global_shortcuts(registry, facility, actions);
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"register Ctrl+K a", "register F9 b"}));
    reconcile_global_shortcuts(registry, facility, actions);
    EXPECT_TRUE(facility.take().empty());
    // A changed target keeps the accelerator: unregistered, then registered again at once.
    actions[1] = action("b", "F9", "type");
    // The added action is registered after the changed one has been replaced, although "Alt+A"
    // sorts before "F9".
    actions.push_back(action("c", "Alt+A"));
    reconcile_global_shortcuts(registry, facility, actions);
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"unregister F9", "register F9 b", "register Alt+A c"}));
    EXPECT_EQ(registry.registered().size(), 3u);
}

// A refused entry is remembered with its error. An ordinary pass leaves it alone as long as its
// signature is the same; retry_failed or a new signature leads to another attempt.
TEST(Reconcile, AFailedRegistrationWaitsForTheRetryOrAChange) {
    ShortcutRegistry registry;
    RecordingFacility facility;
    facility.taken = {"F9"};
    std::vector<PlannedAction> actions = {action("a", "Ctrl+K"), action("b", "F9")};
    reconcile_global_shortcuts(registry, facility, actions);
    // Drops the calls of the first pass so that the next check sees only what the second pass
    // does.
    facility.take();
    ASSERT_TRUE(registry.failed().contains("F9"));
    EXPECT_EQ(registry.failed().at("F9").error,
              "Failed to register shortcut action b: the key combination is taken by another program");
    // F9 is still wanted and still unregistered here, yet no call is made: without retry_failed, a
    // known failure with an unchanged signature is not attempted again.
    reconcile_global_shortcuts(registry, facility, actions);
    EXPECT_TRUE(facility.take().empty());
    // The periodic retry touches only the failed entry; once free, it is taken.
    reconcile_global_shortcuts(registry, facility, actions, {.retry_failed = true});
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"register F9 b"}));
    facility.taken.clear();
    reconcile_global_shortcuts(registry, facility, actions, {.retry_failed = true});
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"register F9 b"}));
    // Success has to move the entry from the failed map to the registered one; left in both, it
    // would be attempted again at every retry.
    EXPECT_TRUE(registry.failed().empty());
    EXPECT_TRUE(registry.registered().contains("F9"));
    // A change of the failed action's signature also tries again.
    facility.taken = {"F10"};
    // By now F9 is registered, so moving the action to F10 first releases F9 and then tries F10,
    // which is refused and becomes the new remembered failure.
    actions[1] = action("b", "F10");
    reconcile_global_shortcuts(registry, facility, actions);
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"unregister F9", "register F10 b"}));
    // Only the target differs, so the accelerator stays F10 and the signature goes from "paste" to
    // "type". That is enough for an attempt without retry_failed, and there is nothing to
    // unregister because F10 was never obtained.
    actions[1] = action("b", "F10", "type");
    facility.taken.clear();
    reconcile_global_shortcuts(registry, facility, actions);
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"register F10 b"}));
}

// The periodic retry says a failure once: the same failure again is not logged at warning or
// info, a failure that changes is a warning once, and a retry that succeeds is one info line.
TEST(Reconcile, TheRetryLogsAFailureOnceAndAChangeOnce) {
    ShortcutRegistry registry;
    RecordingFacility facility;
    facility.taken = {"F9", "F10"};
    std::vector<PlannedAction> actions = {action("a", "F10"), action("b", "F9")};
    testing_support::LogCapture captured;
    // Debug lines are left out on purpose, so a repeated failure may still be logged at that level
    // without failing the test.
    auto loud_lines = [&] {
        std::vector<std::string> loud;
        for (const auto& record : captured.take()) {
            if (record.level == log::Level::info || record.level == log::Level::warn ||
                record.level == log::Level::error) {
                loud.push_back(record.message);
            }
        }
        return loud;
    };
    // Returns the lines added since the last call by skipping the first `seen` ones. This relies
    // on captured.take() handing back the whole log each time, unlike RecordingFacility::take(),
    // which empties its list.
    auto loud_since = [&](std::size_t& seen) {
        auto all = loud_lines();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    };
    std::size_t seen = 0;
    reconcile_global_shortcuts(registry, facility, actions);
    EXPECT_EQ(loud_since(seen).size(), 4u) << "two attempts and two failures, said once";
    for (int tick = 0; tick < 5; ++tick) {
        reconcile_global_shortcuts(registry, facility, actions, {.retry_failed = true});
    }
    EXPECT_TRUE(loud_since(seen).empty()) << "the same failures again stay quiet";
    // Two calls from the first pass and two from each of the five retries make twelve: the silence
    // is in the log, not in the attempts.
    EXPECT_EQ(facility.take().size(), 2u + 5u * 2u) << "the retry still tries each time";

    // Both keys stay taken and only the reason changes. The first retry therefore warns once for
    // each key, and the second, meeting the same new reason, adds nothing, which gives two lines
    // for the two passes.
    facility.taken_reason = "the display went away";
    reconcile_global_shortcuts(registry, facility, actions, {.retry_failed = true});
    reconcile_global_shortcuts(registry, facility, actions, {.retry_failed = true});
    auto changed = loud_since(seen);
    ASSERT_EQ(changed.size(), 2u);
    for (const auto& line : changed) EXPECT_NE(line.find("the display went away"), std::string::npos) << line;

    // F9 becomes free while F10 is refused for the reason already logged. The first retry logs
    // F9's success; in the second, F9 is registered and F10's failure is old, so one line remains.
    facility.taken = {"F10"};
    reconcile_global_shortcuts(registry, facility, actions, {.retry_failed = true});
    reconcile_global_shortcuts(registry, facility, actions, {.retry_failed = true});
    auto recovered = loud_since(seen);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_NE(recovered[0].find("registered on retry id=b shortcut=F9"), std::string::npos) << recovered[0];
}

// A facility that takes no shortcut at all (no display) said so once as it started: what it then
// refuses, and each attempt at it, is a debug line, never a warning or an info line; a facility
// that can take shortcuts still warns of one it refuses.
TEST(Reconcile, AFacilityWithoutShortcutsRefusesInDebugLinesOnly) {
    // Runs the same two passes against both kinds of facility, so quiet logging for the
    // unavailable one cannot come from silencing every refusal.
    for (const bool unavailable : {true, false}) {
        SCOPED_TRACE(unavailable ? "no shortcuts at all" : "one taken by another program");
        ShortcutRegistry registry;
        RecordingFacility facility;
        facility.unavailable = unavailable;
        // Matters only in the second round: an unavailable facility refuses before it looks at the
        // taken keys.
        facility.taken = {"F9"};
        std::vector<PlannedAction> actions = {action("a", "F10"), action("b", "F9")};
        testing_support::LogCapture captured;
        reconcile_global_shortcuts(registry, facility, actions);
        reconcile_global_shortcuts(registry, facility, actions, {.retry_failed = true});
        std::vector<std::string> warned;
        std::size_t refusals = 0;
        for (const auto& record : captured.take()) {
            // Counted at every level, debug included, to show that the refusals are logged quietly
            // and not dropped.
            if (record.message.find("Shortcut action registration failed") != std::string::npos) ++refusals;
            if (record.level == log::Level::warn || record.level == log::Level::info ||
                record.level == log::Level::error)
                warned.push_back(record.message);
        }
        if (unavailable) {
            // Two actions refused in each of two passes.
            EXPECT_EQ(refusals, 4u) << "both refused, twice, each still in the log";
            // Reading the front element is fine here: the message is evaluated only when the
            // expectation fails, and then the list has an element.
            EXPECT_TRUE(warned.empty()) << warned.front();
        } else {
            ASSERT_FALSE(warned.empty());
            bool refusal_warned = false;
            // Looks for F9's action by its id, since the info line about an attempt also lands in
            // this list and would not prove that the refusal was logged.
            for (const auto& line : warned)
                refusal_warned |= line.find("registration failed id=b") != std::string::npos;
            EXPECT_TRUE(refusal_warned);
        }
        // With no shortcuts at all both entries fail; otherwise F10 registers and only F9 is left
        // as failed.
        EXPECT_EQ(registry.failed().size(), unavailable ? 2u : 1u);
    }
}

// An invalid saved action is said at warning when the actions are planned; the periodic retry,
// which plans the same actions again while another registration stays refused, does not repeat it.
TEST(Reconcile, TheRetryDoesNotRepeatTheSkippedActions) {
    ShortcutRegistry registry;
    RecordingFacility facility;
    facility.taken = {"F9"};
    // "a" is valid but refused, which gives the retry something to do; "b" has an empty token
    // after the plus sign and is skipped at planning.
    const std::vector<PlannedAction> actions = {action("a", "F9"), action("b", "Ctrl+")};
    testing_support::LogCapture captured;
    // Counted over everything captured so far.
    auto skip_warnings = [&] {
        std::size_t count = 0;
        for (const auto& record : captured.take()) {
            if (record.level == log::Level::warn &&
                record.message.starts_with("[Dorvik] Skipping invalid shortcut action"))
                ++count;
        }
        return count;
    };
    reconcile_global_shortcuts(registry, facility, actions);
    // The count runs over the entire log, so the later checks expect a running total: still 1
    // after the retries, and 2 after another ordinary pass.
    EXPECT_EQ(skip_warnings(), 1u);
    for (int tick = 0; tick < 3; ++tick) {
        reconcile_global_shortcuts(registry, facility, actions, {.retry_failed = true});
    }
    EXPECT_EQ(skip_warnings(), 1u) << "each retry warned again about the same saved action";
    // Confirms that F9 was failing throughout. Had it been registered, the retries would have had
    // no refused entry to work on and the check above would prove little.
    ASSERT_TRUE(registry.failed().contains("F9"));
    reconcile_global_shortcuts(registry, facility, actions);
    EXPECT_EQ(skip_warnings(), 2u) << "planning the actions again says it again";
}

// A layer borrows an accelerator from a configured action: the action's registration is replaced
// while the layer is up and comes back on the first pass after the layer is gone, with no change
// to the actions themselves.
TEST(Reconcile, TemporaryLayersTakeAndGiveBackAnAccelerator) {
    ShortcutRegistry registry;
    RecordingFacility facility;
    const std::vector<PlannedAction> actions = {action("a", "Enter")};
    reconcile_global_shortcuts(registry, facility, actions);
    facility.take();
    // Changes only the registry. The facility sees nothing until the following reconcile pass.
    registry.apply_temporary_layer_updates({{L::VoiceResult, std::vector<K>{K::Confirm, K::Cancel}}});
    reconcile_global_shortcuts(registry, facility, actions);
    // Enter must be released before the layer's entry can register it, while Escape was free and
    // needs no release.
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"unregister Enter", "register Enter voice-result-confirm",
                                                         "register Escape voice-result-cancel"}));
    // Passing nullopt clears the layers without asking for a particular revision.
    registry.clear_voice_layers(std::nullopt);
    reconcile_global_shortcuts(registry, facility, actions);
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"unregister Enter", "register Enter a", "unregister Escape"}));
}

// The keys a layer gives up go to the facility in one call when nothing takes their place (one
// wait for the desktop where the stop of a recording had two); a key taken again at once is
// released on its own first, in its place.
TEST(Reconcile, KeysALayerGivesUpAreReleasedTogether) {
    struct Row {
        std::vector<PlannedAction> actions;
        std::vector<std::string> calls;
        // The size of each grouped release. A key released through the single call does not appear
        // here, so in the second row Enter, which is taken again at once, is missing and Escape
        // forms a group of one.
        std::vector<std::size_t> released_together;
    };
    const Row rows[] = {
        {{}, {"unregister Enter", "unregister Escape"}, {2}},
        {{action("a", "Enter")}, {"unregister Enter", "register Enter a", "unregister Escape"}, {1}},
        {{action("b", "Escape")}, {"unregister Enter", "unregister Escape", "register Escape b"}, {1}},
    };
    for (const auto& row : rows) {
        ShortcutRegistry registry;
        RecordingFacility facility;
        // Registers the row's actions before the layer goes up, so the layer has to displace them
        // and the last pass has to bring them back.
        reconcile_global_shortcuts(registry, facility, row.actions);
        registry.apply_temporary_layer_updates({{L::VoiceResult, std::vector<K>{K::Confirm, K::Cancel}}});
        reconcile_global_shortcuts(registry, facility, row.actions);
        facility.take();
        // take() empties only the call list, so the group sizes recorded while the layer was going
        // up are cleared separately.
        facility.released_together.clear();
        registry.clear_voice_layers(std::nullopt);
        reconcile_global_shortcuts(registry, facility, row.actions);
        EXPECT_EQ(facility.take(), row.calls);
        EXPECT_EQ(facility.released_together, row.released_together);
        // Only the configured actions remain: none in the first row, one in each of the others.
        EXPECT_EQ(registry.registered().size(), row.actions.size());
    }
}

// While a capture is active a pass makes no facility call, even for a new action; the same actions
// register on the first pass after the capture ends.
TEST(Reconcile, CaptureSuspendsEverything) {
    ShortcutRegistry registry;
    RecordingFacility facility;
    registry.begin_capture();
    reconcile_global_shortcuts(registry, facility, {action("a", "Ctrl+K")});
    EXPECT_TRUE(facility.take().empty());
    registry.end_capture();
    reconcile_global_shortcuts(registry, facility, {action("a", "Ctrl+K")});
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"register Ctrl+K a"}));
}

// An accelerator must not be registered for a new action while the old registration is still in
// place. The old entry stays in the registry, so the next pass finds it stale again and repeats
// the release.
TEST(Reconcile, AStaleRegistrationThatCannotBeRemovedIsKeptAndRetried) {
    ShortcutRegistry registry;
    RecordingFacility facility;
    reconcile_global_shortcuts(registry, facility, {action("a", "Ctrl+K")});
    // The test facility matches on the key code, not the accelerator, so Ctrl+K is named "KeyK"
    // here and in its unregister calls, while register calls log the full accelerator.
    facility.stuck = {"KeyK"};
    // Both actions produce the same signature, because the helper leaves out the id. It is the
    // change of id from "a" to "b" that makes the registration stale.
    reconcile_global_shortcuts(registry, facility, {action("b", "Ctrl+K")});
    // Covers both passes, since the calls of the first were not taken. No "register Ctrl+K b"
    // follows the refused release.
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"register Ctrl+K a", "unregister KeyK"}));
    EXPECT_EQ(registry.registered().at("Ctrl+K").id, "a");
    facility.stuck.clear();
    reconcile_global_shortcuts(registry, facility, {action("b", "Ctrl+K")});
    // The blocked pass did not record "b" as a failure, so an ordinary pass is enough to finish
    // the exchange.
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"unregister KeyK", "register Ctrl+K b"}));
}

// Releasing Escape has three outcomes: false when the caller is not the current owner, an error
// when the key could not be given up, and true once it is gone.
TEST(Reconcile, PetEscapeRelease) {
    ShortcutRegistry registry;
    RecordingFacility facility;
    const auto session = registry.begin_pet_escape_session();
    ASSERT_TRUE(registry.set_pet_escape_owner({session, 4}));
    reconcile_global_shortcuts(registry, facility, {});
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"register Escape pet-message-box-dismiss"}));
    // The owner is number 4 of this session, so a release for 5 is out of date: it reports false,
    // which is not an error, and leaves the registration alone.
    EXPECT_EQ(release_escape_registration(registry, facility, {}, session, 5).value(), false);
    EXPECT_TRUE(facility.take().empty());

    facility.stuck = {"Escape"};
    auto stuck = release_escape_registration(registry, facility, {}, session, 4);
    EXPECT_EQ(stuck.error().message(), "Pet message-box Escape remains registered after release");
    // After a failed release both the owner and the layer are still there, so the same call can be
    // made again; it succeeds below once the facility lets the key go.
    EXPECT_EQ(registry.pet_escape_owner(), (PetEscapeOwner{session, 4}));
    EXPECT_TRUE(registry.layers().contains(L::PetMessageBox));
    facility.stuck.clear();
    facility.take();
    EXPECT_EQ(release_escape_registration(registry, facility, {}, session, 4).value(), true);
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"unregister Escape"}));
    EXPECT_FALSE(registry.pet_escape_owner());
}

}  // namespace
}  // namespace orvane::shortcut
