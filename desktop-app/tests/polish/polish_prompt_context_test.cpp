/*
 * Pins down how a polish context turns into the values a prompt template can name. The same
 * context is read in two ways: as a JSON object that also carries the input text, and as a map of
 * plain strings without it, where structured values become JSON text. The last test renders the
 * prompt before the input is known, leaving a placeholder in its place, and checks that the
 * rendered text and its variable map fit together.
 */
#include "polish/polish_prompt_context.hpp"

#include <gtest/gtest.h>

namespace orvane::polish_prompt_context {
namespace {

using nlohmann::json;

TEST(PolishPromptContext, EmptyContextGivesEmptyTextsAndNulls) {
    const PolishPromptContext context;
    const json v = build_polish_prompt_variables(context, "text");
    EXPECT_EQ(v["input"], "text");
    // A text that was not set is an empty string, while an unset structured value is a JSON null.
    // In the string map that null becomes the word "null", so a template never meets a missing
    // name.
    for (const char* name : {"memory", "hotwords", "target_language", "target_language_label", "selected_text"})
        EXPECT_EQ(v[name], "") << name;
    for (const char* name : {"focused_app", "selected_text_context", "delivery_profile", "polish_scenario"})
        EXPECT_TRUE(v[name].is_null()) << name;
    const auto map = polish_prompt_variable_map(context);
    // Five texts and three structured values; the input and selected_text_context are not among
    // them.
    EXPECT_EQ(map.size(), 8u);
    EXPECT_EQ(map.count("input"), 0u);
    for (const char* name : {"focused_app", "delivery_profile", "polish_scenario"}) EXPECT_EQ(map.at(name), "null");
    for (const char* name : {"memory", "hotwords", "target_language", "target_language_label", "selected_text"})
        EXPECT_EQ(map.at(name), "") << name;
}

TEST(PolishPromptContext, FilledContext) {
    PolishPromptContext c;
    c.hotwords = std::vector<std::string>{"Orvane", "ZMK"};
    // The blanks and capitals are deliberate: the label lookup has to trim and ignore case to
    // arrive at "English".
    c.target_language = " EN-US ";
    c.focused_app = FocusedAppContext{.platform_identity = "Code.exe", .executable_path = "C:\\Code.exe"};
    c.polish_scenario = MatchedVoicePolishScenario{"chat", "Chat", "ref", {{"s", "f"}}};
    // Quotes and the line break must come out escaped in selected_text_json, while the angle
    // brackets stay as they are.
    c.selected_text = SelectedTextContext{"line \"one\"\n<two>"};
    const json v = build_polish_prompt_variables(c, "in");
    EXPECT_EQ(v["hotwords"], "Orvane\nZMK");
    EXPECT_EQ(v["target_language_label"], "English");
    EXPECT_EQ(v["selected_text_json"], "\"line \\\"one\\\"\\n<two>\"");
    EXPECT_EQ(v["selected_text_context"]["capture_method"], "clipboard_copy");
    const auto map = polish_prompt_variable_map(c);
    // Compared as text, so key order counts: platform_identity stands before display_name, which
    // sorted keys would turn round. The unset display_name is written as null, not left out.
    EXPECT_EQ(map.at("focused_app"),
              R"({"platform_identity":"Code.exe","display_name":null,"executable_path":"C:\\Code.exe"})");
    EXPECT_EQ(map.at("polish_scenario"),
              R"({"id":"chat","label":"Chat","reference":"ref","examples":[{"spoken":"s","formatted":"f"}]})");
}

TEST(PolishPromptContext, LanguageLabels) {
    // A region may be dropped, as in de-DE, but not for every language: zh-TW and zh_cn have no
    // label. An unknown code gives no value, not the code itself.
    const struct {
        std::optional<std::string> code;
        std::optional<std::string> label;
    } rows[] = {
        {" EN-us ", "English"},  {"ES", "Español"},    {"zh-hans", "中文"}, {"jp", "日本語"},
        {"kr", "한국어"},        {"de-DE", "Deutsch"}, {"fr", "Français"},  {"zh-TW", std::nullopt},
        {"zh_cn", std::nullopt}, {"pt", std::nullopt}, {"", std::nullopt},  {std::nullopt, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(label_for_target_language(row.code), row.label) << row.code.value_or("<none>");
}

// Only where the prompt writes out the input becomes the placeholder; a "{{" of the user's texts
// is written so that the pipeline gives it back as it was.
TEST(PolishPromptContext, DictationPlaceholderIsNeverTakenFromUserText) {
    PolishPromptContext c;
    c.polish_template.prompt = "\n\n  {{ input }} | {{ input }} | {{ memory }} | {{ selected_text }}  \n";
    c.memory = "{{dictation_text}}";
    c.selected_text = SelectedTextContext{"f() {{"};
    // The memory "{{dictation_text}}" comes out as "{{open_braces}}dictation_text}}", so a later
    // fill-in restores the user's braces and does not put the dictation there. The blank lines and
    // spaces round the prompt are gone too.
    auto prompt = render_prompt_dictation_text(c);
    ASSERT_TRUE(prompt) << prompt.error().message();
    ASSERT_EQ(prompt->messages.size(), 1u);
    EXPECT_EQ(prompt->messages[0].role, "user");
    EXPECT_EQ(prompt->messages[0].content,
              "{{dictation_text}} | {{dictation_text}} | {{open_braces}}dictation_text}} | f() {{open_braces}}");
    auto variables = dictation_prompt_variables(c);
    EXPECT_EQ(variables.size(), 9u);
    EXPECT_EQ(variables.at("open_braces"), "{{");
    // Without open_braces the two maps must be equal, so a variable added to one has to reach the
    // other.
    variables.erase("open_braces");
    EXPECT_EQ(variables, polish_prompt_variable_map(c));

    c.polish_template.prompt = "no input here";
    EXPECT_EQ(render_prompt_dictation_text(c)->messages[0].content, "no input here");
    // The if block is never closed, so rendering fails and the error carries the fragment prefix.
    c.polish_template.prompt = "{% if x %}";
    EXPECT_TRUE(render_prompt_dictation_text(c).error().message().starts_with("render prompt fragment: "));
}

}  // namespace
}  // namespace orvane::polish_prompt_context
