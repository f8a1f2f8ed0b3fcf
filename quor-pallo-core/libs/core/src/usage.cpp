/*
 * Reads the agents' JSONL logs piece by piece and turns their lines into usage records. A cursor
 * for each provider and path remembers how far the file was read, the session facts seen so far
 * and Codex's running totals; a pass reads from there to the end and moves the cursor past the
 * last complete line, so a half-written line is read again later. scan_usage_file works against a
 * store alone, while read_session_log_increment also returns the bytes and shares cursors and open
 * descriptors through a cache with a mutex. Claude Code lines have two readers, one over a parsed
 * value and one over picked members, which have to agree.
 */
#include "quor_pallo_core/usage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <set>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "base/siphash.hpp"
#include "base/utf8.hpp"
#include "quor_pallo_core/unix_time.hpp"

namespace quor::core {

namespace fs = std::filesystem;

namespace {

// Counts open brackets without parsing, so a line nested too deeply is turned away before the tree
// parser works on it. Brackets inside strings do not count: {"a":"[["} has depth 1. Whether the
// brackets pair up is left to the parser.
bool usage_line_depth_within(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Steps over the escaped character, so that an escaped quote does not end the
                // string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxUsageJsonDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The value at a dotted key path, or nullptr.
const Json* usage_value_at(const Json& root, std::string_view path) {
    const Json* at = &root;
    while (true) {
        if (!at->is_object()) return nullptr;
        const std::size_t dot = path.find('.');
        // For "message.usage" the first round finds "message" and the second, with no dot left,
        // "usage". A key that itself contains a dot cannot be reached.
        auto it = at->find(path.substr(0, dot));
        if (it == at->end()) return nullptr;
        at = &*it;
        if (dot == std::string_view::npos) return at;
        path.remove_prefix(dot + 1);
    }
}

// The first path that holds an integer of 0 or more wins; a negative, fractional or text value
// passes the turn to the next path.
std::optional<std::uint64_t> json_u64_at(const Json& root, std::initializer_list<std::string_view> paths) {
    for (std::string_view path : paths) {
        const Json* value = usage_value_at(root, path);
        if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
        if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(value->get<std::int64_t>());
        }
    }
    return std::nullopt;
}

// An empty text counts as absent, so a later path may still give one.
std::optional<std::string> json_text_at(const Json& root, std::initializer_list<std::string_view> paths) {
    for (std::string_view path : paths) {
        const Json* value = usage_value_at(root, path);
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty())
            return value->get<std::string>();
    }
    return std::nullopt;
}

// Integers become text here, so a record's time is text whichever way the log wrote it: 1700000000
// gives "1700000000", which integer_unix_seconds can read back.
std::optional<std::string> json_timestamp_text_at(const Json& root, std::initializer_list<std::string_view> paths) {
    for (std::string_view path : paths) {
        const Json* value = usage_value_at(root, path);
        if (!value) continue;
        if (value->is_string() && !value->get_ref<const std::string&>().empty()) return value->get<std::string>();
        if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
        if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    }
    return std::nullopt;
}

// These numbers go into the hash made by usage_record_id, so changing one changes the derived ids
// of that provider. Custom providers share 5 and are told apart there by name.
std::uint64_t provider_ordinal(const AgentProvider& provider) {
    switch (provider.kind()) {
        case AgentProvider::Kind::claude_code: return 0;
        case AgentProvider::Kind::codex: return 1;
        case AgentProvider::Kind::open_claw: return 2;
        case AgentProvider::Kind::hermes: return 3;
        case AgentProvider::Kind::open_code: return 4;
        case AgentProvider::Kind::custom: return 5;
    }
    return 5;
}

// Writes the low byte first on every machine, so the hashed bytes do not depend on the processor:
// 258 gives 02 01 and six zero bytes.
void feed_u64(std::string& stream, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The leading 0 or 1 tells an absent text from an empty one. The closing 0xff occurs in no UTF-8
// text, so the end of one value cannot run into the next.
void feed_optional_text(std::string& stream, const std::optional<std::string>& text) {
    feed_u64(stream, text ? 1 : 0);
    if (text) {
        stream += *text;
        stream.push_back('\xff');
    }
}

// Fills only what the cursor does not know yet, so the first line that has a fact settles it for
// the file. The working directory is looked up before the project, which is derived from it.
void fill_usage_context(const AgentProvider& provider, const fs::path& path, const Json& line,
                        UsageFileCursor& cursor) {
    if (!cursor.session_id) {
        cursor.session_id = json_text_at(line, {"session_id", "sessionId", "thread_id", "threadId", "id", "payload.id",
                                                "params.thread.id", "params.threadId"});
        // Falls back on the file's name already at the first parsed line, so an id in a later line
        // does not replace it.
        if (!cursor.session_id) cursor.session_id = log_file_session_id(path);
    }
    if (!cursor.model) {
        cursor.model = json_text_at(line, {"model", "message.model", "payload.model", "payload.turn_context.model",
                                           "params.model", "params.turn.model"});
    }
    if (!cursor.cwd) cursor.cwd = json_text_at(line, {"cwd", "project_path", "payload.cwd", "params.cwd"});
    if (!cursor.project) {
        if (cursor.cwd) {
            // "/home/u/app" gives "app". A path with a slash at its end has an empty last part,
            // and the fallback below gets its turn.
            const std::string name = fs::path(*cursor.cwd).filename().string();
            if (!name.empty()) cursor.project = name;
        }
        // For Claude Code the folder that holds the log stands in for the project; with another
        // provider the project stays open until a line names a directory.
        if (!cursor.project && provider.kind() == AgentProvider::Kind::claude_code) {
            const std::string dir = path.parent_path().filename().string();
            if (!dir.empty()) cursor.project = dir;
        }
    }
}

UsageRecord usage_base_record(const AgentProvider& provider, const fs::path& path, const UsageFileCursor& cursor) {
    UsageRecord record;
    record.cwd = cursor.cwd;
    record.project = cursor.project;
    // A path may hold bytes that are no UTF-8, while the record holds text, so such bytes are
    // replaced.
    record.source_path = orvane::utf8::replace_invalid(path.string());
    record.provider = provider;
    return record;
}

void set_usage_counts(UsageRecord& record, std::uint64_t input, std::uint64_t output, std::uint64_t creation,
                      std::uint64_t read, std::uint64_t reasoning) {
    record.input_tokens = input;
    record.output_tokens = output;
    record.cache_creation_input_tokens = creation;
    record.cache_read_input_tokens = read;
    record.reasoning_tokens = reasoning;
    // The total is summed here from the counts set above; a total written in the log is not used.
    record.total_tokens = input + output + creation + read + reasoning;
}

// A line counts as usage only if it has a usage object, in the message or else at the top, with a
// valid input_tokens. The other counts are 0 when missing.
std::optional<UsageRecord> claude_usage_record(const fs::path& path, std::uint64_t offset,
                                               const UsageFileCursor& cursor, const Json& line) {
    const Json* usage = usage_value_at(line, "message.usage");
    if (!usage || !usage->is_object()) usage = usage_value_at(line, "usage");
    if (!usage || !usage->is_object()) return std::nullopt;
    auto input = json_u64_at(*usage, {"input_tokens"});
    if (!input) return std::nullopt;
    UsageRecord record = usage_base_record(AgentProvider::Kind::claude_code, path, cursor);
    set_usage_counts(
        record, *input, json_u64_at(*usage, {"output_tokens"}).value_or(0),
        json_u64_at(*usage, {"cache_creation_input_tokens", "cache_creation_tokens", "cacheCreationInputTokens"})
            .value_or(0),
        json_u64_at(*usage, {"cache_read_input_tokens", "cache_read_tokens", "cacheReadInputTokens"}).value_or(0),
        json_u64_at(*usage, {"reasoning_tokens"}).value_or(0));
    record.source_offset = offset;
    record.timestamp = json_timestamp_text_at(line, {"timestamp", "created_at"});
    record.model = json_text_at(line, {"message.model", "model"});
    // The line's own value goes first and the file's context fills the gap, since a session may
    // change its model from line to line.
    if (!record.model) record.model = cursor.model;
    record.session_id = json_text_at(line, {"session_id", "sessionId"});
    if (!record.session_id) record.session_id = cursor.session_id;
    if (!record.session_id) record.session_id = log_file_session_id(path);
    // An id from the log is preferred because it does not depend on where the line stands; the
    // derived one changes with the path and the offset.
    auto own_id = json_text_at(line, {"uuid", "message.id", "id"});
    record.id =
        own_id ? *own_id
               : usage_record_id(AgentProvider::Kind::claude_code, path, offset, record.session_id, record.timestamp);
    return record;
}

// Does for picked members what json_text_at does for paths: the first non-empty text in the listed
// order wins.
std::optional<std::string> claude_line_text(std::initializer_list<const ClaudeLineScalar*> members) {
    for (const ClaudeLineScalar* member : members) {
        if (member->is_nonempty_text()) return member->text;
    }
    return std::nullopt;
}

// Follows the rule of json_u64_at: a negative or non-integer member is passed over, not taken as
// 0.
std::optional<std::uint64_t> claude_line_u64(std::initializer_list<const ClaudeLineScalar*> members) {
    for (const ClaudeLineScalar* member : members) {
        if (member->kind == ClaudeLineScalar::Kind::unsigned_number) return member->unsigned_value;
        if (member->kind == ClaudeLineScalar::Kind::signed_number && member->signed_value >= 0) {
            return static_cast<std::uint64_t>(member->signed_value);
        }
    }
    return std::nullopt;
}

// What fill_usage_context and claude_usage_record take from a value, from the members.
void fill_usage_context_of_claude_line(const fs::path& path, const ClaudeLineFields& line, UsageFileCursor& cursor) {
    if (!cursor.session_id) {
        // The members stand in the order of the paths in fill_usage_context. A change to one list
        // has to be made in the other, or the id would depend on which reader saw the line.
        cursor.session_id =
            claude_line_text({&line.session_id, &line.sessionId, &line.thread_id, &line.threadId, &line.id,
                              &line.payload.id, &line.params.thread.value, &line.params.threadId});
        if (!cursor.session_id) cursor.session_id = log_file_session_id(path);
    }
    if (!cursor.model) {
        cursor.model =
            claude_line_text({&line.model, &line.message.model, &line.payload.model, &line.payload.turn_context.value,
                              &line.params.model, &line.params.turn.value});
    }
    if (!cursor.cwd)
        cursor.cwd = claude_line_text({&line.cwd, &line.project_path, &line.payload.cwd, &line.params.cwd});
    if (!cursor.project) {
        if (cursor.cwd) {
            const std::string name = fs::path(*cursor.cwd).filename().string();
            if (!name.empty()) cursor.project = name;
        }
        // Needs no test of the provider, as fill_usage_context does, because only Claude Code
        // lines come here.
        if (!cursor.project) {
            const std::string dir = path.parent_path().filename().string();
            if (!dir.empty()) cursor.project = dir;
        }
    }
}

std::optional<UsageRecord> claude_usage_record_of_line(const fs::path& path, std::uint64_t offset,
                                                       const UsageFileCursor& cursor, const ClaudeLineFields& line) {
    // object tells whether the member was a JSON object, the test that claude_usage_record makes
    // too, so a message.usage of another type gives way to the one at the top.
    const ClaudeLineUsage* usage = line.message.usage.object ? &line.message.usage
                                   : line.usage.object       ? &line.usage
                                                             : nullptr;
    if (!usage) return std::nullopt;
    auto input = claude_line_u64({&usage->input_tokens});
    if (!input) return std::nullopt;
    UsageRecord record = usage_base_record(AgentProvider::Kind::claude_code, path, cursor);
    set_usage_counts(
        record, *input, claude_line_u64({&usage->output_tokens}).value_or(0),
        claude_line_u64(
            {&usage->cache_creation_input_tokens, &usage->cache_creation_tokens, &usage->cacheCreationInputTokens})
            .value_or(0),
        claude_line_u64({&usage->cache_read_input_tokens, &usage->cache_read_tokens, &usage->cacheReadInputTokens})
            .value_or(0),
        claude_line_u64({&usage->reasoning_tokens}).value_or(0));
    record.source_offset = offset;
    // Follows json_timestamp_text_at: a text or an integer ends the loop at the break, while a
    // member of another kind reaches the continue and leaves the turn to created_at.
    for (const ClaudeLineScalar* time : {&line.timestamp, &line.created_at}) {
        if (time->is_nonempty_text()) {
            record.timestamp = time->text;
        } else if (time->kind == ClaudeLineScalar::Kind::unsigned_number) {
            record.timestamp = std::to_string(time->unsigned_value);
        } else if (time->kind == ClaudeLineScalar::Kind::signed_number) {
            record.timestamp = std::to_string(time->signed_value);
        } else {
            continue;
        }
        break;
    }
    record.model = claude_line_text({&line.message.model, &line.model});
    if (!record.model) record.model = cursor.model;
    record.session_id = claude_line_text({&line.session_id, &line.sessionId});
    if (!record.session_id) record.session_id = cursor.session_id;
    if (!record.session_id) record.session_id = log_file_session_id(path);
    auto own_id = claude_line_text({&line.uuid, &line.message.id, &line.id});
    record.id =
        own_id ? *own_id
               : usage_record_id(AgentProvider::Kind::claude_code, path, offset, record.session_id, record.timestamp);
    return record;
}

// The plain names come first and the nested totals after them, so one list serves a usage object
// as well as the payload of a token_count event.
#define QUOR_CODEX_INPUT_PATHS                                                             \
    "input_tokens", "inputTokens", "total_input_tokens", "total_token_usage.input_tokens", \
        "info.total_token_usage.input_tokens"
#define QUOR_CODEX_OUTPUT_PATHS                                                                \
    "output_tokens", "outputTokens", "total_output_tokens", "total_token_usage.output_tokens", \
        "info.total_token_usage.output_tokens"
#define QUOR_CODEX_CACHE_READ_PATHS                                                                                 \
    "cached_input_tokens", "cache_read_input_tokens", "cache_read_tokens", "total_token_usage.cached_input_tokens", \
        "total_token_usage.cache_read_input_tokens", "total_token_usage.cache_read_tokens",                         \
        "info.total_token_usage.cached_input_tokens", "info.total_token_usage.cache_read_input_tokens",             \
        "info.total_token_usage.cache_read_tokens"
#define QUOR_CODEX_REASONING_PATHS                                                                             \
    "reasoning_tokens", "reasoning_output_tokens", "output_tokens_details.reasoning_tokens",                   \
        "total_token_usage.reasoning_tokens", "total_token_usage.reasoning_output_tokens",                     \
        "total_token_usage.output_tokens_details.reasoning_tokens", "info.total_token_usage.reasoning_tokens", \
        "info.total_token_usage.reasoning_output_tokens",                                                      \
        "info.total_token_usage.output_tokens_details.reasoning_tokens"

// Two kinds of line matter here. A token_count event carries running totals, which update the
// cursor and give no record; a line with a usage object gives a record of its own.
// parse_usage_lines makes one record from the totals when no line gave any.
std::optional<UsageRecord> codex_usage_record(const fs::path& path, std::uint64_t offset, UsageFileCursor& cursor,
                                              const Json& line, std::optional<std::string>& token_count_time) {
    if (json_text_at(line, {"type"}) == "event_msg") {
        if (json_text_at(line, {"payload.type"}) == "token_count") {
            const Json* payload = usage_value_at(line, "payload");
            // payload cannot be null here, because payload.type was just found inside it.
            if (auto input = json_u64_at(*payload, {QUOR_CODEX_INPUT_PATHS})) {
                // The totals replace the former ones and are not added to them, since each event
                // already counts from the start. An event without an input count leaves the cursor
                // as it was.
                cursor.codex_totals =
                    UsageTotals{*input, json_u64_at(*payload, {QUOR_CODEX_OUTPUT_PATHS}).value_or(0),
                                json_u64_at(*payload, {"cache_creation_input_tokens", "cache_creation_tokens",
                                                       "info.total_token_usage.cache_creation_input_tokens",
                                                       "info.total_token_usage.cache_creation_tokens"})
                                    .value_or(0),
                                json_u64_at(*payload, {QUOR_CODEX_CACHE_READ_PATHS}).value_or(0),
                                json_u64_at(*payload, {QUOR_CODEX_REASONING_PATHS}).value_or(0)};
            }
            // The last time seen is kept for the record made from the totals; an event without a
            // time leaves the one before it in place.
            if (auto time = json_text_at(line, {"timestamp", "payload.timestamp"})) token_count_time = time;
            return std::nullopt;
        }
    }
    const Json* usage = usage_value_at(line, "usage");
    if (!usage || !usage->is_object()) usage = usage_value_at(line, "params.usage");
    if (!usage || !usage->is_object()) usage = usage_value_at(line, "params.turn.usage");
    if (!usage || !usage->is_object()) return std::nullopt;
    auto input = json_u64_at(*usage, {QUOR_CODEX_INPUT_PATHS});
    if (!input) return std::nullopt;
    UsageRecord record = usage_base_record(AgentProvider::Kind::codex, path, cursor);
    set_usage_counts(
        record, *input, json_u64_at(*usage, {QUOR_CODEX_OUTPUT_PATHS}).value_or(0),
        json_u64_at(*usage, {"cache_creation_input_tokens", "cache_creation_tokens",
                             "total_token_usage.cache_creation_input_tokens", "total_token_usage.cache_creation_tokens",
                             "info.total_token_usage.cache_creation_input_tokens",
                             "info.total_token_usage.cache_creation_tokens"})
            .value_or(0),
        json_u64_at(*usage, {QUOR_CODEX_CACHE_READ_PATHS}).value_or(0),
        json_u64_at(*usage, {QUOR_CODEX_REASONING_PATHS}).value_or(0));
    record.source_offset = offset;
    record.timestamp = json_timestamp_text_at(line, {"timestamp", "params.timestamp"});
    record.session_id = json_text_at(line, {"params.threadId", "threadId", "session_id"});
    if (!record.session_id) record.session_id = cursor.session_id;
    if (!record.session_id) record.session_id = log_file_session_id(path);
    record.model = json_text_at(line, {"params.model", "params.turn.model", "model"});
    if (!record.model) record.model = cursor.model;
    record.id = usage_record_id(AgentProvider::Kind::codex, path, offset, record.session_id, record.timestamp);
    return record;
}

// Takes what the totals grew by during this pass: input going from 1000 to 1500 and output from
// 200 to 260 gives a record of 500 and 60. The id is built from the offset where the pass ended,
// as no single line stands for the record.
std::optional<UsageRecord> codex_usage_from_totals(const fs::path& path, std::uint64_t end_offset,
                                                   const UsageFileCursor& cursor, const UsageTotals& start,
                                                   const std::optional<std::string>& time) {
    // A total that went down counts as 0, where a plain subtraction of unsigned numbers would wrap
    // to a huge one.
    auto diff = [](std::uint64_t now, std::uint64_t before) { return now >= before ? now - before : 0; };
    const UsageTotals& now = cursor.codex_totals;
    UsageRecord record = usage_base_record(AgentProvider::Kind::codex, path, cursor);
    set_usage_counts(record, diff(now.input, start.input), diff(now.output, start.output),
                     diff(now.cache_creation, start.cache_creation), diff(now.cache_read, start.cache_read),
                     diff(now.reasoning, start.reasoning));
    // A pass without a new total, or one that only repeats the old totals, leaves no empty record.
    if (record.total_tokens == 0) return std::nullopt;
    record.source_offset = end_offset;
    record.session_id = cursor.session_id ? cursor.session_id : log_file_session_id(path);
    record.timestamp = time;
    record.model = cursor.model;
    record.id = usage_record_id(AgentProvider::Kind::codex, path, end_offset, record.session_id, time);
    return record;
}

// Cuts to whole milliseconds: 12 seconds and 345678901 nanoseconds give 12345. A time before 1970
// counts as 0.
std::uint64_t usage_modified_unix_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// Starts the file over, with context and totals forgotten, for a Codex cursor of an older format,
// for one marked to restart, and for a file now shorter than the part already read: offset 500 and
// size 300 mean that the file was cut or replaced.
void reset_usage_cursor_if_stale(const AgentProvider& provider, UsageFileCursor& cursor, std::uint64_t size) {
    if (provider.kind() == AgentProvider::Kind::codex && cursor.format_version < 2) {
        cursor = UsageFileCursor::fresh(provider, cursor.path);
    }
    if (cursor.restart || size < cursor.offset) cursor = UsageFileCursor::fresh(provider, cursor.path);
}

// Reads `fd` from `offset` to the end straight into `bytes` (appended), in reads sized by
// `expected` (the bytes the size promised), so a small increment costs a small buffer; false on a
// failure to read.
bool read_usage_bytes_of(int fd, std::uint64_t offset, std::uint64_t expected, std::string& bytes) {
    // One byte more than expected, so that a read which brings just the expected bytes comes back
    // short and ends the loop without another call: 5000 expected bytes make a buffer of 5001.
    // Below 4096 the buffer is not made smaller.
    const auto capacity = static_cast<std::size_t>(std::clamp<std::uint64_t>(expected + 1, 4096, kUsageReadChunkBytes));
    std::uint64_t got = 0;
    for (;;) {
        const std::size_t filled = bytes.size();
        // Grows the string without filling the new part with zeros first. Its content is undefined
        // until pread writes it, which is why the next resize cuts it to what was really read.
        bytes.resize_and_overwrite(filled + capacity, [](char*, std::size_t size) { return size; });
        const ssize_t n = ::pread(fd, bytes.data() + filled, capacity, static_cast<off_t>(offset));
        // Runs before the error test, so that an interrupted read leaves the string as it was and
        // can simply be repeated.
        bytes.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        offset += static_cast<std::uint64_t>(n);
        got += static_cast<std::uint64_t>(n);
        // The size promised is read: a file still growing is read on the next pass.
        if (static_cast<std::uint64_t>(n) < capacity && got >= expected) return true;
    }
}

// Opens a log for reading without touching its access time: the logs are read again each time
// they grow, and an access-time update on each read makes the file system write the inode back
// every time (its journal included). Only the file's owner may ask that; for a log of another
// user the access time is kept as the system keeps it.
int open_usage_log(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    // EPERM is the answer to O_NOATIME on another user's file, and only then is a second try made;
    // other failures go back with errno set.
    if (fd >= 0 || errno != EPERM) return fd;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

// The object owns the descriptors it holds. One marked -1 is lent out by take, and its borrower
// has to close it or hand it back through keep.
UsageOpenLogs::~UsageOpenLogs() {
    for (const Log& log : logs_)
        if (log.fd >= 0) ::close(log.fd);
}

// Lends the descriptor kept for a key if it still belongs to the file with this device and inode.
// A file put in its place under the same path has another inode, so the old descriptor is closed
// and forgotten. -1 tells the caller to open the file itself.
int UsageOpenLogs::take(std::string_view key, std::uint64_t device, std::uint64_t inode) {
    for (auto it = logs_.begin(); it != logs_.end(); ++it) {
        if (it->key != key) continue;
        const int fd = std::exchange(it->fd, -1);
        if (fd >= 0 && it->device == device && it->inode == inode) return fd;  // lent: kept's place stays
        if (fd >= 0) ::close(fd);
        logs_.erase(it);
        return -1;
    }
    return -1;
}

// Closes only what is held here. A descriptor lent out at the time stays open, and its borrower
// closes it.
void UsageOpenLogs::drop(std::string_view key) {
    std::erase_if(logs_, [&key](const Log& log) {
        if (log.key != key) return false;
        if (log.fd >= 0) ::close(log.fd);
        return true;
    });
}

// Takes over the descriptor; the caller must not close it afterwards. The list runs from the entry
// kept longest ago to the one kept last.
void UsageOpenLogs::keep(std::string_view key, int fd, std::uint64_t device, std::uint64_t inode) {
    auto it = std::find_if(logs_.begin(), logs_.end(), [&key](const Log& log) { return log.key == key; });
    if (it != logs_.end()) {
        // The place of a descriptor lent by take (or of one kept meanwhile): it becomes the one
        // kept last, its key's text reused.
        if (it->fd >= 0 && it->fd != fd) ::close(it->fd);
        it->fd = fd;
        it->device = device;
        it->inode = inode;
        // Moves the entry to the end and the ones behind it one place forward: keeping b in a, b,
        // c gives a, c, b.
        std::rotate(it, it + 1, logs_.end());
        return;
    }
    // The first entry makes room for the new one. If it is lent out there is nothing to close, and
    // its borrower's keep will add it again.
    if (logs_.size() >= kUsageOpenLogs) {
        if (logs_.front().fd >= 0) ::close(logs_.front().fd);
        logs_.erase(logs_.begin());
    }
    logs_.push_back(Log{std::string(key), fd, device, inode});
}

UsageFileCursor UsageFileCursor::fresh(AgentProvider provider, std::string path) {
    UsageFileCursor cursor;
    cursor.provider = std::move(provider);
    cursor.path = std::move(path);
    return cursor;
}

// "abc.jsonl" gives "abc". A name that is no UTF-8 gives nothing, since the id goes into text
// fields.
std::optional<std::string> log_file_session_id(const fs::path& path) {
    std::string stem = path.stem().string();
    if (stem.empty() || !orvane::utf8::is_valid(stem)) return std::nullopt;
    return stem;
}

// Hashes the provider, path, offset, session and time, so reading the same line again gives the
// same id. The order and the form of the hashed bytes are part of that promise: changing them
// gives known lines new ids.
std::string usage_record_id(const AgentProvider& provider, const fs::path& path, std::uint64_t offset,
                            const std::optional<std::string>& session_id, const std::optional<std::string>& time) {
    std::string stream;
    feed_u64(stream, provider_ordinal(provider));
    if (provider.kind() == AgentProvider::Kind::custom) {
        stream += provider.as_str();
        stream.push_back('\xff');
    }
    std::uint64_t path_bytes = 0;
    // Goes by components and leaves the root slash out, so "/a//b" and "/a/b" give the same bytes;
    // their joint length follows as an end mark.
    for (const fs::path& component : path) {
        const std::string text = component.string();
        if (text == "/") continue;
        stream += text;
        path_bytes += text.size();
    }
    feed_u64(stream, path_bytes);
    feed_u64(stream, offset);
    feed_optional_text(stream, session_id);
    feed_optional_text(stream, time);
    // Sixteen hex digits and the closing zero. A hash of 255 gives "usage-00000000000000ff".
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(orvane::siphash13(stream)));
    return std::string("usage-") + digits;
}

// A Claude Code line is read into its members only, unless a caller wants the parsed value.
ParsedUsage parse_usage_lines(const AgentProvider& provider, const fs::path& path, std::string_view text,
                              std::uint64_t base_offset, UsageFileCursor& cursor, const UsageLineVisitor& visit_value,
                              const ClaudeLineVisitor& visit_fields, bool records_wanted) {
    ParsedUsage parsed;
    parsed.offset = base_offset;
    // A copy from before the first line: the lines overwrite the cursor's totals, and the
    // difference at the end needs both.
    const UsageTotals start = cursor.codex_totals;
    std::optional<std::string> token_count_time;
    const bool claude = provider.kind() == AgentProvider::Kind::claude_code;
    // A caller that wants the parsed value makes Claude Code lines go through the tree parser like
    // those of other providers.
    const bool read_members = claude && !visit_value;
    ClaudeLineFields fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t newline = text.find('\n', at);
        // Text after the last newline is neither parsed nor counted. With base offset 100 and the
        // text {}, a newline and half a line, the offset ends at 103 and the next pass begins with
        // that half line.
        if (newline == std::string_view::npos) break;
        const std::string_view raw = text.substr(at, newline - at);
        const std::uint64_t line_offset = base_offset + at;
        at = newline + 1;
        // Count and offset move on before any test, so a line that is too long, empty or malformed
        // is passed for good and not met again.
        ++parsed.lines;
        parsed.offset = base_offset + at;
        if (raw.size() > kMaxUsageLineBytes || !orvane::utf8::is_valid(raw)) continue;
        const std::string_view line = orvane::utf8::trim_white_space(raw);
        if (line.empty()) continue;
        if (read_members) {
            // The members reader refuses a line nested deeper than the limit by itself.
            if (!read_claude_line_fields(line, fields, kMaxUsageJsonDepth)) continue;
            // The context comes before the record, which falls back on the session and the model
            // that this very line may have set.
            fill_usage_context_of_claude_line(path, fields, cursor);
            if (!records_wanted) {
                // Nobody keeps the records: only the cursor's context is read from the line.
            } else if (auto record = claude_usage_record_of_line(path, line_offset, cursor, fields)) {
                parsed.records.push_back(std::move(*record));
            }
            // The offset is counted from the start of text, not of the file, and points at the raw
            // line before trimming. The visitor also sees lines that gave no record.
            if (visit_fields) visit_fields(static_cast<std::size_t>(line_offset - base_offset), fields);
            continue;
        }
        // Must stand before the parse, which is what it shields from deep nesting.
        if (!usage_line_depth_within(line)) continue;
        Json value = orvane::json::parse_tree_or_discarded(line);
        if (value.is_discarded()) continue;
        fill_usage_context(provider, path, value, cursor);
        std::optional<UsageRecord> record;
        if (claude) {
            record = claude_usage_record(path, line_offset, cursor, value);
        } else if (provider.kind() == AgentProvider::Kind::codex) {
            record = codex_usage_record(path, line_offset, cursor, value, token_count_time);
        }
        if (record) parsed.records.push_back(std::move(*record));
        // Called last, since the visitor gets a value it may change, and the record must be made
        // from the value as it was read.
        if (visit_value) visit_value(static_cast<std::size_t>(line_offset - base_offset), value);
    }
    // The totals are used only if no line gave a record, or the same tokens would be counted
    // twice.
    if (provider.kind() == AgentProvider::Kind::codex && parsed.records.empty()) {
        if (auto totals = codex_usage_from_totals(path, parsed.offset, cursor, start, token_count_time)) {
            parsed.records.push_back(std::move(*totals));
        }
    }
    return parsed;
}

// Cursors are found by the provider's name and the path together. The caller gets a copy, which it
// may change after the lock is gone.
std::optional<UsageFileCursor> InMemoryUsageStore::cursor(const AgentProvider& provider, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = cursors_.find({std::string(provider.as_str()), path});
    if (it == cursors_.end()) return std::nullopt;
    return it->second;
}

void InMemoryUsageStore::save_cursor(UsageFileCursor cursor) {
    std::lock_guard lock(mutex_);
    // The key is built before the cursor is moved into the map, since both its parts are read from
    // the cursor.
    std::pair<std::string, std::string> key{std::string(cursor.provider.as_str()), cursor.path};
    cursors_.insert_or_assign(std::move(key), std::move(cursor));
}

// Does not compare ids: that a line is stored once depends on the cursor having moved past it.
void InMemoryUsageStore::append(std::vector<UsageRecord> records) {
    std::lock_guard lock(mutex_);
    for (UsageRecord& record : records) records_.push_back(std::move(record));
}

std::vector<UsageRecord> InMemoryUsageStore::records_for_session(const AgentProvider& provider,
                                                                 const std::string& session_id) {
    std::lock_guard lock(mutex_);
    std::vector<UsageRecord> found;
    for (const UsageRecord& record : records_) {
        if (record.provider == provider && record.session_id == session_id) found.push_back(record);
    }
    return found;
}

// Removes the records whose time is before cutoff, in Unix seconds, and returns how many went. A
// time equal to cutoff stays, and so does a record without a time in integer form.
std::size_t InMemoryUsageStore::prune(std::int64_t cutoff) {
    auto integer_time = [](const std::optional<std::string>& text) -> std::optional<std::int64_t> {
        return text ? integer_unix_seconds(*text) : std::nullopt;
    };
    std::lock_guard lock(mutex_);
    const std::size_t before = records_.size();
    std::erase_if(records_, [&](const UsageRecord& record) {
        auto time = integer_time(record.timestamp);
        return time && *time < cutoff;
    });
    return before - records_.size();
}

std::vector<UsageRecord> InMemoryUsageStore::all_records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

fs::file_type listed_entry_type(const fs::directory_entry& entry, std::error_code& ec) {
    ec.clear();
    // A type the listing gave is kept by the entry: none of the tests below states the file then
    // (only a file system that gives no types costs a stat per test). An entry that is no link has
    // the same type followed or not.
    if (entry.is_symlink(ec)) return fs::file_type::symlink;
    if (ec) return fs::file_type::none;
    if (entry.is_directory(ec)) return fs::file_type::directory;
    if (ec) return fs::file_type::none;
    if (entry.is_regular_file(ec)) return fs::file_type::regular;
    return ec ? fs::file_type::none : fs::file_type::unknown;  // a socket, a device, ...: none is read
}

// A name that only begins with the dot, ".jsonl", is a hidden file without an extension and does
// not count. "a.b.jsonl" does, and upper case does not.
bool is_jsonl_file(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

// Without a home directory there is nothing to list. The folders need not exist, because
// scan_usage_roots passes over one it cannot list.
std::vector<UsageRoot> usage_store_path_candidates(const EnvLookup& env) {
    const auto home = agent_home_dir(env ? env : process_env());
    if (!home) return {};
    return {
        {*home / ".config" / "claude" / "projects", AgentProvider::Kind::claude_code, true},
        {*home / ".claude" / "projects", AgentProvider::Kind::claude_code, true},
        {*home / ".codex" / "sessions", AgentProvider::Kind::codex, true},
        {*home / ".codex" / "archived_sessions", AgentProvider::Kind::codex, true},
    };
}

void scan_usage_roots(const std::vector<UsageRoot>& roots, UsageStore& store) {
    for (const UsageRoot& root : roots) {
        std::vector<fs::path> folders{root.path};
        while (!folders.empty()) {
            // Moved out before the pop, because the loop below may push further folders and so
            // move the vector's contents.
            const fs::path folder = std::move(folders.back());
            folders.pop_back();
            std::error_code ec;
            // A listing that fails ends this folder only, and the walk goes on with the next one.
            // The entry's type has an error code of its own, so one odd entry does not stop the
            // listing.
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code type_ec;
                // A link comes back as a link, neither folder nor file, so links are not followed
                // and a link to a parent folder cannot make the walk endless.
                const fs::file_type type = listed_entry_type(*it, type_ec);
                if (type == fs::file_type::directory) {
                    if (root.recursive) folders.push_back(it->path());
                } else if (type == fs::file_type::regular && is_jsonl_file(it->path())) {
                    scan_usage_file(root.provider, it->path(), store);
                }
            }
        }
    }
}

// Reads what was added to one log since the store's cursor was saved. Each failure returns before
// the cursor is saved, so the next scan tries the same part again.
void scan_usage_file(const AgentProvider& provider, const fs::path& path, UsageStore& store) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    const std::string key =
        orvane::utf8::is_valid(path.native()) ? path.native() : orvane::utf8::replace_invalid(path.native());
    UsageFileCursor cursor = store.cursor(provider, key).value_or(UsageFileCursor::fresh(provider, key));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t modified = usage_modified_unix_ms(st);
    // Goes before the cursor is used: for a file that shrank, the old offset would lie past its
    // end.
    reset_usage_cursor_if_stale(provider, cursor, size);
    // Size and time both unchanged are taken to mean that nothing was written, which spares
    // opening the file.
    if (cursor.file_size == size && cursor.modified_unix_ms == modified) return;
    const int fd = open_usage_log(path);
    if (fd < 0) return;
    std::string bytes;
    const bool read = read_usage_bytes_of(fd, cursor.offset, size - std::min(size, cursor.offset), bytes);
    ::close(fd);
    if (!read) return;
    if (!bytes.empty()) {
        ParsedUsage parsed = parse_usage_lines(provider, path, bytes, cursor.offset, cursor);
        // Records go to the store before the cursor does. If the work stops between the two, the
        // lines are read again and not lost.
        if (!parsed.records.empty()) store.append(std::move(parsed.records));
        cursor.offset = parsed.offset;
        cursor.lines += parsed.lines;
    }
    // Size and time are those from before the read. If the file grew meanwhile, they differ at the
    // next scan and the rest is picked up.
    cursor.file_size = size;
    cursor.modified_unix_ms = modified;
    cursor.format_version = 2;
    store.save_cursor(std::move(cursor));
}

namespace {

// Does one pass over a log and returns the bytes it read, or nothing when there is nothing new or
// a step fails. With from_start it returns the whole file but still parses only what lies behind
// the cursor, so no record is made twice. The cache's mutex is held just for the short steps on
// the cache, never while the file is read.
std::optional<SessionLogIncrement> read_session_log_increment_handing(
    const AgentProvider& provider, const fs::path& path, UsageCursorCache& cache, UsageStore* store, bool from_start,
    const UsageLineVisitor& visit, const ClaudeLineVisitor& visit_fields,
    std::optional<std::uint64_t>* modified_unix_seconds) {
    struct stat st {};
    // Cleared first, so that a failed stat does not leave the caller with the time of an earlier
    // call.
    if (modified_unix_seconds) *modified_unix_seconds = std::nullopt;
    // The cursor's key: the path's text, with any byte that is no UTF-8 replaced.
    std::string replaced;
    // Points into path or into replaced, which both outlive it, so the usual path needs no copy.
    std::string_view key = path.native();
    if (!orvane::utf8::is_valid(key)) {
        replaced = orvane::utf8::replace_invalid(key);
        key = replaced;
    }
    if (::stat(path.c_str(), &st) != 0) {
        // Gone or unreadable: a descriptor kept for it would only hold the old file.
        std::lock_guard lock(cache.mutex);
        cache.open_logs.drop(key);
        return std::nullopt;
    }
    if (modified_unix_seconds && st.st_mtim.tv_sec >= 0) {
        *modified_unix_seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    }
    std::optional<UsageFileCursor> found = store ? store->cursor(provider, std::string(key)) : std::nullopt;
    // The cache's node for this path is taken out while the log is read and put back after, so
    // its key and cursor are neither copied nor made again.
    using CursorNode = decltype(cache.cursors)::node_type;
    CursorNode node;
    {
        std::lock_guard lock(cache.mutex);
        // While the node is out, another reader of the same path finds no cursor in the cache and
        // starts from the store's or a fresh one; put_back settles which one stays.
        if (auto it = cache.cursors.find(key); it != cache.cursors.end()) node = cache.cursors.extract(it);
    }
    if (node.empty()) {
        // A node can only be had from a container, so a map made for the moment supplies the new
        // one.
        decltype(cache.cursors) fresh;
        fresh.emplace(std::string(key), found ? std::move(*found) : UsageFileCursor::fresh(provider, std::string(key)));
        node = fresh.extract(fresh.begin());
    } else if (found) {
        node.mapped() = std::move(*found);  // the store's cursor, when it has one, goes first
    }
    UsageFileCursor& cursor = node.mapped();
    // The node goes back (a cursor put there meanwhile gives way to this one, the last read).
    auto put_back = [&cache, &node] {
        std::lock_guard lock(cache.mutex);
        // If the key has been taken meanwhile, insert hands the node back unused, and only its
        // cursor is moved into the place found.
        auto placed = cache.cursors.insert(std::move(node));
        if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
    };
    // Nothing new (or nothing readable): the cursor goes back as it was, so the next read starts
    // where this one would have, with or without a store to keep it.
    auto unchanged = [&put_back]() -> std::optional<SessionLogIncrement> {
        put_back();
        return std::nullopt;
    };
    const auto size = static_cast<std::uint64_t>(st.st_size);
    reset_usage_cursor_if_stale(provider, cursor, size);
    // A cursor at 0 makes a whole read even if the caller did not ask for one, and the increment
    // then says so in from_start.
    const bool whole = cursor.offset == 0 || from_start;
    const std::uint64_t read_start = whole ? 0 : cursor.offset;
    // Only a partial read ends here. A whole read goes on even for an empty file, whose increment
    // has no bytes.
    if (!whole && read_start >= size) return unchanged();
    std::string bytes;
    // The descriptor kept from the last read when the path still names that file (the same
    // device and inode, which no other file can take while it is open), else the file opened now.
    int fd = -1;
    {
        std::lock_guard lock(cache.mutex);
        // From here on this function holds the descriptor and has to close it, as give_up does, or
        // hand it over with keep.
        fd = cache.open_logs.take(key, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    }
    struct stat opened {};
    auto give_up = [&cache, &key, &fd, &unchanged] {
        ::close(fd);
        {
            std::lock_guard lock(cache.mutex);
            // Removes the empty place that take left behind, or it would go on using up one of the
            // kept entries.
            cache.open_logs.drop(key);
        }
        return unchanged();
    };
    if (fd < 0) {
        fd = open_usage_log(path);
        if (fd < 0) return unchanged();
        // Asks the open descriptor and not the path, which may have come to name another file
        // since the stat above.
        if (::fstat(fd, &opened) != 0) return give_up();
    } else {
        // take has already matched the kept descriptor against these numbers, so it needs no
        // fstat.
        opened.st_dev = st.st_dev;
        opened.st_ino = st.st_ino;
    }
    if (!read_usage_bytes_of(fd, read_start, size - std::min(size, read_start), bytes)) return give_up();
    {
        std::lock_guard lock(cache.mutex);
        // Kept even if no bytes came, so the next read of this log can do without opening it.
        cache.open_logs.keep(key, fd, static_cast<std::uint64_t>(opened.st_dev),
                             static_cast<std::uint64_t>(opened.st_ino));
    }
    if (bytes.empty() && !whole) return unchanged();
    const std::uint64_t lines_before = cursor.lines;
    // With the cursor at 1000 and from_start set, read_start is 0 and skip is 1000: bytes holds
    // the file from its beginning and parsing starts at byte 1000. In a partial read skip is 0.
    const std::uint64_t skip = cursor.offset - read_start;
    if (skip < bytes.size()) {
        // Offsets in `bytes`, which start `skip` before the text parsed here (the visitors are
        // handed on as they are when the two start together, as they do after a complete line).
        UsageLineVisitor in_bytes;
        // The parser counts from the text it is given, so with a skip of 1000 a line it reports at
        // 40 is passed on as 1040.
        if (visit && skip != 0)
            in_bytes = [&visit, skip](std::size_t offset, Json& value) { visit(skip + offset, value); };
        ClaudeLineVisitor fields_in_bytes;
        if (visit_fields && skip != 0) {
            fields_in_bytes = [&visit_fields, skip](std::size_t offset, ClaudeLineFields& fields) {
                visit_fields(skip + offset, fields);
            };
        }
        // Without a store the records would be let go at once: the members reader skips them.
        ParsedUsage parsed = parse_usage_lines(provider, path, std::string_view(bytes).substr(skip), cursor.offset,
                                               cursor, skip != 0 ? in_bytes : visit,
                                               skip != 0 ? fields_in_bytes : visit_fields, store != nullptr);
        // The store is tested as well, because lines read through the tree parser give records
        // even when nobody keeps them.
        if (!parsed.records.empty() && store) store->append(std::move(parsed.records));
        cursor.offset = parsed.offset;
        cursor.lines += parsed.lines;
    }
    cursor.file_size = size;
    cursor.modified_unix_ms = usage_modified_unix_ms(st);
    cursor.format_version = 2;
    SessionLogIncrement increment;
    increment.path = std::string(key);
    increment.from_start = whole;
    increment.first_line = whole ? 0 : lines_before;
    // A partial increment ends with its last complete line: 60 bytes read from 1000 with the
    // cursor now at 1050 are cut to 50, and the next one starts at 1050. A whole read keeps the
    // unfinished line at its end.
    if (!whole)
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cursor.offset - read_start, bytes.size())));
    increment.bytes = std::move(bytes);
    // The store gets a copy, since the node still needs the cursor when it goes back into the
    // cache.
    if (store) store->save_cursor(cursor);
    put_back();
    return increment;
}

}  // namespace

std::optional<SessionLogIncrement> read_session_log_increment(const AgentProvider& provider, const fs::path& path,
                                                              UsageCursorCache& cache, UsageStore* store,
                                                              bool from_start, const UsageLineVisitor& visit,
                                                              std::optional<std::uint64_t>* modified_unix_seconds) {
    // A visitor given here makes Claude Code lines go through the tree parser; an empty one leaves
    // them to the members reader.
    return read_session_log_increment_handing(provider, path, cache, store, from_start, visit, {},
                                              modified_unix_seconds);
}

std::optional<SessionLogIncrement> read_session_log_increment(const AgentProvider& provider, const fs::path& path,
                                                              UsageCursorCache& cache, UsageStore* store,
                                                              bool from_start, const ClaudeLineVisitor& visit,
                                                              std::optional<std::uint64_t>* modified_unix_seconds) {
    // The value visitor stays empty, which is what makes parse_usage_lines read the members. For
    // other providers this visitor is not called.
    return read_session_log_increment_handing(provider, path, cache, store, from_start, {}, visit,
                                              modified_unix_seconds);
}

}  // namespace quor::core
