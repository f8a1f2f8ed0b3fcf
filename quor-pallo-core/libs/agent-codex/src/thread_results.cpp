/*
 * Converts thread/list and thread/read results into threads, snapshots, session summaries and
 * conversations, and merges summaries from two origins. The list functions build on
 * codex_thread_list_threads, so they share its all-or-nothing handling of bad entries. Summaries,
 * conversations and the search for new messages take their messages from codex_session_messages,
 * which keeps counts and contents in step. Failures in a result's shape are returned as protocol
 * errors.
 */
#include "quor_agent_codex/thread_results.hpp"

#include "quor_pallo_core/unix_time.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace quor::codex {

namespace {

core::ConnectorError thread_protocol_error(std::string text) {
    return core::ConnectorError(core::ConnectorError::Kind::protocol, std::move(text));
}

// An errored thread falls under the default and reads as idle; the error itself shows in the
// summary's health field.
core::SessionPhase phase_of(CodexThreadActivity activity) {
    switch (activity) {
        case CodexThreadActivity::active:
        case CodexThreadActivity::processing: return core::SessionPhase::processing;
        case CodexThreadActivity::waiting_on_approval: return core::SessionPhase::waiting_approval;
        case CodexThreadActivity::waiting_on_user_input: return core::SessionPhase::waiting_input;
        default: return core::SessionPhase::idle;
    }
}

}  // namespace

// Accepts a whole number, returned without scaling, or an RFC 3339 date. An empty string or a lone
// sign has no digits and goes to the date parser.
std::optional<std::int64_t> parse_session_timestamp(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view s = *text;
    if (!s.empty()) {
        std::string_view digits = s;
        bool negative = false;
        if (digits.front() == '+' || digits.front() == '-') {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::int64_t value = 0;
            // std::from_chars rejects a leading plus, so "+15" is parsed as "15". A minus is put
            // back before parsing, which lets the smallest 64-bit value through. A number too
            // large gives nullopt and is not tried as a date.
            const std::string joined = (negative ? "-" : "") + std::string(digits);
            auto [end, error] = std::from_chars(joined.data(), joined.data() + joined.size(), value);
            if (error == std::errc() && end == joined.data() + joined.size()) return value;
            return std::nullopt;
        }
    }
    return core::rfc3339_unix_seconds(s);
}

core::SessionSource codex_app_server_source() {
    return core::SessionSource{"app-server", "Codex app-server", core::AgentProvider::Kind::codex, 3};
}

std::vector<core::SessionAlias> codex_session_aliases(const std::string& id) { return {{0, id}, {1, id}, {2, id}}; }

// One element without a usable id fails the whole list, while an empty array is a valid, empty
// result.
ConnectorResult<std::vector<CodexThread>> codex_thread_list_threads(const Json& result) {
    const Json* data = json_member(result, "data");
    if (!data || !data->is_array())
        return std::unexpected(thread_protocol_error("Codex thread/list returned invalid data"));
    std::vector<CodexThread> threads;
    for (const Json& element : *data) {
        auto thread = codex_thread_from_value(element);
        if (!thread) return std::unexpected(thread_protocol_error("Codex thread/list returned an invalid thread"));
        threads.push_back(std::move(*thread));
    }
    return threads;
}

ConnectorResult<std::vector<core::SessionSummary>> codex_thread_list_summaries(const Json& result) {
    auto threads = codex_thread_list_threads(result);
    if (!threads) return std::unexpected(threads.error());
    std::vector<core::SessionSummary> summaries;
    summaries.reserve(threads->size());
    for (const CodexThread& thread : *threads) summaries.push_back(codex_app_server_summary(thread));
    return summaries;
}

ConnectorResult<std::vector<ThreadSnapshot>> codex_thread_list_snapshots(const Json& result) {
    auto threads = codex_thread_list_threads(result);
    if (!threads) return std::unexpected(threads.error());
    std::vector<ThreadSnapshot> snapshots;
    snapshots.reserve(threads->size());
    for (CodexThread& thread : *threads) snapshots.push_back(ThreadSnapshot{std::move(thread), false, false});
    return snapshots;
}

ConnectorResult<CodexThread> codex_thread_read_checked(const Json& result, const std::string& requested_id) {
    const Json* thread = json_member(result, "thread");
    if (!thread)
        return std::unexpected(thread_protocol_error("Codex thread/read returned no thread for " + requested_id));
    // codex_thread_from_value accepts a thread without turns, so the check is made here; otherwise
    // such a reply would pass for an empty conversation. An empty turns array is accepted.
    const Json* turns = json_member(*thread, "turns");
    if (!turns || !turns->is_array()) {
        return std::unexpected(thread_protocol_error("Codex thread/read returned no turns for " + requested_id));
    }
    auto record = codex_thread_from_value(*thread);
    if (!record) {
        return std::unexpected(
            thread_protocol_error("Codex thread/read returned an invalid thread for " + requested_id));
    }
    // The record's id has been trimmed but the requested one has not, so a requested id with outer
    // spaces fails here.
    if (record->id != requested_id) {
        return std::unexpected(thread_protocol_error("Codex thread/read returned thread " + record->id +
                                                     " for requested " + requested_id));
    }
    return std::move(*record);
}

// Tool entries and agent commentary give nullopt and so stay out of counts and conversations. A
// missing or unreadable timestamp becomes 0.
std::optional<core::SessionMessage> codex_session_message(const CodexThreadMessage& entry) {
    if (entry.kind != CodexThreadMessage::Kind::user && entry.kind != CodexThreadMessage::Kind::agent) {
        return std::nullopt;
    }
    return core::SessionMessage{entry.text, entry.id, parse_session_timestamp(entry.timestamp).value_or(0),
                                static_cast<std::uint8_t>(entry.kind == CodexThreadMessage::Kind::user ? 0 : 1)};
}

std::vector<core::SessionMessage> codex_session_messages(const CodexThread& thread,
                                                         std::optional<std::uint64_t> limit) {
    std::vector<core::SessionMessage> messages;
    for (const CodexThreadMessage& entry : thread.messages) {
        if (auto message = codex_session_message(entry)) messages.push_back(std::move(*message));
    }
    // Keeps the newest messages: with five and a limit of 2, the first three go. The limit applies
    // after filtering, so tool entries do not use it up. The size check keeps the subtraction from
    // reaching before the start.
    if (limit && messages.size() > *limit)
        messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(*limit));
    return messages;
}

// Without a previous thread nothing counts as new. If the earlier messages are an unchanged
// prefix, only the tail is returned: three before and five now give the last two. If an earlier
// message differs or the list has shrunk, all current messages are returned.
std::vector<core::SessionMessage> new_session_messages(const std::optional<CodexThread>& previous,
                                                       const CodexThread& current) {
    std::vector<core::SessionMessage> now = codex_session_messages(current, std::nullopt);
    if (!previous) return {};
    const std::vector<core::SessionMessage> before = codex_session_messages(*previous, std::nullopt);
    if (now.size() >= before.size() && std::equal(before.begin(), before.end(), now.begin())) {
        now.erase(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(before.size()));
    }
    return now;
}

core::SessionSummary codex_session_summary(const core::SessionSource& source, const CodexThread& thread,
                                           std::optional<std::uint64_t> limit) {
    core::SessionSummary summary;
    // The limit caps the count too, so 40 messages with a limit of 10 report 10. A count of zero
    // leaves message_count as it was initialised.
    const std::size_t count = codex_session_messages(thread, limit).size();
    if (count > 0) summary.message_count = count;
    summary.updated_at = parse_session_timestamp(thread.updated_at);
    summary.key = core::SessionKey{source.kind, thread.id, source.provider};
    summary.source = source;
    summary.aliases = codex_session_aliases(thread.id);
    summary.title = thread.title;
    summary.working_dir = thread.cwd;
    summary.preview = thread.preview;
    switch (thread.client_kind) {
        case CodexClientKind::desktop:
            summary.client_surface = 1;
            summary.client_kind = 1;
            break;
        case CodexClientKind::cli:
            summary.client_surface = 0;
            summary.client_kind = 0;
            break;
        case CodexClientKind::unknown: summary.client_kind = 3; break;
    }
    summary.provider = core::AgentProvider::Kind::codex;
    summary.health =
        thread.activity == CodexThreadActivity::errored ? core::SessionHealth::error : core::SessionHealth::ok;
    summary.phase = phase_of(thread.activity);
    return summary;
}

core::SessionSummary codex_app_server_summary(const CodexThread& thread) {
    return codex_session_summary(codex_app_server_source(), thread, std::nullopt);
}

core::SessionConversation codex_app_server_conversation(const CodexThread& thread) {
    core::SessionConversation conversation;
    conversation.updated_at = parse_session_timestamp(thread.updated_at);
    // The kind has to match the one in codex_app_server_source, or this key will differ from the
    // summary's key for the same thread.
    conversation.key = core::SessionKey{"app-server", thread.id, core::AgentProvider::Kind::codex};
    conversation.messages = codex_session_messages(thread, std::nullopt);
    conversation.origin = 0;
    conversation.complete = true;
    return conversation;
}

// Undated summaries go last, and ties keep their order. Two undated entries compare as equal,
// which the sort needs for a consistent ordering: times 5, none, 9 become 9, 5, none.
void sort_summaries_newest_first(std::vector<core::SessionSummary>& summaries) {
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const core::SessionSummary& a, const core::SessionSummary& b) {
                         if (!a.updated_at || !b.updated_at)
                             return a.updated_at.has_value() && !b.updated_at.has_value();
                         return *a.updated_at > *b.updated_at;
                     });
}

// The app-server entry wins when both lists hold an id, and takes from the local one only a title
// it lacks. Local sessions with other ids are appended before the final sort.
std::vector<core::SessionSummary> merge_codex_session_summaries(std::vector<core::SessionSummary> app_server,
                                                                std::vector<core::SessionSummary> local) {
    // Points into local, so that vector must not grow or be moved from while lookups go on; its
    // elements are moved out only in the last loop. For duplicate ids the first entry is kept.
    std::unordered_map<std::string, const core::SessionSummary*> by_id;
    for (const core::SessionSummary& summary : local) by_id.emplace(summary.key.session_id, &summary);
    std::unordered_map<std::string, bool> listed;
    for (core::SessionSummary& summary : app_server) {
        listed.emplace(summary.key.session_id, true);
        if (summary.title) continue;
        if (auto it = by_id.find(summary.key.session_id); it != by_id.end() && it->second->title) {
            summary.title = it->second->title;
        }
    }
    for (core::SessionSummary& summary : local) {
        if (!listed.contains(summary.key.session_id)) app_server.push_back(std::move(summary));
    }
    sort_summaries_newest_first(app_server);
    return app_server;
}

}  // namespace quor::codex
