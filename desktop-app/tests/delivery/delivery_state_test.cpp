/*
 * Tests the state held between a voice turn and its delivery: the target lease, the text affixes
 * and the single slot for a pending result. A turn hands over a lease and gets a gate, staging
 * checks the gate and fills the slot, a claim marks the result Delivering, and a projection then
 * fails, finishes or completes it. Lease and result revisions tell a late call from a current one.
 * Doubles for the surface, key layers, clipboard and voice process show the side effects. Phrase
 * and text helpers are checked by tables.
 */
#include "delivery/delivery_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "log_capture.hpp"
#include "state_fixture.hpp"

namespace orvane::delivery {
namespace {

using testing::StateFixture;

// ---- lease and gate ------------------------------------------------------------------------------

TEST(TargetLease, CaptureProbesTheFocusAndResolvesTheProfile) {
    // Started before the first capture, at info level, so that the lease lines are collected.
    testing::LogCapture logs(log::Level::info);
    StateFixture f;
    f.frontmost.set(FocusedAppIdentity{"slack", "Slack", "/usr/bin/slack", 5});
    // Called with false, yet the mode is the frontmost one, because an application in front was
    // found.
    auto lease = f.state.capture_active_target_lease(false);
    EXPECT_EQ(lease.mode, TargetLeaseMode::FrontmostExcludingOrvane);
    ASSERT_TRUE(lease.profile);
    EXPECT_EQ(lease.profile->id, "chat_message");
    EXPECT_EQ(
        logs.starting_with("[VoiceDelivery] target lease captured")[0],
        "[VoiceDelivery] target lease captured focused_app=name=Slack identity=slack pid=5 "
        "executable=/usr/bin/slack focus_source=frontmost_excluding_orvane role=- subrole=- profile=chat_message");

    // With no application in front, the argument decides: false falls back to TextInput with
    // neither target nor profile, and true keeps the frontmost mode.
    f.frontmost.set(std::nullopt);
    lease = f.state.capture_active_target_lease(false);
    EXPECT_EQ(lease.mode, TargetLeaseMode::TextInput);
    EXPECT_FALSE(lease.target);
    EXPECT_FALSE(lease.profile);
    EXPECT_EQ(f.state.capture_active_target_lease(true).mode, TargetLeaseMode::FrontmostExcludingOrvane);
    // Missing parts are written as a dash, so the line keeps the same fields in the same order.
    EXPECT_NE(logs.starting_with("[VoiceDelivery] target lease captured focused_app=- focus_source=- role=- "
                                 "subrole=- profile=-")
                  .size(),
              0u);
}

TEST(TargetLease, HandOverOnlyForTheCurrentSurfaceAndVoiceProcess) {
    StateFixture f;
    f.surface.show(6);
    f.voice_process.set_active(3);
    // The gates carry no lease revision of their own. Only the surface generation and the voice
    // process decide whether the hand-over is held.
    struct Case {
        DeliveryGate gate;
        bool held;
    };
    const Case cases[] = {
        {{3, std::nullopt, std::nullopt}, false},  // no surface generation
        {{3, std::nullopt, 5}, false},             // older surface
        {{4, std::nullopt, 6}, false},             // another voice process
        {{std::nullopt, std::nullopt, 6}, false},  // no voice process named
        {{3, std::nullopt, 6}, true},
    };
    for (const auto& c : cases) {
        // Read anew for each case. A refused hand-over must leave the revision alone, while an
        // accepted one adds exactly one and returns it in the gate.
        const auto before = f.state.lease_revision();
        auto gate = f.state.hand_target_lease_to_voice_surface(ActiveTargetLease{}, c.gate);
        EXPECT_EQ(gate.has_value(), c.held);
        if (c.held) {
            EXPECT_EQ(gate->lease_revision, before + 1);
            // The holder is named by its surface generation, 6, and not by the voice process, 3.
            EXPECT_EQ(f.state.lease_holder(), 6u);
        } else {
            EXPECT_EQ(f.state.lease_revision(), before);
        }
    }
}

// Follows one revision through a whole run: the first turn gets 1, the second 2, taking the lease
// makes it 3, and releasing the emptied slot makes it 4.
TEST(TargetLease, TakeAndReleaseFollowTheRevision) {
    testing::LogCapture logs(log::Level::info);
    StateFixture f;
    const auto first = f.start_turn(1, 1);
    const auto second = f.start_turn(2, 2);  // a second hold drops the first lease
    EXPECT_EQ(*second.lease_revision, *first.lease_revision + 1);
    EXPECT_EQ(f.state.lease_holder(), 2u);

    // The gate holds revision 1 while 2 is current. The take returns no lease and gives the same
    // gate back unchanged.
    auto stale = f.state.take_active_target_lease(first);
    EXPECT_FALSE(stale.lease);
    EXPECT_EQ(stale.gate, first);
    EXPECT_EQ(logs.starting_with("[VoiceDelivery] target lease take skipped")[0],
              "[VoiceDelivery] target lease take skipped: ownership changed expected_revision=1 current_revision=2");

    auto taken = f.state.take_active_target_lease(second);
    ASSERT_TRUE(taken.lease);
    EXPECT_EQ(taken.lease->target->process_id, 77u);
    // The take moves the revision on and returns it in a new gate. The older gate can no longer
    // release anything.
    EXPECT_EQ(taken.gate.lease_revision, 3u);
    // Nobody holds the lease once it is taken, although its revision still guards the empty slot.
    EXPECT_FALSE(f.state.lease_holder());
    // The gate the take returned still releases the (now empty) slot.
    EXPECT_TRUE(f.state.release_delivery_gate(taken.gate));
    EXPECT_EQ(f.state.lease_revision(), 4u);
    // The slot was released just above, so a call without a revision finds nothing, and 3 is
    // outdated because 4 is current.
    EXPECT_FALSE(f.state.release_active_target_lease(std::nullopt));
    EXPECT_FALSE(f.state.release_active_target_lease(3));
    // Process 1 is not in the list: being replaced by a second turn is not the same as having its
    // gate released.
    EXPECT_EQ(f.layers.released_voice_processes(), std::vector<std::uint64_t>{2});

    const auto third = f.start_turn(3, 3);
    // Release by generation goes by the surface that holds the lease. That is 3 now, so 2 changes
    // nothing.
    EXPECT_FALSE(f.state.release_target_lease_of_generation(2));
    EXPECT_TRUE(f.state.release_target_lease_of_generation(3));
    // The gate was valid until the release one line above; afterwards it gets no lease.
    EXPECT_FALSE(f.state.take_active_target_lease(third).lease);
}

TEST(DeliveryTextAffixes, AccumulateForOneTurnAndNeverReachAnother) {
    StateFixture f;
    // Two pieces for the same process are joined in order with nothing between them, and one take
    // returns both and empties the store.
    f.state.set_delivery_text_prefix("a", 7);
    f.state.set_delivery_text_prefix("b", 7);
    EXPECT_EQ(f.state.take_delivery_text_prefix(7), "ab");
    EXPECT_EQ(f.state.take_delivery_text_prefix(7), std::nullopt);

    f.state.set_delivery_text_suffix("old", 7);
    // Writing for process 8 drops what 7 left behind, so the take gives "new" and not "oldnew".
    f.state.set_delivery_text_suffix("new", 8);  // a later turn starts over
    EXPECT_EQ(f.state.take_delivery_text_suffix(8), "new");
    f.state.set_delivery_text_suffix("left", 8);
    // A take by the wrong process also clears the suffix. That is why process 8 gets nothing on
    // the next line, though the text was stored for it.
    EXPECT_EQ(f.state.take_delivery_text_suffix(9), std::nullopt) << "another turn's suffix is dropped";
    EXPECT_EQ(f.state.take_delivery_text_suffix(8), std::nullopt);
    // No process at all is a valid key too, so clearing has to remove text stored that way.
    f.state.set_delivery_text_prefix("x", std::nullopt);
    f.state.clear_delivery_text_prefix();
    EXPECT_EQ(f.state.take_delivery_text_prefix(std::nullopt), std::nullopt);
}

// ---- pending slot --------------------------------------------------------------------------------

TEST(PendingResult, ClaimFollowsGenerationAndStatus) {
    StateFixture f;
    auto gate = f.start_turn(4, 9);
    ASSERT_EQ(f.state.stage_pending_voice_result(StateFixture::result("一二三"), VoiceInputDone::Skip,
                                                 ClipboardCopy::Skip, PendingResultStatus::AwaitingConfirmation, gate),
              StagingOutcome::Staged);
    // Surface 5 does not own this result. The refused claim must leave the status alone, or the
    // right surface could not claim it later.
    EXPECT_TRUE(std::holds_alternative<claim::Unavailable>(f.state.claim_pending_result_for_confirmation(5)));
    EXPECT_EQ(f.state.pending_result()->status, PendingResultStatus::AwaitingConfirmation);
    // Now the expected generation is right, but the surface no longer shows it, so the claim is
    // refused as well.
    f.surface.hide();
    EXPECT_TRUE(std::holds_alternative<claim::Unavailable>(f.state.claim_pending_result_for_confirmation(4)));
    // Without an expected generation the hidden surface does not matter.
    auto claimed = f.state.claim_pending_result_for_confirmation(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<claim::Claimed>(claimed));
    EXPECT_EQ(std::get<claim::Claimed>(claimed).record.status, PendingResultStatus::Delivering);
    // A claim turns the waiting result into a Delivering one, so a second claim is told the status
    // it met. This is what keeps a text from being delivered twice.
    auto again = f.state.claim_pending_result_for_confirmation(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<claim::NotAwaiting>(again));
    EXPECT_EQ(std::get<claim::NotAwaiting>(again).status, PendingResultStatus::Delivering);
    // Counted in characters: the text is nine bytes long in UTF-8.
    EXPECT_EQ(std::get<claim::NotAwaiting>(again).text_chars, 3u);
    // While a delivery runs, the result can be neither moved to another surface nor shown again.
    EXPECT_FALSE(f.state.rebind_pending_result_surface_generation(9));
    EXPECT_FALSE(f.state.restore_pending_result_presentation());
}

TEST(PendingResult, RevisionsAreNeverReused) {
    StateFixture f;
    for (std::uint64_t i = 1; i <= 3; ++i) {
        auto gate = f.start_turn(i, i);
        f.state.stage_pending_voice_result(StateFixture::result("t"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                           PendingResultStatus::AwaitingConfirmation, gate);
        // The slot is emptied after each round, yet the second result gets 2 and the third 3. A
        // reused number would let a late call for an old result hit a new one.
        EXPECT_EQ(f.state.pending_result()->revision, i);
        // Held until the end of the loop body, and so free again before the next staging, which
        // needs the same lock.
        auto held = f.state.lock_delivery();
        f.state.take_pending_result_of_generation(held, std::nullopt);
    }
}

// Every gesture reaches the decision, told whether a result waits or is being delivered; the
// decision weighs that against the voice process under the process's own lock, so a process that
// ends after the slot was read cannot let a start through while a result waits.
TEST(PendingResult, RetireDropsResultsOfEndedGenerationsAndTellsTheDecisionWhatWaits) {
    struct Case {
        const char* name;
        PendingResultStatus status;
        bool surface_moves_on;
        bool voice_process_active;
        bool blocked;
        bool retired;
    };
    // A result awaiting or being delivered on the current surface blocks, with or without a
    // running process. A failed one or one waiting for a manual send does not. A result of an
    // earlier surface is dropped and so blocks nothing.
    const Case cases[] = {
        {"current awaiting, no process", PendingResultStatus::AwaitingConfirmation, false, false, true, false},
        {"current awaiting, a process running", PendingResultStatus::AwaitingConfirmation, false, true, true, false},
        {"current delivering, a process running", PendingResultStatus::Delivering, false, true, true, false},
        {"current failed, no process", PendingResultStatus::DeliveryFailed, false, false, false, false},
        {"current manual send, a process running", PendingResultStatus::ManualSendRequired, false, true, false, false},
        {"stale awaiting", PendingResultStatus::AwaitingConfirmation, true, false, false, true},
    };
    for (const auto& c : cases) {
        testing::LogCapture logs(log::Level::info);
        StateFixture f;
        auto gate = f.start_turn(4, 9);
        // A result is being delivered once a confirmation claimed it.
        const bool claimed = c.status == PendingResultStatus::Delivering;
        f.state.stage_pending_voice_result(StateFixture::result("t"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                           claimed ? PendingResultStatus::AwaitingConfirmation : c.status, gate);
        if (claimed) (void)f.state.claim_pending_result_for_confirmation(std::nullopt);
        ASSERT_EQ(f.state.pending_result()->status, c.status) << c.name;
        // The result belongs to surface 4, so showing 5 makes it stale.
        if (c.surface_moves_on) f.surface.show(5);
        // The process is ended after staging, because staging refuses a gate whose process is no
        // longer active.
        if (!c.voice_process_active) f.voice_process.set_active(std::nullopt);
        // A list and not a single flag, so that the comparison also proves the decision was called
        // exactly once.
        std::vector<bool> decided;
        f.state.retire_stale_pending_result([&](bool blocked) { decided.push_back(blocked); });
        EXPECT_EQ(decided, std::vector<bool>{c.blocked}) << c.name;
        EXPECT_EQ(!f.state.pending_result().has_value(), c.retired) << c.name;
        if (c.retired) {
            // Dropping the result must give back its Enter and Escape layer too, or the keys would
            // stay taken with nothing to confirm.
            EXPECT_FALSE(f.layers.registered()) << c.name;
            EXPECT_EQ(logs.starting_with("[VoiceDelivery] Retired stale pending result")[0],
                      "[VoiceDelivery] Retired stale pending result before accepting a new shortcut generation=1");
        }
    }
}

TEST(PendingResult, RestorePresentationRegistersTheLayerAndEmits) {
    StateFixture f;
    auto gate = f.start_turn(4, 9);
    f.state.stage_pending_voice_result(StateFixture::result("t"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                       PendingResultStatus::AwaitingConfirmation, gate);
    // Rebinding changes the record alone. The surface still shows 4, so showing the result again
    // is refused until 5 is on screen.
    EXPECT_TRUE(f.state.rebind_pending_result_surface_generation(5));
    EXPECT_FALSE(f.state.restore_pending_result_presentation()) << "surface still shows 4";
    f.surface.show(5);
    EXPECT_TRUE(f.state.restore_pending_result_presentation());
    // Showing the result again registers its keys anew. The record must hold the registry's latest
    // revision, because a release compares the two.
    EXPECT_EQ(f.state.pending_result()->voice_result_layer_revision, f.layers.revision());
    EXPECT_EQ(f.events("manual-delivery-ready").back()["deliveryStatus"], "pending");
    EXPECT_EQ(f.events("manual-delivery-ready").back()["confirmable"], true);
}

// A result is revised by a hold of its shortcut unless it is the words a failed turn kept: those
// wait for a choice only, when staged and each time they are shown again.
TEST(PendingResult, OnlyAResultStagedAsEditableIsRevisedByVoice) {
    for (const bool editable : {true, false}) {
        StateFixture f;
        auto gate = f.start_turn(4, 9);
        StagedResult kept = StateFixture::result("zephyr quokka");
        // Set on the staged value before it is moved in; the state has to remember it for later
        // showings.
        kept.editable_by_voice = editable;
        f.state.stage_pending_voice_result(std::move(kept), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                           PendingResultStatus::AwaitingConfirmation, gate);
        // Ready in both rounds: the flag affects only whether voice may revise the result, not
        // whether it can be confirmed.
        EXPECT_TRUE(f.voice_process.result_ready()) << editable;
        EXPECT_EQ(f.voice_process.result_editable(), editable);
        f.voice_process.set_active(9);
        // Marks the result ready a second time. The flag must come from the stored record here,
        // since no staged value is passed in.
        EXPECT_TRUE(f.state.restore_pending_result_presentation());
        EXPECT_TRUE(f.voice_process.result_ready()) << editable;
        EXPECT_EQ(f.voice_process.result_editable(), editable);
    }
}

TEST(PendingResult, RestoreOfAFailedResultRegistersNoLayer) {
    StateFixture f;
    auto gate = f.start_turn(4, 9);
    f.state.stage_pending_voice_result(StateFixture::result("t"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                       PendingResultStatus::DeliveryFailed, gate);
    // Compared again after the restore. An equal number means no layer was registered at all, not
    // even for a moment.
    const auto revision = f.layers.revision();
    EXPECT_TRUE(f.state.restore_pending_result_presentation());
    EXPECT_EQ(f.layers.revision(), revision);
    const auto event = f.events("manual-delivery-ready").back();
    EXPECT_EQ(event["deliveryStatus"], "failed");
    EXPECT_EQ(event["confirmable"], false);
    // The result was staged without a copy, so even a failed one must not claim to be on the
    // clipboard.
    EXPECT_EQ(event["copiedToClipboard"], false);
}

TEST(DeliveryOperationCurrency, FollowsVoiceProcessAndLease) {
    StateFixture f;
    auto gate = f.start_turn(4, 9);
    EXPECT_TRUE(f.state.is_delivery_operation_current(gate));
    // The gate names no process while 9 is active, so it does not belong to the running turn.
    EXPECT_FALSE(f.state.is_delivery_operation_current({std::nullopt, std::nullopt, 4}));
    // The process matches, but 99 is not the current lease revision.
    EXPECT_FALSE(f.state.is_delivery_operation_current({9, 99, 4}));
    f.voice_process.set_active(std::nullopt);
    // With no process running, a gate that names none is current. The earlier gate still names 9
    // and is now outdated.
    EXPECT_TRUE(f.state.is_delivery_operation_current({std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(f.state.is_delivery_operation_current(gate));
}

// ---- staging -------------------------------------------------------------------------------------

TEST(Staging, RefusesStaleTurnsAndReleasesTheirGate) {
    struct Case {
        const char* name;
        // Starts a valid turn, spoils one thing about it and returns the gate to stage with.
        std::function<DeliveryGate(StateFixture&)> setup;
    };
    const Case cases[] = {
        {"no surface generation",
         [](StateFixture& f) {
             auto g = f.start_turn(4, 9);
             g.surface_generation.reset();
             return g;
         }},
        {"surface moved on",
         [](StateFixture& f) {
             auto g = f.start_turn(4, 9);
             f.surface.show(5);
             return g;
         }},
        {"voice process ended",
         [](StateFixture& f) {
             auto g = f.start_turn(4, 9);
             f.voice_process.set_active(std::nullopt);
             return g;
         }},
        {"gate without process while one runs",
         [](StateFixture& f) {
             auto g = f.start_turn(4, 9);
             g.voice_process_generation.reset();
             return g;
         }},
        {"stale lease",
         [](StateFixture& f) {
             auto g = f.start_turn(4, 9);
             // A second hand-over for the same surface and process moves the lease revision on, so
             // the revision is all that makes g stale.
             f.state.hand_target_lease_to_voice_surface({}, {9, std::nullopt, 4});
             return g;
         }},
    };
    for (const auto& c : cases) {
        StateFixture f;
        const auto gate = c.setup(f);
        // An event and a clipboard copy are both asked for. Finding neither afterwards shows that
        // the gate is checked before any side effect.
        EXPECT_EQ(
            f.state.stage_pending_voice_result(StateFixture::result("t"), VoiceInputDone::Emit, ClipboardCopy::Copy,
                                               PendingResultStatus::AwaitingConfirmation, gate),
            StagingOutcome::NotStaged)
            << c.name;
        EXPECT_FALSE(f.state.pending_result()) << c.name;
        EXPECT_FALSE(f.layers.registered()) << c.name;
        EXPECT_TRUE(f.surface.emitted().empty()) << c.name;
        EXPECT_FALSE(f.clipboard_text()) << c.name;
    }
}

// Stages the same text once per status. Awaiting confirmation is the one status that registers the
// key layer, marks the process ready and keeps the lease, since its delivery is still to come.
TEST(Staging, StatusDecidesLayerClipboardGateAndEvents) {
    struct Case {
        PendingResultStatus status;
        ClipboardCopy copy;
        StagingOutcome outcome;
        bool layer;
        bool gate_released;
        std::optional<std::string> delivery_status;  // none: no manual-delivery-ready
    };
    // The copy follows its own argument and not the status. Delivering is a status in which
    // nothing is offered to the user, so no "manual-delivery-ready" goes out for it.
    const Case cases[] = {
        {PendingResultStatus::AwaitingConfirmation, ClipboardCopy::Skip, StagingOutcome::Staged, true, false,
         "pending"},
        {PendingResultStatus::DeliveryFailed, ClipboardCopy::Copy, StagingOutcome::Staged, false, true, "failed"},
        {PendingResultStatus::ManualSendRequired, ClipboardCopy::Skip, StagingOutcome::StagedManualSend, false, true,
         "manual_send_required"},
        {PendingResultStatus::Delivering, ClipboardCopy::Skip, StagingOutcome::Staged, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        StateFixture f;
        const auto gate = f.start_turn(4, 9);
        EXPECT_EQ(f.state.stage_pending_voice_result(StateFixture::result("hello"), VoiceInputDone::Emit, c.copy,
                                                     c.status, gate),
                  c.outcome);
        const auto record = f.state.pending_result();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->voice_result_layer_revision.has_value(), c.layer);
        EXPECT_EQ(f.layers.registered(), c.layer);
        EXPECT_EQ(f.voice_process.result_ready(), c.layer);
        // The revision moves on when the gate is released, so a difference from the gate's number
        // means released.
        EXPECT_EQ(f.state.lease_revision() != *gate.lease_revision, c.gate_released);
        EXPECT_EQ(f.clipboard_text(),
                  c.copy == ClipboardCopy::Copy ? std::optional<std::string>("hello") : std::nullopt);
        // "voice-input-done" is sent once whatever the status, with committedToTarget false
        // because staging has not put the text into any target.
        const auto done = f.events("voice-input-done");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(
            done[0],
            nlohmann::json::parse(
                R"({"surfaceGeneration":"4","text":"hello","sourceWindow":"floater","committedToTarget":false})"));
        const auto ready = f.events("manual-delivery-ready");
        ASSERT_EQ(ready.size(), c.delivery_status ? 1u : 0u);
        if (c.delivery_status) {
            EXPECT_EQ(ready[0]["deliveryStatus"], *c.delivery_status);
            EXPECT_EQ(ready[0]["copiedToClipboard"], c.copy == ClipboardCopy::Copy);
            EXPECT_EQ(ready[0]["confirmable"], c.status == PendingResultStatus::AwaitingConfirmation);
            // The key is present with a null value when the result has no template.
            EXPECT_TRUE(ready[0]["templateId"].is_null());
        }
    }
}

TEST(Staging, ManualDeliveryReadyPayloadKeepsItsKeyOrder) {
    // Compares the raw text and not parsed JSON, so a changed key order fails the test. The result
    // is failed, hence confirmable is false.
    EXPECT_EQ(manual_delivery_ready_event(12, "t", "floater", true, "tpl", PendingResultStatus::DeliveryFailed, true)
                  .payload_json,
              R"({"surfaceGeneration":"12","text":"t","sourceWindow":"floater","copiedToClipboard":true,)"
              R"("templateId":"tpl","confirmable":false,"deliveryStatus":"failed","keysHeld":false,)"
              R"("mayHaveBeenTyped":false})");
}

TEST(Staging, AwaitingResultWithoutActiveProcessAtTheReadyMarkLosesItsProcess) {
    testing::LogCapture logs(log::Level::warn);
    StateFixture f;
    f.surface.show(4);
    f.voice_process.set_active(std::nullopt);
    // Accepted although the gate names no process, because none is active. The record then has no
    // process either, and one warning is logged.
    EXPECT_EQ(
        f.state.stage_pending_voice_result(StateFixture::result("t"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                           PendingResultStatus::AwaitingConfirmation, {std::nullopt, std::nullopt, 4}),
        StagingOutcome::Staged);
    EXPECT_FALSE(f.state.pending_result()->voice_process_generation);
    EXPECT_EQ(logs.starting_with("[Shortcut] Pending voice result staged without active shortcut session").size(), 1u);
}

TEST(Staging, ReplacingARecordReleasesTheLayerItOwned) {
    StateFixture f;
    auto gate = f.start_turn(4, 9);
    f.state.stage_pending_voice_result(StateFixture::result("old"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                       PendingResultStatus::AwaitingConfirmation, gate);
    ASSERT_TRUE(f.layers.registered());
    // A new turn is needed before the second staging; the gate of surface 4 would be refused once
    // 5 is shown.
    gate = f.start_turn(5, 10);
    // A failed result registers no layer of its own, so a layer still registered afterwards could
    // only be the old record's.
    f.state.stage_pending_voice_result(StateFixture::result("new"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                       PendingResultStatus::DeliveryFailed, gate);
    EXPECT_EQ(f.state.pending_result()->text, "new");
    EXPECT_FALSE(f.layers.registered()) << "the old record's Enter/Escape layer went with it";
}

TEST(Staging, ClaimWaitsForAStagingInProgress) {
    StateFixture f;
    auto gate = f.start_turn(4, 9);
    std::future<PendingResultClaim> claim;
    // Inside staging's surface lock another thread asks to claim; the delivery lock makes it wait
    // for the whole staging, so it sees the finished record.
    f.surface.set_inside_lock([&] {
        // The hook can run more than once during a staging. The check starts a single claim and
        // keeps its future from being overwritten.
        if (!claim.valid())
            claim = std::async(std::launch::async,
                               [&] { return f.state.claim_pending_result_for_confirmation(std::nullopt); });
    });
    f.state.stage_pending_voice_result(StateFixture::result("t"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                       PendingResultStatus::AwaitingConfirmation, gate);
    f.surface.set_inside_lock({});
    // Waits for the other thread, which can go on once staging has let go of the delivery lock.
    auto answer = claim.get();
    ASSERT_TRUE(std::holds_alternative<claim::Claimed>(answer));
    EXPECT_EQ(std::get<claim::Claimed>(answer).record.voice_process_generation, 9u) << "claimed after the ready mark";
}

TEST(CopyPendingResult, CopiesUnlessDeliveringOrForeign) {
    StateFixture f;
    auto gate = f.start_turn(4, 9);
    f.state.stage_pending_voice_result(StateFixture::result("keep me"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                       PendingResultStatus::DeliveryFailed, gate);
    // The result belongs to surface 4, so a request in the name of 5 is refused.
    EXPECT_FALSE(f.state.copy_pending_result_to_clipboard(5));
    EXPECT_TRUE(f.state.copy_pending_result_to_clipboard(4));
    EXPECT_EQ(f.clipboard_text(), "keep me");
    // Emptied so that the text found below must come from the second copy.
    f.clipboard.texts.clear();
    // Another surface is on screen, but a call without a generation does not compare surfaces and
    // still copies.
    f.surface.show(6);
    EXPECT_TRUE(f.state.copy_pending_result_to_clipboard(std::nullopt));
    EXPECT_EQ(f.clipboard_text(), "keep me");
}

// ---- projection ----------------------------------------------------------------------------------

struct Delivering {
    StateFixture f;
    std::uint64_t revision = 0;
    // Brings a fresh fixture to the point where the projections start: one result staged on
    // surface 4 for process 9 and claimed.
    explicit Delivering(std::string text = "dictated") {
        auto gate = f.start_turn(4, 9);
        f.state.stage_pending_voice_result(StateFixture::result(std::move(text)), VoiceInputDone::Skip,
                                           ClipboardCopy::Skip, PendingResultStatus::AwaitingConfirmation, gate);
        // std::get throws if the claim was refused, so a broken setup cannot pass for a projection
        // result.
        revision = std::get<claim::Claimed>(f.state.claim_pending_result_for_confirmation(4)).record.revision;
    }
};

TEST(Projection, OnlyDeliveringResultsProjectToFailedOrManualSend) {
    testing::LogCapture logs(log::Level::info);
    Delivering d;
    // The projection does not lock by itself; it is given the lock the caller holds. One lock
    // serves for all the calls in this test.
    auto held = d.f.state.lock_delivery();
    // Awaiting and Delivering are not outcomes of a delivery, so projecting to them is refused
    // even with the right revision.
    EXPECT_FALSE(d.f.state.project_pending_delivery(held, d.revision, PendingResultStatus::AwaitingConfirmation, "x"));
    EXPECT_FALSE(d.f.state.project_pending_delivery(held, d.revision, PendingResultStatus::Delivering, "x"));
    // The next revision names no record, so a report for another result leaves this one alone.
    EXPECT_FALSE(d.f.state.project_pending_delivery(held, d.revision + 1, PendingResultStatus::DeliveryFailed, "x"));
    EXPECT_TRUE(logs.all().empty() || logs.starting_with("[VoiceDelivery] delivery failed").empty());
    // Given without a reason, which is why the log line ends in the default words "manual send
    // required".
    EXPECT_TRUE(
        d.f.state.project_pending_delivery(held, d.revision, PendingResultStatus::ManualSendRequired, std::nullopt));
    EXPECT_FALSE(d.f.clipboard_text()) << "a manual send never touches the clipboard";
    EXPECT_EQ(logs.starting_with("[AgentComposer] composer prefilled")[0],
              "[AgentComposer] composer prefilled; waiting for manual send: manual send required");
    // The result is no longer Delivering after the first projection, so a late failure cannot
    // overwrite it. The last event is still the one for the manual send.
    EXPECT_FALSE(d.f.state.project_pending_delivery(held, d.revision, PendingResultStatus::DeliveryFailed, "x"));
    EXPECT_EQ(d.f.events("manual-delivery-ready").back()["deliveryStatus"], "manual_send_required");
}

TEST(Projection, FailedDeliveryWarnsWithTheUserMessage) {
    struct Case {
        std::optional<std::string> reason;
        std::string ends_with;
    };
    // Covers how the message is chosen: no reason gives a default, a known phrase is matched
    // whatever its case and replaced by a user message, and an unknown one is passed through as it
    // is.
    const Case cases[] = {
        {std::nullopt, "delivery failed"},
        {"NO LOCKED FOCUSED TEXT INPUT", "没有找到可投递的目标。请先聚焦输入框后再投递，或复制后粘贴。"},
        {"Session provider app changed or is unavailable",
         "目标 AI 会话应用已切换或不可用，文本已保留，请重新打开对应会话后投递。"},
        {"Desktop app focus is unsupported", "Desktop app focus is unsupported"},
    };
    for (const auto& c : cases) {
        testing::LogCapture logs(log::Level::info);
        Delivering d;
        auto held = d.f.state.lock_delivery();
        ASSERT_TRUE(
            d.f.state.project_pending_delivery(held, d.revision, PendingResultStatus::DeliveryFailed, c.reason));
        EXPECT_EQ(logs.starting_with("[VoiceDelivery] delivery failed; result kept for copy: ")[0],
                  "[VoiceDelivery] delivery failed; result kept for copy: " + c.ends_with);
        // A failure puts the text on the clipboard, unlike a manual send.
        EXPECT_EQ(d.f.clipboard_text(), "dictated");
        EXPECT_EQ(d.f.state.pending_result()->status, PendingResultStatus::DeliveryFailed);
        // The failed record no longer owns a key layer, so it must not keep the layer's revision.
        EXPECT_FALSE(d.f.state.pending_result()->voice_result_layer_revision);
    }
}

TEST(Projection, StaleSurfaceProjectsNothing) {
    Delivering d;
    // The user has moved on to surface 5. The failure of the result on 4 must change neither the
    // clipboard nor the status.
    d.f.surface.show(5);
    auto held = d.f.state.lock_delivery();
    EXPECT_FALSE(d.f.state.project_pending_delivery(held, d.revision, PendingResultStatus::DeliveryFailed, "x"));
    EXPECT_FALSE(d.f.clipboard_text());
    EXPECT_EQ(d.f.state.pending_result()->status, PendingResultStatus::Delivering);
}

TEST(Projection, FailPendingDeliveryKeepsTheTextAndReleasesTheGate) {
    Delivering d;
    const auto lease_before = d.f.state.lease_revision();
    // Called without holding the delivery lock, unlike project_pending_delivery, which is given
    // one.
    EXPECT_TRUE(d.f.state.fail_pending_delivery(d.revision, "paste text failed", std::nullopt));
    EXPECT_EQ(d.f.state.pending_result()->status, PendingResultStatus::DeliveryFailed);
    EXPECT_EQ(d.f.clipboard_text(), "dictated");
    EXPECT_FALSE(d.f.layers.registered());
    // Exactly one step: the claimed result still held its lease, and failing it releases that
    // lease once.
    EXPECT_EQ(d.f.state.lease_revision(), lease_before + 1);
    // The result is already DeliveryFailed, so a second report is refused.
    EXPECT_FALSE(d.f.state.fail_pending_delivery(d.revision, "again", std::nullopt));
}

TEST(Projection, FailPendingDeliveryKeepsTheTextWhenTheLayerCannotBeReleased) {
    testing::LogCapture logs(log::Level::warn);
    Delivering d;
    // Makes the registry report that Enter stays registered when the layer is removed.
    d.f.layers.fail_removals("voice-result keyboard fallbacks remain registered: Enter");
    // Still true: keeping the user's text matters more than the keys, so the removal error is
    // logged as a warning and does not stop the projection.
    EXPECT_TRUE(d.f.state.fail_pending_delivery(d.revision, "paste text failed", std::nullopt));
    EXPECT_EQ(d.f.state.pending_result()->status, PendingResultStatus::DeliveryFailed);
    EXPECT_EQ(d.f.clipboard_text(), "dictated");
    EXPECT_EQ(logs.starting_with("[Shortcut] Failed to release owned voice-result keyboard fallbacks: ").size(), 1u);

    // The same with an expected layer the registry has moved past.
    Delivering moved;
    moved.f.layers.bump_revision();
    EXPECT_TRUE(moved.f.state.fail_pending_delivery(moved.revision, "paste text failed", 1));
    EXPECT_EQ(moved.f.state.pending_result()->status, PendingResultStatus::DeliveryFailed);
}

TEST(Projection, FinishRemovesTheResultAndHidesTheFloaterUnlessAnAgentOwnsIt) {
    for (bool agent_held : {false, true}) {
        Delivering d;
        d.f.agents.held = agent_held;
        auto held = d.f.state.lock_delivery();
        // Needs the lock held above. The checks that follow read the slot under the same lock, so
        // reading it does not take the delivery lock again.
        EXPECT_TRUE(d.f.state.finish_pending_delivery_projection(held, d.revision, std::nullopt));
        EXPECT_FALSE(d.f.state.pending_result());
        EXPECT_FALSE(d.f.layers.registered());
        // The floater is hidden unless an agent holds it, so the list is empty exactly in the
        // agent round.
        EXPECT_EQ(d.f.surface.hidden().empty(), agent_held);
        // The record is gone, so finishing the same revision again reports false.
        EXPECT_FALSE(d.f.state.finish_pending_delivery_projection(held, d.revision, std::nullopt));
    }
}

TEST(Projection, CompleteReleasesTheGivenGateWhenTheRecordIsGone) {
    Delivering d;
    auto held = d.f.state.lock_delivery();
    const auto lease = d.f.state.lease_revision();
    // No record has this revision. The call must leave the slot alone, yet still release the gate
    // it was given and hide surface 4, since the turn itself is over.
    d.f.state.complete_pending_delivery_projection(held, 4, d.revision + 5, 9, lease);
    EXPECT_TRUE(d.f.state.pending_result()) << "another revision stays";
    EXPECT_EQ(d.f.state.lease_revision(), lease + 1);
    EXPECT_EQ(d.f.surface.hidden(), std::vector<std::uint64_t>{4});
    // The right revision without any gate parts is enough to remove the record.
    d.f.state.complete_pending_delivery_projection(held, 4, d.revision, std::nullopt, std::nullopt);
    EXPECT_FALSE(d.f.state.pending_result());
}

// ---- helpers -------------------------------------------------------------------------------------

TEST(KeepForCopy, PhraseTable) {
    // The match goes by phrase, not by topic: "input simulation unavailable" is kept for copying,
    // while "type text via input simulation" is not.
    const std::pair<const char*, bool> cases[] = {
        {"No focused text input", true},
        {"No locked focused text input", true},
        {"Focused text input changed since voice shortcut started", true},
        {"input simulation unavailable: no display", true},
        {"paste text: failed", true},
        {"Failed to restore clipboard after paste", true},
        {"Session delivery target gone", true},
        {"session app navigation failed", true},
        {"Session provider app changed or is unavailable", true},
        {"Session focused text input missing", true},
        {"Agent Desktop conversation delivery failed before prefill: x", true},
        {"Desktop app focus is unsupported", false},
        {"type text via input simulation: x", false},
    };
    for (const auto& [reason, keeps] : cases) EXPECT_EQ(keeps_failed_delivery_for_copy(reason), keeps) << reason;
    EXPECT_EQ(classify_failed_delivery("No locked focused text input"), KeepForCopyKind::NoLockedFocusedTextInput);
    // Matched whatever the case of the letters, and by a part of the reason, not its full text.
    EXPECT_EQ(classify_failed_delivery("CLIPBOARD busy"), KeepForCopyKind::Clipboard);
}

TEST(FocusedDeliveryKey, EnterOrReturn) {
    // Outer spaces and case are ignored, and both names give "enter".
    EXPECT_EQ(parse_focused_delivery_key("  Return "), "enter");
    EXPECT_EQ(parse_focused_delivery_key("ENTER"), "enter");
    // The message shows the key after trimming and lowering, so "Tab" is reported as "tab" and a
    // blank key as nothing.
    EXPECT_EQ(parse_focused_delivery_key("Tab").error().message(), "Focused delivery key is unsupported: tab");
    EXPECT_EQ(parse_focused_delivery_key("  ").error().message(), "Focused delivery key is unsupported: ");
}

TEST(JoinDeliveryText, AddsOneSpaceOnlyWhereNeeded) {
    EXPECT_EQ(join_delivery_text("Note:", "word"), "Note: word");
    EXPECT_EQ(join_delivery_text("Note: ", "word"), "Note: word");
    // A line break already separates the parts, so no space is added. The same goes for a space at
    // the end of the first part, and an empty part adds none.
    EXPECT_EQ(join_delivery_text("Note:", "\nword"), "Note:\nword");
    EXPECT_EQ(join_delivery_text("", "word"), "word");
    EXPECT_EQ(join_delivery_text("word", ""), "word");
    // The suffix is passed before the text but ends up after it: "/goal", "thanks" and "do it"
    // become "/goal do it thanks".
    EXPECT_EQ(apply_delivery_text_affixes("/goal", "thanks", "do it"), "/goal do it thanks");
    EXPECT_EQ(apply_delivery_text_affixes(std::nullopt, std::nullopt, "do it"), "do it");
}

}  // namespace
}  // namespace orvane::delivery

namespace orvane::delivery::testing {
namespace {

// The user went on with something else while a result waited: its Enter and Escape are given back,
// the floater hears it, and the result still waits, confirmable at the registry's new revision.
TEST(Staging, AResultWaitingWithItsKeysGivesThemBackWhenTheUserGoesOn) {
    StateFixture f;
    const DeliveryGate gate = f.start_turn(4, 9);
    ASSERT_EQ(f.state.stage_pending_voice_result(StateFixture::result("kept"), VoiceInputDone::Skip,
                                                 ClipboardCopy::Skip, PendingResultStatus::AwaitingConfirmation, gate),
              StagingOutcome::Staged);
    // Staging a result that holds keys arms the activity watch once, which is how the state can
    // learn that the user went on.
    EXPECT_EQ(f.activity.arms, 1);
    ASSERT_TRUE(f.layers.registered());

    EXPECT_TRUE(f.state.let_go_of_result_keys("key"));
    EXPECT_FALSE(f.layers.registered());
    const auto waiting = f.state.pending_result();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->status, PendingResultStatus::AwaitingConfirmation);
    // The record gives up its layer revision together with the keys, but its status does not
    // change.
    EXPECT_EQ(waiting->voice_result_layer_revision, std::nullopt);
    const auto released = f.events(kVoiceResultKeysReleased);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0]["surfaceGeneration"], "4");

    // Once given back, nothing more is given back; with no result waiting, nothing at all.
    EXPECT_FALSE(f.state.let_go_of_result_keys("click"));
    StateFixture empty;
    EXPECT_FALSE(empty.state.let_go_of_result_keys("focus"));
}

// Each telling of a waiting result says whether Enter and Escape answer it as it goes out: a copy
// after the keys were given back says they are not, a showing again takes them anew and says so,
// and a result that failed or waits for a manual send never holds them.
TEST(Staging, EachTellingOfTheResultSaysWhetherItsKeysAnswerIt) {
    struct Step {
        const char* what;
        std::function<void(StateFixture&)> run;
        // Checked against the event, while layer_registered looks at the registry itself; the two
        // must agree after each step.
        bool keys_held;  // the last "manual-delivery-ready" says
        bool layer_registered;
    };
    // ASSERT_TRUE needs a function that returns void, which these lambdas are. A failure leaves
    // the lambda, not the whole test.
    const auto given_back = [](StateFixture& f) { ASSERT_TRUE(f.state.let_go_of_result_keys("key")); };
    const auto copy = [](StateFixture& f) { ASSERT_TRUE(f.state.copy_pending_result_to_clipboard(4)); };
    const auto restore = [](StateFixture& f) { ASSERT_TRUE(f.state.restore_pending_result_presentation()); };
    const auto stage = [](PendingResultStatus status) {
        // The status is captured by value, because the step runs long after the outer call has
        // returned.
        return [status](StateFixture& f) {
            f.state.stage_pending_voice_result(StateFixture::result("kept"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                               status, f.start_turn(4, 9));
        };
    };
    // The steps of one script share a fixture and build on each other: "copied again" tells false
    // only because the step before it gave the keys back.
    const std::vector<std::vector<Step>> scripts = {
        {{"staged", stage(PendingResultStatus::AwaitingConfirmation), true, true},
         {"copied while held", copy, true, true},
         {"copied after the keys went back",
          [&](StateFixture& f) {
              given_back(f);
              copy(f);
          },
          false, false},
         {"copied again", copy, false, false},
         {"shown again", restore, true, true},
         {"copied once shown again", copy, true, true}},
        {{"staged failed", stage(PendingResultStatus::DeliveryFailed), false, false},
         {"failed shown again", restore, false, false}},
        {{"staged manual send", stage(PendingResultStatus::ManualSendRequired), false, false},
         {"manual send copied", copy, false, false}},
        {{"staged, then its delivery failed",
          [&](StateFixture& f) {
              stage(PendingResultStatus::AwaitingConfirmation)(f);
              // The claim must come first, since only a result being delivered can be failed.
              const auto claimed = f.state.claim_pending_result_for_confirmation(4);
              ASSERT_TRUE(std::holds_alternative<claim::Claimed>(claimed));
              EXPECT_TRUE(f.state.fail_pending_delivery(std::get<claim::Claimed>(claimed).record.revision,
                                                        "No focused text input", std::nullopt));
          },
          false, false}},
    };
    for (const auto& script : scripts) {
        StateFixture f;
        for (const auto& step : script) {
            step.run(f);
            const auto told = f.events("manual-delivery-ready");
            ASSERT_FALSE(told.empty()) << step.what;
            // The last event is the one this step sent; the earlier ones belong to the steps
            // before it.
            EXPECT_EQ(told.back()["keysHeld"], step.keys_held) << step.what;
            EXPECT_EQ(f.layers.registered(), step.layer_registered) << step.what;
        }
    }
}

// A polish is confirmed without Enter; other results keep the Enter of their action.
TEST(Staging, AStagedResultKeepsWhetherItsConfirmationPressesEnter) {
    for (const bool enter : {true, false}) {
        StateFixture f;
        const DeliveryGate gate = f.start_turn(4, 9);
        StagedResult staged = StateFixture::result("kept");
        // Set before the move into staging. Both values are tried, so a fixed default in the
        // record would fail one round.
        staged.press_enter = enter;
        ASSERT_EQ(f.state.stage_pending_voice_result(std::move(staged), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                                     PendingResultStatus::AwaitingConfirmation, gate),
                  StagingOutcome::Staged);
        EXPECT_EQ(f.state.pending_result()->press_enter, enter);
    }
}

}  // namespace
}  // namespace orvane::delivery::testing
