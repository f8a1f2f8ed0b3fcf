/*
 * Translates a completion request into chat messages, tools and config, runs it through a chat
 * client actor and folds the actor's events into one response. The conversion finishes before any
 * channel exists, so a bad request fails without starting an actor. After that, one generate
 * command goes out on the command channel, events come back on a second channel until an end or an
 * error, and the actor is shut down and joined before the answer is built. Text and tool calls are
 * gathered in local variables of that one coroutine.
 */
#include "quor_llm/completion_model.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "base/error.hpp"
#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "quor_llm/chat_stream.hpp"

namespace quor::llm::agent {
namespace {

namespace ev = chat_event;

constexpr std::string_view kRequiredInstruction =
    "A tool call is required for this turn. Do not return a plain-text answer.";

// Replaces invalid UTF-8 before trimming, so the trim works on well-formed text. Several callers
// use the result only to test for emptiness and then keep the untrimmed original.
std::string trimmed(std::string_view text) {
    const std::string valid = orvane::utf8::replace_invalid(text);
    return std::string(orvane::utf8::trim_white_space(valid));
}

// Puts a newline between parts, not after the last: "a", "", "b" gives "a\n\nb", and an empty list
// gives an empty string.
std::string join_lines(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\n';
        out += parts[i];
    }
    return out;
}

ChatMessage plain(std::string role, std::string content) {
    return ChatMessage::text(std::move(role), std::move(content));
}

constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// Appends the messages of one user message; false when it holds an image other than a PNG data
// URL (the one image form the chat messages carry).
bool convert_user(const UserMessage& message, std::vector<ChatMessage>& out) {
    // Text and images collect here until a tool result or the end of the message flushes them.
    // Text A, result R, text B therefore becomes three messages in that order: user A, tool R,
    // user B.
    std::vector<std::string> pending;
    std::vector<ChatImage> images;
    const auto flush = [&] {
        if (!pending.empty() || !images.empty()) {
            ChatMessage user = plain("user", join_lines(pending));
            user.images = std::move(images);
            out.push_back(std::move(user));
        }
        // The images were moved from, which leaves the vector in an unspecified state; clearing it
        // makes the next round start empty.
        pending.clear();
        images.clear();
    };
    for (const auto& part : message.content) {
        if (const auto* text = std::get_if<TextPart>(&part)) {
            pending.push_back(text->text);
        } else if (const auto* result = std::get_if<ToolResultPart>(&part)) {
            // What was written before the result must go out first, or it would end up behind the
            // tool message.
            flush();
            std::vector<std::string> texts;
            for (const auto& piece : result->content)
                if (const auto* t = std::get_if<TextPart>(&piece)) texts.push_back(t->text);
            // The tool message is added even when the result holds no text, so the call still gets
            // an answer, with empty content.
            ChatMessage tool = plain("tool", join_lines(texts));
            // The call id wins when there is one; otherwise the id of the result itself links the
            // answer to its call.
            tool.tool_call_id = result->call_id ? *result->call_id : result->id;
            out.push_back(std::move(tool));
        } else if (const auto* image = std::get_if<ImagePart>(&part)) {
            // A prefix with nothing behind it is refused too. Messages flushed earlier stay in
            // `out` on failure, so the caller has to discard the whole list.
            if (!image->data.starts_with(kPngDataUrlPrefix) || image->data.size() == kPngDataUrlPrefix.size())
                return false;
            images.push_back(ChatImage{ChatImageMediaType::png, image->data.substr(kPngDataUrlPrefix.size())});
        }
    }
    flush();
    return true;
}

// Folds the whole message into one chat message, with text and calls in separate lists. Text,
// call, text becomes two joined lines plus one call, so the position of a call among the text is
// not kept.
void convert_assistant(const AssistantMessage& message, std::vector<ChatMessage>& out) {
    std::vector<std::string> texts;
    std::vector<ChatToolCall> calls;
    for (const auto& part : message.content) {
        if (const auto* text = std::get_if<TextPart>(&part)) {
            texts.push_back(text->text);
        } else if (const auto* call = std::get_if<ToolCallPart>(&part)) {
            // Arguments that could not be read are passed on as their raw text; otherwise the
            // parsed tree is written out again.
            calls.push_back(ChatToolCall::make(call->id, call->name,
                                               call->unreadable_arguments
                                                   ? *call->unreadable_arguments
                                                   : orvane::json::dump_tree_replacing_invalid(call->arguments)));
        } else if (const auto* reasoning = std::get_if<ReasoningPart>(&part)) {
            // Reasoning becomes ordinary text at its place among the parts. Blank reasoning is
            // skipped, while other reasoning keeps its surrounding white space.
            std::string joined = join_lines(reasoning->reasoning);
            if (!trimmed(joined).empty()) texts.push_back(std::move(joined));
        }
    }
    if (texts.empty() && calls.empty()) return;
    ChatMessage assistant = plain("assistant", join_lines(texts));
    assistant.tool_calls = std::move(calls);
    out.push_back(std::move(assistant));
}

// Wraps the text between an opening line with the id and a closing file line. The metadata line
// appears only when there are entries, with pairs separated by one space, as in "a: 1 b: 2".
std::string document_message(const Document& document) {
    std::string text = "<file id: " + document.id + ">\n";
    if (!document.metadata.empty()) {
        text += "<metadata ";
        bool first = true;
        for (const auto& [key, value] : document.metadata) {
            if (!first) text += ' ';
            first = false;
            text += key + ": " + value;
        }
        text += " />\n";
    }
    return text + document.text + "\n</file>\n";
}

// Tool-call arguments are the model's output, read like any outside input: at most this deep.
constexpr std::size_t kMaxArgumentsDepth = 64;

// Counts nested objects and arrays with an explicit stack, so deep input cannot exhaust the call
// stack. A bare scalar is 0, and {"a":[1]} is 2: the object is level 1, the array level 2, and the
// number is not counted.
std::size_t json_depth(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        deepest = std::max(deepest, depth);
        // Stops at the first node past the limit. The result is then a lower bound, which is
        // enough for a caller that only compares it with the limit.
        if (depth > kMaxArgumentsDepth) return depth;
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// Appends to the first system message, wherever it stands, and leaves later ones alone. With no
// system message, a new one goes to the front.
void inject(std::vector<ChatMessage>& messages, const std::string& instruction) {
    for (auto& message : messages) {
        if (message.role == "system") {
            message.content += "\n\n" + instruction;
            return;
        }
    }
    messages.insert(messages.begin(), plain("system", instruction));
}

CompletionError too_many_tool_calls() {
    return CompletionError::response("Quor completion asked for more than " + std::to_string(kMaxToolCallsPerAnswer) +
                                     " tool calls");
}

}  // namespace

// The config is taken by value, so the request's overrides change this copy and not the model's
// own settings.
std::expected<ConvertedRequest, CompletionError> convert_completion_request(ChatClientConfig config,
                                                                            const CompletionRequest& request) {
    // A model name that is blank after trimming counts as not given, and the configured one stays.
    if (request.model) {
        if (std::string model = trimmed(*request.model); !model.empty()) config.model = std::move(model);
    }
    if (request.temperature) config.temperature = static_cast<float>(std::clamp(*request.temperature, 0.0, 2.0));
    // The clamp runs on 64 bits before the narrowing cast: 0 becomes 1 and 4294967296 becomes
    // 4294967295, where a bare cast would wrap it to 0.
    if (request.max_tokens)
        config.max_tokens = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*request.max_tokens, 1, 4294967295u));

    std::vector<ChatMessage> messages;
    // A system message anywhere in the history, even an empty one, takes the place of the
    // preamble.
    const bool history_has_system =
        std::any_of(request.chat_history.begin(), request.chat_history.end(),
                    [](const Message& m) { return std::holds_alternative<SystemMessage>(m); });
    if (!history_has_system && request.preamble) {
        if (std::string preamble = trimmed(*request.preamble); !preamble.empty())
            messages.push_back(plain("system", std::move(preamble)));
    }
    for (const auto& message : request.chat_history) {
        if (const auto* system = std::get_if<SystemMessage>(&message)) {
            messages.push_back(plain("system", system->content));
        } else if (const auto* user = std::get_if<UserMessage>(&message)) {
            if (!convert_user(*user, messages))
                return std::unexpected(CompletionError::request("Quor LLM chat messages do not support images"));
        } else {
            // Only the assistant alternative is left here. If Message gained another kind,
            // std::get would throw, so a new kind needs its own branch above.
            convert_assistant(std::get<AssistantMessage>(message), messages);
        }
    }
    // Documents follow the whole history, each as a user message of its own.
    for (const auto& document : request.documents) messages.push_back(plain("user", document_message(document)));
    // Checked before any tool instruction is injected, so an instruction alone cannot turn an
    // empty request into a valid one.
    if (messages.empty()) return std::unexpected(CompletionError::request("completion request has no messages"));

    std::vector<ChatToolDefinition> tools;
    for (const auto& tool : request.tools) tools.push_back({tool.name, tool.description, tool.parameters});

    if (request.tool_choice) {
        if (std::holds_alternative<tool_choice::None>(*request.tool_choice)) {
            // With an empty list, completion sends the plain generate command instead of the one
            // with tools.
            tools.clear();
        } else if (std::holds_alternative<tool_choice::Required>(*request.tool_choice)) {
            if (tools.empty())
                return std::unexpected(CompletionError::request("tool choice is required but no tools were provided"));
            // The converted request has no field for the tool choice, so the demand travels as
            // text in the system message.
            inject(messages, std::string(kRequiredInstruction));
        } else if (const auto* specific = std::get_if<tool_choice::Specific>(&*request.tool_choice)) {
            if (specific->names.empty())
                return std::unexpected(CompletionError::request("specific tool choice contains no function names"));
            // Keeps the tools that are named. A name without a matching tool is tolerated as long
            // as at least one tool remains.
            std::erase_if(tools, [&](const ChatToolDefinition& t) {
                return std::find(specific->names.begin(), specific->names.end(), t.name) == specific->names.end();
            });
            if (tools.empty())
                return std::unexpected(CompletionError::request("specific tool choice matches no available tool"));
            std::string names;
            for (std::size_t i = 0; i < specific->names.size(); ++i) names += (i ? ", " : "") + specific->names[i];
            inject(messages, "You must call exactly one of these tools for this turn: " + names +
                                 ". Do not return a plain-text answer.");
        }
    }
    return ConvertedRequest{std::move(config), std::move(messages), std::move(tools)};
}

// JSON schema for a tool that takes exactly one argument, a query of 1 to 100 characters; other
// properties are ruled out.
Json web_search_parameters() {
    return Json{{"type", "object"},
                {"additionalProperties", false},
                {"properties",
                 {{"query",
                   {{"type", "string"},
                    {"minLength", 1},
                    {"maxLength", 100},
                    {"description", "A concise web search query."}}}}},
                {"required", Json::array({"query"})}};
}

asio::awaitable<std::expected<CompletionResponse, CompletionError>> QuorCompletionModel::completion(
    CompletionRequest request) {
    ORVANE_CO_TRY(auto converted, convert_completion_request(config_, request));

    auto [command_tx, command_rx] = orvane::async::make_unbounded_channel<ChatClientCommand>();
    auto [event_tx, event_rx] = orvane::async::make_unbounded_channel<ChatClientEvent>();
    const auto executor = co_await asio::this_coro::executor;
    // The reader keeps no more calls than an answer may have, so a server announcing endless
    // calls cannot grow memory until the answer ends.
    ChatClientLimits limits = limits_;
    // Taking the minimum means a smaller configured limit still applies; the cap can only lower
    // it.
    limits.tool_calls = std::min(limits.tool_calls, kMaxToolCallsPerAnswer);
    auto handle = spawn_chat_client_actor(executor, std::move(converted.config), std::move(command_rx),
                                          std::move(event_tx), std::move(limits));
    // Held in an optional so that the sender can be destroyed before the join below, while this
    // coroutine is still running.
    std::optional<CommandSender> commands(std::move(command_tx));

    ChatClientCommand first = chat_command::Generate{std::move(converted.messages)};
    if (!converted.tools.empty()) {
        std::vector<ChatTool> tools;
        for (auto& t : converted.tools) tools.push_back(ChatTool{"function", std::move(t)});
        // The messages already moved into `first`, so they are taken back from there;
        // `converted.messages` no longer holds them.
        first = chat_command::GenerateWithTools{std::move(std::get<chat_command::Generate>(first).messages),
                                                std::move(tools)};
    }
    if (!commands->try_send(std::move(first)))
        co_return std::unexpected(CompletionError::provider("failed to start Quor completion request"));

    std::string text;
    std::vector<chat_event::ToolCall> calls;
    std::optional<CompletionError> outcome;
    bool cancel_sent = false;
    bool cut_at_length = false;
    // Ends on Done, on Cancelled, on an outcome or when receiving fails. An answer marked as cut
    // sets none of these by itself, so reading goes on until one of them happens.
    for (bool receiving = true; receiving && !outcome;) {
        auto event = co_await event_rx.recv();
        if (!event) {
            if (event.error().code == orvane::async::AsyncErrc::cancelled) {
                // The caller dropped the completion: stop the answer, the actor ends by itself.
                (void)commands->try_send(chat_command::Shutdown{});
                co_return std::unexpected(CompletionError::provider("Quor completion was cancelled"));
            }
            // Any other receive error ends the reading without an outcome, so the text and calls
            // gathered so far still form the response.
            break;
        }
        if (auto* delta = std::get_if<ev::Delta>(&*event)) {
            text += delta->text;
        } else if (auto* call = std::get_if<ev::ToolCall>(&*event)) {
            // Tested before the push, so the list never grows past the cap: a call that fills it
            // is accepted and the next one refuses the whole answer.
            if (calls.size() == kMaxToolCallsPerAnswer) {
                // The model's output is outside input: an answer asking for more is refused whole.
                outcome = too_many_tool_calls();
                (void)commands->try_send(chat_command::Cancel{});
                break;
            }
            calls.push_back(std::move(*call));
            // Cancel goes out once, at the first call. Reading continues afterwards, so further
            // calls that still arrive are collected as well.
            if (!cancel_sent) {
                // The framework runs the tools itself and asks again; the client must not wait.
                cancel_sent = true;
                if (!commands->try_send(chat_command::Cancel{}))
                    outcome = CompletionError::provider("failed to finish Quor tool-call completion");
            }
        } else if (std::holds_alternative<ev::Done>(*event)) {
            receiving = false;
        } else if (std::holds_alternative<ev::Cancelled>(*event)) {
            // After our own Cancel this event is the expected end of a tool-call answer; without
            // it, the answer was stopped from elsewhere and counts as failed.
            if (!cancel_sent) outcome = CompletionError::provider("Quor completion was cancelled");
            receiving = false;
        } else if (const auto& failed = std::get<ev::Error>(*event); failed.over_tool_call_cap) {
            // The reader stopped keeping calls past the cap; the answer is refused as above.
            outcome = too_many_tool_calls();
        } else if (failed.error.message() == kAnswerCutText && calls.empty()) {
            // The part written before the limit is the caller's to keep, marked as cut.
            cut_at_length = true;
        } else {
            // An answer cut at the limit also lands here when it already holds a tool call, so it
            // fails instead of being returned as cut.
            outcome = CompletionError::provider(failed.error.message());
        }
    }
    (void)commands->try_send(chat_command::Shutdown{});
    // Destroyed before the wait, so no command can follow Shutdown.
    commands.reset();
    auto joined = co_await handle.join();
    // A failed join replaces any earlier outcome, and it fails an answer that was otherwise
    // complete.
    if (!joined)
        outcome = CompletionError::provider("Quor completion worker failed to join: " + joined.error().message());
    if (outcome) co_return std::unexpected(std::move(*outcome));

    // Runs on the whole text and before the emptiness tests, so an answer left blank by this step
    // is treated as having no text.
    text = without_unopened_reasoning(std::move(text));
    if (cut_at_length && trimmed(text).empty())
        co_return std::unexpected(CompletionError::provider(std::string(kAnswerCutText)));
    CompletionResponse response;
    response.cut_at_length = cut_at_length;
    // The text entry comes before the calls, whatever order the events had. It is stored
    // untrimmed.
    if (!trimmed(text).empty()) response.choice.push_back(AssistantText{std::move(text)});
    for (auto& call : calls) {
        Json arguments;
        std::optional<std::string> invalid;
        try {
            arguments = orvane::json::parse_tree(call.arguments);
        } catch (const Json::parse_error& e) {
            invalid = e.what();
        }
        // Depth 64 is accepted and 65 is refused, although the text parsed correctly.
        if (!invalid && json_depth(arguments) > kMaxArgumentsDepth)
            invalid = "nested deeper than " + std::to_string(kMaxArgumentsDepth) + " levels";
        if (invalid) {
            // The model's mistake is the model's to mend: the call is answered with the reason.
            response.choice.push_back(AssistantToolCall{std::move(call.id), std::nullopt, std::move(call.name),
                                                        Json::object(), std::move(call.arguments), std::move(invalid)});
            // The strings of this call were moved into the entry above, so the normal path below
            // must not run for it.
            continue;
        }
        response.choice.push_back(
            AssistantToolCall{std::move(call.id), std::nullopt, std::move(call.name), std::move(arguments)});
    }
    // Guarantees at least one entry in a successful response, even when there was neither text nor
    // a call.
    if (response.choice.empty()) response.choice.push_back(AssistantText{""});
    co_return response;
}

}  // namespace quor::llm::agent
