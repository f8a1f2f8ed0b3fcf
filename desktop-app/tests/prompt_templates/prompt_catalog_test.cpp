/*
 * Checks the built-in prompt catalog from both ends: what it contains, and what its texts render
 * to. Two sets of variables, one full and one nearly empty, drive the built-in prompts through our
 * renderer, and one test compares those results with Jinja's for the same text and context. The
 * other tests pin the lookup of single fragments and of named message lists, the clock values
 * added to a context, and the rules and error texts for reading a catalog from YAML.
 */
#include "prompt_templates/prompt_catalog.hpp"

#include <gtest/gtest.h>

#include "jinja_oracle.hpp"
#include "prompt_templates/template_engine.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::prompt_templates {
namespace {

using Json = nlohmann::json;

// Every variable a built-in prompt reads, each set (with values that hold braces, line feeds and
// markup), and each unset.
const Json kFullVariables = {
    {"input", "嗯 那个 帮我把 {{memory}} 发给 <Bob> & Alice\n第二行"},
    {"memory", "用户是后端工程师，常用 Rust。"},
    {"hotwords", "Orvane\nZMK"},
    {"target_language", "en"},
    {"target_language_label", "English"},
    {"focused_app",
     {{"platform_identity", "Code.exe"},
      {"display_name", "Visual Studio Code"},
      {"process_id", 7},
      {"executable_path", "C:\\\\Code.exe"}}},
    {"selected_text", "Best regards,\nAlice <a@b.c>"},
    {"selected_text_json", "\"Best regards,\\nAlice <a@b.c>\""},
    {"selected_text_context", {{"text", "Best regards,\nAlice <a@b.c>"}, {"capture_method", "clipboard_copy"}}},
    {"delivery_profile",
     {{"id", "chat_message"},
      {"label", "Chat"},
      {"prompt_hint", "short {{x}}"},
      {"plan_kind", "paste"},
      {"system_smart_key_id", "enter"}}},
    {"polish_scenario",
     {{"id", "chat_message"},
      {"label", "Chat Message"},
      {"reference", "Keep it short."},
      {"examples", {{{"spoken", "嗯 好的"}, {"formatted", "好的。"}}}}}},
    {"current_time", "2026-01-02 03:04:05 +08:00"},
    {"current_date", "2026-01-02"},
    {"personalization_learning_enabled", true},
    {"result_revision", true},
    {"app_context_json", "{\"display_name\":\"Code\"}"},
    {"voice_request", "翻译成中文"},
    {"question", "unused"},
    {"profile_items_json", "[]"},
    {"evidence_json", "[{\"text\":\"x\"}]"},
};
// Mixes three kinds of absence: empty strings, nulls, and names left out altogether, such as
// voice_request and current_time. Only input and question carry text, and a test below expects
// that question in the rendered user message.
const Json kEmptyVariables = {
    {"input", "hello"},
    {"memory", ""},
    {"hotwords", ""},
    {"target_language", ""},
    {"target_language_label", ""},
    {"focused_app", nullptr},
    {"selected_text", ""},
    {"selected_text_context", nullptr},
    {"delivery_profile", nullptr},
    {"polish_scenario", nullptr},
    {"question", "what?"},
};

TEST(PromptCatalog, BuiltInContents) {
    const PromptCatalogFile& catalog = prompt_catalog();
    // Listed in catalog order, which matters beyond this test: others take index 0 as the clean-up
    // prompt and index 1 as the translation prompt.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"voice_input_cleanup", "语音输入整理", "wand"},
        {"translate", "翻译", "languages"},
        {"vibe_coding", "Vibe Coding", "bot"},
        {"professional", "正式文本", "file-text"},
        {"casual", "聊天消息", "message-square"}};
    ASSERT_EQ(catalog.polish_templates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& t = catalog.polish_templates[i];
        // Ties id, name and icon into one tuple of references, so a single comparison covers all
        // three and a failure prints them together.
        EXPECT_EQ(std::tie(t.id, t.name, *t.icon), expected[i]);
        EXPECT_EQ(t.output, polish::PolishTemplateOutput::text);
        EXPECT_FALSE(t.system_reserved);
        EXPECT_TRUE(t.aliases.empty());
        EXPECT_FALSE(t.json_schema);
    }
    ASSERT_EQ(catalog.render_templates.size(), 2u);
    EXPECT_EQ(catalog.render_templates.at("text_assistant").messages.size(), 2u);
    EXPECT_EQ(catalog.render_templates.at("memory_profile.extract").messages.size(), 1u);
}

// Every built-in text, rendered by ours and by Jinja with the same variables.
TEST(PromptCatalog, EveryBuiltInPromptRendersAsJinjaDoes) {
    // Holds the script, input and output files of the Python run, so it has to outlive the call to
    // render_with_jinja.
    platform::fakes::TempDir dir;
    std::vector<testing::OracleCase> cases;
    const PromptCatalogFile& catalog = prompt_catalog();
    // Five polish prompts and three messages make 8 texts, so the two variable sets give 16 cases.
    for (const Json* vars : {&kFullVariables, &kEmptyVariables}) {
        for (const auto& t : catalog.polish_templates) cases.push_back({t.prompt, *vars});
        for (const auto& [name, t] : catalog.render_templates)
            for (const auto& m : t.messages) cases.push_back({m.content, *vars});
    }
    const auto expected = testing::render_with_jinja(cases, dir.path());
    // An empty list comes back when Python could not run. Stopping here keeps the loop below from
    // indexing past its end.
    ASSERT_EQ(expected.size(), cases.size()) << "python3-jinja2 did not run";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto ours = render_template(cases[i].text, cases[i].context);
        ASSERT_TRUE(ours) << ours.error().message();
        // Holds nothing where Jinja itself raised an error, so it is checked before being
        // dereferenced.
        ASSERT_TRUE(expected[i]);
        EXPECT_EQ(*ours, *expected[i]) << "case " << i;
    }
}

TEST(PromptCatalog, PromptsKeepTheirLabelsAndInsertValuesVerbatim) {
    // The full set puts {{memory}} and {{x}} inside values. Finding them unchanged in the output
    // shows that inserted text is not parsed as a template. The selected text is expected in its
    // JSON form, with a literal backslash and n in place of the line feed.
    auto rendered = lookup_prompt_template(prompt_catalog().polish_templates[0].prompt, kFullVariables);
    ASSERT_TRUE(rendered) << rendered.error().message();
    for (const char* label :
         {"- App：Visual Studio Code Code.exe", "- 场景：Chat Message", "参考：Keep it short.", "迷你格式参考：",
          "- 口述：嗯 好的", "输出：好的。", "- Delivery profile hint：short {{x}}", "- 系统智能按键：enter",
          "<selected_text>\n\"Best regards,\\nAlice <a@b.c>\"\n</selected_text>", "记忆说明：",
          "记忆：用户是后端工程师", "参考术语：", "Orvane\nZMK",
          "语音输入：嗯 那个 帮我把 {{memory}} 发给 <Bob> & Alice"}) {
        EXPECT_NE(rendered->find(label), std::string::npos) << label;
    }
    EXPECT_TRUE(rendered->ends_with("只输出最终文本。"));
    // With the optional variables empty, a section's label must go along with its value, so that
    // no heading is left with nothing under it.
    auto bare = lookup_prompt_template(prompt_catalog().polish_templates[0].prompt, kEmptyVariables);
    ASSERT_TRUE(bare);
    for (const char* absent : {"- App：", "记忆说明：", "参考术语：", "<selected_text>"})
        EXPECT_EQ(bare->find(absent), std::string::npos) << absent;

    // translate: an empty or undefined label picks the automatic direction
    for (const Json& vars : {Json{{"target_language_label", ""}}, Json::object()}) {
        // An empty label and an undefined one are both false in a condition, so both contexts must
        // take the same branch.
        auto t = lookup_prompt_template(prompt_catalog().polish_templates[1].prompt, vars);
        ASSERT_TRUE(t);
        EXPECT_NE(t->find("输入以中文为主时翻译成英文"), std::string::npos);
        EXPECT_TRUE(t->starts_with("你是双语翻译器。"));
    }
}

TEST(PromptCatalog, NamedRender) {
    // This context has no voice_request, so the user message below is built from question,
    // "what?". The full set has both, with question set to "unused".
    auto messages = render_named_prompt_template("text_assistant", kEmptyVariables);
    ASSERT_TRUE(messages) << messages.error().message();
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ((*messages)[0].role, "system");
    EXPECT_NE((*messages)[0].content.find("当前时间："), std::string::npos);
    EXPECT_EQ((*messages)[1].content, "<voice_request>\nwhat?\n</voice_request>");
    auto revision = render_named_prompt_template("text_assistant", kFullVariables);
    ASSERT_TRUE(revision);
    EXPECT_TRUE((*revision)[1].content.starts_with("<result_revision>true</result_revision>"));
    EXPECT_NE((*revision)[0].content.find("当前时间：2026-01-02 03:04:05 +08:00"), std::string::npos);

    // The trailing space is deliberate: names are matched exactly, without trimming, and the error
    // repeats the name as it was given.
    EXPECT_EQ(render_named_prompt_template("text_assistant ", Json::object()).error().message(),
              "prompt template not found: text_assistant ");
    // Each message becomes its role in brackets, a line feed and its content. A blank line stands
    // between messages, with nothing after the last, so no messages give an empty string.
    EXPECT_EQ(flatten_prompt_messages({{"system", "s"}, {"user", "u"}}), "[system]\ns\n\n[user]\nu");
    EXPECT_EQ(flatten_prompt_messages({}), "");
}

TEST(PromptCatalog, FragmentsAndErrors) {
    EXPECT_EQ(*lookup_prompt_template("", Json::object()), "");
    // The rendered fragment loses its outer white space, here two spaces and a line feed before
    // the word and a space and a line feed after it.
    EXPECT_EQ(*lookup_prompt_template("  \n word \n", Json::object()), "word");
    EXPECT_EQ(*lookup_prompt_template("{{ missing }}x", Json::object()), "x");
    // The engine's own message, with its line and column, follows a prefix that names the failing
    // step.
    EXPECT_EQ(lookup_prompt_template("{% if a %}", Json::object()).error().message(),
              "render prompt fragment: missing '{% endif %}' at line 1 column 1");
    // A context that is not an object is still usable: the array is reached under the name value
    // and prints as a Python list would.
    EXPECT_EQ(*lookup_prompt_template("{{ value }}", Json::array({1, 2})), "[1, 2]");
}

TEST(PromptCatalog, RenderContextClock) {
    const auto now = std::chrono::system_clock::from_time_t(0);
    // A current_time given by the caller wins over the clock, while the missing current_date is
    // still filled in, as 10 characters of the form YYYY-MM-DD.
    const Json c = build_prompt_render_context(Json{{"current_time", "mine"}}, now);
    EXPECT_EQ(c["current_time"], "mine");
    ASSERT_TRUE(c["current_date"].is_string());
    EXPECT_EQ(c["current_date"].get<std::string>().size(), 10u);
    const Json wrapped = build_prompt_render_context(Json("text"), now);
    EXPECT_EQ(wrapped["value"], "text");
    const std::string time = wrapped["current_time"];
    // Only the length is compared, 26 characters including the offset, so the check does not
    // depend on which offset is printed.
    EXPECT_EQ(time.size(), std::string("1970-01-01 00:00:00 +00:00").size()) << time;
}

TEST(PromptCatalog, YamlReadingRules) {
    const struct {
        const char* text;
        const char* error;  // "" when it reads
    } rows[] = {
        {"render_templates: {}", ""},
        {"polish_templates:\n  - id: a\n    name: A\n    prompt: p\n    json_schema: {x: 1}\n", ""},
        {"polish_templates:\n  - {id: a, name: A, prompt: p, systemReserved: true, system_reserved: true}\n",
         "duplicate field `systemReserved`"},
        {"render_templates:\n  t: {output: text}\n", "missing field `messages`"},
        {"render_templates:\n  t:\n    messages:\n      -\n", "missing field `role`"},
        {"polish_templates:\n  - {id: a, name: A, prompt: p, output: markdown}\n", "unknown variant `markdown`"},
        {"polish_templates:\n  - {id: a, name: A, prompt: p, aliases: ~}\n", "invalid type"},
    };
    // The rows show that a key and its alias together count as a duplicate, that a bare dash is a
    // null message failing on its first missing field, and that a null is refused for aliases
    // although icon accepts one.
    for (const auto& row : rows) {
        auto read = parse_prompt_catalog(row.text);
        if (*row.error == '\0') {
            EXPECT_TRUE(read) << row.text << read.error().message();
        } else {
            ASSERT_FALSE(read) << row.text;
            EXPECT_TRUE(read.error().message().starts_with("parse embedded prompt catalog: "));
            EXPECT_NE(read.error().message().find(row.error), std::string::npos) << read.error().message();
        }
    }
    // Unquoted null means no icon, whereas the quoted 'null' is a four-letter string and must stay
    // one.
    auto icons = parse_prompt_catalog(
        "polish_templates:\n  - {id: a, name: A, prompt: p, icon: null}\n"
        "  - {id: b, name: B, prompt: p, icon: 'null'}\n");
    ASSERT_TRUE(icons) << icons.error().message();
    EXPECT_EQ(icons->polish_templates[0].icon, std::nullopt);
    EXPECT_EQ(icons->polish_templates[1].icon, "null");
    EXPECT_FALSE(icons->polish_templates[1].json_schema);
}

}  // namespace
}  // namespace orvane::prompt_templates
