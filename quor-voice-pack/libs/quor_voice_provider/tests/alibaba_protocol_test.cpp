/*
 * Pins down the Alibaba wire protocol without a network: which models take the Qwen realtime
 * route, how endpoint URLs are built, what the client messages contain and how service messages
 * are classified. The two protocols differ on purpose-relevant points, such as whether the base
 * URL is normalised and the model name trimmed, so each has its own tests. Classification tests
 * are tables of raw JSON and the expected event, compared through a shared text form.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "quor_voice_provider/alibaba_protocol.hpp"

namespace {
using namespace quor::voice;
using namespace quor::voice::alibaba;
using nlohmann::json;

// One text per event, so a table can name the expected event plainly.
template <class Variant>
std::string describe(const Variant& event) {
    // The prefix keeps kinds apart that carry the same text: PartialText "ab" gives "partial:ab"
    // and FinalText "ab" gives "final:ab". One template serves both event variants, as a type that
    // a variant lacks simply never matches. The last branch takes whatever is left and needs a
    // text member, so a new event type without one fails to compile here.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, TaskStarted>)
                return "started";
            else if constexpr (std::is_same_v<E, TaskFinished>)
                return "finished";
            else if constexpr (std::is_same_v<E, SessionFinished>)
                return "session-finished";
            else if constexpr (std::is_same_v<E, Ignored>)
                return "ignored";
            else if constexpr (std::is_same_v<E, TaskFailed>)
                return "failed:" + e.message;
            else if constexpr (std::is_same_v<E, ServerError>)
                return "error:" + e.message;
            else if constexpr (std::is_same_v<E, PartialText>)
                return "partial:" + e.text;
            else
                return "final:" + e.text;
        },
        event);
}

TEST(AlibabaRoute, QwenPrefixIsByteExactAfterTrimming) {
    // Outer spaces are ignored but case is not, and a longer name with the same beginning still
    // counts. The shorter "qwen3-asr-flash" lacks part of the prefix and is refused.
    const std::pair<const char*, bool> cases[] = {
        {"qwen3-asr-flash-realtime", true},  {"qwen3-asr-flash-realtime-x", true}, {" qwen3-asr-flash-realtime ", true},
        {"Qwen3-asr-flash-realtime", false}, {"qwen3-asr-flash", false},           {" paraformer-realtime-v2 ", false},
    };
    for (auto [model, qwen] : cases) EXPECT_EQ(uses_qwen_realtime(model), qwen) << model;
}

TEST(DashScope, EndpointKeepsTheBaseAsGiven) {
    // Only the scheme changes, https to wss and http to ws; the path is appended to whatever was
    // given. A trailing slash therefore yields a double slash, and an existing path stays in
    // front, unlike the Qwen endpoint below.
    EXPECT_EQ(dashscope_endpoint_url("https://h"), "wss://h/api-ws/v1/inference/");
    EXPECT_EQ(dashscope_endpoint_url("http://h/"), "ws://h//api-ws/v1/inference/");
    EXPECT_EQ(dashscope_endpoint_url("https://h/compatible-mode/v1"),
              "wss://h/compatible-mode/v1/api-ws/v1/inference/");
}

TEST(DashScope, RequestsCarryTheModelUntrimmed) {
    // The spaces around the model must survive into the request, although route selection ignores
    // them.
    const json run = build_dashscope_run_task("t-1", " paraformer-realtime-v2 ", 16000);
    // Comparing the whole object also catches an extra or missing field, not just a wrong value.
    EXPECT_EQ(run, json::parse(R"({"header":{"action":"run-task","task_id":"t-1","streaming":"duplex"},
        "payload":{"task_group":"audio","task":"asr","function":"recognition",
        "model":" paraformer-realtime-v2 ","parameters":{"format":"pcm","sample_rate":16000},"input":{}}})"));
    EXPECT_EQ(build_dashscope_finish_task("t-1"), json::parse(R"({"header":{"action":"finish-task",
        "task_id":"t-1","streaming":"duplex"},"payload":{"input":{}}})"));
    // The first space in the text has to be the one that opens the model value; spacing or
    // indentation after an earlier key would put one sooner.
    EXPECT_EQ(run.dump().find(' ', 0), run.dump().find(" paraformer")) << "compact JSON";
}

TEST(DashScope, Classification) {
    // These rows fix the precedence. In "result-generated" an explicit is_final of false beats a
    // sentence_end of true, while a "sentence-end" event is final even then. An output text that
    // is present but empty hides the sentence text, so the event is ignored. A failure without
    // code and message leaves just the joining space. Valid JSON of an unexpected shape, such as
    // an array or a numeric event name, is ignored rather than treated as an error.
    const std::pair<const char*, DashScopeEvent> cases[] = {
        {R"({"header":{"event":"task-started"}})", TaskStarted{}},
        {R"({"header":{"event":"task-finished"}})", TaskFinished{}},
        {R"({"header":{"event":"task-failed","error_code":"X","error_message":"bad"}})", TaskFailed{"X bad"}},
        {R"({"header":{"event":"task-failed"}})", TaskFailed{" "}},
        {R"({"header":{"event":"result-generated"},"payload":{"output":{"sentence":{"text":"ab","sentence_end":true}}}})",
         FinalText{"ab"}},
        {R"({"header":{"event":"result-generated"},"payload":{"output":{"sentence":{"text":"ab","sentence_end":false}}}})",
         PartialText{"ab"}},
        {R"({"header":{"event":"result-generated"},"payload":{"output":{"is_final":false,"sentence":{"text":"ab","sentence_end":true}}}})",
         PartialText{"ab"}},
        {R"({"header":{"event":"sentence-end"},"payload":{"output":{"is_final":false,"text":"ab"}}})", FinalText{"ab"}},
        {R"({"header":{"event":"result-generated"},"payload":{"output":{"text":"","sentence":{"text":"ab"}}}})",
         Ignored{}},
        {R"({"header":{"event":"result-generated"},"payload":{"output":{"text":7}}})", Ignored{}},
        {R"({"header":{"event":"result-generated"}})", Ignored{}},
        {R"({"header":{"event":5}})", Ignored{}},
        {R"({"header":{"event":"other"},"payload":{"output":{"text":"ab"}}})", Ignored{}},
        {R"([1,2])", Ignored{}},
    };
    for (const auto& [text, expected] : cases) {
        auto event = parse_dashscope_event(text);
        // Stops at a failed parse, since the event is dereferenced on the next line.
        ASSERT_TRUE(event) << text;
        EXPECT_EQ(describe(*event), describe(expected)) << text;
    }
    auto bad = parse_dashscope_event("{not json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ProviderError::Kind::protocol);
    // Only the start is compared, because the remainder describes the particular parse failure.
    EXPECT_TRUE(bad.error().text().starts_with("parse ASR event: ")) << bad.error().text();
}

TEST(QwenRealtime, EndpointNormalisesTheBase) {
    const std::string expected = "wss://h/api-ws/v1/realtime?model=m";
    // All these bases must give one URL: trailing slashes, the compatible-mode path and an API
    // path that is already present are removed before the realtime path is added, so it never
    // appears twice.
    for (const char* base : {"https://h", "https://h/", "https://h//", "https://h/compatible-mode/v1",
                             "https://h/compatible-mode/v1/", "https://h/compatible-mode", "https://h/api-ws/v1",
                             "https://h/api-ws/v1/inference", "https://h/api-ws/v1/realtime"}) {
        EXPECT_EQ(build_qwen_realtime_url(base, "m"), expected) << base;
    }
    EXPECT_EQ(build_qwen_realtime_url("http://h", "m"), "ws://h/api-ws/v1/realtime?model=m");
    const std::string fallback = std::string(kDefaultRealtimeOrigin) + "/api-ws/v1/realtime?model=m";
    // A blank base, or one that is nothing but a removable path, leaves no host, so the default
    // origin is used.
    for (const char* base : {"", "   ", "/compatible-mode/v1"}) {
        EXPECT_EQ(build_qwen_realtime_url(base, "m"), fallback) << base;
    }
    // Here the model is trimmed, unlike in the DashScope request.
    EXPECT_EQ(build_qwen_realtime_url("https://h", " qwen3-asr-flash-realtime "),
              "wss://h/api-ws/v1/realtime?model=qwen3-asr-flash-realtime");
    // The model is percent-encoded, so "&" and "=" stay part of its value instead of starting
    // another query parameter.
    EXPECT_EQ(build_qwen_realtime_url("https://h", "m&x=1"), "wss://h/api-ws/v1/realtime?model=m%26x%3D1");
}

TEST(QwenRealtime, ClientEventsHaveFreshIds) {
    const json update = build_qwen_session_update(16000);
    EXPECT_EQ(update["type"], "session.update");
    // turn_detection has to be present as an explicit null; leaving the key out would fail this
    // comparison.
    EXPECT_EQ(update["session"], json::parse(R"({"modalities":["text"],"input_audio_format":"pcm",
        "sample_rate":16000,"turn_detection":null})"));
    // The random part must be a lower-case version 4 UUID, which is why its third group starts
    // with 4 and its fourth with 8, 9, a or b.
    const std::regex id_form(
        "event_(session_update|audio_append|audio_commit|session_finish)_"
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    // The two appends carry identical audio, so an id derived from the content would repeat and
    // leave four entries in the set instead of five.
    for (const json& event : {update, build_qwen_audio_append("ab"), build_qwen_audio_append("ab"),
                              build_qwen_audio_commit(), build_qwen_session_finish()}) {
        const std::string id = event["event_id"];
        EXPECT_TRUE(std::regex_match(id, id_form)) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 5u);
    // Three bytes fill exactly four base64 characters, so no padding appears. The two bytes above
    // 0x7f would expose sign extension, and the "/" shows the standard alphabet rather than the
    // URL variant.
    EXPECT_EQ(build_qwen_audio_append(std::string("\x01\x80\xff", 3))["audio"], "AYD/");
    EXPECT_EQ(build_qwen_audio_commit()["type"], "input_audio_buffer.commit");
    EXPECT_EQ(build_qwen_session_finish()["type"], "session.finish");
}

TEST(QwenRealtime, Classification) {
    // A partial is text followed by stash, so "ab" and "cd" give "abcd", and it is ignored when
    // both are empty or absent. An empty completed transcript is ignored too. An error message is
    // looked for inside the error object, then at the top level, and falls back to a fixed
    // wording, also when "error" is a plain string.
    const std::pair<const char*, QwenRealtimeEvent> cases[] = {
        {R"({"type":"conversation.item.input_audio_transcription.text","text":"ab","stash":"cd"})",
         PartialText{"abcd"}},
        {R"({"type":"conversation.item.input_audio_transcription.text","text":"","stash":""})", Ignored{}},
        {R"({"type":"conversation.item.input_audio_transcription.text"})", Ignored{}},
        {R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"done"})", FinalText{"done"}},
        {R"({"type":"conversation.item.input_audio_transcription.completed","transcript":""})", Ignored{}},
        {R"({"type":"session.finished"})", SessionFinished{}},
        {R"({"type":"error","error":{"code":"E1","message":"bad"}})", ServerError{"E1 bad"}},
        {R"({"type":"error","message":"bad"})", ServerError{"bad"}},
        {R"({"type":"error"})", ServerError{"Qwen-ASR realtime error"}},
        {R"({"type":"error","error":"text"})", ServerError{"Qwen-ASR realtime error"}},
        {R"({"type":"session.created"})", Ignored{}},
    };
    for (const auto& [text, expected] : cases) {
        auto event = parse_qwen_realtime_event(text);
        ASSERT_TRUE(event) << text;
        EXPECT_EQ(describe(*event), describe(expected)) << text;
    }
    // The prefix differs from the DashScope one, so a log line tells which protocol failed to
    // parse.
    EXPECT_TRUE(parse_qwen_realtime_event("nope").error().text().starts_with("parse Qwen-ASR realtime event: "));
}

}  // namespace
