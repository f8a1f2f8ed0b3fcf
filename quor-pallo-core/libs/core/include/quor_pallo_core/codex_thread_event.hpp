#pragma once

// One parsed event of a Codex app-server thread, as the client's notification and server-request
// parsers produce it. Each kind carries its own payload.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "quor_pallo_core/interaction.hpp"

namespace quor::core {

struct CodexThreadEvent {
    struct Resumed {
        std::string text;
        friend bool operator==(const Resumed&, const Resumed&) = default;
    };
    // A streamed fragment of an assistant message.
    struct AgentMessageDelta {
        std::string text;
        friend bool operator==(const AgentMessageDelta&, const AgentMessageDelta&) = default;
    };
    // A completed assistant message.
    struct AgentMessage {
        std::optional<std::int64_t> time;
        std::string text;
        std::optional<std::string> id;  // the item's own id, when it has one
        friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
    };
    struct Reasoning {
        std::string text;
        friend bool operator==(const Reasoning&, const Reasoning&) = default;
    };
    struct ToolStarted {
        std::string tool_name;  // "web_search", "file_change", "bash" or the tool's own name
        // What the tool was started with: {command, cwd} for a command, the change list of a file
        // change, a tool call's arguments, {query} for a web search.
        Json input;
        friend bool operator==(const ToolStarted&, const ToolStarted&) = default;
    };
    // Questions for the user, from an assistant message or a request for user input.
    struct Interaction {
        PalloInteraction interaction;
        friend bool operator==(const Interaction&, const Interaction&) = default;
    };
    // A completed tool item, or a fragment of a command's or file change's output.
    struct ToolOutput {
        std::string tool_name;
        std::string text;
        friend bool operator==(const ToolOutput&, const ToolOutput&) = default;
    };
    struct TurnCompleted {
        std::string status;
        friend bool operator==(const TurnCompleted&, const TurnCompleted&) = default;
    };
    // Something to show as the thread's activity: a status text, a turn start, a retried error.
    struct Notice {
        std::string text;
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    // An error that ends the turn, or a failure of the client itself.
    struct Error {
        std::string text;
        friend bool operator==(const Error&, const Error&) = default;
    };
    // Anything else the parsers recognise; it tells the rest of the program nothing.
    struct Other {
        std::string name;
        friend bool operator==(const Other&, const Other&) = default;
    };

    using Kind = std::variant<Resumed, AgentMessageDelta, AgentMessage, Reasoning, ToolStarted, Interaction, ToolOutput,
                              TurnCompleted, Notice, Error, Other>;
    Kind kind;

    friend bool operator==(const CodexThreadEvent&, const CodexThreadEvent&) = default;
};

}  // namespace quor::core
