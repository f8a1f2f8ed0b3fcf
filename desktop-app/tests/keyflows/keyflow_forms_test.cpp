// Keyflow steps and keyflows in both families (the local API's and the store's): where the tag may
// stand, the kinds' fields with their defaults, nulls and positional forms, the exact error texts,
// what each writer leaves out, and the round trip between the families.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "base/json/procedure_input.hpp"
#include "base/json/tree_text.hpp"
#include "keyflows/keyflow_forms.hpp"
#include "keyflows/keyflow_codec.hpp"
#include "keyflows/keyflow_records.hpp"

namespace orvane::keyflows::api {
namespace {

using StoredStep = keyflows::KeyflowStep;
using StoredKeyflow = keyflows::Keyflow;

// What a value read from `text` (parsed into a value tree) as T writes back, or "error: <text>".
template <class T>
std::string keyflow_read_outcome(std::string_view text, const json::ReadOptions& options) {
    // The text goes through a value tree first, so the reader under test never sees positions in
    // the text. That is why the error texts expected from this helper carry no line or column.
    auto read = json::from_value<T>(json::parse_tree(text), options);
    if (!read) return "error: " + read.error().message();
    // Comparing the written form checks reader and writer in one step: key order, members left out
    // and defaults filled in all show up in the string.
    return json::to_text(*read);
}

// The local API family. With its record and options a null optional member counts as absent, and
// no default is filled in, so a member that was not given is not written either.
std::string api_step_outcome(std::string_view text) {
    return keyflow_read_outcome<KeyflowStep>(text, json::procedure_form_options);
}
// The stored family. Its members with defaults are plain values, so a missing one is filled in,
// while a null is refused by the member's own type: a null `timeoutMs` gives "expected u64".
std::string stored_step_outcome(std::string_view text) {
    return keyflow_read_outcome<StoredStep>(text, keyflows::kStoredKeyflowReadOptions);
}

// The order matters beyond the message. A nested step may give its tag as an index into this list,
// counted from zero: 0 is `wake_app`, 5 is `wait`, 12 is `screenshot`, 15 is `repeat` and 16 is
// `if_frontmost`. Index 17 is the first one out of range. Moving or inserting a tag would change
// what the index rows mean.
const std::string kAllSeventeenTags =
    "one of `wake_app`, `verify_frontmost`, `send_system_hotkey`, `key_event`, `ensure_input_method`, `wait`, "
    "`comment`, `type_text`, `delivery_text_prefix`, `delivery_text_suffix`, `open_url`, `clipboard_text`, "
    "`screenshot`, `mouse_click`, `mouse_scroll`, `repeat`, `if_frontmost`";

// One input with two expected outcomes, since the families agree on the tag rules and most value
// errors but differ in defaults, in nulls and in the name of the application target record.
struct KeyflowStepCase {
    std::string input;
    std::string api;     // the local API step record's outcome
    std::string stored;  // the stored step record's outcome ("same" when equal to `api`)
};

// Every case is read from a value tree in both families.
TEST(KeyflowStepReading, TagsKindsDefaultsAndErrorsInBothFamilies) {
    // Lengths in the array errors count the elements after the tag and stop at the first member
    // that cannot be left out. `["if_frontmost", {}]` reports length 3: `app` is given,
    // `titleKeywords` and `timeoutMs` may be missing, and `thenSteps` at position 3 is required.
    // For `["send_system_hotkey", null, null]` the API accepts both nulls and reports length 2
    // because `shortcut` is missing, while the stored record already refuses the null `behavior`.
    // Surplus elements are reported only after the known ones were read, so `["wait", "x", 2]`
    // complains about "x" and not about the length.
    const std::vector<KeyflowStepCase> cases = {
        // the tag: anywhere in the object, first in the array
        {R"({"millis": 250, "type": "wait"})", R"({"type":"wait","millis":250})", "same"},
        {R"(["wait", 250])", R"({"type":"wait","millis":250})", "same"},
        {R"(["screenshot"])", R"({"type":"screenshot"})", "same"},
        {R"([])", "error: missing field `type`", "same"},
        {R"({"millis": 1})", "error: missing field `type`", "same"},
        {R"({"type": "Wait", "millis": 1})", "error: unknown variant `Wait`, expected " + kAllSeventeenTags, "same"},
        {R"("wait")", R"(error: invalid type: string "wait", expected internally tagged enum KeyflowStep)", "same"},
        {R"(5)", "error: invalid type: integer `5`, expected internally tagged enum KeyflowStep", "same"},
        {R"(null)", "error: invalid type: null, expected internally tagged enum KeyflowStep", "same"},
        // index tags: only for nested steps
        {R"({"type": 5, "millis": 1})", "error: invalid type: integer `5`, expected variant identifier", "same"},
        {R"([5, 1])", "error: invalid type: integer `5`, expected variant identifier", "same"},
        {R"({"type": "repeat", "count": 2, "steps": [{"type": 5, "millis": 1}, [12], {"type": 0, "app": {}}]})",
         R"({"type":"repeat","count":2,"steps":[{"type":"wait","millis":1},{"type":"screenshot"},)"
         R"({"type":"wake_app","app":{}}]})",
         R"({"type":"repeat","count":2,"steps":[{"type":"wait","millis":1},{"type":"screenshot"},)"
         R"({"type":"wake_app","app":{},"timeoutMs":5000}]})"},
        {R"({"type": "repeat", "count": 2, "steps": [{"type": 16, "app": {}, "thenSteps": [[15, 3, []]]}]})",
         R"({"type":"repeat","count":2,"steps":[{"type":"if_frontmost","app":{},"thenSteps":[)"
         R"({"type":"repeat","count":3,"steps":[]}]}]})",
         R"({"type":"repeat","count":2,"steps":[{"type":"if_frontmost","app":{},"titleKeywords":[],"timeoutMs":250,)"
         R"("thenSteps":[{"type":"repeat","count":3,"steps":[]}],"elseSteps":[]}]})"},
        {R"({"type": "repeat", "count": 2, "steps": [{"type": 17}]})",
         "error: invalid value: integer `17`, expected variant index 0 <= i < 17", "same"},
        {R"({"type": "repeat", "count": 2, "steps": [{"type": -1}]})",
         "error: invalid type: integer `-1`, expected variant identifier", "same"},
        {R"({"type": "repeat", "count": 2, "steps": [{"type": 1.5}]})",
         "error: invalid type: floating point `1.5`, expected variant identifier", "same"},
        {R"({"type": "repeat", "count": 2, "steps": [{"type": null}]})",
         "error: invalid type: null, expected variant identifier", "same"},
        // the screenshot has no fields: what else it is given is ignored
        {R"({"type": "screenshot", "region": {"x": 1}})", R"({"type":"screenshot"})", "same"},
        {R"(["screenshot", 1])", R"({"type":"screenshot"})", "same"},
        {R"(["screenshot", {"app": {}}, [], null])", R"({"type":"screenshot"})", "same"},
        {R"({"type": "repeat", "count": 1, "steps": [[12, "x"]]})",
         R"({"type":"repeat","count":1,"steps":[{"type":"screenshot"}]})", "same"},
        // defaults of the stored record, none in the local API record
        {R"({"type": "send_system_hotkey", "shortcut": "Ctrl+Shift+Cmd+4"})",
         R"({"type":"send_system_hotkey","shortcut":"Ctrl+Shift+Cmd+4"})",
         R"({"type":"send_system_hotkey","shortcut":"Ctrl+Shift+Cmd+4","timeoutMs":1000,"waitForTriggerRelease":true,)"
         R"("debounceMs":120})"},
        {R"({"type": "send_system_hotkey", "shortcut": "A", "timeoutMs": null})",
         R"({"type":"send_system_hotkey","shortcut":"A"})", "error: invalid type: null, expected u64"},
        {R"({"type": "send_system_hotkey", "shortcut": "A", "behavior": "double_press", "app": {"windowsExe": "x"}})",
         R"({"type":"send_system_hotkey","app":{"windowsExe":"x"},"behavior":"double_press","shortcut":"A"})",
         R"({"type":"send_system_hotkey","app":{"windowsExe":"x"},"behavior":"double_press","shortcut":"A",)"
         R"("timeoutMs":1000,"waitForTriggerRelease":true,"debounceMs":120})"},
        {R"({"type": "send_system_hotkey", "shortcut": "A", "behavior": "single_press"})",
         R"({"type":"send_system_hotkey","behavior":"single_press","shortcut":"A"})",
         R"({"type":"send_system_hotkey","shortcut":"A","timeoutMs":1000,"waitForTriggerRelease":true,"debounceMs":120})"},
        {R"({"type": "wake_app", "app": {"windowsExe": "a.exe"}})",
         R"({"type":"wake_app","app":{"windowsExe":"a.exe"}})",
         R"({"type":"wake_app","app":{"windowsExe":"a.exe"},"timeoutMs":5000})"},
        {R"({"type": "wake_app", "app": {}, "waitMs": null})", R"({"type":"wake_app","app":{}})",
         R"({"type":"wake_app","app":{},"timeoutMs":5000})"},
        {R"({"type": "verify_frontmost", "app": {}})", R"({"type":"verify_frontmost","app":{}})",
         R"({"type":"verify_frontmost","app":{},"titleKeywords":[],"timeoutMs":1500})"},
        {R"({"type": "ensure_input_method", "inputSourceId": "ime"})",
         R"({"type":"ensure_input_method","inputSourceId":"ime"})",
         R"({"type":"ensure_input_method","inputSourceId":"ime","timeoutMs":2000})"},
        {R"({"type": "type_text", "text": "hi"})", R"({"type":"type_text","text":"hi"})", "same"},
        {R"({"type": "type_text", "text": "hi", "voicePreflight": "type_immediately"})",
         R"({"type":"type_text","text":"hi","voicePreflight":"type_immediately"})",
         R"({"type":"type_text","text":"hi"})"},
        {R"({"type": "type_text", "text": "hi", "voicePreflight": "skip"})",
         R"({"type":"type_text","text":"hi","voicePreflight":"skip"})", "same"},
        {R"({"type": "if_frontmost", "app": {}, "thenSteps": []})",
         R"({"type":"if_frontmost","app":{},"thenSteps":[]})",
         R"({"type":"if_frontmost","app":{},"titleKeywords":[],"timeoutMs":250,"thenSteps":[],"elseSteps":[]})"},
        // value kinds
        {R"({"type": "wait", "millis": -1})", "error: invalid value: integer `-1`, expected u64", "same"},
        {R"({"type": "wait", "millis": 1.5})", "error: invalid type: floating point `1.5`, expected u64", "same"},
        {R"({"type": "wait", "millis": 1e16})", "error: invalid type: floating point `1e+16`, expected u64",
         "error: invalid type: floating point `1e16`, expected u64"},
        {R"({"type": "wait", "millis": "5"})", R"(error: invalid type: string "5", expected u64)", "same"},
        {R"({"type": "wait", "millis": 18446744073709551615})", R"({"type":"wait","millis":18446744073709551615})",
         "same"},
        {R"({"type": "repeat", "count": 256, "steps": []})", "error: invalid value: integer `256`, expected u8",
         "same"},
        {R"({"type": "repeat", "count": 0, "steps": []})", R"({"type":"repeat","count":0,"steps":[]})", "same"},
        {R"({"type": "repeat", "count": 2, "steps": {}})", "error: invalid type: map, expected a sequence", "same"},
        {R"({"type": "mouse_scroll", "axis": "vertical", "amount": -2147483648})",
         R"({"type":"mouse_scroll","axis":"vertical","amount":-2147483648})", "same"},
        {R"({"type": "mouse_scroll", "axis": "vertical", "amount": 2147483648})",
         "error: invalid value: integer `2147483648`, expected i32", "same"},
        {R"({"type": "mouse_scroll", "axis": "vertical", "amount": true})",
         "error: invalid type: boolean `true`, expected i32", "same"},
        {R"({"type": "comment", "text": 1})", "error: invalid type: integer `1`, expected a string", "same"},
        {R"({"type": "verify_frontmost", "app": {}, "titleKeywords": ["a", 1]})",
         "error: invalid type: integer `1`, expected a string", "same"},
        {R"({"type": "send_system_hotkey", "shortcut": "A", "waitForTriggerRelease": 1})",
         "error: invalid type: integer `1`, expected a boolean", "same"},
        // value sets
        {R"({"type": "mouse_click", "button": "Left", "clicks": 1})",
         "error: unknown variant `Left`, expected one of `left`, `middle`, `right`", "same"},
        {R"({"type": "mouse_scroll", "axis": "diagonal", "amount": 1})",
         "error: unknown variant `diagonal`, expected `vertical` or `horizontal`", "same"},
        {R"({"type": "key_event", "key": "a", "event": "press"})",
         "error: unknown variant `press`, expected one of `tap`, `down`, `up`", "same"},
        {R"({"type": "key_event", "key": "a", "event": ""})",
         "error: unknown variant ``, expected one of `tap`, `down`, `up`", "same"},
        {R"({"type": "send_system_hotkey", "shortcut": "A", "behavior": "DOUBLE_PRESS"})",
         "error: unknown variant `DOUBLE_PRESS`, expected `single_press` or `double_press`", "same"},
        {R"({"type": "type_text", "text": "a", "voicePreflight": "later"})",
         "error: unknown variant `later`, expected `type_immediately` or `skip`", "same"},
        {R"({"type": "mouse_click", "button": {"left": null}, "clicks": 1})",
         R"({"type":"mouse_click","button":"left","clicks":1})", "same"},
        {R"({"type": "mouse_click", "button": {"left": {}}, "clicks": 1})",
         R"({"type":"mouse_click","button":"left","clicks":1})", "same"},
        {R"({"type": "mouse_scroll", "axis": {"horizontal": null}, "amount": 3})",
         R"({"type":"mouse_scroll","axis":"horizontal","amount":3})", "same"},
        {R"({"type": "mouse_click", "button": {"left": 1}, "clicks": 1})",
         "error: invalid type: integer `1`, expected unit", "same"},
        {R"({"type": "mouse_click", "button": {"left": []}, "clicks": 1})",
         "error: invalid type: sequence, expected unit", "same"},
        {R"({"type": "mouse_click", "button": {}, "clicks": 1})",
         "error: invalid value: map, expected map with a single key", "same"},
        {R"({"type": "mouse_click", "button": {"nope": null, "zzz": 1}, "clicks": 1})",
         "error: invalid value: map, expected map with a single key", "same"},
        {R"({"type": "mouse_click", "button": null, "clicks": 1})", "error: invalid type: null, expected string or map",
         "same"},
        {R"({"type": "mouse_click", "button": 2, "clicks": 1})",
         "error: invalid type: integer `2`, expected string or map", "same"},
        {R"({"type": "mouse_click", "button": ["left"], "clicks": 1})",
         "error: invalid type: sequence, expected string or map", "same"},
        {R"({"type": "send_system_hotkey", "shortcut": "A", "behavior": null})",
         R"({"type":"send_system_hotkey","shortcut":"A"})", "error: invalid type: null, expected string or map"},
        // application targets
        {R"({"type": "wake_app", "app": null})", "error: invalid type: null, expected struct KeyflowShortcutAppTarget",
         "error: invalid type: null, expected struct ShortcutAppTarget"},
        {R"({"type": "wake_app", "app": "code"})",
         R"(error: invalid type: string "code", expected struct KeyflowShortcutAppTarget)",
         R"(error: invalid type: string "code", expected struct ShortcutAppTarget)"},
        {R"({"type": "wake_app", "app": ["b", null, "c.exe"]})",
         R"({"type":"wake_app","app":{"macosBundleId":"b","windowsExe":"c.exe"}})",
         R"({"type":"wake_app","app":{"macosBundleId":"b","windowsExe":"c.exe"},"timeoutMs":5000})"},
        {R"({"type": "wake_app", "app": ["a", "b", "c", "d", "e", "f"]})",
         "error: invalid length 6, expected 5 elements in sequence", "same"},
        {R"({"type": "wake_app", "app": {"displayName": null, "other": [1], "windowsExe": "x"}})",
         R"({"type":"wake_app","app":{"windowsExe":"x"}})",
         R"({"type":"wake_app","app":{"windowsExe":"x"},"timeoutMs":5000})"},
        {R"({"type": "wake_app", "app": {"windowsExe": 3}})", "error: invalid type: integer `3`, expected a string",
         "same"},
        {R"({"type": "send_system_hotkey", "shortcut": "A", "app": null})",
         R"({"type":"send_system_hotkey","shortcut":"A"})",
         R"({"type":"send_system_hotkey","shortcut":"A","timeoutMs":1000,"waitForTriggerRelease":true,"debounceMs":120})"},
        // skipped and missing members
        {R"({"type": "comment", "text": "x", "note": {"any": [1, 2]}})", R"({"type":"comment","text":"x"})", "same"},
        {R"({"type": "open_url", "URL": "https://a"})", "error: missing field `url`", "same"},
        {R"({"type": "mouse_click"})", "error: missing field `button`", "same"},
        {R"({"type": "if_frontmost", "app": {}, "thenSteps": [{"type": "wait"}]})", "error: missing field `millis`",
         "same"},
        {R"({"type": "repeat", "count": 2, "steps": [{"type": "comment", "text": "a"}, {"type": "nope"}]})",
         "error: unknown variant `nope`, expected " + kAllSeventeenTags, "same"},
        // short arrays
        {R"(["wait"])", "error: invalid length 0, expected struct variant KeyflowStep::Wait with 1 element", "same"},
        {R"(["wake_app"])", "error: invalid length 0, expected struct variant KeyflowStep::WakeApp with 3 elements",
         "same"},
        {R"(["wake_app", {}])", R"({"type":"wake_app","app":{}})", R"({"type":"wake_app","app":{},"timeoutMs":5000})"},
        {R"(["key_event", "a"])",
         "error: invalid length 1, expected struct variant KeyflowStep::KeyEvent with 2 elements", "same"},
        {R"(["send_system_hotkey", null, null])",
         "error: invalid length 2, expected struct variant KeyflowStep::SendSystemHotkey with 6 elements",
         "error: invalid type: null, expected string or map"},
        {R"(["send_system_hotkey", {}, "double_press"])",
         "error: invalid length 2, expected struct variant KeyflowStep::SendSystemHotkey with 6 elements", "same"},
        {R"(["if_frontmost", {}])",
         "error: invalid length 3, expected struct variant KeyflowStep::IfFrontmost with 5 elements", "same"},
        {R"(["if_frontmost", {}, null, null, []])", R"({"type":"if_frontmost","app":{},"thenSteps":[]})",
         "error: invalid type: null, expected a sequence"},
        {R"(["ensure_input_method", "x"])", R"({"type":"ensure_input_method","inputSourceId":"x"})",
         R"({"type":"ensure_input_method","inputSourceId":"x","timeoutMs":2000})"},
        {R"(["type_text", "t"])", R"({"type":"type_text","text":"t"})", "same"},
        // surplus elements
        {R"(["wait", 1, 2])", "error: invalid length 2, expected 1 element in sequence", "same"},
        {R"(["send_system_hotkey", {}, "single_press", "x", 1, true, 2, 3])",
         "error: invalid length 7, expected 6 elements in sequence", "same"},
        {R"(["wait", "x", 2])", R"(error: invalid type: string "x", expected u64)", "same"},
    };
    // No row stops the loop. Each failure prints its input, which is the only way to tell the rows
    // apart.
    for (const auto& c : cases) {
        EXPECT_EQ(api_step_outcome(c.input), c.api) << c.input;
        // "same" is replaced by the API outcome before comparing, so an edit to a row's `api` text
        // also changes what is expected of the stored family.
        EXPECT_EQ(stored_step_outcome(c.input), c.stored == "same" ? c.api : c.stored) << c.input;
    }
}

// Here the steps are members of a whole procedure input. The step rules must hold unchanged when
// the reading starts from the outer record.
TEST(KeyflowStepReading, TheProcedureInputReaderReadsStepsAsTheValueReaderDoes) {
    // The first bad step in list order decides the error. In the second row the integer 1 is
    // reported and the unknown tag after it is never reached, and in the third the missing `text`
    // hides the tag `Bad`. The last row shows that a step directly in the input's list is not a
    // nested one: the index tag 5, accepted inside a `repeat`, is refused here.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"name": "n", "steps": [{"millis": 1, "type": "wait"}]})",
         R"({"name":"n","steps":[{"type":"wait","millis":1}]})"},
        {R"({"name": "n", "steps": [1, {"type": "nope"}, {"type": "wait", "millis": 1}]})",
         "error: invalid type: integer `1`, expected internally tagged enum KeyflowStep"},
        {R"({"name": "n", "steps": [{"type": "wait", "millis": 1}, {"type": "comment"}, {"type": "Bad"}]})",
         "error: missing field `text`"},
        {R"({"name": "n", "steps": [{"type": 5, "millis": 1}]})",
         "error: invalid type: integer `5`, expected variant identifier"},
    };
    for (const auto& [input, expected] : cases) {
        // This reader's error holds its text in a plain `message` member, unlike the value
        // reader's `message()` call, so the shared outcome helper does not fit here.
        auto decoded = json::decode_procedure_input<ValidateKeyflowInput>(json::parse_tree(input));
        EXPECT_EQ(decoded ? json::to_text(*decoded) : "error: " + decoded.error().message, expected) << input;
    }
}

// A step nested `depth` deep: repeats around one wait.
std::string nested_repeat_text(int depth) {
    // The innermost wait counts as one level, so `depth` 3 writes two repeats around a wait and
    // `depth` 1 writes the bare wait.
    std::string text;
    for (int i = 0; i < depth - 1; ++i) text += R"({"type":"repeat","count":2,"steps":[)";
    text += R"({"type":"wait","millis":1})";
    // Closes as many lists and objects as the first loop opened. Both loops must run `depth - 1`
    // times or the text is not valid JSON.
    for (int i = 0; i < depth - 1; ++i) text += "]}";
    return text;
}

// Two limits could stop a deep text, the parser's own and the one on steps. This test holds the
// second apart from the first.
TEST(KeyflowStepReading, NestingDeeperThanTheCapFailsWhateverTheParserAllows) {
    json::ReadOptions deep = keyflows::kStoredKeyflowReadOptions;
    // Far above what the texts below need, so that a failure can only come from the cap on step
    // nesting.
    deep.limits.max_depth = 10000;
    // Exactly at the cap must still be read. Together with the text one level deeper this pins the
    // boundary from both sides.
    auto at_cap = json::from_text<StoredStep>(nested_repeat_text(keyflows::kMaxStepNesting), deep);
    ASSERT_TRUE(at_cap) << at_cap.error().message();
    auto beyond = json::from_text<StoredStep>(nested_repeat_text(keyflows::kMaxStepNesting + 1), deep);
    ASSERT_FALSE(beyond);
    // The text names no line or column, though the step was read from text.
    EXPECT_EQ(beyond.error().message(), "recursion limit exceeded");
    // A reading that failed deep inside leaves the thread's count where it was.
    auto again = json::from_text<StoredStep>(nested_repeat_text(keyflows::kMaxStepNesting), deep);
    // Uses the full allowed depth on purpose. If the failed reading had left even one level
    // counted, this one would go over the cap.
    EXPECT_TRUE(again);
}

// The built-in catalog and the legacy hand-off come as text: repeated keys are seen, surplus is
// "trailing characters", and errors outside a step's held rest carry their place.
TEST(KeyflowTextReading, DuplicatesTrailingCharactersAndPositions) {
    // The second step has its tag after its field, and the first leaves out `timeoutMs`, so one
    // valid text covers both the free place of the tag and a filled-in default.
    const std::string valid =
        R"([{"id":"builtin-a","name":"A","description":"d","libraryCategories":["app"],"builtIn":true,)"
        R"("steps":[{"type":"wake_app","app":{"windowsExe":"a.exe"},"waitMs":100},{"millis":5,"type":"wait"}],)"
        R"("createdAtMs":0,"updatedAtMs":0}])";
    auto read = keyflows::read_keyflows_from_text(valid);
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_TRUE((*read)[0].built_in);
    // Written back, the tag stands first in both steps, the first one has gained `timeoutMs` 5000,
    // and its `waitMs` of 100 is kept. Nothing else about the record changes.
    EXPECT_EQ(json::to_text(*read),
              R"([{"id":"builtin-a","name":"A","description":"d","libraryCategories":["app"],"builtIn":true,)"
              R"("steps":[{"type":"wake_app","app":{"windowsExe":"a.exe"},"timeoutMs":5000,"waitMs":100},)"
              R"({"type":"wait","millis":5}],"createdAtMs":0,"updatedAtMs":0}])");

    // A column is the last character of the offending token: in the first row the second `type`
    // key ends at column 52, and -1 ends at column 49. Two rows have no place at all, the repeated
    // `windowsExe` and the string given for `millis`, because those members are read from the rest
    // that was held back while the tag was looked for. In the row with ten positional elements,
    // column 34 is the surplus 9. The same surplus read from a value tree is reported as a length
    // instead.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([{"id":"a","name":"b","steps":[{"type":"wait","type":"wait","millis":1}],"createdAtMs":0,"updatedAtMs":0}])",
         "duplicate field `type` at line 1 column 52"},
        {R"([{"id":"a","name":"b","steps":[{"type":"Bad","type":"wait"}],"createdAtMs":0,"updatedAtMs":0}])",
         "unknown variant `Bad`, expected " + kAllSeventeenTags + " at line 1 column 44"},
        {R"([{"id":"a","logoId":null,"logoId":null,"name":"b","steps":[],"createdAtMs":0,"updatedAtMs":0}])",
         "duplicate field `logoId` at line 1 column 33"},
        {"[]\n x", "trailing characters at line 2 column 2"},
        {R"([{"id":"a","name":"b","steps":[{"type":"wake_app","app":{"windowsExe":"a","windowsExe":"b"}}],)"
         R"("createdAtMs":0,"updatedAtMs":0}])",
         "duplicate field `windowsExe`"},
        {R"([["a","b","","l",[],false,[],0,0,9]])", "trailing characters at line 1 column 34"},
        {R"([{"id":"a","name":"b","steps":[],"createdAtMs":-1,"updatedAtMs":0}])",
         "invalid value: integer `-1`, expected u64 at line 1 column 49"},
        {"[{\"id\":\"a\",\n\"name\":7}]", "invalid type: integer `7`, expected a string at line 2 column 8"},
        {R"([{"id":"a","name":"b","steps":[{"type":"wait","millis":"x"}],"createdAtMs":0,"updatedAtMs":0}])",
         R"(invalid type: string "x", expected u64)"},
        {R"([{"id":"a","name":"b","steps":[], "createdAtMs":0,"updatedAtMs":0})",
         "EOF while parsing a list at line 1 column 66"},
    };
    for (const auto& [text, expected] : cases) {
        auto outcome = keyflows::read_keyflows_from_text(text);
        // A text that is wrongly accepted shows up as "read" against the expected error, so the
        // failure message stays readable.
        EXPECT_EQ(outcome ? "read" : outcome.error().message(), expected) << text;
    }
}

// The counterpart of the step case with the roles turned round: here `stored` is always written
// out and `api` may be "same".
struct KeyflowRecordCase {
    std::string input;
    std::string stored;
    std::string api;  // "same" when equal to `stored`
};

TEST(KeyflowRecordReading, BothFamiliesFromAValueTree) {
    // The two time stamps that close a record, shared by the rows whose text would grow too long
    // on one line. It includes the closing brace, so it can only be added at the end.
    const std::string no_fields_after = R"("createdAtMs":0,"updatedAtMs":0})";
    // The positional order is id, name, description, logoId, libraryCategories, builtIn, steps and
    // the two time stamps. For `["a","b"]` the stored record fills positions 2 to 5 with defaults
    // and reports length 6, where `steps` is missing, while the API record requires `description`
    // and stops at length 2. With "c" added both report 6. An empty category list and a false
    // `builtIn` are left out by the stored writer, but the API writer keeps them, since there a
    // given value differs from none.
    const std::vector<KeyflowRecordCase> cases = {
        {R"({"id":"a","name":"b","steps":[],"createdAtMs":0,"updatedAtMs":0})",
         R"({"id":"a","name":"b","description":"","steps":[],"createdAtMs":0,"updatedAtMs":0})",
         "error: missing field `description`"},
        {R"({"id":"a","name":"b","description":"","steps":[],"createdAtMs":0,"updatedAtMs":0})",
         R"({"id":"a","name":"b","description":"","steps":[],"createdAtMs":0,"updatedAtMs":0})", "same"},
        {R"({"id":"a","name":"b","description":"","builtIn":null,"steps":[],"createdAtMs":0,"updatedAtMs":0})",
         "error: invalid type: null, expected a boolean",
         R"({"id":"a","name":"b","description":"","steps":[],"createdAtMs":0,"updatedAtMs":0})"},
        {R"({"id":"a","name":"b","description":null,"steps":[],"createdAtMs":0,"updatedAtMs":0})",
         "error: invalid type: null, expected a string", "same"},
        {R"({"id":"a","name":"b","description":"","libraryCategories":null,"steps":[],"createdAtMs":0,"updatedAtMs":0})",
         "error: invalid type: null, expected a sequence",
         R"({"id":"a","name":"b","description":"","steps":[],"createdAtMs":0,"updatedAtMs":0})"},
        {R"({"id":"a","name":"b","description":"","logoId":null,"steps":[],"createdAtMs":0,"updatedAtMs":0})",
         R"({"id":"a","name":"b","description":"","steps":[],"createdAtMs":0,"updatedAtMs":0})", "same"},
        {R"({"id":"a","name":"b","description":"","libraryCategories":[],"builtIn":false,"steps":[],)" +
             no_fields_after,
         R"({"id":"a","name":"b","description":"","steps":[],"createdAtMs":0,"updatedAtMs":0})",
         R"({"id":"a","name":"b","description":"","libraryCategories":[],"builtIn":false,"steps":[],)" +
             no_fields_after},
        {R"({"color":{"r":[1]},"id":"a","name":"b","description":"","steps":[],"createdAtMs":0,"updatedAtMs":0})",
         R"({"id":"a","name":"b","description":"","steps":[],"createdAtMs":0,"updatedAtMs":0})", "same"},
        {R"({"id":"a","name":"b","description":"","steps":[],"createdAtMs":-1,"updatedAtMs":0})",
         "error: invalid value: integer `-1`, expected u64", "same"},
        {R"({"id":"a","name":"b","description":"","steps":[],"createdAtMs":1.5,"updatedAtMs":0})",
         "error: invalid type: floating point `1.5`, expected u64", "same"},
        {R"({"name":"b","createdAtMs":0,"updatedAtMs":0})", "error: missing field `id`", "same"},
        {R"({"id":"a","name":"b","description":"","createdAtMs":0,"updatedAtMs":0})", "error: missing field `steps`",
         "same"},
        {R"({"id":"a","name":"b","description":"","steps":{},"createdAtMs":0,"updatedAtMs":0})",
         "error: invalid type: map, expected a sequence", "same"},
        {R"("a")", R"(error: invalid type: string "a", expected struct Keyflow)", "same"},
        // the positional form: short arrays
        {R"([])", "error: invalid length 0, expected struct Keyflow with 9 elements", "same"},
        {R"(["a"])", "error: invalid length 1, expected struct Keyflow with 9 elements", "same"},
        {R"(["a","b"])", "error: invalid length 6, expected struct Keyflow with 9 elements",
         "error: invalid length 2, expected struct Keyflow with 9 elements"},
        {R"(["a","b","c"])", "error: invalid length 6, expected struct Keyflow with 9 elements", "same"},
        {R"(["a","b","c",null,[]])", "error: invalid length 6, expected struct Keyflow with 9 elements", "same"},
        {R"(["a","b","c",null,null])", "error: invalid type: null, expected a sequence",
         "error: invalid length 6, expected struct Keyflow with 9 elements"},
        {R"(["a","b","c",null,["x"],true])", "error: invalid length 6, expected struct Keyflow with 9 elements",
         "same"},
        {R"(["a","b","c",null,[],false,[]])", "error: invalid length 7, expected struct Keyflow with 9 elements",
         "same"},
        {R"(["a","b","c",null,[],false,[],0])", "error: invalid length 8, expected struct Keyflow with 9 elements",
         "same"},
        {R"(["a","b","c",null,[],false,[],0,0])",
         R"({"id":"a","name":"b","description":"c","steps":[],"createdAtMs":0,"updatedAtMs":0})",
         R"({"id":"a","name":"b","description":"c","libraryCategories":[],"builtIn":false,"steps":[],)" +
             no_fields_after},
        {R"(["a","b","c",null,[],false,[],0,0,1])", "error: invalid length 10, expected fewer elements in array",
         "same"},
    };
    for (const auto& c : cases) {
        // The families are read with different options as well as different record types. Swapping
        // either would change the rows about nulls.
        EXPECT_EQ(keyflow_read_outcome<StoredKeyflow>(c.input, keyflows::kStoredKeyflowReadOptions), c.stored)
            << c.input;
        // Reads the same input as the API record, so a row also documents where the two families
        // part.
        EXPECT_EQ(keyflow_read_outcome<Keyflow>(c.input, json::procedure_form_options),
                  c.api == "same" ? c.stored : c.api)
            << c.input;
    }
}

// The input of "keyflows.update": each row a text and what it writes back (a missing logo left
// out), or "error: " and the reader's text.
TEST(UpdateKeyflowInputForm, StepsRequiredLogoOptional) {
    // Both members are views of string literals, so the table owns no text. The second row lists
    // its members in reverse and adds an unknown one: the output is in the record's own order and
    // the extra is gone.
    const struct {
        std::string_view text;
        std::string_view outcome;
    } rows[] = {
        {R"({"keyflowId":"k","name":"n","description":"d","steps":[]})",
         R"({"keyflowId":"k","name":"n","description":"d","steps":[]})"},
        {R"({"steps":[],"logoId":"l","description":"d","name":"n","keyflowId":"k","extra":1})",
         R"({"keyflowId":"k","name":"n","description":"d","logoId":"l","steps":[]})"},
        {R"({"keyflowId":"k","name":"n","description":"d","logoId":null,"steps":[]})",
         R"({"keyflowId":"k","name":"n","description":"d","steps":[]})"},
        {R"(["k","n","d","l",[]])", R"({"keyflowId":"k","name":"n","description":"d","logoId":"l","steps":[]})"},
        {R"({"keyflowId":"k","name":"n","description":"d"})", "error: missing field `steps`"},
        {R"({"keyflowId":"k","name":"n","steps":[]})", "error: missing field `description`"},
        {R"({"keyflow_id":"k","name":"n","description":"d","steps":[]})", "error: missing field `keyflowId`"},
        {R"({"keyflowId":"k","name":"n","description":"d","steps":{}})",
         "error: invalid type: map, expected a sequence"},
    };
    for (const auto& row : rows) {
        // Uses the default reading options, not the procedure form's. A null logo must count as a
        // missing one under these as well.
        EXPECT_EQ(keyflow_read_outcome<UpdateKeyflowInput>(row.text, {}), row.outcome) << row.text;
        // Reads the same row straight from text. Only success or failure is compared with the
        // table, since an error read from text may also carry its place.
        auto text_read = json::from_text<UpdateKeyflowInput>(row.text);
        EXPECT_EQ(text_read.has_value(), !row.outcome.starts_with("error: ")) << row.text;
        if (text_read) {
            // Writing what was read and reading it again must give an equal record, which shows
            // that the writer drops nothing the reader needs, even with the logo left out.
            EXPECT_EQ(json::from_text<UpdateKeyflowInput>(json::to_text(*text_read)).value(), *text_read);
        }
    }
}

// Starts from a record built in memory, so the defaults come from the types themselves and not
// from a reader filling them in.
TEST(KeyflowRecordWriting, TheStoredFormLeavesOutDefaultsAndAValueTreeOrdersKeys) {
    StoredKeyflow keyflow;
    keyflow.id = "keyflow-1";
    keyflow.name = "N";
    // The behavior is set to the value that is not the default, because the default `single_press`
    // is left out and would not show that the member is written at all.
    keyflow.steps.push_back({keyflows::SendSystemHotkeyStep{.behavior = keyflows::SystemHotkeyBehavior::double_press,
                                                            .shortcut = "Ctrl+K"}});
    keyflow.steps.push_back({keyflows::ScreenshotStep{}});
    keyflow.steps.push_back({keyflows::TypeTextStep{.text = "t"}});
    // All members stay at their defaults. This kind still writes its empty lists and its
    // `timeoutMs` of 250, unlike the keyflow record, which leaves out empty categories.
    keyflow.steps.push_back({keyflows::IfFrontmostStep{}});
    nlohmann::json value = json::to_value(keyflow);
    // Six keys are id, name, description, steps and the two time stamps. The empty description is
    // written, while the missing logo, the empty categories and the false built-in flag are not.
    EXPECT_EQ(value.size(), 6u);
    // A value tree keeps its keys in alphabetical order, so `type` moves behind `timeoutMs`,
    // whereas the text writer puts the tag first. Code that compares the two forms as strings
    // would see a difference where there is none in content.
    EXPECT_EQ(
        json::dump_tree(value),
        R"({"createdAtMs":0,"description":"","id":"keyflow-1","name":"N","steps":[)"
        R"({"behavior":"double_press","debounceMs":120,"shortcut":"Ctrl+K","timeoutMs":1000,"type":"send_system_hotkey",)"
        R"("waitForTriggerRelease":true},{"type":"screenshot"},{"text":"t","type":"type_text"},)"
        R"({"app":{},"elseSteps":[],"thenSteps":[],"timeoutMs":250,"titleKeywords":[],"type":"if_frontmost"}],)"
        R"("updatedAtMs":0})");
    // Each of the next three assignments moves one member away from its default, which brings the
    // key count from six to nine.
    keyflow.built_in = true;
    keyflow.logo_id = "lucide:scan-line";
    keyflow.library_categories = {"app"};
    EXPECT_EQ(json::to_value(keyflow).size(), 9u);
    // Thirty characters are just enough to show the first key with its value and the name of the
    // second, which proves that `builtIn` is now written and sorts first.
    EXPECT_EQ(json::dump_tree(json::to_value(keyflow)).substr(0, 30), R"({"builtIn":true,"createdAtMs":)");

    // The converted form answers with none where the stored form left a default out.
    keyflow.built_in = false;
    // The flag and the categories go back to their defaults while the logo stays, so the
    // conversion below has both left-out members and a kept one.
    keyflow.library_categories.clear();
    auto api = convert_stored_keyflow(keyflow);
    ASSERT_TRUE(api) << api.error().message();
    // Tests that the optional is empty, not that the flag is false. An optional holding false
    // would count as true here and fail the check.
    EXPECT_FALSE(api->built_in);
    EXPECT_FALSE(api->library_categories);
    EXPECT_EQ(api->logo_id, "lucide:scan-line");
    // `std::get` throws if the step at this index has another kind, so the line also checks that
    // the order of the steps survived the conversion.
    const auto& hotkey = std::get<KeyflowSendSystemHotkey>(api->steps[0].value);
    EXPECT_EQ(hotkey.behavior, KeyflowHotkeyBehavior::double_press);
    // Never set by the test. The stored form writes its default, so the API record receives it as
    // a given value.
    EXPECT_EQ(hotkey.timeout_ms, 1000u);
    // The stored step holds the default `type_immediately`, which its writer leaves out, so the
    // API side sees none.
    EXPECT_FALSE(std::get<KeyflowTypeText>(api->steps[2].value).voice_preflight);
}

// ---- the round trip between the families, over generated steps of every kind

class KeyflowStepGenerator {
public:
    // A fixed seed makes a run repeatable: with the same standard library, a failing round comes
    // back with the same steps.
    explicit KeyflowStepGenerator(unsigned seed) : random_(seed) {}

    // One to four steps, never an empty list. A nested list from this generator therefore always
    // differs from the empty default of `elseSteps`.
    std::vector<KeyflowStep> steps(int depth) {
        std::vector<KeyflowStep> out(pick(1, 4));
        for (auto& step : out) step = one(depth);
        return out;
    }

    KeyflowStep one(int depth) {
        // Kinds 15 and 16 hold lists of steps and call back into `steps`. From depth 3 on they are
        // no longer drawn, which ends the recursion: starting at depth 0, lists go at most to
        // depth 3.
        const int kind = depth >= 3 ? pick(0, 14) : pick(0, 16);
        // The case numbers follow the order of the tag list. Arguments in braces are evaluated
        // from left to right, so the random draws happen in member order and a seed gives the same
        // step each time. Ordinary call parentheses would not promise that.
        switch (kind) {
            case 0: return {KeyflowWakeApp{target(), maybe_millis(), maybe_millis()}};
            case 1: return {KeyflowVerifyFrontmost{target(), maybe_words(), maybe_millis()}};
            case 2:
                // The outer coin decides whether the behavior is given at all and the inner one
                // which value it has, so none, the default and the other value all occur. The
                // stored form treats the first two alike.
                return {KeyflowSendSystemHotkey{coin() ? std::optional(target()) : std::nullopt,
                                                coin() ? std::optional(coin() ? KeyflowHotkeyBehavior::single_press
                                                                              : KeyflowHotkeyBehavior::double_press)
                                                       : std::nullopt,
                                                word(), maybe_millis(), coin() ? std::optional(coin()) : std::nullopt,
                                                maybe_millis()}};
            // The upper bound has to match the number of values of the enum, here `tap`, `down`
            // and `up`. A larger one would produce a value that has no name to write.
            case 3: return {KeyflowKeyEventStep{word(), static_cast<KeyflowKeyEvent>(pick(0, 2))}};
            case 4:
                return {KeyflowEnsureInputMethod{word(), coin() ? std::optional(word()) : std::nullopt, maybe_millis(),
                                                 maybe_millis()}};
            case 5: return {KeyflowWait{millis()}};
            case 6: return {KeyflowComment{word()}};
            case 7:
                return {KeyflowTypeText{
                    word(),
                    coin() ? std::optional(static_cast<KeyflowTypeTextVoicePreflight>(pick(0, 1))) : std::nullopt}};
            case 8: return {KeyflowDeliveryTextPrefix{word()}};
            case 9: return {KeyflowDeliveryTextSuffix{word()}};
            case 10: return {KeyflowOpenUrl{"https://example.com/" + word()}};
            case 11: return {KeyflowClipboardText{word()}};
            case 12: return {KeyflowScreenshot{}};
            case 13:
                // The whole range of the 8-bit count is drawn, including 0 and 255, because the
                // forms check only that the number fits its type.
                return {KeyflowMouseClick{static_cast<KeyflowMouseButton>(pick(0, 2)),
                                          static_cast<std::uint8_t>(pick(0, 255))}};
            case 14: return {KeyflowMouseScroll{static_cast<KeyflowMouseAxis>(pick(0, 1)), pick(-100000, 100000)}};
            // Counts such as 0 or 200 are intended. Whether a repeat count is sensible is not a
            // matter for the reader, which accepts 0 as the table of step cases shows.
            case 15: return {KeyflowRepeat{static_cast<std::uint8_t>(pick(0, 255)), steps(depth + 1)}};
            default:
                // `elseSteps` is either none or a list with steps. After the round trip, none has
                // become an empty list, and a given list must come back with its steps.
                return {KeyflowIfFrontmost{target(), maybe_words(), maybe_millis(), steps(depth + 1),
                                           coin() ? std::optional(steps(depth + 1)) : std::nullopt}};
        }
    }

private:
    // Both bounds are included, so `pick(0, 16)` can return any of seventeen kinds.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool coin() { return pick(0, 1) == 1; }
    // Half of the values use all 64 bits. Many of these are above 2 to the power of 53, so they
    // would lose digits if either form passed them through a double.
    std::uint64_t millis() { return coin() ? static_cast<std::uint64_t>(pick(0, 60000)) : random_(); }
    std::optional<std::uint64_t> maybe_millis() { return coin() ? std::optional(millis()) : std::nullopt; }
    std::string word() {
        // Chosen for what JSON text can get wrong: an empty string, characters of several bytes in
        // UTF-8, and a tab and quotes that must be escaped.
        static const std::vector<std::string> words = {
            "", "a", "Ctrl+Shift+Space", "{{date}}", "\xE4\xBD\xA0\xE5\xA5\xBD", "tab\t\"quote\"", "com.apple.Safari"};
        return words[static_cast<std::size_t>(pick(0, static_cast<int>(words.size()) - 1))];
    }
    // None and an empty list are different results here, and both are drawn. The stored form turns
    // the first into the second, while the local API form must keep them apart.
    std::optional<std::vector<std::string>> maybe_words() {
        if (!coin()) return std::nullopt;
        std::vector<std::string> out(static_cast<std::size_t>(pick(0, 3)));
        for (auto& w : out) w = word();
        return out;
    }
    // Each member has its own coin, so a target with no members at all occurs too and must be
    // written as an empty object.
    KeyflowShortcutAppTarget target() {
        KeyflowShortcutAppTarget t;
        if (coin()) t.macos_bundle_id = word();
        if (coin()) t.macos_app_name = word();
        if (coin()) t.windows_exe = word();
        if (coin()) t.windows_app_user_model_id = word();
        if (coin()) t.display_name = word();
        return t;
    }
    std::mt19937_64 random_;
};

// What the stored form makes of a local API step: its defaults filled in where none was given, and
// the defaults it leaves out reading back as none.
void with_stored_defaults(std::vector<KeyflowStep>& steps);
// Models the expected result separately from the converters. When a default of the stored records
// changes, the matching number here has to change with it, or the round trip fails.
void with_stored_defaults(KeyflowStep& step) {
    std::visit(
        [](auto& s) {
            using S = std::decay_t<decltype(s)>;
            // The branches are chosen at compile time because the kinds have different members and
            // a plain `if` would not compile. A kind without a branch is expected back exactly as
            // it was.
            if constexpr (std::is_same_v<S, KeyflowWakeApp>) {
                // `waitMs` is deliberately untouched: it has no default in the stored record, so a
                // missing one stays missing.
                s.timeout_ms = s.timeout_ms.value_or(5000);
            } else if constexpr (std::is_same_v<S, KeyflowVerifyFrontmost>) {
                s.title_keywords = s.title_keywords.value_or(std::vector<std::string>{});
                s.timeout_ms = s.timeout_ms.value_or(1500);
            } else if constexpr (std::is_same_v<S, KeyflowSendSystemHotkey>) {
                // Works in the opposite direction from the lines below it. The stored writer
                // leaves the default behavior out, so a given `single_press` comes back as none.
                // An empty optional does not compare equal to the value and stays empty.
                if (s.behavior == KeyflowHotkeyBehavior::single_press) s.behavior.reset();
                s.timeout_ms = s.timeout_ms.value_or(1000);
                // Only a missing value becomes true. A given false is kept, because `value_or`
                // looks at whether the optional holds something and not at what it holds.
                s.wait_for_trigger_release = s.wait_for_trigger_release.value_or(true);
                s.debounce_ms = s.debounce_ms.value_or(120);
            } else if constexpr (std::is_same_v<S, KeyflowEnsureInputMethod>) {
                s.timeout_ms = s.timeout_ms.value_or(2000);
            } else if constexpr (std::is_same_v<S, KeyflowTypeText>) {
                if (s.voice_preflight == KeyflowTypeTextVoicePreflight::type_immediately) s.voice_preflight.reset();
            } else if constexpr (std::is_same_v<S, KeyflowRepeat>) {
                // The list overload is declared ahead of this function, since the two call each
                // other for nested steps.
                with_stored_defaults(s.steps);
            } else if constexpr (std::is_same_v<S, KeyflowIfFrontmost>) {
                s.title_keywords = s.title_keywords.value_or(std::vector<std::string>{});
                s.timeout_ms = s.timeout_ms.value_or(250);
                // Must come before the dereference below: it guarantees that the optional holds a
                // list, if only an empty one.
                s.else_steps = s.else_steps.value_or(std::vector<KeyflowStep>{});
                with_stored_defaults(s.then_steps);
                with_stored_defaults(*s.else_steps);
            }
        },
        step.value);
}
// Changes the steps in place, so the caller passes a copy when it still needs the original.
void with_stored_defaults(std::vector<KeyflowStep>& steps) {
    for (auto& step : steps) with_stored_defaults(step);
}

// Random steps cover mixtures of given and missing members that the tables do not list. What is
// lost on the way through the stored form is limited to the changes `with_stored_defaults` makes.
TEST(KeyflowRoundTrip, GeneratedStepsOfEveryKindComeBackApartFromTheStoredDefaults) {
    KeyflowStepGenerator generate(20261219);
    std::vector<bool> kinds_seen(keyflows::kKeyflowStepKinds, false);
    for (int round = 0; round < 300; ++round) {
        std::vector<KeyflowStep> original = generate.steps(0);
        // The variant's index is the kind. Only the top level is recorded, so the final check asks
        // for each kind to appear there and does not count the ones inside nested lists.
        for (const auto& step : original) kinds_seen[step.value.index()] = true;
        // API -> JSON text -> API: the local API form alone is lossless.
        auto reread = json::from_text<std::vector<KeyflowStep>>(json::to_text(original));
        ASSERT_TRUE(reread) << reread.error().message();
        // This must hold exactly and before any defaults are applied. If it fails, the fault is in
        // the API form's own reader or writer and not in the conversion.
        ASSERT_EQ(*reread, original);
        // API -> value -> stored -> value -> API.
        auto stored = convert_api_keyflow_steps(original);
        ASSERT_TRUE(stored) << stored.error().message();
        auto back = convert_stored_keyflow_steps(*stored);
        ASSERT_TRUE(back) << back.error().message();
        // A copy, because the defaults are written into it.
        std::vector<KeyflowStep> expected = original;
        with_stored_defaults(expected);
        // The texts are compared first since a failure then prints readable JSON. The comparison
        // of the records after it also catches a difference the writer does not show.
        ASSERT_EQ(json::to_text(*back), json::to_text(expected));
        ASSERT_EQ(*back, expected);
        // And once through, the form is settled.
        auto twice = convert_stored_keyflow_steps(*convert_api_keyflow_steps(*back));
        ASSERT_TRUE(twice);
        // Filling in defaults must happen only once. A second trip that still changed something
        // would mean that a keyflow altered each time it passed between the two forms.
        ASSERT_EQ(*twice, *back);
    }
    // Nested kinds come from the lists of repeat and if_frontmost too.
    for (std::size_t kind = 0; kind < keyflows::kKeyflowStepKinds; ++kind)
        EXPECT_TRUE(kinds_seen[kind]) << "no top-level step of kind " << kind;
}

// Errors have to tell which step of a conversion went wrong, so the exact text is compared, prefix
// included.
TEST(KeyflowRoundTrip, AConversionFailureNamesItsSide) {
    std::vector<KeyflowStep> steps = {{KeyflowWait{5}}};
    auto stored = convert_api_keyflow_steps(steps);
    ASSERT_TRUE(stored);
    auto list = keyflows::read_keyflows_from_value(json::parse_tree(R"([{"id":"a"}])"));
    ASSERT_FALSE(list);
    // Reading a list directly adds no prefix. The missing `name` is reported before the other
    // missing members because it comes next after `id` in the record.
    EXPECT_EQ(list.error().message(), "missing field `name`");
    // A stored keyflow whose form the local API cannot read back (a step nested beyond the cap,
    // built in memory) fails with the reading side's prefix.
    StoredKeyflow deep{.id = "a", .name = "b"};
    // Starts with one level, the wait, and each turn of the loop adds one more. After as many
    // turns as the cap allows levels, the step is one level too deep.
    keyflows::KeyflowStep inner{keyflows::WaitStep{1}};
    // The braces around `inner` make a list of one step that copies the current value, so each
    // turn wraps the whole step built so far.
    for (int i = 0; i < keyflows::kMaxStepNesting; ++i) inner = {keyflows::RepeatStep{2, {inner}}};
    deep.steps.push_back(inner);
    // Steps built in memory pass no reader, so nothing has measured their depth yet. The cap is
    // met only when the API side reads the written value back.
    auto converted = convert_stored_keyflow(deep);
    ASSERT_FALSE(converted);
    // The prefix names the reading half of the conversion, and the rest is the same text that the
    // direct reading beyond the cap gives.
    EXPECT_EQ(converted.error().message(), "deserialize Keyflow API value: recursion limit exceeded");
}

}  // namespace
}  // namespace orvane::keyflows::api
