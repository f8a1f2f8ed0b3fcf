#pragma once

// The body of "llm_chat" in the page-command dispatcher, with its "llm-chat-delta" events. A running call belongs to
// the window that made it: it is cancelled when that window's page goes away (not when the window is closed, which
// only hides it), and when the program exits.

#include <memory>

#include "base/runtime.hpp"

namespace orvane::surfaces {
class PagePort;
}
namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::llm {

class LlmChatCalls;
class LlmConfigState;
class AccountTokenSource;

// Registers the command; the returned calls are cancelled together by `cancel_all_llm_chat_calls`.
// Provides the command's body; `bridge` carries the deltas and reports pages that go away. A call
// reads the held configuration (the defaults without one) and the account's token (signed out
// without a source).
std::shared_ptr<LlmChatCalls> install_chat_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                                         surfaces::PagePort& bridge,
                                                         std::shared_ptr<const LlmConfigState> config_state,
                                                         std::shared_ptr<const AccountTokenSource> account,
                                                         Runtime& runtime);
void cancel_all_llm_chat_calls(LlmChatCalls& calls);

}  // namespace orvane::llm
