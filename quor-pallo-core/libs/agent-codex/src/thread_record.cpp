/*
 * Turns one loosely typed JSON thread into a CodexThread with a flat message list.
 * codex_thread_from_value reads the thread's own fields, then walks turns and items in order and
 * passes each item to codex_item_entry, which maps it to a message or drops it. The JSON helpers
 * differ in whether they trim, stringify or reject a value, so swapping one for another changes
 * results. Only an unusable id rejects the thread; other gaps leave fields empty or at a default.
 */
#include "quor_agent_codex/thread_record.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace quor::codex {

// Text that is not valid UTF-8 is kept untrimmed rather than rejected, so it comes back unchanged
// unless it is empty. Valid text made only of white space gives nullopt.
std::optional<std::string> trimmed_non_empty(std::string_view text) {
    std::string_view trimmed = orvane::utf8::is_valid(text) ? orvane::utf8::trim_white_space(text) : text;
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Numbers and booleans are accepted and turned into text, while null, arrays and objects count as
// absent.
std::optional<std::string> json_string_field(const Json& object, std::string_view key) {
    const Json* member = json_member(object, key);
    if (!member) return std::nullopt;
    if (member->is_string()) return trimmed_non_empty(member->get_ref<const std::string&>());
    if (member->is_boolean() || member->is_number()) return json_text(*member);
    return std::nullopt;
}

// Parts are joined with no separator and trimmed only as a whole, so "a " followed by {"text":
// "b"} gives "a b". Parts without text are skipped.
std::optional<std::string> json_concat_text_parts(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::string joined;
    for (const Json& part : value) {
        if (part.is_string()) {
            joined += part.get_ref<const std::string&>();
        } else if (const Json* text = json_member(part, "text"); text && text->is_string()) {
            joined += text->get_ref<const std::string&>();
        }
    }
    return trimmed_non_empty(joined);
}

std::optional<std::string> json_content_text(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) return trimmed_non_empty(value->get_ref<const std::string&>());
    if (value->is_array()) return json_concat_text_parts(*value);
    return trimmed_non_empty(json_text(*value));
}

// A string that does not parse is returned as the string itself, so a present value always gives a
// result.
std::optional<Json> json_parse_embedded(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) {
        Json parsed = parse_app_server_message(value->get_ref<const std::string&>());
        if (!parsed.is_discarded()) return parsed;
    }
    return *value;
}

// Unlike json_string_field this neither trims nor drops empty strings, so tool output keeps its
// exact white space.
std::optional<std::string> json_value_text(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    return json_text(*value);
}

// A missing or unrecognised status counts as pending, so a new final status has to be added here
// or its tool will look unfinished.
CodexToolStatus codex_item_status(const Json& item) {
    auto status = json_string(item, "status");
    if (!status) return CodexToolStatus::pending;
    if (*status == "completed" || *status == "success") return CodexToolStatus::completed;
    if (*status == "error" || *status == "failed") return CodexToolStatus::failed;
    if (*status == "canceled" || *status == "cancelled" || *status == "interrupted") return CodexToolStatus::cancelled;
    return CodexToolStatus::pending;
}

// The source is tried first, and one that matches nothing falls through to the origin: source
// "exec" with origin "Codex Desktop" gives desktop. Short names are compared whole, so "client" is
// not taken for "cli".
CodexClientKind codex_client_kind(const std::optional<std::string>& origin, const std::optional<std::string>& source) {
    for (const auto* candidate : {&source, &origin}) {
        if (!*candidate) continue;
        const std::string text = orvane::utf8::ascii_lowered(orvane::utf8::trimmed(**candidate));
        if (text.empty()) continue;
        if (text == "cli" || text.find("codex-tui") != std::string::npos || text.ends_with("-tui")) {
            return CodexClientKind::cli;
        }
        if (text == "desktop" || text == "vscode" || text == "app" || text.find("codex desktop") != std::string::npos) {
            return CodexClientKind::desktop;
        }
    }
    return CodexClientKind::unknown;
}

// Searches from the newest message back, over all kinds. A tool entry's text is its tool name, so
// a thread that ends with a command previews as "bash".
std::optional<std::string> codex_thread_preview(const std::vector<CodexThreadMessage>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (auto text = trimmed_non_empty(it->text)) return text;
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> codex_item_id(const Json& item) {
    const Json* id = json_member(item, "id");
    if (!id) return std::nullopt;
    if (id->is_string()) return trimmed_non_empty(id->get_ref<const std::string&>());
    if (id->is_boolean() || id->is_number()) return json_text(*id);
    return std::nullopt;
}

std::optional<Json> copy_member(const Json& object, std::string_view key) {
    if (const Json* member = json_member(object, key)) return *member;
    return std::nullopt;
}

const Json* first_member(const Json& object, std::string_view key, std::string_view other) {
    const Json* member = json_member(object, key);
    return member ? member : json_member(object, other);
}

// Tool items are kept even when input or output is absent, whereas user and agent messages without
// text are dropped, as are unlisted types. For tools, text holds the tool's name and not its
// output.
std::optional<CodexThreadMessage> codex_item_entry(const Json& item, std::string id,
                                                   std::optional<std::string> timestamp) {
    auto type = json_string(item, "type");
    if (!type) return std::nullopt;
    CodexThreadMessage entry;
    entry.id = std::move(id);
    entry.timestamp = std::move(timestamp);
    if (*type == "commandExecution" || *type == "command" || *type == "execve") {
        entry.kind = CodexThreadMessage::Kind::tool;
        entry.text = "bash";
        entry.input = copy_member(item, "command");
        entry.output = json_value_text(first_member(item, "aggregatedOutput", "output"));
        entry.status = codex_item_status(item);
    } else if (*type == "fileChange" || *type == "applyPatch") {
        entry.kind = CodexThreadMessage::Kind::tool;
        entry.text = "file_change";
        entry.input = copy_member(item, "changes");
        entry.output = json_value_text(json_member(item, "result"));
        entry.status = codex_item_status(item);
    } else if (*type == "mcpToolCall") {
        entry.kind = CodexThreadMessage::Kind::tool;
        // Server "files" with tool "read" becomes "mcp__files__read"; with both missing it is
        // "mcp__unknown__tool".
        entry.text = "mcp__" + json_string_field(item, "server").value_or("unknown") + "__" +
                     json_string_field(item, "tool").value_or("tool");
        entry.input = copy_member(item, "arguments");
        entry.output = json_value_text(json_member(item, "result"));
        entry.status = codex_item_status(item);
    } else if (*type == "userMessage") {
        auto text = json_content_text(json_member(item, "content"));
        if (!text) return std::nullopt;
        entry.kind = CodexThreadMessage::Kind::user;
        entry.text = std::move(*text);
    } else if (*type == "agentMessage") {
        auto text = json_string_field(item, "text");
        if (!text) return std::nullopt;
        // An absent phase compares unequal to "commentary", so the message counts as a normal
        // agent message.
        entry.kind = json_string_field(item, "phase") == "commentary" ? CodexThreadMessage::Kind::agent_commentary
                                                                      : CodexThreadMessage::Kind::agent;
        entry.text = std::move(*text);
    } else {
        return std::nullopt;
    }
    return entry;
}

}  // namespace

std::optional<CodexThread> codex_thread_from_value(const Json& value) {
    auto id = json_string_field(value, "id");
    if (!id) return std::nullopt;
    CodexThread thread;
    thread.id = std::move(*id);
    auto origin = json_string_field(value, "origin");
    if (!origin) origin = json_string_field(value, "clientOrigin");
    auto source = json_string_field(value, "source");
    if (!source) source = json_string_field(value, "threadSource");
    thread.client_kind = codex_client_kind(origin, source);
    thread.activity = codex_active_flags(json_member(value, "status"));
    thread.cwd = json_string_field(value, "cwd");
    if (!thread.cwd) thread.cwd = json_string_field(value, "path");
    thread.title = json_string_field(value, "name");
    thread.updated_at = json_value_text(first_member(value, "updatedAt", "updated_at"));
    if (const Json* turns = json_member(value, "turns"); turns && turns->is_array()) {
        std::size_t t = 0;
        for (const Json& turn : *turns) {
            if (const Json* items = json_member(turn, "items"); items && items->is_array()) {
                std::size_t i = 0;
                for (const Json& item : *items) {
                    // The fallback id comes from the position: the third item of the second turn
                    // gets "codex-app-item-1-2". Both counters also advance past skipped items and
                    // turns, so dropping one does not shift the ids after it.
                    std::string entry_id =
                        codex_item_id(item).value_or("codex-app-item-" + std::to_string(t) + "-" + std::to_string(i));
                    auto timestamp = json_value_text(first_member(item, "timestamp", "createdAt"));
                    if (auto entry = codex_item_entry(item, std::move(entry_id), std::move(timestamp))) {
                        thread.messages.push_back(std::move(*entry));
                    }
                    ++i;
                }
            }
            ++t;
        }
    }
    // Text found in the messages wins; the thread's own preview field serves when there is none,
    // as in a list result without turns.
    thread.preview = codex_thread_preview(thread.messages);
    if (!thread.preview) thread.preview = json_string_field(value, "preview");
    Json metadata = value;
    // The turns are already held as messages, so they are left out of the metadata. The check is
    // needed because erasing by key throws on a value that is not an object.
    if (metadata.is_object()) metadata.erase("turns");
    thread.metadata = std::move(metadata);
    return thread;
}

}  // namespace quor::codex
