#include <gtest/gtest.h>

#include "quor_voice_pipeline/asr_node.hpp"
#include "test_support.hpp"

namespace {
using namespace quor::pipeline;
using namespace quor::pipeline::testing;
using Kind = AsrNodeEvent::Kind;

TEST(JoinTranscript, Table) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"hello", "world", "hello world"},
        {"你好", "world", "你好world"},
        {"hello", "，世界", "hello，世界"},
        {"3", "4", "3 4"},
        {"é", "a", "éa"},
        {"", "b", "b"},
        {"a", "", "a"},
        {"end.", "Next", "end. Next"},
        {"Really?", "yes", "Really? yes"},
        {"first,", "2", "first, 2"},
        {"第一句。", "Next", "第一句。Next"},
        {"end.", "，下一句", "end.，下一句"},
        // Quotes, brackets, "%" and currency signs, as a sentence is written.
        {"He said \"yes.\"", "Élodie agreed.", "He said \"yes.\" Élodie agreed."},
        {"Élodie agreed.", "(Then we left.)", "Élodie agreed. (Then we left.)"},
        {"(Then we left.)", "Done.", "(Then we left.) Done."},
        {"\"stop.\"", "Then", "\"stop.\" Then"},
        {"5%", "next", "5% next"},
        {"apples.", "$20", "apples. $20"},
        {"It costs", "€5.", "It costs €5."},
        {"He said", "\u201cyes\u201d.", "He said \u201cyes\u201d."},
        {"\u00abOui.\u00bb", "Non.", "\u00abOui.\u00bb Non."},
        {"end.", "[Laughs]", "end. [Laughs]"},
        {"Fine.", "Ça va.", "Fine. Ça va."},
        {"Привет.", "Как дела?", "Привет. Как дела?"},
        // None between CJK sentences, whatever marks stand around them.
        {"他说\u201c好\u201d", "Next", "他说\u201c好\u201dNext"},
        {"end.", "\u201c你好\u201d", "end.\u201c你好\u201d"},
        {"第一句。", "\u201c第二句\u201d", "第一句。\u201c第二句\u201d"},
        {"（好）", "下一句", "（好）下一句"},
        {"50%", "的人", "50%的人"},
        {"价格", "$20", "价格$20"},
    };
    for (const auto& [a, b, joined] : cases) EXPECT_EQ(join_transcript(a, b), joined) << a << "|" << b;
}

// 10 ms of faint sound from the local microphone.
AudioFrame faint_frame() { return AudioFrame{std::nullopt, "local", std::vector<float>(160, 0.1f), 16000, 1}; }

class AsrNodeTest : public ::testing::Test {
protected:
    void start(ScriptedEngine::Reaction reaction) {
        engine_ = std::make_unique<ScriptedEngine>(rt_.executor(), std::move(reaction));
        node_ = spawn_asr_node(rt_.executor(), *engine_, timer_);
    }
    void send(AsrNodeCommand command) { EXPECT_TRUE(rt_.run(node_.send(std::move(command)))); }
    AsrNodeEvent next() {
        auto e = rt_.run(node_.output->recv());
        EXPECT_TRUE(e);
        return e ? *e : AsrNodeEvent{};
    }
    // Nothing is waiting on the output queue right now.
    bool output_empty() { return !node_.output->try_recv(); }
    void audio(const std::string& turn) { send(asr_command::Audio{faint_frame(), turn}); }

    TestRuntime rt_;
    std::shared_ptr<ManualTimer> timer_ = std::make_shared<ManualTimer>();
    std::unique_ptr<ScriptedEngine> engine_;
    AsrNodeHandle node_;
};

TEST_F(AsrNodeTest, PartialsSegmentsAndALateFinalMakeTheTurnText) {
    start(
        on_commit({voice::AsrEnginePartial{"second"}, voice::AsrEngineFinal{"second part"}, voice::AsrSessionEnded{}}));
    send(asr_command::BeginTurn{"turn-1"});
    engine_->emit(voice::AsrEnginePartial{"hello"});
    audio("turn-1");
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::partial, "turn-1", "hello"}));
    engine_->emit(voice::AsrEngineFinal{""});  // commits the pending hypothesis
    engine_->emit(voice::AsrEnginePartial{"world"});
    audio("turn-7");  // events carry the id of their own command
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::segment_final, "turn-7", "hello"}));
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::partial, "turn-7", "hello world"}));
    // A segment is already final, yet the final that arrives after the commit still counts.
    send(asr_command::FinishTurn{"turn-1"});
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::turn_final, "turn-1", "hello second part"}));
    auto commands = engine_->commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<voice::AsrStart>(commands[0]));
    EXPECT_TRUE(std::holds_alternative<voice::AsrAudio>(commands[1]));
    EXPECT_EQ(std::get<voice::AsrAudio>(commands[1]).chunk.samples, faint_frame().samples);
    EXPECT_TRUE(std::holds_alternative<voice::AsrCommit>(commands.back()));
}

// What the user reads while the turn goes on (the floater's and the Voice section's text) is what
// the service says now: a guess it took back goes, even with nothing left to show, and a closed
// sentence it read again takes the place of the first reading, never a second copy after it.
TEST_F(AsrNodeTest, TheLiveTextFollowsWithdrawnGuessesAndRevisedSentences) {
    using voice::AsrEngineFinal;
    using voice::AsrEnginePartial;
    using voice::AsrRevision;
    const struct {
        const char* name;
        std::vector<voice::AsrEngineEvent> said;
        std::vector<std::pair<Kind, std::string>> shown;
    } rows[] = {
        {"a guess taken back with nothing heard",
         {AsrEnginePartial{"um"}, AsrEnginePartial{""}},
         {{Kind::partial, "um"}, {Kind::partial, ""}}},
        {"a guess taken back after a sentence",
         {AsrEngineFinal{"First part."}, AsrEnginePartial{"um"}, AsrEnginePartial{""}},
         {{Kind::segment_final, "First part."}, {Kind::partial, "First part. um"}, {Kind::partial, "First part."}}},
        {"nothing to take back: nothing shown", {AsrEnginePartial{""}, AsrEnginePartial{""}}, {}},
        {"a sentence read again",
         {AsrEnginePartial{"this is a"}, AsrEngineFinal{"this is a dictation test"},
          AsrEngineFinal{"This is a dictation test.", AsrRevision{0, 1}}},
         {{Kind::partial, "this is a"},
          {Kind::segment_final, "this is a dictation test"},
          {Kind::segment_final, "This is a dictation test."}}},
        {"the second of two sentences read again with what follows it",
         {AsrEngineFinal{"One."}, AsrEngineFinal{"two"}, AsrEnginePartial{"three"},
          AsrEngineFinal{"Two, three.", AsrRevision{1, 1}}, AsrEnginePartial{"four"}},
         {{Kind::segment_final, "One."},
          {Kind::segment_final, "One. two"},
          {Kind::partial, "One. two three"},
          {Kind::segment_final, "One. Two, three."},
          {Kind::partial, "One. Two, three. four"}}},
    };
    for (const auto& row : rows) {
        start(on_commit({voice::AsrSessionEnded{}}));
        send(asr_command::BeginTurn{"turn-1"});
        for (const auto& e : row.said) engine_->emit(e);
        audio("turn-1");
        send(asr_command::FinishTurn{"turn-1"});
        std::vector<std::pair<Kind, std::string>> shown;
        for (auto e = next(); e.kind != Kind::turn_final; e = next()) {
            shown.emplace_back(e.kind, e.text.value_or("<none>"));
            if (shown.size() > 16) break;
        }
        EXPECT_EQ(shown, row.shown) << row.name;
        node_ = AsrNodeHandle{};
    }
}

// How a turn ends when its engine failed: a failed turn, answered by its diagnostic alone
// however much it had recognised (the words it showed wait for the user, never typed as its
// text); a later result of the same session clears the error.
TEST_F(AsrNodeTest, TurnTextWithErrors) {
    struct Case {
        std::vector<voice::AsrEngineEvent> before_commit;
        std::vector<voice::AsrEngineEvent> after_commit;
        AsrNodeEvent end;
    };
    const Case cases[] = {
        {{voice::AsrEngineFinal{"hello"}},
         {voice::AsrEngineError{"socket closed"}, voice::AsrSessionEnded{}},
         {Kind::turn_failed, "turn-1", "ASR error: socket closed"}},
        {{},
         {voice::AsrEngineError{"socket closed"}, voice::AsrSessionEnded{}},
         {Kind::turn_failed, "turn-1", "ASR error: socket closed"}},
        // A later result clears the error.
        {{voice::AsrEngineFinal{"hello"}, voice::AsrEngineError{"blip"}, voice::AsrEnginePartial{"again"}},
         {voice::AsrSessionEnded{}},
         {Kind::turn_final, "turn-1", "hello again"}},
        // A hypothesis that never became final is part of the text of a turn that ended well.
        {{voice::AsrEnginePartial{"trailing"}}, {voice::AsrSessionEnded{}}, {Kind::turn_final, "turn-1", "trailing"}},
        // A closed sentence and a pending one, then the failure: no text at all.
        {{voice::AsrEngineFinal{"This is a."}, voice::AsrEnginePartial{"dictation test"}},
         {voice::AsrEngineError{"no final result"}, voice::AsrSessionEnded{}},
         {Kind::turn_failed, "turn-1", "ASR error: no final result"}},
    };
    for (const auto& c : cases) {
        start(on_commit(c.after_commit));
        send(asr_command::BeginTurn{"turn-1"});
        for (const auto& e : c.before_commit) engine_->emit(e);
        audio("turn-1");
        send(asr_command::FinishTurn{"turn-1"});
        AsrNodeEvent end;
        do {
            end = next();
        } while (end.kind != Kind::turn_final && end.kind != Kind::turn_failed);
        EXPECT_EQ(end, c.end);
        EXPECT_TRUE(output_empty());
        node_ = AsrNodeHandle{};
    }
}

TEST_F(AsrNodeTest, DeadlineEndsTheWaitAndLateResultsNeverReachTheNextTurn) {
    start({});
    engine_->hold();
    send(asr_command::BeginTurn{"turn-1"});
    engine_->emit(voice::AsrEngineFinal{"kept"});
    engine_->emit(voice::AsrEnginePartial{"only a guess"});
    audio("turn-1");
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::segment_final, "turn-1", "kept"}));
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::partial, "turn-1", "kept only a guess"}));
    send(asr_command::FinishTurn{"turn-1"});
    EXPECT_TRUE(eventually([&] { return engine_->command_count() == 3; }));  // Start, Audio, Commit
    timer_->fire();
    // The turn failed, and says why; none of its words are its text.
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::turn_failed, "turn-1",
                                    "ASR error: no final result within 4000 ms after the end of the audio"}));

    send(asr_command::BeginTurn{"turn-2"});
    // The first session's results arrive only now, then the new session's.
    engine_->emit(voice::AsrEngineFinal{"stale"});
    engine_->emit(voice::AsrSessionEnded{});
    engine_->emit(voice::AsrEnginePartial{"fresh"});
    audio("turn-2");
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::partial, "turn-2", "fresh"}));
    EXPECT_TRUE(output_empty());
}

// The engine ends the session with an error while the turn still records (a refused
// connection, an error frame while the user speaks). The turn fails at once, whatever was
// recognised before (what it showed stays shown, and is never the turn's text); the session is not
// opened again for the turn's later audio, and the end answers at once, without the deadline,
// with the same failure.
TEST_F(AsrNodeTest, ASessionTheEngineEndsWithAnErrorIsNotWaitedFor) {
    struct Case {
        std::vector<voice::AsrEngineEvent> before_error;
        std::vector<AsrNodeEvent> told_at_once;
    };
    const std::string refused = "ASR error: connection error: Connection refused";
    const Case cases[] = {
        {{}, {AsrNodeEvent{Kind::turn_failed, "turn-1", refused}}},
        {{voice::AsrEngineFinal{"This is a."}, voice::AsrEnginePartial{"dictation test"}},
         {AsrNodeEvent{Kind::segment_final, "turn-1", "This is a."},
          AsrNodeEvent{Kind::partial, "turn-1", "This is a. dictation test"},
          AsrNodeEvent{Kind::turn_failed, "turn-1", refused}}},
    };
    for (const auto& c : cases) {
        start({});
        send(asr_command::BeginTurn{"turn-1"});
        for (const auto& e : c.before_error) engine_->emit(e);
        engine_->emit(voice::AsrEngineError{"connection error: Connection refused"});
        engine_->emit(voice::AsrSessionEnded{});
        audio("turn-1");
        for (const auto& told : c.told_at_once) EXPECT_EQ(next(), told);
        audio("turn-1");
        send(asr_command::FinishTurn{"turn-1"});
        // No timer fired: the end came from what the engine had already said.
        EXPECT_EQ(next(), (AsrNodeEvent{Kind::turn_failed, "turn-1", refused}));
        // Nothing more went to the ended session (no audio, no commit); the next turn opens a
        // session of its own.
        send(asr_command::BeginTurn{"turn-2"});
        EXPECT_TRUE(eventually([&] { return engine_->command_count() >= 3; }));
        const auto commands = engine_->commands();
        ASSERT_EQ(commands.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<voice::AsrStart>(commands[0]));
        EXPECT_TRUE(std::holds_alternative<voice::AsrAudio>(commands[1]));
        EXPECT_TRUE(std::holds_alternative<voice::AsrStart>(commands[2]));
        node_ = AsrNodeHandle{};
    }
}

// The service ends the recognition by itself while the user still speaks (a session cap, its own
// end of speech): the turn goes on. Its next audio opens a new session, whose sentences join what
// the first one said (a revision it sends names its own sentences, never the first session's),
// and the turn's end is the whole text.
TEST_F(AsrNodeTest, ARecognitionTheServiceEndsByItselfGoesOnOnANewSession) {
    start(on_commit({voice::AsrEngineFinal{"Dictation test.", voice::AsrRevision{0, 1}}, voice::AsrSessionEnded{}}));
    send(asr_command::BeginTurn{"turn-1"});
    engine_->emit(voice::AsrEnginePartial{"this is a"});
    engine_->emit(voice::AsrEngineFinal{"This is a."});
    engine_->emit(voice::AsrSessionEnded{});
    audio("turn-1");
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::partial, "turn-1", "this is a"}));
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::segment_final, "turn-1", "This is a."}));
    EXPECT_TRUE(output_empty());
    engine_->emit(voice::AsrEnginePartial{"dictation"});
    audio("turn-1");
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::partial, "turn-1", "This is a. dictation"}));
    engine_->emit(voice::AsrEngineFinal{"dictation test"});
    audio("turn-1");
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::segment_final, "turn-1", "This is a. dictation test"}));
    send(asr_command::FinishTurn{"turn-1"});
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::turn_final, "turn-1", "This is a. Dictation test."}));
    std::vector<std::string> sent;
    for (const auto& command : engine_->commands()) {
        sent.push_back(std::holds_alternative<voice::AsrStart>(command)    ? "start"
                       : std::holds_alternative<voice::AsrAudio>(command)  ? "audio"
                       : std::holds_alternative<voice::AsrCommit>(command) ? "commit"
                                                                           : "other");
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"start", "audio", "start", "audio", "audio", "commit"}));
}

// The service ends the recognition by itself and the user ends the turn before any more audio:
// no new session is opened, and the turn's end answers at once with what was said.
TEST_F(AsrNodeTest, ATurnEndedRightAfterTheServiceEndedItsRecognitionOpensNoSession) {
    start({});
    send(asr_command::BeginTurn{"turn-1"});
    engine_->emit(voice::AsrEnginePartial{"this is a"});
    engine_->emit(voice::AsrSessionEnded{});
    audio("turn-1");
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::partial, "turn-1", "this is a"}));
    send(asr_command::FinishTurn{"turn-1"});
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::turn_final, "turn-1", "this is a"}));
    EXPECT_EQ(engine_->command_count(), 2u);  // Start, Audio: no commit to a session that ended
}

// The node waits for what the engine says its provider may take after the audio, plus a margin,
// so the provider's own verdict always comes first.
TEST_F(AsrNodeTest, FinishWaitFollowsTheEnginesBudget) {
    const std::pair<std::chrono::milliseconds, std::string> rows[] = {
        {std::chrono::milliseconds(3'000), "ASR error: no final result within 4000 ms after the end of the audio"},
        {std::chrono::milliseconds(120'000), "ASR error: no final result within 121000 ms after the end of the audio"},
    };
    for (const auto& [budget, text] : rows) {
        engine_ = std::make_unique<ScriptedEngine>(rt_.executor(), ScriptedEngine::Reaction{});
        engine_->state_budget(budget);
        timer_ = std::make_shared<ManualTimer>();  // the last row's node may still be joining its engine
        node_ = spawn_asr_node(rt_.executor(), *engine_, timer_);
        send(asr_command::BeginTurn{"turn-1"});
        send(asr_command::FinishTurn{"turn-1"});
        EXPECT_TRUE(eventually([&] { return engine_->command_count() == 2; }));  // Start, Commit
        timer_->fire();
        EXPECT_EQ(next(), (AsrNodeEvent{Kind::turn_failed, "turn-1", text}));
        node_ = AsrNodeHandle{};
    }
}

TEST_F(AsrNodeTest, CancelEndsTheSessionAndDropsItsResults) {
    start({});
    send(asr_command::BeginTurn{"turn-1"});
    engine_->emit(voice::AsrEngineFinal{"one"});
    audio("turn-1");
    EXPECT_EQ(next().kind, Kind::segment_final);
    send(asr_command::CancelTurn{"turn-1"});
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::turn_cancelled, "turn-1", std::nullopt}));
    EXPECT_TRUE(eventually([&] { return engine_->command_count() == 3; }));
    EXPECT_TRUE(std::holds_alternative<voice::AsrCommit>(engine_->commands()[2]));

    engine_->emit(voice::AsrEngineFinal{"late of cancelled"});
    engine_->emit(voice::AsrSessionEnded{});
    engine_->emit(voice::AsrEnginePartial{"two"});
    audio("turn-2");  // opens a session without BeginTurn
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::partial, "turn-2", "two"}));
}

TEST_F(AsrNodeTest, ContextShutdownAndEngineRelease) {
    start({});
    AsrContext context{{{"app", "Terminal"}}, HotwordList{{{"Orvane", 1, 2}}, 3, 0.5f}};
    send(asr_command::SetContext{context});
    send(asr_command::Shutdown{});
    EXPECT_EQ(next(), (AsrNodeEvent{Kind::stopped, std::nullopt, std::nullopt}));
    EXPECT_FALSE(rt_.run(node_.output->recv()));  // the node ended
    EXPECT_TRUE(engine_->ended());                // after joining the engine
    auto commands = engine_->commands();
    ASSERT_EQ(commands.size(), 2u);
    const auto& options = std::get<voice::AsrConfigure>(commands[0]).options;
    ASSERT_EQ(options.text_hints.size(), 1u);
    EXPECT_EQ(options.text_hints[0].kind, "app");
    EXPECT_EQ(options.text_hints[0].text, "Terminal");
    ASSERT_TRUE(options.hotwords);
    EXPECT_EQ(options.hotwords->entries[0].word, "Orvane");
    EXPECT_TRUE(std::holds_alternative<voice::AsrShutdown>(commands[1]));
}

TEST_F(AsrNodeTest, EngineRefusalBecomesTheTurnDiagnostic) {
    engine_ = std::make_unique<ScriptedEngine>(rt_.executor(), ScriptedEngine::Reaction{});
    engine_->refuse("Paraformer ASR requires the 'onnx' feature");
    node_ = spawn_asr_node(rt_.executor(), *engine_, timer_);
    send(asr_command::BeginTurn{"turn-1"});
    audio("turn-1");
    send(asr_command::FinishTurn{"turn-1"});
    EXPECT_EQ(next(),
              (AsrNodeEvent{Kind::turn_failed, "turn-1", "ASR error: Paraformer ASR requires the 'onnx' feature"}));
}

TEST_F(AsrNodeTest, OutputConsumerGoneEndsTheNodeAtTheFirstFailedSend) {
    start({});
    send(asr_command::BeginTurn{"turn-1"});
    engine_->emit(voice::AsrEnginePartial{"a"});
    engine_->emit(voice::AsrEnginePartial{"b"});
    engine_->emit(voice::AsrEngineFinal{"c"});
    node_.output.reset();  // nobody reads the node any more
    audio("turn-1");
    EXPECT_TRUE(eventually([&] { return engine_->ended(); }));  // the node ended and let the engine go
    EXPECT_FALSE(rt_.run(node_.send(asr_command::BeginTurn{"turn-2"})));
}

TEST_F(AsrNodeTest, ClosedInputEndsTheNodeWithoutEvents) {
    start({});
    node_.input.reset();
    EXPECT_FALSE(rt_.run(node_.output->recv()));
    EXPECT_TRUE(eventually([&] { return engine_->ended(); }));
}

}  // namespace
