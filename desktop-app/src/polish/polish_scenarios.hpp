#pragma once

// The helpers that prepare and finish a polish request: the built-in voice polish scenarios and
// their matching, the hotwords offered to the prompt, the cleaning of a model answer, the cloud
// model a polish is recorded under, and why no polish can run.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "llm/llm_config.hpp"
#include "llm/llm_selection.hpp"
#include "polish/polish_prompt_context.hpp"

namespace orvane::polish {

// The selection rules of a scenario; each list may be empty.
struct VoicePolishScenarioMatch {
    std::vector<std::string> app_names;
    std::vector<std::string> bundle_ids;
    std::vector<std::string> delivery_profile_ids;
    std::vector<std::string> template_ids;
    friend bool operator==(const VoicePolishScenarioMatch&, const VoicePolishScenarioMatch&) = default;
};
BOOST_DESCRIBE_STRUCT(VoicePolishScenarioMatch, (), (app_names, bundle_ids, delivery_profile_ids, template_ids))
json::RecordSpec json_spec(const VoicePolishScenarioMatch*);

struct VoicePolishScenarioDefinition {
    std::string id;
    std::string label;
    std::string reference;
    std::vector<polish_prompt_context::VoicePolishScenarioExample> examples;
    VoicePolishScenarioMatch match;
    friend bool operator==(const VoicePolishScenarioDefinition&, const VoicePolishScenarioDefinition&) = default;
};
BOOST_DESCRIBE_STRUCT(VoicePolishScenarioDefinition, (), (id, label, reference, examples, match))
json::RecordSpec json_spec(const VoicePolishScenarioDefinition*);

struct VoicePolishScenarioCatalogFile {
    std::vector<VoicePolishScenarioDefinition> scenarios;
    friend bool operator==(const VoicePolishScenarioCatalogFile&, const VoicePolishScenarioCatalogFile&) = default;
};
BOOST_DESCRIBE_STRUCT(VoicePolishScenarioCatalogFile, (), (scenarios))
json::RecordSpec json_spec(const VoicePolishScenarioCatalogFile*);

std::string_view embedded_polish_scenario_catalog();
Result<VoicePolishScenarioCatalogFile> parse_polish_scenario_catalog(std::string_view text);
// The built-in catalogue, parsed once; one that does not read stops the program.
const std::vector<VoicePolishScenarioDefinition>& builtin_polish_scenarios();

// Trimmed, ASCII capitals lowered, spaces and hyphens turned into underscores.
std::string normalize_scenario_token(std::string_view text);
// True at the first non-empty entry whose token equals the value's token or is contained in it.
bool scenario_rule_matches(const std::vector<std::string>& rule, std::string_view value);

// The first scenario of the catalogue whose template, delivery profile, identifier or application
// name rule matches. `app_identity` and `app_name` are the focused application's texts.
std::optional<polish_prompt_context::MatchedVoicePolishScenario> match_voice_polish_scenario(
    const std::optional<std::string>& app_identity, const std::optional<std::string>& app_name,
    const std::optional<std::string>& delivery_profile_id, std::string_view template_id);
std::optional<polish_prompt_context::MatchedVoicePolishScenario> match_voice_polish_scenario(
    std::span<const VoicePolishScenarioDefinition> catalog, const std::optional<std::string>& app_identity,
    const std::optional<std::string>& app_name, const std::optional<std::string>& delivery_profile_id,
    std::string_view template_id);

// The voice dictionary's enabled entries as a turn offers them: runs of white space collapsed to
// one space, repeats dropped, at most `kHotwordLimit` kept; nothing when none are left.
inline constexpr std::size_t kHotwordLimit = 24;
std::optional<std::vector<std::string>> limit_voice_dictionary_hotwords(
    const std::optional<std::vector<std::string>>& entries);

// The voice dictionary's hotwords for a prompt: trimmed, without blanks or repeats, in order;
// nothing when none are left.
std::optional<std::vector<std::string>> collect_polish_hotwords(
    const std::optional<std::vector<std::string>>& snapshot);

// The answer trimmed, without a leading memory-profile block or front matter; `fallback` when
// nothing is left.
std::string clean_polish_answer(std::string_view answer, std::string_view fallback);

// The cleaning of an answer that arrives in pieces, one step per piece: each step gives what
// `clean_polish_answer` gives for the whole answer so far, in time for the piece alone (the
// searches for the closing marks go on where they stopped, and a cleaned answer that grows at its
// end is compared by its new part only).
class StreamedPolishAnswer {
public:
    explicit StreamedPolishAnswer(std::string fallback) : fallback_(std::move(fallback)) {}

    // `answer` is the whole answer so far, each one continuing the one before. The text to add to
    // what is shown when the cleaned answer grew by it at its end (a view into `answer` or into
    // this object, good until the next call); none when it is unchanged or changed otherwise (the
    // cleaned answer is then what is shown, without an addition).
    std::optional<std::string_view> next(std::string_view answer) {
        // The usual piece: nothing before the shown text can change any more, and the piece ends
        // in a printable ASCII character (never white space), so all of it past the shown text is
        // added. One comparison for the state, one for the last byte: this runs once a piece.
        const std::size_t from = append_after_;
        if (answer.size() > from && static_cast<unsigned char>(answer.back() - 0x21) < 0x5F) {
            append_after_ = answer.size();
            return std::string_view(answer.data() + from, answer.size() - from);
        }
        return next_slowly(answer);
    }

private:
    // Every other piece, out of line: `shown_end_` brought up to date, the piece, the fast case's
    // state set again.
    std::optional<std::string_view> next_slowly(std::string_view answer);
    std::optional<std::string_view> next_otherwise(std::string_view answer);

    // Where the cleaned answer lies in `answer` (begin, end); empty when nothing is left. Notes
    // when its beginning can no longer move: every mark before it decided and found.
    std::pair<std::size_t, std::size_t> cut(std::string_view answer);

    bool settled_ = false;
    std::string fallback_;
    std::size_t close_search_from_ = 0;
    std::optional<std::size_t> close_at_;
    std::size_t front_search_from_ = 0;
    std::optional<std::size_t> front_close_at_;
    // What is shown: a part of the answer, or a text of its own (the start, or the fallback).
    bool shown_is_cut_ = false;
    std::size_t shown_begin_ = 0;
    std::size_t shown_end_ = 0;
    std::string shown_text_;
    // While a piece can only add to the shown text at its end: where the shown text ends (then
    // `shown_end_` is not kept up to date); npos otherwise.
    std::size_t append_after_ = std::string_view::npos;
};

// The provider and model a polish is recorded under: the "orvane-cloud" profile and the cloud's
// default model, or nothing without that profile.
std::optional<std::pair<std::string, std::string>> resolve_cloud_polish_model(const llm::LlmConfig& config);

// Why a polish cannot run now: the chat-model selection's own error text, the one the polish run
// would end with; none when a chat client can be configured.
std::optional<std::string> polish_llm_unavailable_reason(const llm::LlmConfig& config,
                                                         const llm::AccountTokenSource& account);

}  // namespace orvane::polish
