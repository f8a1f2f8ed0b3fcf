/*
 * Drives DeliveryConfirmation through its entry points: an operation built by the caller, the text
 * of a stopped voice turn, and a staged result confirmed by the shortcut. The fixture joins it to
 * a real delivery state and a target double that plays back queued answers and records the
 * requests it got. A test sets up the turn, queues the answer, runs the awaitable to its end, and
 * then compares the request with what is left in the pending slot, the lease, the clipboard and
 * the events. A table for the surface generation parser closes the file.
 */
#include "delivery/confirmation.hpp"

#include <gtest/gtest.h>

#include "recording_target_delivery.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "log_capture.hpp"
#include "state_fixture.hpp"
#include "neighbours_doubles.hpp"

namespace orvane::delivery {
namespace {

using orvane::testing_support::run_awaitable;
using testing::StateFixture;

// The confirmation comes last because it is built from references to the members above it. Its
// projection callback captures this, so a fixture must stay where it was made. The callback notes
// the outcome it is given and answers with projection_answer.
struct ConfirmFixture : StateFixture {
    RecordingTargetDelivery target;
    RecordingDeliverySignals signals;
    std::vector<DeliveryOperationOutcome> projected;
    // Read when the callback runs, so a test may change it after the fixture is built.
    DeliveryOperationKind projection_answer = DeliveryOperationKind::Completed;
    DeliveryConfirmation confirmation{state, target, signals,
                                      [this](const DeliveryOperationOutcome& outcome, const AgentDeliveryTerminal&) {
                                          projected.push_back(outcome);
                                          return DeliveryOperationOutcome{projection_answer, std::nullopt};
                                      }};

    // Sets allow_frontmost and press_enter to true, so a request that shows them as true proves
    // they were passed on.
    DeliveryOperation operation(const DeliveryGate& gate, std::string text = "hello") {
        DeliveryOperation op;
        op.gate = gate;
        // Copied before the move on the next line, which leaves the parameter without a usable
        // value.
        op.original_text = text;
        op.text = std::move(text);
        op.source_window = "main";
        op.locked_target = FocusedAppIdentity{"xterm", "XTerm", "/usr/bin/xterm", 77};
        op.allow_frontmost = true;
        op.press_enter = true;
        return op;
    }

    // A pending result awaiting confirmation on surface 4 of voice process 9.
    std::uint64_t stage_awaiting(std::string text = "pending text") {
        auto gate = start_turn(4, 9);
        // With both options on Skip, staging sends no "voice-input-done" and copies nothing, so
        // any seen later comes from the confirmation.
        state.stage_pending_voice_result(StateFixture::result(std::move(text)), VoiceInputDone::Skip,
                                         ClipboardCopy::Skip, PendingResultStatus::AwaitingConfirmation, gate);
        // The revision names this one record. A test uses it to check that a hand-back points at
        // the same result.
        return state.pending_result()->revision;
    }
};

// All four cases must end before the target is asked. Three are discarded for a gate that no
// longer holds; blank text counts as completed because there is nothing to deliver.
TEST(ConfirmAndDeliver, ChecksBeforeDelivery) {
    struct Case {
        const char* name;
        std::function<DeliveryGate(ConfirmFixture&)> gate;
        std::string text;
        DeliveryOperationKind kind;
        std::string log;
        bool hides_floater;
    };
    const Case cases[] = {
        {"no surface",
         [](ConfirmFixture& f) {
             auto g = f.start_turn(4, 9);
             g.surface_generation.reset();
             return g;
         },
         "hi", DeliveryOperationKind::Discarded,
         "[VoiceDelivery] delivery operation is missing Voice surface ownership", false},
        {"other process",
         [](ConfirmFixture& f) {
             auto g = f.start_turn(4, 9);
             // The gate still names process 9, so it is outdated as soon as 10 is the active one.
             f.voice_process.set_active(10);
             return g;
         },
         "hi", DeliveryOperationKind::Discarded,
         "[VoiceDelivery] stale delivery operation discarded before target delivery", false},
        {"stale lease",
         [](ConfirmFixture& f) {
             auto g = f.start_turn(4, 9);
             // Releasing moves the lease revision on, and the gate returned here still carries the
             // old one.
             f.state.release_active_target_lease(g.lease_revision);
             return g;
         },
         "hi", DeliveryOperationKind::Discarded,
         "[VoiceDelivery] stale delivery operation discarded before target delivery", false},
        {"blank text", [](ConfirmFixture& f) { return f.start_turn(4, 9); }, " \n\t", DeliveryOperationKind::Completed,
         "", true},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so the count of one log line below belongs to this case alone.
        testing::LogCapture logs(log::Level::info);
        ConfirmFixture f;
        const auto gate = c.gate(f);
        auto result = run_awaitable(f.confirmation.confirm_and_deliver_pending_result(f.operation(gate, c.text)));
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->kind, c.kind) << c.name;
        EXPECT_TRUE(f.target.requests().empty()) << c.name;
        // The blank text case names no log line, so nothing is looked up for it.
        if (!c.log.empty()) {
            EXPECT_EQ(logs.starting_with(c.log).size(), 1u) << c.name;
        }
        // Blank text still ends the turn and hides the floater. A discarded operation must not
        // touch a floater that may belong to a newer turn.
        EXPECT_EQ(f.surface.hidden().empty(), !c.hides_floater) << c.name;
    }
}

// Runs one operation per target answer and checks three things that vary apart: the kind returned,
// whether the lease was released, and whether the text was kept in the pending slot.
TEST(ConfirmAndDeliver, SettlesEachTargetOutcome) {
    struct Case {
        const char* name;
        TargetDeliveryResult answer;
        std::optional<DeliveryOperationKind> kind;  // none: an error text
        bool gate_released;
        bool staged_failed;
    };
    // The two plain errors differ only in their text. "No locked focused text input" is a phrase
    // kept for copying, so the result is Staged; the unsupported focus error is passed back to the
    // caller and leaves the slot empty.
    const Case cases[] = {
        {"delivered", target_outcome::Delivered{5}, DeliveryOperationKind::Completed, true, false},
        {"agent sent", target_outcome::AgentSent{3, 8}, DeliveryOperationKind::AgentConversation, false, false},
        {"manual send", target_outcome::AgentManualSendRequired{3, 8, "send it"},
         DeliveryOperationKind::AgentConversation, false, false},
        {"kept step failure", target_outcome::StepFailed{"paste text: no display", 2}, DeliveryOperationKind::Staged,
         true, true},
        {"kept error", std::unexpected(std::string("No locked focused text input")), DeliveryOperationKind::Staged,
         true, true},
        {"other error", std::unexpected(std::string("Desktop app focus is unsupported on Linux")), std::nullopt, true,
         false},
        {"cancelled", target_outcome::Cancelled{}, DeliveryOperationKind::Discarded, true, false},
    };
    for (const auto& c : cases) {
        ConfirmFixture f;
        const auto gate = f.start_turn(4, 9);
        f.target.push_answer(c.answer);
        auto result = run_awaitable(f.confirmation.confirm_and_deliver_pending_result(f.operation(gate)));
        if (c.kind) {
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->kind, *c.kind) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), "Desktop app focus is unsupported on Linux");
        }
        // A release moves the revision on, so a differing number means the gate was released. The
        // two agent answers leave it in place for the caller to settle.
        EXPECT_EQ(f.state.lease_revision() != *gate.lease_revision, c.gate_released) << c.name;
        // Nothing was staged before the call, so a result in the slot can come only from the
        // failure being kept.
        EXPECT_EQ(f.state.pending_result().has_value(), c.staged_failed) << c.name;
        if (c.staged_failed) {
            EXPECT_EQ(f.state.pending_result()->status, PendingResultStatus::DeliveryFailed);
            EXPECT_EQ(f.clipboard_text(), "hello") << "a failed delivery stays on the clipboard";
        }
        ASSERT_EQ(f.target.requests().size(), 1u);
        const auto& request = f.target.requests()[0];
        // This operation never waited as a staged result, so it expects no voice-result layer.
        // Confirming from the shortcut does expect one.
        EXPECT_FALSE(request.expected_voice_result_layer);
        EXPECT_TRUE(request.press_enter);
        EXPECT_TRUE(request.allow_frontmost);
        EXPECT_EQ(request.text, "hello");
    }
}

// A failed paste that may have typed its text all the same, or whose window had not fetched it
// when the paste gave up (a program under load may fetch it yet), is handed to the late-landing
// watch; told as landed later, the failure goes as after a delivery ("voice-input-done"
// committed, the floater hidden). Only the first is told as may have been typed. Any other
// failure is not watched, and a failure no longer shown is not told.
TEST(ConfirmAndDeliver, AFailureThatMayHaveTypedIsWatchedAndToldLandedLate) {
    // Watching, telling and the typed mark are separate answers. A dismissed failure is still
    // watched, since the watch starts at the failure, but it is no longer told.
    struct Case {
        const char* name;
        std::string failure;
        bool dismissed_before;  // the user dismissed the failure before the text showed
        bool watched;
        bool told;
        bool maybe_typed;
    };
    const Case cases[] = {
        {"may not have been typed",
         "paste text: the focused window fetched the text but showed no sign of it; it may not have been typed", false,
         true, true, true},
        {"may not have been typed, dismissed first",
         "paste text: the focused window fetched the text but showed no sign of it; it may not have been typed", true,
         true, false, true},
        {"not fetched yet", "paste text: the focused window did not take the pasted text", false, true, true, false},
        {"another window in front",
         "Focused text input changed since voice shortcut started: another window is in front", false, false, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfirmFixture f;
        std::vector<std::uint64_t> watched;
        // The watch only notes the revision. The test reports the landing itself through
        // tell_late_landing, so no waiting is needed.
        f.confirmation.set_late_landing_watch([&](std::uint64_t revision) { watched.push_back(revision); });
        const auto gate = f.start_turn(4, 9);
        f.target.push_answer(target_outcome::StepFailed{c.failure, std::nullopt});
        auto result = run_awaitable(f.confirmation.confirm_and_deliver_pending_result(f.operation(gate)));
        ASSERT_TRUE(result);
        ASSERT_TRUE(f.state.pending_result());
        // Kept now because the slot may be empty by the time the landing is told.
        const std::uint64_t revision = f.state.pending_result()->revision;
        EXPECT_EQ(f.state.pending_result()->maybe_typed, c.maybe_typed);
        ASSERT_EQ(watched.size(), c.watched ? 1u : 0u);
        // The failed result is still in the slot here, yet both calls refuse it. Being shown is
        // not enough; the failure must have been handed to the watch.
        if (!c.watched) {
            EXPECT_FALSE(f.confirmation.late_failure_still_told(revision));
            EXPECT_FALSE(f.confirmation.tell_late_landing(revision));
            EXPECT_TRUE(f.state.pending_result());
            continue;
        }
        EXPECT_EQ(watched[0], revision);
        // Plays the user dismissing the failure. The take is given the held delivery lock, and the
        // inner scope drops that lock before the confirmation is asked about the slot again.
        if (c.dismissed_before) {
            auto held = f.state.lock_delivery();
            (void)f.state.take_pending_result_of_revision(held, revision);
        }
        EXPECT_EQ(f.confirmation.late_failure_still_told(revision), !c.dismissed_before);
        // The failure itself has already been shown, so the events and hidings are counted as a
        // difference from here.
        const auto events_before = f.surface.emitted().size();
        const auto hidden_before = f.surface.hidden().size();
        EXPECT_EQ(f.confirmation.tell_late_landing(revision), c.told);
        // Empty on both paths: either the dismissal took the result, or telling the landing
        // removed it.
        EXPECT_FALSE(f.state.pending_result());
        const auto events = f.surface.emitted();
        ASSERT_EQ(events.size(), events_before + (c.told ? 1u : 0u));
        EXPECT_EQ(f.surface.hidden().size(), hidden_before + (c.told ? 1u : 0u));
        if (c.told) {
            EXPECT_EQ(events.back().name, "voice-input-done");
            const auto payload = nlohmann::json::parse(events.back().payload_json);
            EXPECT_EQ(payload["committedToTarget"], true);
            EXPECT_EQ(payload["text"], "hello");
            // The first telling removed the result, so the same revision finds nothing the second
            // time.
            EXPECT_FALSE(f.confirmation.tell_late_landing(revision)) << "told once";
        }
    }
}

// An agent failure is not settled here. The outcome goes back to the caller with the lease
// revision and surface of the operation, which the caller needs to settle it.
TEST(ConfirmAndDeliver, AgentHandBackCarriesTheOperation) {
    ConfirmFixture f;
    const auto gate = f.start_turn(4, 9);
    f.target.push_answer(target_outcome::AgentFailed{3, 8, "no composer"});
    auto result = run_awaitable(f.confirmation.confirm_and_deliver_pending_result(f.operation(gate)));
    ASSERT_TRUE(result && result->agent);
    EXPECT_EQ(result->agent->agent, (AgentConversationOutcome{AgentConversationResult::Failed, 3, 8, "no composer"}));
    EXPECT_EQ(result->agent->lease_revision, gate.lease_revision);
    EXPECT_EQ(result->agent->surface_generation, 4u);
    // No "voice-input-done" is asked for on this path. The hand-back for a staged result asks for
    // it.
    EXPECT_FALSE(result->agent->emit_voice_input_done);
    EXPECT_EQ(f.state.lease_revision(), *gate.lease_revision) << "the caller's projection settles the gate";
}

TEST(DeliverStoppedVoiceResult, AppliesAffixesAndTakesTheTargetFromTheLease) {
    ConfirmFixture f;
    const auto gate = f.start_turn(4, 9);
    // The prefix is tied to voice process 9, the one the turn above made active.
    f.state.set_delivery_text_prefix("Note:", 9);
    // Taking the lease moves its revision on, so the call below must be given taken.gate. The
    // older gate would count as stale.
    auto taken = f.state.take_active_target_lease(gate);
    ASSERT_TRUE(taken.lease);
    // The caller's own target, "other", is passed as well, so that finding "xterm" in the request
    // proves the lease wins.
    auto result = run_awaitable(f.confirmation.deliver_stopped_voice_result(
        taken.gate, "buy milk", "main", std::nullopt, FocusedAppIdentity{"other", {}, {}, {}}, taken.lease));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, DeliveryOperationKind::Completed);
    const auto request = f.target.requests().at(0);
    EXPECT_EQ(request.text, "Note: buy milk");
    EXPECT_EQ(request.locked_target->platform_identity, "xterm");
    EXPECT_TRUE(request.allow_frontmost);
    // The delivery used up the prefix, so a later text of the same process does not get it again.
    EXPECT_EQ(f.state.take_delivery_text_prefix(9), std::nullopt);
    EXPECT_EQ(f.signals.delivered(), (std::vector<std::pair<std::string, std::uint64_t>>{{"Note: buy milk", 4}}));
}

TEST(DeliverStoppedVoiceResult, WithoutALeaseUsesTheCallersTargetAndNoFrontmost) {
    ConfirmFixture f;
    // The surface and the process are set by hand, without start_turn, so that no lease is ever
    // handed over.
    f.surface.show(4);
    f.voice_process.set_active(9);
    f.state.set_delivery_text_prefix("/goal", 9);
    // The gate names process 9 and surface 4 but no lease revision, and the lease is null. The
    // caller's target is then used, and frontmost delivery is not allowed.
    auto result = run_awaitable(f.confirmation.deliver_stopped_voice_result(
        {9, std::nullopt, 4}, "", "main", std::nullopt, FocusedAppIdentity{"other", {}, {}, {}}, nullptr));
    ASSERT_TRUE(result);
    const auto request = f.target.requests().at(0);
    EXPECT_EQ(request.text, "/goal") << "an empty text with a prefix delivers the prefix";
    EXPECT_FALSE(request.allow_frontmost);
    EXPECT_EQ(request.locked_target->platform_identity, "other");
    EXPECT_FALSE(request.session_route);
}

// Confirms a staged result once per target answer. Unlike a direct operation, the record is
// already in the slot, so each case checks how it is left there.
TEST(ConfirmPendingResult, FromTheShortcutForEachOutcome) {
    struct Case {
        const char* name;
        TargetDeliveryResult answer;
        bool answer_true;
        std::optional<PendingResultStatus> left;  // none: the slot is empty
    };
    // Even "weird", which is no phrase kept for copying, leaves a failed record with its text on
    // the clipboard, since the result was already waiting. The agent case answers true because the
    // projection stub says Completed, and stays Delivering because the stub does not finish the
    // record.
    const Case cases[] = {
        {"delivered", target_outcome::Delivered{}, true, std::nullopt},
        {"delivered with key", target_outcome::Delivered{100}, false, PendingResultStatus::Delivering},
        {"step failed", target_outcome::StepFailed{"paste text: denied", std::nullopt}, false,
         PendingResultStatus::DeliveryFailed},
        {"error", std::unexpected(std::string("Focused text input changed since voice shortcut started")), false,
         PendingResultStatus::DeliveryFailed},
        {"error not kept for copy", std::unexpected(std::string("weird")), false, PendingResultStatus::DeliveryFailed},
        {"cancelled", target_outcome::Cancelled{}, false, std::nullopt},
        {"agent", target_outcome::AgentSent{1, 2}, true, PendingResultStatus::Delivering},
    };
    for (const auto& c : cases) {
        ConfirmFixture f;
        f.stage_awaiting();
        f.target.push_answer(c.answer);
        EXPECT_EQ(run_awaitable(f.confirmation.confirm_pending_result_from_shortcut(4)), c.answer_true) << c.name;
        const auto left = f.state.pending_result();
        // Reduces the record to its status, so an empty slot and a status can be compared in one
        // step.
        EXPECT_EQ(left ? std::optional(left->status) : std::nullopt, c.left) << c.name;
        const auto request = f.target.requests().at(0);
        EXPECT_TRUE(request.press_enter) << c.name;
        EXPECT_TRUE(request.expected_voice_result_layer) << c.name;
        if (c.left == PendingResultStatus::DeliveryFailed) {
            EXPECT_EQ(f.clipboard_text(), "pending text") << c.name;
        }
    }
}

TEST(ConfirmPendingResult, DeliveredCompletesAndReports) {
    ConfirmFixture f;
    f.stage_awaiting();
    EXPECT_TRUE(run_awaitable(f.confirmation.confirm_pending_result_from_shortcut(4)));
    // The Enter and Escape layer that staging registered has to go with the result, or the keys
    // would stay taken.
    EXPECT_FALSE(f.layers.registered());
    EXPECT_EQ(f.signals.status_lights(), std::vector<std::uint64_t>{4});
    const auto done = f.events("voice-input-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["committedToTarget"], true);
    EXPECT_EQ(f.surface.hidden(), std::vector<std::uint64_t>{4});
}

TEST(ConfirmPendingResult, AgentOutcomeGoesToTheProjection) {
    ConfirmFixture f;
    const auto revision = f.stage_awaiting();
    // Set to something other than Completed, so the false answer below shows that the projection
    // decides the outcome.
    f.projection_answer = DeliveryOperationKind::Discarded;
    f.target.push_answer(target_outcome::AgentManualSendRequired{6, 7, "press send"});
    EXPECT_FALSE(run_awaitable(f.confirmation.confirm_pending_result_from_shortcut(std::nullopt)));
    ASSERT_EQ(f.projected.size(), 1u);
    const auto& hand_back = *f.projected[0].agent;
    EXPECT_EQ(f.projected[0].kind, DeliveryOperationKind::PendingAgentConversation);
    // The revision lets the projection find the staged record, which is still in the slot at this
    // point.
    EXPECT_EQ(hand_back.pending_revision, revision);
    EXPECT_EQ(hand_back.armed_voice_process_generation, 9u);
    EXPECT_TRUE(hand_back.emit_voice_input_done);
    EXPECT_EQ(hand_back.agent.text, "press send");
}

TEST(ConfirmPendingResult, ClaimRefusals) {
    testing::LogCapture logs(log::Level::info);
    ConfirmFixture f;
    // Nothing is staged yet: an empty slot is a plain refusal.
    EXPECT_FALSE(run_awaitable(f.confirmation.confirm_pending_result_from_shortcut(4)));
    auto gate = f.start_turn(4, 9);
    // Three characters but nine UTF-8 bytes, so text_chars=3 in the log shows that characters are
    // counted.
    f.state.stage_pending_voice_result(StateFixture::result("一二三"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                       PendingResultStatus::DeliveryFailed, gate);
    // The result belongs to surface 4. A wrong generation is refused without the "Ignored confirm"
    // line, which is kept for the right surface with a result that no longer waits.
    EXPECT_FALSE(run_awaitable(f.confirmation.confirm_pending_result_from_shortcut(5)));
    EXPECT_TRUE(logs.starting_with("[VoiceDelivery] Ignored confirm").empty());
    EXPECT_FALSE(run_awaitable(f.confirmation.confirm_pending_result_from_shortcut(4)));
    EXPECT_EQ(logs.starting_with("[VoiceDelivery] Ignored confirm")[0],
              "[VoiceDelivery] Ignored confirm for terminal delivery result state=DeliveryFailed source_window=floater "
              "text_chars=3");
    EXPECT_TRUE(f.target.requests().empty());
}

TEST(ConfirmPendingResult, VoiceProcessThatCannotArmKeepsTheTextForCopy) {
    ConfirmFixture f;
    f.stage_awaiting();
    f.voice_process.set_active(10);  // the ready result's process is gone
    // The result belongs to process 9 while 10 is active. The refusal comes before the target is
    // asked, and the text must end up failed and copied, not stuck as Delivering.
    EXPECT_FALSE(run_awaitable(f.confirmation.confirm_pending_result_from_shortcut(4)));
    EXPECT_TRUE(f.target.requests().empty());
    ASSERT_TRUE(f.state.pending_result());
    EXPECT_EQ(f.state.pending_result()->status, PendingResultStatus::DeliveryFailed);
    EXPECT_EQ(f.clipboard_text(), "pending text");
}

TEST(ConfirmPendingResult, DeliveredButSupersededStillSucceeds) {
    testing::LogCapture logs(log::Level::info);
    ConfirmFixture f;
    f.stage_awaiting("first");
    // While the text is being delivered a newer result replaces the claimed one.
    f.target.push_answer(target_outcome::Delivered{}, [&] {
        // Runs in the middle of the delivery. The new turn and staging replace the record whose
        // text is on its way.
        auto gate = f.start_turn(5, 11);
        f.state.stage_pending_voice_result(StateFixture::result("second"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                           PendingResultStatus::AwaitingConfirmation, gate);
    });
    // True, because the first text did reach its target. Finishing must go by revision, or it
    // would remove "second", which nobody has confirmed.
    EXPECT_TRUE(run_awaitable(f.confirmation.confirm_pending_result_from_shortcut(4)));
    EXPECT_EQ(f.state.pending_result()->text, "second");
    EXPECT_EQ(logs.starting_with("[VoiceDelivery] delivered, record superseded").size(), 1u);
}

TEST(ConfirmPendingResult, TwoConfirmationsDeliverOnce) {
    ConfirmFixture f;
    f.stage_awaiting();
    // Starts as true, so finding false at the end proves that the nested confirmation ran and was
    // refused.
    bool second = true;
    f.target.push_answer(target_outcome::Delivered{}, [&] {
        // Called while the first delivery is running. The record is already claimed as Delivering,
        // so this claim fails and the target gets a single request.
        second = run_awaitable(f.confirmation.confirm_pending_result_from_shortcut(std::nullopt));
    });
    EXPECT_TRUE(run_awaitable(f.confirmation.confirm_pending_result_from_shortcut(std::nullopt)));
    EXPECT_FALSE(second);
    EXPECT_EQ(f.target.requests().size(), 1u);
}

TEST(ParseSurfaceGeneration, ArgumentTable) {
    // Outer spaces and one leading plus are accepted; zero, a minus sign and trailing characters
    // are not. The largest 64-bit value passes, and the number one above it is refused instead of
    // wrapping to 0.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {" 7 ", 7},
        {"+7", 7},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"7a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"++7", std::nullopt},
        {"7 7", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        auto parsed = parse_surface_generation(text);
        if (value) {
            ASSERT_TRUE(parsed) << text;
            EXPECT_EQ(*parsed, *value);
        } else {
            ASSERT_FALSE(parsed) << text;
            EXPECT_EQ(parsed.error().message(), "Invalid Voice surface generation");
        }
    }
}

}  // namespace
}  // namespace orvane::delivery
