// The terminal commit of a Dovuz Uvozeradi turn over a real database and settings file: a staged
// note lands in the voice inbox under its turn (a second commit of the same turn adds no item), a
// text answer is recorded as it is, and the events go out only while the gate and the Voice
// surface still show the turn.

#include <gtest/gtest.h>

#include "app_core/app_events.hpp"
#include "ask_anything/terminal_commit.hpp"
#include "base/error.hpp"
#include "database/app_db.hpp"
#include "local_agent/store.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::ask_anything {
namespace {

// A Voice surface showing one generation, recording what it was asked to emit.
class ShownSurface final : public shortcut::VoiceSurface {
public:
    std::uint64_t begin_generation() override { return ++generation; }
    std::uint64_t current_generation() const override { return generation; }
    bool emit_voice_surface_event_if_current(std::uint64_t g, const shortcut::AppEvent& event) override {
        if (g != generation) return false;
        emitted.push_back(event.name + " " + event.payload_json);
        return true;
    }
    void hide_floater_for_generation(std::uint64_t) override {}
    std::uint64_t generation = 7;
    std::vector<std::string> emitted;
};

class OneProcess final : public shortcut::VoiceProcessQuery {
public:
    std::optional<std::uint64_t> active_voice_process_generation() const override { return active; }
    std::optional<std::uint64_t> voice_process_surface_owner(std::uint64_t) const override { return active; }
    void clear_voice_process() override { active.reset(); }
    bool clear_active_voice_process(std::uint64_t) override { return false; }
    std::optional<std::uint64_t> active = 3;
};

class TerminalCommitDesk : public ::testing::Test {
protected:
    void SetUp() override {
        registry.manage_new<database::AppDbPoolState>(
            std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
        registry.manage_new<commands::AppEventChannel>();
        env.app = &registry;
        env.runtime = &runtime;
        env.inbox = inbox;
        env.sessions = &sessions;
        // The turn stored its request in the assistant's session before it was committed.
        auto prepared = testing_support::run_awaitable_on(runtime.executor(), create_assistant_session());
        ASSERT_TRUE(prepared) << prepared.error().message();
    }
    void TearDown() override {
        testing_support::run_awaitable_on(runtime.executor(), database::close_app_database(registry, runtime));
    }

    asio::awaitable<Result<void>> create_assistant_session() {
        ORVANE_CO_TRY(auto opened, co_await local_agent::local_agent_store_ensure_schema(registry, runtime));
        ORVANE_CO_TRY_VOID(co_await opened.ensure_session("smart-assistant", std::string("Dovuz Uvozeradi")));
        co_return Result<void>{};
    }

    local_assistant::SmartAssistantTurnOutput output(std::string turn_id, bool with_note) {
        local_assistant::SmartAssistantTurnOutput out;
        out.answer = "  The answer.  ";
        out.session_id = "smart-assistant";
        out.turn_id = std::move(turn_id);
        if (with_note) {
            auto note = voice_data::read_staged_flash_note(
                R"({"type":"idea","title":"River route","content":"Try the river route",)"
                R"("taskDay":null,"payload":{"kind":"markdown","markdown":"Try it"}})");
            EXPECT_TRUE(note) << note.error().message();
            out.staged_flash_note = std::move(*note);
        }
        return out;
    }
    Result<void> commit(FrozenTurnContext context, local_assistant::SmartAssistantTurnOutput out) {
        return testing_support::run_awaitable_on(
            runtime.executor(),
            commit_smart_assistant_terminal_staging(env, events, "save this idea", std::move(context), std::move(out)));
    }
    FrozenTurnContext context() { return {7, delivery::DeliveryGate{3, std::nullopt, 7}, std::nullopt, std::nullopt}; }

    platform::fakes::TempDir dir;
    Runtime runtime{{.workers = 2, .blocking_threads = 2}};
    StateRegistry registry;
    std::shared_ptr<voice_data::VoiceInboxStore> inbox =
        std::make_shared<voice_data::VoiceInboxStore>(std::make_shared<settings_store::SettingsStore>(
            std::make_shared<platform::fakes::FakeAppDirectories>(dir.path())));
    config::LocalAgentSessionRegistry sessions;
    local_assistant::AssistantEnvironment env;
    std::shared_ptr<ShownSurface> surface = std::make_shared<ShownSurface>();
    std::shared_ptr<OneProcess> process = std::make_shared<OneProcess>();
    std::vector<std::uint64_t> lights;
    TerminalEventEmitter events{{process, surface, [this](std::uint64_t g) { lights.push_back(g); }}};
};

TEST_F(TerminalCommitDesk, ANoteIsSavedOnceUnderItsTurnAndShownAsTheInboxItem) {
    auto committed = commit(context(), output("lat_note", true));
    ASSERT_TRUE(committed) << committed.error().message();
    ASSERT_EQ(inbox->list_voice_inbox_items().size(), 1u);
    EXPECT_EQ(inbox->list_voice_inbox_items()[0].title, "River route");
    ASSERT_EQ(surface->emitted.size(), 2u);
    EXPECT_EQ(surface->emitted[0],
              R"(ask-anything-done {"mode":"voice_inbox","surfaceGeneration":"7","text":"River route"})");
    EXPECT_EQ(surface->emitted[1].rfind("voice-input-done ", 0), 0u);
    EXPECT_EQ(lights, std::vector<std::uint64_t>{7});
    // The same turn committed again (a retry) writes no second item.
    (void)commit(context(), output("lat_note", true));
    EXPECT_EQ(inbox->list_voice_inbox_items().size(), 1u);
}

TEST_F(TerminalCommitDesk, AnAnswerIsRecordedTrimmedAndItsEventsNeedTheTurnsGateAndSurface) {
    auto committed = commit(context(), output("lat_a", false));
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_EQ(surface->emitted,
              std::vector<std::string>{
                  R"(ask-anything-done {"mode":"preview","surfaceGeneration":"7","text":"The answer."})"});
    // Another voice process now: the turn's events are discarded, its answer still recorded.
    process->active = 4;
    ASSERT_TRUE(commit(context(), output("lat_b", false)));
    // The surface moved on: dropped silently.
    process->active = 3;
    surface->generation = 8;
    ASSERT_TRUE(commit(context(), output("lat_c", false)));
    EXPECT_EQ(surface->emitted.size(), 1u);
    EXPECT_TRUE(inbox->list_voice_inbox_items().empty());
    // Without its surface revision a turn has no receipt.
    auto missing = commit({std::nullopt, {}, std::nullopt, std::nullopt}, output("lat_d", false));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), kVoiceSurfaceReceiptMissing);
}

}  // namespace
}  // namespace orvane::ask_anything
