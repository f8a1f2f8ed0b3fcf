/*
 * Drives the dictation pipeline through its public handle, with a scripted engine in place of a
 * real recogniser. Commands go in through send, the test plays the engine's results with emit or a
 * commit reaction, and take reads the resulting events as short strings. Because whole sequences
 * are compared, an extra, missing or reordered event fails a test. The pipeline and the engine run
 * asynchronously, so a test waits with engine_saw before it emits results that belong after a
 * certain command.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "quor_voice_pipeline/dictation.hpp"
#include "test_support.hpp"

namespace {
using namespace quor::pipeline;
using namespace quor::pipeline::testing;

// A compact rendering of an event, so whole sequences compare at once.
std::string describe_dictation_event(const PipelineEvent& e) {
    // States, kinds, outcomes and marks print as their numeric values, so renumbering those
    // constants changes the expected strings. An event without a turn id shows "-" in its place.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The branches must be if constexpr: each one reads members that the other event types
            // need not have, and the untaken ones are dropped for each type. An event type with no
            // branch here compiles and shows up as "other".
            if constexpr (std::is_same_v<T, event::TurnStateChanged>)
                return "state " + std::to_string(v.state);
            else if constexpr (std::is_same_v<T, event::TurnStarted>)
                return "started " + v.turn_id + " " + std::to_string(v.kind);
            else if constexpr (std::is_same_v<T, event::AsrPartial>)
                return "partial " + v.turn_id + " " + v.text;
            else if constexpr (std::is_same_v<T, event::AsrSegmentFinal>)
                return "segment " + v.turn_id + " " + v.text;
            else if constexpr (std::is_same_v<T, event::AsrTurnFinal>)
                return "final " + v.turn_id + " " + v.text;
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

// start must run before the other helpers, since they use the handle or the engine it creates.
// Members are destroyed in reverse order, so the handle goes before the engine it was built on,
// and the runtime goes last.
class DictationTest : public ::testing::Test {
protected:
    // The reaction lets the engine answer a command by itself, as on_commit does. With the default
    // empty one, results come from the test's own emit calls.
    void start(ScriptedEngine::Reaction reaction = {}) {
        engine_ = std::make_unique<ScriptedEngine>(rt_.executor(), std::move(reaction));
        handle_.emplace(build_dictation_pipeline(rt_.executor(), PipelineOptions{}, *engine_, timer_));
    }
    // This checks that the command was accepted for delivery, not that the pipeline agrees with
    // it. A refused command still passes here, and its refusal arrives later as an error event.
    void send(PipelineCommand c) { EXPECT_TRUE(rt_.run(handle_->send_command(std::move(c)))); }
    // Returns fewer than n entries only when the event stream has ended. Tests use this by asking
    // for one more than they expect: take(2) equal to a single "state 6" proves that nothing
    // follows it.
    std::vector<std::string> take(std::size_t n) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < n; ++i) {
            auto e = rt_.run(handle_->next_event());
            if (!e) break;
            out.push_back(describe_dictation_event(*e));
        }
        return out;
    }
    // Waits until the engine has seen `n` commands, so results emitted next belong after them.
    void engine_saw(std::size_t n) {
        EXPECT_TRUE(eventually([&] { return engine_->command_count() >= n; }));
    }

    TestRuntime rt_;
    std::shared_ptr<ManualTimer> timer_ = std::make_shared<ManualTimer>();
    std::unique_ptr<ScriptedEngine> engine_;
    std::optional<PipelineHandle> handle_;
};

TEST_F(DictationTest, ATurnFromStartToFinalInOrder) {
    // These two results are held back until Commit, so "world" arrives as the closing part of the
    // turn and not as a separate segment.
    start(on_commit({voice::AsrEngineFinal{"world"}, voice::AsrSessionEnded{}}));
    send(command::StartTurn{});
    EXPECT_EQ(take(2), (std::vector<std::string>{"state 1", "started turn-1 0"}));
    // The engine must have its start command first, or the results emitted below could come before
    // the session they belong to.
    engine_saw(1);
    engine_->emit(voice::AsrEnginePartial{"hel"});
    engine_->emit(voice::AsrEngineFinal{"hello"});
    send(command::Audio{silent_frame()});
    // The results were emitted before the frame was sent, yet the frame's mark 0 is expected ahead
    // of them. Mark 1 comes once, before the first partial; the next partial brings no mark.
    EXPECT_EQ(take(4), (std::vector<std::string>{"mark turn-1 0", "mark turn-1 1", "partial turn-1 hel",
                                                 "segment turn-1 hello"}));
    engine_->emit(voice::AsrEnginePartial{"wor"});
    send(command::Audio{silent_frame()});  // a later frame gives no first-audio mark
    // A partial shows the whole turn so far: the closed segment "hello", a space, then the open
    // text "wor".
    EXPECT_EQ(take(1), (std::vector<std::string>{"partial turn-1 hello wor"}));
    send(command::Commit{});
    // The final joins the segment "hello" with the commit answer "world". No segment event is
    // expected for "world", because it goes straight into the final.
    EXPECT_EQ(take(5), (std::vector<std::string>{"mark turn-1 2", "final turn-1 hello world", "mark turn-1 6",
                                                 "ended turn-1 1", "state 6"}));
    send(command::Audio{silent_frame()});  // the turn is over
    // State 6 after a turn does not close the pipeline. It still answers, and the error carries no
    // turn id because no turn is left.
    EXPECT_EQ(take(1), (std::vector<std::string>{"error - invalid pipeline state: no active dictation pipeline turn"}));
}

TEST_F(DictationTest, RefusalTexts) {
    start();
    // The order here must match the expected list below. The first three commands need a running
    // turn and fail for lack of one; the next three are refused by kind. Configure is refused for
    // the kind of config it carries, since a dictation config is accepted further down.
    PipelineCommand refused[] = {
        command::Audio{silent_frame()},
        command::Commit{},
        command::Cancel{0},
        command::StopOutput{},
        command::Unused3{"x"},
        command::Unused10{},
        command::Configure{PipelineConfig::polish(PipelineOptions{})},
    };
    for (auto& c : refused) send(std::move(c));
    EXPECT_EQ(take(7), (std::vector<std::string>{
                           "error - invalid pipeline state: no active dictation pipeline turn",
                           "error - invalid pipeline state: no active dictation pipeline turn",
                           "error - invalid pipeline state: no active dictation pipeline turn",
                           "error - unsupported command for pipeline: dictation pipeline",
                           "error - unsupported command for pipeline: dictation pipeline",
                           "error - unsupported command for pipeline: dictation pipeline",
                           "error - unsupported command for pipeline: dictation pipeline config kind",
                       }));
    // Inside a turn, a refusal carries the turn id; UpdateContext and Configure yield nothing.
    send(command::StartTurn{});
    send(command::UpdateContext{HotwordList{{{"Orvane", 0, 0}}, 0, 0.0f}, AsrContext{{{"k", "v"}}, std::nullopt}});
    send(command::Configure{PipelineConfig::dictation(PipelineOptions{1, 2, 3})});
    send(command::StopOutput{});
    EXPECT_EQ(take(3), (std::vector<std::string>{"state 1", "started turn-1 0",
                                                 "error turn-1 unsupported command for pipeline: dictation pipeline"}));
    // The start is the engine's first command and the context update its second, so both must have
    // arrived before commands[1] is read.
    engine_saw(2);
    // The list is kept in a local because options below is a reference into it.
    const auto commands = engine_->commands();
    const auto& options = std::get<voice::AsrConfigure>(commands[1]).options;
    EXPECT_EQ(options.text_hints.size(), 1u);
    ASSERT_TRUE(options.hotwords);
    EXPECT_EQ(options.hotwords->entries[0].word, "Orvane");
}

TEST_F(DictationTest, CancelEndsTheTurnAndItsLateFinalIsDropped) {
    start();
    send(command::StartTurn{});
    send(command::Audio{silent_frame()});
    send(command::Commit{});
    send(command::Cancel{0});
    // Commit adds no event of its own here: mark 2, seen in the full turn, is missing because no
    // final arrived before the cancel. A cancelled turn ends with outcome 2 and state 0, where a
    // completed one gives outcome 1 and state 6.
    EXPECT_EQ(take(6), (std::vector<std::string>{"state 1", "started turn-1 0", "mark turn-1 0", "mark turn-1 7",
                                                 "ended turn-1 2", "state 0"}));
    // The committed turn's answer comes late and must not surface.
    engine_saw(3);  // Start, Audio, Commit
    engine_->emit(voice::AsrEngineFinal{"late"});
    engine_->emit(voice::AsrSessionEnded{});
    // If the late final leaked, it would appear among the new turn's events, either here or before
    // the closing state 6. The turn number moves on even though the first turn was cancelled.
    send(command::StartTurn{});
    EXPECT_EQ(take(2), (std::vector<std::string>{"state 1", "started turn-2 0"}));
    send(command::Shutdown{});
    EXPECT_EQ(take(2), (std::vector<std::string>{"state 6"}));
}

TEST_F(DictationTest, RestartDropsTheOldTurnsOutputsAndShutdownEndsWithoutTurnEnded) {
    start();
    send(command::StartTurn{});
    // A second start replaces the running turn without an ended event for turn-1.
    send(command::StartTurn{});
    EXPECT_EQ(take(4), (std::vector<std::string>{"state 1", "started turn-1 0", "state 1", "started turn-2 0"}));
    send(command::Shutdown{});
    EXPECT_EQ(take(2), (std::vector<std::string>{"state 6"}));  // then the queue ends
}

// The engine fails after a closed sentence, at the turn's end: the turn fails with the
// diagnostic, told once, and no final carries the sentence (it stays what the turn showed).
TEST_F(DictationTest, ErrorAfterCommittedTextFailsTheTurn) {
    // The session end straight after the error must not produce a second failure event.
    start(on_commit({voice::AsrEngineError{"upstream returned error: 500"}, voice::AsrSessionEnded{}}));
    send(command::StartTurn{});
    engine_saw(1);
    engine_->emit(voice::AsrEngineFinal{"keep me"});
    send(command::Audio{silent_frame()});
    send(command::Commit{});
    // The segment arrives without mark 1, which in the full turn came with the first partial. The
    // engine's message is passed on behind the prefix "ASR error: ".
    EXPECT_EQ(take(5),
              (std::vector<std::string>{"state 1", "started turn-1 0", "mark turn-1 0", "segment turn-1 keep me",
                                        "error turn-1 ASR error: upstream returned error: 500"}));
    // Shutting down now exposes anything still queued. Seeing just state 6 means that the failed
    // turn gave no final, no ended event and no repeated error.
    send(command::Shutdown{});
    EXPECT_EQ(take(2), (std::vector<std::string>{"state 6"}));
}

// The service refuses before anything is recognised: the turn's failure is an event as soon as
// the pipeline sees it, while the audio still comes; the turn's later frames reach no engine.
TEST_F(DictationTest, ARefusalWhileRecordingIsToldAtOnce) {
    start();
    send(command::StartTurn{});
    EXPECT_EQ(take(2), (std::vector<std::string>{"state 1", "started turn-1 0"}));
    engine_saw(1);
    engine_->emit(voice::AsrEngineError{"connection error: Connection refused"});
    engine_->emit(voice::AsrSessionEnded{});
    send(command::Audio{silent_frame()});
    EXPECT_EQ(take(2), (std::vector<std::string>{"mark turn-1 0",
                                                 "error turn-1 ASR error: connection error: Connection refused"}));
    // This frame belongs to a turn that has already failed. It must bring neither a mark nor a "no
    // active turn" error, as the next take shows.
    send(command::Audio{silent_frame()});
    send(command::Shutdown{});
    EXPECT_EQ(take(2), (std::vector<std::string>{"state 6"}));
    // The event stream can end before the engine has recorded its shutdown. Waiting until that is
    // the last command makes the audio count below final, so a late second frame cannot be missed.
    EXPECT_TRUE(eventually([&] {
        const auto seen = engine_->commands();
        return !seen.empty() && std::holds_alternative<voice::AsrShutdown>(seen.back());
    }));
    const auto commands = engine_->commands();
    // The one frame counted is the first, which was sent before the pipeline had reported the
    // failure.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const auto& c) { return std::holds_alternative<voice::AsrAudio>(c); }),
              1);
}

}  // namespace
