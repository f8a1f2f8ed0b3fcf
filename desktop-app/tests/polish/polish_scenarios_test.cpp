#include "polish/polish_scenarios.hpp"

#include <gtest/gtest.h>

namespace orvane::polish {
namespace {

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
        {"example without formatted", "scenarios:\n  - {id: a, label: A, reference: r, examples: [{spoken: s}]}\n", false},
        {"no scenarios", "{}\n", true},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_polish_scenario_catalog(row.text).has_value(), row.ok) << row.name;
}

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
    for (const auto& row : rows)
        EXPECT_EQ(scenario_rule_matches(row.rule, row.value), row.matches) << row.value;
    EXPECT_EQ(normalize_scenario_token(" Visual Studio-Code "), "visual_studio_code");
}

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
        EXPECT_EQ(got ? O(got->id) : O(), row.expected) << row.name;
    }
    auto coding = match_voice_polish_scenario(std::nullopt, std::nullopt, std::nullopt, "vibe_coding");
    ASSERT_TRUE(coding);
    EXPECT_EQ(coding->label, "Coding Agent");
    EXPECT_EQ(coding->examples.size(), 8u);
}

TEST(PolishScenarios, HotwordsTable) {
    using V = std::optional<std::vector<std::string>>;
    EXPECT_EQ(collect_polish_hotwords(V{{" alpha ", "alpha", ""}}), V({"alpha"}));
    EXPECT_EQ(collect_polish_hotwords(V{{"b", " a", "b"}}), V({"b", "a"}));
    EXPECT_EQ(collect_polish_hotwords(V{{"  ", ""}}), V());
    EXPECT_EQ(collect_polish_hotwords(std::nullopt), V());
}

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

TEST(PolishScenarios, CloudModelNeedsTheCloudProfile) {
    llm::LlmConfig config;
    EXPECT_FALSE(resolve_cloud_polish_model(config));
    config.providers.push_back(llm::LlmProviderProfile{.id = "orvane-cloud"});
    auto model = resolve_cloud_polish_model(config);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->first, "orvane-cloud");
    EXPECT_FALSE(model->second.empty());
}

}  // namespace
}  // namespace orvane::polish
