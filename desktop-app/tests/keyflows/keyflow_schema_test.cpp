// The keyflow records in the local API's type schema: each named once, KeyflowStep by reference
// from its own lists, times as numbers; the descriptions pass a JSON Schema checker, and keyflows
// the codec writes validate against them.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/declared_type_check.hpp"
#include "surfaces/procedures.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/json/schema.hpp"
#include "base/json/tree_text.hpp"
#include "fake_keyflow_store.hpp"
#include "keyflows/keyflow_codec.hpp"
#include "keyflows/keyflow_records.hpp"

namespace orvane::keyflows::api {
namespace {

// Checks the schema descriptions as exact text, through python3-jsonschema, and through the types
// that the procedures declare. Each test fills its own registry, so what it finds registered comes
// from its own calls. Names are listed in the order the ordered JSON holds them, which makes
// registration order part of what is compared. The schema checker's answer comes back as one
// string, "ok" or the messages, and the last test gives the same good and bad keyflows to both
// checkers.
std::vector<std::string> keyflow_schema_names(const nlohmann::ordered_json& definitions) {
    std::vector<std::string> names;
    for (const auto& [name, _] : definitions.items()) names.push_back(name);
    return names;
}

TEST(KeyflowSchema, KeyflowRegistersEightNamedTypesAndTheStepOnce) {
    json::SchemaRegistry schemas;
    // The caller gets only a reference; the body goes into definitions(), along with the types it
    // reaches.
    EXPECT_EQ(schemas.schema_of<Keyflow>().dump(), R"({"$ref":"#/components/schemas/Keyflow"})");
    // Keyflow stands first although its fields need the others, and KeyflowStep appears once
    // although its own lists lead back to it.
    EXPECT_EQ(keyflow_schema_names(schemas.definitions()),
              (std::vector<std::string>{"Keyflow", "KeyflowStep", "KeyflowShortcutAppTarget", "SystemHotkeyBehavior",
                                        "KeyflowKeyEvent", "KeyflowTypeTextVoicePreflight", "KeyflowMouseButton",
                                        "KeyflowMouseAxis"}));
    // Comparing the whole text shows that asking again neither adds a definition nor changes or
    // reorders one.
    const auto before = schemas.definitions().dump();
    schemas.schema_of<KeyflowStep>();
    schemas.schema_of<Keyflow>();
    EXPECT_EQ(schemas.definitions().dump(), before);

    const auto& step = schemas.definitions()["KeyflowStep"];
    // Fatal on a mismatch, because the lines below index the alternatives up to 16.
    ASSERT_EQ(step["oneOf"].size(), 17u);
    EXPECT_EQ(step["discriminator"]["propertyName"], "type");
    // The alternatives are reached by position, so adding or moving a step kind shifts these
    // numbers. The check of "const" on the next line shows whether the right one was picked.
    const auto& repeat = step["oneOf"][15];
    EXPECT_EQ(repeat["properties"]["type"]["const"], "repeat");
    // The nested list has to be a reference: written out in place, a step that contains steps
    // would never end.
    EXPECT_EQ(repeat["properties"]["steps"].dump(),
              R"({"type":"array","items":{"$ref":"#/components/schemas/KeyflowStep"}})");
    // The bounds come from the integer type alone. That a repeat count must lie between 2 and 20
    // is left to validate_keyflow, so a count of 0 fits this schema.
    EXPECT_EQ(repeat["properties"]["count"].dump(), R"({"type":"integer","format":"uint8","minimum":0})");
    const auto& if_frontmost = step["oneOf"][16];
    // elseSteps may be left out or be null, while thenSteps has to be there even when it is empty.
    EXPECT_EQ(if_frontmost["required"].dump(), R"(["type","app","thenSteps"])");
    EXPECT_EQ(if_frontmost["properties"]["elseSteps"].dump(),
              R"({"type":["array","null"],"items":{"$ref":"#/components/schemas/KeyflowStep"}})");
    // An optional time also admits null; a required one, such as the wait's millis below, is a
    // plain number.
    EXPECT_EQ(step["oneOf"][0]["properties"]["timeoutMs"].dump(), R"({"type":["number","null"],"format":"double"})");
    EXPECT_EQ(step["oneOf"][5]["properties"]["millis"].dump(), R"({"type":"number","format":"double"})");
    // A kind without fields of its own still has to carry its type, which is what tells the
    // alternatives apart.
    EXPECT_EQ(step["oneOf"][12].dump(),
              R"({"type":"object","properties":{"type":{"type":"string","const":"screenshot"}},"required":["type"]})");
    const auto& keyflow = schemas.definitions()["Keyflow"];
    // logoId is not in the list, so a keyflow without a logo is valid.
    EXPECT_EQ(keyflow["required"].dump(), R"(["id","name","description","steps","createdAtMs","updatedAtMs"])");
    EXPECT_EQ(keyflow["properties"]["createdAtMs"].dump(), R"({"type":"number","format":"double"})");
    EXPECT_EQ(schemas.definitions()["SystemHotkeyBehavior"].dump(),
              R"({"type":"string","enum":["single_press","double_press"]})");
}

TEST(KeyflowSchema, TheInputsReferToTheStepAndOnlyLogoIdIsOptional) {
    json::SchemaRegistry schemas;
    register_keyflow_schemas(schemas);
    // Twelve are the eight names that Keyflow brings and four more, among them the three inputs
    // looked at below.
    EXPECT_EQ(schemas.definitions().size(), 12u);
    const auto& create = schemas.definitions()["CreateKeyflowInput"];
    EXPECT_EQ(create["required"].dump(), R"(["name","description","steps"])");
    // Not required and nullable as well: a client may leave the logo out or send null.
    EXPECT_EQ(create["properties"]["logoId"].dump(), R"({"type":["string","null"]})");
    EXPECT_EQ(create["properties"]["steps"]["items"].dump(), R"({"$ref":"#/components/schemas/KeyflowStep"})");
    EXPECT_EQ(schemas.definitions()["DeleteKeyflowInput"]["required"].dump(), R"(["keyflowId"])");
    // An update needs the name, description and steps each time, so a client sends the whole
    // keyflow and not just what changed.
    EXPECT_EQ(schemas.definitions()["UpdateKeyflowInput"]["required"].dump(),
              R"(["keyflowId","name","description","steps"])");
}

// Writes the schema and the samples to a folder and lets python3-jsonschema judge them; prints
// "ok" or what failed.
std::string keyflow_schema_verdict(const nlohmann::ordered_json& definitions, const nlohmann::json& samples) {
    // The process id keeps test processes that run at the same time apart. A second call in one
    // process uses the same folder and writes both files anew.
    const auto dir = std::filesystem::temp_directory_path() / ("keyflow-schema-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The definitions are put under components/schemas because their references point there from
    // the document's root. The unnamed stream closes at the end of the statement, so the file is
    // complete before python3 opens it.
    std::ofstream(dir / "schema.json") << nlohmann::ordered_json{{"components", {{"schemas", definitions}}}}.dump();
    std::ofstream(dir / "samples.json") << json::dump_tree(samples);
    // Each definition is checked by itself as well as the root, since the meta-schema does not
    // look below "components". For each kind, the script joins a reference to the root document,
    // so that nested references still resolve. The newline added at the end is why a good result
    // reads "ok\n".
    return testing_support::python3_check_in(dir, R"(import json, sys
from jsonschema import Draft202012Validator
root = json.load(open(sys.argv[1] + "/schema.json"))
Draft202012Validator.check_schema(root)
for name, schema in root["components"]["schemas"].items():
    Draft202012Validator.check_schema(schema)
samples = json.load(open(sys.argv[1] + "/samples.json"))
failures = []
for kind, instances in samples.items():
    validator = Draft202012Validator(dict(root, **{"$ref": "#/components/schemas/" + kind}))
    for instance in instances:
        for error in validator.iter_errors(instance):
            failures.append(kind + ": " + error.message)
print("ok" if not failures else "\n".join(failures))
)") + "\n";
}

TEST(KeyflowSchema, PassesTheSchemaCheckerAndTheCodecsOutputValidates) {
    json::SchemaRegistry schemas;
    register_keyflow_schemas(schemas);

    // Example keyflows in the local API form, and the answers the codec makes of stored ones.
    nlohmann::json keyflows = nlohmann::json::array();
    // Uses all seventeen step kinds. The schema judges shape only: the empty app and the repeat
    // nested inside another would be refused by validate_keyflow but have to pass here.
    keyflows.push_back(json::parse_tree(
        R"({"id":"keyflow-1","name":"Screenshot to chat","description":"","logoId":"lucide:scan-line",
            "steps":[{"type":"wake_app","app":{"windowsExe":"chat.exe"},"timeoutMs":3000},
                     {"type":"verify_frontmost","app":{"displayName":"Chat"},"titleKeywords":["Chat"]},
                     {"type":"send_system_hotkey","shortcut":"Ctrl+Shift+Space","behavior":"double_press"},
                     {"type":"key_event","key":"Shift","event":"down"},{"type":"key_event","key":"Shift","event":"up"},
                     {"type":"ensure_input_method","inputSourceId":"com.apple.keylayout.ABC"},
                     {"type":"wait","millis":250},{"type":"comment","text":"note"},
                     {"type":"type_text","text":"{{date}}","voicePreflight":"skip"},
                     {"type":"delivery_text_prefix","text":"> "},{"type":"delivery_text_suffix","text":"."},
                     {"type":"open_url","url":"https://example.com"},{"type":"clipboard_text","text":"x"},
                     {"type":"screenshot"},{"type":"mouse_click","button":"right","clicks":2},
                     {"type":"mouse_scroll","axis":"horizontal","amount":-3},
                     {"type":"repeat","count":3,"steps":[{"type":"if_frontmost","app":{},"thenSteps":[{"type":"wait","millis":1}],
                      "elseSteps":[{"type":"repeat","count":2,"steps":[{"type":"screenshot"}]}]}]}],
            "createdAtMs":1766140000000,"updatedAtMs":1766140000000})"));
    // The built-in keyflows go through the codec and back to JSON, so its real output is judged
    // along with the handwritten sample.
    auto answers = convert_stored_keyflows(testing::FakeKeyflowStore::builtins());
    ASSERT_TRUE(answers) << answers.error().message();
    for (const auto& answer : *answers) keyflows.push_back(json::to_value(answer));
    nlohmann::json bad = nlohmann::json::array();
    bad.push_back(
        json::parse_tree(R"({"id":"a","name":"b","steps":[{"type":"wait"}],"createdAtMs":0,"updatedAtMs":0})"));
    // Grouped by definition name, which the script uses to pick the schema. The empty step list is
    // valid by shape, though validate_keyflow asks for at least one step.
    const nlohmann::json samples = {
        {"Keyflow", keyflows},
        {"CreateKeyflowInput", {json::parse_tree(R"({"name":"n","description":"","logoId":null,"steps":[]})")}},
    };
    EXPECT_EQ(keyflow_schema_verdict(schemas.definitions(), samples), "ok\n");
    // The checker does judge: a keyflow without "description" and a wait without "millis" fail.
    const std::string verdict = keyflow_schema_verdict(schemas.definitions(), {{"Keyflow", bad}});
    EXPECT_NE(verdict.find("Keyflow: 'description' is a required property"), std::string::npos) << verdict;

    // The procedures' declared types carry the same descriptions, with no store behind them: the
    // list's holder reaches the steps, and the same keyflows validate against it.
    surfaces::ProcedureRouter router;
    router.describe("keyflows", keyflow_procedure_types());
    const auto& listed = *router.find("keyflows.list")->output_type;
    EXPECT_EQ(listed.shape(), surfaces::DeclaredTypeShape::list_of_named);
    // The element type comes first in the collection; the search below finds the step type, which
    // is reached only through it.
    EXPECT_EQ(listed.collection().front(), "Keyflow");
    EXPECT_NE(std::find(listed.collection().begin(), listed.collection().end(), "KeyflowStep"),
              listed.collection().end());
    // The type describes a list, so the array as a whole is one sample here, whereas above each
    // keyflow was judged alone. This verdict has no newline at its end.
    EXPECT_EQ(testing_support::declared_type_verdict(listed, {keyflows}), "ok");
    EXPECT_NE(testing_support::declared_type_verdict(listed, {bad}), "ok");
    EXPECT_EQ(testing_support::declared_type_verdict(*router.find("keyflows.delete")->input_type,
                                                     {json::parse_tree(R"({"keyflowId":"k"})")}),
              "ok");
    // A null output type is how a procedure without a declared result appears.
    EXPECT_EQ(router.find("keyflows.delete")->output_type, nullptr);
}

}  // namespace
}  // namespace orvane::keyflows::api
