// The continuation page commands as the module installs them, called through the dispatcher as a
// page calls them: the request is read by the command's own reader, in its object form and in its
// array form (the five texts in order), and a short or long array is refused with the reader's
// length error before the store is touched.

#include "agent_conversation/module.hpp"

#include <gtest/gtest.h>

#include "agent_conversation/completion_continuation.hpp"
#include "shell/page_origin.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::agent_conversation {
namespace {

struct ContinuationCommands {
    surfaces::PageCommandDispatcher dispatcher{[](std::function<void()> work) { work(); }};
    surfaces::RpcDispatcher rpc{{.before = [](std::string_view, const surfaces::Json&) { return std::nullopt; },
                                 .after = [](std::string_view, const surfaces::Json&, const surfaces::Json&) {}}};
    surfaces::ProcedureRouter router;
    surfaces::SetupOwners setup;
    surfaces::ExitTasks exit_tasks;
    std::shared_ptr<CompletionContinuationStore> store = std::make_shared<CompletionContinuationStore>(
        [] { return std::chrono::steady_clock::now(); }, [] { return true; });

    bool pressed = false;  // the Voice coding shortcut starts on a press

    ContinuationCommands() {
        surfaces::Surfaces tables{dispatcher, rpc, router, setup, exit_tasks};
        AgentConversationModule({.continuations = store, .vibe_coding_pressed = [this] { return pressed; }})
            .install(tables);
    }
    surfaces::CommandResult call(const std::string& command, surfaces::Json args) {
        surfaces::PageCall page{"main", std::string(shell::kPageOrigin) + "/index.html", command, &args};
        return dispatcher.run_now(page);
    }
    surfaces::CommandResult arm(surfaces::Json request) {
        return call("arm_completion_continuation", surfaces::Json{{"request", std::move(request)}});
    }
};

// The answer says how long the continuation lasts, so that the page never offers it longer.
// It also says whether the Voice coding shortcut is held or pressed, for the offer's words.
const surfaces::Json kArmed = {
    {"armed", true}, {"vibeCodingEnabled", true}, {"vibeCodingTrigger", "hold"}, {"lifetimeMs", 90000}};

TEST(CompletionContinuationCommands, TheAnswerSaysWhetherTheVoiceCodingShortcutIsHeldOrPressed) {
    for (const bool pressed : {false, true}) {
        ContinuationCommands c;
        c.pressed = pressed;
        auto armed = c.arm(surfaces::Json::array({"done-1", "feed-1", "codex", "s-1", "gen-1"}));
        ASSERT_TRUE(armed) << armed.error().dump();
        EXPECT_EQ((*armed)["vibeCodingTrigger"], pressed ? "press" : "hold");
    }
}

TEST(CompletionContinuationCommands, TheArrayFormArmsTheSameContinuationAsTheObjectForm) {
    ContinuationCommands c;
    auto armed = c.arm(surfaces::Json::array({" done-1 ", "feed-1", "Claude_Code", "s-1", "gen-1"}));
    ASSERT_TRUE(armed) << armed.error().dump();
    EXPECT_EQ(*armed, kArmed);
    auto claimed = c.store->claim();
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->completion_key, "done-1");
    EXPECT_EQ(claimed->feed_item_id, "feed-1");
    EXPECT_EQ(claimed->provider, "claude-code");
    EXPECT_EQ(claimed->session_id, "s-1");
    EXPECT_EQ(claimed->surface_generation, "gen-1");
    EXPECT_TRUE(c.store->finish(*claimed));

    armed = c.arm({{"completionKey", "done-2"},
                   {"feedItemId", "feed-2"},
                   {"provider", "codex"},
                   {"sessionId", "s-2"},
                   {"surfaceGeneration", "gen-2"},
                   {"unlisted", 1}});
    ASSERT_TRUE(armed) << armed.error().dump();
    EXPECT_EQ(*armed, kArmed);
    EXPECT_EQ(c.call("clear_completion_continuation", {{"completionKey", "done-2"}, {"surfaceGeneration", " gen-2"}}),
              surfaces::CommandResult(surfaces::Json(true)));
}

TEST(CompletionContinuationCommands, AnArrayOfTheWrongLengthIsRefusedByTheReader) {
    const std::string prefix = "invalid args `request` for command `arm_completion_continuation`: ";
    const struct {
        const char* name;
        surfaces::Json request;
        std::string error;
    } cases[] = {
        {"four texts", surfaces::Json::array({"done-1", "feed-1", "codex", "s-1"}),
         prefix + "invalid length 4, expected struct ArmCompletionContinuationRequest with 5 elements"},
        {"six texts", surfaces::Json::array({"done-1", "feed-1", "codex", "s-1", "gen-1", "extra"}),
         prefix + "invalid length 6, expected fewer elements in array"},
        {"a blank text in its place", surfaces::Json::array({"done-1", " ", "codex", "s-1", "gen-1"}),
         "feedItemId is required"},
        {"a provider it does not know", surfaces::Json::array({"done-1", "feed-1", "gemini", "s-1", "gen-1"}),
         "Unsupported continuation provider"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ContinuationCommands c;
        const auto armed = c.arm(k.request);
        ASSERT_FALSE(armed);
        EXPECT_EQ(armed.error(), surfaces::Json(k.error));
        EXPECT_FALSE(c.store->claim()) << "nothing was armed";
    }
}

}  // namespace
}  // namespace orvane::agent_conversation
