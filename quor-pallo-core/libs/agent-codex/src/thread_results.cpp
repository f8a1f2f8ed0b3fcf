#include "quor_agent_codex/thread_results.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace quor::codex {

namespace {

core::ConnectorError thread_protocol_error(std::string text) {
    return core::ConnectorError(core::ConnectorError::Kind::protocol, std::move(text));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<unsigned> digits_at(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view s) {
    auto year = digits_at(s, 0, 4);
    auto month = digits_at(s, 5, 2);
    auto day = digits_at(s, 8, 2);
    auto hour = digits_at(s, 11, 2);
    auto minute = digits_at(s, 14, 2);
    auto second = digits_at(s, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':') {
        return std::nullopt;
    }
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return std::nullopt;
    }
    if (at >= s.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        auto oh = digits_at(s, at + 1, 2);
        auto om = digits_at(s, at + 4, 2);
        if (!oh || !om || s[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offset = (s[at] == '+' ? 1 : -1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    const std::int64_t days = days_from_civil(*year, *month, *day);
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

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
            const std::string joined = (negative ? "-" : "") + std::string(digits);
            auto [end, error] = std::from_chars(joined.data(), joined.data() + joined.size(), value);
            if (error == std::errc() && end == joined.data() + joined.size()) return value;
            return std::nullopt;
        }
    }
    return parse_rfc3339_seconds(s);
}

core::SessionSource codex_app_server_source() {
    return core::SessionSource{"app-server", "Codex app-server", core::AgentProvider::Kind::codex, 3};
}

std::vector<core::SessionAlias> codex_session_aliases(const std::string& id) { return {{0, id}, {1, id}, {2, id}}; }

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
    const Json* turns = json_member(*thread, "turns");
    if (!turns || !turns->is_array()) {
        return std::unexpected(thread_protocol_error("Codex thread/read returned no turns for " + requested_id));
    }
    auto record = codex_thread_from_value(*thread);
    if (!record) {
        return std::unexpected(
            thread_protocol_error("Codex thread/read returned an invalid thread for " + requested_id));
    }
    if (record->id != requested_id) {
        return std::unexpected(thread_protocol_error("Codex thread/read returned thread " + record->id +
                                                     " for requested " + requested_id));
    }
    return std::move(*record);
}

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
    if (limit && messages.size() > *limit)
        messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(*limit));
    return messages;
}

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
    conversation.key = core::SessionKey{"app-server", thread.id, core::AgentProvider::Kind::codex};
    conversation.messages = codex_session_messages(thread, std::nullopt);
    conversation.origin = 0;
    conversation.complete = true;
    return conversation;
}

void sort_summaries_newest_first(std::vector<core::SessionSummary>& summaries) {
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const core::SessionSummary& a, const core::SessionSummary& b) {
                         if (!a.updated_at || !b.updated_at)
                             return a.updated_at.has_value() && !b.updated_at.has_value();
                         return *a.updated_at > *b.updated_at;
                     });
}

std::vector<core::SessionSummary> merge_codex_session_summaries(std::vector<core::SessionSummary> app_server,
                                                                std::vector<core::SessionSummary> local) {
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
