#pragma once

// "llm_chat" on the shell's command bridge, with its "llm-chat-delta" events. It stays here until
// the page-command dispatcher takes it into its table. A running call belongs to the window that
// made it: it is cancelled when that window closes or its page goes away, and when the program
// exits.

#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"

namespace orvane::shell {
class CommandBridge;
}

namespace orvane::llm {

class LlmChatCalls;

// Registers the command; the returned calls are cancelled together by `cancel_all_llm_chat_calls`.
std::shared_ptr<LlmChatCalls> install_chat_page_commands(shell::CommandBridge& bridge, const StateRegistry& registry,
                                                         Runtime& runtime);
void cancel_all_llm_chat_calls(LlmChatCalls& calls);

}  // namespace orvane::llm
