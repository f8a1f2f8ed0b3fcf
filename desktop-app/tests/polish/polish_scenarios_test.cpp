/*
 * Covers the rules around a polish request that need no server: which scenario fits the current
 * application or template, which hotwords are passed on, how an answer is cleaned and which chat
 * model can be used. Most tests are tables whose rows name the case they stand for. The cleaning
 * is tested twice, once on whole answers and once as a stream, where the whole-answer function
 * serves as the measure for the incremental one. The model tests check that the choice and the
 * reason shown beforehand agree.
 */
#include "polish/polish_scenarios.hpp"

#include "llm/llm_selection.hpp"

#include <gtest/gtest.h>

namespace orvane::polish {
namespace {

// The order is part of the behaviour, because an earlier scenario wins when several match. Moving
// or inserting one changes results, and also the indexes 0, 3 and 5 used below.
TEST(PolishScenarios, TheSixBuiltInsInOrderWithTheirExamples) {
    const auto& scenarios = builtin_polish_scenarios();
    std::vector<std::pair<std::string, std::size_t>> seen;
    for (const auto& s : scenarios) {
        seen.emplace_back(s.id, s.examples.size());
        EXPECT_FALSE(s.reference.empty()) << s.id;
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{"coding_agent", 8},
                                                                      {"chat_message", 1},
                                                                      {"email_message", 1},
                                                                      {"notes_document", 6},
                                                                      {"translation", 1},
                                                                      {"text_assistant", 1}}));
    EXPECT_EQ(scenarios[0].match.app_names, (std::vector<std::string>{"Codex", "Claude", "Cursor", "Windsurf"}));
    EXPECT_EQ(scenarios[3].match.delivery_profile_ids,
              (std::vector<std::string>{"apple_notes", "obsidian_markdown", "notes_document"}));
    EXPECT_EQ(scenarios[5].label, "Dovuz Uvozeradi");
}

// Keys may be spelled in camel case or with underscores, but giving one key in both spellings is
// an error, not a silent choice. A reference is required, and an example needs both its halves; a
// catalogue without a scenarios key is still valid.
TEST(PolishScenarios, CatalogueReadingTable) {
    const struct {
        const char* name;
        const char* text;
        bool ok;
    } rows[] = {
        {"camel spelling", "scenarios:\n  - {id: a, label: A, reference: r, match: {appNames: [x]}}\n", true},
        {"both spellings of one key",
         "scenarios:\n  - {id: a, label: A, reference: r, match: {appNames: [x], app_names: [y]}}\n", false},
        {"missing reference", "scenarios:\n  - {id: a, label: A}\n", false},
        {"example without formatted", "scenarios:\n  - {id: a, label: A, reference: r, examples: [{spoken: s}]}\n",
         false},
        {"no scenarios", "{}\n", true},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_polish_scenario_catalog(row.text).has_value(), row.ok) << row.name;
}

// Both sides are normalized first: "Visual Studio-Code" becomes "visual_studio_code", with lower
// case and underscores for blanks and hyphens. The rule's word may then stand at the start or the
// end of a longer name. A blank rule or value never matches; without that, an empty word would be
// found in every name.
TEST(PolishScenarios, RuleMatchingTable) {
    const struct {
        std::vector<std::string> rule;
        const char* value;
        bool matches;
    } rows[] = {
        {{"Claude"}, "Claude", true},
        {{"Claude"}, "claude-code", true},
        {{"Claude"}, "Claude Desktop", true},
        {{"Notes"}, "Apple Notes", true},
        {{"Visual Studio-Code"}, "visual_studio_code", true},
        {{"   "}, "anything", false},
        {{"Claude"}, "   ", false},
        {{}, "Claude", false},
        {{"Slack"}, "Discord", false},
    };
    for (const auto& row : rows) EXPECT_EQ(scenario_rule_matches(row.rule, row.value), row.matches) << row.value;
    EXPECT_EQ(normalize_scenario_token(" Visual Studio-Code "), "visual_studio_code");
}

// Scenarios are tried in catalogue order, and all signals of one are weighed before the next. With
// the app "Slack" and the template "translate", chat_message comes second and translation fifth,
// so chat_message is chosen. The executable path ending in "slack" matches nothing: the identity
// is not compared with the application names the way app_name is.
TEST(PolishScenarios, SelectionOrderTable) {
    using O = std::optional<std::string>;
    const struct {
        const char* name;
        O identity, app_name, profile;
        const char* template_id;
        O expected;
    } rows[] = {
        {"template alone", {}, {}, {}, "vibe_coding", "coding_agent"},
        {"translate", {}, {}, {}, "translate", "translation"},
        {"text assistant", {}, {}, {}, "text_assistant", "text_assistant"},
        {"profile", {}, {}, "chat_message", "casual", "chat_message"},
        {"bundle id", "md.obsidian", {}, {}, "casual", "notes_document"},
        {"app name", {}, "Apple Notes", {}, "casual", "notes_document"},
        // An earlier scenario's application match beats a later scenario's template match.
        {"earlier app wins", {}, "Slack", {}, "translate", "chat_message"},
        {"executable name", "/usr/bin/slack", {}, {}, "casual", std::nullopt},
        {"nothing", {}, "xterm", {}, "casual", std::nullopt},
    };
    for (const auto& row : rows) {
        auto got = match_voice_polish_scenario(row.identity, row.app_name, row.profile, row.template_id);
        // Reduced to the id, so that no match and a match can be compared with the same expected
        // value.
        EXPECT_EQ(got ? O(got->id) : O(), row.expected) << row.name;
    }
    auto coding = match_voice_polish_scenario(std::nullopt, std::nullopt, std::nullopt, "vibe_coding");
    ASSERT_TRUE(coding);
    EXPECT_EQ(coding->label, "Coding Agent");
    EXPECT_EQ(coding->examples.size(), 8u);
}

// Entries are trimmed, blanks and repeats dropped, and the first appearance keeps its place. If
// nothing is left the result is no list at all, not an empty one, so callers have a single case
// for "no hotwords".
TEST(PolishScenarios, HotwordsTable) {
    using V = std::optional<std::vector<std::string>>;
    EXPECT_EQ(collect_polish_hotwords(V{{" alpha ", "alpha", ""}}), V({"alpha"}));
    EXPECT_EQ(collect_polish_hotwords(V{{"b", " a", "b"}}), V({"b", "a"}));
    EXPECT_EQ(collect_polish_hotwords(V{{"  ", ""}}), V());
    EXPECT_EQ(collect_polish_hotwords(std::nullopt), V());
}

TEST(PolishScenarios, DictionaryHotwordLimitTable) {
    using V = std::optional<std::vector<std::string>>;
    std::vector<std::string> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back("term" + std::to_string(i));
    std::vector<std::string> first_24(thirty.begin(), thirty.begin() + 24);
    // Repeats and blanks take no place among the 24.
    std::vector<std::string> with_repeats{"term0", " ", "term0"};
    // The list now has 32 entries: term0, a blank, term0 again, then term1 to term29. Cutting to
    // 24 before removing repeats would stop at term21; the expected list runs to term23, so the
    // limit has to be applied last.
    with_repeats.insert(with_repeats.end(), thirty.begin() + 1, thirty.end());
    // White space here includes the ideographic space and the no-break space, not just ASCII
    // blanks. Repeats are looked for after collapsing, so "big  data" and "big\tdata" are one
    // phrase, while letter case is kept and tells entries apart.
    const struct {
        const char* name;
        V entries;
        V expected;
    } rows[] = {
        {"runs of white space become one space", V{{"  Visual \t\n Studio\u3000 Code ", "a\u00a0\u00a0b"}},
         V{{"Visual Studio Code", "a b"}}},
        {"equal after collapsing", V{{"big  data", "big data", "big\tdata"}}, V{{"big data"}}},
        {"at most 24, in order", thirty, first_24},
        {"repeats and blanks do not count", with_repeats, first_24},
        {"only blanks", V{{"", " \t"}}, V()},
        {"letter case makes two", V{{"Rust", "rust"}}, V{{"Rust", "rust"}}},
        {"a trailing blank is the same phrase", V{{"deep learning ", "deep learning"}}, V{{"deep learning"}}},
        {"no dictionary", std::nullopt, V()},
    };
    for (const auto& row : rows) EXPECT_EQ(limit_voice_dictionary_hotwords(row.entries), row.expected) << row.name;
}

// A profile block or front matter is removed only from the start of the answer and only when it is
// closed; an open one is kept as ordinary text, since cutting it would lose the answer. The rest
// is trimmed, and the fallback is used when nothing remains, even if the answer held a complete
// profile block.
TEST(PolishScenarios, AnswerCleaningTable) {
    const struct {
        const char* answer;
        const char* expected;
    } rows[] = {
        {"<voice_memory_profile>x</voice_memory_profile>\n\nHello", "Hello"},
        {"  <voice_memory_profile>open without close", "<voice_memory_profile>open without close"},
        {"---\ntitle: T\n---\nBody", "Body"},
        {"---\nno closing line", "---\nno closing line"},
        {"", "fallback"},
        {" \n\t", "fallback"},
        {"<voice_memory_profile>x</voice_memory_profile>", "fallback"},
        {"  Hello  ", "Hello"},
    };
    for (const auto& row : rows) EXPECT_EQ(clean_polish_answer(row.answer, "fallback"), row.expected) << row.answer;
}

// The additions the whole-answer cleaning announces piece by piece, as the polish run did.
std::vector<std::string> additions_by_whole_cleaning(const std::vector<std::string>& answers,
                                                     const std::string& fallback) {
    // Each entry of answers is the whole answer so far, not the newest piece. The text shown is
    // replaced even when no addition is announced: after "<voice_memory_profile>x" a cleaned
    // "Body" adds nothing, but a following "Body two" adds " two".
    std::vector<std::string> additions;
    std::string shown;
    for (const auto& answer : answers) {
        // A blank beginning already cleans to the fallback, so the fallback itself can be the
        // first addition.
        std::string cleaned = clean_polish_answer(answer, fallback);
        if (cleaned == shown) continue;
        if (cleaned.size() > shown.size() && cleaned.starts_with(shown))
            additions.push_back(cleaned.substr(shown.size()));
        shown = std::move(cleaned);
    }
    return additions;
}

std::vector<std::string> additions_by_streamed_cleaning(const std::vector<std::string>& answers,
                                                        const std::string& fallback) {
    std::vector<std::string> additions;
    // One object per answer, because it carries what was shown from one call to the next. It is
    // fed the same growing answers as the function above, and gives no value when there is nothing
    // to announce.
    StreamedPolishAnswer streamed(fallback);
    for (const auto& answer : answers)
        if (auto added = streamed.next(answer)) additions.emplace_back(*added);
    return additions;
}

// The two ways must announce the same additions for every answer and piece size. The answers cover
// the places where a shortcut could differ: a block closing late, both kinds of block in a row,
// and trailing white space that is held back until more words follow.
TEST(PolishScenarios, StreamedCleaningShowsWhatTheWholeAnswersCleaningShows) {
    const std::string answers[] = {
        "  Hello there, world.  \n",
        "<voice_memory_profile>likes tea</voice_memory_profile>\n\n  The answer itself.",
        "<voice_memory_profile>never closed, so it stays",
        "---\ntitle: x\n---\n\nBody after front matter.",
        "<voice_memory_profile>a</voice_memory_profile>\n---\nk: v\n---\nBoth before the body.",
        "---not front matter at all",
        " \t \n ",
        "\u4f60\u597d\uff0c\u4e16\u754c\u3002\u3000",
        "<voice_memory_profile></voice_memory_profile>",
        // Long enough for its start to settle, then white space of other scripts at the end.
        "\u4f60\u597d\u4f60\u597d\u4f60\u597d\u4f60\u597d\uff0c\u4e16\u754c \u3000x\u3000 \u3000",
        "Plain text long enough to settle, with trailing blanks   \t\n  and more words after them.   ",
    };
    for (const std::string& answer : answers) {
        // Sizes count bytes, so pieces of 1 or 2 cut through the three-byte Chinese characters,
        // and both cleanings must cope with a prefix that ends inside one.
        for (const std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
            std::vector<std::string> prefixes;
            // The bound lets the last step run past the end, so that the final prefix is the whole
            // answer. With 10 bytes and pieces of 3 the ends are 3, 6, 9 and 12, the last cut back
            // to 10; an answer shorter than 64 still gives one prefix.
            for (std::size_t end = piece; end < answer.size() + piece; end += piece)
                prefixes.push_back(answer.substr(0, std::min(end, answer.size())));
            SCOPED_TRACE(answer + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(additions_by_streamed_cleaning(prefixes, "fallback"),
                      additions_by_whole_cleaning(prefixes, "fallback"));
        }
    }
}

TEST(PolishScenarios, CloudModelNeedsTheCloudProfile) {
    llm::LlmConfig config;
    EXPECT_FALSE(resolve_cloud_polish_model(config));
    // Nothing but the id is set, and that is enough for a model name to come back.
    config.providers.push_back(llm::LlmProviderProfile{.id = "orvane-cloud"});
    auto model = resolve_cloud_polish_model(config);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->first, "orvane-cloud");
    EXPECT_FALSE(model->second.empty());
}

// Answers each call with the same token, so a table row can play an account that is signed in,
// signed out or has a blank token.
class FixedToken final : public llm::AccountTokenSource {
public:
    explicit FixedToken(std::optional<std::string> token) : token_(std::move(token)) {}
    std::optional<std::string> access_token() const override { return token_; }

private:
    std::optional<std::string> token_;
};

// The polish run chooses its chat model with the selection itself; when none can be configured,
// the selection's own text is the run's error, and the reason given before a polish starts.
TEST(PolishScenarios, TheChatModelChoiceSaysWhyNoneCanBeConfigured) {
    const llm::LlmConfig with_cloud = llm::default_llm_config();
    llm::LlmConfig without_cloud = with_cloud;
    std::erase_if(without_cloud.providers, [](const llm::LlmProviderProfile& p) { return p.id == "orvane-cloud"; });
    llm::LlmConfig foreign_endpoint = with_cloud;
    // Keeps the cloud id but changes the address, to show that the id alone does not make a
    // provider acceptable.
    for (auto& p : foreign_endpoint.providers)
        if (p.id == "orvane-cloud") p.base_url = "https://elsewhere.example/v1";
    // The rows hold references to the configurations, so those have to be named variables that
    // outlive the table.
    const struct {
        const char* name;
        const llm::LlmConfig& config;
        std::optional<std::string> token;
        std::optional<std::string> expected;
    } rows[] = {
        {"signed in", with_cloud, "token", std::nullopt},
        {"signed out", with_cloud, std::nullopt, "请先登录后再使用语音输入"},
        {"blank token", with_cloud, "  ", "请先登录后再使用语音输入"},
        {"no cloud profile", without_cloud, "token", "LLM provider orvane-cloud is not configured"},
        {"endpoint outside the cloud", foreign_endpoint, "token", "Orvane endpoint must be the Orvane cloud address"},
    };
    // A blank token is treated as signed out and gives the same text. An expected value that is
    // absent means a model can be used.
    for (const auto& row : rows) {
        const FixedToken account(row.token);
        const auto selected = llm::resolve_llm_selection(row.config, account);
        EXPECT_EQ(selected ? std::nullopt : std::optional<std::string>(selected.error().message()), row.expected)
            << row.name;
        // Checked against the same expected text as the selection's error, so a warning given
        // before the start cannot drift from the error a run would end with.
        EXPECT_EQ(polish_llm_unavailable_reason(row.config, account), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace orvane::polish
