#pragma once

// What the program learns about an agent session, as the Codex client broadcasts it, and how the
// events of a Codex thread turn into these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_pallo_core/codex_thread_event.hpp"
#include "quor_pallo_core/interaction.hpp"

namespace quor::core {

// Activity codes in the pet's state numbering; sessions only ever report these three.
inline constexpr std::uint8_t kActivityIdle = 0;
inline constexpr std::uint8_t kActivityBusy = 1;
inline constexpr std::uint8_t kActivityPending = 3;

// The role code of assistant messages.
inline constexpr std::uint8_t kAssistantRoleCode = 1;

// Questions to put to the user, taken from an interaction that asks for an answer.
struct UserQuestionPrompt {
    std::string id;
    std::string session_id;
    std::string tool_name;
    std::string description;
    std::vector<InteractionQuestion> questions;
    Json raw;

    static UserQuestionPrompt from_interaction(const PalloInteraction& interaction);
    friend bool operator==(const UserQuestionPrompt&, const UserQuestionPrompt&) = default;
};

struct AgentSessionEvent {
    struct Status {
        std::string session_id;
        std::uint8_t code = kActivityIdle;
        friend bool operator==(const Status&, const Status&) = default;
    };
    // Text shown as the session's current activity.
    struct Progress {
        std::string session_id;
        std::string text;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct AssistantDelta {
        std::string session_id;
        std::string text;
        friend bool operator==(const AssistantDelta&, const AssistantDelta&) = default;
    };
    struct AssistantMessage {
        std::string session_id;
        std::string text;
        std::string message_id;
        std::int64_t time = 0;  // 0 when the source has none
        std::uint8_t role = kAssistantRoleCode;
        friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
    };
    struct ToolStarted {
        std::string session_id;
        std::string tool_name;
        friend bool operator==(const ToolStarted&, const ToolStarted&) = default;
    };
    struct ToolFinished {
        std::string session_id;
        std::string tool_name;
        std::string status;
        friend bool operator==(const ToolFinished&, const ToolFinished&) = default;
    };
    struct TurnCompleted {
        std::string session_id;
        friend bool operator==(const TurnCompleted&, const TurnCompleted&) = default;
    };
    struct Error {
        std::string text;
        std::optional<std::string> session_id;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct UserQuestion {
        std::string session_id;
        UserQuestionPrompt prompt;
        friend bool operator==(const UserQuestion&, const UserQuestion&) = default;
    };
    struct Interaction {
        std::string session_id;
        PalloInteraction interaction;
        friend bool operator==(const Interaction&, const Interaction&) = default;
    };

    using Kind = std::variant<Status, Progress, AssistantDelta, AssistantMessage, ToolStarted, ToolFinished,
                              TurnCompleted, Error, UserQuestion, Interaction>;
    Kind kind;

    friend bool operator==(const AgentSessionEvent&, const AgentSessionEvent&) = default;
};

// The session events that one Codex thread event yields, in the order they are to be delivered.
// `session_id` is the thread id.
std::vector<AgentSessionEvent> codex_app_server_interaction(const AgentProvider& provider, std::string_view session_id,
                                                            const CodexThreadEvent& event);

}  // namespace quor::core
