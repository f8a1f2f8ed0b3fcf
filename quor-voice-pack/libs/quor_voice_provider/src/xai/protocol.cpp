/*
 * Prepares the xAI speech-to-text stream and interprets what comes back. For the way out, hotwords
 * and text hints are collected into a list of key terms and placed with the settings into the
 * WebSocket URL. For the way in, each event's text is parsed, its members are checked for type,
 * and the result becomes an XaiEventOutcome or a protocol error. Nothing is remembered between
 * events.
 */
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "quor_voice_provider/text.hpp"
#include "quor_voice_provider/xai_protocol.hpp"

namespace quor::voice::xai {
namespace {

using nlohmann::json;

// Continues after the inserted text, so a replacement is not searched again. The search text must
// not be empty, as an empty one matches at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Builds the value tree like json::parse, but hands back nlohmann's error text instead of throwing.
class TreeBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    // The false turns exceptions off in the base class. The tree is written into root, which must
    // outlive the builder.
    explicit TreeBuilder(json& root) : json_sax_dom_parser(root, false) {}
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        // sax_parse is a template over the handler type and so calls this version directly,
        // although it is not virtual. Returning false stops the parse.
        error = ex.what();
        return false;
    }
    std::string error;
};

std::expected<json, std::string> parse_event_json(std::string_view text) {
    // Nesting is checked on the raw text, before any tree is built from it.
    if (json_nests_deeper_than(text)) return std::unexpected(std::string(kServiceJsonTooDeep));
    json value;
    TreeBuilder builder(value);
    if (!json::sax_parse(text, &builder)) return std::unexpected(std::move(builder.error));
    return value;
}

std::string invalid_type(const char* key) { return std::string("invalid type for `") + key + "`"; }

// Reads an optional member of an exact type. Absent (or null, where allowed) gives nothing; any
// other type makes the whole event unreadable.
template <class T>
std::expected<std::optional<T>, std::string> optional_member(const json& event, const char* key, bool null_allowed) {
    auto it = event.find(key);
    if (it == event.end()) return std::nullopt;
    // Where null is not allowed, it falls through to the type test and is refused like any other
    // wrong type.
    if (it->is_null() && null_allowed) return std::nullopt;
    // Any type other than string is treated as bool, the only other one used here. A 1 is not
    // accepted for true.
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return std::unexpected(invalid_type(key));
        return it->get<std::string>();
    } else {
        if (!it->is_boolean()) return std::unexpected(invalid_type(key));
        return it->get<bool>();
    }
}

// interpret_xai_event unpacks this by position, so the order of the fields matters: swapping two
// of the same type, such as code and message, would compile and mix them up.
struct XaiEvent {
    std::string type;
    std::string text;
    bool is_final = false;
    std::optional<std::string> code, message;
    std::optional<XaiErrorPayload> error;
};

// The event's members, each checked for its type; the first fault names the member.
std::expected<XaiEvent, std::string> read_xai_event(std::string_view text) {
    const json event = ORVANE_TRY(parse_event_json(text));
    if (!event.is_object()) return std::unexpected("expected an object");
    auto type_it = event.find("type");
    if (type_it == event.end()) return std::unexpected("missing field `type`");
    if (!type_it->is_string()) return std::unexpected(invalid_type("type"));
    XaiEvent out;
    out.type = type_it->get<std::string>();
    // A missing text becomes empty and a missing is_final false, but an explicit null for either
    // is an error.
    out.text = ORVANE_TRY(optional_member<std::string>(event, "text", false)).value_or("");
    out.is_final = ORVANE_TRY(optional_member<bool>(event, "is_final", false)).value_or(false);
    // Checked for its type only; the value is not kept. The same goes for duration below, which
    // may also be null.
    ORVANE_TRY(optional_member<bool>(event, "speech_final", false));
    if (auto it = event.find("duration"); it != event.end() && !it->is_null() && !it->is_number()) {
        return std::unexpected(invalid_type("duration"));
    }
    out.code = ORVANE_TRY(optional_member<std::string>(event, "code", true));
    out.message = ORVANE_TRY(optional_member<std::string>(event, "message", true));
    // The nested error may be absent, null or an object; a plain string there makes the event
    // unreadable.
    if (auto it = event.find("error"); it != event.end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(invalid_type("error"));
        auto error_code = ORVANE_TRY(optional_member<std::string>(*it, "code", true));
        auto error_message = ORVANE_TRY(optional_member<std::string>(*it, "message", true));
        out.error = XaiErrorPayload{std::move(error_code), std::move(error_message)};
    }
    return out;
}

}  // namespace

XaiSettings xai_voice_config_default() { return XaiSettings{}; }

// Adds the trimmed text unless it is blank or already present, keeping the order of first
// appearance. The comparison is exact, so "Foo" and "foo" are two terms.
void push_unique_keyterm(std::vector<std::string>& terms, std::string_view text) {
    const std::string_view trimmed = orvane::utf8::trim_white_space(text);
    if (trimmed.empty()) return;
    for (const auto& term : terms) {
        if (term == trimmed) return;
    }
    terms.emplace_back(trimmed);
}

// Hotwords come first, so a hint that repeats one adds nothing and the hotword keeps its place.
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

// Works on bytes, so each byte of a multi-byte UTF-8 character is escaped: "é" becomes "%C3%A9",
// and "a b&c" becomes "a+b%26c".
std::string form_urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // char may be signed; without the cast a byte above 127 could give a negative index into
        // the hex table.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '*' || byte == '-' || byte == '.' || byte == '_') {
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
    // Each term is a parameter of its own, repeated under the same name; an empty list adds none.
    for (const auto& term : keyterms) url += "&keyterm=" + form_urlencode(term);
    return url;
}

// The top-level code and message take precedence over the nested ones, each decided separately. A
// top-level code "bad_audio" with only a nested message "too short" gives "xAI STT error
// bad_audio: too short".
std::string xai_error_text(std::string_view kind, const std::optional<std::string>& code,
                           const std::optional<std::string>& message, const std::optional<XaiErrorPayload>& error) {
    std::optional<std::string> c = code;
    if (!c && error) c = error->code;
    std::optional<std::string> m = message;
    if (!m && error) m = error->message;
    std::string text = "xAI " + std::string(kind) + " error";
    if (c) text += " " + *c;
    if (m) text += ": " + *m;
    return text;
}

// An event type not listed here yields a default outcome instead of an error, so the stream
// carries on past it.
std::expected<XaiEventOutcome, ProviderError> interpret_xai_event(std::string_view text) {
    auto event = read_xai_event(text);
    if (!event) return std::unexpected(ProviderError::protocol("xAI STT event parse: " + event.error()));
    auto& [type, event_text, is_final, code, message, error] = *event;
    XaiEventOutcome outcome;
    if (type == "transcript.partial") {
        // A partial event marked final is reported as a final result, but done stays untouched;
        // only transcript.done sets it.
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
