#include "polish/polish_scenarios.hpp"

#include "base/json/yaml.hpp"
#include "base/utf8.hpp"
#include "llm/llm_selection.hpp"

namespace orvane::polish {

using polish_prompt_context::MatchedVoicePolishScenario;

json::RecordSpec json_spec(const VoicePolishScenarioMatch*) {
    return json::RecordSpec("VoicePolishScenarioMatch")
        .camel_case()
        .all_defaulted()
        .field("app_names", {.aliases = {"app_names"}})
        .field("bundle_ids", {.aliases = {"bundle_ids"}})
        .field("delivery_profile_ids", {.aliases = {"delivery_profile_ids"}})
        .field("template_ids", {.aliases = {"template_ids"}});
}

json::RecordSpec json_spec(const VoicePolishScenarioDefinition*) {
    return json::RecordSpec("VoicePolishScenarioDefinition")
        .field("examples", {.defaulted = true})
        .field("match", {.defaulted = true});
}

json::RecordSpec json_spec(const VoicePolishScenarioCatalogFile*) {
    return json::RecordSpec("VoicePolishScenarioCatalogFile").all_defaulted();
}

Result<VoicePolishScenarioCatalogFile> parse_polish_scenario_catalog(std::string_view text) {
    return json::from_yaml<VoicePolishScenarioCatalogFile>(text);
}

const std::vector<VoicePolishScenarioDefinition>& builtin_polish_scenarios() {
    static const std::vector<VoicePolishScenarioDefinition> scenarios = [] {
        auto parsed = parse_polish_scenario_catalog(embedded_polish_scenario_catalog());
        if (!parsed) fatal("failed to load voice polish scenario catalog: " + parsed.error().message());
        return std::move(parsed->scenarios);
    }();
    return scenarios;
}

std::string normalize_scenario_token(std::string_view text) {
    std::string out(utf8::trim_white_space(text));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == ' ' || c == '-')
            c = '_';
    }
    return out;
}

bool scenario_rule_matches(const std::vector<std::string>& rule, std::string_view value) {
    const std::string normalized = normalize_scenario_token(value);
    if (normalized.empty()) return false;
    for (const auto& entry : rule) {
        const std::string token = normalize_scenario_token(entry);
        if (token.empty()) continue;
        if (normalized.find(token) != std::string::npos) return true;
    }
    return false;
}

std::optional<MatchedVoicePolishScenario> match_voice_polish_scenario(
    std::span<const VoicePolishScenarioDefinition> catalog, const std::optional<std::string>& app_identity,
    const std::optional<std::string>& app_name, const std::optional<std::string>& delivery_profile_id,
    std::string_view template_id) {
    for (const auto& s : catalog) {
        const bool matched =
            scenario_rule_matches(s.match.template_ids, template_id) ||
            (delivery_profile_id && scenario_rule_matches(s.match.delivery_profile_ids, *delivery_profile_id)) ||
            scenario_rule_matches(s.match.bundle_ids, app_identity.value_or("")) ||
            scenario_rule_matches(s.match.app_names, app_name.value_or(""));
        if (matched) return MatchedVoicePolishScenario{s.id, s.label, s.reference, s.examples};
    }
    return std::nullopt;
}

std::optional<MatchedVoicePolishScenario> match_voice_polish_scenario(
    const std::optional<std::string>& app_identity, const std::optional<std::string>& app_name,
    const std::optional<std::string>& delivery_profile_id, std::string_view template_id) {
    return match_voice_polish_scenario(builtin_polish_scenarios(), app_identity, app_name, delivery_profile_id,
                                       template_id);
}

namespace {

// Bytes of the UTF-8 sequence a lead byte opens (1 for a stray continuation byte).
std::size_t utf8_sequence_length(char lead) {
    const auto b = static_cast<unsigned char>(lead);
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::optional<std::vector<std::string>> limit_voice_dictionary_hotwords(
    const std::optional<std::vector<std::string>>& entries) {
    if (!entries) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& entry : *entries) {
        if (out.size() == kHotwordLimit) break;
        std::string word;
        bool in_space = false;
        // `rest` never ends in white space, so trimming it removes only a leading run.
        for (std::string_view rest = utf8::trim_white_space(entry); !rest.empty();) {
            if (const std::string_view after = utf8::trim_white_space(rest); after.size() != rest.size()) {
                in_space = true;
                rest = after;
                continue;
            }
            if (in_space) word += ' ';
            in_space = false;
            const std::size_t next = std::min(rest.size(), utf8_sequence_length(rest.front()));
            word.append(rest.substr(0, next));
            rest.remove_prefix(next);
        }
        if (word.empty() || std::find(out.begin(), out.end(), word) != out.end()) continue;
        out.push_back(std::move(word));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::vector<std::string>> collect_polish_hotwords(
    const std::optional<std::vector<std::string>>& snapshot) {
    if (!snapshot) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& entry : *snapshot) {
        std::string word(utf8::trim_white_space(entry));
        if (word.empty() || std::find(out.begin(), out.end(), word) != out.end()) continue;
        out.push_back(std::move(word));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

std::string_view after_leading_white_space(std::string_view text) {
    // Trimming both ends of what follows only loses white space at the front here: the end was
    // trimmed already.
    return utf8::trim_white_space(text);
}

}  // namespace

std::string clean_polish_answer(std::string_view answer, std::string_view fallback) {
    std::string_view text = utf8::trim_white_space(answer);
    constexpr std::string_view kOpen = "<voice_memory_profile>";
    constexpr std::string_view kClose = "</voice_memory_profile>";
    if (text.starts_with(kOpen)) {
        if (auto close = text.find(kClose, kOpen.size()); close != std::string_view::npos)
            text = after_leading_white_space(text.substr(close + kClose.size()));
    }
    if (text.starts_with("---")) {
        if (auto close = text.find("\n---", 3); close != std::string_view::npos)
            text = after_leading_white_space(text.substr(close + 4));
    }
    text = utf8::trim_white_space(text);
    if (text.empty()) return std::string(fallback);
    return std::string(text);
}

std::optional<std::pair<std::string, std::string>> resolve_cloud_polish_model(const llm::LlmConfig& config) {
    const std::string model = llm::default_cloud_chat_model();
    auto profile = llm::find_llm_profile(config, llm::kCloudProviderId);
    if (!profile) return std::nullopt;
    return std::make_pair(profile->id, std::string(utf8::trim_white_space(model)));
}

std::optional<std::string> polish_llm_unavailable_reason(const llm::LlmConfig& config,
                                                         const llm::AccountTokenSource& account) {
    auto selected = llm::resolve_llm_selection(config, account);
    if (selected) return std::nullopt;
    return selected.error().message();
}

}  // namespace orvane::polish
