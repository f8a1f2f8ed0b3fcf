/*
 * Runs a model and its tools in turn until the model answers without asking for a tool, and
 * measures chat history so that it can be cut to a budget. The loop owns one growing conversation:
 * the history, the prompt, then for a round that goes on the model's message and the results of
 * its calls. The next request carries the whole conversation, so the model sees what its calls
 * gave. The loop ends with a failure, a final answer, a spent request budget or a reason from the
 * run hook. The sizing helpers are separate from the loop, which does not trim its history.
 */
#include "quor_llm/agent_loop.hpp"

#include <algorithm>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"

namespace quor::llm::agent {
namespace {

std::string loop_arguments_text(const Json& arguments) { return orvane::json::dump_tree_replacing_invalid(arguments); }

// Counts image data as it is stored, in its encoded form, so a picture weighs far more than a
// short text. Tool results add their text pieces, and tool calls add their name and their
// arguments as dumped text.
std::size_t text_bytes_of(const Message& message) {
    std::size_t bytes = 0;
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, SystemMessage>) {
                bytes = m.content.size();
            } else {
                for (const auto& part : m.content) {
                    if (const auto* text = std::get_if<TextPart>(&part)) bytes += text->text.size();
                    if (const auto* image = std::get_if<ImagePart>(&part)) bytes += image->data.size();
                    // Tool results are looked for in user messages and tool calls in the other
                    // kind; the compile-time branch keeps each lookup to a part list that can hold
                    // it.
                    if constexpr (std::is_same_v<M, UserMessage>) {
                        if (const auto* result = std::get_if<ToolResultPart>(&part))
                            for (const auto& piece : result->content)
                                if (const auto* t = std::get_if<TextPart>(&piece)) bytes += t->text.size();
                    } else {
                        if (const auto* call = std::get_if<ToolCallPart>(&part))
                            bytes += call->name.size() + loop_arguments_text(call->arguments).size();
                    }
                }
            }
        },
        message);
    return bytes;
}

}  // namespace

std::string png_data_url(std::string_view base64) { return "data:image/png;base64," + std::string(base64); }

// Text is trimmed first, so content of nothing but white space gives no message. A role other than
// "system" or "assistant", an unknown or empty one included, is taken as the user's.
std::optional<Message> local_agent_message_to_chat_message(std::string_view role, std::string_view content) {
    std::string text = orvane::utf8::trimmed(content);
    if (text.empty()) return std::nullopt;
    const std::string_view trimmed_role = orvane::utf8::trim_white_space(role);
    if (trimmed_role == "system") return Message(SystemMessage{std::move(text)});
    if (trimmed_role == "assistant") return Message(AssistantMessage{{TextPart{std::move(text)}}});
    return Message(UserMessage{{TextPart{std::move(text)}}});
}

// Four bytes count as one token, rounded up, plus four for the message itself: 10 bytes give (10 +
// 3) / 4 + 4 = 7, and an empty message still costs 4.
std::size_t estimated_message_tokens(const Message& message) { return (text_bytes_of(message) + 3) / 4 + 4; }

// Keeps the newest messages that fit, walking back from the end and stopping at the first that
// does not, so the result has no gaps. With costs 50, 10, 20 from oldest to newest and a budget of
// 35, the last two stay (30 spent). If the newest alone is too big, the result is empty.
std::vector<Message> memory_window(std::vector<Message> messages, std::size_t budget) {
    std::size_t spent = 0;
    std::size_t first = messages.size();
    while (first > 0) {
        const std::size_t cost = estimated_message_tokens(messages[first - 1]);
        if (spent + cost > budget) break;
        spent += cost;
        --first;
    }
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(first));
    return messages;
}

asio::awaitable<LoopOutcome> run_agent_loop(CompletionModel& model, LoopRequest request) {
    std::vector<Message> conversation = std::move(request.history);
    UserMessage prompt{{TextPart{std::move(request.prompt)}}};
    if (request.png_base64) prompt.content.push_back(ImagePart{png_data_url(*request.png_base64)});
    conversation.push_back(std::move(prompt));

    std::vector<ToolDefinition> definitions;
    for (const auto& tool : request.tools) definitions.push_back(tool.definition);
    // A limit of zero still allows one request.
    const std::size_t budget = std::max<std::size_t>(request.max_requests, 1);

    for (std::size_t made = 1;; ++made) {
        CompletionRequest completion{.preamble = request.preamble,
                                     .chat_history = conversation,
                                     .tools = definitions,
                                     .tool_choice = request.tool_choice};
        auto answer = co_await model.completion(std::move(completion));
        if (!answer) co_return LoopFailed{std::move(answer.error().message)};

        std::string text;
        AssistantMessage said;
        std::vector<AssistantToolCall> calls;
        for (auto& content : answer->choice) {
            if (auto* piece = std::get_if<AssistantText>(&content)) {
                if (!piece->text.empty()) said.content.push_back(TextPart{piece->text});
                text += piece->text;
            } else {
                auto& call = std::get<AssistantToolCall>(content);
                // The call is copied into the history before the next line moves it away; swapping
                // the two would record an emptied call.
                said.content.push_back(ToolCallPart{call.id, call.name, call.arguments, call.unreadable_arguments});
                calls.push_back(std::move(call));
            }
        }
        conversation.push_back(std::move(said));
        // Tested before the budget, so an answer without calls on the last permitted request still
        // counts as final.
        if (calls.empty()) co_return LoopFinalAnswer{std::move(text), std::move(conversation), answer->cut_at_length};
        // The calls of the last permitted answer are not run, so the conversation handed back ends
        // with calls that have no results.
        if (made >= budget) co_return LoopMaximumReached{std::move(conversation)};

        for (auto& call : calls) {
            std::string result;
            const auto tool = std::find_if(request.tools.begin(), request.tools.end(),
                                           [&](const LoopTool& t) { return t.definition.name == call.name; });
            if (tool == request.tools.end()) {
                result = "tool not found: " + call.name;
            } else if (call.arguments_error) {
                // Told to the model as the call's result, as a tool tells arguments it cannot read,
                // so that it may call again or answer within its budget.
                result = "failed to parse tool arguments: " + *call.arguments_error;
            } else {
                std::string arguments = loop_arguments_text(call.arguments);
                auto ran = co_await tool->call(std::move(arguments));
                // A tool's error text becomes the result too, so a failing tool does not end the
                // loop.
                result = ran ? std::move(*ran) : std::move(ran.error());
            }
            conversation.push_back(UserMessage{{ToolResultPart{call.id, call.call_id, {TextPart{std::move(result)}}}}});
        }
        // Asked once the round's calls have their results, so a conversation ended here has no
        // call left open.
        if (request.run_hook) {
            if (auto reason = request.run_hook())
                co_return LoopEndedByHook{std::move(*reason), std::move(conversation)};
        }
    }
}

}  // namespace quor::llm::agent
