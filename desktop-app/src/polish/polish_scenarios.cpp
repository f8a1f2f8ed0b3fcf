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

// The trim of white space, without decoding where ASCII white space gives way to printable ASCII
// at both ends (a byte that is neither white space nor part of a longer character): the streamed
// cleaning trims at each of its first pieces.
std::string_view trim_streamed_text(std::string_view text) {
    const auto ascii_white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto printable = [](char c) { return static_cast<unsigned char>(c - 0x21) < 0x5F; };
    std::string_view rest = text;
    while (!rest.empty() && ascii_white(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && ascii_white(rest.back())) rest.remove_suffix(1);
    if (rest.empty() || (printable(rest.front()) && printable(rest.back()))) return rest;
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

std::pair<std::size_t, std::size_t> StreamedPolishAnswer::cut(std::string_view answer) {
    constexpr std::string_view kOpen = "<voice_memory_profile>";
    constexpr std::string_view kClose = "</voice_memory_profile>";
    constexpr std::string_view kFrontMark = "---";
    constexpr std::string_view kFrontClose = "\n---";
    const auto offset = [answer](std::string_view part) {
        return static_cast<std::size_t>(part.data() - answer.data());
    };
    // A search for `mark` in `answer` from `from`, going on where the last one stopped: a mark
    // found stays the first one, as the answer only grows at its end.
    const auto search = [answer](std::string_view mark, std::size_t from, std::size_t& searched,
                                 std::optional<std::size_t>& found) -> std::optional<std::size_t> {
        if (found) return found;
        const std::size_t start = std::max(from, searched);
        if (auto at = answer.find(mark, start); at != std::string_view::npos) return found = at;
        if (answer.size() >= mark.size()) searched = std::max(start, answer.size() - mark.size() + 1);
        return std::nullopt;
    };
    // The marks end in a character that is not white space, so one found in the answer lies
    // within the trimmed text, as the whole-answer cleaning finds it.
    std::string_view text = trim_streamed_text(answer);
    bool settled = text.size() >= kOpen.size();
    if (text.starts_with(kOpen)) {
        auto close = search(kClose, offset(text) + kOpen.size(), close_search_from_, close_at_);
        settled = settled && close.has_value();
        if (close) {
            const std::size_t after = *close + kClose.size();
            text = trim_streamed_text(text.substr(after - offset(text)));
        }
    }
    settled = settled && text.size() >= kFrontMark.size();
    if (text.starts_with(kFrontMark)) {
        auto close = search(kFrontClose, offset(text) + kFrontMark.size(), front_search_from_, front_close_at_);
        settled = settled && close.has_value();
        if (close) {
            const std::size_t after = *close + kFrontClose.size();
            text = trim_streamed_text(text.substr(after - offset(text)));
        }
    }
    text = trim_streamed_text(text);
    settled_ = settled && !text.empty();
    return {offset(text), offset(text) + text.size()};
}

std::optional<std::string_view> StreamedPolishAnswer::next_slowly(std::string_view answer) {
    if (append_after_ != std::string_view::npos) shown_end_ = append_after_;
    auto added = next_otherwise(answer);
    append_after_ = settled_ && shown_is_cut_ ? shown_end_ : std::string_view::npos;
    return added;
}

std::optional<std::string_view> StreamedPolishAnswer::next_otherwise(std::string_view answer) {
    if (settled_ && shown_is_cut_) {
        // Nothing before the shown text can change any more: only its end is looked for, stepping
        // back over ASCII white space, and over anything else as the trim of the whole reads it
        // (a character the last piece completed may be white space that the shown text ended in
        // part of, and the cleaned text then ends before the shown one).
        std::size_t end = answer.size();
        while (end > shown_end_) {
            const auto byte = static_cast<unsigned char>(answer[end - 1]);
            if (byte >= 0x80) {
                const std::string_view text = utf8::trim_white_space(answer.substr(shown_begin_, end - shown_begin_));
                end = static_cast<std::size_t>(text.data() - answer.data()) + text.size();
                break;
            }
            if (byte != ' ' && (byte < 0x09 || byte > 0x0D)) break;
            --end;
        }
        if (end == shown_end_) return std::nullopt;
        if (end > shown_end_) {
            const std::string_view added = answer.substr(shown_end_, end - shown_end_);
            shown_end_ = end;
            return added;
        }
    }
    const auto [begin, end] = cut(answer);
    if (begin != end && shown_is_cut_ && begin == shown_begin_ && end >= shown_end_) {
        // The same start, more at the end.
        if (end == shown_end_) return std::nullopt;
        const std::string_view added = answer.substr(shown_end_, end - shown_end_);
        shown_end_ = end;
        return added;
    }
    // The answer only grows at its end, so a shown cut is still there to compare with.
    const std::string_view shown =
        shown_is_cut_ ? answer.substr(shown_begin_, shown_end_ - shown_begin_) : std::string_view(shown_text_);
    const std::string_view cleaned = begin == end ? std::string_view(fallback_) : answer.substr(begin, end - begin);
    const bool grew = cleaned.size() > shown.size() && cleaned.starts_with(shown);
    const std::optional<std::string_view> added =
        grew ? std::optional<std::string_view>(cleaned.substr(shown.size())) : std::nullopt;
    // What is shown is now this cut (the same text when nothing changed). `shown` may view the
    // text replaced here: it is not read past this point.
    shown_is_cut_ = begin != end;
    shown_begin_ = begin;
    shown_end_ = end;
    if (shown_is_cut_) {
        shown_text_.clear();
    } else if (std::string_view(shown_text_) != cleaned) {
        shown_text_.assign(cleaned);
    }
    return added;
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
