/*
 * Turns a polish context into the variables a template can name and renders the template around a
 * dictation that is not yet spoken. One builder gives JSON values for rendering now, the other
 * plain strings for the pipeline to fill in later. The dictation prompt and its variable map
 * belong together: the first escapes literal braces under a name that the second resolves.
 */
#include "polish/polish_prompt_context.hpp"

#include <openssl/rand.h>

#include "base/utf8.hpp"

namespace orvane::polish_prompt_context {

// The unnamed pointer serves to pick the overload for the type. An unknown process id is left out
// of the JSON.
json::RecordSpec json_spec(const FocusedAppContext*) {
    return json::RecordSpec("FocusedAppContext").field("process_id", {.omit = json::Omit::when_none});
}
json::RecordSpec json_spec(const SelectedTextContext*) { return json::RecordSpec("SelectedTextContext"); }
json::RecordSpec json_spec(const VoicePolishScenarioExample*) { return json::RecordSpec("VoicePolishScenarioExample"); }
json::RecordSpec json_spec(const MatchedVoicePolishScenario*) { return json::RecordSpec("MatchedVoicePolishScenario"); }

// The code is trimmed and its ASCII letters lowered, then matched whole: " EN-us " gives
// "English", while "en-au" gives none because there is no fallback to the part before the hyphen.
std::optional<std::string> label_for_target_language(const std::optional<std::string>& code) {
    if (!code) return std::nullopt;
    std::string key(utf8::trim_white_space(*code));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static const std::pair<std::string_view, std::string_view> labels[] = {
        {"zh", "中文"},       {"zh-cn", "中文"},   {"zh-hans", "中文"},  {"en", "English"},    {"en-us", "English"},
        {"en-gb", "English"}, {"ja", "日本語"},    {"jp", "日本語"},     {"ja-jp", "日本語"},  {"ko", "한국어"},
        {"kr", "한국어"},     {"ko-kr", "한국어"}, {"es", "Español"},    {"es-es", "Español"}, {"de", "Deutsch"},
        {"de-de", "Deutsch"}, {"fr", "Français"},  {"fr-fr", "Français"}};
    for (const auto& [k, label] : labels)
        if (k == key) return std::string(label);
    return std::nullopt;
}

namespace {

std::string joined_hotwords(const PolishPromptContext& c) {
    std::string out;
    if (!c.hotwords) return out;
    for (const auto& word : *c.hotwords) {
        // The separator depends on the text so far, so a leading empty word adds no line: "" and
        // "b" give "b", but "a", "" and "b" give "a", an empty line and "b".
        if (!out.empty()) out += '\n';
        out += word;
    }
    return out;
}

template <class T>
nlohmann::json value_or_null(const std::optional<T>& v) {
    if (!v) return nullptr;
    // A value that is already JSON passes through unchanged; other types are converted through
    // their record description.
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return *v;
    } else {
        return json::to_value(*v);
    }
}

template <class T>
std::string compact_or_null(const std::optional<T>& v) {
    // The map holds strings, so an absent value becomes the four letters null, matching how JSON
    // would write it.
    if (!v) return "null";
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return json::value_to_text(*v);
    } else {
        auto text = json::try_to_text(*v);
        // A value that cannot be written as text becomes empty instead of failing the map.
        return text ? *text : std::string();
    }
}

}  // namespace

nlohmann::json build_polish_prompt_variables(const PolishPromptContext& c, std::string_view input) {
    const std::string selected = c.selected_text ? c.selected_text->text : std::string();
    return nlohmann::json{
        {"input", input},
        {"memory", c.memory.value_or("")},
        {"hotwords", joined_hotwords(c)},
        {"target_language", c.target_language.value_or("")},
        {"target_language_label", label_for_target_language(c.target_language).value_or("")},
        {"focused_app", value_or_null(c.focused_app)},
        {"selected_text", selected},
        {"selected_text_json", selected.empty() ? std::string() : json::to_text(selected)},
        {"selected_text_context", value_or_null(c.selected_text)},
        {"delivery_profile", value_or_null(c.delivery_profile)},
        {"polish_scenario", value_or_null(c.polish_scenario)},
    };
}

// Carries no entry for the input, the quoted selection or the selection context.
std::map<std::string, std::string> polish_prompt_variable_map(const PolishPromptContext& c) {
    return {
        {"memory", c.memory.value_or("")},
        {"hotwords", joined_hotwords(c)},
        {"target_language", c.target_language.value_or("")},
        {"target_language_label", label_for_target_language(c.target_language).value_or("")},
        {"focused_app", compact_or_null(c.focused_app)},
        {"selected_text", c.selected_text ? c.selected_text->text : std::string()},
        {"delivery_profile", compact_or_null(c.delivery_profile)},
        {"polish_scenario", compact_or_null(c.polish_scenario)},
    };
}

namespace {

// A marker for the input that nothing else in the rendered prompt can hold: random per request.
std::string new_input_marker() {
    unsigned char bytes[16];
    // Sixteen bytes become 32 hex digits, high half first: 0xa7 is written "a7". Without random
    // bytes the program stops, since a predictable marker could also occur in the user's texts.
    if (RAND_bytes(bytes, sizeof bytes) != 1) fatal("no random bytes for the dictation placeholder");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[[orvane-dictation-";
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out + "]]";
}

// `text` with every `from` replaced by `to`, scanning the original text only.
std::string replaced_all(std::string_view text, std::string_view from, std::string_view to) {
    // Replacements are not scanned again, so `to` may contain `from`, as the brace escape does.
    // `from` must not be empty, or the search would stop advancing.
    std::string out;
    std::size_t pos = 0;
    for (std::size_t at; (at = text.find(from, pos)) != std::string_view::npos; pos = at + from.size()) {
        out.append(text.substr(pos, at - pos));
        out.append(to);
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

Result<DictationPrompt> render_prompt_dictation_text(const PolishPromptContext& context) {
    // Rendered around a marker first: only where the prompt writes out the input becomes the
    // placeholder, and every "{{" that the rendering left (the user's texts among them) stays literal.
    const std::string marker = new_input_marker();
    const nlohmann::json variables = build_polish_prompt_variables(context, marker);
    const std::string prompt(utf8::trim_white_space(context.polish_template.prompt));
    auto rendered = ORVANE_TRY(prompt_templates::lookup_prompt_template(prompt, variables));
    const std::string open_braces = std::string(kOpenBraces) + std::string(kOpenBracesName) + "}}";
    // The braces are escaped before the marker is replaced; the other way round, the placeholder's
    // own braces would be escaped and the pipeline could not fill it. A template that does not
    // write out the input ends up without a placeholder.
    std::string content = replaced_all(replaced_all(rendered, kOpenBraces, open_braces), marker, kDictationPlaceholder);
    return DictationPrompt{{prompt_templates::PromptRenderMessage{"user", std::move(content)}}};
}

std::map<std::string, std::string> dictation_prompt_variables(const PolishPromptContext& context) {
    auto variables = polish_prompt_variable_map(context);
    // Gives the escape its value: when the pipeline fills the prompt, each escaped pair becomes
    // literal open braces again.
    variables.emplace(kOpenBracesName, kOpenBraces);
    return variables;
}

}  // namespace orvane::polish_prompt_context
