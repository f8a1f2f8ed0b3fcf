#pragma once

// The app server's live notifications and server requests as thread events: zero, one or two
// events per message, in the order they are to be delivered. Pure; a message it does not
// understand gives no events.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_agent_codex/json_fields.hpp"
#include "quor_pallo_core/codex_thread_event.hpp"

namespace quor::codex {

// The events of a parsed message (parse_app_server_message). `thread_id` is the thread the message
// names in its params (notification_thread_id), used where the message carries no "threadId" of
// its own.
std::vector<core::CodexThreadEvent> app_server_events_of(const Json& message,
                                                         const std::optional<std::string>& thread_id);

// The message's "id" as its request key; a fresh random UUID when it has none.
std::string request_id_text(const Json& message);

}  // namespace quor::codex
