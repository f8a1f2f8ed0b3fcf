#include "base/json/yaml.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace yrec {

enum class PolishTemplateOutput { text, json };
BOOST_DESCRIBE_ENUM(PolishTemplateOutput, text, json)
inline orvane::json::EnumSpec json_spec(const PolishTemplateOutput*) {
    return orvane::json::EnumSpec("PolishTemplateOutput");
}

struct PolishTemplate {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    std::string prompt;
    bool system_reserved = false;
    PolishTemplateOutput output = PolishTemplateOutput::text;
    std::vector<std::string> aliases;
    std::optional<nlohmann::json> json_schema;
};
BOOST_DESCRIBE_STRUCT(PolishTemplate, (), (id, name, icon, prompt, system_reserved, output, aliases, json_schema))
inline orvane::json::RecordSpec json_spec(const PolishTemplate*) {
    return orvane::json::RecordSpec("PolishTemplate")
        .camel_case()
        .field("system_reserved", {.aliases = {"system_reserved"}, .defaulted = true})
        .field("output", {.defaulted = true})
        .field("aliases", {.defaulted = true});
}

struct PromptRenderMessage {
    std::string role;
    std::string content;
};
BOOST_DESCRIBE_STRUCT(PromptRenderMessage, (), (role, content))
inline orvane::json::RecordSpec json_spec(const PromptRenderMessage*) {
    return orvane::json::RecordSpec("PromptRenderMessage");
}

struct PromptRenderTemplate {
    std::vector<std::string> aliases;
    PolishTemplateOutput output = PolishTemplateOutput::text;
    std::optional<nlohmann::json> json_schema;
    std::vector<PromptRenderMessage> messages;
};
BOOST_DESCRIBE_STRUCT(PromptRenderTemplate, (), (aliases, output, json_schema, messages))
inline orvane::json::RecordSpec json_spec(const PromptRenderTemplate*) {
    return orvane::json::RecordSpec("PromptRenderTemplate")
        .field("aliases", {.defaulted = true})
        .field("output", {.defaulted = true});
}

struct PromptCatalogFile {
    std::vector<PolishTemplate> polish_templates;
    std::map<std::string, PromptRenderTemplate> render_templates;
};
BOOST_DESCRIBE_STRUCT(PromptCatalogFile, (), (polish_templates, render_templates))
inline orvane::json::RecordSpec json_spec(const PromptCatalogFile*) {
    return orvane::json::RecordSpec("PromptCatalogFile").all_defaulted();
}

}  // namespace yrec

namespace orvane::json {
namespace {

using yrec::PromptCatalogFile;

std::string yaml_error(const std::string& text) {
    auto r = from_yaml<PromptCatalogFile>(text);
    return r ? std::string("<ok>") : r.error().message();
}

TEST(YamlRead, DocumentsAndDefaults) {
    auto empty = from_yaml<PromptCatalogFile>("");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->polish_templates.empty());
    EXPECT_TRUE(from_yaml<PromptCatalogFile>("# only a comment\n"));

    auto cat = from_yaml<PromptCatalogFile>(R"(
polish_templates:
  - id: casual
    name: 聊天消息
    icon: message-square
    output: text
    prompt: |
      Rewrite {{input}}
  - id: 42
    name: "n"
    prompt: p
    icon: null
    system_reserved: True
    aliases:
    json_schema: {"a": 1}
)");
    ASSERT_TRUE(cat) << cat.error().message();
    ASSERT_EQ(cat->polish_templates.size(), 2u);
    const auto& a = cat->polish_templates[0];
    EXPECT_EQ(a.name, "聊天消息");
    EXPECT_EQ(a.icon, "message-square");
    EXPECT_EQ(a.prompt, "Rewrite {{input}}\n");
    EXPECT_FALSE(a.system_reserved);
    EXPECT_TRUE(a.aliases.empty());
    auto tagged = from_yaml<PromptCatalogFile>(
        "polish_templates:\n  - {id: a, name: b, prompt: c, output: !json }\n  - {id: a, name: b, prompt: c, output: "
        "!json ~}\n");
    ASSERT_TRUE(tagged) << tagged.error().message();
    EXPECT_EQ(tagged->polish_templates[0].output, yrec::PolishTemplateOutput::json);
    EXPECT_EQ(tagged->polish_templates[1].output, yrec::PolishTemplateOutput::json);
    const auto& b = cat->polish_templates[1];
    EXPECT_EQ(b.id, "42");
    EXPECT_FALSE(b.icon.has_value());
    EXPECT_TRUE(b.system_reserved);
    EXPECT_FALSE(b.json_schema.has_value());  // "json_schema" is no key of a polish template
    EXPECT_TRUE(cat->render_templates.empty());
}

TEST(YamlRead, RulesAndErrorTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
        {"polish_templates:\n  - {id: a, name: b, prompt: c, systemReserved: true, system_reserved: false}\n",
         "duplicate field `systemReserved` at line 2 column 55"},
        {"polish_templates:\n  - id: a\n    name: b\n    prompt: c\n    id: d\n",
         "duplicate field `id` at line 5 column 5"},
        {"polish_templates:\n  - id: a\n    prompt: c\n", "missing field `name` at line 2 column 5"},
        {"polish_templates:\n  -\n", "missing field `id` at line 3 column 1"},
        {"polish_templates:\n  - ~\n", "invalid type: unit value, expected struct PolishTemplate at line 2 column 5"},
        {"polish_templates:\n  - [a, b, c]\n",
         "invalid type: sequence, expected struct PolishTemplate at line 2 column 5"},
        {"polish_templates:\n  - {id: a, name: b, prompt: c, output: !markdown}\n",
         "unknown variant `markdown`, expected `text` or `json` at line 2 column 41"},
        {"polish_templates:\n  - {id: a, name: b, prompt: c, output: !json x}\n",
         "invalid type: string \"x\", expected unit at line 2 column 41"},
        {"polish_templates:\n  - {id: a, name: b, prompt: c, output: markdown}\n",
         "unknown variant `markdown`, expected `text` or `json` at line 2 column 41"},
        {"polish_templates:\n  - {id: a, name: b, prompt: c, output: {text: ~}}\n",
         "invalid type: map, expected a YAML tag starting with '!' at line 2 column 41"},
        {"polish_templates:\n  - {id: a, name: b, prompt: c, aliases: ~}\n",
         "invalid type: unit value, expected a sequence at line 2 column 42"},
        {"polish_templates:\n  - {id: a, name: b, prompt: c, system_reserved: yes}\n",
         "invalid type: string \"yes\", expected a boolean at line 2 column 50"},
        {"render_templates:\n  t:\n    output: json\n", "missing field `messages` at line 3 column 5"},
        {"render_templates:\n  t:\n    messages:\n      -\n", "missing field `role` at line 5 column 1"},
        {"a: [\n", "end of sequence flow not found at line 2 column 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yaml_error(c.text), c.error) << c.text;
    }
}

TEST(YamlRead, ScalarsFollowTheCoreSchemaInFreeValues) {
    auto cat = from_yaml<PromptCatalogFile>(R"(
render_templates:
  t:
    json_schema:
      n: ~
      b: true
      i: -12
      h: 0x1F
      f: 1.5
      s: "5"
      p: plain text
      l: [1, two]
    messages: []
  t:
    json_schema: ~
    messages:
      - {role: user, content: hi}
)");
    ASSERT_TRUE(cat) << cat.error().message();
    // A render template named twice keeps the later one.
    const auto& t = cat->render_templates.at("t");
    EXPECT_FALSE(t.json_schema.has_value());
    ASSERT_EQ(t.messages.size(), 1u);

    auto first = from_yaml<PromptCatalogFile>(R"(
render_templates:
  t:
    json_schema: {n: ~, b: true, i: -12, h: 0x1F, f: 1.5, s: "5", p: plain text, l: [1, two], q: 'null'}
    messages: []
)");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->render_templates.at("t").json_schema->dump(),
              R"({"b":true,"f":1.5,"h":31,"i":-12,"l":[1,"two"],"n":null,"p":"plain text","q":"null","s":"5"})");
}

TEST(YamlRead, FreeValueKeysAreTheTextOfScalars) {
    auto numbered = from_yaml<PromptCatalogFile>(R"(
render_templates:
  t:
    json_schema: {1: one, true: yes}
    messages: []
)");
    ASSERT_TRUE(numbered) << numbered.error().message();
    EXPECT_EQ(numbered->render_templates.at("t").json_schema->dump(), R"({"1":"one","true":"yes"})");
    for (const char* complex_key : {"{? [a, b] : c}", "{? {a: b} : c}"}) {
        const std::string text =
            std::string("render_templates:\n  t:\n    json_schema: ") + complex_key + "\n    messages: []\n";
        EXPECT_TRUE(yaml_error(text).starts_with("invalid type: ")) << complex_key << ": " << yaml_error(text);
    }
}

TEST(YamlRead, AnchorsAreFollowedAndBounded) {
    auto cat = from_yaml<PromptCatalogFile>(R"(
render_templates:
  a: &m
    messages: [{role: user, content: hi}]
  b: *m
)");
    ASSERT_TRUE(cat) << cat.error().message();
    EXPECT_EQ(cat->render_templates.at("b").messages.at(0).content, "hi");

    // Each level doubles the previous one: expansion stops at the node budget.
    std::string bomb = "a: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 12; ++i) {
        bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) bomb += std::string(k ? ", " : "") + "*a" + std::to_string(i - 1);
        bomb += "]\n";
    }
    auto r = from_yaml<PromptCatalogFile>(bomb);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("repetition limit exceeded"), std::string::npos) << r.error().message();

    std::string deep = "a: " + std::string(200, '[') + std::string(200, ']') + "\n";
    auto d = from_yaml<PromptCatalogFile>(deep);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().message().find("recursion limit exceeded"), std::string::npos) << d.error().message();
}

}  // namespace
}  // namespace orvane::json
