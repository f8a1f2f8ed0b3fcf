/*
 * Turns agent message text into questions for the user, derives the string keys that identify hook
 * calls, and builds desktop deep links for agent sessions. Message text goes through a
 * depth-limited JSON parse, first as a whole and then fence by fence, and the object found is read
 * field by field into a PalloInteraction. Keys join provider, session, normalized tool name, an
 * optional call id and the canonical tool input, so calls share a key when those parts agree.
 * Malformed message text yields an empty optional. The one piece of state kept between calls is a
 * thread-local random generator for fallback ids.
 */
#include "quor_pallo_core/interaction.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <type_traits>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "quor_pallo_core/terminal_identity.hpp"

namespace quor::core {

namespace {

// Interaction objects come from agent output; deeper nesting than this is not an interaction and
// would only make later copies and writers recurse deeply.
constexpr int kMaxInteractionDepth = 64;

std::string_view trimmed_view(std::string_view text) { return orvane::utf8::trim_white_space(text); }

// The pointer aims into `object` and holds while that object lives unchanged. A non-object and a
// missing key both give null, but a key whose value is JSON null gives a real pointer.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A value of another type counts as absent: `"id": 7` gives nothing, while an empty string is
// returned as present.
std::optional<std::string> string_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Takes the null pointer from member() as false, and so are 1 and "true": a real JSON boolean is
// required.
bool is_true(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

// One JSON value spanning the whole text, or nothing.
std::optional<Json> parse_whole(std::string_view text) {
    // The callback keeps returning true because false would merely drop parts of the tree and let
    // parsing go on; the flag rejects the whole text afterwards.
    bool too_deep = false;
    Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxInteractionDepth) too_deep = true;
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    if (too_deep || value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Json> interaction_object(std::string_view text) {
    auto value = parse_whole(trimmed_view(text));
    if (!value || !value->is_object()) return std::nullopt;
    const Json* type = member(*value, "type");
    // get_ref throws on a type mismatch, so the is_string test has to come before it.
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != kPalloInteractionType) {
        return std::nullopt;
    }
    return value;
}

// The object of the first fenced block that holds an interaction. A fence is "```"; the text up
// to the next fence is a block, and an unclosed fence ends the search.
std::optional<Json> fenced_interaction_object(std::string_view text) {
    constexpr std::string_view kFence = "```";
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find(kFence, pos);
        if (open == std::string_view::npos) return std::nullopt;
        const std::size_t start = open + kFence.size();
        const std::size_t close = text.find(kFence, start);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view block = text.substr(start, close - start);
        // Another tag, such as "text", stays in the block, makes its parse fail, and the search
        // moves on to the next pair of fences.
        if (block.starts_with("json")) block.remove_prefix(4);
        if (auto object = interaction_object(block)) return object;
        // Continuing after the closing fence keeps fences paired: with fences around A and around
        // C and plain text B between them, A and C are tried and B is not.
        pos = close + kFence.size();
    }
}

// A version-4 UUID. Should the system's random source fail, a process-local generator still
// gives the interaction a distinct id rather than losing it.
std::string new_interaction_id() {
    if (auto id = Uuid::new_v4()) return id->to_string();
    // Seeded once per thread on first use, and needing no lock because each thread has its own.
    // Mixing in the thread id keeps threads that start at the same clock tick from sharing a seed
    // by that alone.
    thread_local std::mt19937_64 fallback(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    Uuid id;
    for (std::size_t i = 0; i < id.bytes.size(); i += 8) {
        std::uint64_t word = fallback();
        for (std::size_t j = 0; j < 8; ++j) {
            id.bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    // Set after the loop, which overwrites all the bytes. The high nibble of byte 6 becomes 4 and
    // the top bits of byte 8 become 10, so 0xff turns into 0x4f and 0xbf.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id.to_string();
}

}  // namespace

// A bare string such as "Yes" is short for an option with that label and nothing else. An object
// needs a string label; a wrongly typed value or description is dropped without losing the option.
std::optional<InteractionOption> parse_question_option(const Json& value) {
    if (value.is_string()) return InteractionOption{value.get<std::string>(), {}, {}};
    auto label = string_member(value, "label");
    if (!label) return std::nullopt;
    return InteractionOption{std::move(*label), string_member(value, "value"), string_member(value, "description")};
}

// The question text is the one required field. Unreadable options are skipped, so a question may
// come back with fewer options than were sent, or with none.
std::optional<InteractionQuestion> parse_question(const Json& value) {
    auto text = string_member(value, "question");
    if (!text) return std::nullopt;
    InteractionQuestion question;
    question.question = std::move(*text);
    if (const Json* options = member(value, "options"); options && options->is_array()) {
        for (const Json& entry : *options) {
            if (auto option = parse_question_option(entry)) {
                question.options.push_back(std::move(*option));
            }
        }
    }
    question.id = string_member(value, "id");
    question.header = string_member(value, "header");
    // The first of the two spellings that is present decides, whatever the other one says.
    const Json* multi = member(value, "multi_select");
    // A null member still counts as present: {"multi_select": null, "multiSelect": true} gives
    // false.
    if (!multi) multi = member(value, "multiSelect");
    question.multi_select = is_true(multi);
    question.required = is_true(member(value, "required"));
    return question;
}

// The first object with the right type is final. If its "questions" is missing, is not an array or
// holds no readable entry, the result is empty and later blocks are not tried.
std::optional<PalloInteraction> PalloInteraction::from_message_text(std::string_view session_id,
                                                                    std::string_view text) {
    auto object = interaction_object(text);
    if (!object) object = fenced_interaction_object(trimmed_view(text));
    if (!object) return std::nullopt;

    const Json* list = member(*object, "questions");
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<InteractionQuestion> questions;
    for (const Json& entry : *list) {
        if (auto question = parse_question(entry)) questions.push_back(std::move(*question));
    }
    if (questions.empty()) return std::nullopt;

    PalloInteraction interaction;
    // An empty description is kept as given. The count in the fallback text is of questions that
    // were readable, so four entries with one skipped give "Agent is asking 3 questions."
    if (auto description = string_member(*object, "description")) {
        interaction.description = std::move(*description);
    } else if (questions.size() == 1) {
        interaction.description = questions.front().question;
    } else {
        interaction.description = "Agent is asking " + std::to_string(questions.size()) + " questions.";
    }
    auto id = string_member(*object, "id");
    // An id in the message is used as it stands, even when empty. Without one, parsing the same
    // text twice gives two different ids.
    interaction.id = id ? std::move(*id) : new_interaction_id();
    interaction.session_id = std::string(session_id);
    interaction.tool_name = std::string(kPalloInteractionToolName);
    interaction.questions = std::move(questions);
    // Moved last because the description and id are read from the object above; `list` must not be
    // used after this. The raw copy still holds the entries that were skipped.
    interaction.raw = std::move(*object);
    interaction.ask_user = true;
    return interaction;
}

// "Ask_User-Question" and "askUserQuestion" both become "askuserquestion". Bytes of non-ASCII
// characters are dropped too, so a name without ASCII letters or digits gives an empty string.
std::string normalize_hook_token(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        }
    }
    return out;
}

bool is_user_question_tool(std::string_view tool_name) {
    if (tool_name.starts_with("mcp__")) {
        // In "mcp__srv__ask_user_question" the search from index 5 finds the separator at 8 and
        // leaves "ask_user_question". Without a second separator the name keeps its prefix.
        const auto server_end = tool_name.find("__", 5);
        if (server_end != std::string_view::npos) tool_name.remove_prefix(server_end + 2);
    }
    const std::string n = normalize_hook_token(tool_name);
    // Entries are compared with a normalized name, so a new one must be lowercase without
    // separators or it cannot match. The whole name has to be equal; a longer name that contains
    // an entry does not count.
    for (std::string_view word : {"askuserinput", "askuserquestion", "requestuserinput", "pallointeraction",
                                  "askfollowupquestion", "itemtoolrequestuserinput", "mcpserverelicitationrequest"}) {
        if (n == word) return true;
    }
    return false;
}

// Strings, numbers and booleans can all serve as ids, so 7 and "7" give the same text. Blank
// strings, null, arrays and objects count as no id.
std::optional<std::string> interaction_id_text(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) {
        std::string text(orvane::utf8::trim_white_space(value->get_ref<const std::string&>()));
        if (text.empty()) return std::nullopt;
        return text;
    }
    if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
    if (value->is_number()) return json_compact(*value);
    return std::nullopt;
}

// Every object of our JSON type, at any depth, is a map ordered by std::less on std::string, which
// compares as unsigned bytes: a copy is already canonical. Should the JSON type ever keep
// insertion order, this stops compiling rather than silently writing unstable keys.
static_assert(std::is_same_v<Json::object_t, std::map<std::string, Json, std::less<>>>,
              "canonical_json_value relies on byte-ordered JSON objects");

Json canonical_json_value(const Json& value) { return value; }

namespace {
std::string tool_part(const BridgeEnvelope& e) {
    if (!e.tool_name) return "unknown";
    return normalize_hook_token(*e.tool_name);
}
}  // namespace

// With the tool name normalized, "Read_File" and "readfile" in one session share a scope; the
// session id enters unchanged and stays case-sensitive.
std::string interaction_scope_key(const BridgeEnvelope& e) {
    return std::string(e.provider.as_str()) + ":" + e.session_id + ":" + tool_part(e);
}

namespace {
// The tool input with its wording fields dropped, written canonically ("null" when there is none).
// Written strictly: a value that cannot be written exactly gives nothing, rather than a text it
// would share with other calls.
std::optional<std::string> canonical_input_text(const BridgeEnvelope& e) {
    if (!e.tool_input) return "null";
    Json copy = *e.tool_input;
    // An object with a single field is kept whole, so {"reason": "a"} and {"reason": "b"} stay
    // different. From {"command": "ls", "reason": "look"} the command alone remains. Fields of
    // nested objects are not touched.
    if (copy.is_object() && copy.size() >= 2) {
        copy.erase("description");
        copy.erase("justification");
        copy.erase("reason");
    }
    try {
        return orvane::json::dump_tree(canonical_json_value(copy));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
}  // namespace

std::optional<std::string> hook_call_id(const Json& context) {
    // Only the hook context names the call: the tool input is written by the model, so an id in
    // it could make a different command look like one already decided.
    for (std::string_view alias : {"tool_use_id", "toolUseId", "tool_call_id", "toolCallId", "call_id", "callId"}) {
        // A blank or null alias is passed over: {"tool_use_id": "", "callId": "c1"} gives "c1".
        if (auto id = interaction_id_text(member(context, alias))) return id;
    }
    return std::nullopt;
}

std::optional<std::string> hook_agent_id(const Json& context) {
    return interaction_id_text(member(context, "agent_id"));
}

// Leading white space is ignored, but the tag must open the prompt; a mention further in does not
// count.
bool is_agent_notice_prompt(std::string_view prompt) {
    return orvane::utf8::trim_white_space(prompt).starts_with("<task-notification>");
}

// The input is part of the key even when there is a call id, so a reused id with a changed command
// gives another key. Without an id, identical calls in one session share a key. An empty result
// means the input could not be written exactly.
std::optional<std::string> interaction_key(const BridgeEnvelope& e) {
    const std::optional<std::string> id = hook_call_id(e.context);
    if (!id) return interaction_input_key(e);
    auto input = canonical_input_text(e);
    if (!input) return std::nullopt;
    return interaction_scope_key(e) + ":" + *id + ":" + *input;
}

// For a tool "Bash" without input the key ends in ":bash:null".
std::optional<std::string> interaction_input_key(const BridgeEnvelope& e) {
    auto input = canonical_input_text(e);
    if (!input) return std::nullopt;
    return interaction_scope_key(e) + ":" + *input;
}

// The id depends on the arguments alone, so the same message gives the same id in any run.
// Changing the constants, the order of the parts or the separator changes the ids.
std::string assistant_message_id(const AgentProvider& provider, std::string_view session_id, std::string_view role,
                                 std::string_view text, std::int64_t time_value) {
    std::uint64_t hash = 0xdce86403e7c2ce7eULL;
    auto feed = [&hash](std::string_view part) {
        // The unsigned type matters: a signed char above 0x7f would be sign-extended and alter the
        // upper bits of the hash.
        for (unsigned char byte : part) hash = (hash ^ byte) * 0x100000001b3ULL;
        // Closes each part with 0xff, a byte that valid UTF-8 does not contain, so "ab" then "c"
        // hashes a different sequence from "a" then "bc".
        hash = (hash ^ 0xffU) * 0x100000001b3ULL;
    };
    feed(provider.as_str());
    feed(session_id);
    feed(role);
    feed(text);
    feed(std::to_string(time_value));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id = "pallo-msg-";
    // Writes sixteen digits, highest first and with leading zeros, for a fixed length of 26
    // characters.
    for (int shift = 60; shift >= 0; shift -= 4) id += kHex[(hash >> shift) & 0x0f];
    return id;
}

std::string encode_deep_link_id(std::string_view text) { return percent_encode_component(text); }

namespace {
// Prompts are stricter than ids: only letters and digits pass, a space is %20, never "+".
std::string encode_deep_link_prompt(std::string_view text) { return percent_encode(text, ""); }
}  // namespace

std::optional<AgentNavigation> agent_session_navigation(const AgentProvider& provider, std::string_view session_id) {
    const std::string id(orvane::utf8::trim_white_space(session_id));
    if (id.empty() || id == "unknown") return std::nullopt;
    if (provider.kind() == AgentProvider::Kind::claude_code) {
        // The form of the id picks the link: these prefixes give a stable link, a UUID gives a
        // best-effort resume link, and other text gives none.
        if (id.starts_with("cse_") || id.starts_with("session_")) {
            return AgentNavigation{std::string(kClaudeDesktopClientId), "claude://code/" + encode_deep_link_id(id),
                                   NavigationStability::stable};
        }
        if (Uuid::parse(id)) {
            return AgentNavigation{std::string(kClaudeDesktopClientId),
                                   "claude://resume?session=" + encode_deep_link_id(id),
                                   NavigationStability::best_effort};
        }
        return std::nullopt;
    }
    // The form of a thread id is not checked here; the blank and "unknown" tests above are the
    // sole filter.
    if (provider.kind() == AgentProvider::Kind::codex) {
        return AgentNavigation{std::string(kCodexDesktopClientId), "codex://threads/" + encode_deep_link_id(id),
                               NavigationStability::stable};
    }
    return std::nullopt;
}

std::optional<AgentNavigation> agent_new_session_deep_link(const AgentProvider& provider,
                                                           const std::optional<std::string>& prompt) {
    std::string link;
    std::string_view parameter;
    std::string_view client_id;
    if (provider.kind() == AgentProvider::Kind::claude_code) {
        link = "claude://" + std::string(kClaudeWebDomain) + "/new";
        parameter = "q";
        client_id = kClaudeDesktopClientId;
    } else if (provider.kind() == AgentProvider::Kind::codex) {
        link = "codex://threads/new";
        parameter = "prompt";
        client_id = kCodexDesktopClientId;
    } else {
        return std::nullopt;
    }
    // A blank prompt gives the plain link, as if there were none. Otherwise the untrimmed prompt
    // is encoded, outer spaces included.
    if (prompt && !trimmed_view(*prompt).empty()) {
        link += "?";
        link += parameter;
        link += "=";
        link += encode_deep_link_prompt(*prompt);
    }
    return AgentNavigation{std::string(client_id), std::move(link), NavigationStability::stable};
}

// Trimming serves the blank test alone; the text returned keeps its white space.
std::optional<std::string> developer_instructions_text(std::string_view text, bool enabled) {
    if (!enabled || trimmed_view(text).empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace quor::core
