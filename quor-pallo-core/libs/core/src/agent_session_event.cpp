/*
 * Turns one Codex thread event into the ordered list of session events that stands for it. The
 * visitor picks a branch by the event's concrete type, and the branches append to one local list,
 * so the order of the emit calls is the order the caller gets. Nothing is kept here between calls,
 * and an Other event gives an empty list.
 */
#include "quor_pallo_core/agent_session_event.hpp"

#include <type_traits>

namespace quor::core {

// The values are positional, so their order must match that of the prompt type.
UserQuestionPrompt UserQuestionPrompt::from_interaction(const PalloInteraction& interaction) {
    return UserQuestionPrompt{interaction.id,          interaction.session_id, interaction.tool_name,
                              interaction.description, interaction.questions,  interaction.raw};
}

std::vector<AgentSessionEvent> codex_app_server_interaction(const AgentProvider& provider, std::string_view session_id,
                                                            const CodexThreadEvent& event) {
    using E = AgentSessionEvent;
    using T = CodexThreadEvent;
    const std::string s(session_id);
    std::vector<E> out;
    auto emit = [&out](auto kind) { out.push_back(E{std::move(kind)}); };

    std::visit(
        [&](const auto& e) {
            using K = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<K, T::Resumed>) {
                emit(E::Status{s, kActivityBusy});
                emit(E::Progress{s, "Resuming..."});
            } else if constexpr (std::is_same_v<K, T::AgentMessageDelta>) {
                emit(E::AssistantDelta{s, e.text});
            } else if constexpr (std::is_same_v<K, T::AgentMessage>) {
                const std::int64_t time = e.time.value_or(0);
                // A message without its own id gets one derived from provider, session, role, text
                // and time. A missing time counts as 0, so two untimed messages with the same text
                // in one session pass identical inputs.
                std::string id = e.id ? *e.id : assistant_message_id(provider, s, "assistant", e.text, time);
                emit(E::AssistantMessage{s, e.text, std::move(id), time, kAssistantRoleCode});
            } else if constexpr (std::is_same_v<K, T::Reasoning>) {
                emit(E::Status{s, kActivityBusy});
                emit(E::Progress{s, e.text});
            } else if constexpr (std::is_same_v<K, T::ToolStarted>) {
                emit(E::Status{s, kActivityBusy});
                emit(E::ToolStarted{s, e.tool_name});
            } else if constexpr (std::is_same_v<K, T::Interaction>) {
                emit(E::Status{s, kActivityPending});
                // A question goes out in both forms: the prompt first, then the general
                // interaction, which follows whether or not ask_user is set.
                if (e.interaction.ask_user) {
                    emit(E::UserQuestion{s, UserQuestionPrompt::from_interaction(e.interaction)});
                }
                emit(E::Interaction{s, e.interaction});
            } else if constexpr (std::is_same_v<K, T::ToolOutput>) {
                emit(E::ToolFinished{s, e.tool_name, "done"});
            } else if constexpr (std::is_same_v<K, T::TurnCompleted>) {
                emit(E::TurnCompleted{s});
                emit(E::Status{s, kActivityIdle});
            } else if constexpr (std::is_same_v<K, T::Notice>) {
                emit(E::Progress{s, e.text});
            } else if constexpr (std::is_same_v<K, T::Error>) {
                emit(E::Status{s, kActivityIdle});
                emit(E::Error{e.text, s});
            } else {
                // Other adds nothing. A new alternative in the variant fails to compile here until
                // it has a branch.
                static_assert(std::is_same_v<K, T::Other>, "every thread event kind is mapped");
            }
        },
        event.kind);
    return out;
}

}  // namespace quor::core
