/*
 * Tests polishing from the smallest part up: prompt lines and messages, the joining of streamed
 * text into pieces, a polish node by itself, and whole turns with a scripted recogniser and a
 * loopback chat server. In the pipeline fixture, start() connects server, engine and pipeline,
 * send() feeds commands and take() reads events as short strings, so a turn can be compared as an
 * ordered list. Reading consumes events, so each step has to take those of the steps before it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "quor_llm/testing/loopback_chat_server.hpp"
#include "quor_voice_pipeline/polish.hpp"
#include "test_support.hpp"

namespace {
using namespace quor::pipeline;
using namespace quor::pipeline::testing;
namespace chat = quor::llm::testing;

// Gives an event as one line: a keyword, the turn id if the type has one, then the payload. A
// TurnEnded for turn-1 with outcome 5 becomes "ended turn-1 5", and an absent optional turn id is
// shown as "-". Types without a branch become "other", so an unexpected event still takes a place
// in the list and breaks the comparison instead of vanishing.
std::string describe_polish_event(const PipelineEvent& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // T is the type without const and reference; with them, none of these comparisons
            // would match. The branches need if constexpr because the alternatives have different
            // fields, and a plain if would have to compile every branch for every type.
            if constexpr (std::is_same_v<T, event::TurnStateChanged>)
                return "state " + std::to_string(v.state);
            else if constexpr (std::is_same_v<T, event::TurnStarted>)
                return "started " + v.turn_id;
            else if constexpr (std::is_same_v<T, event::AsrPartial>)
                return "partial " + v.turn_id + " " + v.text;
            else if constexpr (std::is_same_v<T, event::AsrSegmentFinal>)
                return "segment " + v.turn_id + " " + v.text;
            else if constexpr (std::is_same_v<T, event::AsrTurnFinal>)
                return "final " + v.turn_id + " " + v.text;
            else if constexpr (std::is_same_v<T, event::PolishDelta>)
                return "delta " + v.turn_id + " " + v.text;
            else if constexpr (std::is_same_v<T, event::PolishDone>)
                return "done " + v.turn_id + " " + v.text;
            else if constexpr (std::is_same_v<T, event::TurnEnded>)
                return "ended " + v.turn_id + " " + std::to_string(v.outcome);
            else if constexpr (std::is_same_v<T, event::LatencyMark>)
                return "mark " + v.turn_id.value_or("-") + " " + std::to_string(v.mark);
            else if constexpr (std::is_same_v<T, event::Error>)
                return "error " + v.turn_id.value_or("-") + " " + v.message;
            else
                return "other";
        },
        e);
}

TEST(PolishPrompt, LinesTable) {
    const PolishVariables vars{{"name", " Ann "}, {"empty", "  "}, {"braces", "{{name}}"}};
    // An empty optional means the whole line is dropped, including the fixed text around the
    // placeholder: one missing variable removes "Ann and" as well. Values are trimmed before
    // insertion, so " Ann " becomes "Ann" and a value of blanks counts as empty. An unclosed "{{"
    // also drops the line, while a stray "}}" is ordinary text.
    const struct {
        const char* line;
        std::optional<std::string> expected;
    } rows[] = {
        {"plain text", "plain text"},
        {"hi {{name}}!", "hi Ann!"},
        {"hi {{  name }}", "hi Ann"},
        {"{{empty}}", std::nullopt},
        {"{{name}} and {{missing}}", std::nullopt},
        {"open {{name", std::nullopt},
        {"a }} b", "a }} b"},
        {"{{braces}}", "{{name}}"},  // an inserted value is not scanned again
    };
    for (const auto& row : rows) EXPECT_EQ(render_prompt_line(row.line, vars), row.expected) << row.line;
}

TEST(PolishPrompt, MessagesKeepInnerEmptyLinesAndDropEmptyTemplates) {
    // The first template shows the line rules together: CRLF becomes LF, blank lines at both ends
    // go, and the blank line in the middle stays, giving "first N\n\nlast". A line that is blank
    // in the template is thus treated differently from a line dropped for an empty variable. The
    // second template loses its only line and produces no message at all.
    const std::vector<PolishMessageTemplate> templates{
        {"system", "\r\nfirst {{name}}\r\n\r\nlast\n\n"}, {"user", "{{empty}}"}, {"user", "{{dictation_text}}"}};
    // The caller's own dictation_text has to lose against the transcript passed to
    // build_polish_messages; the second message below is "said", not "caller value".
    PolishPrompt prompt{templates, {{"name", "N"}, {"empty", ""}, {"dictation_text", "caller value"}}};
    auto messages = build_polish_messages(prompt, "said");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, "system");
    EXPECT_EQ(messages[0].content, "first N\n\nlast");
    EXPECT_EQ(messages[1].content, "said");
    // When every template is dropped, the result is an empty list rather than a message with empty
    // content.
    EXPECT_TRUE(build_polish_messages(PolishPrompt{{{"user", "{{none}}"}}, {}}, "x").empty());
}

// The pieces of a streamed answer: the first text at once, then what came in each window after a
// piece as one, and what waits at the end before it. Steps: "+text" text came, "|" the open window
// ended, "." the answer ended.
TEST(PolishPieces, Table) {
    // Builds a long answer of equal parts with a window end after every window_every-th part. For
    // 10000 parts, 37 gives 270 window ends, and 20000 gives none because the count never gets
    // that far.
    const auto many = [](std::size_t parts, std::size_t window_every) {
        std::vector<std::string> steps;
        for (std::size_t i = 1; i <= parts; ++i) {
            steps.push_back("+abcdef");
            if (i % window_every == 0) steps.push_back("|");
        }
        steps.push_back(".");
        return steps;
    };
    const auto count = [](const std::vector<std::string>& steps, const std::string& step) {
        return static_cast<std::size_t>(std::count(steps.begin(), steps.end(), step));
    };
    // Traced for the first row: "a" goes at once and opens a window, "b" and "c" wait and leave as
    // "bc" at its end. That piece opens another window, so "d" waits too. The next window ends
    // with nothing waiting and closes, which lets "e" go at once and leaves nothing for the end of
    // the answer.
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::optional<std::vector<std::string>> pieces;  // none: only the bound is checked
    } rows[] = {
        {"what comes in a window goes as one when it ends",
         {"+a", "+b", "+c", "|", "+d", "|", "|", "+e", "."},
         std::vector<std::string>{"a", "bc", "d", "e"}},
        {"a window that ends with nothing waiting closes",
         {"+a", "|", "|", "+b", "."},
         std::vector<std::string>{"a", "b"}},
        {"what waits goes at the end", {"+a", "+b", "+c", "."}, std::vector<std::string>{"a", "bc"}},
        {"an answer within one window is two pieces, however many its parts", many(10000, 20000), std::nullopt},
        {"a long answer: a piece a window at most", many(10000, 37), std::nullopt},
    };
    for (const auto& row : rows) {
        // Each row starts with a new object, since the open window and the waiting text carry over
        // from step to step.
        PolishPieces pieces;
        std::vector<std::string> out;
        std::string whole, given;
        for (const auto& step : row.steps) {
            std::optional<std::string> piece;
            if (step[0] == '+') {
                whole += step.substr(1);
                piece = pieces.add(step.substr(1));
            } else if (step == "|") {
                piece = pieces.window_ended();
            } else {
                piece = pieces.take_rest();
            }
            if (piece) out.push_back(*piece);
        }
        // Joined together, the pieces must equal the input, so no text is lost, repeated or
        // reordered, whatever the grouping.
        for (const auto& p : out) given += p;
        EXPECT_EQ(given, whole) << row.name;
        // Each window end can release one piece; the two extra are the first text, which does not
        // wait, and the rest at the end. The row with 270 window ends may therefore give 272
        // pieces at most.
        EXPECT_LE(out.size(), count(row.steps, "|") + 2) << row.name;
        if (row.pieces) {
            EXPECT_EQ(out, *row.pieces) << row.name;
        }
    }
}

// However fast the model writes and the reader reads, a long answer reaches the reader in one
// piece a window: with a window that does not end (a timer never fired), the first text and then,
// at the end of the answer, all the rest.
TEST(PolishNode, ALongAnswerReachesTheReaderInAPieceAWindow) {
    TestRuntime rt;
    const std::vector<std::string> lines(3000, "abcdef");
    chat::LoopbackChatServer server([&lines](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer(lines));
    });
    PolishChat polish_chat;
    polish_chat.config = quor::llm::default_chat_client_config();
    polish_chat.config.protocol = quor::llm::ChatWireProtocol::openai_compatible;
    polish_chat.config.base_url = server.base_url();
    auto node = spawn_polish_node(rt.executor(), std::move(polish_chat),
                                  PolishPrompt{{{"user", "{{dictation_text}}"}}, {}}, std::make_shared<ManualTimer>());
    // The coroutine reads node through the lambda's capture, which lives in the lambda object and
    // not in the coroutine frame. The lambda therefore has a name and outlives the run; a
    // temporary one would leave the capture dangling at the first suspension.
    auto read = [&node]() -> asio::awaitable<std::vector<std::string>> {
        PolishNodeInput request = polish_input::Request{"turn-1", "some words"};
        (void)co_await node.send(std::move(request));
        std::vector<std::string> seen;
        for (;;) {
            // If the node's output closes early, the list ends without "<done>" and the check on
            // its last entry fails.
            auto next = co_await node.output->recv();
            if (!next) break;
            if (auto* delta = std::get_if<polish_output::Delta>(&*next)) {
                seen.push_back(delta->text);
                continue;
            }
            seen.push_back(std::holds_alternative<polish_output::Done>(*next) ? "<done>" : "<other>");
            break;
        }
        co_return seen;
    };
    const auto seen = rt.run(read());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "<done>");
    // The manual timer is never fired, so the first window stays open: one entry for the first
    // text, one for all the rest, and "<done>".
    EXPECT_LE(seen.size(), 3u) << seen.size() - 1 << " pieces";
    std::string whole;
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) whole += seen[i];
    // 3000 parts of 6 characters make 18000, so joining them dropped nothing.
    EXPECT_EQ(whole.size(), lines.size() * 6);
    EXPECT_EQ(whole.find_first_not_of("abcdef"), std::string::npos);
}

// Builds an engine script that answers a commit with the given text as the final result followed
// by the end of the session, and any other command with no events. The text is captured by value
// because the script is used after this function has returned.
ScriptedEngine::Reaction final_on_commit(std::string text) {
    return [text](const voice::AsrEngineCommand& c) {
        if (std::holds_alternative<voice::AsrCommit>(c))
            return std::vector<voice::AsrEngineEvent>{voice::AsrEngineFinal{text}, voice::AsrSessionEnded{}};
        return std::vector<voice::AsrEngineEvent>{};
    };
}

// Fixture for whole turns. Its members are destroyed in reverse order, so the pipeline goes before
// the engine it was given by reference, and the engine before the server, the timer and the
// runtime that both were built on or used.
class PolishPipelineTest : public ::testing::Test {
protected:
    // The server comes first because the chat config needs its address, and the engine before the
    // pipeline because the pipeline is built over it. Calling start() again in one test replaces
    // server and engine before the pipeline, so handle_ has to be reset beforehand.
    void start(chat::ChatServerScript script, ScriptedEngine::Reaction reaction = final_on_commit("hello world")) {
        server_ = std::make_unique<chat::LoopbackChatServer>(std::move(script));
        engine_ = std::make_unique<ScriptedEngine>(rt_.executor(), std::move(reaction));
        PolishChat polish_chat;
        polish_chat.config = quor::llm::default_chat_client_config();
        polish_chat.config.protocol = quor::llm::ChatWireProtocol::openai_compatible;
        polish_chat.config.base_url = server_->base_url();
        PolishPrompt prompt{{{"user", "Polish: {{dictation_text}}"}}, {}};
        handle_.emplace(build_polish_pipeline(rt_.executor(), PipelineOptions{}, *engine_, std::move(polish_chat),
                                              std::move(prompt), timer_));
    }
    void send(PipelineCommand c) { EXPECT_TRUE(rt_.run(handle_->send_command(std::move(c)))); }
    // Waits for each event in turn and returns fewer than n when the events have ended. Tests use
    // this to check for the end: asking for two and getting one shows that nothing follows.
    std::vector<std::string> take(std::size_t n) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < n; ++i) {
            auto e = rt_.run(handle_->next_event());
            if (!e) break;
            out.push_back(describe_polish_event(*e));
        }
        return out;
    }
    // Takes a fresh pipeline through its first turn up to "state 3", where the transcript is final
    // and the model's answer is next. The turn id and the transcript are fixed in the expected
    // lists, so it fits only the first turn and an engine that answers "hello world".
    void speak_and_commit() {
        send(command::StartTurn{});
        EXPECT_EQ(take(2), (std::vector<std::string>{"state 1", "started turn-1"}));
        send(command::Audio{silent_frame()});
        EXPECT_EQ(take(1), (std::vector<std::string>{"mark turn-1 0"}));
        send(command::Commit{});
        EXPECT_EQ(take(3), (std::vector<std::string>{"mark turn-1 2", "final turn-1 hello world", "state 3"}));
    }

    TestRuntime rt_;
    std::shared_ptr<ManualTimer> timer_ = std::make_shared<ManualTimer>();
    std::unique_ptr<chat::LoopbackChatServer> server_;
    std::unique_ptr<ScriptedEngine> engine_;
    std::optional<PipelineHandle> handle_;
};

TEST_F(PolishPipelineTest, ATurnIsPolishedFromTheFinalTranscript) {
    start([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"Hello", ", ", "world."}));
    });
    speak_and_commit();
    // The pieces that arrive together reach the pipeline joined, so only their sum is fixed.
    std::vector<std::string> events = take(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "mark turn-1 3");
    std::string deltas;
    // Gathers deltas until another event arrives, which is then already the last entry of events.
    // The prefix "delta turn-1 " is 13 characters long, hence substr(13). If the events end early,
    // at(0) throws on the empty list and the loop cannot spin.
    while (events.back().starts_with("delta turn-1 ")) {
        deltas += events.back().substr(13);
        events.push_back(take(1).at(0));
    }
    EXPECT_EQ(deltas, "Hello, world.");
    events.push_back(take(1).at(0));
    events.push_back(take(1).at(0));
    // The loop has already read "done", and two more events were taken after it, so the last three
    // entries are the end of the turn however many deltas came before.
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"done turn-1 Hello, world.", "mark turn-1 6", "ended turn-1 0"}));
    ASSERT_EQ(server_->requests().size(), 1u);
    // The request body has to contain the rendered template, which shows that the final transcript
    // took the placeholder's place.
    EXPECT_NE(server_->requests()[0].body.find("Polish: hello world"), std::string::npos);
}

// The recognition fails at the end of the turn after it closed a sentence: the turn fails with
// the diagnostic, and nothing of it (neither the sentence nor the diagnostic) is sent to the
// model as the user's dictation.
TEST_F(PolishPipelineTest, ARecognitionThatFailsAfterAClosedSentenceIsNeverPolished) {
    start(
        [](const chat::ReceivedRequest&, chat::ServerReply& reply) {
            chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"Polished."}));
        },
        on_commit({voice::AsrEngineError{"connection error: no final result within 3000 ms after the end of the audio"},
                   voice::AsrSessionEnded{}}));
    send(command::StartTurn{});
    EXPECT_EQ(take(2), (std::vector<std::string>{"state 1", "started turn-1"}));
    // The sentence comes out as a segment of its own, and the partial after it is reported with
    // that sentence in front: "This is a. dictation test".
    engine_->emit(voice::AsrEngineFinal{"This is a."});
    engine_->emit(voice::AsrEnginePartial{"dictation test"});
    send(command::Audio{silent_frame()});
    send(command::Commit{});
    EXPECT_EQ(take(5), (std::vector<std::string>{
                           "mark turn-1 0", "segment turn-1 This is a.", "mark turn-1 1",
                           "partial turn-1 This is a. dictation test",
                           "error turn-1 ASR error: connection error: no final result within 3000 ms after the end "
                           "of the audio"}));
    send(command::Shutdown{});
    // Two are asked for and one is expected: after "state 6" the events are over, so no late
    // result of the turn can follow. The request count is read only after that.
    EXPECT_EQ(take(2), (std::vector<std::string>{"state 6"}));
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(PolishPipelineTest, AServerThatDropsMidStreamEndsTheTurnAsFailed) {
    start([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        reply.head(200, "text/event-stream");
        reply.body(chat::openai_sse_line("Hel"));
        // The status and one delta have already gone out, so the connection breaks inside a
        // successful response rather than before it.
        reply.drop();
    });
    speak_and_commit();
    auto events = take(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "mark turn-1 3");
    EXPECT_EQ(events[1], "delta turn-1 Hel");
    // Only the prefix is compared, as the rest of the text comes from the transport failure. What
    // matters is that the error precedes the end, and that the end carries outcome 5 where a
    // polished turn has 0.
    EXPECT_TRUE(events[2].starts_with("error turn-1 ")) << events[2];
    EXPECT_EQ(events[3], "ended turn-1 5");
}

// A polish request offers no tools, so a model that asks for one anyway has given no polished
// text: the turn fails (and the node is free for the next turn) instead of waiting for a tool
// result nobody will send.
TEST_F(PolishPipelineTest, AnAnswerAskingForAToolEndsTheTurnAsFailed) {
    const std::string tool_call =
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\","
        "\"function\":{\"name\":\"web_search\",\"arguments\":\"{}\"}}]}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\ndata: [DONE]\n\n";
    // One turn per answer, in order; the last answer is plain text.
    const std::vector<std::string> answers{tool_call, chat::openai_sse_line("Hel") + tool_call,
                                           chat::openai_sse_answer({"Fine."})};
    // Shared, so that copies of the handler advance one count, and atomic, so that it does not
    // matter which thread serves a request.
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    start([answers, served](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        const std::size_t n = served->fetch_add(1);
        // Requests beyond the prepared answers are dropped. Together with the count of three at
        // the end, this makes an extra request, such as a retry, visible.
        if (n < answers.size()) {
            chat::stream_lines(reply, "text/event-stream", answers[n]);
        } else {
            reply.drop();
        }
    });
    speak_and_commit();
    // There is no "mark turn-1 3" here because the tool call came before any text. In the second
    // turn "Hel" arrives first, so the mark and a delta precede the same error.
    EXPECT_EQ(take(2),
              (std::vector<std::string>{"error turn-1 unexpected LLM tool call: web_search", "ended turn-1 5"}));

    // Runs a later turn up to "state 3". Unlike speak_and_commit it takes the turn id as a
    // parameter, and it sends audio and commit together before reading the four events they cause.
    const auto next_turn = [&](const std::string& turn) {
        send(command::StartTurn{});
        EXPECT_EQ(take(2), (std::vector<std::string>{"state 1", "started " + turn}));
        send(command::Audio{silent_frame()});
        send(command::Commit{});
        EXPECT_EQ(take(4), (std::vector<std::string>{"mark " + turn + " 0", "mark " + turn + " 2",
                                                     "final " + turn + " hello world", "state 3"}));
    };
    next_turn("turn-2");
    EXPECT_EQ(take(4),
              (std::vector<std::string>{"mark turn-2 3", "delta turn-2 Hel",
                                        "error turn-2 unexpected LLM tool call: web_search", "ended turn-2 5"}));
    // A normal result in the third turn shows that the two failures left nothing behind in the
    // node or the pipeline.
    next_turn("turn-3");
    EXPECT_EQ(take(5), (std::vector<std::string>{"mark turn-3 3", "delta turn-3 Fine.", "done turn-3 Fine.",
                                                 "mark turn-3 6", "ended turn-3 0"}));
    EXPECT_EQ(server_->requests().size(), 3u);
}

// An answer that gives no polished text for the words heard fails the turn, in the model's or
// the client's words, so the words stay: a refusal, a cut at the length limit, an error inside
// the stream, reasoning alone or nothing at all.
TEST_F(PolishPipelineTest, AnAnswerWithoutPolishedTextEndsTheTurnAsFailed) {
    const auto choice = [](const std::string& c) { return "data: {\"choices\":[" + c + "]}\n\n"; };
    // The reasoning row holds only a think block and line breaks, which leaves no text once the
    // block is taken out, so it gets the same error as an answer with nothing in it. The cut row
    // does deliver "Hel" first, and the turn must fail all the same.
    const struct {
        const char* name;
        std::string stream;
        std::string error;
    } rows[] = {
        {"nothing at all", "data: [DONE]\n\n", "The model gave an empty answer"},
        {"reasoning alone", chat::openai_sse_answer({"<think>\nhm\n</think>\n"}), "The model gave an empty answer"},
        {"a refusal", choice(R"({"delta":{"refusal":"No."}})") + "data: [DONE]\n\n", "The model declined: No."},
        {"a cut answer",
         chat::openai_sse_line("Hel") + choice(R"({"delta":{},"finish_reason":"length"})") + "data: [DONE]\n\n",
         "The model's answer was cut at its length limit"},
        {"an error in the stream", "data: {\"error\":{\"message\":\"overloaded\"}}\n\ndata: [DONE]\n\n",
         "LLM stream error: overloaded"},
    };
    for (const auto& row : rows) {
        handle_.reset();  // the last row's pipeline goes before its engine and server
        start([&row](const chat::ReceivedRequest&, chat::ServerReply& reply) {
            chat::stream_lines(reply, "text/event-stream", row.stream);
        });
        speak_and_commit();
        std::vector<std::string> events;
        // The number of events before the end differs by row, since the cut answer adds a mark and
        // a delta, so reading goes on to "ended". If the events stop early, the size check below
        // reports it with the row's name.
        while (events.empty() || !events.back().starts_with("ended ")) {
            auto next = take(1);
            if (next.empty()) break;
            events.push_back(next[0]);
        }
        ASSERT_GE(events.size(), 2u) << row.name;
        EXPECT_EQ(events[events.size() - 2], "error turn-1 " + row.error) << row.name;
        EXPECT_EQ(events.back(), "ended turn-1 5") << row.name;
        // Text that was already streamed must not be confirmed by a "done" in a turn that fails.
        for (const auto& e : events) EXPECT_FALSE(e.starts_with("done ")) << row.name << ": " << e;
    }
}

TEST(PolishPipelineNodeGone, ATurnBeingPolishedFailsWhenThePolishNodeEnds) {
    TestRuntime rt;
    auto timer = std::make_shared<ManualTimer>();
    ScriptedEngine engine(rt.executor(), final_on_commit("text"));
    auto asr = spawn_asr_node(rt.executor(), engine, timer);
    // A polish node the test holds: it takes the request and then ends without an answer.
    auto [in_tx, in_rx] = orvane::async::make_channel<PolishNodeInput>(kNodeInputCapacity);
    auto [out_tx, out_rx] = orvane::async::make_channel<PolishNodeOutput>(kNodeOutputCapacity);
    // Only the two channel ends are filled in; the test keeps the opposite ends and so decides
    // when the node answers and when it disappears.
    PolishNodeHandle polish;
    polish.input = std::move(in_tx);
    polish.output = std::move(out_rx);
    auto handle =
        spawn_polish_runner(rt.executor(), PolishPipeline(PipelineOptions{}, std::move(asr), std::move(polish)));
    auto send = [&](PipelineCommand c) { EXPECT_TRUE(rt.run(handle.send_command(std::move(c)))); };
    auto take = [&](std::size_t n) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < n; ++i)
            if (auto e = rt.run(handle.next_event())) out.push_back(describe_polish_event(*e));
        return out;
    };
    send(command::StartTurn{});
    send(command::Audio{silent_frame()});
    send(command::Commit{});
    // The six events are state 1, started, mark 0, mark 2, final and state 3. The last one shows
    // that the turn has moved on to polishing.
    EXPECT_EQ(take(6).back(), "state 3");
    // Receiving the request first makes sure the turn is waiting for this node when the output
    // closes. The sender is then moved into a variable whose block ends at once, and its
    // destruction closes the channel without a result.
    auto request = rt.run(in_rx.recv());
    ASSERT_TRUE(request);
    EXPECT_EQ(std::get<polish_input::Request>(*request).text, "text");
    { auto ended = std::move(out_tx); }
    EXPECT_EQ(take(2), (std::vector<std::string>{"error turn-1 polish node ended without a result", "ended turn-1 5"}));
    send(command::Audio{silent_frame()});  // the turn is closed, the pipeline still answers
    EXPECT_EQ(take(1), (std::vector<std::string>{"error - invalid pipeline state: no active polish pipeline turn"}));
}

TEST_F(PolishPipelineTest, RefusedCommandsTable) {
    start([](const chat::ReceivedRequest&, chat::ServerReply& reply) { reply.drop(); });
    send(command::Commit{});
    send(command::Configure{PipelineConfig::dictation({})});
    send(command::Configure{PipelineConfig::polish({})});
    send(command::Shutdown{});
    // Four commands give three events: the commit without a turn and the dictation config are
    // refused with errors that carry no turn id, the polish config is accepted without an event,
    // and the shutdown gives "state 6". A refusal therefore does not end the pipeline.
    EXPECT_EQ(take(3), (std::vector<std::string>{
                           "error - invalid pipeline state: no active polish pipeline turn",
                           "error - unsupported command for pipeline: polish pipeline config kind", "state 6"}));
}

}  // namespace
