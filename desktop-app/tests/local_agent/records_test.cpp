/*
 * Checks how the local agent's records are read from JSON and written back, mostly by tables of
 * input and expected text. Readers of text and decoders of procedure input are wrapped as
 * functions from text to text, so that one loop can run rows of many types. Written forms are
 * compared in full, which fixes key order and the treatment of absent values. The last two tests
 * cover the metadata document, where bad input reads as empty, and the required keys of the
 * published schema, which have to agree with what the writers leave out.
 */
#include "local_agent/records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/procedure_input.hpp"
#include "local_agent/search_client.hpp"

namespace orvane::local_agent {
namespace {

// Reads the text with one of the readers and writes what it read back (or the error).
template <class T>
std::function<std::string(std::string_view)> reads_with(Result<T> (*reader)(std::string_view)) {
    // Holds the reader by value as a plain function pointer. Success and failure both become one
    // string, with "ok:" or "error:" in front, so a row needs just one expected text.
    return [reader](std::string_view text) -> std::string {
        auto read = reader(text);
        if (!read) return "error:" + read.error().message();
        // The branch is chosen at compile time, since an enum has no session_id for the next one
        // to name. A status is written inside a summary, so a good one shows as
        // ok:{"status":"completed"}.
        if constexpr (std::is_same_v<T, LocalAgentWebSearchStatus>) {
            return "ok:" + to_json_text(LocalAgentWebSearchSummary{*read});
        } else if constexpr (std::is_same_v<T, ListLocalAgentMessagesInput> ||
                             std::is_same_v<T, MutateLocalAgentSessionInput>) {
            return "ok:" + read->session_id;
        } else {
            return "ok:" + to_json_text(*read);
        }
    };
}

// Decodes the text's value as the local API decodes a procedure's input, and writes what it read
// back (or the error).
template <class T>
std::function<std::string(std::string_view)> decodes_as() {
    return [](std::string_view text) -> std::string {
        // The parse throws on broken JSON before any decoding, so rows for these decoders need
        // well-formed input; they test shape, not syntax.
        auto read = json::decode_procedure_input<T>(nlohmann::json::parse(text));
        // This error type carries its message as a field, where the readers' errors above have a
        // function.
        if (!read) return "error:" + read.error().message;
        if constexpr (std::is_same_v<T, ListLocalAgentMessagesInput> ||
                      std::is_same_v<T, MutateLocalAgentSessionInput>) {
            // Shown as the bare id, so ["las_2"] gives ok:las_2.
            return "ok:" + read->session_id;
        } else {
            return "ok:" + to_json_text(*read);
        }
    };
}

std::string read_search_args(std::string_view text) {
    auto read = read_web_search_args(text);
    return read ? "ok:" + *read : "error:" + read.error().message();
}
// Writes the count, then the kind and title of each result, with a dash for no title: one web
// result without a title is ok:1,web/-. A null title and an absent one look the same.
std::string read_search_response(std::string_view text) {
    auto read = read_voice_server_search_response(text);
    if (!read) return "error:" + read.error().message();
    std::string out = "ok:" + std::to_string(read->size());
    for (const auto& r : *read) out += "," + r.kind + "/" + r.title.value_or("-");
    return out;
}
// A missing, ill-shaped or blank code folds into "none", so these rows have no error text to
// compare.
std::string read_error_code(std::string_view text) { return read_voice_server_error_code(text).value_or("none"); }

// The readers differ in strictness. Message forms and the send request skip unknown keys, while
// search arguments refuse them. An array may stand for an object when its elements come in field
// order.
TEST(LocalAgentForms, ReadingTable) {
    // The kind may stand anywhere among the keys; writing puts it first again. In an array the
    // kind is taken off before the rest is counted, so ["smartAssistantRequest"] is reported as
    // length 0 against 2 elements, not as length 1. A null selectedText is read as none and left
    // out when written.
    const auto presentation = reads_with(&read_message_presentation);
    // Read on its own, a result needs its kind by name. Nested in a presentation, a position works
    // too: 0 is preview, 2 is selectionReplacement, 4 is error and 5 is out of range. A negative
    // number is refused as a wrong type rather than a wrong index.
    const auto result = reads_with(&read_result_presentation);
    const auto summary = reads_with(&read_web_search_summary);
    // A bare status is a string, or an object whose one key is the name with null as its value.
    // `started` is refused here although tool activities have a status of that name.
    const auto status = reads_with(&read_web_search_status);
    // The local API hands procedure inputs over as parsed values (its transport refuses a key given
    // twice before any of them is decoded).
    const auto send = decodes_as<LocalAgentSendMessageRequest>();
    // List and mutate inputs have the same shape, yet each names its own type in length errors, so
    // a mixed-up decoder would show.
    const auto list = decodes_as<ListLocalAgentMessagesInput>();
    const auto mutate = decodes_as<MutateLocalAgentSessionInput>();
    // An absent title and a null one both come back as null, since this input writes the key even
    // without a value. The send request leaves absent fields out instead.
    const auto create = decodes_as<CreateLocalAgentSessionInput>();
    // For the send request the array order is session, message, title, and the title may be left
    // off: two or three elements pass, one or four fail. The error for one element still speaks of
    // 3, the full count.
    const struct {
        const char* name;
        std::function<std::string(std::string_view)> read;
        // Kept as raw text, because key order, repeated keys and trailing characters are what some
        // rows test.
        const char* input;
        const char* expected;  // a prefix of the outcome
    } rows[] = {
        {"request without selection", presentation, R"({"kind":"smartAssistantRequest","resultRevision":false})",
         R"(ok:{"kind":"smartAssistantRequest","resultRevision":false})"},
        {"request with null selection", presentation,
         R"({"kind":"smartAssistantRequest","selectedText":null,"resultRevision":true})",
         R"(ok:{"kind":"smartAssistantRequest","resultRevision":true})"},
        {"request keeps its selection untrimmed", presentation,
         R"({"resultRevision":false,"selectedText":" a ","kind":"smartAssistantRequest","extra":1})",
         R"(ok:{"kind":"smartAssistantRequest","selectedText":" a ","resultRevision":false})"},
        {"request without resultRevision", presentation, R"({"kind":"smartAssistantRequest"})",
         "error:missing field `resultRevision`"},
        {"request key twice", presentation,
         R"({"kind":"smartAssistantRequest","resultRevision":false,"resultRevision":true})",
         "error:duplicate field `resultRevision`"},
        {"request positional too short", presentation, R"(["smartAssistantRequest"])",
         "error:invalid length 0, expected struct variant LocalAgentMessagePresentation::SmartAssistantRequest with 2 "
         "elements"},
        {"result without result", presentation, R"({"kind":"smartAssistantResult"})", "error:missing field `result`"},
        {"result positional too short", presentation, R"(["smartAssistantResult"])",
         "error:invalid length 0, expected struct variant LocalAgentMessagePresentation::SmartAssistantResult with 1 "
         "element"},
        {"nested replacement", presentation,
         R"({"kind":"smartAssistantResult","result":{"kind":"selectionReplacement","outcome":"prepared"}})",
         R"(ok:{"kind":"smartAssistantResult","result":{"kind":"selectionReplacement","outcome":"prepared"}})"},
        // Inside a result presentation the result's kind may be its case's position.
        {"nested result kind 0", presentation, R"({"kind":"smartAssistantResult","result":{"kind":0}})",
         R"(ok:{"kind":"smartAssistantResult","result":{"kind":"preview"}})"},
        {"nested result kind 2", presentation,
         R"({"kind":"smartAssistantResult","result":{"kind":2,"outcome":"applied"}})",
         R"(ok:{"kind":"smartAssistantResult","result":{"kind":"selectionReplacement","outcome":"applied"}})"},
        {"nested result kind 4", presentation, R"({"result":{"kind":4},"kind":"smartAssistantResult"})",
         R"(ok:{"kind":"smartAssistantResult","result":{"kind":"error"}})"},
        {"nested result kind 5", presentation, R"({"kind":"smartAssistantResult","result":{"kind":5}})",
         "error:invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {"nested result kind negative", presentation, R"({"kind":"smartAssistantResult","result":{"kind":-1}})",
         "error:invalid type: integer `-1`, expected variant identifier"},
        {"top-level result kind as a number", result, R"({"kind":0})",
         "error:invalid type: integer `0`, expected variant identifier"},
        {"presentation without kind", presentation, R"({"resultRevision":false})", "error:missing field `kind`"},
        {"presentation of unknown kind", presentation, R"({"kind":"webSearch"})",
         "error:unknown variant `webSearch`, expected `smartAssistantRequest` or `smartAssistantResult`"},
        {"presentation of another type", presentation, "3",
         "error:invalid type: integer `3`, expected internally tagged enum LocalAgentMessagePresentation"},
        {"voice inbox without item", result, R"({"kind":"voiceInbox"})", "error:missing field `item`"},
        {"voice inbox positional too short", result, R"(["voiceInbox"])",
         "error:invalid length 0, expected struct variant SmartAssistantResultPresentation::VoiceInbox with 1 element"},
        {"voice inbox item kept whole", result, R"({"kind":"voiceInbox","item":{"id":"vi_1","title":"t"}})",
         R"(ok:{"kind":"voiceInbox","item":{"id":"vi_1","title":"t"}})"},
        {"replacement without outcome", result, R"({"kind":"selectionReplacement"})", "error:missing field `outcome`"},
        {"replacement positional too short", result, R"(["selectionReplacement"])",
         "error:invalid length 0, expected struct variant SmartAssistantResultPresentation::SelectionReplacement with "
         "1 element"},
        {"replacement of an unknown outcome", result, R"({"kind":"selectionReplacement","outcome":"done"})",
         "error:unknown variant `done`, expected `applied` or `prepared`"},
        {"preview ignores further keys", result, R"({"kind":"preview","x":[1,2]})", R"(ok:{"kind":"preview"})"},
        {"invalid ignores further keys", result, R"({"kind":"invalid","y":null})", R"(ok:{"kind":"invalid"})"},
        {"error ignores further keys", result, R"({"kind":"error","z":{}})", R"(ok:{"kind":"error"})"},
        {"result of unknown kind", result, R"({"kind":"webSearch"})",
         "error:unknown variant `webSearch`, expected one of `preview`, `voiceInbox`, `selectionReplacement`, "
         "`invalid`, `error`"},
        {"result without kind", result, "{}", "error:missing field `kind`"},
        {"summary", summary, R"({"status":"unavailable"})", R"(ok:{"status":"unavailable"})"},
        {"summary without status", summary, "{}", "error:missing field `status`"},
        {"summary positional too short", summary, "[]",
         "error:invalid length 0, expected struct LocalAgentWebSearchSummary with 1 element"},
        {"status started is unknown", status, R"("started")",
         "error:unknown variant `started`, expected `completed` or `unavailable`"},
        {"status as a one-key object", status, R"({"completed":null})", R"(ok:{"status":"completed"})"},
        {"send with message only", send, R"({"message":"hi"})", R"(ok:{"message":"hi"})"},
        {"send skips unknown keys", send, R"({"message":"hi","sessionId":"s","title":null,"more":1})",
         R"(ok:{"sessionId":"s","message":"hi"})"},
        {"send without message", send, R"({"sessionId":"s"})", "error:missing field `message`"},
        {"send positional pair", send, R"(["s","hi"])", R"(ok:{"sessionId":"s","message":"hi"})"},
        {"send positional triple", send, R"(["s","hi","t"])", R"(ok:{"sessionId":"s","message":"hi","title":"t"})"},
        {"send positional single", send, R"(["s"])",
         "error:invalid length 1, expected struct LocalAgentSendMessageRequest with 3 elements"},
        {"send positional four", send, R"(["s","hi","t","x"])",
         "error:invalid length 4, expected fewer elements in array"},
        {"send message of another type", send, R"({"message":1})",
         "error:invalid type: integer `1`, expected a string"},
        {"list input", list, R"({"sessionId":"las_1"})", "ok:las_1"},
        {"list input positional too short", list, "[]",
         "error:invalid length 0, expected struct ListLocalAgentMessagesInput with 1 element"},
        {"list input positional too long", list, R"(["a","b"])",
         "error:invalid length 2, expected fewer elements in array"},
        {"mutate input", mutate, R"(["las_2"])", "ok:las_2"},
        {"mutate input positional too short", mutate, "[]",
         "error:invalid length 0, expected struct MutateLocalAgentSessionInput with 1 element"},
        {"create input null title", create, R"({"title":null})", R"(ok:{"title":null})"},
        {"create input without title", create, "{}", R"(ok:{"title":null})"},
        {"create input positional too short", create, "[]",
         "error:invalid length 0, expected struct CreateLocalAgentSessionInput with 1 element"},
        {"search args", read_search_args, R"({"query":"rust"})", "ok:rust"},
        {"search args with another key", read_search_args, R"({"query":"q","region":"eu"})",
         "error:unknown field `region`, expected `query`"},
        {"search args without query", read_search_args, "{}", "error:missing field `query`"},
        {"search args twice", read_search_args, R"({"query":"a","query":"b"})", "error:duplicate field `query`"},
        {"search args positional", read_search_args, R"(["q"])", "ok:q"},
        {"search args positional too short", read_search_args, "[]",
         "error:invalid length 0, expected struct WebSearchArgs with 1 element"},
        {"search args nested too deep", read_search_args,
         R"({"query":"q","x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
         "error:"},
        {"empty results", read_search_response, R"({"results":[]})", "ok:0"},
        {"results missing", read_search_response, "{}", "error:missing field `results`"},
        {"bare web result", read_search_response, R"({"results":[{"kind":"web"}]})", "ok:1,web/-"},
        {"null title", read_search_response, R"({"results":[{"kind":"web","title":null}]})", "ok:1,web/-"},
        {"result without kind", read_search_response, R"({"results":[{"title":"t"}]})", "error:missing field `kind`"},
        {"result of six positions", read_search_response, R"({"results":[["web","a","b","c","d","e"]]})",
         "error:invalid length 6, expected struct VoiceServerSearchResult with 7 elements"},
        {"trailing characters", read_search_response, R"({"results":[]} x)", "error:trailing characters"},
        {"error code with extra member", read_error_code, R"({"error":{"code":"search_timeout","message":"m"}})",
         "search_timeout"},
        {"error as a string", read_error_code, R"({"error":"search_rate_limited"})", "none"},
        {"blank error code", read_error_code, R"({"error":{"code":"  "}})", "none"},
    };
    // Among the search rows, a result needs its kind but can lack a title; as an array it is
    // expected to have seven positions, and six are refused.
    for (const auto& row : rows) {
        const std::string got = row.read(row.input);
        // Just the beginning has to match: the row that nests too deep expects "error:" and leaves
        // the wording open, while the others spell out more of the text.
        EXPECT_TRUE(got.starts_with(row.expected)) << row.name << "\n got: " << got << "\nwant: " << row.expected;
    }
}

// Values go in by position: id, session, role, content, time, turn, status, metadata,
// presentation, summary. A field added or moved in the record shifts them, so this list has to
// follow.
LocalAgentMessage bare_message() {
    return LocalAgentMessage{"lam_1",      "las_1",     "user", "hi",         "2026-01-01T00:00:00+00:00",
                             std::nullopt, "completed", "{}",   std::nullopt, std::nullopt};
}

TEST(LocalAgentForms, WritingTable) {
    // Starts from the bare message and sets its three empty members, so the first two rows differ
    // by just those.
    LocalAgentMessage with_both = bare_message();
    with_both.turn_id = "lat_1";
    // The holder wraps the result and the result wraps its case, which together give the object
    // under "result" in the text.
    with_both.presentation = LocalAgentMessagePresentation{SmartAssistantResultHolder{{ResultPreview{}}}};
    with_both.web_search_summary = LocalAgentWebSearchSummary{LocalAgentWebSearchStatus::completed};
    const struct {
        const char* name;
        std::string got;
        // An absent turn is written as null, but an absent presentation or summary drops its key.
        // The text writer keeps the record's order; the value tree sorts its keys, so there
        // content comes first and id third.
        const char* expected;
    } rows[] = {
        {"message without presentation or summary", to_json_text(bare_message()),
         R"({"id":"lam_1","sessionId":"las_1","role":"user","content":"hi","createdAt":"2026-01-01T00:00:00+00:00","turnId":null,"status":"completed","metadataJson":"{}"})"},
        {"message with both", to_json_text(with_both),
         R"({"id":"lam_1","sessionId":"las_1","role":"user","content":"hi","createdAt":"2026-01-01T00:00:00+00:00","turnId":"lat_1","status":"completed","metadataJson":"{}","presentation":{"kind":"smartAssistantResult","result":{"kind":"preview"}},"webSearchSummary":{"status":"completed"}})"},
        {"message as a value tree, keys sorted", json::value_to_text(to_json_value(with_both)),
         R"({"content":"hi","createdAt":"2026-01-01T00:00:00+00:00","id":"lam_1","metadataJson":"{}","presentation":{"kind":"smartAssistantResult","result":{"kind":"preview"}},"role":"user","sessionId":"las_1","status":"completed","turnId":"lat_1","webSearchSummary":{"status":"completed"}})"},
        {"session", to_json_text(LocalAgentSession{"las_1", "T", "a", "b", "{}"}),
         R"({"id":"las_1","title":"T","createdAt":"a","updatedAt":"b","metadataJson":"{}"})"},
        {"failed before its session", to_json_text(LocalAgentEvent{FailedEvent{std::nullopt, "lat_1", "boom"}}),
         R"({"kind":"failed","session_id":null,"turn_id":"lat_1","message":"boom"})"},
        {"failed in a session", to_json_text(LocalAgentEvent{FailedEvent{"las_1", "lat_1", "boom"}}),
         R"({"kind":"failed","session_id":"las_1","turn_id":"lat_1","message":"boom"})"},
        {"tool activity, web search",
         to_json_text(LocalAgentEvent{
             ToolActivityEvent{"s", "t", LocalAgentToolKind::web_search, LocalAgentToolActivityStatus::unavailable}}),
         R"({"kind":"toolActivity","session_id":"s","turn_id":"t","tool":"webSearch","status":"unavailable"})"},
        {"tool activity, flash note",
         to_json_text(LocalAgentEvent{
             ToolActivityEvent{"s", "t", LocalAgentToolKind::flash_note, LocalAgentToolActivityStatus::started}}),
         R"({"kind":"toolActivity","session_id":"s","turn_id":"t","tool":"flashNote","status":"started"})"},
        {"delta", to_json_text(LocalAgentEvent{DeltaEvent{"s", "t", "x"}}),
         R"({"kind":"delta","session_id":"s","turn_id":"t","delta":"x"})"},
        {"flash note output", to_json_text(SaveFlashNoteOutput{SaveFlashNoteStatus::already_staged}),
         R"({"status":"already_staged"})"},
        {"personalization output", to_json_text(UpdatePersonalizationOutput{}), R"({"status":"staged"})"},
        {"activity status value", json::value_to_text(to_json_value(LocalAgentToolActivityStatus::completed)),
         R"("completed")"},
    };
    // Equality is exact here, unlike in the reading table, so a change of key order or spelling
    // fails. Event keys are session_id and turn_id, while message keys are sessionId and turnId.
    for (const auto& row : rows) EXPECT_EQ(row.got, row.expected) << row.name;
}

TEST(LocalAgentForms, MetadataDocument) {
    const LocalAgentMessagePresentation request{SmartAssistantRequestPresentation{std::nullopt, true}};
    const LocalAgentWebSearchSummary summary{LocalAgentWebSearchStatus::unavailable};
    // Nothing to keep gives an empty object without a version. The version appears as soon as
    // either part is present, and an absent part leaves no key.
    EXPECT_EQ(encode_local_agent_message_metadata(std::nullopt, std::nullopt).value(), "{}");
    EXPECT_EQ(encode_local_agent_message_metadata(std::nullopt, summary).value(),
              R"({"schemaVersion":1,"webSearchSummary":{"status":"unavailable"}})");
    EXPECT_EQ(
        encode_local_agent_message_metadata(request, summary).value(),
        R"({"schemaVersion":1,"presentation":{"kind":"smartAssistantRequest","resultRevision":true},"webSearchSummary":{"status":"unavailable"}})");

    // Version 1 is required: a missing, different or repeated one makes the document unread, even
    // with a good summary in it. Unknown keys such as `later` are skipped.
    const struct {
        const char* text;
        // Says whether a part is expected, not which; the round trip in
        // assistant_instructions_test.cpp compares the values themselves.
        bool presentation;
        bool summary;
    } rows[] = {
        {R"({"schemaVersion":1,"presentation":{"kind":"smartAssistantRequest","resultRevision":true},"webSearchSummary":{"status":"completed"}})",
         true, true},
        {R"({"schemaVersion":1,"presentation":{"kind":"smartAssistantResult","result":{"kind":"error"}},"later":[1]})",
         true, false},
        {R"({"schemaVersion":2,"webSearchSummary":{"status":"completed"}})", false, false},
        {R"({"schemaVersion":256,"webSearchSummary":{"status":"completed"}})", false, false},
        {R"({"webSearchSummary":{"status":"completed"}})", false, false},
        {R"({"schemaVersion":1,"presentation":{"kind":"other"}})", false, false},
        {R"({"schemaVersion":1,"schemaVersion":1})", false, false},
        // "started" is no summary status: such a document reads as no summary.
        {R"({"schemaVersion":1,"webSearchSummary":{"status":"started"}})", false, false},
        {"{}", false, false},
        {"not json", false, false},
    };
    for (const auto& row : rows) {
        // There is no error to check: a document that cannot be read looks the same as one with
        // nothing in it, so {} and "not json" end alike.
        auto decoded = decode_local_agent_message_metadata(row.text);
        EXPECT_EQ(decoded.presentation.has_value(), row.presentation) << row.text;
        EXPECT_EQ(decoded.web_search_summary.has_value(), row.summary) << row.text;
    }
}

TEST(LocalAgentForms, SchemaMarks) {
    const auto definitions = local_agent_schema_definitions();
    // Checked one by one, so that a failure names the type whose definition is gone.
    for (const char* name :
         {"SmartAssistantSelectionReplacementOutcome", "SmartAssistantResultPresentation",
          "LocalAgentMessagePresentation", "LocalAgentWebSearchStatus", "LocalAgentWebSearchSummary",
          "LocalAgentSession", "LocalAgentMessage", "LocalAgentSendMessageRequest", "LocalAgentSendMessageResponse"})
        EXPECT_TRUE(definitions.contains(name)) << name;
    const auto& message = definitions["LocalAgentMessage"];
    const auto required = message["required"];
    // The schema lists required keys in an array, so a key has to be searched for by value.
    const auto is_required = [&](const char* key) {
        return std::find(required.begin(), required.end(), key) != required.end();
    };
    // Must agree with the writer, which leaves these two keys out when they have no value; if they
    // were required, a bare message would break its own schema.
    EXPECT_FALSE(is_required("presentation"));
    EXPECT_FALSE(is_required("webSearchSummary"));
    // Written even when it holds just {}, so a reader may count on it.
    EXPECT_TRUE(is_required("metadataJson"));
    const auto& request = definitions["LocalAgentSendMessageRequest"]["required"];
    // Session and title may be missing from a send, as in the reading rows. The list is compared
    // whole, so any newly required key fails here.
    EXPECT_EQ(request.dump(), R"(["message"])");
}

}  // namespace
}  // namespace orvane::local_agent
