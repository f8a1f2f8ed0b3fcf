#include "quor_pallo_core/quota.hpp"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
}  // namespace

std::string encode_quota_snapshot(const QuotaSnapshot& s) {
    Ordered root = Ordered::object();
    root["provider"] = std::string(s.provider.json_name());
    root["source"] = s.source;
    if (s.updated_at_unix_seconds) root["updated_at_unix_seconds"] = *s.updated_at_unix_seconds;
    if (!s.windows.empty()) {
        Ordered windows = Ordered::array();
        for (const auto& w : s.windows) {
            Ordered o = Ordered::object();
            o["id"] = w.id;
            o["title"] = w.title;
            o["kind"] = w.kind;
            if (w.used_percent) o["used_percent"] = float_value(*w.used_percent);
            if (w.remaining_percent) o["remaining_percent"] = float_value(*w.remaining_percent);
            if (w.used_tokens) o["used_tokens"] = *w.used_tokens;
            if (w.limit_tokens) o["limit_tokens"] = *w.limit_tokens;
            if (w.window_minutes) o["window_minutes"] = *w.window_minutes;
            if (w.resets_at_unix_seconds) o["resets_at_unix_seconds"] = *w.resets_at_unix_seconds;
            if (w.model) o["model"] = *w.model;
            o["usage_known"] = w.usage_known;
            windows.push_back(std::move(o));
        }
        root["windows"] = std::move(windows);
    }
    return root.dump(2, ' ', false, Ordered::error_handler_t::replace);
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
    if (!file) return fail("write Claude status line quota cache: " + std::string(std::strerror(errno)));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        return fail("write Claude status line quota cache: " + std::string(std::strerror(errno)));
    }
    return {};
}

namespace {
template <class T>
Result<std::optional<T>> optional_number(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<T>{};
    if constexpr (std::is_floating_point_v<T>) {
        if (!it->is_number()) return fail(std::string("invalid type for `") + key + "`");
        return std::optional<T>(it->get<double>());
    } else {
        if (!it->is_number_integer()) return fail(std::string("invalid type for `") + key + "`");
        if (std::is_unsigned_v<T> && !it->is_number_unsigned()) {
            return fail(std::string("invalid value for `") + key + "`");
        }
        return std::optional<T>(it->get<T>());
    }
}

Result<std::string> text_field(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`");
    return it->get<std::string>();
}
}  // namespace

Result<QuotaSnapshot> read_claude_statusline_cache(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail("read Claude status line quota cache: " + std::string(std::strerror(errno)));
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) text.append(chunk, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return fail("read Claude status line quota cache: read error");
    auto parsed = parse_json_text(text, 128);
    auto parse_error = [](const std::string& m) {
        return fail("parse Claude status line quota cache: " + m);
    };
    if (!parsed) return parse_error(parsed.error().message());
    const Json& v = *parsed;
    if (!v.is_object()) return parse_error("expected struct QuotaSnapshot");
    QuotaSnapshot s;
    auto provider = text_field(v, "provider");
    if (!provider) return parse_error(provider.error().message());
    s.provider = AgentProvider::from_json_name(*provider);
    auto source = text_field(v, "source");
    if (!source) return parse_error(source.error().message());
    s.source = *source;
    auto updated = optional_number<std::int64_t>(v, "updated_at_unix_seconds");
    if (!updated) return parse_error(updated.error().message());
    s.updated_at_unix_seconds = *updated;
    if (auto it = v.find("windows"); it != v.end() && it->is_array()) {
        for (const auto& w : *it) {
            if (!w.is_object()) return parse_error("expected struct QuotaWindow");
            QuotaWindow window;
            auto id = text_field(w, "id");
            auto title = text_field(w, "title");
            auto kind = text_field(w, "kind");
            if (!id || !title || !kind) return parse_error("missing window field");
            window.id = *id;
            window.title = *title;
            window.kind = *kind;
            auto used = optional_number<double>(w, "used_percent");
            auto remaining = optional_number<double>(w, "remaining_percent");
            auto resets = optional_number<std::int64_t>(w, "resets_at_unix_seconds");
            if (!used || !remaining || !resets) return parse_error("invalid window number");
            window.used_percent = *used;
            window.remaining_percent = *remaining;
            window.resets_at_unix_seconds = *resets;
            if (auto u = w.find("usage_known"); u != w.end() && u->is_boolean()) {
                window.usage_known = u->get<bool>();
            }
            s.windows.push_back(std::move(window));
        }
    }
    if (s.windows.empty())
        return fail("Claude status line quota cache did not contain quota windows");
    return s;
}

}  // namespace quor::core
