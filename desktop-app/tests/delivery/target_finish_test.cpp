/*
 * Feeds finish_voice_delivery one outcome at a time and checks how the turn ends in three places:
 * the returned FinishedTurn, the ordered trace of events, and the gates handed back. Two recording
 * doubles take the place of the event sink and the delivery side, and a table pairs outcomes with
 * expected traces. Delivered and missed turns give their gate back, while staged and stale ones do
 * not.
 */
#include "delivery/target_finish.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::delivery {
namespace {

// Callbacks become strings in one shared list, so comparing it checks the order between different
// callbacks as well as their arguments.
class RecordingEvents final : public VoiceTurnEvents {
public:
    std::vector<std::string> calls;
    void emit_voice_done(const VoiceTurnContext& turn, bool committed) override {
        calls.push_back("voice.done committed=" + std::string(committed ? "true" : "false") +
                        " text=" + turn.final_text);
    }
    void mark_latency(const VoiceTurnContext&, std::string_view mark) override {
        calls.push_back("mark " + std::string(mark));
    }
    void emit_turn_state_changed(const VoiceTurnContext&, std::string_view state) override {
        calls.push_back("state " + std::string(state));
    }
    void show_pending_result(const VoiceTurnContext& turn) override {
        calls.push_back("pending " + std::to_string(turn.surface_generation));
    }
    void hide_floater(const VoiceTurnContext& turn) override {
        calls.push_back("hide " + std::to_string(turn.surface_generation));
    }
};

class RecordingDelivery final : public VoiceDelivery {
public:
    std::vector<DeliveryGate> released;
    TakenTargetLease take_active_target_lease(const DeliveryGate& gate) override { return {nullptr, gate}; }
    bool release_active_target_lease(std::optional<std::uint64_t>) override { return false; }
    // Releases go into their own list, so the table does not fix whether the gate comes back
    // before or after the events.
    bool release_delivery_gate(const DeliveryGate& gate) override {
        released.push_back(gate);
        return true;
    }
    bool result_waits_under(std::uint64_t) const override { return false; }
    bool give_back_after_failed_revision(std::uint64_t, const std::string&) override { return false; }
};

// The helper dereferences outcome.agent, so the outcome must be built with an AgentHandBack
// already inside it; fields other than the result keep their defaults.
DeliveryOperationOutcome agent(AgentConversationResult result) {
    DeliveryOperationOutcome outcome{DeliveryOperationKind::AgentConversation, AgentHandBack{}};
    outcome.agent->agent.result = result;
    return outcome;
}

TEST(FinishVoiceDeliveryTest, EveryOutcomeEndsTheTurnItsOwnWay) {
    const VoiceTurnContext turn{7, std::nullopt, "floater", "hello", std::nullopt, DeliveryGate{3, 4, 7}};
    const std::vector<std::string> delivered = {"mark voice_done", "voice.done committed=true text=hello",
                                                "state completed", "hide 7"};
    // A miss still reports voice.done with the text, but has no latency mark, completed state or
    // hide call.
    const std::vector<std::string> missed = {"voice.done committed=false text=hello"};
    const struct {
        const char* name;
        DeliveryOperationOutcome outcome;
        FinishedTurn finished;
        std::vector<std::string> calls;
        // False for staged text, which is shown as pending while the gate stays held, and for a
        // stale outcome, which must leave events and gate untouched.
        bool released;
    } cases[] = {
        {"completed", DeliveryOperationOutcome::completed(), FinishedTurn::Delivered, delivered, true},
        {"agent sent", agent(AgentConversationResult::Sent), FinishedTurn::Delivered, delivered, true},
        {"agent failed", agent(AgentConversationResult::Failed), FinishedTurn::MissedTarget, missed, true},
        {"agent needs a manual send", agent(AgentConversationResult::ManualSendRequired), FinishedTurn::MissedTarget,
         missed, true},
        {"staged",
         DeliveryOperationOutcome::from_staging(StagingOutcome::Staged),
         FinishedTurn::Pending,
         {"pending 7"},
         false},
        {"staged for a manual send",
         DeliveryOperationOutcome::from_staging(StagingOutcome::StagedManualSend),
         FinishedTurn::Pending,
         {"pending 7"},
         false},
        {"stale", DeliveryOperationOutcome::discarded(), FinishedTurn::Stale, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEvents events;
        RecordingDelivery delivery;
        EXPECT_EQ(finish_voice_delivery(c.outcome, turn, events, delivery), c.finished);
        EXPECT_EQ(events.calls, c.calls);
        // Whole lists are compared, so a second release, or the release of a gate other than
        // turn.gate, fails the case.
        EXPECT_EQ(delivery.released, c.released ? std::vector<DeliveryGate>{turn.gate} : std::vector<DeliveryGate>{});
    }
}

}  // namespace
}  // namespace orvane::delivery
