/*
 * Checks how one Codex thread event becomes a list of session events. Each test feeds
 * codex_app_server_interaction a provider, the session id "th" and an event, then looks at the
 * returned list, where order counts. Covered are the plain mappings, message ids derived from
 * content, and interactions that do or do not put a question to the user.
 */
#include "quor_pallo_core/agent_session_event.hpp"

#include <gtest/gtest.h>

namespace {
using namespace quor::core;
using E = AgentSessionEvent;
using T = CodexThreadEvent;

const AgentProvider kCodex = AgentProvider::Kind::codex;

// Only ask_user varies between calls; the other fields are fixed, so a difference between two
// results can only come from that flag.
PalloInteraction sample_interaction(bool ask_user) {
    PalloInteraction interaction;
    interaction.id = "i-1";
    interaction.session_id = "th";
    interaction.tool_name = "item/tool/requestUserInput";
    interaction.questions = {InteractionQuestion{"Go?", {{"yes", std::nullopt, std::nullopt}}}};
    interaction.description = "Codex requested user input";
    interaction.raw = Json{{"questions", Json::array()}};
    interaction.ask_user = ask_user;
    return interaction;
}

TEST(CodexThreadEvents, MapToSessionEventsInOrder) {
    struct Case {
        const char* name;
        T event;
        std::vector<E> expected;
    };
    // The session id comes from the argument, so the id inside Resumed shows up nowhere. The text
    // of ToolOutput and the "failed" of TurnCompleted leave no trace in the result either, and
    // Other maps to an empty list. A message with id m-9 and time -7 keeps both; without them it
    // gets a derived id and time 0.
    const std::vector<Case> cases = {
        {"resumed", {T::Resumed{"ignored"}}, {{E::Status{"th", 1}}, {E::Progress{"th", "Resuming..."}}}},
        {"delta", {T::AgentMessageDelta{"par"}}, {{E::AssistantDelta{"th", "par"}}}},
        {"message with its own id and time",
         {T::AgentMessage{-7, "Hi", "m-9"}},
         {{E::AssistantMessage{"th", "Hi", "m-9", -7, 1}}}},
        {"message without id or time",
         {T::AgentMessage{std::nullopt, "Hello", std::nullopt}},
         {{E::AssistantMessage{"th", "Hello", "pallo-msg-6fdb02bf46175c96", 0, 1}}}},
        {"reasoning", {T::Reasoning{"thinking hard"}}, {{E::Status{"th", 1}}, {E::Progress{"th", "thinking hard"}}}},
        {"tool started", {T::ToolStarted{"bash", nullptr}}, {{E::Status{"th", 1}}, {E::ToolStarted{"th", "bash"}}}},
        {"tool output", {T::ToolOutput{"file_change", "diff"}}, {{E::ToolFinished{"th", "file_change", "done"}}}},
        {"turn completed", {T::TurnCompleted{"failed"}}, {{E::TurnCompleted{"th"}}, {E::Status{"th", 0}}}},
        {"notice", {T::Notice{"Codex turn started"}}, {{E::Progress{"th", "Codex turn started"}}}},
        {"error", {T::Error{"boom"}}, {{E::Status{"th", 0}}, {E::Error{"boom", "th"}}}},
        {"other", {T::Other{"token_usage"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codex_app_server_interaction(kCodex, "th", c.event), c.expected);
    }
}

TEST(CodexThreadEvents, MessageIdIsStableAndContentDerived) {
    const T event{T::AgentMessage{std::nullopt, "Hello", std::nullopt}};
    const auto first = codex_app_server_interaction(kCodex, "th", event);
    const auto again = codex_app_server_interaction(kCodex, "th", event);
    // Stops the test on a wrong size, since first[0] is read below.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first, again);
    const auto& message = std::get<E::AssistantMessage>(first[0].kind);
    // The expected id is computed from provider, session, role, text and time, the last being 0
    // because the event has none.
    EXPECT_EQ(message.message_id, assistant_message_id(kCodex, "th", "assistant", "Hello", 0));
    // A time value changes the id; no time hashes as 0.
    const auto timed = codex_app_server_interaction(kCodex, "th", {T::AgentMessage{5, "Hello", {}}});
    EXPECT_EQ(std::get<E::AssistantMessage>(timed[0].kind).message_id,
              assistant_message_id(kCodex, "th", "assistant", "Hello", 5));
    EXPECT_NE(std::get<E::AssistantMessage>(timed[0].kind).message_id, message.message_id);
}

TEST(CodexThreadEvents, InteractionAsksTheUserOnlyWhenMarked) {
    const auto asking = sample_interaction(true);
    const auto events = codex_app_server_interaction(kCodex, "th", {T::Interaction{asking}});
    ASSERT_EQ(events.size(), 3u);
    // The extra parentheses keep the macro from splitting the braced initializer at its commas.
    EXPECT_EQ(events[0], (E{E::Status{"th", 3}}));
    const auto& question = std::get<E::UserQuestion>(events[1].kind);
    EXPECT_EQ(question.session_id, "th");
    EXPECT_EQ(question.prompt, (UserQuestionPrompt{"i-1", "th", "item/tool/requestUserInput",
                                                   "Codex requested user input", asking.questions, asking.raw}));
    EXPECT_EQ(events[2], (E{E::Interaction{"th", asking}}));

    // Without the flag the UserQuestion in the middle drops out, while the status and the
    // interaction itself stay.
    const auto silent = sample_interaction(false);
    EXPECT_EQ(codex_app_server_interaction(kCodex, "th", {T::Interaction{silent}}),
              (std::vector<E>{{E::Status{"th", 3}}, {E::Interaction{"th", silent}}}));
}

TEST(CodexThreadEvents, InteractionFromAnAssistantMessage) {
    // The text gives no id, tool name or description: the id is compared with the parsed one, and
    // the description comes from the question. Getting three events shows that parsing marked the
    // interaction as one that asks the user.
    auto found = PalloInteraction::from_message_text(
        "th", R"({"type":"pallo_interaction","questions":[{"question":"Deploy?"}]})");
    ASSERT_TRUE(found);
    const auto events = codex_app_server_interaction(kCodex, "th", {T::Interaction{*found}});
    ASSERT_EQ(events.size(), 3u);
    const auto& prompt = std::get<E::UserQuestion>(events[1].kind).prompt;
    EXPECT_EQ(prompt.id, found->id);
    EXPECT_EQ(prompt.tool_name, "PalloInteraction");
    EXPECT_EQ(prompt.description, "Deploy?");
}

}  // namespace
