/*
 * Turns session records from the agents into the forms the page reads, and those forms into JSON
 * text. The record specs at the top decide which members are left out, and they serve both the
 * writers and the declared types at the end. Between them, small helpers map enums and free text
 * to fixed page words; the builders use them to trim text, derive a project name and cut a
 * conversation to its newest messages. Nothing here keeps state, so calls can come in any order.
 */
#include "agent_runtime/agent_session_forms.hpp"

#include "agent_integration/integration_settings.hpp"
#include "base/json/record.hpp"
#include "base/utf8.hpp"
#include "delivery/helpers.hpp"
#include "surfaces/declared_types.hpp"

namespace orvane::agent_runtime {

BOOST_DESCRIBE_STRUCT(ActiveAgentSession, (),
                      (provider, session_id, status, last_active, project_name, working_dir, client_kind, model,
                       local_process_id, waiting_in_terminal))
// What a session does not have is left out, not written null.
inline json::RecordSpec json_spec(const ActiveAgentSession*) {
    return json::RecordSpec("ActiveAgentSession")
        .camel_case()
        .field("project_name", {.omit = json::Omit::when_none})
        .field("working_dir", {.omit = json::Omit::when_none})
        .field("model", {.omit = json::Omit::when_none})
        .field("local_process_id", {.omit = json::Omit::when_none})
        .field("waiting_in_terminal", {.defaulted = true, .omit = json::Omit::when_false});
}
BOOST_DESCRIBE_STRUCT(RecentAgentSession, (),
                      (provider, source, session_id, title, project_name, working_dir, updated_at_unix_seconds, phase,
                       health, preview, model, client_kind))
inline json::RecordSpec json_spec(const RecentAgentSession*) {
    return json::RecordSpec("RecentAgentSession")
        .camel_case()
        .field("updated_at_unix_seconds", {.schema_as_double = true});
}
BOOST_DESCRIBE_STRUCT(UnifiedAgentSession, (),
                      (provider, source, session_id, title, project_name, working_dir, updated_at_unix_seconds, phase,
                       health, preview, model, client_kind, active, last_active, local_process_id, waiting_in_terminal))
inline json::RecordSpec json_spec(const UnifiedAgentSession*) {
    // Unlike the active form, only the waiting flag is omitted here, and only when false; the
    // optional members have no omit rule.
    return json::RecordSpec("UnifiedAgentSession")
        .camel_case()
        .field("updated_at_unix_seconds", {.schema_as_double = true})
        .field("waiting_in_terminal", {.defaulted = true, .omit = json::Omit::when_false});
}
BOOST_DESCRIBE_STRUCT(AgentSessionConversationMessage, (), (id, role, content, created_at_unix_ms))
inline json::RecordSpec json_spec(const AgentSessionConversationMessage*) {
    return json::RecordSpec("AgentSessionConversationMessage").camel_case();
}
BOOST_DESCRIBE_STRUCT(AgentSessionConversation, (), (provider, session_id, complete, source, messages))
inline json::RecordSpec json_spec(const AgentSessionConversation*) {
    return json::RecordSpec("AgentSessionConversation").camel_case();
}

namespace {

// The source words passed on to the page as they are; build_agent_session_conversation turns any
// other into "unknown".
constexpr std::string_view kConversationSources[] = {"api", "local_file", "runtime_cache", "partial_tail"};

// The last component of a working directory, either separator counting, trailing ones ignored.
std::optional<std::string> last_path_component(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    // Trailing separators are already gone, so what follows the last one is the name:
    // "C:\work\app\" becomes "C:\work\app", the cut is at 7 and "app" remains. A path made only of
    // separators is empty by now and ends as no name below.
    const std::size_t cut = path.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // A bare drive ("C:") names no folder.
    if (last.size() == 2 && last[1] == ':' && cut == std::string_view::npos) return std::nullopt;
    std::string trimmed = utf8::trimmed(last);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The kind is either one of the named values or the client's own text. No kind and blank text both
// read "unknown".
std::string client_kind_text(const std::optional<AgentClientKind>& kind) {
    if (!kind) return "unknown";
    if (const auto* named = std::get_if<AgentClientKindName>(&*kind)) {
        switch (*named) {
            case AgentClientKindName::cli: return "cli";
            case AgentClientKindName::desktop: return "desktop";
            case AgentClientKindName::managed: return "managed";
            case AgentClientKindName::unknown: return "unknown";
        }
    }
    // Reached when the variant holds text. A new named value needs its own case above, since
    // without one it would fall through to this std::get, which throws for a variant not holding a
    // string.
    std::string own = utf8::trimmed(std::get<std::string>(*kind));
    return own.empty() ? "unknown" : own;
}

}  // namespace

// The two known texts are the same ones parse_agent_session_provider compares with, so keep them
// in step.
std::string_view page_provider_text(const AgentProvider& provider) {
    switch (provider.kind()) {
        case AgentProvider::Kind::claude_code: return "claude-code";
        case AgentProvider::Kind::codex: return "codex";
        default: return "unknown";
    }
}

std::string_view phase_text(AgentSessionPhase phase) {
    // Indexed by the enum's numeric value, with no bounds check: value 3 gives "thinking". The
    // order and number of texts must follow AgentSessionPhase, so a new phase needs its text at
    // the same position.
    static constexpr std::string_view kTexts[] = {
        "idle", "resuming", "processing", "thinking", "waiting_approval", "waiting_input", "ended"};
    return kTexts[static_cast<std::size_t>(phase)];
}

std::string_view health_text(AgentSessionHealth health) {
    // Position is meaning here too: the texts must stand in the order of AgentSessionHealth.
    static constexpr std::string_view kTexts[] = {"ok", "error", "aborted", "unavailable", "unknown"};
    return kTexts[static_cast<std::size_t>(health)];
}

Result<AgentProvider> parse_agent_session_provider(std::string_view text) {
    // The shared normaliser has the first say. Text it does not recognise is trimmed and lowered,
    // ASCII letters only, so " Foo " is refused below as "foo".
    std::string normalised = agent_integration::normalize_coding_agent_provider_id(text).value_or([&] {
        std::string lowered = utf8::trimmed(text);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lowered;
    }());
    if (normalised == "claude-code") return AgentProvider(AgentProvider::Kind::claude_code);
    if (normalised == "codex") return AgentProvider(AgentProvider::Kind::codex);
    return fail("Unsupported Agent provider: " + normalised);
}

// Keeps at most the last `limit` entries of the record, in their order, and then drops the blank
// ones, so the answer can hold fewer than `limit` messages.
AgentSessionConversation build_agent_session_conversation(std::string_view provider, std::string_view session_id,
                                                          std::uint32_t limit, AgentConversationRecord record) {
    const std::size_t count = record.messages.size();
    // With 10 messages and a limit of 4, 6 are skipped and indices 6 to 9 are kept. The comparison
    // guards the unsigned subtraction, which would wrap for a count below the limit. A limit of 0
    // skips everything.
    const std::size_t skipped = count >= limit ? count - limit : 0;
    AgentSessionConversation conversation;
    conversation.provider = std::string(provider);
    conversation.session_id = std::string(session_id);
    // Complete only if the record says so and the limit cut nothing; blank entries left out below
    // do not change it.
    conversation.complete = skipped == 0 && record.complete;
    conversation.source = "unknown";
    for (std::string_view known : kConversationSources)
        if (record.source == known) conversation.source = std::string(known);
    // An upper bound, as blank entries are not pushed.
    conversation.messages.reserve(count - skipped);
    for (std::size_t i = skipped; i < count; ++i) {
        auto& m = record.messages[i];
        // An entry with nothing to read is left out, and nothing takes its place; one without an
        // id of its own is named by where it stands in the whole conversation.
        std::string content = utf8::trimmed(m.content);
        if (content.empty()) continue;
        // `i` counts from the start of the record, not of the kept part: in the example of 10 and
        // 4, the first kept message would be "history-6". The same record thus gives a message the
        // same name whatever the limit.
        std::string id = utf8::is_blank(m.id) ? "history-" + std::to_string(i) : std::move(m.id);
        conversation.messages.push_back({std::move(id), std::move(m.role), std::move(content), m.created_at_unix_ms});
    }
    return conversation;
}

// Takes the summary by value so that its id and source can be moved out. Enum values become page
// words, and the optional texts are trimmed on the way.
RecentAgentSession recent_agent_session_from_summary(AgentSessionSummary summary) {
    RecentAgentSession recent;
    recent.provider = std::string(page_provider_text(summary.provider));
    recent.source = std::move(summary.source);
    recent.session_id = std::move(summary.id);
    recent.title = delivery::trim_optional_owned_text(summary.title);
    recent.working_dir = delivery::trim_optional_owned_text(summary.working_dir);
    // Derived from the directory trimmed just above, so that assignment has to come first; without
    // a directory there is no project name.
    if (recent.working_dir) recent.project_name = last_path_component(*recent.working_dir);
    recent.updated_at_unix_seconds = summary.updated_at_unix_seconds;
    recent.phase = std::string(phase_text(summary.phase));
    recent.health = std::string(health_text(summary.health));
    recent.preview = delivery::trim_optional_owned_text(summary.preview);
    recent.model = delivery::trim_optional_owned_text(summary.model);
    // When no model is left after trimming, the first detail line stands in for it. Both optional
    // and list are tested first, because front() on an empty list is undefined.
    if (!recent.model && summary.details && !summary.details->empty())
        recent.model = delivery::trim_optional_owned_text(summary.details->front());
    recent.client_kind = client_kind_text(summary.client_kind);
    return recent;
}

// The three list writers give a bare JSON array at the top level; the conversation writer gives a
// single object.
std::string write_recent_agent_sessions(const std::vector<RecentAgentSession>& sessions) {
    return json::to_text(sessions);
}
std::string write_unified_agent_sessions(const std::vector<UnifiedAgentSession>& sessions) {
    return json::to_text(sessions);
}
std::string write_active_agent_sessions(const std::vector<ActiveAgentSession>& sessions) {
    return json::to_text(sessions);
}
std::string write_agent_session_conversation(const AgentSessionConversation& conversation) {
    return json::to_text(conversation);
}

// Each declared type names the same form as its writer, a list where the writer takes a vector.
// Change the two together, or the described type no longer fits the text sent.
surfaces::ProcedureTypeBuilder declared_active_agent_sessions() {
    return surfaces::declared_list_of<ActiveAgentSession>();
}
surfaces::ProcedureTypeBuilder declared_recent_agent_sessions() {
    return surfaces::declared_list_of<RecentAgentSession>();
}
surfaces::ProcedureTypeBuilder declared_unified_agent_sessions() {
    return surfaces::declared_list_of<UnifiedAgentSession>();
}
surfaces::ProcedureTypeBuilder declared_agent_session_conversation() {
    return surfaces::declared_type<AgentSessionConversation>();
}

}  // namespace orvane::agent_runtime
