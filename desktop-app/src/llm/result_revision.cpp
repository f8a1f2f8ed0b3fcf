/*
 * Runs one text revision as a single chat completion. The configuration is read first and a chat
 * client configuration is selected from it; then the request becomes a system message with the
 * rules and a user message with the instruction and text, and the collected answer is returned
 * whole. A failure at any of these steps ends the run with an error text, and no partial answer is
 * returned.
 */
#include "llm/result_revision.hpp"

#include "base/log.hpp"
#include "llm/llm_chat.hpp"
#include "quor_llm/chat_collect.hpp"

namespace orvane::llm {

namespace {

constexpr std::string_view kResultRevisionLog = "app_lib::result_revision";

constexpr std::string_view kRules =
    "You revise a text the user dictated. Apply the user's instruction to the text and answer with the "
    "complete revised text only: no explanation, no quotation marks, no Markdown. Keep the text's language "
    "unless the instruction asks for another one.";

}  // namespace

std::vector<quor::llm::ChatMessage> result_revision_messages(const ResultRevisionRequest& request) {
    std::string rules(kRules);
    // Either name is enough for the target sentence. With the display name "Notes" and the
    // identity "app.notes" it ends in "Notes (app.notes)."; with one of them, that one stands
    // alone; with neither, the rules stay as they are.
    if (request.target_display_name || request.target_platform_identity) {
        rules += "\nThe text is meant for the application ";
        rules += request.target_display_name.value_or(request.target_platform_identity.value_or(""));
        if (request.target_display_name && request.target_platform_identity)
            rules += " (" + *request.target_platform_identity + ")";
        rules += ".";
    }
    std::vector<quor::llm::ChatMessage> messages;
    messages.push_back(quor::llm::ChatMessage::text("system", std::move(rules)));
    messages.push_back(
        quor::llm::ChatMessage::text("user", "Instruction:\n" + request.instruction + "\n\nText:\n" + request.text));
    return messages;
}

// Both parameters are taken by value, so the coroutine owns them while it is suspended; a caller's
// temporaries may be gone by then.
boost::asio::awaitable<std::expected<std::string, std::string>> run_result_revision(ResultRevisionDeps deps,
                                                                                    ResultRevisionRequest request) {
    const std::optional<LlmConfig> config = deps.config ? deps.config() : std::nullopt;
    // A missing configuration function, an empty configuration and a missing selector all give the
    // same error text.
    if (!config || !deps.select_chat) co_return std::unexpected(std::string(kLlmStateUnavailable));
    auto chat = deps.select_chat(*config);
    if (!chat) co_return std::unexpected(chat.error().message());
    // A limit set by the selected model is kept; the default fills in only when there is none.
    if (!chat->timeout_secs) chat->timeout_secs = kLlmChatDefaultTimeoutSecs;

    const std::string generation = std::to_string(request.surface_generation);
    log::write(log::Level::info, kResultRevisionLog,
               "[ResultRevision] start surface_generation=" + generation + " instruction_bytes=" +
                   std::to_string(request.instruction.size()) + " text_bytes=" + std::to_string(request.text.size()));
    log::write(log::Level::debug, kResultRevisionLog,
               "[ResultRevision] instruction=" + request.instruction + " text=" + request.text);
    auto collecting =
        quor::llm::collect_chat_completion(std::move(*chat), result_revision_messages(request), nullptr, deps.limits);
    auto answer = co_await std::move(collecting);
    if (!answer) {
        log::write(log::Level::warn, kResultRevisionLog,
                   "[ResultRevision] failed surface_generation=" + generation + ": " + answer.error().message());
        co_return std::unexpected(answer.error().message());
    }
    log::write(log::Level::info, kResultRevisionLog,
               "[ResultRevision] done surface_generation=" + generation + " bytes=" + std::to_string(answer->size()));
    co_return std::move(*answer);
}

}  // namespace orvane::llm
