#pragma once

// Claude Code's own files under "~/.claude", read only: one JSON-lines transcript per session
// ("projects/<project folder>/<session id>.jsonl") and one small JSON file per running session
// ("sessions/*.json"). Each reader turns what it can use into records and skips silently what it
// cannot (a file, a line, a member); nothing here writes, logs or fails.
//
// Outside input is bounded: a transcript line or a session file longer than 1 MiB, or JSON nested
// deeper than 128 levels, gives nothing.
//
// Approvals never come from here: a transcript is what the model and the user wrote, so nothing
// read from it may become a permission decision or an approval request; those come only from the
// hooks' structured fields.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor::core {
struct ClaudeLineFields;
struct ClaudeLineScalar;
}  // namespace quor::core

namespace quor::claude {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxClaudeLineBytes = 1u << 20;
inline constexpr int kMaxClaudeJsonDepth = 128;

enum class ClaudeMessageRole : std::uint8_t { user = 0, assistant = 1 };

struct ClaudeTranscriptMessage {
    std::string text;
    std::string id;              // the line's own id, else a synthetic "claude-jsonl-<16 hex>"
    std::int64_t timestamp = 0;  // as the line gives it (no unit conversion); 0 when unknown
    ClaudeMessageRole role = ClaudeMessageRole::user;
    friend bool operator==(const ClaudeTranscriptMessage&, const ClaudeTranscriptMessage&) = default;
};

struct ClaudeSessionFile {
    std::string session_id;
    std::optional<std::string> cwd;
    std::optional<std::string> started_at;
    std::optional<std::string> kind;
    std::optional<std::string> entrypoint;
    std::optional<std::string> desktop_session_id;
    Json raw;
    std::uint32_t pid = 0;  // 0 for a record built from a transcript
    // Member by member, the raw record too; out of line, so the tree's comparison is compiled once.
    friend bool operator==(const ClaudeSessionFile&, const ClaudeSessionFile&);
};

struct ClaudeSessionOrigin {
    enum class Kind : std::uint8_t { cli, desktop, history, custom };
    Kind kind = Kind::history;
    std::string custom_text;
    // "cli", "desktop", "history", or the custom text.
    std::string_view text() const;
    friend bool operator==(const ClaudeSessionOrigin&, const ClaudeSessionOrigin&) = default;
};

enum class ClaudeAliasKind : std::uint8_t { session_id = 0, cli_session_id = 1, desktop_session_id = 2 };
struct ClaudeSessionAlias {
    ClaudeAliasKind kind = ClaudeAliasKind::session_id;
    std::string value;
    friend bool operator==(const ClaudeSessionAlias&, const ClaudeSessionAlias&) = default;
};

enum class ClaudeTitleSource : std::uint8_t { title_line = 0, first_prompt = 1, none = 2 };
struct ClaudeTitle {
    std::optional<std::string> title;
    ClaudeTitleSource source = ClaudeTitleSource::none;
    friend bool operator==(const ClaudeTitle&, const ClaudeTitle&) = default;
};

// "<home>/.claude/projects" and "<home>/.claude/sessions"; none without a home.
std::optional<std::filesystem::path> claude_projects_dir(const std::optional<std::filesystem::path>& home);
std::optional<std::filesystem::path> claude_sessions_dir(const std::optional<std::filesystem::path>& home);
// $HOME when set and not empty.
std::optional<std::filesystem::path> claude_user_home();
// The working directory with every '\', ':' and '/' made '-'.
std::string claude_project_dir_name(std::string_view cwd);
// projects_dir / project folder / "<session id>.jsonl"; without a projects folder,
// "<home or ~>/.claude/projects" stands in.
std::filesystem::path claude_transcript_path(const std::optional<std::filesystem::path>& projects_dir,
                                             std::string_view cwd, std::string_view session_id,
                                             const std::optional<std::filesystem::path>& home = std::nullopt);
// Exactly two components below `projects_dir` (a project folder, then the file), neither of them
// "." or "..".
bool is_project_transcript_path(const std::filesystem::path& projects_dir, const std::filesystem::path& path);
// The transcript of a session named in the agent's own files (its id and working directory), only
// when it lies directly in a project folder of `projects_dir` and is named by that id: an id or a
// folder that leads elsewhere ("../", a separator, a NUL) gives nothing, so nothing is opened.
std::optional<std::filesystem::path> claude_project_transcript(const std::filesystem::path& projects_dir,
                                                               std::string_view cwd, std::string_view session_id);

// Every "*.json" running-session file of `dir` that has a text "sessionId" and a "pid" in
// 0..2^32-1, in listing order.
std::vector<ClaudeSessionFile> read_claude_session_files(const std::filesystem::path& dir);
std::optional<ClaudeSessionFile> parse_claude_session_file(std::string_view text);
// A history record from a transcript's first 100 lines: its stem as the id, the first "cwd" and
// the first "timestamp"/"created_at" text.
std::optional<ClaudeSessionFile> claude_session_file_from_transcript(const std::filesystem::path& transcript);

// Lines split at "\n" ("\r\n" too), numbered from `first_line`, each counted whether or not it
// gives a message; a final line without "\n" counts when it is not empty.
std::vector<ClaudeTranscriptMessage> parse_claude_transcript(std::string_view text, std::string_view session_key,
                                                             std::uint64_t first_line);
// A line of the text parsed already (the usage reader parses the same lines), by the offset of
// the line's start in the text, and the message it gives. Only a line that passes this reader's
// own checks (at most 1 MiB, valid UTF-8, not blank, at most 128 deep), parsed as `parse_tree`
// parses, may be given.
struct ClaudeParsedLine {
    std::size_t offset = 0;
    std::optional<ClaudeTranscriptMessage> message;
    bool synthetic_id = false;  // the line has no id of its own: it is made from the line's number
};
ClaudeParsedLine claude_parsed_line(std::size_t offset, Json& document);
// The same message from the line's members as the usage reader read them (core::ClaudeLineFields);
// the callee may move from them.
ClaudeParsedLine claude_parsed_line(std::size_t offset, core::ClaudeLineFields& fields);
// The same messages as the form above; the lines in `parsed` (by ascending offset) are taken from
// there instead of parsed again.
std::vector<ClaudeTranscriptMessage> parse_claude_transcript(std::string_view text, std::string_view session_key,
                                                             std::uint64_t first_line,
                                                             std::span<ClaudeParsedLine> parsed);
std::optional<ClaudeTranscriptMessage> parse_claude_transcript_line(std::string_view session_key,
                                                                    std::uint64_t line_number, std::string_view line);
// The text blocks of "message"."content" joined (or that member when it is a string).
std::optional<std::string> claude_message_text(const Json& line);
// A slash command's echo: "<command-name>" first, and the other five command tags anywhere.
bool is_command_echo(std::string_view text);
// "claude-jsonl-" and the zero-key SipHash-1-3 of: key, 0xFF, line (u64 LE), role (u64 LE), text,
// 0xFF; 16 lower-case hexadecimal digits.
std::string claude_synthetic_message_id(std::string_view session_key, std::uint64_t line_number, ClaudeMessageRole role,
                                        std::string_view text);
std::optional<std::int64_t> json_timestamp_seconds(const Json& value);
std::optional<std::string> json_scalar_text(const Json& value);
std::optional<std::string> first_text_at_paths(const Json& document, const std::vector<std::string_view>& paths);

// The last "ai-title" line's trimmed "aiTitle" for this session (or one naming no session).
std::optional<std::string> find_claude_title_line(std::string_view text, std::string_view session_id);
// The first user message with white space runs made single blanks, at most 120 characters (119
// and "…" when longer).
std::optional<std::string> title_from_first_prompt(const std::vector<ClaudeTranscriptMessage>& messages);
ClaudeTitle resolve_claude_session_title(std::string_view text, const std::vector<ClaudeTranscriptMessage>& messages,
                                         std::string_view session_id, const ClaudeTitle& cached);
ClaudeTitle resolve_claude_session_title_appended(std::string_view appended,
                                                  const std::vector<ClaudeTranscriptMessage>& appended_messages,
                                                  std::string_view session_id, const ClaudeTitle& cached);

ClaudeSessionOrigin claude_session_origin(const ClaudeSessionFile& file);
std::vector<ClaudeSessionAlias> claude_session_aliases(const ClaudeSessionFile& file);

}  // namespace quor::claude
