// Where a voice result is handed to delivery and an agent desktop conversation answers, through the
// real pieces: the voice turns (the finish of the endpoint turn, the page's stop and the "voice.stop"
// procedure) and the shortcut flows' voice road, over the real confirmation, target delivery, route
// steps, delivery generation, projection and delivery state. A manual send becomes the pending
// result (never a missed target), its turn told first that it ended undelivered; a sent one is
// delivered; a failure before prefill is kept as a failed result, told the same way; a superseded
// generation ends with no terminal event and gives the turn's holds back; and a result the
// delivery itself staged is reported as not delivered.

#include <gtest/gtest.h>

#include "../voice_input/support.hpp"
#include "composer_wait_double.hpp"
#include "agent_conversation/desktop_route.hpp"
#include "agent_conversation/projection.hpp"
#include "delivery/confirmation.hpp"
#include "shortcut/registry.hpp"
#include "shortcut_flows/voice_core_road.hpp"
#include "state_fixture.hpp"
#include "voice_input/turn_end.hpp"
#include "voice_input/voice_turns.hpp"

namespace orvane::agent_conversation {
namespace {

using delivery::DeliveryOperationKind;
using delivery::FinishedTurn;
using delivery::PendingResultStatus;

class RefusingLauncher final : public platform::AppLauncher {
public:
    Result<void> launch_desktop_id(const std::string&) override { return fail("no handler"); }
    Result<void> open_uri(const std::string&, const std::set<std::string>&) override {
        return fail("no application handles the link");
    }
    Result<void> open_folder(const std::filesystem::path&) override { return fail("no application opens folders"); }
};

class QuietSignals final : public delivery::DeliverySignals {
public:
    std::vector<std::string> delivered;
    void signal_voice_target_delivery(delivery::DeliveryState&, const std::string& text, std::uint64_t) override {
        delivered.push_back(text);
    }
    void post_keyboard_status_light_update(std::uint64_t) override {}
};

// One program's worth of the pieces between a call site and the pending result.
struct Desk {
    delivery::testing::StateFixture f;
    shortcut::ShortcutRegistry registry;
    shortcut::ScriptedComposerProbe probe;
    std::optional<std::string> composer_unready;
    std::function<void()> at_composer;  // what happens while the composer is awaited
    std::vector<std::string> keys;
    std::shared_ptr<AgentDeliveryGeneration> generations = std::make_shared<AgentDeliveryGeneration>(
        std::make_shared<shortcut::AgentComposerDelivery>(), [this](std::optional<std::uint64_t> expected) {
            const bool absent = !f.layers.registered();
            return std::pair<bool, std::uint64_t>{absent ? !expected : expected == f.layers.revision(),
                                                  absent ? f.layers.revision() : *expected};
        });
    std::shared_ptr<AgentDesktopConversation> steps =
        std::make_shared<AgentDesktopConversation>(AgentDesktopConversation::Parts{
            .generations = generations,
            .release_layer =
                [this](std::optional<std::uint64_t> expected) {
                    return f.layers.update_voice_result_keyboard_layer(expected);
                },
            .composer = std::make_shared<doubles::ComposerWaitDouble>(
                [this] {
                    if (at_composer) at_composer();
                },
                [this] { return composer_unready; }),
            .enter_on_main_thread =
                [this](const shortcut::AgentComposerEnter& given) {
                    // The delivery state's layers stand for the registry here (the route's own tests
                    // check Enter against a real registry), whose revision the Enter step is given.
                    if (!f.layers.voice_result_layer_absent_at_revision(given.voice_result_revision))
                        return Result<void>(fail("voice-result keyboard fallback ownership changed before Enter"));
                    shortcut::AgentComposerEnter enter = given;
                    enter.voice_result_revision = registry.voice_result_revision();
                    enter.press_enter = [this]() -> Result<void> {
                        keys.push_back("Enter");
                        return {};
                    };
                    return shortcut::run_agent_composer_enter(
                        *generations->record(), registry, [](const shortcut::GlobalHotkey&) { return false; }, probe,
                        enter);
                },
            .pause = [](std::chrono::milliseconds) {},
        });
    platform::fakes::FakeAppLauncher launcher;
    RefusingLauncher refusing;
    bool links_open = true;
    std::unique_ptr<delivery::TargetDeliveryBackend> backend;
    QuietSignals signals;
    std::unique_ptr<delivery::DeliveryConfirmation> confirmation;
    voice_input::testing::Harness voice;
    std::shared_ptr<voice_input::VoiceTurns> turns;

    void assemble() {
        backend = std::make_unique<delivery::TargetDeliveryBackend>(
            nullptr, delivery::TargetDeliveryParts{
                         .agent = steps.get(),
                         .launcher = links_open ? static_cast<platform::AppLauncher*>(&launcher) : &refusing});
        ProjectionParts parts{&f.state, generations.get(),
                              [this](std::uint64_t revision, std::optional<std::uint64_t> layer) {
                                  return confirmation->complete_pending_delivery(revision, layer);
                              },
                              &signals};
        confirmation = std::make_unique<delivery::DeliveryConfirmation>(
            f.state, *backend, signals,
            [parts](const delivery::DeliveryOperationOutcome& outcome,
                    const delivery::AgentDeliveryTerminal& terminal) {
                return project_agent_conversation_outcome(outcome, parts, terminal);
            });
        turns = std::make_shared<voice_input::VoiceTurns>(
            std::shared_ptr<const voice_input::VoiceApp>(std::shared_ptr<void>(), &voice.app),
            std::make_shared<voice_input::TurnEnd>(voice_input::TurnEnd::Parts{
                .state = std::shared_ptr<delivery::DeliveryState>(std::shared_ptr<void>(), &f.state),
                .confirmation =
                    std::shared_ptr<delivery::DeliveryConfirmation>(std::shared_ptr<void>(), confirmation.get()),
                .events = voice.app.events,
                .latency = voice.app.latency,
                .clock = voice.app.clock,
            }));
    }

    // A stopped turn whose lease names the codex conversation as its target: the lease taken
    // out of the slot, as the voice session's stop takes it, and the gate with its new revision.
    std::pair<delivery::DeliveryGate, std::shared_ptr<delivery::ActiveTargetLease>> stopped_turn() {
        f.surface.show(5);
        f.voice_process.set_active(9);
        delivery::ActiveTargetLease lease;
        lease.agent_conversation_target = "codex";
        const auto held =
            f.state.hand_target_lease_to_voice_surface(std::move(lease), delivery::DeliveryGate{9, std::nullopt, 5});
        EXPECT_TRUE(held);
        auto taken = f.state.take_active_target_lease(*held);
        EXPECT_TRUE(taken.lease);
        return {taken.gate, taken.lease};
    }

    // The stopped turn delivered by the shortcut flows' voice road; `finished` gets, for each
    // terminal callback, whether the outcome was a completed delivery.
    auto deliver_through_the_flows_road(std::vector<bool>& finished) {
        shortcut_flows::VoiceCoreRoad road(
            turns, f.state,
            [this, &finished](const delivery::DeliveryOperationOutcome& outcome,
                              const shortcut_flows::StoppedVoiceTurn&, const shortcut::VoiceShortcutTarget&) {
                finished.push_back(outcome.kind == DeliveryOperationKind::Completed);
                pending_when_finished.push_back(f.state.pending_result().has_value());
            },
            nullptr, nullptr, nullptr);
        auto [gate, lease] = stopped_turn();
        shortcut_flows::StoppedVoiceTurn turn{gate, 5, "fix the failing test", "floater", std::move(lease)};
        return voice.run(road.deliver_voice_result(std::move(turn), {}));
    }

    // For each terminal callback of the flows' road: whether a pending result was staged by then.
    std::vector<bool> pending_when_finished;

    std::vector<bool> voice_done() {
        std::vector<bool> out;
        for (const auto& sent : voice.sink->sent())
            if (sent.event.method == "voice.done")
                out.push_back(voice_input::testing::params(sent.event).value("committed_to_target", false));
        return out;
    }
};

struct Case {
    const char* name;
    std::function<void(Desk&)> script;           // before the delivery
    std::function<void(Desk&)> before_finish;    // between the delivery and the call site's finish
    FinishedTurn finished;                       // what the voice turns' finish reports
    std::vector<bool> voice_done;                // "voice.done" committed flags
    std::optional<PendingResultStatus> pending;  // the pending result afterwards
    bool generation_held;
    bool signalled = false;  // the voice target and the status light heard of the sent text
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"a composer that asks for a manual send",
         [](Desk& d) { d.composer_unready = "unsupported"; },
         nullptr,
         FinishedTurn::Pending,
         {false},
         PendingResultStatus::ManualSendRequired,
         false},
        {"a verified composer: delivered", nullptr, nullptr, FinishedTurn::Delivered, {true}, std::nullopt, true, true},
        {"no handler for the link: failed before prefill",
         [](Desk& d) { d.links_open = false; },
         nullptr,
         FinishedTurn::Pending,
         {false},
         PendingResultStatus::DeliveryFailed,
         false},
        {"a newer delivery took the generation",
         [](Desk& d) { d.composer_unready = "unsupported"; },
         [](Desk& d) { ASSERT_TRUE(d.generations->begin_agent_delivery_generation(std::nullopt)); },
         FinishedTurn::Stale,
         {},
         std::nullopt,
         true},
        {"the keyboard fallback changed owner before the projection",
         [](Desk& d) { d.composer_unready = "unsupported"; },
         [](Desk& d) { d.f.layers.bump_revision(); },
         FinishedTurn::Stale,
         {},
         std::nullopt,
         false},
        {"a gesture while the result is staged completes it at once",
         [](Desk& d) { d.composer_unready = "unsupported"; },
         [](Desk& d) {
             d.f.surface.set_inside_lock([&d] { EXPECT_TRUE(d.generations->settle_agent_delivery_generation()); });
         },
         FinishedTurn::Stale,
         {false},
         std::nullopt,
         false},
    };
    return all;
}

// The voice turns' finish, once with the turn end's own events ("voice.done") and once announced by
// its caller, as the endpoint's turn announces its end ("voice.done", then "completed"): an agent
// result that was not sent ends its turn as not delivered before it waits as the pending result.
TEST(AgentOutcomeAtTheCallSites, TheVoiceTurnsFinishProjectsAnAgentResultInsteadOfMissingItsTarget) {
    for (const bool announced_by_caller : {false, true}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.name) + (announced_by_caller ? ", announced by the caller" : ""));
            Desk d;
            if (c.script) c.script(d);
            d.assemble();
            auto [gate, lease] = d.stopped_turn();
            auto delivered =
                d.voice.run(d.turns->deliver_endpoint_turn(gate, "fix the failing test", "floater", std::move(lease)));
            ASSERT_TRUE(delivered) << delivered.error();
            ASSERT_EQ(delivered->kind, DeliveryOperationKind::AgentConversation);
            if (c.before_finish) c.before_finish(d);
            const delivery::VoiceTurnContext turn{5, "page-1", "floater", "fix the failing test", std::nullopt, gate};
            std::vector<bool> announced;
            std::vector<bool> staged_by_then;
            if (announced_by_caller) {
                voice_input::TurnEnd end({
                    .state = std::shared_ptr<delivery::DeliveryState>(std::shared_ptr<void>(), &d.f.state),
                    .confirmation =
                        std::shared_ptr<delivery::DeliveryConfirmation>(std::shared_ptr<void>(), d.confirmation.get()),
                    .events = d.voice.app.events,
                    .latency = d.voice.app.latency,
                    .clock = d.voice.app.clock,
                });
                EXPECT_EQ(end.finish(*delivered, turn,
                                     [&](bool committed) {
                                         announced.push_back(committed);
                                         staged_by_then.push_back(d.f.state.pending_result().has_value());
                                     }),
                          c.finished);
                EXPECT_EQ(announced, c.voice_done);
                EXPECT_TRUE(d.voice_done().empty()) << "the announcement takes the place of the turn end's events";
                for (std::size_t i = 0; i < announced.size(); ++i) {
                    if (!announced[i]) {
                        EXPECT_FALSE(staged_by_then[i]) << "told before the result is staged";
                    }
                }
            } else {
                EXPECT_EQ(d.turns->finish(*delivered, turn), c.finished);
                EXPECT_EQ(d.voice_done(), c.voice_done);
            }
            const auto pending = d.f.state.pending_result();
            EXPECT_EQ(pending ? std::optional(pending->status) : std::nullopt, c.pending);
            if (pending) {
                EXPECT_EQ(pending->text, "fix the failing test");
                EXPECT_EQ(pending->agent_conversation_target, "codex");
                EXPECT_EQ(d.f.events("manual-delivery-ready").size(), 1u);
            }
            EXPECT_EQ(d.generations->agent_delivery_generation_held(), c.generation_held);
            EXPECT_TRUE(d.keys.empty() == (c.finished != FinishedTurn::Delivered)) << "Enter only when delivered";
            EXPECT_EQ(d.signals.delivered,
                      c.signalled ? std::vector<std::string>{"fix the failing test"} : std::vector<std::string>{});
            // Whatever became of the result, the turn's temporary Voice shortcuts went back.
            const auto released = d.f.layers.released_voice_processes();
            EXPECT_NE(std::find(released.begin(), released.end(), 9u), released.end());
        }
    }
}

TEST(AgentOutcomeAtTheCallSites, TheFlowsVoiceRoadReportsOnlyTerminalOutcomesToItsFinish) {
    for (const Case& c : cases()) {
        if (c.before_finish) continue;  // the road delivers and finishes in one step
        SCOPED_TRACE(c.name);
        Desk d;
        if (c.script) c.script(d);
        d.assemble();
        std::vector<bool> finished;
        const auto result = d.deliver_through_the_flows_road(finished);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_FALSE(result.cancelled_without_terminal_event);
        EXPECT_EQ(finished, c.voice_done) << "an agent result produced just now ends its turn as not delivered";
        // A turn that ends undelivered is told so before its result is staged.
        for (std::size_t i = 0; i < finished.size(); ++i) {
            if (!finished[i]) {
                EXPECT_FALSE(d.pending_when_finished[i]);
            }
        }
        const auto pending = d.f.state.pending_result();
        EXPECT_EQ(pending ? std::optional(pending->status) : std::nullopt, c.pending);
        EXPECT_EQ(d.signals.delivered,
                  c.signalled ? std::vector<std::string>{"fix the failing test"} : std::vector<std::string>{});
    }
}

TEST(AgentOutcomeAtTheCallSites, AGestureDuringTheRouteLeavesTheFlowsRoadWithNoTerminalEvent) {
    Desk d;
    d.at_composer = [&d] { (void)d.generations->settle_agent_delivery_generation(); };
    d.assemble();
    std::vector<bool> finished;
    const auto result = d.deliver_through_the_flows_road(finished);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.cancelled_without_terminal_event);
    EXPECT_TRUE(finished.empty());
    EXPECT_FALSE(d.f.state.pending_result());
    EXPECT_TRUE(d.keys.empty());
}

TEST(AgentOutcomeAtTheCallSites, AResultTheDeliveryStagedForCopyIsReportedAsNotDelivered) {
    Desk d;
    d.assemble();
    const auto gate = d.f.start_turn(5, 9);
    delivery::StagedResult staged = delivery::testing::StateFixture::result("kept");
    ASSERT_EQ(
        d.f.state.stage_pending_voice_result(std::move(staged), delivery::VoiceInputDone::Skip,
                                             delivery::ClipboardCopy::Copy, PendingResultStatus::DeliveryFailed, gate),
        delivery::StagingOutcome::Staged);
    std::vector<bool> terminal;
    const auto settled = d.confirmation->project_agent_delivery_outcome(
        delivery::DeliveryOperationOutcome::from_staging(delivery::StagingOutcome::Staged),
        [&terminal](bool sent) { terminal.push_back(sent); });
    EXPECT_EQ(settled.kind, DeliveryOperationKind::Staged);
    EXPECT_EQ(terminal, std::vector<bool>{false});
    terminal.clear();
    EXPECT_EQ(d.confirmation
                  ->project_agent_delivery_outcome(delivery::DeliveryOperationOutcome::discarded(),
                                                   [&terminal](bool sent) { terminal.push_back(sent); })
                  .kind,
              DeliveryOperationKind::Discarded);
    EXPECT_TRUE(terminal.empty()) << "no terminal event";
}

}  // namespace
}  // namespace orvane::agent_conversation
