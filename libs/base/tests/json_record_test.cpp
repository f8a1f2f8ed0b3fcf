/*
 * Checks how described C++ types are read from and written to JSON. The types in rec list their
 * members through Boost.Describe, and json_spec overloads, chosen by a pointer to the type, add
 * names, presence rules and tagging. Reading runs through from_value, which takes a parsed tree in
 * key order and reports no positions, or from_text, which follows text order and adds line and
 * column where the source is still at hand. Writing gives declared order as text and sorted keys
 * as a tree. The expected messages are compared whole, so a change of wording breaks these tests.
 */
#include "base/json/record.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace rec {

// A local-API input form with every presence rule.
struct RecordVoiceSessionInput {
    std::string started_at;
    std::string ended_at;
    std::int64_t duration_ms = 0;
    std::int64_t word_count = 0;
    std::string source_window;
    std::optional<std::string> recognized_text;
};
// This order decides three things: array positions, the order of written members, and which
// missing member is reported first.
BOOST_DESCRIBE_STRUCT(RecordVoiceSessionInput, (),
                      (started_at, ended_at, duration_ms, word_count, source_window, recognized_text))
inline orvane::json::RecordSpec json_spec(const RecordVoiceSessionInput*) {
    // Defaulting the last member lets the array form stop after five elements. In the object form
    // an absent optional is empty even without it.
    return orvane::json::RecordSpec("RecordVoiceSessionInput")
        .camel_case()
        .field("recognized_text", {.defaulted = true});
}

// One member for each scalar width, all defaulted, so a test can give one member alone and see
// just that member's error.
struct Widths {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
    float f32 = 0;
    bool flag = false;
    std::string text;
    std::vector<std::string> list;
};
BOOST_DESCRIBE_STRUCT(Widths, (), (u8, u16, u32, u64, i32, i64, f64, f32, flag, text, list))
inline orvane::json::RecordSpec json_spec(const Widths*) { return orvane::json::RecordSpec("Widths").all_defaulted(); }

// A single required member, which brings out the singular "1 element" in the length error.
struct DeleteKeyflowInput {
    std::string keyflow_id;
};
BOOST_DESCRIBE_STRUCT(DeleteKeyflowInput, (), (keyflow_id))
inline orvane::json::RecordSpec json_spec(const DeleteKeyflowInput*) {
    return orvane::json::RecordSpec("DeleteKeyflowInput").camel_case();
}

enum class KeyflowMouseButton { left, middle, right };
// The described order is the order in which an unknown-variant message lists the names.
BOOST_DESCRIBE_ENUM(KeyflowMouseButton, left, middle, right)
inline orvane::json::EnumSpec json_spec(const KeyflowMouseButton*) {
    return orvane::json::EnumSpec("KeyflowMouseButton");
}

enum class KeyflowMouseAxis { vertical, horizontal };
// Has no json_spec, so the names are used as they stand. Two values give the "`a` or `b`" wording;
// three or more give "one of", and a single value is named alone.
BOOST_DESCRIBE_ENUM(KeyflowMouseAxis, vertical, horizontal)

enum class ShortcutWorkflowFailurePolicy { stop_workflow };
BOOST_DESCRIBE_ENUM(ShortcutWorkflowFailurePolicy, stop_workflow)

enum class WorkModeStatusBacklightMode { per_agent, unified };
BOOST_DESCRIBE_ENUM(WorkModeStatusBacklightMode, per_agent, unified)
inline orvane::json::EnumSpec json_spec(const WorkModeStatusBacklightMode*) {
    // An unrecognized string becomes unified instead of an error, so "per_agent_x" is accepted.
    return orvane::json::EnumSpec("WorkModeStatusBacklightMode").otherwise("unified");
}

enum class MemoryProfileKind { personal_context, voice_feedback };
BOOST_DESCRIBE_ENUM(MemoryProfileKind, personal_context, voice_feedback)
inline orvane::json::EnumSpec json_spec(const MemoryProfileKind*) {
    // The alias is attached by the C++ name but adds a JSON name. With camel case on,
    // voiceFeedback and feedback are accepted, and the plain voice_feedback no longer is.
    return orvane::json::EnumSpec("MemoryProfileKind").camel_case().alias("voice_feedback", "feedback");
}

struct Click {
    KeyflowMouseButton button = KeyflowMouseButton::left;
    // Null makes this member empty before the enumeration is read; for button, which is not
    // optional, null is an error.
    std::optional<KeyflowMouseAxis> axis;
    ShortcutWorkflowFailurePolicy policy = ShortcutWorkflowFailurePolicy::stop_workflow;
    WorkModeStatusBacklightMode backlight = WorkModeStatusBacklightMode::per_agent;
    MemoryProfileKind kind = MemoryProfileKind::personal_context;
};
BOOST_DESCRIBE_STRUCT(Click, (), (button, axis, policy, backlight, kind))
inline orvane::json::RecordSpec json_spec(const Click*) { return orvane::json::RecordSpec("Click").all_defaulted(); }

// Internally tagged, with cases with and without fields.
struct Automatic {};
// A case without members: nothing but the tag identifies it, and other members beside the tag are
// ignored.
BOOST_DESCRIBE_STRUCT(Automatic, (), ())
struct SystemMic {
    std::string device_id;
    std::optional<std::string> display_name;
};
BOOST_DESCRIBE_STRUCT(SystemMic, (), (device_id, display_name))
inline orvane::json::RecordSpec json_spec(const SystemMic*) {
    return orvane::json::RecordSpec("SystemMic").camel_case();
}
struct PreferredAudioInput {
    std::variant<Automatic, SystemMic> value;
};
inline orvane::json::VariantSpec json_spec(const PreferredAudioInput*) {
    // Case names pair with the variant's alternatives by position: "automatic" is Automatic and
    // "system" is SystemMic. Reordering one list without the other would swap their meanings.
    return orvane::json::VariantSpec("PreferredAudioInput").internally_tagged("type").cases({"automatic", "system"});
}

// Adjacently tagged.
struct KeyCode {
    std::uint8_t code = 0;
};
BOOST_DESCRIBE_STRUCT(KeyCode, (), (code))
inline orvane::json::RecordSpec json_spec(const KeyCode*) { return orvane::json::RecordSpec("KeyCode"); }
struct Cancel {};
// Having no members, this case may be read with its content absent or null, and is written with
// the tag alone.
BOOST_DESCRIBE_STRUCT(Cancel, (), ())
struct KeyAction {
    std::variant<KeyCode, Cancel> value;
};
inline orvane::json::VariantSpec json_spec(const KeyAction*) {
    // Messages use the name given here, OrvaneKeyAction, and not the C++ type name.
    return orvane::json::VariantSpec("OrvaneKeyAction").adjacently_tagged("type", "value").cases({"key", "cancel"});
}

// Untagged.
struct Named {
    std::string name;
};
BOOST_DESCRIBE_STRUCT(Named, (), (name))
inline orvane::json::RecordSpec json_spec(const Named*) { return orvane::json::RecordSpec("Named"); }
struct NameOrNumber {
    std::variant<std::uint32_t, Named> value;
};
inline orvane::json::VariantSpec json_spec(const NameOrNumber*) {
    // With no tag, the shape of the data selects the alternative: a number fits the first and an
    // object with a name fits the second.
    return orvane::json::VariantSpec("NameOrNumber").untagged();
}

// Writing rules.
struct Written {
    std::string id;
    bool enabled = false;
    std::string source_key;
    std::optional<std::string> note;
    // Left out of the output when empty, unlike note, which is written as null.
    std::optional<std::string> hidden;
    std::vector<std::string> tags;
    double ratio = 0;
    bool built_in = false;
    std::uint64_t big = 0;
    std::map<std::string, std::string> by_model;
};
BOOST_DESCRIBE_STRUCT(Written, (), (id, enabled, source_key, note, hidden, tags, ratio, built_in, big, by_model))
inline orvane::json::RecordSpec json_spec(const Written*) {
    using orvane::json::Omit;
    // The three omit rules cover an empty optional, a false flag and an empty container. All
    // members are defaulted as well, so output that leaves some out can be read back.
    return orvane::json::RecordSpec("Written")
        .camel_case()
        .all_defaulted()
        .field("hidden", {.omit = Omit::when_none})
        .field("built_in", {.omit = Omit::when_false})
        .field("by_model", {.omit = Omit::when_empty});
}

// Aliases and strict keys.
struct PolishTemplate {
    std::string id;
    bool system_reserved = false;
};
BOOST_DESCRIBE_STRUCT(PolishTemplate, (), (id, system_reserved))
inline orvane::json::RecordSpec json_spec(const PolishTemplate*) {
    // The snake-case alias keeps the older spelling readable beside systemReserved; giving both in
    // one object is a duplicate.
    return orvane::json::RecordSpec("PolishTemplate")
        .camel_case()
        .field("system_reserved", {.aliases = {"system_reserved"}, .defaulted = true});
}

struct TaskItems {
    std::vector<std::string> items;
};
BOOST_DESCRIBE_STRUCT(TaskItems, (), (items))
inline orvane::json::RecordSpec json_spec(const TaskItems*) {
    // Unknown members are errors here, but the tag of the enclosing variant does not count as one.
    return orvane::json::RecordSpec("Task").all_defaulted().reject_unknown_keys();
}
struct Markdown {
    std::string text;
};
BOOST_DESCRIBE_STRUCT(Markdown, (), (text))
struct VoiceInboxPayload {
    std::variant<TaskItems, Markdown> value;
};
inline orvane::json::VariantSpec json_spec(const VoiceInboxPayload*) {
    // Pairs a strict case with a tolerant one, so the same extra member fails under "task" and
    // passes under "markdown".
    return orvane::json::VariantSpec("VoiceInboxPayload").internally_tagged("kind").cases({"task", "markdown"});
}

struct Repeat {
    std::uint32_t times = 0;
    std::vector<std::string> steps;
};
BOOST_DESCRIBE_STRUCT(Repeat, (), (times, steps))
struct Wait {
    std::uint64_t millis = 0;
};
BOOST_DESCRIBE_STRUCT(Wait, (), (millis))
struct MouseClick {
    KeyflowMouseButton button = KeyflowMouseButton::left;
};
BOOST_DESCRIBE_STRUCT(MouseClick, (), (button))
struct KeyflowStep {
    std::variant<Repeat, Wait, MouseClick> value;
};
inline orvane::json::VariantSpec json_spec(const KeyflowStep*) {
    // None of the three cases has a json_spec of its own, so their members keep their C++ names in
    // JSON.
    return orvane::json::VariantSpec("KeyflowStep").internally_tagged("type").cases({"repeat", "wait", "mouse_click"});
}

}  // namespace rec

namespace orvane::json {
namespace {

using namespace rec;

// Reads from both a value tree (no positions) and, when given, checks the text reader's error.
template <class T>
std::string value_error(const char* json, const ReadOptions& options = {}) {
    // nlohmann parses first, so repeated keys are already merged and members sorted before the
    // record reader sees them. The input must be valid JSON, or parse throws.
    auto r = from_value<T>(nlohmann::json::parse(json), options);
    // The marker cannot be mistaken for a message, so one table can hold accepted and refused
    // inputs.
    return r ? std::string("<ok>") : r.error().message();
}

template <class T>
std::string text_error(const char* json, const ReadOptions& options = {}) {
    // The text goes to the reader as it is, so syntax errors, repeated keys and source order
    // remain visible.
    auto r = from_text<T>(json, options);
    return r ? std::string("<ok>") : r.error().message();
}

struct ErrorCase {
    const char* input;
    const char* error;
};

TEST(RecordRead, KeyedFormPresenceRules) {
    // Missing members are looked for after the present ones are read, so a wrong wordCount is
    // reported even though startedAt is absent. Unknown members are skipped with all their nested
    // content. Integers accept no float, not even 1.0, and 9223372036854775808 is one more than
    // i64 can hold.
    const ErrorCase cases[] = {
        {R"({"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":2,"sourceWindow":"w"})", "<ok>"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":2,"sourceWindow":"w","recognizedText":null})",
         "<ok>"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":2,"sourceWindow":"w","extra":[{"x":[1,{}]}]})",
         "<ok>"},
        {R"({"StartedAt":"a","endedAt":"b","durationMs":1,"wordCount":2,"sourceWindow":"w"})",
         "missing field `startedAt`"},
        {R"({"startedAt":"a","durationMs":1,"sourceWindow":"w"})", "missing field `endedAt`"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":"1","wordCount":"2","sourceWindow":"w"})",
         "invalid type: string \"1\", expected i64"},
        {R"({"endedAt":"b","durationMs":1,"wordCount":"x","sourceWindow":"w"})",
         "invalid type: string \"x\", expected i64"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":1.5,"wordCount":2,"sourceWindow":"w"})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":1.0,"wordCount":2,"sourceWindow":"w"})",
         "invalid type: floating point `1.0`, expected i64"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":9223372036854775808,"sourceWindow":"w"})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"null", "invalid type: null, expected struct RecordVoiceSessionInput"},
        {"true", "invalid type: boolean `true`, expected struct RecordVoiceSessionInput"},
        {"\"x\\n\"", "invalid type: string \"x\\n\", expected struct RecordVoiceSessionInput"},
        {"12", "invalid type: integer `12`, expected struct RecordVoiceSessionInput"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<RecordVoiceSessionInput>(c.input), c.error) << c.input;
}

TEST(RecordRead, PositionalForm) {
    // Five elements pass because the sixth member is defaulted; four do not. Extra elements are
    // counted but not read, so whatever the seventh holds gives length 7. A wrong element within
    // the first six is reported before the excess.
    const ErrorCase cases[] = {
        {R"(["a","b",1,2,"w","t"])", "<ok>"},
        {R"(["a","b",1,2,"w"])", "<ok>"},
        {R"(["a","b",1,2])", "invalid length 4, expected struct RecordVoiceSessionInput with 6 elements"},
        {R"([])", "invalid length 0, expected struct RecordVoiceSessionInput with 6 elements"},
        {R"(["a","b",1,2,"w","t",7])", "invalid length 7, expected fewer elements in array"},
        {R"(["a","b",1,2,"w","t",{"bad":[]}])", "invalid length 7, expected fewer elements in array"},
        {R"(["a",5,1,2,"w","t",7])", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<RecordVoiceSessionInput>(c.input), c.error) << c.input;
    EXPECT_EQ(value_error<DeleteKeyflowInput>("[]"),
              "invalid length 0, expected struct DeleteKeyflowInput with 1 element");

    auto keyed = from_value<RecordVoiceSessionInput>(nlohmann::json::parse(
        R"({"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":2,"sourceWindow":"w","recognizedText":"t"})"));
    auto positional = from_value<RecordVoiceSessionInput>(nlohmann::json::parse(R"(["a","b",1,2,"w","t"])"));
    ASSERT_TRUE(keyed && positional);
    // Comparing the written text covers all the members at once, as the record type has no
    // comparison of its own.
    EXPECT_EQ(to_text(*keyed), to_text(*positional));
    auto five = from_value<RecordVoiceSessionInput>(nlohmann::json::parse(R"(["a","b",1,2,"w"])"));
    ASSERT_TRUE(five);
    EXPECT_FALSE(five->recognized_text.has_value());
}

TEST(RecordRead, ScalarWidthsAndKinds) {
    // Each limit is tried at its edge: 255 fits u8 and 256 does not. A wrong number kind, such as
    // 2.0, is an invalid type, while a whole number out of range is an invalid value. Floats
    // accept integers, and a flag accepts neither 1 nor "true".
    const ErrorCase cases[] = {
        {R"({"u8":255})", "<ok>"},
        {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
        {R"({"u8":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"u8":2.0})", "invalid type: floating point `2.0`, expected u8"},
        {R"({"u16":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"u64":18446744073709551615})", "<ok>"},
        {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"i32":-2147483648})", "<ok>"},
        {R"({"f64":3})", "<ok>"},
        {R"({"f64":"3"})", "invalid type: string \"3\", expected f64"},
        {R"({"f32":1e300})", "<ok>"},
        {R"({"f32":null})", "invalid type: null, expected f32"},
        {R"({"flag":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"flag":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"flag":null})", "invalid type: null, expected a boolean"},
        {R"({"text":{}})", "invalid type: map, expected a string"},
        {R"({"list":null})", "invalid type: null, expected a sequence"},
        {R"({"list":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"u64":1e20})", "invalid type: floating point `1e20`, expected u64"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<Widths>(c.input), c.error) << c.input;

    auto w = from_value<Widths>(nlohmann::json::parse(R"({"f64":3,"f32":1e300,"i64":-5})"));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->f64, 3.0);
    // A double beyond the range of float becomes infinite and does not fail.
    EXPECT_TRUE(std::isinf(w->f32));
    EXPECT_EQ(w->i64, -5);
}

TEST(RecordRead, FloatsInErrorsFollowTheChosenForm) {
    ReadOptions signed_exp;
    // Affects how a float is spelled in messages, not what is accepted. The checks below show a
    // plus sign for 1e16 and no change for a negative exponent or a fixed form.
    signed_exp.float_in_errors = FloatForm::signed_exponent;
    EXPECT_EQ(value_error<Widths>(R"({"u8":1e16})", signed_exp), "invalid type: floating point `1e+16`, expected u8");
    EXPECT_EQ(value_error<Widths>(R"({"u8":1e16})"), "invalid type: floating point `1e16`, expected u8");
    EXPECT_EQ(value_error<Widths>(R"({"u8":1.5e-7})", signed_exp),
              "invalid type: floating point `1.5e-7`, expected u8");
    EXPECT_EQ(value_error<Widths>(R"({"u8":0.00001})", signed_exp),
              "invalid type: floating point `0.00001`, expected u8");
}

TEST(RecordRead, EnumerationsWithoutData) {
    // Besides a string, a value may be an object with one key whose content is null. In a tree, {}
    // is not accepted as that content. The key count is checked before the names, so two unknown
    // keys give the single-key error.
    const ErrorCase cases[] = {
        {R"({"button":"middle"})", "<ok>"},
        {R"({"button":"Left"})", "unknown variant `Left`, expected one of `left`, `middle`, `right`"},
        {R"({"axis":"diagonal"})", "unknown variant `diagonal`, expected `vertical` or `horizontal`"},
        {R"({"policy":"continue"})", "unknown variant `continue`, expected `stop_workflow`"},
        {R"({"button":{"left":null}})", "<ok>"},
        {R"({"button":{"left":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"button":{"left":[]}})", "invalid type: sequence, expected unit"},
        {R"({"button":{"left":{}}})", "invalid type: map, expected unit"},
        {R"({"button":{}})", "invalid value: map, expected map with a single key"},
        {R"({"button":{"up":null,"down":null}})", "invalid value: map, expected map with a single key"},
        {R"({"button":{"nope":null}})", "unknown variant `nope`, expected one of `left`, `middle`, `right`"},
        {R"({"button":null})", "invalid type: null, expected string or map"},
        {R"({"button":2})", "invalid type: integer `2`, expected string or map"},
        {R"({"button":["left"]})", "invalid type: sequence, expected string or map"},
        {R"({"axis":null})", "<ok>"},
        {R"({"backlight":"anything at all"})", "<ok>"},
        {R"({"kind":"voiceFeedback"})", "<ok>"},
        {R"({"kind":"feedback"})", "<ok>"},
        {R"({"kind":"voice_feedback"})",
         "unknown variant `voice_feedback`, expected `personalContext` or `voiceFeedback`"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<Click>(c.input), c.error) << c.input;

    // The unknown backlight name has to select unified and not the member's initial per_agent,
    // which tells the catch-all apart from a mere default.
    auto catch_all = from_value<Click>(nlohmann::json::parse(R"({"backlight":"per_agent_x","kind":"feedback"})"));
    ASSERT_TRUE(catch_all);
    EXPECT_EQ(catch_all->backlight, WorkModeStatusBacklightMode::unified);
    EXPECT_EQ(catch_all->kind, MemoryProfileKind::voice_feedback);
    // Aliases are for reading: the value that came in as "feedback" is written under its main
    // name.
    EXPECT_EQ(to_text(*catch_all),
              R"({"button":"left","axis":null,"policy":"stop_workflow","backlight":"unified","kind":"voiceFeedback"})");

    ReadOptions unit_variant;
    // Replaces the words after "expected" for wrong unit content; the rule itself stays the same.
    unit_variant.unit_content_expected = "unit variant";
    EXPECT_EQ(value_error<Click>(R"({"button":{"left":1}})", unit_variant),
              "invalid type: integer `1`, expected unit variant");
}

TEST(RecordRead, InternallyTagged) {
    // The tag may follow the members it governs. In an array it comes first and is not counted:
    // ["system"] has length 0 and ["system","d",null,4] length 3. "automatic" ignores deviceId,
    // even with a wrong type. A bare string is refused even if it names a case.
    const ErrorCase cases[] = {
        {R"({"type":"automatic"})", "<ok>"},
        {R"({"type":"automatic","deviceId":5})", "<ok>"},
        {R"({"deviceId":"d","type":"system"})", "<ok>"},
        {R"({"type":"system"})", "missing field `deviceId`"},
        {R"({"deviceId":"d"})", "missing field `type`"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"type":"keyboard"})", "unknown variant `keyboard`, expected `automatic` or `system`"},
        {R"({"type":"system","deviceId":1})", "invalid type: integer `1`, expected a string"},
        {R"(["system","d",null])", "<ok>"},
        {R"(["system"])", "invalid length 0, expected struct variant PreferredAudioInput::System with 2 elements"},
        {R"(["system","d",null,4])", "invalid length 3, expected 2 elements in sequence"},
        {R"([])", "missing field `type`"},
        {R"("automatic")", "invalid type: string \"automatic\", expected internally tagged enum PreferredAudioInput"},
        {R"(null)", "invalid type: null, expected internally tagged enum PreferredAudioInput"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<PreferredAudioInput>(c.input), c.error) << c.input;

    auto sys = from_value<PreferredAudioInput>(nlohmann::json::parse(R"({"deviceId":"mic","type":"system"})"));
    ASSERT_TRUE(sys);
    // Must be an ASSERT: std::get below throws if another alternative is held.
    ASSERT_EQ(sys->value.index(), 1u);
    EXPECT_EQ(std::get<SystemMic>(sys->value).device_id, "mic");
    // The tag is written first, then the members in declared order.
    EXPECT_EQ(to_text(*sys), R"({"type":"system","deviceId":"mic","displayName":null})");
    EXPECT_EQ(to_text(PreferredAudioInput{Automatic{}}), R"({"type":"automatic"})");
}

TEST(RecordRead, BufferedContentRules) {
    // Inside a tagged record an empty object is accepted as the empty content of a case.
    EXPECT_EQ(value_error<KeyflowStep>(R"({"type":"repeat","times":2,"steps":[]})"), "<ok>");
    // Length 1, since the count starts after the tag; steps is required and missing.
    EXPECT_EQ(value_error<KeyflowStep>(R"(["repeat",2])"),
              "invalid length 1, expected struct variant KeyflowStep::Repeat with 2 elements");
    EXPECT_EQ(value_error<KeyflowStep>(R"(["wait",2,3])"), "invalid length 2, expected 1 element in sequence");
    EXPECT_EQ(value_error<KeyflowStep>(R"({"type":"wait","millis":-1})"), "invalid value: integer `-1`, expected u64");
    // Content inside a tagged record is read from a buffer, where {} passes as unit. The same
    // button read directly from a tree, as in Click, is refused.
    EXPECT_EQ(value_error<KeyflowStep>(R"({"type":"mouse_click","button":{"left":{}}})"), "<ok>");
    EXPECT_EQ(value_error<KeyflowStep>(R"({"type":"mouse_click","button":{"left":[]}})"),
              "invalid type: sequence, expected unit");
    EXPECT_EQ(value_error<KeyflowStep>(R"({"type":"mouse_click","button":"Left"})"),
              "unknown variant `Left`, expected one of `left`, `middle`, `right`");
    EXPECT_EQ(value_error<KeyflowStep>(R"({"type":"mouse_click"})"), "missing field `button`");
    // The tag may stand anywhere in the object. From text, the tag's own errors carry a position;
    // the variant is read from a buffered copy, whose errors carry none.
    EXPECT_EQ(text_error<KeyflowStep>(R"({"button":"up","type":"mouse_click"})"),
              "unknown variant `up`, expected one of `left`, `middle`, `right`");
    // Column 21 is the closing quote of the second "type" key: the repeat is noticed at the key,
    // before its value is read.
    EXPECT_EQ(text_error<KeyflowStep>(R"({"type":"wait","type":"wait"})"),
              "duplicate field `type` at line 1 column 21");
    EXPECT_EQ(text_error<KeyflowStep>(R"({"type":"jump"})"),
              "unknown variant `jump`, expected one of `repeat`, `wait`, `mouse_click` at line 1 column 14");
    // Whether a tag is missing can be known only at the closing brace, column 12.
    EXPECT_EQ(text_error<KeyflowStep>(R"({"millis":1})"), "missing field `type` at line 1 column 12");

    // A strict record inside a tagged one.
    const ErrorCase cases[] = {
        {R"({"kind":"task"})", "<ok>"},
        {R"({"kind":"task","items":[],"note":1})", "unknown field `note`, expected `items`"},
        {R"({"kind":"task","items":null})", "invalid type: null, expected a sequence"},
        {R"({"kind":"markdown","text":"x","extra":1})", "<ok>"},
        {R"(["task"])", "<ok>"},
        {R"(["task",["a"]])", "<ok>"},
        {R"(["task",["a"],1])", "invalid length 2, expected 1 element in sequence"},
    };
    // ["task"] passes because items is defaulted, and a third element makes length 2 after the
    // tag.
    for (const auto& c : cases) EXPECT_EQ(value_error<VoiceInboxPayload>(c.input), c.error) << c.input;
    // This repeat is found in the buffered copy, so it has no position, unlike a repeated tag.
    EXPECT_EQ(text_error<VoiceInboxPayload>(R"({"kind":"task","items":[],"items":[]})"), "duplicate field `items`");
}

TEST(RecordRead, AdjacentlyTagged) {
    // The tag itself may take the one-key form, so {"type":{"cancel":null}} works. A missing value
    // matters just for a case with members. In the array form the tag counts, so ["key"] has
    // length 1, where an internally tagged record would report 0.
    const ErrorCase cases[] = {
        {R"({"type":"key","value":{"code":4}})", "<ok>"},
        {R"({"type":"cancel"})", "<ok>"},
        {R"({"type":"cancel","value":null})", "<ok>"},
        {R"({"type":{"cancel":null}})", "<ok>"},
        {R"({"type":{"key":{}}})", "invalid type: map, expected unit"},
        {R"({"type":"cancel","value":1})", "invalid type: integer `1`, expected unit variant OrvaneKeyAction::Cancel"},
        {R"({"type":"key"})", "missing field `value`"},
        {R"({"value":{}})", "missing field `type`"},
        {R"({"type":"bogus"})", "unknown variant `bogus`, expected `key` or `cancel`"},
        {R"(["key",{"code":4}])", "<ok>"},
        {R"(["key"])", "invalid length 1, expected adjacently tagged enum OrvaneKeyAction"},
        {R"(["key",{"code":4},3])", "invalid length 3, expected fewer elements in array"},
        {R"(5)", "invalid type: integer `5`, expected adjacently tagged enum OrvaneKeyAction"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<KeyAction>(c.input), c.error) << c.input;
    EXPECT_EQ(to_text(KeyAction{KeyCode{7}}), R"({"type":"key","value":{"code":7}})");
    EXPECT_EQ(to_text(KeyAction{Cancel{}}), R"({"type":"cancel"})");
    // A unit case read without content is that case, whatever the value held before.
    for (const char* text : {R"({"type":"cancel"})", R"({"type":"cancel","value":null})", R"(["cancel",null])"}) {
        auto read = orvane::json::from_text<KeyAction>(text);
        ASSERT_TRUE(read) << text;
        // A default-made variant holds its first alternative, KeyCode. A reader that skipped the
        // assignment because there was no content would leave that in place, and this catches it.
        EXPECT_TRUE(std::holds_alternative<Cancel>(read->value)) << text;
    }
}

TEST(RecordRead, Untagged) {
    EXPECT_EQ(value_error<NameOrNumber>("5"), "<ok>");
    EXPECT_EQ(value_error<NameOrNumber>(R"({"name":"x"})"), "<ok>");
    // When nothing fits, one general message replaces the separate faults of the alternatives, so
    // the missing name is not mentioned.
    EXPECT_EQ(value_error<NameOrNumber>(R"({"nom":"x"})"),
              "data did not match any variant of untagged enum NameOrNumber");
    EXPECT_EQ(to_text(NameOrNumber{Named{"n"}}), R"({"name":"n"})");
    // The value is written bare, with nothing to show which alternative it came from.
    EXPECT_EQ(to_text(NameOrNumber{7u}), "7");
}

TEST(RecordRead, AliasesAndDuplicates) {
    EXPECT_EQ(value_error<PolishTemplate>(R"({"id":"a","system_reserved":true})"), "<ok>");
    // The message uses the main name, whichever of the two spellings came second.
    EXPECT_EQ(value_error<PolishTemplate>(R"({"id":"a","systemReserved":true,"system_reserved":true})"),
              "duplicate field `systemReserved`");
    // Column 14 is the end of the second "id" key.
    EXPECT_EQ(text_error<PolishTemplate>(R"({"id":"a","id":"b"})"), "duplicate field `id` at line 1 column 14");
    // A value tree keeps the later of two repeated keys.
    auto later = from_value<PolishTemplate>(nlohmann::json::parse(R"({"id":"a","id":"b"})"));
    ASSERT_TRUE(later);
    // nlohmann has already dropped the first value while parsing, so the record reader sees no
    // repeat here.
    EXPECT_EQ(later->id, "b");
}

TEST(RecordRead, ValueTreesAreReadInKeyOrder) {
    // Two wrong members: the one whose key sorts first decides, in a tree; text order in text.
    const char* two_wrong = R"({"wordCount":"x","durationMs":"y","startedAt":"a","endedAt":"b","sourceWindow":"w"})";
    // durationMs sorts before wordCount, so its "y" is reported although "x" stands first in the
    // text.
    EXPECT_EQ(value_error<RecordVoiceSessionInput>(two_wrong), "invalid type: string \"y\", expected i64");
    EXPECT_EQ(text_error<RecordVoiceSessionInput>(two_wrong),
              "invalid type: string \"x\", expected i64 at line 1 column 16");
}

TEST(RecordRead, TextErrorsCarryPositions) {
    // A scalar is reported at its last byte, so null gives column 4. A map or sequence is reported
    // just before its opening bracket: column 14 is the colon and the brace stands at 15. An extra
    // array element gives "trailing characters" from text, where a tree gives "invalid length".
    const ErrorCase cases[] = {
        {R"({"startedAt":"a"})", "missing field `endedAt` at line 1 column 17"},
        {"{\"startedAt\":\"a\",\n \"durationMs\":{}}", "invalid type: map, expected i64 at line 2 column 14"},
        {"null", "invalid type: null, expected struct RecordVoiceSessionInput at line 1 column 4"},
        {R"(["a","b",1,2])",
         "invalid length 4, expected struct RecordVoiceSessionInput with 6 elements at line 1 column 13"},
        {R"(["a","b",1,2,"w","t", 7])", "trailing characters at line 1 column 23"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":2,"sourceWindow":"w"} x)",
         "trailing characters at line 1 column 81"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_error<RecordVoiceSessionInput>(c.input), c.error) << c.input;
    EXPECT_EQ(text_error<Widths>(R"({"u8": 300})"), "invalid value: integer `300`, expected u8 at line 1 column 10");
    // The case's members are read from the buffered copy, so the missing field has no position,
    // although the input is text.
    EXPECT_EQ(text_error<PreferredAudioInput>(R"({"type":"system"} )"), "missing field `deviceId`");
    // A value that reads is followed by nothing but white space; a value that does not read
    // reports its own error first.
    EXPECT_EQ(text_error<PreferredAudioInput>(R"({"type":"automatic"} x)"), "trailing characters at line 1 column 22");
    EXPECT_EQ(
        text_error<PreferredAudioInput>(R"("automatic" x)"),
        "invalid type: string \"automatic\", expected internally tagged enum PreferredAudioInput at line 1 column 11");
}

TEST(RecordRead, MalformedTextReportsTheFaultMetFirst) {
    // A value that fails before the syntax error is reported; otherwise the syntax error is.
    EXPECT_EQ(text_error<Widths>(R"({"u8":-1]})"), "invalid value: integer `-1`, expected u8 at line 1 column 8");
    EXPECT_EQ(text_error<Widths>(R"({"u8":256)"), "invalid value: integer `256`, expected u8 at line 1 column 9");
    EXPECT_EQ(text_error<Widths>(R"({"list":["a",{"x":1}, 2)"),
              "invalid type: map, expected a string at line 1 column 13");
    // A sequence is wrong for u16 as soon as it begins, so the missing end is not reached. The
    // next check gives list the same cut, and since a sequence fits there, the end of input is the
    // fault.
    EXPECT_EQ(text_error<Widths>(R"({"u8":1, "u16":[)"), "invalid type: sequence, expected u16 at line 1 column 15");
    EXPECT_EQ(text_error<Widths>(R"({"u8":1, "list":[)"), "EOF while parsing a list at line 1 column 17");
    // endedAt is missing too, but that would be decided at the closing brace, which does not come.
    EXPECT_EQ(text_error<RecordVoiceSessionInput>(R"({"startedAt":"a")"),
              "EOF while parsing an object at line 1 column 16");
    EXPECT_EQ(text_error<Click>(R"({"button":{"left":null,)"), "EOF while parsing a value at line 1 column 23");
    EXPECT_EQ(text_error<Widths>(R"({"u8":1} [)"), "trailing characters at line 1 column 10");
}

TEST(RecordWrite, DeclaredOrderForTextSortedKeysForValues) {
    Written w;
    w.id = "x";
    w.enabled = true;
    w.source_key = "k";
    // JSON has no NaN, so ratio is written as null, both as text and in the tree.
    w.ratio = std::nan("");
    w.big = 18446744073709551615ull;
    // hidden, builtIn and byModel are absent under their omit rules, while the empty note and tags
    // still appear as null and [].
    EXPECT_EQ(
        to_text(w),
        R"({"id":"x","enabled":true,"sourceKey":"k","note":null,"tags":[],"ratio":null,"big":18446744073709551615})");
    nlohmann::json v = to_value(w);
    // The tree holds the same members, but sorted by key: big comes first and tags last.
    EXPECT_EQ(
        value_to_text(v),
        R"({"big":18446744073709551615,"enabled":true,"id":"x","note":null,"ratio":null,"sourceKey":"k","tags":[]})");

    w.hidden = "h";
    w.built_in = true;
    // Also replaces the NaN, whose null would not bring the same number back in the round trip
    // below. A whole double is written as 3.0.
    w.ratio = 3;
    w.by_model = {{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(
        to_text(w),
        R"({"id":"x","enabled":true,"sourceKey":"k","note":null,"hidden":"h","tags":[],"ratio":3.0,"builtIn":true,"big":18446744073709551615,"byModel":{"a":"1","b":"2"}})");

    // Written into a tree and read back, the record is unchanged.
    auto back = from_value<Written>(to_value(w));
    ASSERT_TRUE(back);
    // The records are compared by their text, since the type has no equality operator.
    EXPECT_EQ(to_text(*back), to_text(w));
}

}  // namespace
}  // namespace orvane::json
namespace rec {
// Pairs a counter wider than JSON integers are allowed to be here with a float whose digits depend
// on the output path.
struct Counters {
    orvane::json::uint128 total = 0;
    float gain = 0;
};
BOOST_DESCRIBE_STRUCT(Counters, (), (total, gain))
}  // namespace rec
namespace orvane::json {
namespace {

TEST(RecordWrite, WideCountersFailBeyond64BitsAndFloatsKeepTheirOwnDigits) {
    Counters c;
    // The largest 64-bit value, so the increment further down is the first total to fail.
    c.total = 18446744073709551615ull;
    c.gain = 0.1f;
    EXPECT_EQ(to_text(c), R"({"total":18446744073709551615,"gain":0.1})");
    // The tree stores the float widened to double, so the digits of that double appear. Writing
    // text straight from the record uses the shortest form for a float, 0.1.
    EXPECT_EQ(value_to_text(to_value(c)), R"({"gain":0.10000000149011612,"total":18446744073709551615})");
    c.total += 1;
    // The try_ forms return the failure as a value. 2^64 is refused and not wrapped to 0 or turned
    // into a float.
    EXPECT_EQ(try_to_text(c).error().message(), "number out of range");
    EXPECT_EQ(try_to_value(c).error().message(), "number out of range");
    auto back = from_text<Counters>(R"({"total":7,"gain":1})");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->total == 7);
}

TEST(RecordWrite, ValueSinkKeepsTheSecondOfTwoEqualKeys) {
    // Events arrive in order: each key comes before its value, begin and end are paired, and take
    // collects the tree after the object is closed.
    ValueSink sink;
    sink.begin_object();
    sink.key("a");
    sink.unsigned_integer(1);
    sink.key("a");
    sink.unsigned_integer(2);
    sink.end_object();
    // The sink replaces the earlier value without an error, as nlohmann's own parsing does for
    // repeated keys.
    EXPECT_EQ(value_to_text(sink.take()), R"({"a":2})");
}

TEST(RecordRead, ConsumingReadReleasesTheTree) {
    nlohmann::json tree = nlohmann::json::parse(R"({"id":"a"})");
    // The tree is handed over by move, so it must not be relied on afterwards; the record has to
    // own its strings.
    auto r = take_from_value<PolishTemplate>(std::move(tree));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, "a");
}

}  // namespace
}  // namespace orvane::json
