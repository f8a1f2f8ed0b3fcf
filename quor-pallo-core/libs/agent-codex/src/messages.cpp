/*
 * Classifies app-server messages and reads thread ids and activity from them. A raw message can be
 * checked for a response id by looking at its first bytes, before a full parse, while
 * parse_jsonrpc_response works on the parsed tree. The other functions map notifications and
 * events to a thread and reduce a status object to an activity and then to a status code. Nothing
 * here keeps state.
 */
#include "quor_agent_codex/messages.hpp"

#include <variant>

#include "quor_agent_codex/approvals.hpp"
#include "quor_pallo_core/agent_session_event.hpp"

namespace quor::codex {

namespace {

constexpr std::size_t kPeekBytes = 256;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view skip_space(std::string_view text) {
    while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
    return text;
}

// The characters that begin before byte 256: a cut never splits one.
std::string_view peek_prefix(std::string_view raw) {
    if (raw.size() <= kPeekBytes) return raw;
    // If a two-byte character occupies bytes 255 and 256, byte 256 is a continuation byte and the
    // end moves to 257.
    std::size_t end = kPeekBytes;
    while (end < raw.size() && (static_cast<unsigned char>(raw[end]) & 0xC0) == 0x80) ++end;
    return raw.substr(0, end);
}

}  // namespace

// Searches text instead of parsing, so the result is a hint drawn from the prefix. For
// {"id":17,"result":{}} the text after the key is :17, and the digits give "17". A string id is
// returned without its quotes.
std::optional<std::string> peek_response_id(std::string_view raw) {
    const std::string_view prefix = peek_prefix(raw);
    const std::string_view body = skip_space(prefix);
    if (body.empty() || body.front() != '{') return std::nullopt;
    // Requests and notifications carry a method and responses do not. The name is looked for
    // anywhere in the prefix.
    if (prefix.find("\"method\"") != std::string_view::npos) return std::nullopt;
    const auto key = prefix.find("\"id\"");
    if (key == std::string_view::npos) return std::nullopt;
    std::string_view rest = prefix.substr(key + 4);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    rest = skip_space(rest.substr(colon + 1));
    if (rest.empty()) return std::nullopt;
    if (rest.front() == '"') {
        rest.remove_prefix(1);
        const auto close = rest.find('"');
        // A string id that runs past the prefix has no closing quote there, and none is returned
        // instead of a shortened id.
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(rest.substr(0, close));
    }
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // This also turns away null and negative ids.
    if (digits == 0) return std::nullopt;
    return std::string(rest.substr(0, digits));
}

// A response has an id, no method, and a result or an error. Presence is what counts, so a null
// result still makes a response, and both fields are kept if both are there.
std::optional<JsonRpcResponse> parse_jsonrpc_response(const Json& message) {
    if (json_member(message, "method")) return std::nullopt;
    const Json* id = json_member(message, "id");
    if (!id) return std::nullopt;
    const Json* result = json_member(message, "result");
    const Json* error = json_member(message, "error");
    if (!result && !error) return std::nullopt;
    JsonRpcResponse response{request_id_key(*id), std::nullopt, std::nullopt};
    if (result) response.result = *result;
    if (error) response.error = *error;
    return response;
}

// The flat threadId wins over the id inside a thread object.
std::optional<std::string> notification_thread_id(const Json& params) {
    if (auto id = json_string(params, "threadId")) return id;
    if (const Json* thread = json_member(params, "thread")) return json_string(*thread, "id");
    return std::nullopt;
}

const Json* started_thread_of(std::string_view method, const Json& params) {
    if (method != "thread/started") return nullptr;
    return json_member(params, "thread");
}

std::optional<std::string> event_thread_id(const core::CodexThreadEvent& event,
                                           const std::optional<std::string>& message_thread_id) {
    using T = core::CodexThreadEvent;
    // These two kinds of event carry their own thread id, which takes precedence over that of the
    // message.
    if (const auto* started = std::get_if<T::Resumed>(&event.kind)) return started->text;
    if (const auto* interaction = std::get_if<T::Interaction>(&event.kind)) {
        return interaction->interaction.session_id;
    }
    return message_thread_id;
}

core::ConnectorError request_timeout_error(std::string_view method) {
    return core::ConnectorError(core::ConnectorError::Kind::other,
                                "codex app-server client " + std::string(method) + " timed out");
}

// A missing or unknown status type reads as idle. Flags are examined only for an active status,
// and entries that are not strings are skipped.
CodexThreadActivity codex_active_flags(const Json* status) {
    if (!status) return CodexThreadActivity::idle;
    auto type = json_string(*status, "type");
    if (!type) return CodexThreadActivity::idle;
    if (*type == "error" || *type == "systemError") return CodexThreadActivity::errored;
    if (*type != "active") return CodexThreadActivity::idle;
    const Json* flags = json_member(*status, "activeFlags");
    if (!flags) flags = json_member(*status, "active_flags");
    bool approval = false;
    bool user_input = false;
    if (flags && flags->is_array()) {
        for (const Json& flag : *flags) {
            if (!flag.is_string()) continue;
            const auto& text = flag.get_ref<const std::string&>();
            approval = approval || text == "waitingOnApproval" || text == "waiting_on_approval";
            user_input = user_input || text == "waitingOnUserInput" || text == "waiting_on_user_input";
        }
    }
    // Approval outranks user input when both flags are set, whatever their order in the list.
    if (approval) return CodexThreadActivity::waiting_on_approval;
    if (user_input) return CodexThreadActivity::waiting_on_user_input;
    return CodexThreadActivity::active;
}

// Being errored has no code of its own and is reported as idle.
std::uint8_t activity_status_code(CodexThreadActivity activity) {
    switch (activity) {
        case CodexThreadActivity::active:
        case CodexThreadActivity::processing: return core::kActivityBusy;
        case CodexThreadActivity::waiting_on_approval:
        case CodexThreadActivity::waiting_on_user_input: return core::kActivityPending;
        case CodexThreadActivity::idle:
        case CodexThreadActivity::errored: break;
    }
    return core::kActivityIdle;
}

}  // namespace quor::codex
