/*
 * Checks how numbered generations decide which turn owns the voice surface, and that work for an
 * older turn is dropped. A claim or reservation draws the next number and makes it current, and a
 * number is never drawn again, even after a rollback or a refused claim. Events and floater
 * requests carry a number and pass through outlets that the tests replace with recorders. Other
 * tests cover the order of releasing shortcuts and hiding, and the hide that is held back after an
 * empty result. One test races claims, reservations and guarded steps from several threads.
 */
#include "pet_floating/surface_generations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "platform/testing/log_capture.hpp"

namespace orvane::pet_floating {
namespace {

using ::testing::ElementsAre;

// Records event names in the order they are emitted. The outlet captures `this`, so the object
// must stay in place and outlive the surface that uses it; the test declares it first for that
// reason.
struct EmittedEvents {
    std::vector<std::string> names;
    VoiceSurfaceOutlets outlets() {
        return {.emit_window_event = [this](std::string_view name, const std::string&) { names.emplace_back(name); },
                .post_floater_show = {},
                .post_floater_hide = {}};
    }
};

// Before the first claim nothing is current, so even number 1 is refused and its step does not
// run. The refused owner claim draws 3 and leaves 2 current. The next draws 4, not 3 again, and
// its callback is handed that number before the claim is settled.
TEST(VoiceSurfaceGenerations, ClaimsCountFromOneAndAFailedOwnerClaimSpendsItsNumber) {
    VoiceSurfaceGenerations surface;
    EXPECT_FALSE(surface.is_current(1));
    EXPECT_FALSE(surface.run_if_current(1, [] { FAIL() << "stale step ran"; }));
    EXPECT_EQ(surface.claim(), 1u);
    EXPECT_EQ(surface.claim(), 2u);
    const auto refused = surface.claim_for_voice_process([](std::uint64_t) { return false; });
    EXPECT_FALSE(refused.claimed);
    EXPECT_EQ(refused.generation, 3u);
    EXPECT_EQ(surface.current(), 2u) << "a refused owner claim puts the state back";
    const auto taken = surface.claim_for_voice_process([](std::uint64_t drawn) { return drawn == 4; });
    EXPECT_TRUE(taken.claimed);
    EXPECT_EQ(surface.current(), 4u);
}

// Each row: what happens to a reservation B after claim A, and what is current at the end.
struct ReservationCase {
    const char* name;
    bool claim_before;   // A claimed before B is reserved
    bool claim_between;  // C claimed after B
    bool commit;         // B committed (else destroyed)
    // Empty when no generation is current, as after the very first reservation is rolled back.
    std::optional<std::uint64_t> expected_current;
    // Compared in rows that commit; in the others it has no effect.
    bool expected_commit_result;
    bool rollback_logged;
};

class ReservationTable : public ::testing::TestWithParam<ReservationCase> {};

TEST_P(ReservationTable, EndsAsTheTableSays) {
    const auto& row = GetParam();
    testing_support::LogCapture logs(log::Level::debug);
    VoiceSurfaceGenerations surface;
    if (row.claim_before) {
        ASSERT_EQ(surface.claim(), 1u);
    }
    bool committed = false;
    {
        // The inner block matters: a guard that was not committed rolls back in its destructor, so
        // the state has to be read after the block ends.
        auto guard = surface.begin();
        if (row.claim_between) (void)surface.claim();
        // Commit is called on an rvalue, which marks the guard as used up.
        if (row.commit) committed = std::move(guard).commit();
    }
    EXPECT_EQ(surface.current(), row.expected_current);
    if (row.commit) {
        EXPECT_EQ(committed, row.expected_commit_result);
    }
    EXPECT_EQ(!logs.starting_with("[VoiceSurface] Rolled back uncommitted generation=").empty(), row.rollback_logged);
}

// In the first row A is 1 and B is 2, and destroying B makes 1 current again. With C claimed as 3
// in between, destroying B changes nothing and logs nothing, and committing B returns false; 3
// stays current both times. Without A, B is number 1 and its rollback leaves no current
// generation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReservationTable,
    ::testing::Values(ReservationCase{"rolled_back_to_earlier", true, false, false, 1, false, true},
                      ReservationCase{"newer_claim_keeps_surface", true, true, false, 3, false, false},
                      ReservationCase{"commit_after_newer_claim", true, true, true, 3, false, false},
                      ReservationCase{"first_reservation_rolled_back", false, false, false, std::nullopt, false, true},
                      ReservationCase{"committed_stays", false, false, true, 1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Four claims make 4 current, so its event goes out. The fifth claim makes 4 stale: the emit
// returns false and the recorded names do not grow.
TEST(VoiceSurfaceGenerations, AnEventOfAnOlderGenerationNeverReachesThePages) {
    EmittedEvents events;
    VoiceSurfaceGenerations surface(events.outlets());
    for (int i = 0; i < 4; ++i) (void)surface.claim();
    EXPECT_TRUE(surface.emit_voice_surface_event_if_current(4, {"voice-input-done", "{}"}));
    (void)surface.claim();
    EXPECT_FALSE(surface.emit_voice_surface_event_if_current(4, {"voice-input-error", "{}"}));
    EXPECT_THAT(events.names, ElementsAre("voice-input-done"));
}

// The reservation remembers 1 as the generation before it and goes back to that. The second one
// draws 3, since 2 is spent, and the generation begun after it is 4. Rolling back 3 is then
// refused, because it would take the surface from the newer turn.
TEST(VoiceSurfaceGenerations, TheSeamsReservationRollsBackOnlyWhileItIsCurrent) {
    VoiceSurfaceGenerations surface;
    (void)surface.begin_generation();
    const auto reservation = surface.reserve_generation();
    EXPECT_EQ(reservation.previous, 1u);
    EXPECT_TRUE(surface.roll_back_generation(reservation));
    EXPECT_EQ(surface.current_generation(), 1u);
    const auto second = surface.reserve_generation();
    (void)surface.begin_generation();
    EXPECT_FALSE(surface.roll_back_generation(second));
    EXPECT_EQ(surface.current_generation(), 4u);
}

// Claims, reservations and guarded steps raced from 8 threads: numbers never repeat, none is
// skipped, and the counter ends one past the last number handed out.
TEST(VoiceSurfaceGenerations, ClaimsRacedFromEightThreadsStayUniqueAndStepsStayScoped) {
    VoiceSurfaceGenerations surface;
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // Sized before the threads start, so each thread appends to its own inner vector and no lock
    // is needed.
    std::vector<std::vector<std::uint64_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                std::uint64_t g = 0;
                switch (i % 3) {
                    case 0: g = surface.claim(); break;
                    case 1: {
                        auto guard = surface.begin();
                        g = guard.generation();
                        // Even rounds commit, such as i = 4. Odd ones, such as i = 1, roll back
                        // when the guard leaves this case, so both endings are raced.
                        if (i % 2 == 0) (void)std::move(guard).commit();
                        break;
                    }
                    // Odd numbers are refused, yet the result still carries the number drawn, so
                    // refused claims count in the totals below.
                    default: g = surface.claim_for_voice_process([](std::uint64_t d) { return d % 2 == 0; }).generation;
                }
                drawn[t].push_back(g);
                (void)surface.with_current(g, [] { return true; });
            }
        });
    }
    // Joining first makes it valid to read the threads' vectors without a lock.
    for (auto& th : threads) th.join();
    std::set<std::uint64_t> all;
    std::size_t count = 0;
    for (const auto& v : drawn) {
        all.insert(v.begin(), v.end());
        count += v.size();
    }
    // 8 threads of 2000 rounds draw 16000 numbers. No repeats, a smallest of 1 and a largest equal
    // to the count together prove there is no gap, and the next number is then 16001.
    EXPECT_EQ(all.size(), count) << "a generation number was handed out twice";
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), count);
    EXPECT_EQ(surface.next_number_for_test(), count + 1);
}

TEST(VoiceSurfaceGenerations, GenerationScopedFloaterRequestsArePostedAndRetestedWhereTheyRun) {
    std::vector<std::function<void()>> posted;
    std::vector<std::string> done;
    // The outlet has to name the surface before it is constructed, so it goes through this
    // pointer, which is set before any task runs.
    VoiceSurfaceGenerations* self = nullptr;
    VoiceSurfaceGenerations surface(
        {.emit_window_event = {},
         .post_floater_show =
             [&](std::uint64_t g) {
                 // The request is queued instead of run, as a post to another thread would be. Its
                 // g is copied, because the parameter is gone by the time the task runs.
                 posted.push_back([&, g] { self->show_floater_if_current(g, [&] { done.push_back("show"); }); });
             },
         .post_floater_hide = {}});
    self = &surface;
    const auto three = surface.claim();
    surface.show_floater_for_generation(three);
    (void)surface.claim();  // the show for the older generation was posted before this claim
    // The claim made after posting has taken over, so the test inside show_floater_if_current has
    // to stop the step.
    for (auto& task : posted) task();
    EXPECT_TRUE(done.empty()) << "a stale show must be dropped when it runs";
}

// A hide gives back the interaction's temporary Voice shortcuts first, and stays undone when they
// cannot be given back: the floater keeps showing what still holds Enter and Escape.
TEST(VoiceSurfaceGenerations, AHideReleasesTheShortcutsFirstAndRefusesWhenTheyStay) {
    // A release result of false means there was nothing to give back and does not block the hide;
    // an error does. Sharing one list between both outlets lets the expected calls check their
    // order as well.
    const struct {
        const char* name;
        Result<bool> released;
        std::vector<std::string> calls;
        bool refused;
    } cases[] = {
        {"a voice process owned it", true, {"release 3", "hide 3"}, false},
        {"nothing owned it", false, {"release 3", "hide 3"}, false},
        {"the release failed", fail("Escape is still registered"), {"release 3"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LogCapture logs(log::Level::info);
        std::vector<std::string> calls;
        VoiceSurfaceGenerations surface(
            {.emit_window_event = {},
             .post_floater_show = {},
             .post_floater_hide = [&](std::uint64_t g) { calls.push_back("hide " + std::to_string(g)); },
             .release_voice_shortcut_ownership =
                 [&](std::uint64_t g) {
                     calls.push_back("release " + std::to_string(g));
                     return c.released;
                 }});
        // No claim was made on this surface, so a hide request reaches the outlets without
        // generation 3 being current.
        surface.hide_floater_for_generation(3);
        EXPECT_EQ(calls, c.calls);
        const auto refusals = logs.starting_with(
            "[Dorvik] Refusing to hide Voice surface before temporary shortcuts are released surface_generation=3: "
            "Escape is still registered");
        // The searched text ends with the release's own error, so a refusal must say why.
        EXPECT_EQ(refusals.size(), c.refused ? 1u : 0u);
    }
}

// A turn that ends with nothing recognised keeps its floater, which says so until the page lets it
// go: the turn's own hide right after that end is not carried out, a later one is. An end that is
// no empty result, a later event of the turn, a cancel's empty end after its hide, or a newer turn
// leaves every hide as it was.
TEST(VoiceSurfaceGenerations, AnEmptyEndKeepsTheFloaterForThePageToLetGo) {
    using Event = shortcut::AppEvent;
    // The payload carries the generation as a string, and an empty `text` is what marks the end as
    // having no result.
    const Event done_empty{"voice-input-done",
                           R"({"committedToTarget":false,"sourceWindow":"floater","surfaceGeneration":"1","text":""})"};
    // Text made of spaces alone counts as empty, just as "" does.
    const Event done_spaces{
        "voice-input-done",
        R"({"committedToTarget":false,"sourceWindow":"floater","surfaceGeneration":"1","text":"  "})"};
    const Event done_words{
        "voice-input-done",
        R"({"committedToTarget":true,"sourceWindow":"floater","surfaceGeneration":"1","text":"hi"})"};
    // This event carries no text or generation at all, so its name alone has to mark the empty
    // end.
    const Event no_result{"voice-input-no-result", "null"};
    const Event waiting{"manual-delivery-ready", R"({"confirmable":true,"surfaceGeneration":"1","text":"kept"})"};
    enum class Step { emit, hide, claim };
    struct Case {
        const char* name;
        // The event half of a pair is read for emit steps; hide and claim steps leave it empty.
        std::vector<std::pair<Step, Event>> steps;
        std::vector<std::string> hides;
    };
    // In the first case the first hide is swallowed and the second goes through, leaving one "hide
    // 1" from two requests. In the cancel case the hide comes before the empty end, so there is
    // nothing yet to hold it back.
    const Case cases[] = {
        {"an empty final text", {{Step::emit, done_empty}, {Step::hide, {}}, {Step::hide, {}}}, {"hide 1"}},
        {"a final text of spaces", {{Step::emit, done_spaces}, {Step::hide, {}}}, {}},
        {"no result", {{Step::emit, no_result}, {Step::hide, {}}}, {}},
        {"words delivered", {{Step::emit, done_words}, {Step::hide, {}}}, {"hide 1"}},
        {"the result shown again after the empty end",
         {{Step::emit, done_empty}, {Step::emit, waiting}, {Step::hide, {}}},
         {"hide 1"}},
        {"a cancel: hidden, then its empty end", {{Step::hide, {}}, {Step::emit, done_empty}}, {"hide 1"}},
        {"a newer turn after the empty end",
         {{Step::emit, done_empty}, {Step::claim, {}}, {Step::hide, {}}},
         {"hide 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> hides;
        VoiceSurfaceGenerations surface(
            {.emit_window_event = {}, .post_floater_show = {}, .post_floater_hide = [&](std::uint64_t g) {
                 hides.push_back("hide " + std::to_string(g));
             }});
        ASSERT_EQ(surface.claim(), 1u);
        // Steps act on generation 1 throughout. The claim step reserves 2 and at once rolls back
        // to 1, so the later hide is for a current generation, and its going through shows that
        // the newer turn ended the hold.
        for (const auto& [step, event] : c.steps) {
            if (step == Step::emit) {
                EXPECT_TRUE(surface.emit_voice_surface_event_if_current(1, event));
            }
            if (step == Step::hide) surface.hide_floater_for_generation(1);
            // The newer turn's claim is made current again, as a rolled-back reservation would.
            if (step == Step::claim) surface.roll_back_generation({surface.reserve_generation().generation, 1});
        }
        EXPECT_EQ(hides, c.hides);
    }
}

}  // namespace
}  // namespace orvane::pet_floating
