// The confirmation's projection of an agent desktop outcome over a real delivery state: a manual
// send is shown as the pending result while the generation finalises; an outcome whose generation
// was replaced is dropped and its pending record finished; a sent one completes the record.

#include <gtest/gtest.h>

#include "agent_conversation/projection.hpp"
#include "state_fixture.hpp"

namespace orvane::agent_conversation {
namespace {

using delivery::AgentConversationResult;
using delivery::DeliveryOperationKind;
using delivery::PendingResultStatus;

// Projects agent outcomes onto a real delivery state and a real generation slot, so the tests see
// both the pending record and the slot afterwards. A test first calls claimed_pending_delivery,
// which stages and claims a result and leaves its generation finalize pending, then hands the
// returned number to project. The pending revision travels between the two in a shared field, so
// the order of these calls matters. Completions and terminal events are collected in lists for the
// checks.
struct Projection {
    delivery::testing::StateFixture f;
    // The layer check accepts every begin, so the outcomes here depend on the generation and the
    // pending record alone.
    std::shared_ptr<AgentDeliveryGeneration> generations = std::make_shared<AgentDeliveryGeneration>(
        std::make_shared<shortcut::AgentComposerDelivery>(), [](std::optional<std::uint64_t>) {
            return std::pair<bool, std::uint64_t>{true, 0};
        });
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> completed;
    std::vector<bool> terminal;
    std::uint64_t revision = 0;

    // A pending result claimed for confirmation, and its agent delivery finalize pending.
    std::uint64_t claimed_pending_delivery() {
        // The 5 given here is the same number used to claim the pending result and set as the
        // surface generation in project; the three have to agree.
        const auto gate = f.start_turn(5, 9);
        EXPECT_EQ(f.state.stage_pending_voice_result(delivery::testing::StateFixture::result("fix it"),
                                                     delivery::VoiceInputDone::Skip, delivery::ClipboardCopy::Skip,
                                                     PendingResultStatus::AwaitingConfirmation, gate),
                  delivery::StagingOutcome::Staged);
        auto claimed = f.state.claim_pending_result_for_confirmation(5);
        // std::get throws if the claim was refused, so a broken setup stops the test here instead
        // of going on with revision 0.
        revision = std::get<delivery::claim::Claimed>(claimed).record.revision;
        auto begun = generations->begin_agent_delivery_generation(std::nullopt);
        // A projection can claim a generation only from finalize pending, so this step has to come
        // before project is called.
        EXPECT_TRUE(generations->begin_finalizing_agent_delivery_generation(begun->first));
        return begun->first;
    }
    delivery::DeliveryOperationOutcome project(std::uint64_t generation, AgentConversationResult result) {
        delivery::AgentHandBack hand_back;
        // Asking the layer for an update without a new layer yields a revision to hand back. A
        // sent outcome has no reason text; the other results carry "unsupported".
        hand_back.agent = {
            result, generation, f.layers.update_voice_result_keyboard_layer(std::nullopt).revision,
            result == AgentConversationResult::Sent ? std::nullopt : std::optional<std::string>("unsupported")};
        hand_back.surface_generation = 5;
        hand_back.pending_revision = revision;
        const delivery::DeliveryOperationOutcome outcome{DeliveryOperationKind::PendingAgentConversation, hand_back};
        // The completion callback notes the revision and layer it was given and answers true, so
        // the projection takes the record as completed.
        ProjectionParts parts{&f.state, generations.get(), [this](std::uint64_t r, std::optional<std::uint64_t> layer) {
                                  completed.emplace_back(r, layer);
                                  return true;
                              }};
        return project_agent_conversation_outcome(outcome, parts, [this](bool sent) { terminal.push_back(sent); });
    }
};

TEST(AgentDeliveryProjection, AManualSendBecomesThePendingResultAndEndsTheGeneration) {
    Projection p;
    const auto generation = p.claimed_pending_delivery();
    // The call site learns that the result waits for a manual send, not that it was delivered.
    EXPECT_EQ(p.project(generation, AgentConversationResult::ManualSendRequired).kind,
              DeliveryOperationKind::StagedManualSend);
    ASSERT_TRUE(p.f.state.pending_result());
    EXPECT_EQ(p.f.state.pending_result()->status, PendingResultStatus::ManualSendRequired);
    // The projection claimed and finished the generation, so the slot is free for another delivery
    // although the result still waits for the user.
    EXPECT_FALSE(p.generations->agent_delivery_generation_held());
    EXPECT_TRUE(p.terminal.empty()) << "a projected result reports no terminal event";
}

TEST(AgentDeliveryProjection, AnOutcomeWhoseGenerationWasReplacedIsDroppedAndItsRecordFinished) {
    Projection p;
    const auto generation = p.claimed_pending_delivery();
    // The new begin takes number 2 and replaces the pending generation 1, so the projection below
    // can no longer claim the number it was given.
    ASSERT_TRUE(p.generations->begin_agent_delivery_generation(std::nullopt));  // a newer delivery
    EXPECT_EQ(p.project(generation, AgentConversationResult::Failed).kind, DeliveryOperationKind::Discarded);
    const auto pending = p.f.state.pending_result();
    // Either form is accepted, a record that is gone or one with another status; what must not
    // appear is the failure from the dropped outcome.
    EXPECT_TRUE(!pending || pending->status != PendingResultStatus::DeliveryFailed) << "nothing was projected";
    EXPECT_TRUE(p.generations->agent_delivery_generation_held()) << "the newer delivery keeps the slot";
}

TEST(AgentDeliveryProjection, ASentOutcomeCompletesThePendingResultAndReportsItDelivered) {
    Projection p;
    const auto generation = p.claimed_pending_delivery();
    EXPECT_EQ(p.project(generation, AgentConversationResult::Sent).kind, DeliveryOperationKind::Completed);
    ASSERT_EQ(p.completed.size(), 1u);
    // The completion has to name the revision stored at claim time, which ties it to the record
    // that was confirmed.
    EXPECT_EQ(p.completed[0].first, p.revision);
    EXPECT_EQ(p.terminal, std::vector<bool>{true});
}

}  // namespace
}  // namespace orvane::agent_conversation
