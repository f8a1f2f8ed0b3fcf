/*
 * Checks how JSON parameters of the voice and polish requests become typed values, and the exact
 * error text when they do not. Small adapters reduce a decoder's result to a string, so that one
 * table type can drive different decoders. A second kind of table turns the decoded struct back
 * into JSON and compares it with the defaults plus the members a row changes, which also catches a
 * value that landed in the wrong member. For a start, decoding and the check of supported values
 * are separate steps, and the tables exercise them separately.
 */
#include "voice_input/voice_params.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::voice_input {
namespace {

using Json = nlohmann::json;

// Reduces a result to one string whatever its value type: "ok" on success, otherwise the error's
// message. The decoded value is dropped, so tests of values call the decoder directly.
template <class T>
std::string error_of(const Result<T>& result) {
    return result ? std::string("ok") : result.error().message();
}

TEST(VoiceParams, AStartWithOnlyItsWindowTakesEveryDefaultAndIsAccepted) {
    auto start = decode_voice_start_params(Json{{"source_window", "main"}});
    ASSERT_TRUE(start) << start.error().message();
    EXPECT_EQ(start->mode, "voice");
    EXPECT_EQ(start->activation, "ptt");
    EXPECT_EQ(start->audio_source, VoiceAudioSource::local);
    // asr_model and wake_word are optionals, so EXPECT_FALSE on them means that no value is held;
    // on barge_in and aec it checks the value false itself.
    EXPECT_FALSE(start->asr_model);
    EXPECT_EQ(start->audio_format, "pcm_f32le");
    EXPECT_EQ(start->sample_rate, 16000u);
    EXPECT_EQ(start->channels, 1u);
    EXPECT_EQ(start->interaction, VoiceInteractionMode::push_to_talk);
    EXPECT_EQ(start->duplex, VoiceDuplex::half);
    EXPECT_FALSE(start->barge_in);
    EXPECT_FALSE(start->aec);
    EXPECT_FALSE(start->wake_word);
    // The defaults have to pass the validation as well, or a page that sends nothing but its
    // window could not start.
    EXPECT_TRUE(validate_remote_voice_stream_request(*start));
}

// One decoding case. The decoder is held as a function from JSON to text, which lets rows for
// different parameter structs share a table.
struct Row {
    const char* name;
    std::function<std::string(const Json&)> decode;
    const char* params;
    std::string expected;  // "ok" or the error text
};

std::string start(const Json& p) { return error_of(decode_voice_start_params(p)); }
// Decodes and then validates, as two steps: a decoding error is returned at once and the
// validation never sees a half-read start. A sample rate of 48000 decodes without error and is
// refused only here, so rows about supported values use this function and rows about shape use
// start.
std::string start_checked(const Json& p) {
    auto decoded = decode_voice_start_params(p);
    if (!decoded) return decoded.error().message();
    return error_of(validate_remote_voice_stream_request(*decoded));
}
std::string stop(const Json& p) { return error_of(decode_voice_stop_params(p)); }
std::string policy(const Json& p) { return error_of(decode_voice_configure_policy_params(p)); }
// Update rows go through this one; unlike start and stop, this decoder also takes the window under
// its camelCase name.
std::string interaction(const Json& p) { return error_of(decode_voice_update_interaction_params(p)); }
std::string polish(const Json& p) { return error_of(decode_llm_polish_params(p)); }

TEST(VoiceParams, DecodingTable) {
    // The expected texts are compared whole, so a change of wording or of the order of checks
    // shows up here. The row "format before rate" has three unsupported values and expects only
    // the format's error. In the polish rows two orders differ: with both fields missing `text` is
    // reported, but with both of the wrong type the `template_id` error comes first. Unknown keys
    // are ignored, so a misspelt required field is reported as missing, not as unknown.
    const Row rows[] = {
        {"start: empty object", start, R"({})", "missing field `source_window`"},
        {"start: camelCase window is an unknown key", start, R"({"sourceWindow":"main"})",
         "missing field `source_window`"},
        {"start: blank window fails the check", start_checked, R"({"source_window":"  "})",
         "source_window is required"},
        {"start: sample rate", start_checked, R"({"source_window":"m","sample_rate":48000})",
         "unsupported sample_rate: 48000"},
        {"start: format before rate", start_checked,
         R"({"source_window":"m","audio_format":"pcm_s16le","sample_rate":48000,"channels":2})",
         "unsupported audio_format: pcm_s16le"},
        {"start: channels", start_checked, R"({"source_window":"m","channels":2})", "unsupported channels: 2"},
        {"start: key and alias", start, R"({"source_window":"m","bargeIn":true,"barge_in":false})",
         "duplicate field `barge_in`"},
        {"start: null wake word", start, R"({"source_window":"m","wakeWord":null})", "ok"},
        {"start: null barge-in", start, R"({"source_window":"m","barge_in":null})",
         "invalid type: null, expected a boolean"},
        {"start: array", start, R"(["m"])", "invalid type: sequence, expected struct VoiceStartParams"},
        {"stop: window only in an array", stop, R"(["main"])", "ok"},
        {"stop: empty array", stop, R"([])", "invalid length 0, expected struct VoiceStopParams with 4 elements"},
        {"stop: camelCase window", stop, R"({"sourceWindow":"main"})", "missing field `source_window`"},
        {"stop: unknown reason", stop, R"({"source_window":"m","reason":"later"})",
         "unknown variant `later`, expected one of `ptt_release`, `vad_silence`, `cancel`, `interrupt`"},
        {"stop: reason as a map", stop, R"({"source_window":"m","reason":{"cancel":null}})", "ok"},
        {"stop: null reason", stop, R"({"source_window":"m","reason":null})",
         "invalid type: null, expected string or map"},
        {"stop: null reason in an array", stop, R"(["m",true,null])", "invalid type: null, expected string or map"},
        {"stop: generation as a number", stop, R"({"source_window":"m","expected_surface_generation":4})",
         "invalid type: integer `4`, expected a string"},
        {"stop: generation key and alias", stop,
         R"({"source_window":"m","expected_surface_generation":"4","expectedSurfaceGeneration":"4"})",
         "duplicate field `expected_surface_generation`"},
        {"policy: empty policy", policy, R"({"policy":{}})", "ok"},
        {"policy: arrays", policy, R"({"policy":["full",[true]]})", "ok"},
        {"policy: window only", policy, R"({"sourceWindow":"pallo"})", "missing field `policy`"},
        {"policy: word case", policy, R"({"policy":{"duplex":"Half"}})",
         "unknown variant `Half`, expected `half` or `full`"},
        {"interaction: array", interaction, R"([])",
         "invalid type: sequence, expected struct VoiceUpdateInteractionParams"},
        {"interaction: empty object", interaction, R"({})", "ok"},
        {"polish: camelCase template", polish, R"({"text":"t","templateId":"x"})", "missing field `template_id`"},
        {"polish: two strings", polish, R"(["t","x"])", "ok"},
        {"polish: one string", polish, R"(["t"])", "invalid length 1, expected struct LlmPolishParams with 2 elements"},
        {"polish: null template", polish, R"({"text":"t","template_id":null})",
         "invalid type: null, expected a string"},
        {"polish: both keys", polish, R"({"text":"hello","template_id":"t1"})", "ok"},
        {"polish: a key of no field", polish, R"({"text":"hello","template_id":"t1","source":{"x":[1]}})", "ok"},
        {"polish: empty object", polish, R"({})", "missing field `text`"},
        {"polish: template only", polish, R"({"template_id":"t"})", "missing field `text`"},
        {"polish: text only", polish, R"({"text":"t"})", "missing field `template_id`"},
        {"polish: repeated text keeps the last", polish, R"({"text":"a","text":"b","template_id":"t"})", "ok"},
        {"polish: no element", polish, R"([])", "invalid length 0, expected struct LlmPolishParams with 2 elements"},
        {"polish: three elements", polish, R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
        {"polish: number text", polish, R"({"text":5,"template_id":"t"})",
         "invalid type: integer `5`, expected a string"},
        {"polish: template judged first", polish, R"({"text":5,"template_id":6})",
         "invalid type: integer `6`, expected a string"},
        {"polish: a string", polish, R"("hello")", R"(invalid type: string "hello", expected struct LlmPolishParams)"},
        {"polish: null", polish, R"(null)", "invalid type: null, expected struct LlmPolishParams"},
    };
    for (const auto& row : rows) {
        // The text is parsed before the decoder sees it, and nlohmann::json keeps only the last of
        // two equal keys. A "duplicate field" error can therefore come only from two spellings of
        // one field, such as `bargeIn` with `barge_in`.
        EXPECT_EQ(row.decode(Json::parse(row.params)), row.expected) << row.name;
    }
}

// The table can only say that a repeated key is accepted; this shows which of the two values
// survives.
TEST(VoiceParams, PolishParametersGivenTwiceKeepTheLastText) {
    auto polish_params = decode_llm_polish_params(Json::parse(R"({"text":"a","text":"b","template_id":"t"})"));
    ASSERT_TRUE(polish_params);
    EXPECT_EQ(polish_params->text, "b");
    EXPECT_EQ(polish_params->template_id, "t");
}

TEST(VoiceParams, DecodedValuesOfTheArrayAndAliasForms) {
    // An enum value may also be written as a map with the variant's name as its key and null as
    // its value.
    auto stop_params = decode_voice_stop_params(Json::parse(R"({"source_window":"m","reason":{"cancel":null}})"));
    ASSERT_TRUE(stop_params);
    EXPECT_EQ(stop_params->reason, VoiceStopReason::cancel);
    // Three ways to leave the reason out, each giving ptt_release. In the array form the reason is
    // the third element, so the null in ["m",null] belongs to the element before it and is
    // accepted, whereas ["m",true,null] puts null in the reason's own place and is an error in the
    // table above.
    for (const char* without_reason : {R"({"source_window":"m"})", R"(["m"])", R"(["m",null])"}) {
        auto released = decode_voice_stop_params(Json::parse(without_reason));
        ASSERT_TRUE(released) << without_reason;
        EXPECT_EQ(released->reason, VoiceStopReason::ptt_release) << without_reason;
    }
    // Nested structs can be arrays too, read by position: "full" fills the policy's duplex, and
    // the inner [true] fills the first member of half_duplex, kws_enabled.
    auto policy_params = decode_voice_configure_policy_params(Json::parse(R"({"policy":["full",[true]]})"));
    ASSERT_TRUE(policy_params);
    EXPECT_EQ(policy_params->policy.duplex, VoiceDuplex::full);
    EXPECT_TRUE(policy_params->policy.half_duplex.kws_enabled);
    auto update = decode_voice_update_interaction_params(
        Json::parse(R"({"sessionId":"s","interaction":"wake_word","wakeWord":"hey"})"));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->session_id, "s");
    EXPECT_EQ(update->interaction, VoiceInteractionMode::wake_word);
    EXPECT_EQ(update->wake_word, "hey");
}

}  // namespace
}  // namespace orvane::voice_input

namespace orvane::voice_input {
namespace {

// Every mode other than push_to_talk is printed as wake_word, so a mode added to the enum needs
// its own branch here or a row could pass with the wrong name.
const char* interaction_name(VoiceInteractionMode mode) {
    return mode == VoiceInteractionMode::push_to_talk ? "push_to_talk" : "wake_word";
}

// The decoded members of a start, by the names a page sends them under.
Json start_members(const VoiceStartParams& p) {
    // An empty optional is written as null rather than left out, so each projection has the same
    // keys and a member that was set by mistake makes the comparison fail. The two-way choices for
    // audio_source and duplex print any second value as "remote" or "full".
    return Json{{"source_window", p.source_window},
                {"mode", p.mode},
                {"activation", p.activation},
                {"audio_source", p.audio_source == VoiceAudioSource::local ? "local" : "remote"},
                {"asr_model", p.asr_model ? Json(*p.asr_model) : Json()},
                {"audio_format", p.audio_format},
                {"sample_rate", p.sample_rate},
                {"channels", p.channels},
                {"interaction", interaction_name(p.interaction)},
                {"duplex", p.duplex == VoiceDuplex::half ? "half" : "full"},
                {"barge_in", p.barge_in},
                {"aec", p.aec},
                {"wake_word", p.wake_word ? Json(*p.wake_word) : Json()}};
}

// The window is an optional here, unlike in a start, and there are no audio format members to
// project.
Json update_members(const VoiceUpdateInteractionParams& p) {
    return Json{{"session_id", p.session_id ? Json(*p.session_id) : Json()},
                {"source_window", p.source_window ? Json(*p.source_window) : Json()},
                {"interaction", interaction_name(p.interaction)},
                {"duplex", p.duplex == VoiceDuplex::half ? "half" : "full"},
                {"barge_in", p.barge_in},
                {"aec", p.aec},
                {"wake_word", p.wake_word ? Json(*p.wake_word) : Json()}};
}

struct MemberRow {
    const char* name;
    const char* params;
    // Keys must be spelled as the projection spells them, even when params uses the camelCase
    // form: a key the projection lacks would be added to the expected object and the row could not
    // match.
    const char* changed;  // the members that differ from the defaults, as a JSON object
};

// The decoded members of `params` as `project` names them, or the decoding error.
template <class Decode, class Project>
Json decoded_members(Decode decode, Project project, const char* params) {
    // A decoding error becomes a JSON string, which never equals the expected object, so a failing
    // row prints the error text next to the members it should have had.
    auto decoded = decode(Json::parse(params));
    return decoded ? project(*decoded) : Json(decoded.error().message());
}

// Each row decodes to the members of `defaults_params` with the row's changes applied.
template <std::size_t N, class Decode, class Project>
void expect_member_rows(const MemberRow (&rows)[N], Decode decode, Project project, const char* defaults_params) {
    // The defaults come from the decoder itself, not from a list kept here. A wrong default would
    // therefore go unnoticed by these rows; for a start, the first test of this file pins the
    // values.
    const Json defaults = decoded_members(decode, project, defaults_params);
    for (const auto& row : rows) {
        Json expected = defaults;
        // Replaces whole top-level members. With {"sample_rate":8000,"barge_in":true}, the default
        // 16000 becomes 8000 and false becomes true, while the other members must stay as they
        // were. If the defaults failed to decode, expected is a string and update throws, which
        // fails the test.
        expected.update(Json::parse(row.changed));
        EXPECT_EQ(decoded_members(decode, project, row.params), expected) << row.name;
    }
}

TEST(VoiceParams, StartMembersOwnAndFlattened) {
    // Rows repeat the window "w" of the defaults, so it does not have to appear among the changes.
    // Values that the validation refuses, such as 48000 and 2 channels, are fine here because only
    // decoding runs. An empty change object means that the extra keys had no effect:
    // `sourceWindow` with "x" neither replaces "w" nor counts as a duplicate.
    const MemberRow rows[] = {
        {"own members", R"({"source_window":"w","mode":"m","activation":"a","audio_source":"remote","asr_model":"x"})",
         R"({"mode":"m","activation":"a","audio_source":"remote","asr_model":"x"})"},
        {"audio format members", R"({"source_window":"w","audio_format":"pcm_s16le","sample_rate":48000,"channels":2})",
         R"({"audio_format":"pcm_s16le","sample_rate":48000,"channels":2})"},
        {"interaction members",
         R"({"source_window":"w","interaction":"wake_word","duplex":"full","barge_in":true,"aec":true,"wake_word":"hey"})",
         R"({"interaction":"wake_word","duplex":"full","barge_in":true,"aec":true,"wake_word":"hey"})"},
        {"a rate and a barge-in go to their two parts", R"({"source_window":"w","sample_rate":8000,"barge_in":true})",
         R"({"sample_rate":8000,"barge_in":true})"},
        {"interaction alternates", R"({"source_window":"w","bargeIn":true,"wakeWord":"hey"})",
         R"({"barge_in":true,"wake_word":"hey"})"},
        {"a camelCase own member is handed on and ignored",
         R"({"source_window":"w","sourceWindow":"x","asrModel":"y"})", R"({})"},
        {"camelCase audio format members are ignored", R"({"source_window":"w","sampleRate":8000,"audioFormat":"x"})",
         R"({})"},
        {"an enum as a map with null",
         R"({"source_window":"w","duplex":{"full":null},"interaction":{"wake_word":null}})",
         R"({"duplex":"full","interaction":"wake_word"})"},
    };
    // The defaults need a window too, since a start without one does not decode.
    expect_member_rows(rows, decode_voice_start_params, start_members, R"({"source_window":"w"})");
}

TEST(VoiceParams, UpdateInteractionMembersAndAlternates) {
    // In an update the session and the window also have camelCase alternates, which a start
    // ignores for its window. Audio format keys are accepted but change nothing.
    const MemberRow rows[] = {
        {"own members", R"({"session_id":"s","source_window":"w"})", R"({"session_id":"s","source_window":"w"})"},
        {"own alternates", R"({"sessionId":"s","sourceWindow":"w"})", R"({"session_id":"s","source_window":"w"})"},
        {"interaction members",
         R"({"interaction":"wake_word","duplex":"full","barge_in":true,"aec":true,"wake_word":"k"})",
         R"({"interaction":"wake_word","duplex":"full","barge_in":true,"aec":true,"wake_word":"k"})"},
        {"interaction alternates", R"({"bargeIn":true,"wakeWord":"k"})", R"({"barge_in":true,"wake_word":"k"})"},
        {"audio format members are no part of an update", R"({"sample_rate":8000,"channels":2})", R"({})"},
    };
    // No member of an update is required, so the empty object is enough to produce the defaults.
    expect_member_rows(rows, decode_voice_update_interaction_params, update_members, "{}");
}

TEST(VoiceParams, VocabularyErrors) {
    // Variant names are matched exactly: neither a camelCase form nor a capital letter is taken,
    // even for fields whose own key has a camelCase alternate. A duplicate is reported under the
    // snake_case name, whichever spellings were sent, and differing values do not matter to it.
    const Row rows[] = {
        {"start: interaction in camelCase", start, R"({"source_window":"w","interaction":"pushToTalk"})",
         "unknown variant `pushToTalk`, expected `push_to_talk` or `wake_word`"},
        {"start: duplex", start, R"({"source_window":"w","duplex":"simplex"})",
         "unknown variant `simplex`, expected `half` or `full`"},
        {"start: audio source", start, R"({"source_window":"w","audio_source":"Local"})",
         "unknown variant `Local`, expected `local` or `remote`"},
        {"start: wake word under both spellings", start, R"({"source_window":"w","wakeWord":"a","wake_word":"b"})",
         "duplicate field `wake_word`"},
        {"update: session under both spellings", interaction, R"({"sessionId":"a","session_id":"b"})",
         "duplicate field `session_id`"},
        {"update: window under both spellings", interaction, R"({"sourceWindow":"a","source_window":"b"})",
         "duplicate field `source_window`"},
        {"update: barge-in under both spellings", interaction, R"({"bargeIn":true,"barge_in":false})",
         "duplicate field `barge_in`"},
        {"update: wake word under both spellings", interaction, R"({"wakeWord":"a","wake_word":"b"})",
         "duplicate field `wake_word`"},
        {"update: interaction", interaction, R"({"interaction":"wakeWord"})",
         "unknown variant `wakeWord`, expected `push_to_talk` or `wake_word`"},
        {"stop: vad silence", stop, R"({"source_window":"w","reason":"vad_silence"})", "ok"},
        {"stop: camelCase reason", stop, R"({"source_window":"w","reason":"pttRelease"})",
         "unknown variant `pttRelease`, expected one of `ptt_release`, `vad_silence`, `cancel`, `interrupt`"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.decode(Json::parse(row.params)), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace orvane::voice_input
