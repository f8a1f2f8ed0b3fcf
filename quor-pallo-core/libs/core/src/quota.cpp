#include "quor_pallo_core/quota.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "quor_pallo_core/record_fields.hpp"

namespace quor::core {
using orvane::fail;
using Ordered = nlohmann::ordered_json;

QuotaWindow quota_window_from_used_percent(QuotaWindow window, double value) {
    const double used = std::min(std::max(0.0, value), 100.0);
    const double remaining = std::min(std::max(0.0, 100.0 - used), 100.0);
    window.used_percent = used;
    window.remaining_percent = remaining;
    return window;
}

Result<std::filesystem::path> claude_statusline_cache_path(const EnvLookup& env) {
    auto home = env("HOME");
    if (!home || home->empty() || !std::filesystem::path(*home).is_absolute()) {
        return fail("no home dir");
    }
    return std::filesystem::path(*home) / ".quor-hooks" / "claude-statusline-quota.json";
}

namespace {

Ordered float_value(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

template <class T>
void put(Ordered& o, const char* key, const std::optional<T>& value) {
    if (value) o[key] = *value;
}

Ordered snapshot_tree(const QuotaSnapshot& s) {
    Ordered root = Ordered::object();
    root["provider"] = std::string(s.provider.json_name());
    root["source"] = s.source;
    put(root, "updated_at_unix_seconds", s.updated_at_unix_seconds);
    if (s.identity) {
        Ordered identity = Ordered::object();
        put(identity, "email", s.identity->email);
        put(identity, "plan", s.identity->plan);
        put(identity, "organization", s.identity->organization);
        root["identity"] = std::move(identity);
    }
    if (s.credits) {
        Ordered credits = Ordered::object();
        if (s.credits->remaining) credits["remaining"] = float_value(*s.credits->remaining);
        put(credits, "balance", s.credits->balance);
        credits["has_credits"] = s.credits->has_credits;
        credits["unlimited"] = s.credits->unlimited;
        put(credits, "rate_limit_resets_available", s.credits->rate_limit_resets_available);
        root["credits"] = std::move(credits);
    }
    if (!s.windows.empty()) {
        Ordered windows = Ordered::array();
        for (const auto& w : s.windows) {
            Ordered o = Ordered::object();
            o["id"] = w.id;
            o["title"] = w.title;
            o["kind"] = w.kind;
            if (w.used_percent) o["used_percent"] = float_value(*w.used_percent);
            if (w.remaining_percent) o["remaining_percent"] = float_value(*w.remaining_percent);
            put(o, "used_tokens", w.used_tokens);
            put(o, "limit_tokens", w.limit_tokens);
            put(o, "window_minutes", w.window_minutes);
            put(o, "resets_at_unix_seconds", w.resets_at_unix_seconds);
            put(o, "model", w.model);
            o["usage_known"] = w.usage_known;
            windows.push_back(std::move(o));
        }
        root["windows"] = std::move(windows);
    }
    if (!s.errors.empty()) {
        Ordered errors = Ordered::array();
        for (const auto& e : s.errors) {
            Ordered o = Ordered::object();
            o["source"] = e.source;
            o["message"] = e.message;
            errors.push_back(std::move(o));
        }
        root["errors"] = std::move(errors);
    }
    return root;
}

Result<std::string> open_text(const Json& o, const char* key, const char* enum_name) {
    auto it = o.find(key);
    if (it == o.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) {
        return fail(std::string("data did not match any variant of untagged enum ") + enum_name);
    }
    return it->get<std::string>();
}

Result<QuotaWindow> read_window(const Json& w) {
    if (!w.is_object()) return fail("invalid type: expected struct QuotaWindow");
    QuotaWindow window;
    window.id = ORVANE_TRY(fields::required_text(w, "id"));
    window.title = ORVANE_TRY(fields::required_text(w, "title"));
    window.kind = ORVANE_TRY(open_text(w, "kind", "QuotaWindowKind"));
    window.used_percent = ORVANE_TRY(fields::optional_f64(w, "used_percent"));
    window.remaining_percent = ORVANE_TRY(fields::optional_f64(w, "remaining_percent"));
    window.used_tokens = ORVANE_TRY(fields::optional_unsigned<std::uint64_t>(w, "used_tokens"));
    window.limit_tokens = ORVANE_TRY(fields::optional_unsigned<std::uint64_t>(w, "limit_tokens"));
    window.window_minutes =
        ORVANE_TRY(fields::optional_unsigned<std::uint32_t>(w, "window_minutes"));
    window.resets_at_unix_seconds = ORVANE_TRY(fields::optional_i64(w, "resets_at_unix_seconds"));
    window.model = ORVANE_TRY(fields::optional_text(w, "model"));
    window.usage_known = ORVANE_TRY(fields::flag(w, "usage_known"));
    return window;
}

Result<QuotaSnapshot> read_snapshot(const Json& v) {
    if (!v.is_object()) return fail("invalid type: expected struct QuotaSnapshot");
    QuotaSnapshot s;
    {
        auto it = v.find("provider");
        if (it == v.end()) return fail("missing field `provider`");
        if (!it->is_string())
            return fail("data did not match any variant of untagged enum AgentProvider");
        s.provider = AgentProvider::from_json_name(it->get<std::string>());
    }
    s.source = ORVANE_TRY(open_text(v, "source", "QuotaSource"));
    s.updated_at_unix_seconds = ORVANE_TRY(fields::optional_i64(v, "updated_at_unix_seconds"));
    if (auto it = v.find("identity"); it != v.end() && !it->is_null()) {
        if (!it->is_object()) return fail("invalid type: expected struct QuotaAccountIdentity");
        QuotaAccountIdentity identity;
        identity.email = ORVANE_TRY(fields::optional_text(*it, "email"));
        identity.plan = ORVANE_TRY(fields::optional_text(*it, "plan"));
        identity.organization = ORVANE_TRY(fields::optional_text(*it, "organization"));
        s.identity = std::move(identity);
    }
    if (auto it = v.find("credits"); it != v.end() && !it->is_null()) {
        if (!it->is_object()) return fail("invalid type: expected struct QuotaCredits");
        QuotaCredits credits;
        credits.remaining = ORVANE_TRY(fields::optional_f64(*it, "remaining"));
        credits.balance = ORVANE_TRY(fields::optional_text(*it, "balance"));
        credits.has_credits = ORVANE_TRY(fields::flag(*it, "has_credits"));
        credits.unlimited = ORVANE_TRY(fields::flag(*it, "unlimited"));
        credits.rate_limit_resets_available = ORVANE_TRY(
            fields::optional_unsigned<std::uint32_t>(*it, "rate_limit_resets_available"));
        s.credits = std::move(credits);
    }
    if (auto it = v.find("windows"); it != v.end()) {
        if (!it->is_array()) return fail("invalid type for `windows`: expected a sequence");
        for (const auto& w : *it) s.windows.push_back(ORVANE_TRY(read_window(w)));
    }
    if (auto it = v.find("errors"); it != v.end()) {
        if (!it->is_array()) return fail("invalid type for `errors`: expected a sequence");
        for (const auto& e : *it) {
            if (!e.is_object()) return fail("invalid type: expected struct QuotaSourceError");
            s.errors.push_back({ORVANE_TRY(open_text(e, "source", "QuotaSource")),
                                ORVANE_TRY(fields::required_text(e, "message"))});
        }
    }
    return s;
}

}  // namespace

std::string write_quota_snapshot_json(const QuotaSnapshot& snapshot) {
    return snapshot_tree(snapshot).dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

Result<QuotaSnapshot> read_quota_snapshot_json(std::string_view text) {
    auto parsed = parse_record_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    return read_snapshot(*parsed);
}

std::string encode_quota_snapshot(const QuotaSnapshot& s) {
    return snapshot_tree(s).dump(2, ' ', false, Ordered::error_handler_t::replace);
}

Result<void> write_claude_statusline_cache(const std::filesystem::path& path,
                                           const QuotaSnapshot& snapshot) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail("create Claude status line quota cache dir: " + ec.message());
    }
    const std::string text = encode_quota_snapshot(snapshot);
    // C stdio keeps the bridge free of the iostream machinery.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return fail("write Claude status line quota cache: " + std::string(std::strerror(errno)));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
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
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) text.append(chunk, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return fail("read Claude status line quota cache: read error");
    auto snapshot = read_quota_snapshot_json(text);
    if (!snapshot)
        return fail("parse Claude status line quota cache: " + snapshot.error().message());
    if (snapshot->windows.empty()) {
        return fail("Claude status line quota cache did not contain quota windows");
    }
    return snapshot;
}

}  // namespace quor::core
