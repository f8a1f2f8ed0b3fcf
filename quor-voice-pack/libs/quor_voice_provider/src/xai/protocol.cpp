#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "quor_voice_provider/xai_protocol.hpp"

namespace quor::voice::xai {
namespace {

using nlohmann::json;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Reads an optional member of an exact type. Absent (or null, where allowed) gives nothing; any
// other type makes the whole event unreadable.
template <class T>
std::optional<T> optional_member(const json& event, const char* key, bool null_allowed) {
    auto it = event.find(key);
    if (it == event.end()) return std::nullopt;
    if (it->is_null() && null_allowed) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) throw std::invalid_argument(std::string("invalid type for `") + key + "`");
        return it->get<std::string>();
    } else {
        if (!it->is_boolean()) throw std::invalid_argument(std::string("invalid type for `") + key + "`");
        return it->get<bool>();
    }
}

}  // namespace

XaiSettings xai_voice_config_default() { return XaiSettings{}; }

void push_unique_keyterm(std::vector<std::string>& terms, std::string_view text) {
    const std::string_view trimmed = orvane::utf8::trim_white_space(text);
    if (trimmed.empty()) return;
    for (const auto& term : terms) {
        if (term == trimmed) return;
    }
    terms.emplace_back(trimmed);
}

std::vector<std::string> collect_keyterms(const AsrSessionOptions& options) {
    std::vector<std::string> terms;
    if (options.hotwords) {
        for (const auto& entry : options.hotwords->entries) push_unique_keyterm(terms, entry.word);
    }
    for (const auto& hint : options.text_hints) push_unique_keyterm(terms, hint.text);
    return terms;
}

std::string websocket_base_url(std::string_view base_url) {
    std::string base(base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    base = replace_all(std::move(base), "https://", "wss://");
    return replace_all(std::move(base), "http://", "ws://");
}

std::string form_urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
            byte == '_') {
            out.push_back(c);
        } else if (byte == ' ') {
            out.push_back('+');
        } else {
            out += {'%', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    return out;
}

std::string build_xai_stt_url(const XaiSettings& settings, const std::vector<std::string>& keyterms) {
    std::string url = websocket_base_url(settings.base_url) + "/stt?";
    url += "sample_rate=" + std::to_string(settings.sample_rate);
    url += "&encoding=pcm&interim_results=";
    url += settings.interim_results ? "true" : "false";
    // Escaped like every value placed into the query, so a stored setting cannot add parameters.
    url += "&language=" + form_urlencode(settings.language);
    for (const auto& term : keyterms) url += "&keyterm=" + form_urlencode(term);
    return url;
}

std::string xai_error_text(std::string_view kind, const std::optional<std::string>& code,
                           const std::optional<std::string>& message,
                           const std::optional<XaiErrorPayload>& error) {
    std::optional<std::string> c = code;
    if (!c && error) c = error->code;
    std::optional<std::string> m = message;
    if (!m && error) m = error->message;
    std::string text = "xAI " + std::string(kind) + " error";
    if (c) text += " " + *c;
    if (m) text += ": " + *m;
    return text;
}

std::expected<XaiEventOutcome, ProviderError> interpret_xai_event(std::string_view text) {
    std::string type;
    XaiEventOutcome outcome;
    std::optional<std::string> code, message;
    std::optional<XaiErrorPayload> error;
    std::string event_text;
    bool is_final = false;
    try {
        const json event = json::parse(text);
        if (!event.is_object()) throw std::invalid_argument("expected an object");
        auto type_it = event.find("type");
        if (type_it == event.end()) throw std::invalid_argument("missing field `type`");
        if (!type_it->is_string()) throw std::invalid_argument("invalid type for `type`");
        type = type_it->get<std::string>();
        event_text = optional_member<std::string>(event, "text", false).value_or("");
        is_final = optional_member<bool>(event, "is_final", false).value_or(false);
        (void)optional_member<bool>(event, "speech_final", false);
        if (auto it = event.find("duration"); it != event.end() && !it->is_null() && !it->is_number()) {
            throw std::invalid_argument("invalid type for `duration`");
        }
        code = optional_member<std::string>(event, "code", true);
        message = optional_member<std::string>(event, "message", true);
        if (auto it = event.find("error"); it != event.end() && !it->is_null()) {
            if (!it->is_object()) throw std::invalid_argument("invalid type for `error`");
            error = XaiErrorPayload{optional_member<std::string>(*it, "code", true),
                                    optional_member<std::string>(*it, "message", true)};
        }
    } catch (const std::exception& e) {
        return std::unexpected(ProviderError::protocol(std::string("xAI STT event parse: ") + e.what()));
    }
    if (type == "transcript.partial") {
        outcome.result = is_final ? XaiResult::final : XaiResult::partial;
        outcome.text = std::move(event_text);
    } else if (type == "transcript.created") {
        outcome.ready = true;
    } else if (type == "transcript.done") {
        outcome.result = XaiResult::final;
        outcome.text = std::move(event_text);
        outcome.done = true;
    } else if (type == "error") {
        return std::unexpected(ProviderError::protocol(xai_error_text("STT", code, message, error)));
    }
    return outcome;
}

}  // namespace quor::voice::xai
