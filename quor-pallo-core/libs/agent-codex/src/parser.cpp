/*
 * Turns one parsed app-server message into zero or more thread events. app_server_events_of picks
 * a handler from a fixed table by method name and passes it the message, its parameters and the
 * thread id. Handlers for items hand over to started_tool and completed_item, and requests that
 * need the user become interactions through server_interaction. Unknown methods and messages
 * without the needed fields give no events. The table is built once and shared; a handler's result
 * depends on the message alone, except when a missing request id has to be generated.
 */
#include "quor_agent_codex/parser.hpp"

#include <array>
#include <cstdio>
#include <functional>
#include <map>

#include "platform/process_info.hpp"
#include "quor_agent_codex/approvals.hpp"

namespace quor::codex {

namespace {

using core::CodexThreadEvent;
using Event = CodexThreadEvent;
using Events = std::vector<CodexThreadEvent>;

std::string new_uuid_v4() {
    std::array<unsigned char, 16> bytes{};
    if (!orvane::platform::fill_random(bytes.data(), bytes.size())) {
        // The system's random source failed: still unique enough within one run.
        static std::uint64_t counter = 0;
        const std::uint64_t value = ++counter;
        for (std::size_t i = 0; i < 8; ++i) bytes[15 - i] = static_cast<unsigned char>(value >> (8 * i));
    }
    // The high half of byte 6 is set to the version, 4, and the top two bits of byte 8 to the
    // variant, 10. A byte of FF becomes 4F in the first case and BF in the second.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    // Two hexadecimal digits and the terminating zero that snprintf writes.
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out.append(hex, 2);
    }
    return out;
}

// The fallback also replaces a value of another type, while an empty string is kept as it is.
std::string string_or(const Json& object, std::string_view key, std::string_view fallback) {
    auto value = json_string(object, key);
    return value ? std::move(*value) : std::string(fallback);
}

// JSON null gives none; an object's string "message"; otherwise the compact JSON of the value.
std::optional<std::string> error_text(const Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    if (auto message = json_string(*value, "message")) return message;
    return json_text(*value);
}

// Holds references to the message and its parameters, so a view must not be kept beyond the
// handler call it was made for.
struct MessageView {
    const Json& message;
    const Json& params;
    std::string thread_id;
};

Json copied_member(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value ? *value : Json(nullptr);
}

// Translates an item into a tool name and its input. Item types without a case here, such as agent
// messages, give no start event. The names used for commands and file changes match those in
// completed_item, so a start and its output can be paired by name.
std::optional<Event> started_tool(const Json& item) {
    auto type = json_string(item, "type");
    if (!type) return std::nullopt;
    auto started = [](std::string tool, Json input) {
        return Event{Event::ToolStarted{std::move(tool), std::move(input)}};
    };
    if (*type == "commandExecution") {
        Json input = Json::object();
        input["command"] = string_or(item, "command", "");
        // A missing folder is passed on as JSON null, so the key is present in either case.
        input["cwd"] = copied_member(item, "cwd");
        return started("bash", std::move(input));
    }
    if (*type == "fileChange") return started("file_change", copied_member(item, "changes"));
    if (*type == "mcpToolCall") return started(string_or(item, "tool", "mcp_tool"), copied_member(item, "arguments"));
    if (*type == "dynamicToolCall") {
        return started(string_or(item, "tool", "dynamic_tool"), copied_member(item, "arguments"));
    }
    if (*type == "webSearch") {
        Json input = Json::object();
        input["query"] = string_or(item, "query", "");
        return started("web_search", std::move(input));
    }
    return std::nullopt;
}

// Makes one line out of the changes. Two entries, one of kind "add" with path a.txt and one
// without a kind with path b.txt, give "add: a.txt, change: b.txt".
std::string change_list_text(const Json& item) {
    const Json* changes = json_member(item, "changes");
    if (!changes || !changes->is_array()) return "file change";
    std::string out;
    for (const Json& change : *changes) {
        auto path = json_string(change, "path");
        // Entries without a path are left out. If none remains, the generic text is returned, so
        // the result is never empty.
        if (!path) continue;
        const Json* kind = json_member(change, "kind");
        if (!kind) kind = json_member(change, "type");
        const std::string kind_text = kind && kind->is_string() ? kind->get<std::string>() : "change";
        if (!out.empty()) out += ", ";
        out += kind_text + ": " + *path;
    }
    // An empty list and a list without usable paths end in the same text.
    return out.empty() ? "file change" : out;
}

std::string output_text_of(const Json& item, std::string_view first, std::string_view second) {
    if (const Json* value = json_member(item, first)) return json_text(*value);
    if (const Json* value = json_member(item, second)) return json_text(*value);
    return {};
}

std::string reasoning_text(const Json& item) {
    const Json* parts = json_member(item, "summary");
    // The content is used only when the summary key is absent. A summary that is present but empty
    // still wins and yields no text.
    if (!parts) parts = json_member(item, "content");
    std::string out;
    if (!parts || !parts->is_array()) return out;
    // A flag is used and not a test for empty text, because a first part that is an empty string
    // must still be followed by a line break.
    bool first = true;
    for (const Json& part : *parts) {
        if (!part.is_string()) continue;
        if (!first) out += "\n";
        out += part.get_ref<const std::string&>();
        first = false;
    }
    return out;
}

// Turns a finished item into an output, reasoning, a message or a question. An item without a type
// or with an unlisted one gives nothing.
std::optional<Event> completed_item(const Json& item, const std::string& thread_id) {
    auto type = json_string(item, "type");
    if (!type) return std::nullopt;
    if (*type == "commandExecution") return Event{Event::ToolOutput{"bash", string_or(item, "aggregatedOutput", "")}};
    if (*type == "fileChange") return Event{Event::ToolOutput{"file_change", change_list_text(item)}};
    if (*type == "mcpToolCall") {
        return Event{Event::ToolOutput{string_or(item, "tool", "mcp_tool"), output_text_of(item, "result", "error")}};
    }
    if (*type == "dynamicToolCall") {
        return Event{Event::ToolOutput{string_or(item, "tool", "dynamic_tool"),
                                       output_text_of(item, "contentItems", "success")}};
    }
    if (*type == "reasoning") {
        std::string text = reasoning_text(item);
        // Reasoning without text makes no event, so no empty entry appears.
        if (text.empty()) return std::nullopt;
        return Event{Event::Reasoning{std::move(text)}};
    }
    if (*type == "agentMessage") {
        std::string text = string_or(item, "text", "");
        // A question the assistant wrote into its message is shown as a question; it is never an
        // approval and no answer to it is ever sent to the server.
        if (auto interaction = core::PalloInteraction::from_message_text(thread_id, text)) {
            // Set here because this interaction comes from message text and has no server request
            // behind it.
            interaction->ask_user = true;
            return Event{Event::Interaction{std::move(*interaction)}};
        }
        // The presence of the id key decides which one is read. If it is there but not a string,
        // the message has no id, and messageId is not tried.
        std::optional<std::string> id;
        if (json_member(item, "id")) {
            id = json_string(item, "id");
        } else if (json_member(item, "messageId")) {
            id = json_string(item, "messageId");
        }
        return Event{Event::AgentMessage{std::nullopt, std::move(text), std::move(id)}};
    }
    return std::nullopt;
}

// Reads leniently: a question with missing fields is still added, so the result has as many
// questions as the list has elements. Without a list the result is empty.
std::vector<core::InteractionQuestion> user_input_questions(const Json& params) {
    std::vector<core::InteractionQuestion> questions;
    const Json* list = json_member(params, "questions");
    if (!list || !list->is_array()) return questions;
    for (const Json& element : *list) {
        core::InteractionQuestion question;
        question.question = string_or(element, "question", "");
        if (const Json* options = json_member(element, "options"); options && options->is_array()) {
            for (const Json& option : *options) {
                auto label = json_string(option, "label");
                // An option needs a label to be shown and is skipped without one. Its value stays
                // optional.
                if (!label) continue;
                core::InteractionOption parsed{std::move(*label), json_string(option, "value"), std::nullopt};
                // An empty description is treated as none.
                if (auto description = json_string(option, "description"); description && !description->empty()) {
                    parsed.description = std::move(description);
                }
                question.options.push_back(std::move(parsed));
            }
        }
        question.id = json_string(element, "id");
        question.header = json_string(element, "header");
        const Json* multi = json_member(element, "multiSelect");
        if (!multi) multi = json_member(element, "multi_select");
        // The flags count only when they are real booleans, so a string "true" leaves them false.
        question.multi_select = multi && multi->is_boolean() && multi->get<bool>();
        const Json* required = json_member(element, "required");
        question.required = required && required->is_boolean() && required->get<bool>();
        questions.push_back(std::move(question));
    }
    return questions;
}

// Common builder for approvals and questions. The id comes from the request itself and the raw
// parameters are copied in, so the interaction stays usable after the message is gone.
Event server_interaction(const MessageView& view, std::string tool_name,
                         std::vector<core::InteractionQuestion> questions, std::string summary, bool is_question) {
    core::PalloInteraction interaction;
    interaction.id = request_id_text(view.message);
    interaction.session_id = view.thread_id;
    interaction.tool_name = std::move(tool_name);
    interaction.questions = std::move(questions);
    interaction.description = std::move(summary);
    interaction.raw = json_copy(view.message, "params");
    // Approvals pass false and requests for input pass true. The flag keeps apart two interactions
    // that are otherwise built alike.
    interaction.ask_user = is_question;
    return Event{Event::Interaction{std::move(interaction)}};
}

// The text shown is the reason if there is one, then the command, then the tool name. A file
// change with neither of the first two is shown as "file_change".
Events approval(const MessageView& view, std::string tool) {
    std::string summary =
        json_string(view.params, "reason").value_or(json_string(view.params, "command").value_or(tool));
    Events out;
    out.push_back(server_interaction(view, std::move(tool), {}, std::move(summary), false));
    return out;
}

// Lets handlers that yield at most one event return an optional, with none becoming an empty list.
Events one(std::optional<Event> event) {
    Events out;
    if (event) out.push_back(std::move(*event));
    return out;
}

// A message without a string delta gives no event. An empty delta is still passed to make.
std::optional<Event> delta_event(const Json& params, const std::function<Event(std::string)>& make) {
    auto delta = json_string(params, "delta");
    if (!delta) return std::nullopt;
    return make(std::move(*delta));
}

using Handler = std::function<Events(const MessageView&)>;

// Built on the first call and unchanged afterwards. The language guarantees that simultaneous
// first calls build it once, so later lookups need no lock.
const std::map<std::string, Handler, std::less<>>& method_table() {
    static const std::map<std::string, Handler, std::less<>> table = [] {
        std::map<std::string, Handler, std::less<>> t;
        t["error"] = [](const MessageView& v) {
            std::string text = error_text(json_member(v.params, "error")).value_or("codex error");
            const Json* retry = json_member(v.params, "willRetry");
            // An error the server says it will retry becomes a notice, because the turn goes on. A
            // missing or non-boolean willRetry counts as no retry and gives an error.
            if (retry && retry->is_boolean() && retry->get<bool>()) return one(Event{Event::Notice{std::move(text)}});
            return one(Event{Event::Error{std::move(text)}});
        };
        auto warning = [](const MessageView& v) {
            auto message = json_string(v.params, "message");
            return one(message ? std::optional<Event>(Event{Event::Notice{std::move(*message)}}) : std::nullopt);
        };
        // Both method names share one handler. A warning without a message text gives no event.
        t["warning"] = warning;
        t["config/warning"] = warning;
        t["turn/started"] = [](const MessageView&) { return one(Event{Event::Notice{"Codex turn started"}}); };
        t["item/started"] = [](const MessageView& v) {
            const Json* item = json_member(v.params, "item");
            return one(item ? started_tool(*item) : std::nullopt);
        };
        t["item/completed"] = [](const MessageView& v) {
            const Json* item = json_member(v.params, "item");
            return one(item ? completed_item(*item, v.thread_id) : std::nullopt);
        };
        // The new thread is reported as a Resumed event carrying its id, so started and resumed
        // threads look the same to a receiver.
        t["thread/started"] = [](const MessageView& v) {
            const Json* thread = json_member(v.params, "thread");
            auto id = thread ? json_string(*thread, "id") : std::nullopt;
            return one(id ? std::optional<Event>(Event{Event::Resumed{std::move(*id)}}) : std::nullopt);
        };
        t["turn/completed"] = [](const MessageView& v) {
            Events out;
            const Json* turn = json_member(v.params, "turn");
            if (turn) {
                // The error is pushed before the completion, so a receiver learns of the failure
                // before the turn is closed.
                if (auto text = error_text(json_member(*turn, "error"))) out.push_back(Event{Event::Error{*text}});
            }
            std::string status = turn ? string_or(*turn, "status", "turn_completed") : "turn_completed";
            // Sent even when the turn object is missing, since without it a receiver would go on
            // waiting for the end.
            out.push_back(Event{Event::TurnCompleted{std::move(status)}});
            return out;
        };
        t["thread/status/changed"] = [](const MessageView& v) {
            const Json* status = json_member(v.params, "status");
            auto type = status ? json_string(*status, "type") : std::nullopt;
            // The notice is built around the type, so a status without one is dropped. A type
            // "idle" with the message "done" reads "Codex idle: done".
            if (!type) return Events{};
            std::string text = "Codex " + *type;
            if (auto message = json_string(*status, "message"); message && !message->empty()) text += ": " + *message;
            return one(Event{Event::Notice{std::move(text)}});
        };
        t["item/agentMessage/delta"] = [](const MessageView& v) {
            return one(
                delta_event(v.params, [](std::string d) { return Event{Event::AgentMessageDelta{std::move(d)}}; }));
        };
        auto reasoning = [](const MessageView& v) {
            return one(delta_event(v.params, [](std::string d) { return Event{Event::Reasoning{std::move(d)}}; }));
        };
        // Full text and summary deltas both arrive as plain reasoning and cannot be told apart
        // afterwards.
        t["item/reasoning/textDelta"] = reasoning;
        t["item/reasoning/summaryTextDelta"] = reasoning;
        t["item/commandExecution/outputDelta"] = [](const MessageView& v) {
            return one(delta_event(v.params, [](std::string d) {
                // Partial output uses the same event and tool name as the finished command in
                // completed_item, so a receiver may see the pieces and then the complete text.
                return Event{Event::ToolOutput{"bash", std::move(d)}};
            }));
        };
        t["item/fileChange/outputDelta"] = [](const MessageView& v) {
            return one(delta_event(v.params, [](std::string d) {
                return Event{Event::ToolOutput{"file_change", std::move(d)}};
            }));
        };
        // The method name doubles as the tool name of the interaction, which tells an input
        // request apart from an elicitation.
        t[std::string(kUserInputMethod)] = [](const MessageView& v) {
            Events out;
            out.push_back(server_interaction(v, std::string(kUserInputMethod), user_input_questions(v.params),
                                             "Codex requested user input", true));
            return out;
        };
        t[std::string(kElicitationMethod)] = [](const MessageView& v) {
            std::string message = string_or(v.params, "message", "MCP server requested input");
            core::InteractionQuestion question;
            // The message is copied here because it is moved into the call below as the
            // description.
            question.question = message;
            if (json_member(v.params, "id")) {
                question.id = json_string(v.params, "id");
            } else if (json_member(v.params, "itemId")) {
                question.id = json_string(v.params, "itemId");
            }
            question.header = json_string(v.params, "serverName");
            Events out;
            out.push_back(server_interaction(v, std::string(kElicitationMethod), {std::move(question)},
                                             std::move(message), true));
            return out;
        };
        // The three approval methods differ in the tool name alone, and that name is also the last
        // choice for the text shown.
        t[std::string(kCommandApprovalMethod)] = [](const MessageView& v) { return approval(v, "bash"); };
        t[std::string(kFileChangeApprovalMethod)] = [](const MessageView& v) { return approval(v, "file_change"); };
        t[std::string(kPermissionsApprovalMethod)] = [](const MessageView& v) { return approval(v, "permissions"); };
        return t;
    }();
    return table;
}

}  // namespace

// Without an id a random one is made, so two calls for the same message then give different texts.
std::string request_id_text(const Json& message) {
    const Json* id = json_member(message, "id");
    if (!id) return new_uuid_v4();
    return request_id_key(*id);
}

// Takes a message of any shape and returns an empty list where nothing applies. The thread_id
// argument is used when the parameters carry no threadId of their own.
std::vector<CodexThreadEvent> app_server_events_of(const Json& message, const std::optional<std::string>& thread_id) {
    auto method = json_string(message, "method");
    if (!method) return {};
    const auto& table = method_table();
    auto handler = table.find(*method);
    if (handler == table.end()) return {};
    // Stands in for missing parameters. Member lookups on null find nothing, so handlers need no
    // check of their own, and being static it outlives the reference to it.
    static const Json kNoParams(nullptr);
    const Json* params = json_member(message, "params");
    const Json& p = params ? *params : kNoParams;
    // If neither source knows the thread, the id is an empty string and the event is still
    // produced.
    std::string thread = json_string(p, "threadId").value_or(thread_id.value_or(""));
    return handler->second(MessageView{message, p, std::move(thread)});
}

}  // namespace quor::codex
