// The program's one hook forwarding object: locations to the session locations, the pet's and the
// companion feed's members to the pet part, each unchanged.

#include "session_location/hook_targets.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "agent_runtime/observed_sessions.hpp"
#include "session_location/session_locations.hpp"

namespace orvane::session_location {
namespace {

using quor::core::HookSessionSnapshot;
constexpr auto kPrompt = quor::core::HookEventType::user_prompt_submit;

// Records what reaches the pet part.
class RecordingPet final : public session_store::HookForwardTargets {
public:
    // One line per call, in the order the calls arrive, so a comparison with the whole vector
    // checks order and count as well as content.
    std::vector<std::string> heard;
    bool pet_enabled() override {
        heard.push_back("pet_enabled");
        return true;
    }
    void push_companion_feed_item(const nlohmann::json& item) override { heard.push_back("feed " + item.dump()); }
    void bind_session_location(const HookSessionSnapshot& snapshot, quor::core::HookEventType event) override {
        heard.push_back("bind " + snapshot.key + " " + std::string(quor::core::hook_event_debug_name(event)));
    }
    void record_pet_state(const std::string& provider, const std::string& session_id, std::string_view state,
                          const std::optional<std::string>& user, const std::optional<std::string>&) override {
        // A missing user text is written as "-" to tell it from an empty one. The last argument is
        // unnamed and leaves no trace here, so no expectation on heard can cover it.
        heard.push_back("state " + provider + " " + session_id + " " + std::string(state) + " " + user.value_or("-"));
    }
    void end_companion_approval(const std::string& request_id, std::string_view ending) override {
        heard.push_back("approval " + request_id + " " + std::string(ending));
    }
};

TEST(SessionHookTargets, LocationsToTheMapAndThePetToItsPart) {
    auto locations = std::make_shared<SessionLocations>(SessionLocationParts{});
    auto pet = std::make_shared<RecordingPet>();
    std::vector<BoundSession> touched;
    SessionHookTargets targets(
        locations, [&](const BoundSession& bound) { touched.push_back(bound); }, pet);

    HookSessionSnapshot snapshot;
    // The key already carries the "claude:" prefix. The bound session reports it unchanged as its
    // session_id, while the lookup below finds the same entry by the bare "abc" and the short
    // provider spelling "claude".
    snapshot.key = "claude:abc";
    snapshot.provider = quor::core::AgentProvider(quor::core::AgentProvider::Kind::claude_code);
    quor::core::TerminalContext context;
    context.current_directory = "/home/u/repo/";
    context.process_id = 77;
    context.tmux_pane = "%2";
    snapshot.terminal_context = context;
    targets.bind_session_location(snapshot, kPrompt);
    ASSERT_EQ(touched.size(), 1u);
    EXPECT_EQ(touched[0].provider_id, "claude-code");
    EXPECT_EQ(touched[0].session_id, "claude:abc");
    EXPECT_EQ(touched[0].process_id, 77u);
    EXPECT_TRUE(std::holds_alternative<RouteBound>(locations->resolve_session_location_route("claude", "abc")));

    // The three strings are the provider, the old key and the new key. Binding under "claude:abc"
    // and moving to "claude:def" must leave a bound route that "def" finds, without a new call of
    // bind_session_location.
    targets.rebind_session_location({"claude-code", "claude:abc", "claude:def"});
    EXPECT_TRUE(std::holds_alternative<RouteBound>(locations->resolve_session_location_route("claude-code", "def")));

    // The key and the terminal context stay as they were, so the provider is the one thing that
    // can make this binding be dropped.
    snapshot.provider = quor::core::AgentProvider::custom("openclaw");
    targets.bind_session_location(snapshot, kPrompt);
    EXPECT_EQ(touched.size(), 1u) << "only Claude Code and Codex sessions have locations";

    EXPECT_TRUE(targets.pet_enabled());
    targets.push_companion_feed_item({{"id", 1}});
    targets.record_pet_state("codex", "s", "Busy", "hi", std::nullopt);
    targets.end_companion_approval("r-1", "allowed");
    // Two calls above leave no line: the move to "claude:def" and the binding for "openclaw". The
    // order of the rest is the order of the calls.
    EXPECT_EQ(pet->heard,
              (std::vector<std::string>{"bind claude:abc UserPromptSubmit", "pet_enabled", R"(feed {"id":1})",
                                        "state codex s Busy hi", "approval r-1 allowed"}))
        << "the pet hears only the binding that placed a session";
}

TEST(SessionHookTargets, ASessionGoneFromTheHooksLeavesTheLocations) {
    auto locations = std::make_shared<SessionLocations>(SessionLocationParts{});
    SessionHookTargets targets(locations, nullptr, nullptr);
    HookSessionSnapshot snapshot;
    snapshot.provider = quor::core::AgentProvider(quor::core::AgentProvider::Kind::claude_code);
    // The context is present but empty, so the last check asks merely that "kept" is not missing
    // and leaves open which other route it gets.
    snapshot.terminal_context = quor::core::TerminalContext{};
    for (const char* key : {"claude:gone", "claude:kept"}) {
        snapshot.key = key;
        targets.bind_session_location(snapshot, kPrompt);
    }
    // "kept" is reported idle with the last flag false, "gone" with no status and the flag true.
    // Of the two entries bound above, the second report takes away its own and the first takes
    // away none, so the size falls from 2 to 1.
    targets.observed_session("claude-code", "claude:kept", quor::core::HookSessionStatus::idle, false);
    targets.observed_session("claude-code", "claude:gone", std::nullopt, true);
    EXPECT_EQ(locations->size(), 1u);
    EXPECT_TRUE(std::holds_alternative<RouteMissing>(locations->resolve_session_location_route("claude", "gone")));
    EXPECT_FALSE(std::holds_alternative<RouteMissing>(locations->resolve_session_location_route("claude", "kept")));
}

// The end of a session is told to the pet, and binds nothing again.
TEST(SessionHookTargets, AnEndedSessionIsToldToThePetAndNotBoundAgain) {
    auto locations = std::make_shared<SessionLocations>(SessionLocationParts{});
    auto pet = std::make_shared<RecordingPet>();
    std::size_t touched = 0;
    SessionHookTargets targets(
        locations, [&](const BoundSession&) { ++touched; }, pet);
    HookSessionSnapshot snapshot;
    snapshot.key = "claude:done";
    snapshot.provider = quor::core::AgentProvider(quor::core::AgentProvider::Kind::claude_code);
    snapshot.terminal_context = quor::core::TerminalContext{};
    // The snapshot is complete but ended: it must neither add an entry nor run the callback, yet
    // the pet still hears of the end.
    snapshot.status = quor::core::HookSessionStatus::ended;
    targets.bind_session_location(snapshot, quor::core::HookEventType::session_end);
    EXPECT_EQ(locations->size(), 0u);
    EXPECT_EQ(touched, 0u);
    snapshot.provider = quor::core::AgentProvider::custom("openclaw");
    targets.bind_session_location(snapshot, quor::core::HookEventType::session_end);
    EXPECT_EQ(pet->heard, std::vector<std::string>{"bind claude:done SessionEnd"}) << "only Claude Code and Codex";
}

// The pages hear of each change of the observed sessions, and of nothing that changed none.
TEST(SessionHookTargets, EachChangeOfTheObservedSessionsIsAnnounced) {
    auto locations = std::make_shared<SessionLocations>(SessionLocationParts{});
    auto observed = std::make_shared<agent_runtime::ObservedAgentSessions>();
    int announced = 0;
    // The fourth argument is the registry of observed sessions and the last the announcement; the
    // callback, the pet and the fifth argument are null, so the count comes from changes in the
    // registry.
    SessionHookTargets targets(locations, nullptr, nullptr, observed, nullptr, [&] { ++announced; });
    HookSessionSnapshot snapshot;
    snapshot.key = "codex:abc";
    snapshot.provider = quor::core::AgentProvider(quor::core::AgentProvider::Kind::codex);
    quor::core::TerminalContext terminal;
    terminal.current_directory = "/home/u/repo";
    snapshot.terminal_context = terminal;

    // The steps share one registry and run in order, so announced is a running total and kept is
    // the registry's size after the step. A repeat shows as an unchanged total: "the same terminal
    // again" stays at 2.
    struct Step {
        const char* name;
        std::function<void()> act;
        int announced;
        std::size_t kept;
    };
    const Step steps[] = {
        {"a report", [&] { targets.observed_session("codex", "codex:abc", std::nullopt, false); }, 1, 1},
        {"its terminal", [&] { targets.bind_session_location(snapshot, kPrompt); }, 2, 1},
        {"the same terminal again", [&] { targets.bind_session_location(snapshot, kPrompt); }, 2, 1},
        {"a report naming no session", [&] { targets.observed_session("", "codex:abc", std::nullopt, false); }, 2, 1},
        {"forgotten", [&] { targets.forget_observed_session("codex", "codex:abc"); }, 3, 0},
        {"forgotten again", [&] { targets.forget_observed_session("codex", "codex:abc"); }, 3, 0},
        {"an end", [&] { targets.observed_session("codex", "codex:abc", std::nullopt, true); }, 4, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(announced, step.announced);
        EXPECT_EQ(observed->size(), step.kept);
    }
    // The registry was empty after "forgotten again", so the last step shows that an end for an
    // unknown session is kept as a new entry in the ended phase instead of being ignored.
    ASSERT_EQ(observed->snapshot().size(), 1u);
    EXPECT_EQ(observed->snapshot()[0].phase, quor::core::HookSessionStatus::ended);
}

TEST(SessionHookTargets, WithoutAPetPartNothingIsShown) {
    auto locations = std::make_shared<SessionLocations>(SessionLocationParts{});
    SessionHookTargets targets(locations, nullptr, nullptr);
    EXPECT_FALSE(targets.pet_enabled());
    EXPECT_FALSE(targets.approvals_listening());
    // There is nothing to compare here: the call has to return without a pet to pass it to.
    targets.record_pet_state("codex", "s", "Busy", std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace orvane::session_location
