/*
 * Rebuilds a Codex thread from the text of its rollout, one JSON record per line: its messages,
 * its tool calls with their results, its title and its activity. codex_rollout_parse walks the
 * text twice. The first walk finds out whether conversation messages come as response items, and
 * the second uses that to take messages from one form only while it fills a RolloutParseState.
 * Records must be applied in file order, since an output looks up a call recorded earlier and the
 * activity follows the latest events. When the walk ends, the activity, title and preview are
 * settled from what was gathered.
 */
#include "quor_agent_codex/rollout.hpp"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "quor_pallo_core/interaction.hpp"

namespace quor::codex {

namespace {

using Kind = CodexThreadMessage::Kind;

// A line longer than the read bound is never parsed whole: a tool's output written as one line
// would otherwise cost its size again as a value tree. Its short naming members are read instead,
// straight from the text ("timestamp" and "type", and the payload's "type", "call_id", "id",
// "name", "role", "phase" and "status"), so the record still names its call and what it is; the
// rest of it (its output, its arguments) is passed over without a copy.
class LongLineSkim {
public:
    // Holds a view only, so the text must outlive the skim. Reading moves `at_` forward and
    // nothing resets it, so one object serves one call of record().
    explicit LongLineSkim(std::string_view text) : text_(text) {}

    // The record of the members read, or a discarded value when the line is no JSON object.
    Json record() {
        Json out = Json::object();
        // The whole line must be used up: after the closing brace only white space may follow, so
        // {"type":"x"} y is discarded.
        if (!object(0, out) || (space(), at_ != text_.size())) return Json(Json::value_t::discarded);
        return out;
    }

private:
    // Measured on the raw text, with quotes and escapes included, and applied to keys as well as
    // values.
    static constexpr std::size_t kMaxKeptBytes = 4096;
    static constexpr std::size_t kMaxDepth = 128;

    // Members read from a long line are limited to this list and the next. A handler that needs
    // another short member of such a record finds it only after its name is added here.
    static bool kept_at_root(std::string_view key) { return key == "timestamp" || key == "type"; }
    static bool kept_in_payload(std::string_view key) {
        return key == "type" || key == "call_id" || key == "id" || key == "name" || key == "role" || key == "phase" ||
               key == "status";
    }

    void space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Skips white space before the character. On a mismatch the character stays unread, so the
    // caller can try something else at the same place.
    bool take(char c) {
        space();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    // The raw text of a string, its quotes included; none when it is cut.
    std::optional<std::string_view> raw_string() {
        space();
        if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
        const std::size_t start = at_++;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '\\') {
                ++at_;
            } else if (c == '"') {
                return text_.substr(start, at_ - start);
            }
        }
        return std::nullopt;
    }
    // A short string's value, read as JSON reads it; none for a long or malformed one.
    static std::optional<std::string> short_string(std::string_view raw) {
        // An overlong key gives none too, and object() then passes over its value like that of an
        // unknown member.
        if (raw.size() > kMaxKeptBytes) return std::nullopt;
        Json value = orvane::json::parse_tree_or_discarded(raw);
        if (!value.is_string()) return std::nullopt;
        return value.get<std::string>();
    }
    // Passes over one value of any kind, counting only how deep it goes.
    bool skip_value(std::size_t depth) {
        space();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') return raw_string().has_value();
        if (c == '{' || c == '[') {
            // Counts open brackets in a loop instead of recursing, so nesting costs no stack:
            // {"a":[1]} takes the count through 1, 2, 1 and 0, and 0 ends the value.
            std::size_t open = 0;
            while (at_ < text_.size()) {
                const char d = text_[at_];
                // Strings are passed as a whole, or a bracket inside a tool's output would upset
                // the count.
                if (d == '"') {
                    if (!raw_string()) return false;
                    continue;
                }
                ++at_;
                if (d == '{' || d == '[') {
                    // The nesting already entered counts too: a root member's value starts at
                    // depth 1, so its 128th open bracket makes 129 and the whole line is given up.
                    if (depth + ++open > kMaxDepth) return false;
                } else if ((d == '}' || d == ']') && --open == 0) {
                    return true;
                }
            }
            return false;
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos) ++at_;
        // Numbers, true, false and null run up to the next delimiter and are not checked further;
        // only an empty value, as in {"a":,}, fails.
        return at_ > start;
    }
    // An object's members: the kept ones into `out`, the payload's into its own object.
    bool object(std::size_t depth, Json& out) {
        if (!take('{')) return false;
        // An empty object is accepted only here. After a comma a key must follow, so a trailing
        // comma fails the line.
        if (take('}')) return true;
        do {
            const auto raw_key = raw_string();
            if (!raw_key || !take(':')) return false;
            const auto key = short_string(*raw_key);
            space();
            // Only looks at the next character. The opening brace or quote must stay unread,
            // because object() and raw_string() take it themselves.
            const bool opens_object = at_ < text_.size() && text_[at_] == '{';
            const bool opens_string = at_ < text_.size() && text_[at_] == '"';
            // The one place that recurses, and only from the root, so a "payload" nested inside
            // the payload is skipped like any other object.
            if (depth == 0 && key == "payload" && opens_object) {
                Json payload = Json::object();
                if (!object(1, payload)) return false;
                out["payload"] = std::move(payload);
            } else if (key && opens_string && (depth == 0 ? kept_at_root(*key) : kept_in_payload(*key))) {
                const auto raw = raw_string();
                if (!raw) return false;
                // A kept member whose string is too long or malformed is left out while the record
                // stands. If a key occurs twice, the later readable value replaces the earlier
                // one.
                if (auto value = short_string(*raw)) out[*key] = std::move(*value);
            } else if (!skip_value(depth + 1)) {
                return false;
            }
        } while (take(','));
        return take('}');
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Calls `visit(line_number, record)` for every line of `text` that is a JSON value.
template <class Visit>
void for_each_rollout_record(std::string_view text, std::uint64_t line_offset, Visit&& visit) {
    // Counts blank and unreadable lines too, so a record's number depends only on its place. With
    // an offset of 100 the third line is 102, even if the second was skipped.
    std::uint64_t index = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Advanced before the line is looked at, so each `continue` below still makes progress. A
        // last line without a newline is visited and leaves the view empty.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::uint64_t number = line_offset + index++;
        const std::string_view trimmed = orvane::utf8::trim_white_space(line);
        if (trimmed.empty()) continue;
        Json record =
            trimmed.size() > kMaxRolloutLineBytes ? LongLineSkim(trimmed).record() : parse_app_server_message(trimmed);
        if (record.is_discarded()) continue;
        // The visitor returns false to end the walk early.
        if (!visit(number, record)) return;
    }
}

std::optional<std::string> record_type(const Json& record) { return json_string(record, "type"); }

const Json& payload_of(const Json& record) {
    // Static, so the reference returned for a record without a payload stays valid after the call.
    static const Json null_payload;
    const Json* payload = json_member(record, "payload");
    return payload ? *payload : null_payload;
}

// Accepts only user and assistant messages; a response item with another role does not show that
// the conversation is kept in this form.
bool is_conversation_item(const Json& record) {
    if (record_type(record) != "response_item") return false;
    const Json& payload = payload_of(record);
    if (json_string(payload, "type") != "message") return false;
    auto role = json_string(payload, "role");
    return role == "assistant" || role == "user";
}

// The digits right after the first "Process exited with code ", as a non-zero exit code.
bool output_reports_failed_exit(const std::optional<std::string>& output) {
    if (!output) return false;
    constexpr std::string_view marker = "Process exited with code ";
    const std::size_t at = output->find(marker);
    if (at == std::string::npos) return false;
    const char* begin = output->data() + at + marker.size();
    const char* end = output->data() + output->size();
    std::int64_t code = 0;
    auto [stop, error] = std::from_chars(begin, end, code);
    // from_chars takes a minus sign, so signs are refused explicitly: "code 127" reports a
    // failure, "code 0" and "code -1" do not. The error test comes first because with no text
    // after the marker there is no character at `begin` to read.
    if (error != std::errc() || stop == begin || *begin == '-' || *begin == '+') return false;
    return code != 0;
}

constexpr std::array<std::string_view, 8> kContextPrefixes = {
    "<environment_context>", "<app-context>",          "<permissions instructions>", "<apps_instructions>",
    "<collaboration_mode>",  "<plugins_instructions>", "<recommended_plugins>",      "# AGENTS.md instructions for "};

// A thread is named by the first words it was given, the user's or, for a helper, its task.
std::optional<std::string> title_from_opening_texts(const std::vector<std::string>& texts) {
    // Takes the first text that is not context and gives none when there is no such text.
    for (std::string_view text : texts) {
        // Leading white space only.
        const std::string_view all_trimmed = orvane::utf8::trim_white_space(text);
        // The trimmed view points into `text`, so the distance between the two starts is the
        // length of the leading white space.
        const std::size_t lead =
            all_trimmed.empty() ? text.size() : static_cast<std::size_t>(all_trimmed.data() - text.data());
        const std::string_view leading_trimmed = text.substr(lead);
        bool context = false;
        // Compared without the leading white space, so an indented context block is recognised
        // too.
        for (std::string_view prefix : kContextPrefixes) context = context || leading_trimmed.starts_with(prefix);
        if (context) continue;
        // Collapse runs of Unicode white space into single spaces.
        std::string collapsed;
        std::string word;
        auto flush_word = [&] {
            // Several white space characters in a row flush an empty word and add nothing: "fix
            // \n\n the bug" becomes "fix the bug".
            if (word.empty()) return;
            if (!collapsed.empty()) collapsed.push_back(' ');
            collapsed += word;
            word.clear();
        };
        for (std::size_t at = 0; at < text.size();) {
            const unsigned char lead_byte = static_cast<unsigned char>(text[at]);
            // The lead byte gives the length of the UTF-8 sequence, for example 0xE2 means 3
            // bytes. White space outside ASCII can only be recognised when the whole sequence is
            // tested at once.
            const std::size_t len = lead_byte < 0x80 ? 1 : lead_byte < 0xE0 ? 2 : lead_byte < 0xF0 ? 3 : 4;
            const std::string_view scalar = text.substr(at, len);
            const std::string_view as_trimmed = orvane::utf8::trim_white_space(scalar);
            if (as_trimmed.empty()) {
                flush_word();
            } else {
                word += scalar;
            }
            at += len;
        }
        // The last word has no white space after it and would be lost without this call.
        flush_word();
        std::size_t count = 0;
        for (std::size_t at = 0; at < collapsed.size();) {
            const unsigned char lead_byte = static_cast<unsigned char>(collapsed[at]);
            at += lead_byte < 0x80 ? 1 : lead_byte < 0xE0 ? 2 : lead_byte < 0xF0 ? 3 : 4;
            ++count;
        }
        // Lengths are counted in code points, not bytes. A title of 80 stays whole; one of 81
        // keeps its first 79 and gets one character appended, 80 in all, and the cut never splits
        // a sequence.
        if (count <= 80) return collapsed;
        count = 0;
        std::size_t at = 0;
        while (at < collapsed.size() && count < 79) {
            const unsigned char lead_byte = static_cast<unsigned char>(collapsed[at]);
            at += lead_byte < 0x80 ? 1 : lead_byte < 0xE0 ? 2 : lead_byte < 0xF0 ? 3 : 4;
            ++count;
        }
        return collapsed.substr(0, at) + "\xE2\x80\xA6";
    }
    return std::nullopt;
}

// What the second walk gathers. The members depend on being fed in file order, and
// `uses_response_items` must be set before the first record arrives.
struct RolloutParseState {
    CodexThread thread;
    bool uses_response_items = false;
    // Call ids with positions in `thread.messages`. Positions stay right while the vector grows,
    // since entries are only appended, whereas pointers would be invalidated.
    std::vector<std::pair<std::string, std::size_t>> tool_call_index;
    // True only while the latest turn is the aborted one; the start of another turn clears it.
    bool turn_aborted = false;
    // Set by agent messages other than commentary and not cleared again; it is read once the walk
    // is over.
    bool has_agent_text = false;
    bool meta_title = false;
    bool helper_thread = false;
    // All candidate texts are kept, not just the first, because the first ones may be context that
    // the title has to pass over.
    std::vector<std::string> opening_texts;

    bool any_pending() const {
        for (const CodexThreadMessage& entry : thread.messages) {
            if (entry.kind == Kind::tool && entry.status == CodexToolStatus::pending) return true;
        }
        return false;
    }
    void cancel_pending() {
        for (CodexThreadMessage& entry : thread.messages) {
            if (entry.kind == Kind::tool && entry.status == CodexToolStatus::pending) {
                entry.status = CodexToolStatus::cancelled;
            }
        }
    }
    void add(Kind kind, std::string id, std::string text, const std::optional<std::string>& timestamp) {
        CodexThreadMessage entry;
        entry.kind = kind;
        entry.id = std::move(id);
        entry.text = std::move(text);
        entry.timestamp = timestamp;
        thread.messages.push_back(std::move(entry));
    }
    void add_tool(std::string id, std::string name, std::optional<Json> input, CodexToolStatus status,
                  const std::optional<std::string>& timestamp) {
        // Must come before the push, while size() is still the position of the new entry, and
        // before `id` is moved away below.
        tool_call_index.emplace_back(id, thread.messages.size());
        CodexThreadMessage entry;
        entry.kind = Kind::tool;
        entry.id = std::move(id);
        entry.text = std::move(name);
        entry.input = std::move(input);
        entry.status = status;
        entry.timestamp = timestamp;
        thread.messages.push_back(std::move(entry));
    }
    CodexThreadMessage* tool_for(const std::string& call_id) {
        // Searches from the back, so when a call id was used twice an output goes to the latest
        // call. The pointer returned is valid only until the next entry is added.
        for (auto it = tool_call_index.rbegin(); it != tool_call_index.rend(); ++it) {
            if (it->first != call_id) continue;
            if (it->second >= thread.messages.size()) return nullptr;
            CodexThreadMessage& entry = thread.messages[it->second];
            return entry.kind == Kind::tool ? &entry : nullptr;
        }
        return nullptr;
    }
    void user_turn() {
        thread.activity = CodexThreadActivity::active;
        turn_aborted = false;
    }
    // A user-role message is the user's only when the user typed it: a helper's are the words its
    // parent agent gave it (they still start its turn), and the parent's note that a helper ended
    // is Codex's own, no turn.
    void user_role_message(std::string id, std::string text, const std::optional<std::string>& timestamp) {
        // Returns early on purpose: the note is neither a candidate for the title nor the start of
        // a turn, so it leaves the activity and an abort as they are.
        if (orvane::utf8::trim_white_space(text).starts_with("<subagent_notification>")) {
            add(Kind::agent, std::move(id), std::move(text), timestamp);
            return;
        }
        // Copied before the next line moves the text into the message.
        opening_texts.push_back(text);
        add(helper_thread ? Kind::agent : Kind::user, std::move(id), std::move(text), timestamp);
        user_turn();
    }

    // Messages are taken from here only when the rollout has no conversation items among its
    // response items, otherwise each would be listed twice. The turn events below count in both
    // cases.
    void event_msg(const Json& payload, std::uint64_t line, const std::optional<std::string>& timestamp) {
        auto type = json_string(payload, "type");
        if (!type) return;
        if (*type == "user_message") {
            if (uses_response_items) return;
            auto text = json_content_text(json_member(payload, "message"));
            if (!text) return;
            user_role_message("codex-user-" + std::to_string(line), std::move(*text), timestamp);
        } else if (*type == "agent_message") {
            if (uses_response_items) return;
            auto text = json_content_text(json_member(payload, "message"));
            if (!text) return;
            const bool commentary = json_string(payload, "phase") == "commentary";
            add(commentary ? Kind::agent_commentary : Kind::agent, "codex-agent-" + std::to_string(line),
                std::move(*text), timestamp);
            if (!commentary) has_agent_text = true;
        } else if (*type == "task_started") {
            user_turn();
        } else if (*type == "turn_aborted") {
            turn_aborted = true;
            // Done at once and not left for the end: a later turn clears `turn_aborted`, and the
            // calls of the aborted turn would then still count as pending.
            cancel_pending();
            thread.activity = CodexThreadActivity::idle;
        } else if (*type == "task_complete") {
            // With a tool call still pending, the end of the task leaves the activity as it is.
            if (!any_pending()) thread.activity = CodexThreadActivity::idle;
        } else if (*type == "context_compacted") {
            thread.activity = CodexThreadActivity::processing;
        }
    }

    static std::string call_id_or(const Json& payload, std::string fallback) {
        // "call_id" comes first because outputs name their call by it; an entry stored under
        // another id would not be found by its output.
        if (auto id = json_string_field(payload, "call_id")) return *id;
        if (auto id = json_string_field(payload, "id")) return *id;
        return fallback;
    }

    void response_item(const Json& payload, std::uint64_t line, const std::optional<std::string>& timestamp) {
        auto type = json_string(payload, "type");
        if (!type) return;
        const std::string number = std::to_string(line);
        if (*type == "message") {
            const Json* content = json_member(payload, "content");
            auto text = content ? json_concat_text_parts(*content) : std::nullopt;
            // A message without text parts leaves no entry and starts no turn.
            if (!text) return;
            std::string id = json_string_field(payload, "id").value_or("codex-message-" + number);
            auto role = json_string(payload, "role");
            if (role == "assistant") {
                const bool commentary = json_string(payload, "phase") == "commentary";
                add(commentary ? Kind::agent_commentary : Kind::agent, std::move(id), std::move(*text), timestamp);
                if (!commentary) has_agent_text = true;
            } else if (role == "user") {
                user_role_message(std::move(id), std::move(*text), timestamp);
            }
        } else if (*type == "function_call") {
            std::string id = call_id_or(payload, "codex-tool-" + number);
            std::string name = json_string_field(payload, "name").value_or("tool");
            const bool asks = quor::core::is_user_question_tool(name);
            thread.activity = asks ? CodexThreadActivity::waiting_on_user_input : CodexThreadActivity::active;
            add_tool(std::move(id), std::move(name), json_parse_embedded(json_member(payload, "arguments")),
                     CodexToolStatus::pending, timestamp);
        } else if (*type == "custom_tool_call") {
            std::string id = call_id_or(payload, "codex-custom-tool-" + number);
            std::string name = json_string_field(payload, "name").value_or("tool");
            // Anything but the exact status "completed" counts as pending and marks the thread
            // active. A call already completed leaves the activity alone, and its output may still
            // change its status later.
            CodexToolStatus status = CodexToolStatus::pending;
            if (json_string_field(payload, "status") == "completed") {
                status = CodexToolStatus::completed;
            } else {
                thread.activity = CodexThreadActivity::active;
            }
            add_tool(std::move(id), std::move(name), json_parse_embedded(json_member(payload, "input")), status,
                     timestamp);
        } else if (*type == "web_search_call") {
            std::string id = call_id_or(payload, "codex-web-search-" + number);
            auto query = json_string_field(payload, "query");
            if (!query) query = json_string_field(payload, "input");
            std::optional<Json> input;
            if (query) input = Json(*query);
            add_tool(std::move(id), "web_search", std::move(input), CodexToolStatus::pending, timestamp);
            thread.activity = CodexThreadActivity::active;
        } else if (*type == "function_call_output") {
            auto call_id = json_string_field(payload, "call_id");
            // An output without a call id, or with one that matches no recorded call, is dropped.
            if (!call_id) return;
            auto output = json_content_text(json_member(payload, "output"));
            if (CodexThreadMessage* tool = tool_for(*call_id)) {
                // The status is read from the output text, so it has to be set before that text is
                // moved into the entry.
                tool->status =
                    output_reports_failed_exit(output) ? CodexToolStatus::failed : CodexToolStatus::completed;
                tool->output = std::move(output);
            }
        } else if (*type == "custom_tool_call_output") {
            auto call_id = json_string_field(payload, "call_id");
            if (!call_id) return;
            // The output may itself be JSON that holds the text and an exit code: with "exit_code"
            // 2 under "metadata" the call is failed, with 0 or without a code it is completed.
            auto embedded = json_parse_embedded(json_member(payload, "output"));
            std::optional<std::string> text;
            std::optional<std::int64_t> exit_code;
            if (embedded) {
                text = json_content_text(json_member(*embedded, "output"));
                if (const Json* metadata = json_member(*embedded, "metadata")) {
                    // An unsigned value above INT64_MAX would wrap in the conversion, so it counts
                    // as no exit code.
                    if (const Json* code = json_member(*metadata, "exit_code");
                        code && code->is_number_integer() &&
                        (code->is_number_unsigned() ? code->get<std::uint64_t>() <= INT64_MAX : true)) {
                        exit_code = code->get<std::int64_t>();
                    }
                }
            }
            // Falls back to the output as it was written when the embedded form is missing or has
            // no text.
            if (!text) text = json_content_text(json_member(payload, "output"));
            if (CodexThreadMessage* tool = tool_for(*call_id)) {
                tool->status = exit_code && *exit_code != 0 ? CodexToolStatus::failed : CodexToolStatus::completed;
                tool->output = std::move(text);
            }
        }
    }
};

}  // namespace

// Any one of three marks is enough: a parent thread id, a thread source of "subagent", or a source
// object with a "subagent" member. A source that is a plain string is not such a mark.
bool codex_session_is_helper(const Json& session_meta) {
    if (json_member(session_meta, "parent_thread_id") || json_string(session_meta, "thread_source") == "subagent")
        return true;
    const Json* source = json_member(session_meta, "source");
    return source && source->is_object() && json_member(*source, "subagent");
}

// Gives none when the text yields no message, title or working directory. `line_offset` is the
// number of the first line; it goes into generated ids such as "codex-user-102", so parsing a
// later part with its true offset keeps them the same.
std::optional<CodexThread> codex_rollout_parse(std::string_view text, std::string_view fallback_id,
                                               const std::optional<std::filesystem::path>& rollout_path,
                                               std::uint64_t line_offset) {
    RolloutParseState state;
    // Needs a walk of its own, because event messages may come before the first conversation item
    // and must be ignored by then. It stops at the first match.
    for_each_rollout_record(text, line_offset, [&state](std::uint64_t, const Json& record) {
        if (is_conversation_item(record)) {
            state.uses_response_items = true;
            return false;
        }
        return true;
    });
    // Stands only until a session record brings an id of its own.
    state.thread.id = std::string(fallback_id);
    state.thread.rollout_path = rollout_path;
    for_each_rollout_record(text, line_offset, [&state](std::uint64_t line, const Json& record) {
        std::optional<std::string> timestamp;
        if (const Json* stamp = json_member(record, "timestamp"); stamp && stamp->is_string()) {
            timestamp = stamp->get<std::string>();
            // Taken from each record that has a stamp, even one whose type is not handled, so the
            // last in file order wins; stamps are not compared.
            state.thread.updated_at = timestamp;
        }
        auto type = record_type(record);
        if (!type) return true;
        const Json& payload = payload_of(record);
        if (*type == "session_meta") {
            if (auto id = json_string_field(payload, "id")) state.thread.id = *id;
            if (auto cwd = json_string_field(payload, "cwd")) state.thread.cwd = *cwd;
            if (auto title = json_string_field(payload, "title")) {
                state.thread.title = *title;
                state.meta_title = true;
            }
            state.thread.metadata = payload;
            // user_role_message reads this to tell a helper's task from a user's words, so it
            // affects only messages that follow the session record.
            state.helper_thread = codex_session_is_helper(payload);
            auto origin = json_string_field(payload, "origin");
            if (!origin) origin = json_string_field(payload, "originator");
            state.thread.client_kind = codex_client_kind(origin, json_string_field(payload, "source"));
        } else if (*type == "turn_context") {
            // The latest working directory wins, whether it comes from a session or a turn record.
            if (auto cwd = json_string_field(payload, "cwd")) state.thread.cwd = *cwd;
        } else if (*type == "event_msg") {
            state.event_msg(payload, line, timestamp);
        } else if (*type == "response_item") {
            state.response_item(payload, line, timestamp);
        }
        return true;
    });
    CodexThread& thread = state.thread;
    if (thread.messages.empty() && !thread.title && !thread.cwd) return std::nullopt;
    if (state.turn_aborted) {
        // Cancels again, because calls may have been recorded after the abort event. An abort is
        // tested ahead of pending calls and so decides the activity.
        state.cancel_pending();
        thread.activity = CodexThreadActivity::idle;
    } else if (state.any_pending()) {
        thread.activity = CodexThreadActivity::active;
    } else if (thread.activity == CodexThreadActivity::active && state.has_agent_text) {
        // A thread may hold an answer but no completion event. A user message followed by agent
        // text thus ends idle, while a user message alone, or one followed only by commentary,
        // stays active.
        thread.activity = CodexThreadActivity::idle;
    }
    // A title in the session record wins; otherwise the gathered texts supply one, and it stays
    // unset if they are all context.
    if (!state.meta_title) thread.title = title_from_opening_texts(state.opening_texts);
    thread.preview = codex_thread_preview(thread.messages);
    // The explicit move is needed, since a member of a local object is copied on return otherwise.
    // `thread` refers to the same object, so nothing may use it after this.
    return std::move(state.thread);
}

}  // namespace quor::codex
