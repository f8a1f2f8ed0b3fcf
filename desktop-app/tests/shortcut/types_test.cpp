/*
 * Pins the JSON forms, normalisation, validation messages, defaults and debug renderings of
 * shortcut actions, mostly as tables of input and exact output. A JSON record becomes an action
 * through shortcut_action_from_wire, which refuses what it cannot read, and
 * validate_shortcut_action then judges that action. Small helpers run one or both stages and turn
 * failures into text, so a table row can hold either outcome. Member order and wording are
 * compared character for character, so a change to either in the types fails here.
 */
#include "shortcut/types.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shortcut/registry.hpp"

namespace orvane::shortcut {
namespace {

using nlohmann::json;

// Malformed text makes nlohmann throw, so a typo in a table ends the test instead of passing for a
// read error. Of a repeated member only the last value is left by the time this returns.
json parse(std::string_view text) { return json::parse(text); }

// T appears only in the return type, so callers have to name it.
template <class T>
Result<T> read_value(std::string_view text) {
    return orvane::json::from_value<T>(parse(text));
}

// Reads a JSON value, writes it back as text; "error: <text>" when reading fails.
template <class T>
std::string round_trip(std::string_view text) {
    // Writing the value back shows what reading did to it: defaults appear, while unknown members
    // and values equal to an unwritten default disappear. For example, a wake_app step with an
    // empty app comes back with timeoutMs 5000.
    auto read = read_value<T>(text);
    if (!read) return "error: " + read.error().message();
    return orvane::json::to_text(*read);
}

// ---- targets

TEST(ShortcutAppTargetCheck, AnyNameButTheUserModelIdCounts) {
    struct Case {
        ShortcutAppTarget app;
        bool passes;
    };
    // One non-blank name out of the bundle id, the two application names and the display name is
    // enough, and a blank one beside it does no harm. The user model id alone does not count,
    // although the reader accepts it.
    const Case cases[] = {
        {{.windows_app_user_model_id = "OpenAI.Codex_2p2nqsd0c76g0!App"}, false},
        {{.windows_exe = "Code.exe", .display_name = "  "}, true},
        {{.display_name = " \t"}, false},
        {{.macos_bundle_id = "com.apple.Safari"}, true},
        {{.macos_app_name = "Finder"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        auto checked = validate_shortcut_app_target(c.app);
        EXPECT_EQ(checked.has_value(), c.passes);
        // The error may be read only when the check failed, so the message is compared inside this
        // branch.
        if (!checked) {
            EXPECT_EQ(checked.error().message(), "Shortcut app step requires an app identity");
        }
    }
}

// The old type polish_template is accepted on reading and becomes voice_input with the same
// template, so it is not written again. Tags are matched exactly: Activate and Focused_Input are
// refused, and so is a focused_input with a leading space.
TEST(ShortcutActionTargetForm, ReadsAndWritesEveryCase) {
    struct Case {
        // Absent and null differ by member. An absent activationTarget means the focused input,
        // but null is refused for lacking a type. A null targetLanguage counts as absent, while a
        // null keyflowId is an error because a string is required. An empty keyflowId is read
        // without complaint; refusing it is left to validation.
        const char* input;
        // The focused input is the default activation target and is left out on writing. The types
        // auto, tui_target and voice_assistant all read as that default, so they vanish from the
        // output as well.
        const char* output;
    };
    // An agent provider is trimmed before the exact check: codex with spaces around it passes,
    // Codex does not. A session id is trimmed too, and a blank or non-string one is dropped
    // without an error. In the array form the tag comes first and lengths count only what follows
    // it, so a lone keyflow tag has length 0 and one with two values has length 2.
    const Case cases[] = {
        {R"({"type": "polish_template", "templateId": "t"})", R"({"type":"voice_input","templateId":"t"})"},
        {R"({"type": "voice_input"})", R"({"type":"voice_input"})"},
        {R"({"type": "keyflow"})", "error: missing field `keyflowId`"},
        {R"({"type": "keyflow", "keyflowId": ""})", R"({"type":"keyflow","keyflowId":""})"},
        {R"({"type": "keyflow", "keyflowId": null})", "error: invalid type: null, expected a string"},
        {R"({"type": "send_key", "shortcut": "A", "extra": 1, "scenario": "x"})",
         R"({"type":"send_key","shortcut":"A"})"},
        {R"({"type": "system_voice_action"})", "error: missing field `scenario`"},
        {R"({"type": "system_voice_action", "scenario": "Translate"})",
         "error: unknown variant `Translate`, expected one of `dictation`, `translate`, `vibe_coding`, "
         "`text_assistant`"},
        {R"({"type": "system_voice_action", "scenario": "translate", "targetLanguage": null})",
         R"({"type":"system_voice_action","scenario":"translate"})"},
        {R"({"type": "system_voice_action", "scenario": {"vibe_coding": {}}})",
         R"({"type":"system_voice_action","scenario":"vibe_coding"})"},
        {R"({"type": "system_voice_action", "scenario": 3})",
         "error: invalid type: integer `3`, expected string or map"},
        {R"({"type": "Activate"})",
         "error: unknown variant `Activate`, expected one of `activate`, `polish_template`, `voice_input`, `keyflow`, "
         "`send_key`, `system_voice_action`, `ask_anything`, `screenshot`"},
        {R"({"type": "activate", "activationTarget": null})", "error: Shortcut activation target requires type"},
        {R"({"type": "activate"})", R"({"type":"activate"})"},
        {R"({"type": "activate", "activationTarget": {"type": "auto", "provider": 1}})", R"({"type":"activate"})"},
        {R"({"type": "activate", "activationTarget": {"type": "tui_target"}})", R"({"type":"activate"})"},
        {R"({"type": "activate", "activationTarget": {"type": "voice_assistant"}})", R"({"type":"activate"})"},
        {R"({"type": "activate", "activationTarget": {"type": " focused_input"}})",
         "error: Unsupported shortcut activation target:  focused_input"},
        {R"({"type": "activate", "activationTarget": {"type": "agent_conversation", "provider": "Claude-Code"}})",
         "error: Agent conversation target requires a supported provider"},
        {R"({"type": "activate", "activationTarget": {"type": "agent_conversation", "provider": " codex ", "sessionId": "  "}})",
         R"({"type":"activate","activationTarget":{"type":"agent_conversation","provider":"codex"}})"},
        {R"({"type": "activate", "activationTarget": {"type": "agent_conversation", "provider": "claude", "sessionId": " s "}})",
         R"({"type":"activate","activationTarget":{"type":"agent_conversation","provider":"claude","sessionId":"s"}})"},
        {R"({"type": "activate", "activationTarget": {"type": "agent_conversation", "provider": "Codex"}})",
         "error: Agent conversation target requires a supported provider"},
        {R"({"type": "activate", "activationTarget": {"type": "agent_conversation"}})",
         "error: Agent conversation target requires a supported provider"},
        {R"({"type": "activate", "activationTarget": {"type": "agent_conversation", "provider": 5}})",
         "error: Agent conversation target requires a supported provider"},
        {R"({"type": "activate", "activationTarget": {"type": "agent_conversation", "provider": "gemini"}})",
         "error: Agent conversation target requires a supported provider"},
        {R"({"type": "activate", "activationTarget": {"type": "Focused_Input"}})",
         "error: Unsupported shortcut activation target: Focused_Input"},
        {R"({"type": "activate", "activationTarget": {"type": 1}})", "error: Shortcut activation target requires type"},
        {R"({"type": "activate", "activationTarget": "focused_input"})",
         "error: Shortcut activation target requires type"},
        {R"({"type": "voice_input", "targetLanguage": 5})", "error: invalid type: integer `5`, expected a string"},
        {R"({"type": "voice_input", "activationTarget": {"type": "agent_conversation", "provider": "codex", "sessionId": 5}})",
         R"({"type":"voice_input","activationTarget":{"type":"agent_conversation","provider":"codex"}})"},
        {R"(["keyflow", "k"])", R"({"type":"keyflow","keyflowId":"k"})"},
        {R"(["keyflow"])",
         "error: invalid length 0, expected struct variant ShortcutActionTarget::Keyflow with 1 element"},
        {R"(["keyflow", "k", "x"])", "error: invalid length 2, expected 1 element in sequence"},
        {R"(["polish_template", "t"])", R"({"type":"voice_input","templateId":"t"})"},
        {R"("voice_input")",
         "error: invalid type: string \"voice_input\", expected internally tagged enum ShortcutActionTarget"},
        {R"(null)", "error: invalid type: null, expected internally tagged enum ShortcutActionTarget"},
        {R"({"templateId": "t"})", "error: missing field `type`"},
        {R"({"type": "ask_anything", "x": 1})", R"({"type":"ask_anything"})"},
        {R"({"type": "screenshot"})", R"({"type":"screenshot"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip<ShortcutActionTarget>(c.input), c.output) << c.input;
}

// The check itself neither trims nor folds case, so callers trim first. It also returns claude
// unchanged; turning that into claude-code is the work of normalisation, which the plain reader
// does not run.
TEST(ShortcutActivationTargetForm, ProviderCheckIsExact) {
    EXPECT_EQ(supported_agent_provider("codex"), "codex");
    EXPECT_EQ(supported_agent_provider("claude"), "claude");
    EXPECT_EQ(supported_agent_provider("claude-code"), "claude-code");
    for (std::string_view other : {"Codex", " codex", "claudecode", ""})
        EXPECT_EQ(supported_agent_provider(other), std::nullopt) << other;
    // A missing provider gives no result, just like an unknown one, so callers need no separate
    // test for it.
    EXPECT_EQ(supported_agent_provider(std::nullopt), std::nullopt);
}

// ---- steps

TEST(ShortcutWorkflowStepForm, DefaultsAndCanonicalWriting) {
    struct Case {
        const char* input;
        // The failure policy has a single value, stop_workflow, and is not written back. An enum
        // can also be given as a map with one key, whose value may be null or an empty object; a
        // second key is refused even when the first is valid.
        const char* output;
    };
    // In the array form a length error gives the position of the first missing field that has no
    // default. For the lone send_system_hotkey tag, app and behavior may be missing at positions 0
    // and 1, so the error names 2, where shortcut belongs. The wake_app row stops after its
    // time-out because the remaining fields have defaults. polish_template is known as a target
    // type but not as a step type.
    const Case cases[] = {
        {R"({"type": "wake_app", "app": {}})", R"({"type":"wake_app","app":{},"timeoutMs":5000})"},
        {R"({"type": "wake_app"})", "error: missing field `app`"},
        {R"({"type": "wake_app", "app": null})", "error: invalid type: null, expected struct ShortcutAppTarget"},
        {R"({"type": "wake_app", "app": {"windowsExe": "a.exe", "other": 1, "displayName": null}, "waitMs": null})",
         R"({"type":"wake_app","app":{"windowsExe":"a.exe"},"timeoutMs":5000})"},
        {R"({"type": "verify_frontmost", "app": {}})",
         R"({"type":"verify_frontmost","app":{},"titleKeywords":[],"timeoutMs":1500})"},
        {R"({"type": "verify_frontmost", "app": {}, "titleKeywords": null})",
         "error: invalid type: null, expected a sequence"},
        {R"({"type": "send_system_hotkey", "shortcut": "Ctrl+Shift+Space"})",
         R"({"type":"send_system_hotkey","shortcut":"Ctrl+Shift+Space","timeoutMs":1000,"waitForTriggerRelease":true,"debounceMs":120})"},
        {R"({"type": "send_system_hotkey", "shortcut": "A", "behavior": {"double_press": null}, "app": null})",
         R"({"type":"send_system_hotkey","behavior":"double_press","shortcut":"A","timeoutMs":1000,"waitForTriggerRelease":true,"debounceMs":120})"},
        {R"({"type": "send_system_hotkey"})", "error: missing field `shortcut`"},
        {R"({"type": "wait"})", "error: missing field `millis`"},
        {R"({"type": "wait", "millis": 0})", R"({"type":"wait","millis":0})"},
        {R"({"type": "run_keyflow", "keyflowId": "k", "failurePolicy": "stop_workflow"})",
         R"({"type":"run_keyflow","keyflowId":"k"})"},
        {R"({"type": "run_keyflow", "keyflowId": "k", "failurePolicy": {"stop_workflow": null}})",
         R"({"type":"run_keyflow","keyflowId":"k"})"},
        {R"({"type": "run_keyflow", "keyflowId": "k", "failurePolicy": {"stop_workflow": {}}})",
         R"({"type":"run_keyflow","keyflowId":"k"})"},
        {R"({"type": "run_keyflow", "keyflowId": "k", "failurePolicy": "continue"})",
         "error: unknown variant `continue`, expected `stop_workflow`"},
        {R"({"type": "run_keyflow", "keyflowId": "k", "failurePolicy": 1})",
         "error: invalid type: integer `1`, expected string or map"},
        {R"({"type": "run_keyflow", "keyflowId": "k", "failurePolicy": {"stop_workflow": null, "x": null}})",
         "error: invalid value: map, expected map with a single key"},
        {R"({"type": "wake_app", "app": {}, "timeoutMs": -1})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"type": "wake_app", "app": {}, "timeoutMs": 1.5})",
         "error: invalid type: floating point `1.5`, expected u64"},
        {R"({"type": "wake_app", "app": {}, "timeoutMs": "5"})", "error: invalid type: string \"5\", expected u64"},
        {R"({"type": "open_url"})",
         "error: unknown variant `open_url`, expected one of `wake_app`, `verify_frontmost`, `send_system_hotkey`, "
         "`wait`, `run_keyflow`, `activate`, `voice_input`, `keyflow`, `send_key`, `system_voice_action`, "
         "`ask_anything`, `screenshot`"},
        {R"({"type": "polish_template"})",
         "error: unknown variant `polish_template`, expected one of `wake_app`, `verify_frontmost`, "
         "`send_system_hotkey`, `wait`, `run_keyflow`, `activate`, `voice_input`, `keyflow`, `send_key`, "
         "`system_voice_action`, `ask_anything`, `screenshot`"},
        {R"({"type": "ask_anything", "templateId": "x"})", R"({"type":"ask_anything"})"},
        {R"({"type": "activate", "activationTarget": {"type": "focused_input"}})", R"({"type":"activate"})"},
        {R"({"type": "voice_input", "activationTarget": {"type": "auto"}})", R"({"type":"voice_input"})"},
        {R"(3)", "error: invalid type: integer `3`, expected internally tagged enum ShortcutWorkflowStep"},
        {R"(["send_system_hotkey"])",
         "error: invalid length 2, expected struct variant ShortcutWorkflowStep::SendSystemHotkey with 7 elements"},
        {R"(["wait"])", "error: invalid length 0, expected struct variant ShortcutWorkflowStep::Wait with 1 element"},
        {R"(["wake_app", {}, 7])", R"({"type":"wake_app","app":{},"timeoutMs":7})"},
        {R"(["wait", 1, 2])", "error: invalid length 2, expected 1 element in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip<ShortcutWorkflowStep>(c.input), c.output) << c.input;
}

// from_text reads the text itself and so still sees both members, which a parsed JSON value no
// longer holds. It refuses them even when the two values are equal, as with millis 1 given twice,
// and the type tag falls under the same rule.
TEST(ShortcutWorkflowStepForm, TextReaderRefusesRepeatedMembers) {
    auto twice = orvane::json::from_text<ShortcutWorkflowStep>(R"({"type": "wait", "millis": 1, "millis": 1})");
    ASSERT_FALSE(twice);
    // Only the start of the message is fixed; whatever the reader adds after the field name may
    // vary.
    EXPECT_TRUE(twice.error().message().starts_with("duplicate field `millis`")) << twice.error().message();
    auto tags = orvane::json::from_text<ShortcutWorkflowStep>(R"({"type": "wait", "type": "wait", "millis": 1})");
    ASSERT_FALSE(tags);
    EXPECT_TRUE(tags.error().message().starts_with("duplicate field `type`")) << tags.error().message();
}

// ---- actions: the wire record

TEST(ShortcutActionWireForm, ObjectAndPositionalForms) {
    // A null target counts as absent, but null steps are an error. A record with neither steps nor
    // a target is refused. With an empty steps list or none, the target becomes the only step and
    // is still written as the target.
    struct Case {
        const char* input;
        // Where a record has several faults, the row fixes which one is reported. A badly typed
        // value comes before a missing member: without an id and with activationMode 5, the error
        // is about the 5. With both id and steps wrong, the id is named. Member names are
        // case-sensitive, so Id leaves id missing.
        const char* output;  // the action written back, or the error
    };
    // The positional form is stricter than the object form: the steps at position 3 may be left
    // out, but the target at position 4 may not, though it may be null. This is why three elements
    // and four elements both report length 4. Two elements report length 2, the position of the
    // activation mode. Six elements report their full count.
    const Case cases[] = {
        {R"({"id": "a", "shortcut": "Ctrl+Shift+Space", "activationMode": "long_press"})",
         "error: Shortcut action must include steps or legacy target"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "steps": null})",
         "error: invalid type: null, expected a sequence"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "target": null})",
         "error: Shortcut action must include steps or legacy target"},
        {R"({"id": "a", "shortcut": "s", "activationMode": {"long_press": null}, "target": {"type": "screenshot"}})",
         R"({"id":"a","shortcut":"s","activationMode":"long_press","steps":[{"type":"screenshot"}],"target":{"type":"screenshot"}})"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "hold"})",
         "error: unknown variant `hold`, expected `long_press` or `short_press`"},
        {R"({"id": "a", "shortcut": "s", "activationMode": {}})",
         "error: invalid value: map, expected map with a single key"},
        {R"({"Id": "a", "shortcut": "s", "activationMode": "long_press"})", "error: missing field `id`"},
        {R"({"shortcut": "s", "activationMode": 5})", "error: invalid type: integer `5`, expected string or map"},
        {R"({"id": 5, "shortcut": "s", "activationMode": "long_press", "steps": 5})",
         "error: invalid type: integer `5`, expected a string"},
        {R"({"id": "a", "activationMode": "long_press"})", "error: missing field `shortcut`"},
        {R"({"id": "a", "shortcut": "s"})", "error: missing field `activationMode`"},
        {R"(["a", "s", "long_press", [], {"type": "keyflow", "keyflowId": "k"}])",
         R"({"id":"a","shortcut":"s","activationMode":"long_press","steps":[{"type":"keyflow","keyflowId":"k"}],"target":{"type":"keyflow","keyflowId":"k"}})"},
        {R"(["a", "s", "long_press", [], null])", "error: Shortcut action must include steps or legacy target"},
        {R"(["a", "s", "long_press", [], null, 1])", "error: invalid length 6, expected fewer elements in array"},
        {R"(["a", "s", "long_press"])", "error: invalid length 4, expected struct ShortcutActionWire with 5 elements"},
        {R"(["a", "s", "long_press", []])",
         "error: invalid length 4, expected struct ShortcutActionWire with 5 elements"},
        {R"(["a", "s"])", "error: invalid length 2, expected struct ShortcutActionWire with 5 elements"},
        {R"("a")", "error: invalid type: string \"a\", expected struct ShortcutActionWire"},
    };
    for (const auto& c : cases) {
        auto action = shortcut_action_from_wire(parse(c.input));
        // An action's text starts with a brace and so cannot be confused with an error text.
        EXPECT_EQ(action ? shortcut_action_to_text(*action) : "error: " + action.error().message(), c.output)
            << c.input;
    }
}

// Here parse has already reduced the two shortcuts to F2, so the reader sees an ordinary record.
// This is the opposite of from_text, which refuses the same kind of repetition.
TEST(ShortcutActionWireForm, RepeatedMemberInSettingsTextKeepsTheLastValue) {
    auto action = shortcut_action_from_wire(parse(
        R"({"id": "a", "shortcut": "F1", "shortcut": "F2", "activationMode": "short_press", "target": {"type": "ask_anything"}})"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->shortcut, "F2");
}

// ---- conversion and normalisation

std::string from_wire_text(std::string_view input) {
    // Goes through the whole conversion, so the written text shows the action after the legacy
    // target was folded in and the fields were normalised.
    auto action = shortcut_action_from_wire(parse(input));
    return action ? shortcut_action_to_text(*action) : "error: " + action.error().message();
}

// A delivery step among the steps decides the target and overrides a target that was sent along:
// voice_input in the steps beats the keyflow target k. If the steps hold no delivery step, the
// sent target is kept but not appended to them, so such an action can be read and yet fail
// validation later.
TEST(ShortcutActionFromWire, LegacyTargetsStepsAndNormalisation) {
    struct Case {
        // Normalisation trims the target language, drops it when blank, trims provider and session
        // id, and turns claude into claude-code. It reaches the steps as well as the target. The
        // action's id, its shortcut and the template id keep their spaces, while a send_key
        // target's shortcut is trimmed to F5.
        const char* input;
        // A keyflow target with a blank id falls back to voice_input. The keyflow step itself
        // stays as it was, so step and target then differ and validation can still report the
        // blank id.
        const char* output;
    };
    // The search for removed bindings runs over the raw JSON, so it also finds one under the
    // unknown member x, which the step reader would have ignored. The tag must match exactly:
    // Agent_binding gets the ordinary unknown-variant error instead. A type that is not a string,
    // such as 7, is passed over.
    const Case cases[] = {
        {R"({"id": "p", "shortcut": "s", "activationMode": "short_press", "target": {"type": "polish_template", "templateId": "t"}})",
         R"({"id":"p","shortcut":"s","activationMode":"short_press","steps":[{"type":"voice_input","templateId":"t"}],"target":{"type":"voice_input","templateId":"t"}})"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "steps": [{"type": "wake_app", "app": {}}, {"type": "voice_input"}], "target": {"type": "keyflow", "keyflowId": "k"}})",
         R"({"id":"a","shortcut":"s","activationMode":"long_press","steps":[{"type":"wake_app","app":{},"timeoutMs":5000},{"type":"voice_input"}],"target":{"type":"voice_input"}})"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "steps": [{"type": "wake_app", "app": {}}], "target": {"type": "send_key", "shortcut": " F5 "}})",
         R"({"id":"a","shortcut":"s","activationMode":"long_press","steps":[{"type":"wake_app","app":{},"timeoutMs":5000}],"target":{"type":"send_key","shortcut":"F5"}})"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "steps": [{"type": "wake_app", "app": {}}]})",
         "error: Shortcut workflow must include a delivery step or legacy target"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "steps": [{"type": "wake_app", "app": {}}], "target": {"type": "keyflow", "keyflowId": "  "}})",
         R"({"id":"a","shortcut":"s","activationMode":"long_press","steps":[{"type":"wake_app","app":{},"timeoutMs":5000}],"target":{"type":"voice_input"}})"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "steps": [{"type": "keyflow", "keyflowId": "  "}]})",
         R"({"id":"a","shortcut":"s","activationMode":"long_press","steps":[{"type":"keyflow","keyflowId":"  "}],"target":{"type":"voice_input"}})"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "steps": [{"type": "system_voice_action", "scenario": "dictation", "targetLanguage": " de ", "activationTarget": {"type": "agent_conversation", "provider": " claude ", "sessionId": " x "}}]})",
         R"({"id":"a","shortcut":"s","activationMode":"long_press","steps":[{"type":"system_voice_action","scenario":"dictation","targetLanguage":"de","activationTarget":{"type":"agent_conversation","provider":"claude-code","sessionId":"x"}}],"target":{"type":"system_voice_action","scenario":"dictation","targetLanguage":"de","activationTarget":{"type":"agent_conversation","provider":"claude-code","sessionId":"x"}}})"},
        {R"({"id": " a ", "shortcut": " s ", "activationMode": "long_press", "target": {"type": "voice_input", "targetLanguage": "  ", "templateId": " t "}})",
         R"({"id":" a ","shortcut":" s ","activationMode":"long_press","steps":[{"type":"voice_input","templateId":" t "}],"target":{"type":"voice_input","templateId":" t "}})"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "steps": [{"type": "wake_app", "app": {}, "x": {"type": "agent_binding"}}]})",
         "error: Shortcut action contains a removed Agent Binding target"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "steps": [{"type": "activate", "activationTarget": {"type": "active_agent_binding"}}]})",
         "error: Shortcut action contains a removed Agent Binding target"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "target": {"type": "Agent_binding"}})",
         "error: unknown variant `Agent_binding`, expected one of `activate`, `polish_template`, `voice_input`, "
         "`keyflow`, "
         "`send_key`, `system_voice_action`, `ask_anything`, `screenshot`"},
        {R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "target": {"type": "ask_anything", "note": {"type": 7}}})",
         R"({"id":"a","shortcut":"s","activationMode":"long_press","steps":[{"type":"ask_anything"}],"target":{"type":"ask_anything"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(from_wire_text(c.input), c.output) << c.input;
}

// Covers a provider built in code, which has not been through the reader's check. Normalising only
// trims it to Claude, since the alias for claude-code is matched with its case.
TEST(ShortcutActionFromWire, ActivationProviderOfClaudeWithCapitalPassesNormalisationButNotValidation) {
    ShortcutActivationTarget target{AgentConversation{" Claude ", std::nullopt}};
    auto normalized = normalize_agent_session_target(target);
    EXPECT_EQ(std::get<AgentConversation>(normalized.value).provider, "Claude");
    // The original target is checked here, not the normalised copy, so the message shows the
    // provider with its spaces.
    EXPECT_EQ(validate_agent_conversation_target(target).error().message(),
              "Unsupported Agent Desktop conversation provider:  Claude ");
    // No session id is allowed, but one that is present must not be blank.
    EXPECT_EQ(
        validate_agent_conversation_target(ShortcutActivationTarget{AgentConversation{"codex", " "}}).error().message(),
        "Exact Agent session id cannot be empty");
    // Validation trims before comparing, so a padded claude with a session id passes without prior
    // normalisation.
    EXPECT_TRUE(validate_agent_conversation_target(ShortcutActivationTarget{AgentConversation{" claude ", "s"}}));
}

// Building from steps has no legacy target to fall back on, so a workflow made of a single wait is
// refused. Otherwise the target is a copy of the delivery step, spaces included.
TEST(ShortcutActionFromSteps, NeedsADeliveryStepAndDoesNotNormalise) {
    auto none =
        shortcut_action_from_steps("x", "", VoiceShortcutActivationMode::short_press, {ShortcutWorkflowStep{Wait{5}}});
    EXPECT_EQ(none.error().message(), "Shortcut workflow must include a delivery step");
    VoiceInput voice;
    voice.target_language = " en ";
    voice.activation_target.value = AgentConversation{" claude ", std::nullopt};
    auto built = shortcut_action_from_steps("x", "", VoiceShortcutActivationMode::short_press,
                                            {ShortcutWorkflowStep{Wait{5}}, ShortcutWorkflowStep{voice}});
    ASSERT_TRUE(built);
    EXPECT_EQ(built->target, ShortcutActionTarget{voice});
    EXPECT_EQ(built->steps.size(), 2u);
    // The flows read the normalised delivery target.
    auto delivery = shortcut_action_delivery_target(*built);
    EXPECT_EQ(std::get<AgentConversation>(std::get<VoiceInput>(delivery.value).activation_target.value).provider,
              "claude-code");
    EXPECT_EQ(std::get<VoiceInput>(delivery.value).target_language, " en ");
}

TEST(ShortcutActionFromWire, NestingDeeperThanTheLimitIsRefusedWithoutRecursion) {
    // 100,000 levels: the search walks with its own stack and stops at the limit.
    std::string text =
        R"({"id": "a", "shortcut": "s", "activationMode": "long_press", "target": {"type": "ask_anything", "deep": )";
    constexpr int kLevels = 100000;
    // The brackets open and close in equal numbers, and the two braces added after them close the
    // target and the record, so the text is valid JSON and only its depth is at fault.
    text.append(kLevels, '[');
    text.append(kLevels, ']');
    text += "}}";
    auto deep = shortcut_action_from_wire(parse(text));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "Shortcut action nests deeper than 64 levels");

    // Levels are counted with the enclosing object: that object, this array and the 62 arrays
    // added below make exactly 64, which is still allowed.
    json within = json::array();
    json* inner = &within;
    // Each array receives a single element, so no later insertion moves the one that the pointer
    // refers to.
    for (int i = 0; i < 62; ++i) inner = &inner->emplace_back(json::array());
    auto limit = contains_removed_agent_binding(json{{"x", within}});
    // Two outcomes are kept apart here: the search succeeded, and its answer is that no removed
    // binding was found.
    ASSERT_TRUE(limit);
    EXPECT_FALSE(*limit);
    // One more array makes 65 levels. The next check then expects a failed search, not a search
    // that answers no.
    inner->emplace_back(json::array());
    EXPECT_FALSE(contains_removed_agent_binding(json{{"x", within}}));
}

TEST(ShortcutActionFromWire, MultiMegabyteActionsAreReadWhole) {
    json action = parse(R"({"id": "big", "shortcut": "s", "activationMode": "long_press"})");
    action["steps"] = json::array();
    // Each step takes about 150 characters, so 20,000 of them come to roughly 3 MB, above the
    // 2,097,152 bytes asserted below.
    for (int i = 0; i < 20000; ++i)
        action["steps"].push_back({{"type", "verify_frontmost"}, {"app", {{"displayName", std::string(100, 'x')}}}});
    // Without a delivery step or a target the record would be refused. This one brings the count
    // to 20,001.
    action["steps"].push_back({{"type", "screenshot"}});
    ASSERT_GT(action.dump().size(), 2u << 20);
    auto read = shortcut_action_from_wire(action);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->steps.size(), 20001u);
    EXPECT_EQ(shortcut_action_to_value(*read)["steps"].size(), 20001u);
}

// ---- validation

std::string validation_text(std::string_view action_json, TriggerKind trigger = TriggerKind::accelerator) {
    auto action = shortcut_action_from_wire(parse(action_json));
    // The prefix keeps a refusal by the reader apart from one by validation. The row with provider
    // Claude needs it, because that action fails before it can be validated.
    if (!action) return "read: " + action.error().message();
    auto valid = validate_shortcut_action(*action, trigger, shortcut_grammar());
    return valid ? "ok" : valid.error().message();
}

std::string with_steps(std::string_view steps, std::string_view id = "a", std::string_view shortcut = "Ctrl+A") {
    // The steps are parsed first so that they are nested as an array; passed as text they would
    // become one JSON string.
    json action = {{"id", id}, {"shortcut", shortcut}, {"activationMode", "long_press"}, {"steps", parse(steps)}};
    // Dumping escapes control characters, so a label such as Ctrl+ followed by 0x1a survives the
    // trip through text. It throws on invalid UTF-8, so labels have to be well formed.
    return action.dump();
}

// The order of checks is part of the contract: the action's id, then its shortcut, then the steps
// from first to last. The number of delivery steps matters only once the steps themselves have
// passed. A step of 30,001 ms followed by a blank keyflow therefore reports the wait.
TEST(ValidateShortcutAction, MessagesAndLimitsInOrder) {
    struct Case {
        std::string action;
        // Both ends of the ranges are fixed. Time-outs run from 1 to 30,000 ms, so 0 and 30,001
        // fail with different messages. Waits and the debounce may be 0, and 30,000 is the largest
        // value they accept.
        const char* result;
    };
    // Appended to most rows as the delivery step, so that the step placed before it is the only
    // possible cause of the error.
    const std::string voice = R"({"type": "voice_input"})";
    // Some fields are trimmed before they are judged: the missing-key message quotes Ctrl+Shift
    // without its outer spaces, and a send_key of shift with spaces around it still counts as
    // modifier-only. A hotkey's app may be absent, but if it is given it needs an identity like
    // any other. The row with a separate send_key target counts 0 delivery steps, because only the
    // steps are counted.
    const Case cases[] = {
        {with_steps("[" + voice + "]", "  "), "Shortcut action id cannot be empty"},
        {with_steps("[" + voice + "]", "a", " "), "Shortcut cannot be empty"},
        {with_steps("[" + voice + "]", "a", "Ctrl+\x1a"), "Shortcut contains an invalid control character"},
        {with_steps("[" + voice + "]", "a", "Ctrl+"), "Invalid shortcut: empty token in Ctrl+"},
        {with_steps("[" + voice + "]", "a", " Ctrl+Shift "), "Invalid shortcut: missing key in Ctrl+Shift"},
        {with_steps("[" + voice + "]"), "ok"},
        {with_steps(R"([{"type": "wake_app", "app": {}}, )" + voice + "]"),
         "Shortcut app step requires an app identity"},
        {with_steps(R"([{"type": "wake_app", "app": {"windowsAppUserModelId": "x", "displayName": " "}}, )" + voice +
                    "]"),
         "Shortcut app step requires an app identity"},
        {with_steps(R"([{"type": "wake_app", "app": {"windowsExe": "a"}, "timeoutMs": 0}, )" + voice + "]"),
         "wake_app timeout must be greater than 0ms"},
        {with_steps(R"([{"type": "wake_app", "app": {"windowsExe": "a"}, "timeoutMs": 30001}, )" + voice + "]"),
         "wake_app timeout must be 30000ms or less"},
        {with_steps(R"([{"type": "wake_app", "app": {"windowsExe": "a"}, "timeoutMs": 30000, "waitMs": 0}, )" + voice +
                    "]"),
         "ok"},
        {with_steps(R"([{"type": "wake_app", "app": {"windowsExe": "a"}, "waitMs": 30001}, )" + voice + "]"),
         "wake_app wait must be 30000ms or less"},
        {with_steps(R"([{"type": "verify_frontmost", "app": {"macosAppName": "a"}, "timeoutMs": 0}, )" + voice + "]"),
         "verify_frontmost timeout must be greater than 0ms"},
        {with_steps(R"([{"type": "verify_frontmost", "app": {"macosAppName": "a"}, "titleKeywords": ["x", " "]}, )" +
                    voice + "]"),
         "verify_frontmost title keywords cannot be empty"},
        {with_steps(R"([{"type": "send_system_hotkey", "app": {}, "shortcut": "A"}, )" + voice + "]"),
         "Shortcut app step requires an app identity"},
        {with_steps(R"([{"type": "send_system_hotkey", "shortcut": " "}, )" + voice + "]"), "Shortcut cannot be empty"},
        {with_steps(R"([{"type": "send_system_hotkey", "shortcut": "A", "timeoutMs": 30001}, )" + voice + "]"),
         "send_system_hotkey timeout must be 30000ms or less"},
        {with_steps(R"([{"type": "send_system_hotkey", "shortcut": "A", "debounceMs": 0}, )" + voice + "]"), "ok"},
        {with_steps(R"([{"type": "send_system_hotkey", "shortcut": "A", "debounceMs": 30001}, )" + voice + "]"),
         "send_system_hotkey debounce must be 30000ms or less"},
        {with_steps(R"([{"type": "wait", "millis": 0}, )" + voice + "]"), "ok"},
        {with_steps(R"([{"type": "wait", "millis": 30001}, )" + voice + "]"), "wait must be 30000ms or less"},
        {with_steps(R"([{"type": "run_keyflow", "keyflowId": " "}, )" + voice + "]"),
         "Ziviz Eva preflight id cannot be empty"},
        {with_steps(R"([{"type": "voice_input", "templateId": " "}])"),
         "Voice input shortcut template id cannot be empty"},
        {with_steps(R"([{"type": "keyflow", "keyflowId": "  "}])"), "Keyflow id cannot be empty"},
        {with_steps(R"([{"type": "send_key", "shortcut": " shift "}])"), "Ordinary key target cannot be modifier-only"},
        {with_steps(R"([{"type": "send_key", "shortcut": "CmdOrCtrl"}])"),
         "Ordinary key target cannot be modifier-only"},
        {with_steps(R"([{"type": "send_key", "shortcut": "Ctrl+A"}])"),
         "Key event must target one key; use multiple key_event steps for combinations"},
        {with_steps(R"([{"type": "send_key", "shortcut": "Enter"}])"), "ok"},
        {with_steps(
             R"([{"type": "activate", "activationTarget": {"type": "agent_conversation", "provider": "Claude"}}])"),
         "read: Agent conversation target requires a supported provider"},
        {with_steps(R"([{"type": "voice_input"}, {"type": "ask_anything"}])"),
         "Shortcut workflow must include exactly one delivery step, found 2"},
        {R"({"id": "a", "shortcut": "Ctrl+A", "activationMode": "long_press", "steps": [{"type": "wake_app", "app": {"windowsExe": "a"}}], "target": {"type": "send_key", "shortcut": "F5"}})",
         "Shortcut workflow must include exactly one delivery step, found 0"},
        // The first failing step ends validation.
        {with_steps(R"([{"type": "wait", "millis": 30001}, {"type": "keyflow", "keyflowId": ""}])"),
         "wait must be 30000ms or less"},
    };
    for (const auto& c : cases) EXPECT_EQ(validation_text(c.action), c.result) << c.action;

    // Built by hand because the reader cannot produce it: it fills empty steps from the target, or
    // refuses the record when there is no target.
    ShortcutAction empty_steps{"a", "Ctrl+A", VoiceShortcutActivationMode::long_press, {}, {}};
    EXPECT_EQ(validate_shortcut_action(empty_steps, TriggerKind::accelerator, shortcut_grammar()).error().message(),
              "Shortcut workflow must include at least one step");
}

// A device label is free text, so the accelerator grammar does not apply: Ctrl+ passes here but is
// an invalid shortcut in the table above. A space inside a label is fine, while a tab is not.
TEST(ValidateShortcutAction, DeviceInputLabels) {
    // The bytes c2 85 are UTF-8 for the control character U+0085. Neither byte is an ASCII
    // control, so the check has to look at decoded characters to refuse it.
    const std::pair<std::string, const char*> cases[] = {
        {"Key 1", "ok"},
        {"  ", "Device input label cannot be empty or contain control characters"},
        {"Key\t1", "Device input label cannot be empty or contain control characters"},
        {"Key\x7f", "Device input label cannot be empty or contain control characters"},
        {"Key\xc2\x85", "Device input label cannot be empty or contain control characters"},
        {"Ctrl+", "ok"},
    };
    for (const auto& [label, result] : cases)
        EXPECT_EQ(
            validation_text(with_steps(R"([{"type": "screenshot"}])", "a", label), TriggerKind::device_input_label),
            result)
            << label;
}

// ---- defaults

TEST(DefaultShortcutActions, VoiceThenPolish) {
    // The mode passed in applies to the voice action alone: short_press goes in, yet the polish
    // action below comes out as long_press.
    auto fresh = default_shortcut_actions("Ctrl+Shift+Space", VoiceShortcutActivationMode::short_press, "Ctrl+Shift+P",
                                          "vibe_coding");
    // Asserted rather than expected, because the following lines index both entries.
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(
        shortcut_action_to_text(fresh[0]),
        R"({"id":"voice-input","shortcut":"Ctrl+Shift+Space","activationMode":"short_press","steps":[{"type":"voice_input"}],"target":{"type":"voice_input"}})");
    // The id is a fixed prefix followed by the template id. The action uses a voice_input step
    // with a template, the same form that a legacy polish_template is read into.
    EXPECT_EQ(
        shortcut_action_to_text(fresh[1]),
        R"({"id":"polish-template-vibe_coding","shortcut":"Ctrl+Shift+P","activationMode":"long_press","steps":[{"type":"voice_input","templateId":"vibe_coding"}],"target":{"type":"voice_input","templateId":"vibe_coding"}})");
    // The defaults have to pass the same validation as actions read from settings.
    for (const auto& action : fresh)
        EXPECT_TRUE(validate_shortcut_action(action, TriggerKind::accelerator, shortcut_grammar()));

    // A blank template id leaves out the polish action, so only the voice action remains.
    EXPECT_EQ(default_shortcut_actions("F8", VoiceShortcutActivationMode::long_press, "F9", " \t").size(), 1u);
    // Blankness is judged on the trimmed text, but the id is used as given, so its spaces show up
    // in both the action id and the step.
    auto spaced = default_shortcut_actions("F8", VoiceShortcutActivationMode::long_press, "F9", " t ");
    ASSERT_EQ(spaced.size(), 2u);
    EXPECT_EQ(spaced[1].id, "polish-template- t ");
    EXPECT_EQ(std::get<VoiceInput>(spaced[1].steps[0].value).template_id, " t ");
}

// ---- renderings

TEST(Renderings, GoldenTexts) {
    // Renderings spell out what the JSON leaves unwritten: empty optionals as None, the default
    // FocusedInput and the failure policy. They use the field names in snake case, not the JSON
    // member names.
    VoiceInput voice;
    voice.target_language = "en";
    EXPECT_EQ(render(ShortcutActionTarget{voice}),
              R"(VoiceInput { template_id: None, target_language: Some("en"), activation_target: FocusedInput })");
    // The session id holds a quote, a backslash and a line break. The expected text is a raw
    // literal, so it contains the escape sequences themselves and the rendering stays on one line.
    EXPECT_EQ(render(ShortcutActivationTarget{AgentConversation{"codex", "a\"b\\c\n"}}),
              R"(AgentConversation { provider: "codex", session_id: Some("a\"b\\c\n") })");
    // A type without fields renders as its bare name, without braces.
    EXPECT_EQ(render(ShortcutWorkflowStep{AskAnything{}}), "AskAnything");
    EXPECT_EQ(render(ShortcutActionTarget{Screenshot{}}), "Screenshot");
    SendSystemHotkey hotkey;
    hotkey.shortcut = "Alt+Tab";
    hotkey.behavior = SystemHotkeyBehavior::double_press;
    // Adjacent literals are joined into one string, so the space at the end of each piece is part
    // of the expected text.
    EXPECT_EQ(render(ShortcutWorkflowStep{hotkey}),
              R"(SendSystemHotkey { app: None, behavior: DoublePress, shortcut: "Alt+Tab", timeout_ms: 1000, )"
              R"(wait_for_trigger_release: true, debounce_ms: 120, failure_policy: StopWorkflow })");
    VerifyFrontmost verify;
    verify.app.windows_exe = "code.exe";
    verify.title_keywords = {"a", "b"};
    EXPECT_EQ(render(ShortcutWorkflowStep{verify}),
              R"(VerifyFrontmost { app: ShortcutAppTarget { macos_bundle_id: None, macos_app_name: None, )"
              R"(windows_exe: Some("code.exe"), windows_app_user_model_id: None, display_name: None }, )"
              R"(title_keywords: ["a", "b"], timeout_ms: 1500, failure_policy: StopWorkflow })");
    EXPECT_EQ(render(ShortcutWorkflowStep{SystemVoiceAction{SystemVoiceActionScenario::vibe_coding, std::nullopt, {}}}),
              "SystemVoiceAction { scenario: VibeCoding, target_language: None, activation_target: FocusedInput }");
    // The empty template id yields the voice action alone, which is why only the first entry is
    // read.
    auto action = default_shortcut_actions("F8", VoiceShortcutActivationMode::short_press, "", "");
    EXPECT_EQ(
        render(action[0]),
        R"(ShortcutAction { id: "voice-input", shortcut: "F8", activation_mode: ShortPress, steps: [VoiceInput { )"
        R"(template_id: None, target_language: None, activation_target: FocusedInput }], target: VoiceInput { )"
        R"(template_id: None, target_language: None, activation_target: FocusedInput } })");
    EXPECT_EQ(render(ShortcutWorkflowStep{Wait{250}}), "Wait { millis: 250 }");
    EXPECT_EQ(render(ShortcutWorkflowStep{RunKeyflow{"k", {}}}),
              R"(RunKeyflow { keyflow_id: "k", failure_policy: StopWorkflow })");
    // The values are given in field order: an app without names, the time-out, the optional wait
    // and the default policy. A wait that is present renders as Some(10).
    EXPECT_EQ(render(ShortcutWorkflowStep{WakeApp{{}, 5000, 10, {}}}),
              "WakeApp { app: ShortcutAppTarget { macos_bundle_id: None, macos_app_name: None, windows_exe: None, "
              "windows_app_user_model_id: None, display_name: None }, timeout_ms: 5000, wait_ms: Some(10), "
              "failure_policy: StopWorkflow }");
    // This text differs from the enumerator's name, unlike NavigateDown below, so it cannot be
    // derived from the name.
    EXPECT_EQ(render(TemporaryShortcutKey::Dismiss), "DismissPetMessageBox");
    EXPECT_EQ(render(TemporaryShortcutKey::NavigateDown), "NavigateDown");
    // The log name matches the JSON spelling long_press, whereas rendering an action writes the
    // mode in the style of ShortPress. A start trigger is logged in that second style.
    EXPECT_EQ(log_name(VoiceShortcutActivationMode::long_press), "long_press");
    EXPECT_EQ(log_name(ShortcutStartTrigger::DoubleTap), "DoubleTap");
}

}  // namespace
}  // namespace orvane::shortcut
