#pragma once

// The body of "llm_chat" in the page-command dispatcher, with its "llm-chat-delta" events. A running call belongs to
// the window that made it: it is cancelled when that window closes or its page goes away, and when the program exits.

#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"

namespace orvane::surfaces {
class PagePort;
}
namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::llm {

class LlmChatCalls;

// Registers the command; the returned calls are cancelled together by `cancel_all_llm_chat_calls`.
// Provides the command's body; `bridge` carries the deltas and reports pages that go away.
std::shared_ptr<LlmChatCalls> install_chat_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                                         surfaces::PagePort& bridge, const StateRegistry& registry,
                                                         Runtime& runtime);
void cancel_all_llm_chat_calls(LlmChatCalls& calls);

}  // namespace orvane::llm
