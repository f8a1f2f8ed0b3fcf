// The one agent delivery generation: its transitions, and settle and claim from many threads.

#include <gtest/gtest.h>

#include <thread>

#include "agent_conversation/generation.hpp"

namespace orvane::agent_conversation {
namespace {

// Exercises the single delivery slot and its numbering: a begin makes a generation active,
// finalizing makes it pending, a claim gives it to one projector, and finish reports how the
// projection ended. A settle stands for a user gesture: it empties the slot before a claim, but is
// merely remembered after one. Each test builds a fresh slot, so its first generation is number 1.
// The fixture's callback plays the voice-result layer and decides whether the revision a begin
// expects is still current.
struct Slot {
    std::optional<std::uint64_t> layer;  // the voice-result layer's revision, none when absent
    std::shared_ptr<AgentDeliveryGeneration> g = std::make_shared<AgentDeliveryGeneration>(
        std::make_shared<shortcut::AgentComposerDelivery>(), [this](std::optional<std::uint64_t> expected) {
            // With a layer present the expected revision has to equal it: layer 9 and expected 9
            // give {true, 9}.
            if (layer) return std::pair<bool, std::uint64_t>{expected == layer, *expected};
            // Without a layer only a begin that expects none is accepted, at revision 40;
            // expecting 7 gives {false, 40} and is refused.
            return std::pair<bool, std::uint64_t>{!expected, 40};
        });
};

TEST(AgentDeliveryGeneration, NumbersBeginAtOneAndARefusedBeginStillTakesOne) {
    Slot s;
    auto first = s.g->begin_agent_delivery_generation(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::pair<std::uint64_t, std::uint64_t>{1, 40}));
    // Both steps are needed to block a new begin: a claim is accepted only from finalize pending,
    // and it is the claimed state that refuses the begin below.
    ASSERT_TRUE(s.g->begin_finalizing_agent_delivery_generation(1));
    ASSERT_TRUE(s.g->claim_agent_delivery_projection(1));
    auto refused = s.g->begin_agent_delivery_generation(std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kGenerationFinalizing);
    // No gesture came during the projection, so finish empties the slot itself. The next begin can
    // then fail only on the layer revision.
    EXPECT_EQ(s.g->finish_agent_delivery_projection(1), ProjectionFinish::Cleared);
    auto mismatch = s.g->begin_agent_delivery_generation(7);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "voice-result keyboard fallback ownership changed before delivery");
    auto next = s.g->begin_agent_delivery_generation(std::nullopt);
    ASSERT_TRUE(next);
    // Number 2 went to the begin refused while finalizing and 3 to the one with the wrong
    // revision, so a number is never reused, even after a refusal.
    EXPECT_EQ(next->first, 4u) << "the refused begins used up 2 and 3";
    s.layer = 9;
    auto registered = s.g->begin_agent_delivery_generation(9);
    ASSERT_TRUE(registered);
    EXPECT_EQ(*registered, (std::pair<std::uint64_t, std::uint64_t>{5, 9}));
    EXPECT_FALSE(s.g->is_agent_delivery_generation_active(4)) << "a newer begin replaced the older delivery";
    // The action itself would succeed, so the error can come only from the check that generation 4
    // is still active.
    auto older = s.g->with_active_agent_delivery_generation(4, [] { return std::expected<void, std::string>{}; });
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(), shortcut::kAgentComposerGenerationInactive);
}

TEST(AgentDeliveryGeneration, EachOperationMovesOnlyItsOwnGenerationThroughThePhases) {
    struct Case {
        // The steps address generation 1 by number, which holds because each case begins once on a
        // fresh slot.
        const char* name;
        std::function<void(AgentDeliveryGeneration&)> steps;
        bool held, active;
        std::optional<bool> settle;  // what a settle then answers
        bool held_after_settle;
    };
    // Settle answers true in the finalizing case alone, where the slot also survives it. From
    // active or finalize pending it answers false and empties the slot; on an empty slot it
    // answers false and changes nothing.
    const std::vector<Case> cases = {
        {"active", [](AgentDeliveryGeneration&) {}, true, true, false, false},
        {"finalize pending",
         [](AgentDeliveryGeneration& g) {
             EXPECT_TRUE(g.begin_finalizing_agent_delivery_generation(1));
             EXPECT_TRUE(g.begin_finalizing_agent_delivery_generation(1)) << "twice is still pending";
         },
         true, false, false, false},
        {"finalizing",
         [](AgentDeliveryGeneration& g) {
             g.begin_finalizing_agent_delivery_generation(1);
             EXPECT_TRUE(g.claim_agent_delivery_projection(1));
             EXPECT_FALSE(g.begin_finalizing_agent_delivery_generation(1));
             // The clear has to leave a claimed generation alone, because the projector still has
             // to finish it; the last case shows the same call emptying an active slot.
             g.record()->clear_agent_delivery_generation_unless_finalizing();
         },
         true, false, true, true},
        {"an end of another number",
         [](AgentDeliveryGeneration& g) {
             // The slot holds number 1, so an end for 2 is ignored and a late end from another
             // delivery cannot cancel this one.
             g.end_agent_delivery_generation(2);
             EXPECT_FALSE(g.claim_agent_delivery_projection(1)) << "claim needs finalize pending";
         },
         true, true, false, false},
        {"ended", [](AgentDeliveryGeneration& g) { g.end_agent_delivery_generation(1); }, false, false, false, false},
        {"cleared unless finalizing",
         [](AgentDeliveryGeneration& g) { g.record()->clear_agent_delivery_generation_unless_finalizing(); }, false,
         false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slot s;
        ASSERT_TRUE(s.g->begin_agent_delivery_generation(std::nullopt));
        c.steps(*s.g);
        // Held and active are read before the settle, which may empty the slot and so change both.
        EXPECT_EQ(s.g->agent_delivery_generation_held(), c.held);
        EXPECT_EQ(s.g->is_agent_delivery_generation_active(1), c.active);
        EXPECT_EQ(s.g->settle_agent_delivery_generation(), c.settle.value_or(false));
        EXPECT_EQ(s.g->agent_delivery_generation_held(), c.held_after_settle);
    }
}

TEST(AgentDeliveryGeneration, AGestureDuringAProjectionIsHeldUntilTheProjectorCompletesIt) {
    Slot s;
    ASSERT_TRUE(s.g->begin_agent_delivery_generation(std::nullopt));
    s.g->begin_finalizing_agent_delivery_generation(1);
    ASSERT_TRUE(s.g->claim_agent_delivery_projection(1));
    EXPECT_TRUE(s.g->settle_agent_delivery_generation());
    EXPECT_TRUE(s.g->settle_agent_delivery_generation()) << "every gesture during it is spent";
    // Interrupted leaves the slot held, unlike Cleared, so the projector has to release it with
    // the explicit clear below. Until then the generation still counts as held.
    EXPECT_EQ(s.g->finish_agent_delivery_projection(1), ProjectionFinish::Interrupted);
    EXPECT_TRUE(s.g->agent_delivery_generation_held());
    s.g->clear_finalizing_agent_delivery_generation(1);
    EXPECT_FALSE(s.g->agent_delivery_generation_held());
    EXPECT_EQ(s.g->finish_agent_delivery_projection(1), ProjectionFinish::NotHeld);
}

TEST(AgentDeliveryGeneration, SettleAndClaimFromEightThreadsLeaveOneConsistentOutcome) {
    // The order of the threads differs from run to run, so the race is repeated 50 times on a
    // fresh slot.
    for (int round = 0; round < 50; ++round) {
        Slot s;
        ASSERT_TRUE(s.g->begin_agent_delivery_generation(std::nullopt));
        s.g->begin_finalizing_agent_delivery_generation(1);
        std::atomic<int> claims{0}, spent{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                // Four even threads try to claim and four odd ones settle. Claims counts
                // successful claims, spent counts settles that met a claimed generation.
                if (i % 2 == 0) {
                    if (s.g->claim_agent_delivery_projection(1)) ++claims;
                } else if (s.g->settle_agent_delivery_generation()) {
                    ++spent;
                }
            });
        }
        // All threads have to be joined before finish is called, or a late settle could change the
        // outcome being checked.
        for (auto& t : threads) t.join();
        ASSERT_LE(claims.load(), 1);
        const ProjectionFinish finish = s.g->finish_agent_delivery_projection(1);
        if (claims == 0) {
            // A settle came first and emptied the slot: nothing to project.
            EXPECT_EQ(finish, ProjectionFinish::NotHeld);
            // A settle that empties a pending slot answers false, and so do the later ones that
            // find it empty, so none is counted.
            EXPECT_EQ(spent.load(), 0);
        } else {
            // The claim came first; a settle after it was spent on the projection.
            EXPECT_EQ(finish, spent > 0 ? ProjectionFinish::Interrupted : ProjectionFinish::Cleared);
        }
    }
}

}  // namespace
}  // namespace orvane::agent_conversation
