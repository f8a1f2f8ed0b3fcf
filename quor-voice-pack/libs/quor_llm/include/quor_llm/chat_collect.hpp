#pragma once

// One chat completion from start to end through its own chat client actor: the whole answer
// text, with each piece handed to a handler as it arrives. No tools are offered; a tool call the
// model asks for anyway is an error.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "quor_llm/chat_client.hpp"

namespace quor::llm {

// Called with the new piece and the answer so far, on the caller's task.
using ChatDeltaHandler = std::function<void(std::string_view delta, std::string_view answer)>;

// Cancelling the awaiting coroutine cancels the answer: it ends with "LLM request was cancelled"
// and the actor is left to end by itself.
asio::awaitable<orvane::Result<std::string>> collect_chat_completion(ChatClientConfig config,
                                                                     std::vector<ChatMessage> messages,
                                                                     ChatDeltaHandler on_delta,
                                                                     ChatClientLimits limits = {});

// How a call starts its actor: `spawn_chat_client_actor` in the program; a test puts in an actor
// that has already gone, or one whose task fails.
using ChatActorSpawner = std::function<ChatClientJoinHandle(asio::any_io_executor, ChatClientConfig, CommandReceiver,
                                                            EventSender, ChatClientLimits)>;

asio::awaitable<orvane::Result<std::string>> collect_chat_completion_ForTest(ChatActorSpawner spawn,
                                                                             ChatClientConfig config,
                                                                             std::vector<ChatMessage> messages,
                                                                             ChatDeltaHandler on_delta,
                                                                             ChatClientLimits limits = {});

}  // namespace quor::llm
