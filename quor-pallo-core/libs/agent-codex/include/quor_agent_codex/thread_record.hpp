#pragma once

// One Codex conversation as this program mirrors it, from an app-server thread object or from a
// session log: its identity, its entries oldest first, a few descriptive texts, the kind of
// client that created it and what it is doing. Also the rules by which JSON members become texts,
// which both readers share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_agent_codex/json_fields.hpp"
#include "quor_agent_codex/messages.hpp"

namespace quor::codex {

enum class CodexToolStatus : std::uint8_t { pending, completed, failed, cancelled };
enum class CodexClientKind : std::uint8_t { desktop, cli, unknown };

struct CodexThreadMessage {
    enum class Kind : std::uint8_t { user, agent, agent_commentary, tool };
    Kind kind = Kind::user;
    std::string id;    // never empty
    std::string text;  // the message; for a tool, its name
    std::optional<std::string> timestamp;
    // Tools only.
    std::optional<std::string> output;
    std::optional<Json> input;
    CodexToolStatus status = CodexToolStatus::pending;
};

struct CodexThread {
    std::string id;
    std::vector<CodexThreadMessage> messages;
    std::optional<std::string> cwd;
    std::optional<std::string> title;
    std::optional<std::string> preview;
    std::optional<std::filesystem::path> rollout_path;  // session logs only
    std::optional<std::string> updated_at;              // the text found, never parsed here
    std::optional<Json> metadata;
    CodexClientKind client_kind = CodexClientKind::unknown;
    CodexThreadActivity activity = CodexThreadActivity::idle;
};

// A thread as the client hands it to its subscribers: whether its status was published as a
// session event with it, and whether the record holds the thread's turns (a "thread/read") or
// only what a listing or a start tells.
struct ThreadSnapshot {
    CodexThread thread;
    bool publish_status = false;
    bool turns_included = false;
};

// The text trimmed of Unicode white space; none when nothing is left.
std::optional<std::string> trimmed_non_empty(std::string_view text);
// A string member trimmed (none when blank); a boolean or number as its JSON text; else none.
std::optional<std::string> json_string_field(const Json& object, std::string_view key);
// A content array's parts ("text" of each, or the string itself) joined and trimmed.
std::optional<std::string> json_concat_text_parts(const Json& value);
// A string trimmed, an array as above, anything else as its JSON text trimmed.
std::optional<std::string> json_content_text(const Json* value);
// A string holding JSON becomes that value; another string or value stays as it is.
std::optional<Json> json_parse_embedded(const Json* value);
// A string unchanged, anything else its JSON text; none when absent.
std::optional<std::string> json_value_text(const Json* value);

CodexToolStatus codex_item_status(const Json& item);
CodexClientKind codex_client_kind(const std::optional<std::string>& origin, const std::optional<std::string>& source);

// An app-server thread object; none without a usable "id".
std::optional<CodexThread> codex_thread_from_value(const Json& thread);
// The last entry's text (a tool's name) that is not blank, trimmed.
std::optional<std::string> codex_thread_preview(const std::vector<CodexThreadMessage>& messages);

}  // namespace quor::codex
