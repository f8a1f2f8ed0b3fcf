/*
 * Turns the event stream of a chat client actor into one awaited string. It spawns an actor, sends
 * a single Generate, joins the deltas and passes them to the caller's handler, then shuts the
 * actor down and waits for its end. An error found on the way replaces the answer. The public
 * function and the test entry differ only in who supplies the spawner.
 */
#include "quor_llm/chat_collect.hpp"

#include <boost/asio/this_coro.hpp>
#include <optional>

#include "quor_llm/chat_stream.hpp"

namespace quor::llm {

namespace {

asio::awaitable<orvane::Result<std::string>> collect_with(ChatActorSpawner spawn, ChatClientConfig config,
                                                          std::vector<ChatMessage> messages, ChatDeltaHandler on_delta,
                                                          ChatClientLimits limits) {
    namespace ev = chat_event;
    auto [command_tx, command_rx] = orvane::async::make_unbounded_channel<ChatClientCommand>();
    auto [event_tx, event_rx] = orvane::async::make_unbounded_channel<ChatClientEvent>();
    const auto executor = co_await asio::this_coro::executor;
    auto handle = spawn(executor, std::move(config), std::move(command_rx), std::move(event_tx), std::move(limits));
    // Optional so that the only sender can be destroyed before the join, which closes the channel.
    std::optional<CommandSender> commands(std::move(command_tx));
    if (!commands->try_send(chat_command::Generate{std::move(messages)}))
        co_return orvane::fail("failed to start LLM request");

    std::string answer;
    std::optional<orvane::Error> error;
    for (bool receiving = true; receiving;) {
        auto event = co_await event_rx.recv();
        if (!event) {
            if (event.error().code == orvane::async::AsyncErrc::cancelled) {
                // The caller went away: stop the answer and let the actor end on its own.
                (void)commands->try_send(chat_command::Shutdown{});
                // Leaves without a join; returning destroys the sender, and the closed channel
                // then ends the actor.
                co_return orvane::fail("LLM request was cancelled");
            }
            // A closed channel ends the loop as well: an actor whose setup failed sends an Error
            // and goes away without a Done.
            break;
        }
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, ev::Delta>) {
                    answer += e.text;
                    // The handler gets the new piece and the answer so far. What it has been shown
                    // is not taken back if the request fails later.
                    if (on_delta) on_delta(e.text, answer);
                } else if constexpr (std::is_same_v<E, ev::ToolCall>) {
                    // This request offers no tools, so a call cannot be answered; waiting on would
                    // leave the actor waiting for a result.
                    error = orvane::Error("unexpected LLM tool call: " + e.name);
                    receiving = false;
                } else if constexpr (std::is_same_v<E, ev::Done>) {
                    receiving = false;
                } else if constexpr (std::is_same_v<E, ev::Cancelled>) {
                    error = orvane::Error("LLM request was cancelled");
                    receiving = false;
                } else {
                    // Keeps receiving, since the actor follows an answer's Error with Done.
                    error = e.error;
                }
            },
            *event);
    }
    (void)commands->try_send(chat_command::Shutdown{});
    // Shutdown alone brings a busy actor, such as one awaiting a tool result, only back to idle.
    // Closing the channel is what ends it, and without that the join below could wait forever.
    commands.reset();
    auto joined = co_await handle.join();
    // A failed join takes the place of an earlier error.
    if (!joined) error = orvane::Error("LLM worker failed to join: " + joined.error().message());
    if (error) co_return std::unexpected(std::move(*error));
    // Applied to the whole answer at the end, so the returned text can differ from the deltas the
    // handler was given.
    co_return without_unopened_reasoning(std::move(answer));
}

}  // namespace

asio::awaitable<orvane::Result<std::string>> collect_chat_completion(ChatClientConfig config,
                                                                     std::vector<ChatMessage> messages,
                                                                     ChatDeltaHandler on_delta,
                                                                     ChatClientLimits limits) {
    ChatActorSpawner spawn = &spawn_chat_client_actor;
    auto result = co_await collect_with(std::move(spawn), std::move(config), std::move(messages), std::move(on_delta),
                                        std::move(limits));
    co_return result;
}

// Takes the same path as collect_chat_completion, with the caller's spawner in place of the real
// actor.
asio::awaitable<orvane::Result<std::string>> collect_chat_completion_ForTest(ChatActorSpawner spawn,
                                                                             ChatClientConfig config,
                                                                             std::vector<ChatMessage> messages,
                                                                             ChatDeltaHandler on_delta,
                                                                             ChatClientLimits limits) {
    auto result = co_await collect_with(std::move(spawn), std::move(config), std::move(messages), std::move(on_delta),
                                        std::move(limits));
    co_return result;
}

}  // namespace quor::llm
