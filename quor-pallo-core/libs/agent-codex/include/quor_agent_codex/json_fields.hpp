#pragma once

// Reading the Codex app server's JSON: the size and depth caps on what it sends, and the lookups
// every reader of its messages shares (a member of the wrong JSON type counts as absent).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quor_pallo_core/hook_records.hpp"

namespace quor::codex {

using Json = quor::core::Json;

// Deeper nesting than this is not a message of the app server; refusing it before parsing keeps
// every later copy and writer from recursing without bound.
inline constexpr std::size_t kMaxMessageDepth = 128;
// The WebSocket transport refuses larger messages.
inline constexpr std::size_t kMaxMessageBytes = 16u << 20;

// Whether the brackets of `text` (outside strings) nest at most `limit` deep.
bool json_depth_within(std::string_view text, std::size_t limit = kMaxMessageDepth);
// The message as a JSON value; a discarded value when it is not JSON, too large or too deep.
Json parse_app_server_message(std::string_view text);

// The member, or nullptr when `object` is not an object or has none.
const Json* json_member(const Json& object, std::string_view key);
// The member when it is a string.
std::optional<std::string> json_string(const Json& object, std::string_view key);
// A copy of the member; JSON null when absent.
Json json_copy(const Json& object, std::string_view key);
// Compact JSON text.
std::string json_text(const Json& value);

}  // namespace quor::codex
