/*
 * Feeds hand-built binary server frames to the client's frame handler and checks the outcome it
 * returns, the events it sends and the state it leaves behind. Small builders turn JSON into a
 * gzipped frame, and a harness keeps one result state and one event channel so that successive
 * frames act as one stream. Reading the events empties the channel, so each check sees just what
 * was sent since the one before. The closing tests cover the outgoing side: the request JSON and
 * the recognition context embedded in it, both compared as exact text.
 */
#include <gtest/gtest.h>

#include "quor_voice_provider/volcengine/asr_protocol.hpp"
#include "quor_voice_provider/volcengine/ws_asr_result.hpp"
#include "support/big_endian.hpp"

namespace {
using namespace quor::voice;
using namespace quor::voice::volcengine;
using quor::voice::testing::be32;

// A full server response frame, gzipped, with an optional sequence number.
std::string response_frame(const std::string& json, std::uint8_t flags,
                           std::optional<std::int32_t> sequence = std::nullopt) {
    const std::string gz = gzip_compress(json);
    // The second byte joins the frame type in its high half with the flags in its low half: flags
    // 2 gives 0x92. The cast is required because an int that is not a constant may not narrow
    // inside braces, and the braced form keeps the 0x00 as a byte of the string.
    std::string out = {0x11, static_cast<char>(0x90 | flags), 0x11, 0x00};
    // Nothing here ties the sequence to the flags, so the caller must match them: these tests pass
    // a sequence with flags 1 or 3 and none with 0 or 2. A negative number goes out in two's
    // complement, -6 as FF FF FF FA.
    if (sequence) out += be32(static_cast<std::uint32_t>(*sequence));
    // The length counts the compressed bytes. An empty payload is compressed too, so even then
    // some bytes follow it.
    return out + be32(gz.size()) + gz;
}

// Each item is text, start, end and whether the sentence is closed. The text goes into the JSON
// unescaped, so it must hold no quote or backslash.
std::string utterances(std::initializer_list<std::tuple<std::string, std::int64_t, std::int64_t, bool>> items) {
    std::string list;
    for (const auto& [text, start, end, definite] : items) {
        if (!list.empty()) list += ",";
        list += "{\"text\":\"" + text + "\",\"start_time\":" + std::to_string(start) +
                ",\"end_time\":" + std::to_string(end) + ",\"definite\":" + (definite ? "true" : "false") + "}";
    }
    // The whole-text field holds a word no test expects, so a handler that read it in place of the
    // listed utterances would show up in the events.
    return R"({"result":{"text":"ignored","utterances":[)" + list + "]}}";
}

struct Harness {
    Harness() : channel(orvane::async::make_unbounded_channel<AsrProviderEvent>()) {}
    ServerFrameOutcome feed(const std::string& message) {
        // The same state goes in on every call, which is what lets a later frame be compared with
        // what earlier ones sent.
        return handle_volcengine_server_frame(message, state, channel.first);
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        // Stops when nothing is waiting, and takes out what it reads: a second call with no feed
        // between returns an empty list.
        while (auto e = channel.second.try_recv()) {
            if (auto* p = std::get_if<AsrPartial>(&*e)) out.push_back("P:" + p->text);
            if (auto* f = std::get_if<AsrFinal>(&*e)) {
                // A revision names the segments it replaces: "R1+2:text" replaces the second and
                // third.
                out.push_back(f->revises ? "R" + std::to_string(f->revises->first) + "+" +
                                               std::to_string(f->revises->count) + ":" + f->text
                                         : "F:" + f->text);
            }
        }
        return out;
    }
    VolcengineResultState state;
    std::pair<ResultSender, ResultReceiver> channel;
};

// std::get throws if the outcome is the other alternative, so an unexpected failure ends the test
// instead of passing as "not final".
bool is_final(const ServerFrameOutcome& o) { return std::get<FrameContinue>(o).is_final; }
std::string fail_text(const ServerFrameOutcome& o) { return std::get<FrameFail>(o).error.display(); }

using V = std::vector<std::string>;

TEST(HandleServerFrame, WorkedSequence) {
    Harness h;
    // Flags 1 with a positive sequence is an ordinary response, so the outcome is not final.
    EXPECT_FALSE(is_final(h.feed(response_frame(utterances({{"hel", 0, 400, false}}), 1, 2))));
    EXPECT_EQ(h.events(), V{"P:hel"});
    h.feed(response_frame(utterances({{"hello", 0, 600, false}}), 1, 3));
    EXPECT_EQ(h.events(), V{"P:hello"});
    // The hypothesis equals the pending one, so nothing is sent, yet it stays pending in the
    // state.
    h.feed(response_frame(utterances({{"hello", 0, 600, false}}), 1, 4));
    EXPECT_EQ(h.events(), V{});
    EXPECT_EQ(h.state.partial_text, "hello");
    // One frame can close a sentence and open the next: the closed one is sent first, then the new
    // hypothesis, which replaces "hello" as the pending text.
    h.feed(response_frame(utterances({{"Hello.", 0, 900, true}, {"wor", 900, 1100, false}}), 1, 5));
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(h.events(), (V{"F:Hello.", "P:wor"}));
    EXPECT_EQ(h.state.partial_text, "wor");
    // The sequence -6 makes this frame final though its flags are still 1. "world" is not marked
    // definite, but the last frame leaves nothing open, so it is sent as a final; "Hello." was
    // sent before and is not repeated.
    EXPECT_TRUE(
        is_final(h.feed(response_frame(utterances({{"Hello.", 0, 900, true}, {"world", 900, 1500, false}}), 1, -6))));
    EXPECT_EQ(h.events(), V{"F:world"});
    EXPECT_EQ(h.state.partial_text, "");
    EXPECT_TRUE(h.state.produced_text);
}

// A final frame whose result says the text is empty is the answer: a hypothesis it does not
// confirm is withdrawn (an empty partial tells the receiver), never sent as the final. A final
// frame that carries no result (no payload, or none in it) says nothing of the words: the
// hypothesis the user saw stays, for the session's end to promote.
TEST(HandleServerFrame, OnlyAFinalResultThatSaysTheTextIsEmptyWithdrawsThePendingPartial) {
    const struct {
        std::string payload;
        bool withdrawn;
    } rows[] = {
        {utterances({{"  ", 0, 10, false}}), true},
        {R"({"result":{"text":""}})", true},
        {R"({"audio_info":{"duration":10}})", false},
        {"", false},
    };
    for (const auto& row : rows) {
        Harness h;
        h.feed(response_frame(utterances({{"this is a dictation test", 0, 300, false}}), 1, 2));
        // Flags 2 alone mark the end here, with no sequence in the frame. All four payloads count
        // as final, whether or not they carry a result.
        EXPECT_TRUE(is_final(h.feed(response_frame(row.payload, 2)))) << row.payload;
        const V told = row.withdrawn ? V{"P:this is a dictation test", "P:"} : V{"P:this is a dictation test"};
        EXPECT_EQ(h.events(), told) << row.payload;
        EXPECT_EQ(h.state.partial_text, row.withdrawn ? "" : "this is a dictation test") << row.payload;
        // The state records a final frame only when it carried a result. The last two rows are
        // final by outcome but leave this false, and the pending words with it.
        EXPECT_EQ(h.state.final_frame_seen, row.withdrawn) << row.payload;
    }
}

// With no hypothesis pending, a final frame without a result still ends the stream but sends
// nothing.
TEST(HandleServerFrame, FinalFrameWithoutResult) {
    Harness h;
    EXPECT_TRUE(is_final(h.feed(response_frame(R"({"audio_info":{"duration":10}})", 2))));
    EXPECT_EQ(h.events(), V{});
}

// Each response of the "full" result mode is the whole text so far; a row is one stream, its
// frames in order (the last one final), and what the receiver is sent.
TEST(HandleServerFrame, WhatTheServiceSaysLastIsWhatTheReceiverHolds) {
    struct Row {
        const char* name;
        std::vector<std::string> frames;
        V events;
    };
    // A result that states an empty text, unlike a payload without a result. Sent mid-stream it
    // withdraws the hypothesis with one empty partial; sent again as the last frame it adds no
    // second one.
    const std::string empty = R"({"result":{"text":""}})";
    // In the rows a sentence replaces an earlier one when it covers most of the same audio:
    // 1100-2050 against 1000-2000 shares 900 units and is a revision, while 1300-1500 after 0-1400
    // shares 100 of its 200 and is a new sentence. A replacement with empty text, "R1+1:", removes
    // the second sentence. When one sentence is split, the first new one replaces the old run
    // ("R0+2:One.") and the rest follow as plain finals. In the 64-bit row the last span is 2^64-1
    // long, more than a signed 64-bit difference can hold.
    const Row rows[] = {
        {"a guess taken back", {utterances({{"um", 0, 300, false}}), empty, empty}, {"P:um", "P:"}},
        {"a guess the next response leaves out",
         {utterances({{"Hello.", 0, 900, true}, {"um", 900, 1100, false}}), utterances({{"Hello.", 0, 900, true}}),
          utterances({{"Hello.", 0, 900, true}})},
         {"F:Hello.", "P:um", "P:"}},
        {"a sentence read again with another end and punctuation",
         {utterances({{"this is a dictation test", 0, 2100, true}}),
          utterances({{"This is a dictation test.", 0, 2300, true}}),
          utterances({{"This is a dictation test.", 0, 2300, true}})},
         {"F:this is a dictation test", "R0+1:This is a dictation test."}},
        {"the first sentence revised while the next is heard",
         {utterances({{"first part", 0, 1500, true}, {"sec", 1500, 1700, false}}),
          utterances({{"First part.", 0, 1480, true}, {"sec", 1500, 1700, false}}),
          utterances({{"First part.", 0, 1480, true}, {"Second part.", 1500, 3000, false}})},
         {"F:first part", "P:sec", "R0+1:First part.", "P:sec", "F:Second part."}},
        {"a revision that overlaps most of the sentence, from another start",
         {utterances({{"one two", 1000, 2000, true}}), utterances({{"One, two.", 1100, 2050, true}}),
          utterances({{"One, two.", 1100, 2050, true}})},
         {"F:one two", "R0+1:One, two."}},
        {"neighbouring sentences that touch are both kept",
         {utterances({{"One.", 0, 1000, true}}), utterances({{"One.", 0, 1000, true}, {"Two.", 950, 2000, true}}),
          utterances({{"One.", 0, 1000, true}, {"Two.", 950, 2000, true}})},
         {"F:One.", "F:Two."}},
        {"two sentences read again as one",
         {utterances({{"One.", 0, 1000, true}, {"Two.", 1000, 2000, true}}),
          utterances({{"One. Two.", 0, 2000, true}})},
         {"F:One.", "F:Two.", "R0+2:One. Two."}},
        // The whole list: its closed sentences are the turn's, kept or gone as it lists them.
        {"a sentence that overlaps the end of the one before",
         {utterances({{"Send the report.", 0, 1400, true}}),
          utterances({{"Send the report.", 0, 1400, true}, {"Thanks.", 1300, 1500, true}})},
         {"F:Send the report.", "F:Thanks."}},
        {"sentences without times",
         {utterances({{"first part", 0, 0, true}}),
          utterances({{"first part", 0, 0, true}, {"second part", 0, 0, true}})},
         {"F:first part", "F:second part"}},
        {"a closed sentence no longer listed",
         {utterances({{"Hello.", 0, 900, true}, {"Um.", 900, 1100, true}}),
          utterances({{"Hello.", 0, 900, true}, {"Send the", 1100, 1900, false}}),
          utterances({{"Hello.", 0, 900, true}, {"Send the report.", 1100, 2500, true}})},
         {"F:Hello.", "F:Um.", "R1+1:", "P:Send the", "F:Send the report."}},
        {"the last closed sentence no longer listed, nothing after it",
         {utterances({{"Hello.", 0, 900, true}, {"Um.", 900, 1100, true}}), utterances({{"Hello.", 0, 900, true}})},
         {"F:Hello.", "F:Um.", "R1+1:"}},
        {"a sentence split in two by the whole list",
         {utterances({{"One two.", 0, 1000, true}, {"Three.", 1000, 1500, true}}),
          utterances({{"One.", 0, 500, true}, {"Two.", 500, 1000, true}, {"Three.", 1000, 1500, true}})},
         {"F:One two.", "F:Three.", "R0+2:One.", "F:Two.", "F:Three."}},
        // Each sentence sent once: a later one follows unless it reads the same audio again.
        {"each sent once, overlapping the end of the one before",
         {utterances({{"Send the report.", 0, 1400, true}}), utterances({{"Thanks.", 1300, 1500, true}})},
         {"F:Send the report.", "F:Thanks."}},
        {"each sent once, without times",
         {utterances({{"first part", 0, 0, true}}), utterances({{"second part", 0, 0, true}})},
         {"F:first part", "F:second part"}},
        {"without times, the same words read again",
         {utterances({{"this is a dictation test", 0, 2100, true}}),
          utterances({{"This is a dictation test.", 0, 0, true}})},
         {"F:this is a dictation test", "R0+1:This is a dictation test."}},
        {"at the ends of the 64-bit range",
         {utterances({{"Far.", 0, INT64_MAX, true}}), utterances({{"Away.", INT64_MAX - 1000, INT64_MAX, true}}),
          utterances({{"End.", INT64_MIN, INT64_MAX, true}})},
         {"F:Far.", "F:Away.", "F:End."}},
    };
    for (const auto& row : rows) {
        Harness h;
        for (std::size_t i = 0; i < row.frames.size(); ++i) {
            // Sequences start at 2 and the last is negated, so three frames carry 2, 3 and -4.
            // Flags 3 on the last one mark the end as well.
            const bool last = i + 1 == row.frames.size();
            const auto sequence = static_cast<std::int32_t>(i + 2);
            h.feed(response_frame(row.frames[i], last ? 3 : 1, last ? -sequence : sequence));
        }
        // Drained once after the whole stream, so a row pins the order of the events across its
        // frames.
        EXPECT_EQ(h.events(), row.events) << row.name;
        // However the stream went, its final frame leaves no hypothesis pending.
        EXPECT_EQ(h.state.partial_text, "") << row.name;
    }
}

TEST(HandleServerFrame, DefiniteUtterancesAreSentOnce) {
    Harness h;
    h.feed(response_frame(utterances({{"same", 0, 10, true}}), 0));
    h.feed(response_frame(utterances({{"same", 0, 10, true}}), 0));
    // Read again to the same words over most of its audio: nothing new for the receiver.
    h.feed(response_frame(utterances({{"same", 5, 10, true}}), 0));
    // The same words at 20-30 share no audio with 0-10, so they are a second sentence. Comparing
    // by text alone would lose it.
    h.feed(response_frame(utterances({{"same", 20, 30, true}}), 0));
    EXPECT_EQ(h.events(), (V{"F:same", "F:same"}));
}

TEST(HandleServerFrame, OnlyTheLastInterimUtteranceIsSent) {
    Harness h;
    // Two open utterances in one response give a single partial, the later one; "one" is not sent
    // on its own.
    h.feed(response_frame(utterances({{"one", 0, 10, false}, {"two", 10, 20, false}}), 0));
    EXPECT_EQ(h.events(), V{"P:two"});
}

TEST(HandleServerFrame, ResultTextWithoutUtterances) {
    Harness h;
    // Without an utterance list the whole-text field is the hypothesis, and the blanks around it
    // are trimmed.
    h.feed(response_frame(R"({"result":{"text":"  hi  "}})", 0));
    EXPECT_EQ(h.events(), V{"P:hi"});
    h.feed(response_frame(R"({"result":{"text":"hi"}})", 2));
    h.feed(response_frame(R"({"result":{"text":"hi"}})", 2));
    // The whole text of the session, each time: it stands for what was taken before.
    EXPECT_EQ(h.events(), (V{"F:hi", "R0+1:hi"}));
    EXPECT_EQ(h.state.partial_text, "");
}

// Either sign is enough: a negative sequence with flags 1, or flags 2 with no sequence. Each frame
// is judged by itself, so the second is not final although the first was.
TEST(HandleServerFrame, FinalFlagFromFlagsOrSequence) {
    Harness h;
    EXPECT_TRUE(is_final(h.feed(response_frame("", 1, -1))));
    EXPECT_FALSE(is_final(h.feed(response_frame("", 1, 5))));
    EXPECT_TRUE(is_final(h.feed(response_frame("", 2))));
}

TEST(HandleServerFrame, FailuresAndIgnoredFrames) {
    Harness h;
    // An error frame holds a code, a length and then the message, here uncompressed. Code and
    // message both end up in the error text.
    EXPECT_EQ(fail_text(h.feed(std::string{0x11, static_cast<char>(0xF0), 0x10, 0x00} + be32(7) + be32(1) + "x")),
              "protocol error: ASR error: code=7, msg=x");
    // Two bytes are too short for the four-byte header. Such a frame is passed over, and the
    // session goes on.
    EXPECT_FALSE(is_final(h.feed("\x11\x90")));
    // A frame type the handler does not use is passed over in the same way.
    EXPECT_FALSE(is_final(h.feed(std::string{0x11, static_cast<char>(0xB0), 0, 0})));

    // Times must be whole numbers. A fraction fails the frame instead of being rounded.
    const auto fractional = h.feed(response_frame(R"({"result":{"utterances":[{"text":"a","start_time":1.5}]}})", 0));
    EXPECT_TRUE(fail_text(fractional).starts_with("protocol error: parse ASR response JSON: "))
        << fail_text(fractional);
    EXPECT_TRUE(fail_text(h.feed(response_frame("null", 0))).starts_with("protocol error: parse ASR response JSON: "));
    EXPECT_TRUE(
        fail_text(h.feed(response_frame(R"({"result":{"text":"a","text":"b"}})", 0))).find("duplicate field `text`") !=
        std::string::npos);
    EXPECT_TRUE(std::holds_alternative<FrameFail>(h.feed(response_frame(R"({"result":{"text":null}})", 0))));
    // One more than the largest signed 64-bit value, so it must be refused rather than wrap to a
    // negative time.
    EXPECT_TRUE(std::holds_alternative<FrameFail>(
        h.feed(response_frame(R"({"result":{"utterances":[{"end_time":9223372036854775808}]}})", 0))));
    // Text after the end of the JSON value fails the frame, even though the value before it would
    // parse.
    EXPECT_TRUE(std::holds_alternative<FrameFail>(h.feed(response_frame(R"({"result":{}} x)", 0))));
    // Unknown members and a null optional record parse.
    EXPECT_TRUE(std::holds_alternative<FrameContinue>(
        h.feed(response_frame(R"({"result":{"text":"","extra":[1,{"x":null}]},"audio_info":null,"more":1})", 0))));
    // One harness took every frame above, so this shows that none of them, failed or ignored, sent
    // an event.
    EXPECT_EQ(h.events(), V{});
}

TEST(HandleServerFrame, EventsDroppedWhenReceiverGone) {
    VolcengineResultState state;
    // The next statement moves the receiver into a block of its own, where it is destroyed at the
    // closing brace; the sender is then left without a receiver.
    auto [tx, rx] = orvane::async::make_unbounded_channel<AsrProviderEvent>();
    { auto gone = std::move(rx); }
    const auto outcome = handle_volcengine_server_frame(response_frame(utterances({{"x", 0, 1, false}}), 0), state, tx);
    EXPECT_FALSE(is_final(outcome));
    // The hypothesis is recorded even though nobody could receive it, and the failed send does not
    // turn into a failed frame.
    EXPECT_EQ(state.partial_text, "x");
}

TEST(BuildVolcengineRequest, CompactJsonInDeclaredOrder) {
    // Without a context the request has no "corpus" member at all. The text is compared byte for
    // byte, so moving a member breaks this test.
    const auto text = serialize_request(build_volcengine_request(16000, "en-US", std::nullopt, true));
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"user":{"uid":"quor_voice"},"audio":{"format":"pcm","rate":16000,"language":"en-US","bits":16,"channel":1,"codec":"pcm"},)"
        R"("request":{"model_name":"bigmodel","enable_itn":true,"enable_punctuation":true,"show_utterances":true,"enable_nonstream":true,"result_type":"full"}})");
    // The context is itself JSON but travels as a string value, hence the escaped quotes in the
    // expected text.
    const auto with_context = serialize_request(build_volcengine_request(16000, "", R"({"hotwords":[]})", false));
    ASSERT_TRUE(with_context);
    EXPECT_TRUE(with_context->ends_with(
        R"("enable_nonstream":false,"result_type":"full","corpus":{"context":"{\"hotwords\":[]}"}}})"))
        << *with_context;
    // 0xFF cannot occur in UTF-8, so this language cannot be written as JSON and no text is
    // returned.
    EXPECT_FALSE(serialize_request(build_volcengine_request(16000, "\xFF", std::nullopt, true)));
}

TEST(BuildRecognitionContext, TrimsAndDropsBlankEntries) {
    // A word of blanks is dropped, not sent as an empty entry. With no hints given, the
    // "text_hints" member is left out as well.
    AsrHotwordList words{.entries = {{.word = "  "}, {.word = "x"}}};
    EXPECT_EQ(build_recognition_context(words, {}), R"({"hotwords":[{"word":"x"}]})");
    // "hotwords" is written even when there is no list. A hint is kept for its text, so a blank
    // kind stays as an empty string.
    EXPECT_EQ(build_recognition_context(std::nullopt, {{" ", " t "}}),
              R"({"hotwords":[],"text_hints":[{"kind":"","text":"t"}]})");
    // A hint with blank text is dropped; as nothing else remains, there is no context rather than
    // an empty object.
    EXPECT_EQ(build_recognition_context(std::nullopt, {{"k", "  "}}), std::nullopt);
    // Entries keep the order in which they were given, and hotwords come before hints.
    AsrHotwordList ab{.entries = {{.word = "A"}, {.word = "B"}}};
    EXPECT_EQ(build_recognition_context(ab, {{"K", "T"}}),
              R"({"hotwords":[{"word":"A"},{"word":"B"}],"text_hints":[{"kind":"K","text":"T"}]})");
}

}  // namespace
