/*
 * Finds Claude's session files and transcripts under a home folder and turns their JSON into
 * records, messages, titles and ids. A transcript's text is cut into numbered lines, and a line
 * becomes a message either from a JSON value or from fields another reader has already taken out;
 * parse_claude_transcript joins the two by byte offset. A title comes from an "ai-title" line,
 * else from the first user message. A line that cannot be read gives nothing and does not stop the
 * lines after it. No state is kept between calls, so the callers pass in what was known before.
 */
#include "quor_agent_claude/transcript.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

#include "base/siphash.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "quor_agent_codex/thread_results.hpp"
#include "quor_pallo_core/hook_records.hpp"
#include "quor_pallo_core/usage.hpp"

namespace quor::claude {

namespace fs = std::filesystem;

namespace {

// One code point of valid UTF-8 at `at` (advanced past it).
char32_t next_code_point(std::string_view text, std::size_t& at) {
    // The lead byte gives the length and the mask for its own bits. For C3 A9 the length is 2 and
    // the mask 0x1F, so 0x03 shifted by 6 and joined with 0x29 gives U+00E9.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps the read inside the text. `at` must be below the text's size; it then moves by at
    // least one byte, so the loops that call this end.
    length = std::min(length, text.size() - at);
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    at += length;
    return cp;
}

std::optional<Json> parse_claude_json(std::string_view text) {
    // Tested before parsing, so an overlong text costs no value tree.
    if (text.size() > kMaxClaudeLineBytes) return std::nullopt;
    auto parsed = core::parse_json_text(text, kMaxClaudeJsonDepth);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// A missing member, a member of another type and a value that is not an object all look the same
// to the caller.
std::optional<std::string> string_member(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Calls `line(text, number)` for each line as the transcript reader counts them.
template <class F>
void for_each_transcript_line(std::string_view text, std::uint64_t first_line, F&& line) {
    std::uint64_t number = first_line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        // A '\r' goes only together with the '\n' after it; an unfinished last line keeps its own.
        if (!last && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        line(piece, number++);
        start = end + 1;
    }
}

void put_u64_le(std::string& out, std::uint64_t value) {
    // Low byte first on any machine: 0x0102 gives 02, 01 and six zero bytes. The hash behind
    // made-up ids is taken over these bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The pointer leads into `document` and is good while that is neither changed nor destroyed. Null
// means that a step is missing or its parent is not an object.
const Json* member_at_pointer(const Json& document, std::initializer_list<const char*> names) {
    const Json* at = &document;
    for (const char* name : names) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(name);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

}  // namespace

// For a custom kind the view points into this object, so a caller that outlives the object must
// copy the text.
std::string_view ClaudeSessionOrigin::text() const {
    switch (kind) {
        case Kind::cli: return "cli";
        case Kind::desktop: return "desktop";
        case Kind::history: return "history";
        case Kind::custom: break;
    }
    return custom_text;
}

std::optional<fs::path> claude_projects_dir(const std::optional<fs::path>& home) {
    // An empty home counts as none; joined as it is, it would give a ".claude" relative to the
    // working folder.
    if (!home || home->empty()) return std::nullopt;
    return *home / ".claude" / "projects";
}

std::optional<fs::path> claude_sessions_dir(const std::optional<fs::path>& home) {
    if (!home || home->empty()) return std::nullopt;
    return *home / ".claude" / "sessions";
}

std::optional<fs::path> claude_user_home() {
    auto home = orvane::platform::env_var("HOME");
    if (!home || home->empty()) return std::nullopt;
    return fs::path(*home);
}

// "/home/u/app" becomes "-home-u-app". The way back is not unique: "/a/b" and "/a-b" both give
// "-a-b". Dots are left alone, which claude_project_transcript must allow for.
std::string claude_project_dir_name(std::string_view cwd) {
    std::string name(cwd);
    for (char& c : name) {
        if (c == '\\' || c == ':' || c == '/') c = '-';
    }
    return name;
}

// Joins the path without checking the id or touching the disk. `home` matters only when
// projects_dir is unset, and the "~" used without either is a plain folder name that nothing here
// expands.
fs::path claude_transcript_path(const std::optional<fs::path>& projects_dir, std::string_view cwd,
                                std::string_view session_id, const std::optional<fs::path>& home) {
    const fs::path projects =
        projects_dir ? *projects_dir : (home && !home->empty() ? *home : fs::path("~")) / ".claude" / "projects";
    return projects / claude_project_dir_name(cwd) / (std::string(session_id) + ".jsonl");
}

bool is_project_transcript_path(const fs::path& projects_dir, const fs::path& path) {
    auto base = projects_dir.begin();
    auto it = path.begin();
    for (; base != projects_dir.end(); ++base, ++it) {
        if (base->empty()) continue;  // a trailing separator
        if (it == path.end() || *it != *base) return false;
    }
    // Counts what follows the projects folder: "x/s.jsonl" gives 2 and passes, while "s.jsonl"
    // gives 1 and "x/y/s.jsonl" gives 3 and both fail. Dot steps are refused because the test
    // works on the path's text alone and would miscount them.
    std::size_t rest = 0;
    for (; it != path.end(); ++it) {
        if (*it == "." || *it == "..") return false;
        if (!it->empty()) ++rest;
    }
    return rest == 2;
}

std::optional<fs::path> claude_project_transcript(const fs::path& projects_dir, std::string_view cwd,
                                                  std::string_view session_id) {
    // An id is a file name of its own: never a path step, never a separator.
    if (session_id.empty() || session_id == "." || session_id == ".." ||
        session_id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
        cwd.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // A cwd of ".." passes through the folder name unchanged, and an empty cwd would put the file
    // straight into the projects folder. The check after this refuses both.
    fs::path path = claude_transcript_path(projects_dir, cwd, session_id);
    if (!is_project_transcript_path(projects_dir, path)) return std::nullopt;
    // The file name must be the id and ".jsonl", so that listing the folder leads from the file
    // back to the same id.
    if (path.filename().native() != std::string(session_id) + ".jsonl") return std::nullopt;
    return path;
}

// Compares member by member, `raw` included, so any change in a session file's JSON makes
// entry_stands see a different record.
bool operator==(const ClaudeSessionFile&, const ClaudeSessionFile&) = default;

// sessionId and pid are required and their absence rejects the file; the other members may be
// missing or of another type and then stay unset.
std::optional<ClaudeSessionFile> parse_claude_session_file(std::string_view text) {
    auto document = parse_claude_json(text);
    if (!document || !document->is_object()) return std::nullopt;
    ClaudeSessionFile file;
    auto id = string_member(*document, "sessionId");
    if (!id) return std::nullopt;
    file.session_id = std::move(*id);
    auto pid = document->find("pid");
    if (pid == document->end()) return std::nullopt;
    // Asked before is_number_integer, which is also true for unsigned numbers. A pid given as text
    // or as a fraction is refused.
    if (pid->is_number_unsigned()) {
        const auto value = pid->get<std::uint64_t>();
        // 4294967296 is refused here; the cast below would turn it into 0, which means no process
        // elsewhere.
        if (value > 0xFFFFFFFFull) return std::nullopt;
        file.pid = static_cast<std::uint32_t>(value);
    } else if (pid->is_number_integer()) {
        const auto value = pid->get<std::int64_t>();
        if (value < 0 || value > 0xFFFFFFFFll) return std::nullopt;
        file.pid = static_cast<std::uint32_t>(value);
    } else {
        return std::nullopt;
    }
    file.cwd = string_member(*document, "cwd");
    // May be a number or a text and is kept as text either way: 1700000000 becomes "1700000000".
    if (auto started = document->find("startedAt"); started != document->end()) {
        file.started_at = json_scalar_text(*started);
    }
    file.kind = string_member(*document, "kind");
    file.entrypoint = string_member(*document, "entrypoint");
    file.desktop_session_id = string_member(*document, "desktopSessionId");
    // Moved last, because the members above are read from the same document.
    file.raw = std::move(*document);
    return file;
}

// A folder that cannot be opened gives an empty list, and a file that cannot be read or parsed is
// passed over without affecting the others.
std::vector<ClaudeSessionFile> read_claude_session_files(const fs::path& dir) {
    std::vector<ClaudeSessionFile> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (path.extension() != ".json") continue;
        std::error_code size_ec;
        // The size is tested before the buffer is made, so a huge file is not loaded.
        const auto size = fs::file_size(path, size_ec);
        if (size_ec || size > kMaxClaudeLineBytes) continue;
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::string text(static_cast<std::size_t>(size), '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // The file may have shrunk since its size was taken; cutting to what was read leaves no
        // zero bytes at the end.
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (!orvane::utf8::is_valid(text)) continue;
        if (auto file = parse_claude_session_file(text)) files.push_back(std::move(*file));
    }
    return files;
}

// Derives a record for a transcript from its file name and its first lines. Fails only on an
// unusable name or a file that cannot be opened; a missing cwd or time leaves that field unset.
std::optional<ClaudeSessionFile> claude_session_file_from_transcript(const fs::path& transcript) {
    const std::string stem = transcript.stem().string();
    if (stem.empty() || !orvane::utf8::is_valid(stem)) return std::nullopt;
    std::FILE* in = std::fopen(transcript.c_str(), "rb");
    if (!in) return std::nullopt;
    std::optional<std::string> cwd, started;
    // At most 100 line reads; a line longer than the cap is read to its end and counts as one
    // read that gave nothing.
    char buffer[8192];
    std::string line;
    bool too_long = false;
    for (int reads = 0; reads < 100 && !(cwd && started);) {
        const bool got = std::fgets(buffer, sizeof buffer, in) != nullptr;
        if (got && !too_long) line.append(buffer);
        // The text is dropped at once to free the memory, while too_long stays set so that the
        // rest of the line is read and ignored.
        if (line.size() > kMaxClaudeLineBytes) {
            too_long = true;
            line.clear();
        }
        // One fgets brings at most 8191 bytes, so a 20000-byte line takes three turns and still
        // counts as one read.
        const bool line_ended = !got || (got && std::string_view(buffer).ends_with('\n'));
        if (!line_ended) continue;
        // A last line without "\n" is still in `line` when fgets reports the end, so it is parsed
        // below before the loop stops.
        if (!got && line.empty() && !too_long) break;  // end of file
        ++reads;
        if (!too_long && orvane::utf8::is_valid(line)) {
            if (auto document = parse_claude_json(orvane::utf8::trim_white_space(line))) {
                // The two values may come from different lines; the first one found for each
                // stands.
                if (!cwd) cwd = first_text_at_paths(*document, {"cwd"});
                if (!started) started = first_text_at_paths(*document, {"timestamp", "created_at"});
            }
        }
        line.clear();
        too_long = false;
        if (!got) break;
    }
    std::fclose(in);
    ClaudeSessionFile file;
    file.session_id = stem;
    file.cwd = cwd;
    file.started_at = started;
    // ingest_transcript tells a derived record from a session file's by this kind, and may then
    // derive it anew.
    file.kind = "history";
    file.entrypoint = "cli";
    // Built with the key names of a session file, so readers of `raw` find the same members in
    // both; what is unknown is null.
    file.raw = Json::object();
    file.raw["sessionId"] = stem;
    file.raw["pid"] = 0;
    file.raw["cwd"] = cwd ? Json(*cwd) : Json(nullptr);
    file.raw["startedAt"] = started ? Json(*started) : Json(nullptr);
    file.raw["kind"] = "history";
    file.raw["entrypoint"] = "cli";
    return file;
}

// Paths are tried in the order given, and the first that leads to a non-empty text wins. An empty
// text counts as not found, so the next path gets its turn.
std::optional<std::string> first_text_at_paths(const Json& document, const std::vector<std::string_view>& paths) {
    for (std::string_view path : paths) {
        const Json* at = &document;
        std::size_t start = 0;
        bool found = true;
        while (found) {
            // For "a.b" the first turn takes "a" and moves start to 2; the second finds no dot,
            // takes "b" and stops there.
            std::size_t dot = path.find('.', start);
            const std::string name(
                path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
            if (!at->is_object()) {
                found = false;
                break;
            }
            auto it = at->find(name);
            if (it == at->end()) {
                found = false;
                break;
            }
            at = &*it;
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        if (found && at->is_string() && !at->get_ref<const std::string&>().empty()) return at->get<std::string>();
    }
    return std::nullopt;
}

std::vector<ClaudeTranscriptMessage> parse_claude_transcript(std::string_view text, std::string_view session_key,
                                                             std::uint64_t first_line) {
    // With no readings given, each line is parsed here.
    return parse_claude_transcript(text, session_key, first_line, {});
}

// Makes messages from the lines of `text`, using the reading in `parsed` where one has the line's
// offset and parsing the line here where none has. `parsed` must be in rising order of offset,
// since both are walked forward once. Its messages are moved out, so it is spent afterwards.
std::vector<ClaudeTranscriptMessage> parse_claude_transcript(std::string_view text, std::string_view session_key,
                                                             std::uint64_t first_line,
                                                             std::span<ClaudeParsedLine> parsed) {
    std::vector<ClaudeTranscriptMessage> messages;
    auto next = parsed.begin();
    for_each_transcript_line(text, first_line, [&](std::string_view line, std::uint64_t number) {
        // The line is a view into `text`, so the difference of the two pointers is its byte
        // offset.
        const auto offset = static_cast<std::size_t>(line.data() - text.data());
        while (next != parsed.end() && next->offset < offset) ++next;
        if (next != parsed.end() && next->offset == offset) {
            ClaudeParsedLine& given = *next++;
            // The line was already read and found to hold no message; parsing it again would be
            // wasted work.
            if (!given.message) return;
            // The id can be made only here, because the reading knew its offset but not its line
            // number or session.
            if (given.synthetic_id) {
                given.message->id =
                    claude_synthetic_message_id(session_key, number, given.message->role, given.message->text);
            }
            messages.push_back(std::move(*given.message));
            return;
        }
        if (auto message = parse_claude_transcript_line(session_key, number, line)) {
            messages.push_back(std::move(*message));
        }
    });
    return messages;
}

// Every failure gives nothing: too long, not UTF-8, blank, not JSON, or no message in it. The
// UTF-8 test must come before the trim, which reads code points.
std::optional<ClaudeTranscriptMessage> parse_claude_transcript_line(std::string_view session_key,
                                                                    std::uint64_t line_number, std::string_view line) {
    if (line.size() > kMaxClaudeLineBytes) return std::nullopt;
    if (!orvane::utf8::is_valid(line)) return std::nullopt;
    line = orvane::utf8::trim_white_space(line);
    if (line.empty()) return std::nullopt;
    auto document = parse_claude_json(line);
    if (!document) return std::nullopt;
    // The offset matters only for matching against a text, so 0 will do for a single line.
    ClaudeParsedLine parsed = claude_parsed_line(0, *document);
    if (parsed.message && parsed.synthetic_id) {
        parsed.message->id =
            claude_synthetic_message_id(session_key, line_number, parsed.message->role, parsed.message->text);
    }
    return std::move(parsed.message);
}

// Reads one JSON line into a message, or leaves `message` unset for lines that are not
// conversation. The caller must fill in the id when synthetic_id is set. The overload for
// ClaudeLineFields applies the same rules, so a change here belongs there too.
ClaudeParsedLine claude_parsed_line(std::size_t offset, Json& document) {
    ClaudeParsedLine parsed{offset, std::nullopt, false};
    if (!document.is_object()) return parsed;
    // Only a true boolean hides the line; "isMeta": "true" as text does not.
    if (auto meta = document.find("isMeta"); meta != document.end() && meta->is_boolean() && meta->get<bool>()) {
        return parsed;
    }
    auto type = string_member(document, "type");
    if (type == "user") {
        // Only plain text content is tested for an echoed command; content given as blocks goes on
        // to the ordinary reading.
        const Json* content = member_at_pointer(document, {"message", "content"});
        if (content && content->is_string() && is_command_echo(content->get_ref<const std::string&>())) {
            return parsed;
        }
    }
    ClaudeTranscriptMessage message;
    if (type == "assistant") {
        message.role = ClaudeMessageRole::assistant;
    } else if (type == "user") {
        message.role = ClaudeMessageRole::user;
    } else {
        return parsed;
    }
    auto text = claude_message_text(document);
    // A line without any text block is not a message and is not counted.
    if (!text) return parsed;
    message.text = std::move(*text);
    // The first member present decides, whatever its type: a numeric "uuid" leads to a made-up id
    // even if "id" holds a text.
    const Json* id = nullptr;
    if (auto it = document.find("uuid"); it != document.end()) {
        id = &*it;
    } else if (auto it2 = document.find("id"); it2 != document.end()) {
        id = &*it2;
    } else {
        id = member_at_pointer(document, {"message", "id"});
    }
    if (id && id->is_string()) {
        message.id = id->get_ref<const std::string&>();
    } else {
        parsed.synthetic_id = true;
    }
    // Here too the first key present decides: a "timestamp" that cannot be read gives 0, and
    // "created_at" is not tried.
    for (const char* key : {"timestamp", "created_at", "createdAt"}) {
        auto it = document.find(key);
        if (it == document.end()) continue;
        message.timestamp = json_timestamp_seconds(*it).value_or(0);
        break;
    }
    parsed.message = std::move(message);
    return parsed;
}

namespace {

// json_timestamp_seconds for a member read without a value tree.
std::optional<std::int64_t> claude_member_timestamp_seconds(const core::ClaudeLineScalar& member) {
    using Kind = core::ClaudeLineScalar::Kind;
    if (member.kind == Kind::unsigned_number) {
        // Above INT64_MAX the cast would turn the time negative.
        if (member.unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(member.unsigned_value);
    }
    if (member.kind == Kind::signed_number) return member.signed_value;
    if (member.kind != Kind::text || member.text.empty()) return std::nullopt;
    return codex::parse_session_timestamp(member.text);
}

}  // namespace

// Gives for fields already taken out what the Json overload gives for a whole value, so a message
// does not depend on which reader saw its line. Texts are moved out of `fields`, which is spent
// afterwards.
ClaudeParsedLine claude_parsed_line(std::size_t offset, core::ClaudeLineFields& fields) {
    using Content = core::ClaudeLineFields::Message::Content;
    using Kind = core::ClaudeLineScalar::Kind;
    ClaudeParsedLine parsed{offset, std::nullopt, false};
    if (!fields.object) return parsed;
    if (fields.isMeta.kind == Kind::boolean && fields.isMeta.flag) return parsed;
    const bool user = fields.type.is_text() && fields.type.text == "user";
    const bool assistant = fields.type.is_text() && fields.type.text == "assistant";
    if (user && fields.message.content == Content::text && is_command_echo(fields.message.content_text)) return parsed;
    ClaudeTranscriptMessage message;
    if (assistant) {
        message.role = ClaudeMessageRole::assistant;
    } else if (user) {
        message.role = ClaudeMessageRole::user;
    } else {
        return parsed;
    }
    // An array needs content_blocks as well, in line with claude_message_text, which gives nothing
    // for an array without text blocks.
    if (fields.message.content == Content::text ||
        (fields.message.content == Content::array && fields.message.content_blocks)) {
        // Moved only now, after the command test above has read it.
        message.text = std::move(fields.message.content_text);
    } else {
        return parsed;
    }
    // message.id is the last resort and may itself be absent; the text test below then asks for a
    // made-up id.
    core::ClaudeLineScalar* id = fields.uuid.present() ? &fields.uuid
                                 : fields.id.present() ? &fields.id
                                                       : &fields.message.id;
    if (id->is_text()) {
        message.id = std::move(id->text);
    } else {
        parsed.synthetic_id = true;
    }
    // A member that is present but unreadable gives 0 and ends the search, as in the Json
    // overload.
    for (const core::ClaudeLineScalar* time : {&fields.timestamp, &fields.created_at, &fields.createdAt}) {
        if (!time->present()) continue;
        message.timestamp = claude_member_timestamp_seconds(*time).value_or(0);
        break;
    }
    parsed.message = std::move(message);
    return parsed;
}

// Blocks of type "text" are joined with nothing between them: "ab" and "cd" give "abcd". Other
// blocks are passed over.
std::optional<std::string> claude_message_text(const Json& line) {
    const Json* content = member_at_pointer(line, {"message", "content"});
    if (!content) return std::nullopt;
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return std::nullopt;
    std::string text;
    // Tells an empty text from no text: a single block with "" gives an empty message, while an
    // array without text blocks gives nothing.
    bool any = false;
    for (const Json& block : *content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        auto part = block.find("text");
        if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
        if (part == block.end() || !part->is_string()) continue;
        text += part->get_ref<const std::string&>();
        any = true;
    }
    if (!any) return std::nullopt;
    return text;
}

// Recognises the text stored for a command the user ran. White space may come before the opening
// tag, but the tag must be the first thing after it.
bool is_command_echo(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = at;
        const char32_t cp = next_code_point(text, next);
        if (!orvane::utf8::is_unicode_white_space(cp)) break;
        at = next;
    }
    text.remove_prefix(at);
    // The other five tags may stand anywhere but must all be there, so a prompt that merely begins
    // with "<command-name>" is kept as a message.
    if (!text.starts_with("<command-name>")) return false;
    for (std::string_view tag :
         {"</command-name>", "<command-message>", "</command-message>", "<command-args>", "</command-args>"}) {
        if (text.find(tag) == std::string_view::npos) return false;
    }
    return true;
}

// Hashes the session, line number, role and text, so the same line gets the same id on each read,
// and equal texts on two lines hash different bytes. Changing the byte layout changes the ids.
std::string claude_synthetic_message_id(std::string_view session_key, std::uint64_t line_number, ClaudeMessageRole role,
                                        std::string_view text) {
    std::string bytes;
    // The 18 is two marker bytes and two numbers of 8 bytes each.
    bytes.reserve(session_key.size() + text.size() + 18);
    bytes.append(session_key);
    // 0xFF does not occur in UTF-8, so the end of the key cannot be confused with its content.
    bytes.push_back(static_cast<char>(0xFF));
    put_u64_le(bytes, line_number);
    put_u64_le(bytes, static_cast<std::uint64_t>(role));
    bytes.append(text);
    bytes.push_back(static_cast<char>(0xFF));
    // Sixteen hex digits, padded with zeros, and the closing zero byte.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(orvane::siphash13(bytes)));
    return std::string("claude-jsonl-") + hex;
}

// Numbers are taken as they stand, without scaling; a text goes to the timestamp parser. Other
// types, an empty text and a number above INT64_MAX give nothing.
std::optional<std::int64_t> json_timestamp_seconds(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return codex::parse_session_timestamp(text);
}

// Booleans, fractions, null, arrays and objects give nothing; -5 gives "-5".
std::optional<std::string> json_scalar_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return std::nullopt;
}

namespace {

// Whether `line` holds "ai-title": found by its '-', which is rare in a transcript line, so the
// test costs a few quick byte searches instead of a compare at every 'a'.
bool claude_line_mentions_ai_title(std::string_view line) {
    constexpr std::string_view kWord = "ai-title";
    constexpr std::size_t kDash = 2;  // where the '-' is in kWord
    // The search starts at 2 so that dash - kDash cannot go below 0. In "x-ai-title" the dash at 1
    // is skipped, the one at 4 is found, and the text from 2 on matches.
    for (std::size_t dash = line.find('-', kDash); dash != std::string_view::npos; dash = line.find('-', dash + 1)) {
        if (line.substr(dash - kDash).starts_with(kWord)) return true;
    }
    return false;
}

}  // namespace

// Later lines overwrite earlier ones, so the newest title of this session wins. The text may be a
// whole transcript or just its appended part; line numbers play no role.
std::optional<std::string> find_claude_title_line(std::string_view text, std::string_view session_id) {
    std::optional<std::string> title;
    for_each_transcript_line(text, 0, [&](std::string_view line, std::uint64_t) {
        // A title line is short; the cheap test first, so a long transcript is not parsed twice.
        if (!claude_line_mentions_ai_title(line)) return;
        if (!orvane::utf8::is_valid(line)) return;
        auto document = parse_claude_json(orvane::utf8::trim_white_space(line));
        if (!document || !document->is_object()) return;
        if (string_member(*document, "type") != "ai-title") return;
        // A line that names another session is passed over; one with no sessionId, or one that is
        // not a text, is accepted.
        if (auto id = document->find("sessionId");
            id != document->end() && id->is_string() && id->get_ref<const std::string&>() != session_id) {
            return;
        }
        auto found = string_member(*document, "aiTitle");
        if (!found) return;
        std::string trimmed = orvane::utf8::trimmed(*found);
        // A blank title does not wipe out one found before it.
        if (!trimmed.empty()) title = std::move(trimmed);
    });
    return title;
}

// Makes a one-line title from the first user message: runs of white space become one blank and the
// result has at most 120 code points. A first message that is blank gives nothing; later ones are
// not tried.
std::optional<std::string> title_from_first_prompt(const std::vector<ClaudeTranscriptMessage>& messages) {
    auto first = std::find_if(messages.begin(), messages.end(),
                              [](const ClaudeTranscriptMessage& m) { return m.role == ClaudeMessageRole::user; });
    if (first == messages.end()) return std::nullopt;
    const std::string_view text = first->text;
    std::string joined;
    std::size_t scalars = 0;
    std::size_t cut = std::string::npos;  // the byte length after 119 scalars
    bool pending_blank = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t cp = next_code_point(text, at);
        if (orvane::utf8::is_unicode_white_space(cp)) {
            // False while nothing has been written, which drops white space at the front.
            pending_blank = !joined.empty();
            continue;
        }
        // The blank is written only once another character follows, so none is left at the end.
        if (pending_blank) {
            joined.push_back(' ');
            if (++scalars == 119) cut = joined.size();
            pending_blank = false;
        }
        joined.append(text.substr(start, at - start));
        if (++scalars == 119) cut = joined.size();
        // The 121st code point proves the text too long, and the rest need not be read.
        if (scalars > 120) break;
    }
    if (joined.empty()) return std::nullopt;
    // Exactly 120 fit and are returned whole; `cut` was set on the way for anything longer.
    if (scalars <= 120) return joined;
    // 119 code points and the "…" make 120. The cut falls after a whole code point, so the text
    // stays valid UTF-8.
    joined.resize(cut);
    joined += "\u2026";
    return joined;
}

// For a transcript read from its start. A title line in the text wins; otherwise the first prompt
// is worked out again, unless the cached title came from a title line, which a prompt must not
// replace.
ClaudeTitle resolve_claude_session_title(std::string_view text, const std::vector<ClaudeTranscriptMessage>& messages,
                                         std::string_view session_id, const ClaudeTitle& cached) {
    if (auto line = find_claude_title_line(text, session_id)) return {std::move(line), ClaudeTitleSource::title_line};
    if (cached.source == ClaudeTitleSource::none || cached.source == ClaudeTitleSource::first_prompt) {
        if (auto prompt = title_from_first_prompt(messages))
            return {std::move(prompt), ClaudeTitleSource::first_prompt};
    }
    return cached;
}

// For text added to a transcript. The first user message in it is seldom the session's first, so
// it is used only when no title is known yet; a new title line replaces any cached title.
ClaudeTitle resolve_claude_session_title_appended(std::string_view appended,
                                                  const std::vector<ClaudeTranscriptMessage>& appended_messages,
                                                  std::string_view session_id, const ClaudeTitle& cached) {
    if (auto line = find_claude_title_line(appended, session_id)) {
        return {std::move(line), ClaudeTitleSource::title_line};
    }
    if (cached.title) return cached;
    if (auto prompt = title_from_first_prompt(appended_messages)) {
        return {std::move(prompt), ClaudeTitleSource::first_prompt};
    }
    return {std::nullopt, ClaudeTitleSource::none};
}

ClaudeSessionOrigin claude_session_origin(const ClaudeSessionFile& file) {
    // The entrypoint goes before the kind, so a record derived from a transcript, with kind
    // "history" and entrypoint "cli", counts as cli.
    const std::optional<std::string>& source = file.entrypoint ? file.entrypoint : file.kind;
    if (!source) return {ClaudeSessionOrigin::Kind::history, {}};
    const std::string lowered = orvane::utf8::ascii_lowered(*source);
    if (lowered == "cli") return {ClaudeSessionOrigin::Kind::cli, {}};
    if (lowered == "desktop" || lowered == "app") return {ClaudeSessionOrigin::Kind::desktop, {}};
    if (lowered == "history" || lowered == "jsonl") return {ClaudeSessionOrigin::Kind::history, {}};
    // The custom text keeps its own case; lower case was only for the comparison.
    return {ClaudeSessionOrigin::Kind::custom, *source};
}

// The session id is listed under two alias kinds, so a lookup by either finds it; the desktop id
// is added only when the session file has one.
std::vector<ClaudeSessionAlias> claude_session_aliases(const ClaudeSessionFile& file) {
    std::vector<ClaudeSessionAlias> aliases{{ClaudeAliasKind::session_id, file.session_id},
                                            {ClaudeAliasKind::cli_session_id, file.session_id}};
    if (file.desktop_session_id) aliases.push_back({ClaudeAliasKind::desktop_session_id, *file.desktop_session_id});
    return aliases;
}

}  // namespace quor::claude
