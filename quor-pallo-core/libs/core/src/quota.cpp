/*
 * Defines the JSON form of quota snapshots and keeps one snapshot in a cache file below the
 * agent's home directory. The json_spec overloads tell the serializer which fields may be missing
 * on reading and which are left out on writing, while source and window kind are open strings with
 * read functions of their own. The cache writer and reader both go through these specs, and they
 * report failure as a Result whose text names the step. They share no state in memory; the file is
 * the link between them.
 */
#include "quor_pallo_core/quota.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "quor_pallo_core/wire_json.hpp"

namespace quor::core {
using orvane::fail;

// Sets both percentages from one clamped value, so 130 becomes 100 used and 0 remaining, and -5
// becomes 0 used and 100 remaining. Other fields, usage_known among them, pass through unchanged.
QuotaWindow quota_window_from_used_percent(QuotaWindow window, double value) {
    // The argument order decides what NaN does: std::max(0.0, value) then gives 0.0, whereas the
    // swapped order would pass NaN on into both fields.
    const double used = std::min(std::max(0.0, value), 100.0);
    const double remaining = std::min(std::max(0.0, 100.0 - used), 100.0);
    window.used_percent = used;
    window.remaining_percent = remaining;
    return window;
}

// Composes the path without touching the disk; write_claude_statusline_cache creates the directory
// when it is needed.
Result<std::filesystem::path> claude_statusline_cache_path(const EnvLookup& env) {
    auto home = agent_home_dir(env);
    if (!home) return fail("no home dir");
    return *home / ".quor-hooks" / "claude-statusline-quota.json";
}

// ---- JSON forms ---------------------------------------------------------------------------------

using orvane::json::Omit;
using orvane::json::RecordSpec;

namespace {
// These names limit the one-key object form. A plain string is not checked against them, so an
// unlisted source is read and written back as it is.
constexpr std::string_view kQuotaSourceNames[] = {"local_credentials",    "local_cli", "status_line",
                                                  "local_usage_estimate", "web_api",   "manual"};
constexpr std::string_view kQuotaWindowKindNames[] = {"session", "weekly",         "daily",
                                                      "monthly", "model_specific", "credits"};

// Any text, or a named value in its one-key form (`{"manual": null}`), as the provider reads.
bool read_open_name(orvane::json::Reader& r, orvane::json::NodeRef n, std::string_view enum_name,
                    std::span<const std::string_view> names, std::string& out) {
    const auto& node = n.node();
    if (node.kind == orvane::json::Kind::string) {
        out.assign(node.text);
        return true;
    }
    // {"weekly": null} reads as "weekly". The count is tested first so that there is a key to
    // fetch, and the value is that key's next sibling. An unlisted key, a second key or a non-null
    // value ends in the error below.
    if (node.kind == orvane::json::Kind::object && node.count == 1) {
        orvane::json::NodeRef key = n.first_child();
        if (key.next_sibling().kind() == orvane::json::Kind::null &&
            std::ranges::find(names, std::string_view(key.node().text)) != names.end()) {
            out.assign(key.node().text);
            return true;
        }
    }
    return r.custom("data did not match any variant of untagged enum " + std::string(enum_name));
}
}  // namespace

bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, QuotaSource& out) {
    return read_open_name(r, n, "QuotaSource", kQuotaSourceNames, out);
}
// Writes the plain string form, so a source read as {"manual": null} goes out as "manual".
void json_write(orvane::json::Sink& s, const QuotaSource& source) { s.string(source); }

bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, QuotaWindowKind& out) {
    return read_open_name(r, n, "QuotaWindowKind", kQuotaWindowKindNames, out);
}
void json_write(orvane::json::Sink& s, const QuotaWindowKind& kind) { s.string(kind); }

BOOST_DESCRIBE_STRUCT(QuotaWindow, (),
                      (id, title, kind, used_percent, remaining_percent, used_tokens, limit_tokens, window_minutes,
                       resets_at_unix_seconds, model, usage_known))
inline RecordSpec json_spec(const QuotaWindow*) {
    // The fields in this loop are left out when unset and may be missing on reading. usage_known
    // may be missing too but has no omit rule, and id, title and kind get no entry.
    RecordSpec spec("QuotaWindow");
    for (std::string_view optional : {"used_percent", "remaining_percent", "used_tokens", "limit_tokens",
                                      "window_minutes", "resets_at_unix_seconds", "model"}) {
        spec.field(optional, {.defaulted = true, .omit = Omit::when_none});
    }
    return spec.field("usage_known", {.defaulted = true});
}

BOOST_DESCRIBE_STRUCT(QuotaAccountIdentity, (), (email, plan, organization))
inline RecordSpec json_spec(const QuotaAccountIdentity*) {
    return RecordSpec("QuotaAccountIdentity")
        .field("email", {.defaulted = true, .omit = Omit::when_none})
        .field("plan", {.defaulted = true, .omit = Omit::when_none})
        .field("organization", {.defaulted = true, .omit = Omit::when_none});
}

BOOST_DESCRIBE_STRUCT(QuotaCredits, (), (remaining, balance, has_credits, unlimited, rate_limit_resets_available))
inline RecordSpec json_spec(const QuotaCredits*) {
    // all_defaulted applies to the whole record; the entries after it add omission for the three
    // optional values, not for has_credits and unlimited.
    return RecordSpec("QuotaCredits")
        .all_defaulted()
        .field("remaining", {.omit = Omit::when_none})
        .field("balance", {.omit = Omit::when_none})
        .field("rate_limit_resets_available", {.omit = Omit::when_none});
}

BOOST_DESCRIBE_STRUCT(QuotaSourceError, (), (source, message))
inline RecordSpec json_spec(const QuotaSourceError*) { return RecordSpec("QuotaSourceError"); }

BOOST_DESCRIBE_STRUCT(QuotaSnapshot, (),
                      (provider, source, updated_at_unix_seconds, identity, credits, windows, errors))
inline RecordSpec json_spec(const QuotaSnapshot*) {
    // provider and source get no entry and thus no default. Empty lists leave out their keys, and
    // a missing key reads as an empty list, so a snapshot without windows survives a round trip.
    return RecordSpec("QuotaSnapshot")
        .field("updated_at_unix_seconds", {.defaulted = true, .omit = Omit::when_none})
        .field("identity", {.defaulted = true, .omit = Omit::when_none})
        .field("credits", {.defaulted = true, .omit = Omit::when_none})
        .field("windows", {.defaulted = true, .omit = Omit::when_empty})
        .field("errors", {.defaulted = true, .omit = Omit::when_empty});
}

std::string write_quota_snapshot_json(const QuotaSnapshot& snapshot) { return to_wire_text(snapshot); }

Result<QuotaSnapshot> read_quota_snapshot_json(std::string_view text) { return from_wire_text<QuotaSnapshot>(text); }

// The indented form differs from the wire text in layout alone, so read_quota_snapshot_json reads
// both.
std::string encode_quota_snapshot(const QuotaSnapshot& snapshot) { return to_wire_pretty_text(snapshot); }

Result<void> write_claude_statusline_cache(const std::filesystem::path& path, const QuotaSnapshot& snapshot) {
    // A bare file name has no parent to create. An existing directory is not an error, but
    // create_directories returns false for it, which is why `ec` is tested and not the result.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail("create Claude status line quota cache dir: " + ec.message());
    }
    // Encoding comes before the open because "wb" empties the file: if encoding throws, the old
    // cache is still there.
    const std::string text = encode_quota_snapshot(snapshot);
    // C stdio keeps the bridge free of the iostream machinery.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return fail("write Claude status line quota cache: " + std::string(std::strerror(errno)));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered bytes may reach the disk only at fclose, so a full disk can first show up here.
    // Closing in its own statement also releases the file after a short write, which a single &&
    // expression would skip.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        return fail("write Claude status line quota cache: " + std::string(std::strerror(errno)));
    }
    return {};
}

Result<QuotaSnapshot> read_claude_statusline_cache(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return fail("read Claude status line quota cache: " + std::string(std::strerror(errno)));
    }
    std::string text;
    char chunk[4096];
    // A 5000-byte file arrives as 4096 and then 904 bytes. fread returns 0 at the end of the file
    // and on an error alike, so ferror has to tell them apart.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) text.append(chunk, n);
    // Has to be read before fclose, after which the stream must not be used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return fail("read Claude status line quota cache: read error");
    auto snapshot = read_quota_snapshot_json(text);
    if (!snapshot) return fail("parse Claude status line quota cache: " + snapshot.error().message());
    // Well-formed JSON without windows is a failure here, though the writer accepts such a
    // snapshot. A caller that gets a value can count on at least one window.
    if (snapshot->windows.empty()) {
        return fail("Claude status line quota cache did not contain quota windows");
    }
    return snapshot;
}

}  // namespace quor::core
