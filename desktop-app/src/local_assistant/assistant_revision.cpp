/*
 * Runs a spoken revision as an assistant turn in two steps: `run` produces the revised text and
 * parks the finished turn, session hold included, in `open_turn_`; `finish` takes it out and
 * stores the reply. The mutex guards that one slot, which both steps empty before they await
 * anything.
 */
#include "local_assistant/assistant_revision.hpp"

#include <nlohmann/json.hpp>

#include "llm/result_revision.hpp"

namespace orvane::local_assistant {

asio::awaitable<std::expected<delivery::RevisionAnswer, std::string>> AssistantResultRevision::run(
    delivery::RevisionRequest request, std::optional<std::uint64_t> source_window) {
    {
        // Dropping the parked turn gives its session hold back. The new turn needs the same
        // session, so this comes before it starts. The lock ends with this block because a mutex
        // must be unlocked by the thread that locked it, and a coroutine may resume on another
        // after `co_await`.
        std::lock_guard lock(mutex_);
        open_turn_.reset();
    }
    std::optional<llm::LlmConfig> config;
    if (config_) config = config_();
    if (!config) co_return std::unexpected(std::string(llm::kLlmStateUnavailable));
    SmartAssistantTurnRequest turn;
    turn.source_window = source_window;
    turn.prompt = std::move(request.instruction);
    turn.selected_text = std::move(request.text);
    turn.result_revision = true;
    nlohmann::json target = nlohmann::json::object();
    if (request.target_display_name) target["displayName"] = *request.target_display_name;
    if (request.target_platform_identity) target["platformIdentity"] = *request.target_platform_identity;
    if (!target.empty()) turn.app_context = std::move(target);
    auto running = run_smart_assistant_turn(env_, std::move(*config), std::move(turn));
    auto output = co_await std::move(running);
    if (!output) co_return std::unexpected(output.error().message());
    const bool staged = output->staged_flash_note.has_value() || output->staged_personalization.has_value();
    delivery::RevisionAnswer answer{output->answer, staged};
    // A revision that staged a change is refused by the flow: its turn ends here, unfinished.
    if (!staged) {
        std::lock_guard lock(mutex_);
        open_turn_ = std::move(*output);
    }
    co_return answer;
}

asio::awaitable<std::expected<void, std::string>> AssistantResultRevision::finish(std::string reply) {
    std::optional<SmartAssistantTurnOutput> turn;
    {
        std::lock_guard lock(mutex_);
        // Taking the turn out under the lock means a second `finish` finds nothing and succeeds
        // without storing a second reply.
        turn = std::exchange(open_turn_, std::nullopt);
    }
    if (!turn) co_return std::expected<void, std::string>{};
    auto closing = complete_smart_assistant_terminal_turn(env_, std::move(*turn), {local_agent::ResultPreview{}},
                                                          std::move(reply));
    auto closed = co_await std::move(closing);
    if (!closed) co_return std::unexpected(closed.error().message());
    co_return std::expected<void, std::string>{};
}

}  // namespace orvane::local_assistant
