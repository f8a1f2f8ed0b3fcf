#include "voice_input/auto_complete.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "delivery/text.hpp"
#include "log_capture.hpp"
#include "support.hpp"
#include "voice_input/pipeline_events.hpp"
#include "voice_input/session.hpp"

namespace {
using namespace orvane;
using namespace orvane::voice_input;
using namespace orvane::voice_input::testing;
namespace ev = quor::pipeline::event;

// The delivery end of auto-completed turns, recording what it is handed.
class RecordingEndpointTurns final : public EndpointTurnDelivery {
public:
    boost::asio::awaitable<delivery::DeliveryOperationResult> deliver_endpoint_turn(
        delivery::DeliveryGate gate, std::string text, std::string source_window,
        std::shared_ptr<delivery::ActiveTargetLease>) override {
        std::lock_guard lock(mutex);
        delivered.push_back({gate, std::move(text), std::move(source_window)});
        co_return answer;
    }
    delivery::StagingOutcome stage_endpoint_turn(delivery::DeliveryGate, std::string original_text, std::string text,
                                                 std::optional<std::string> template_id, std::string,
                                                 std::shared_ptr<delivery::ActiveTargetLease>, bool) override {
        std::lock_guard lock(mutex);
        staged.push_back({std::move(original_text), std::move(text), std::move(template_id)});
        return delivery::StagingOutcome::Staged;
    }
    delivery::FinishedTurn finish(const delivery::DeliveryOperationOutcome& outcome,
                                  const delivery::VoiceTurnContext& turn,
                                  const delivery::TurnAnnouncement& announce) override {
        std::lock_guard lock(mutex);
        finished.push_back({outcome, turn.final_text, turn.session_id, announce});
        return delivery::FinishedTurn::Delivered;
    }
    struct Delivered {
        delivery::DeliveryGate gate;
        std::string text, source_window;
    };
    struct Finished {
        delivery::DeliveryOperationOutcome outcome;
        std::string text;
        std::optional<std::string> session_id;
        delivery::TurnAnnouncement announce;  // the turn's own announcement, if it brought one
    };
    struct Staged {
        std::string original_text, text;
        std::optional<std::string> template_id;
        bool operator==(const Staged&) const = default;
    };
    std::vector<Staged> staged_copy() {
        std::lock_guard lock(mutex);
        return staged;
    }
    std::vector<Delivered> delivered_copy() {
        std::lock_guard lock(mutex);
        return delivered;
    }
    std::vector<Finished> finished_copy() {
        std::lock_guard lock(mutex);
        return finished;
    }
    std::mutex mutex;
    delivery::DeliveryOperationResult answer = delivery::DeliveryOperationOutcome::completed();
    std::vector<Delivered> delivered;
    std::vector<Finished> finished;
    std::vector<Staged> staged;
};

struct EndpointHarness {
    Harness h;
    std::shared_ptr<RecordingEndpointTurns> turns = std::make_shared<RecordingEndpointTurns>();
    std::optional<ScriptedPipeline> pipeline;

    EndpointHarness() {
        h.app.endpoint_turns = turns;
        h.init_engine();
    }

    // A remote endpoint-managed dictation, started and seeded.
    void start(bool deliver_on_auto_complete = true) {
        StartVoiceSessionRequest request;
        request.client_id = "page-1";
        request.source_window = "main";
        request.audio_source = VoiceAudioSource::remote;
        request.endpoint_managed = true;
        request.deliver_on_auto_complete = deliver_on_auto_complete;
        auto started = h.run(start_voice_session(h.app, request));
        ASSERT_TRUE(started) << started.error().display();
        pipeline = h.pipelines->take();
        (void)next_command();  // the recognition context
        (void)next_command();  // the turn's start
    }
    PipelineCommand next_command() {
        auto got = h.run(pipeline->commands.recv());
        EXPECT_TRUE(got) << "the pipeline's command channel closed";
        return got ? std::move(*got) : PipelineCommand{};
    }
    bool command_waiting() { return pipeline->commands.try_recv().has_value(); }
    void send(PipelineEvent event) { EXPECT_TRUE(h.run(pipeline->events.send(std::move(event)))); }
    bool timer_armed() {
        auto session = h.active_copy();
        return session && session->completion_task != nullptr;
    }
    std::vector<std::string> stages() {
        std::vector<std::string> out;
        for (auto& [name, payload] : h.sink->windows()) {
            if (name == "voice-latency-marked") out.push_back(nlohmann::json::parse(payload)["stage"]);
        }
        return out;
    }
};

TEST(EndpointCommit, FiresAtTheGracePlusTheMarginAndANewPartialAbortsIt) {
    EndpointHarness e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    e.send(ev::EndpointGraceStarted{"turn-1", 500});
    ASSERT_TRUE(Harness::eventually([&] { return e.timer_armed(); }));
    e.h.clock->advance(699ms);
    // Speech resumes: the pending commit is aborted and never fires.
    e.send(ev::AsrPartial{"turn-1", "more"});
    ASSERT_TRUE(Harness::eventually([&] { return !e.timer_armed(); }));
    e.h.clock->advance(10s);
    EXPECT_FALSE(e.command_waiting());
    EXPECT_FALSE(e.h.active_copy()->completion_claimed);

    // The next grace runs its course: the commit goes out 200 ms after it.
    e.send(ev::EndpointGraceStarted{"turn-1", 500});
    ASSERT_TRUE(Harness::eventually([&] { return e.timer_armed(); }));
    e.h.clock->advance(699ms);
    EXPECT_FALSE(e.command_waiting());
    e.h.clock->advance(1ms);
    EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(e.next_command()));
    EXPECT_TRUE(e.h.active_copy()->completion_claimed);
    EXPECT_EQ(endpoint_commit_delay(std::numeric_limits<std::uint64_t>::max()), std::chrono::milliseconds::max());
}

TEST(EndpointCommit, ASegmentFinalCommitsOnceAndTheTurnIsDeliveredWhole) {
    EndpointHarness e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    e.send(ev::TurnStateChanged{qp::turn_state::kListening});
    e.send(ev::AsrSegmentFinal{"turn-1", "hello world"});
    EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(e.next_command()));
    // A second segment final within the grace sends nothing more.
    e.send(ev::AsrSegmentFinal{"turn-1", "hello world"});
    e.send(ev::AsrTurnFinal{"turn-1", "hello world"});
    ASSERT_TRUE(Harness::eventually([&] { return !e.turns->finished_copy().empty(); }));
    const auto delivered = e.turns->delivered_copy();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].text, "hello world");
    EXPECT_EQ(delivered[0].source_window, "main");
    // The recording's Enter and Escape were let go before the delivery could need its own Enter.
    EXPECT_EQ(e.h.shortcut_layer->recording_keys_dropped.load(), 1);
    EXPECT_EQ(e.turns->finished_copy().at(0).outcome, delivery::DeliveryOperationOutcome::completed());
    EXPECT_FALSE(e.h.active_copy());
    const auto stages = e.stages();
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "commit_requested"), 1);
    // No second commit: the next command is the shutdown that comes once the delivered turn lets
    // go of the session's channel.
    EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(e.next_command()));
}

TEST(EndpointCommit, AStopOwnsTheTurnItClaimed) {
    EndpointHarness e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    auto stop = e.h.launch(stop_voice_session(e.h.app, {"main", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
    EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(e.next_command()));
    // The provider's last segment final finds the claim; the stop delivers the turn, not auto-complete.
    e.send(ev::AsrSegmentFinal{"turn-1", "spoken"});
    e.send(ev::AsrTurnFinal{"turn-1", "spoken"});
    ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
    auto stopped = stop.get();
    ASSERT_TRUE(stopped) << stopped.error().display();
    EXPECT_EQ(stopped->text, "spoken");
    EXPECT_TRUE(e.turns->delivered_copy().empty());
    EXPECT_FALSE(e.command_waiting());
}

// A clock whose `hold_at`-th wake request keeps its caller there until the test lets go: a stop
// is parked between looking at its session and waiting for news of it.
class HoldingVoiceClock final : public VoiceClock {
public:
    HoldingVoiceClock(std::shared_ptr<ManualVoiceClock> inner, int hold_at)
        : inner_(std::move(inner)), hold_at_(hold_at) {}
    time_point now() const override { return inner_->now(); }
    void wake_at(time_point at, WakeSender wake) override {
        inner_->wake_at(at, std::move(wake));
        std::unique_lock lock(mutex_);
        if (++calls_ != hold_at_) return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return let_go_; });
    }
    bool wait_until_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return held_; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<ManualVoiceClock> inner_;
    const int hold_at_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool held_ = false;
    bool let_go_ = false;
};

bool lists_name(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(EndpointCommit, AStopAfterTheTurnCommittedItselfKeepsTheTextAndReportsNoError) {
    EndpointHarness e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    // The provider closes the utterance: the turn commits itself.
    e.send(ev::AsrSegmentFinal{"turn-1", "hello world"});
    EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(e.next_command()));

    // The user lets go before the turn's final is handled: the stop claims the turn and still
    // sends its own commit. It finds no final yet and is held before it waits for one (its first
    // wake request is its deadline, the second its fallback poll).
    auto clock = std::make_shared<HoldingVoiceClock>(e.h.clock, 2);
    e.h.app.clock = clock;
    struct LetGoAtTheEnd {
        HoldingVoiceClock& clock;
        ~LetGoAtTheEnd() { clock.let_go(); }
    } let_go_at_the_end{*clock};
    auto stop = e.h.launch(stop_voice_session(e.h.app, {"main", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
    EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(e.next_command()));
    ASSERT_TRUE(clock->wait_until_held());

    // The pipeline had ended the turn with the first commit's final, so the stop's commit finds no
    // turn, and the pipeline says so outside any turn.
    e.send(ev::AsrTurnFinal{"turn-1", "hello world"});
    e.send(ev::TurnEnded{"turn-1", qp::turn_outcome::kFinal});
    e.send(ev::Error{"invalid pipeline state: no active dictation pipeline turn", std::nullopt});
    // A later event of the session shows that its loop went past that answer; it is dropped once
    // the session is gone.
    e.send(ev::LatencyMark{std::nullopt, 0, qp::latency_mark::kFirstAudio});
    ASSERT_TRUE(Harness::eventually(
        [&] { return lists_name(e.stages(), "first_input_audio") || lists_name(e.h.sink->methods(), "voice.error"); }));
    clock->let_go();

    ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
    auto stopped = stop.get();
    ASSERT_TRUE(stopped) << stopped.error().display();
    EXPECT_EQ(stopped->text, "hello world");
    EXPECT_FALSE(lists_name(e.h.sink->methods(), "voice.error"));
    EXPECT_TRUE(e.turns->delivered_copy().empty()) << "the stop owns the turn, not auto-complete";
    EXPECT_FALSE(e.h.active_copy());
}

// Only the pipeline's "no turn" answer to a stop's commit, for a turn whose result is in, is taken
// as the end of that turn; any other failure still clears the session.
TEST(EndpointCommit, OnlyTheNoTurnAnswerToAStopsCommitForAFinishedTurnIsNotAFailure) {
    const std::string no_dictation_turn = "invalid pipeline state: no active dictation pipeline turn";
    const std::string no_polish_turn = "invalid pipeline state: no active polish pipeline turn";
    struct Case {
        const char* name;
        std::string message;
        std::optional<std::string> turn_id;
        bool polish = false;
        bool endpoint_managed = true;
        bool claimed_by_stop = true;
        bool result_in = true;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"dictation turn whose final is in", no_dictation_turn, std::nullopt, false, true, true, true, true},
        {"polish turn whose polished text is in", no_polish_turn, std::nullopt, true, true, true, true, true},
        {"a failure inside a turn", no_dictation_turn, "turn-1", false, true, true, true, false},
        {"another failure", "ASR service connection dropped", std::nullopt, false, true, true, true, false},
        {"no stop claimed the turn", no_dictation_turn, std::nullopt, false, true, false, true, false},
        {"the final is not in", no_dictation_turn, std::nullopt, false, true, true, false, false},
        {"the polished text is not in", no_polish_turn, std::nullopt, true, true, true, false, false},
        {"a turn that does not end by itself", no_dictation_turn, std::nullopt, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.init_engine();
        const std::uint64_t generation = h.surface->begin_generation();
        ActiveVoiceSession session;
        session.session_id = "s-late-commit";
        session.source_window = "main";
        session.client_id = "page-1";
        session.surface_generation = generation;
        session.endpoint_managed = c.endpoint_managed;
        session.completion_claimed = true;
        session.cancel_flag->store(c.claimed_by_stop);
        session.segment_final_text = "hello world";
        if (c.result_in) {
            session.asr_final_text = "hello world";
            if (c.polish) session.polished_text = "Hello, world.";
        }
        h.install_session(session);
        PipelineEventContext context{"s-late-commit", "main", c.polish ? "polish" : "voice", generation, "page-1"};
        std::optional<PipelinePolishTracker> tracker;
        if (c.polish) tracker.emplace();
        h.run([](VoiceApp app, PipelineEvent event, PipelineEventContext context,
                 std::optional<PipelinePolishTracker>& tracker) -> asio::awaitable<int> {
            co_await handle_pipeline_events(app, std::move(event), context, tracker);
            co_return 0;
        }(h.app, ev::Error{c.message, c.turn_id}, context, tracker));
        EXPECT_EQ(h.active_copy().has_value(), c.kept);
        EXPECT_EQ(lists_name(h.sink->methods(), "voice.error"), !c.kept);
    }
}

// Hands `event` to the session's event handling and waits until it is done.
void handle_event(Harness& h, PipelineEvent event, const PipelineEventContext& context,
                  std::optional<PipelinePolishTracker>& tracker) {
    h.run([](VoiceApp app, PipelineEvent event, PipelineEventContext context,
             std::optional<PipelinePolishTracker>& tracker) -> asio::awaitable<int> {
        co_await handle_pipeline_events(app, std::move(event), context, tracker);
        co_return 0;
    }(h.app, std::move(event), context, tracker));
}

// A session of the floater's page client, installed under the surface's new generation.
ActiveVoiceSession floater_session(const std::string& id, std::uint64_t generation) {
    ActiveVoiceSession session;
    session.session_id = id;
    session.source_window = "floater";
    session.client_id = "page-1";
    session.surface_generation = generation;
    return session;
}

// The messages of the voice.error events sent so far.
std::vector<std::string> told_errors(Harness& h) {
    std::vector<std::string> told;
    for (const auto& sent : h.sink->sent()) {
        if (sent.event.method == "voice.error")
            told.push_back(nlohmann::json::parse(sent.event.params_json)["message"].get<std::string>());
    }
    return told;
}

// The turn's pending result is `expected`, finished as staged; none: nothing was left pending.
void expect_pending_result(EndpointHarness& e, const std::optional<RecordingEndpointTurns::Staged>& expected) {
    const auto staged = e.turns->staged_copy();
    ASSERT_EQ(staged.size(), expected ? 1u : 0u);
    if (!expected) return;
    EXPECT_EQ(staged[0], *expected);
    const auto finished = e.turns->finished_copy();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome.kind, delivery::DeliveryOperationKind::Staged);
    EXPECT_EQ(finished[0].text, expected->text);
}

// A turn that fails once words were recognised keeps them: the session goes, and the words wait
// as the turn's pending result, the failure told with why they were kept. A turn that heard
// nothing, or whose polish had already finished, keeps nothing and is told the failure as it is.
TEST(FailedTurn, KeepsTheWordsRecognisedBeforeTheFailure) {
    const std::string dropped = "ASR error: connection error: connection lost before the final result: end of stream";
    const std::string late = "ASR error: connection error: no final result within 3000 ms after the end of the audio";
    struct Case {
        const char* name;
        std::optional<std::string> partial, segment_final, polished;
        std::optional<std::string> polish_heard;  // the polish session's recognised text
        std::string failure;
        std::optional<RecordingEndpointTurns::Staged> staged;
        std::string told;
    };
    const std::vector<Case> cases = {
        {"dropped after partials", "zephyr quokka", std::nullopt, std::nullopt, std::nullopt, dropped,
         RecordingEndpointTurns::Staged{"zephyr quokka", "zephyr quokka", std::nullopt},
         "The connection to the speech service was lost; the words heard so far are kept for you to deliver, copy or "
         "dismiss. " +
             dropped},
        {"no final in time after a closed segment", "hello world and", "hello world", std::nullopt, std::nullopt, late,
         RecordingEndpointTurns::Staged{"hello world", "hello world", std::nullopt},
         "No final text came in time; the words heard so far are kept for you to deliver, copy or dismiss. " + late},
        {"nothing heard", std::nullopt, std::nullopt, std::nullopt, std::nullopt, late, std::nullopt, late},
        {"a blank partial", "  ", std::nullopt, std::nullopt, std::nullopt, dropped, std::nullopt, dropped},
        {"a failed polish", std::nullopt, std::nullopt, std::nullopt, "zephyr quokka dictated", "LLM API error 400",
         RecordingEndpointTurns::Staged{"zephyr quokka dictated", "zephyr quokka dictated", "t-1"},
         "Polishing failed; the plain text is kept for you to deliver, copy or dismiss. LLM API error 400"},
        {"a polish that had finished", std::nullopt, std::nullopt, "Polished.", "zephyr", dropped, std::nullopt,
         dropped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointHarness e;
        const std::uint64_t generation = e.h.surface->begin_generation();
        ActiveVoiceSession session = floater_session("s-failed", generation);
        session.partial_text = c.partial;
        session.segment_final_text = c.segment_final;
        session.polished_text = c.polished;
        e.h.install_session(session);
        std::optional<PipelinePolishTracker> tracker;
        if (c.polish_heard) {
            tracker.emplace();
            tracker->asr_text = *c.polish_heard;
            tracker->prepared_polish.template_id = "t-1";
        }
        PipelineEventContext context{"s-failed", "floater", c.polish_heard ? "polish" : "voice", generation, "page-1"};
        handle_event(e.h, ev::Error{c.failure, std::nullopt}, context, tracker);
        EXPECT_FALSE(e.h.active_copy().has_value());
        expect_pending_result(e, c.staged);
        EXPECT_EQ(told_errors(e.h), std::vector<std::string>{c.told});
    }
}

// A recognition that fails after the service closed a sentence, the next words still pending: the
// turn fails as one that closed nothing does. The closed sentence and the pending words, all the
// floater showed, wait as the pending result (never typed, nothing delivered), the failure told
// with why in a lead the page knows; the diagnostic is in no text. The failure comes as the
// pipeline's error (told while the user speaks, or answering the end of the turn), or as a final
// that carries the diagnostic after the words; in a dictation or a polish session.
TEST(FailedTurn, AFailureAfterAClosedSentenceKeepsAllTheTurnShowed) {
    const std::string busy = "ASR error: protocol error: ASR error: code=55000031, msg=server is busy";
    const std::string late = "ASR error: connection error: no final result within 3000 ms after the end of the audio";
    const std::string reset = "ASR error: connection error: connection lost before the final result: Connection reset";
    const std::string choices = " for you to deliver, copy or dismiss. ";
    struct Case {
        const char* name;
        PipelineEvent failure;
        std::string told;
    };
    const std::vector<Case> cases = {
        {"an error frame while the user speaks", ev::Error{busy, "turn-1"},
         "Recognition ended early; the words heard so far are kept" + choices + busy},
        {"no final in time after the audio", ev::Error{late, "turn-1"},
         "No final text came in time; the words heard so far are kept" + choices + late},
        {"a reset connection", ev::Error{reset, "turn-1"},
         "The connection to the speech service was lost; the words heard so far are kept" + choices + reset},
        {"a final carrying the diagnostic after the closed sentence", ev::AsrTurnFinal{"turn-1", "This is a. " + late},
         "No final text came in time; the words heard so far are kept" + choices + late},
    };
    for (const bool polish : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (polish ? " (polish)" : " (voice)"));
            EndpointHarness e;
            const std::uint64_t generation = e.h.surface->begin_generation();
            ActiveVoiceSession session = floater_session("s-failed", generation);
            if (polish) {
                session.prepared_polish = PreparedPolishContext{"t-1", "Template", "{}", std::nullopt, std::nullopt};
            }
            e.h.install_session(session);
            std::optional<PipelinePolishTracker> tracker;
            if (polish) {
                tracker.emplace();
                tracker->prepared_polish.template_id = "t-1";
            }
            PipelineEventContext context{"s-failed", "floater", polish ? "polish" : "voice", generation, "page-1"};
            const auto handle = [&](PipelineEvent event) { handle_event(e.h, std::move(event), context, tracker); };
            handle(ev::AsrPartial{"turn-1", "This is"});
            handle(ev::AsrSegmentFinal{"turn-1", "This is a."});
            handle(ev::AsrPartial{"turn-1", "This is a. dictation test"});
            handle(c.failure);
            EXPECT_FALSE(e.h.active_copy().has_value());
            expect_pending_result(
                e, RecordingEndpointTurns::Staged{"This is a. dictation test", "This is a. dictation test",
                                                  polish ? std::optional<std::string>("t-1") : std::nullopt});
            EXPECT_TRUE(e.turns->delivered_copy().empty());
            EXPECT_EQ(told_errors(e.h), std::vector<std::string>{c.told});
            // The words reach the page as what the turn showed, and never with the diagnostic.
            for (const auto& sent : e.h.sink->sent()) {
                if (sent.event.method != "voice.partial") continue;
                EXPECT_EQ(sent.event.params_json.find("ASR error"), std::string::npos) << sent.event.params_json;
            }
            if (polish) {
                ASSERT_EQ(e.h.polish_records->records.size(), 1u);
                EXPECT_EQ(e.h.polish_records->records[0].status, "error");
                EXPECT_EQ(e.h.polish_records->records[0].original_text, "This is a. dictation test");
            }
        }
    }
}

// A spoken revision of the waiting text whose recognition fails after it closed a sentence: the
// instruction is cut, so it revises nothing. The waiting text takes the failure and waits again,
// and nothing of the instruction is staged or delivered, however the failure came.
TEST(FailedTurn, ARevisionWhoseRecognitionFailedAfterASentenceRevisesNothing) {
    const std::string late = "ASR error: connection error: no final result within 3000 ms after the end of the audio";
    for (const PipelineEvent& failure :
         {PipelineEvent(ev::Error{late, "turn-1"}), PipelineEvent(ev::AsrTurnFinal{"turn-1", "Make it. " + late})}) {
        EndpointHarness e;
        const std::uint64_t generation = e.h.surface->begin_generation();
        e.h.delivery->waiting_under = generation;
        e.h.install_session(floater_session("s-revision", generation));
        std::optional<PipelinePolishTracker> tracker;
        PipelineEventContext context{"s-revision", "floater", "voice", generation, "page-1"};
        for (PipelineEvent event : {PipelineEvent(ev::AsrSegmentFinal{"turn-1", "Make it."}),
                                    PipelineEvent(ev::AsrPartial{"turn-1", "Make it. shorter"}), failure}) {
            handle_event(e.h, std::move(event), context, tracker);
        }
        EXPECT_FALSE(e.h.active_copy().has_value());
        EXPECT_EQ(e.h.delivery->given_back_copy(), std::vector<std::string>{late});
        EXPECT_TRUE(e.turns->staged_copy().empty());
        EXPECT_TRUE(e.turns->delivered_copy().empty());
        EXPECT_TRUE(e.turns->finished_copy().empty());
    }
}

// A stop whose pipeline takes its commit and never answers gives up at its deadline; the words
// heard until then wait as the turn's pending result and the stop ends quietly, as a stop whose
// turn failed with its words kept does. A turn that heard nothing fails the stop as before.
TEST(StopDeadline, KeepsTheWordsHeardBeforeAPipelineThatNeverAnswers) {
    struct Case {
        const char* name;
        std::vector<std::string> partials;
        std::optional<RecordingEndpointTurns::Staged> staged;
        std::vector<std::string> told;
        std::string stop_error;
    };
    const std::vector<Case> cases = {
        {"partials, then silence",
         {"zephyr", "zephyr quokka"},
         RecordingEndpointTurns::Staged{"zephyr quokka", "zephyr quokka", std::nullopt},
         {"No final text came in time; the words heard so far are kept for you to deliver, copy or dismiss. Voice "
          "turn did not finish within 15 s"},
         "Voice input operation cancelled"},
        {"nothing heard", {}, std::nullopt, {}, "Voice turn did not finish within 15 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointHarness e;
        ASSERT_NO_FATAL_FAILURE(e.start());
        for (const auto& partial : c.partials) e.send(ev::AsrPartial{"turn-1", partial});
        if (!c.partials.empty()) {
            ASSERT_TRUE(Harness::eventually([&] {
                auto session = e.h.active_copy();
                return session && session->partial_text == c.partials.back();
            }));
        }
        auto stop =
            e.h.launch(stop_voice_session(e.h.app, {"main", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
        EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(e.next_command()));
        e.h.clock->advance(kStopWaitFloor);
        ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
        auto stopped = stop.get();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().display(), c.stop_error);
        EXPECT_FALSE(e.h.active_copy());
        EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(e.next_command()));
        expect_pending_result(e, c.staged);
        // The staged result holds the turn's gate; a turn with nothing to keep gives it back.
        EXPECT_EQ(e.h.delivery->released_gates().size(), c.staged ? 0u : 1u);
        EXPECT_EQ(told_errors(e.h), c.told);
        EXPECT_TRUE(lists_name(e.stages(), "voice_error"));
    }
}

// The same deadline in a polish session: its recognised transcript is kept as the plain text, and
// without one its words heard so far are.
TEST(StopDeadline, KeepsThePolishSessionsTranscriptWhenThePolishNeverAnswers) {
    struct Case {
        const char* name;
        std::optional<std::string> asr_final, partial;
        std::optional<RecordingEndpointTurns::Staged> staged;
        std::vector<std::string> told;
        std::string stop_error;
    };
    const std::string kept_plain = "Polishing failed; the plain text is kept for you to deliver, copy or dismiss. ";
    const std::string kept_heard =
        "No final text came in time; the words heard so far are kept for you to deliver, copy or dismiss. ";
    const std::string gave_up = "Voice turn did not finish within 125 s";
    const std::vector<Case> cases = {
        {"transcript in, polish silent",
         "zephyr quokka dictated",
         "zephyr quokka",
         RecordingEndpointTurns::Staged{"zephyr quokka dictated", "zephyr quokka dictated", "t-1"},
         {kept_plain + gave_up},
         "Voice input operation cancelled"},
        {"no transcript yet",
         std::nullopt,
         "zephyr quokka",
         RecordingEndpointTurns::Staged{"zephyr quokka", "zephyr quokka", "t-1"},
         {kept_heard + gave_up},
         "Voice input operation cancelled"},
        {"nothing heard", std::nullopt, std::nullopt, std::nullopt, {}, gave_up},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointHarness e;
        auto [tx, rx] = async::make_channel<PipelineCommand>(8);
        ActiveVoiceSession session;
        session.session_id = "s-polish";
        session.source_window = "floater";
        session.client_id = "page-1";
        session.surface_generation = e.h.surface->begin_generation();
        session.prepared_polish = PreparedPolishContext{"t-1", "Template", "{}", std::nullopt, std::nullopt};
        session.asr_final_text = c.asr_final;
        session.partial_text = c.partial;
        session.host_commands = tx;
        e.h.install_session(session);
        auto stop =
            e.h.launch(stop_voice_session(e.h.app, {"floater", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
        EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(*e.h.run(rx.recv())));
        e.h.clock->advance(stop_wait_deadline(StopSessionKind::polish, quor::voice::kPostCommitDeadline));
        ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
        auto stopped = stop.get();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().display(), c.stop_error);
        EXPECT_FALSE(e.h.active_copy());
        EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(*e.h.run(rx.recv())));
        expect_pending_result(e, c.staged);
        EXPECT_EQ(e.h.delivery->released_gates().size(), c.staged ? 0u : 1u);
        EXPECT_EQ(told_errors(e.h), c.told);
        const auto emitted = e.h.surface->emitted();
        const bool polish_error_shown =
            std::any_of(emitted.begin(), emitted.end(), [](const auto& event) { return event.name == "polish-error"; });
        EXPECT_EQ(polish_error_shown, c.staged.has_value());
    }
}

TEST(EndpointCommit, AClosedCommitChannelFailsTheCommitAndKeepsTheClaim) {
    Harness h;
    h.init_engine();
    auto [tx, rx] = async::make_channel<PipelineCommand>(4);
    { auto dropped = std::move(rx); }
    ActiveVoiceSession session;
    session.session_id = "s-closed";
    session.endpoint_managed = true;
    session.host_commands = tx;
    h.install_session(session);
    auto failed = h.run(request_endpoint_commit(h.app, "s-closed"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to commit endpoint-managed voice turn: channel closed");
    EXPECT_TRUE(h.active_copy()->completion_claimed);
    // Claimed: a later request is quiet.
    EXPECT_TRUE(h.run(request_endpoint_commit(h.app, "s-closed")));
}

TEST(EndpointCommit, ASurfaceThatMovedOnGetsNoEventAndTheGateIsGivenBack) {
    EndpointHarness e;
    e.h.process->set_active(9);
    StartVoiceSessionRequest request;
    request.client_id = "page-1";
    request.source_window = "main";
    request.audio_source = VoiceAudioSource::remote;
    request.endpoint_managed = true;
    request.deliver_on_auto_complete = true;
    request.delivery_gate.voice_process_generation = 9;
    ASSERT_TRUE(e.h.run(start_voice_session(e.h.app, request)));
    e.pipeline = e.h.pipelines->take();
    (void)e.next_command();
    (void)e.next_command();
    e.send(ev::AsrSegmentFinal{"turn-1", "late words"});
    EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(e.next_command()));
    ASSERT_TRUE(Harness::eventually([&] { return !e.h.sink->methods().empty(); }));
    const std::size_t before = e.h.sink->sent().size();
    (void)e.h.surface->begin_generation();
    e.send(ev::AsrTurnFinal{"turn-1", "late words"});
    ASSERT_TRUE(Harness::eventually([&] { return !e.h.active_copy(); }));
    ASSERT_TRUE(Harness::eventually([&] {
        std::lock_guard lock(e.h.shortcut_layer->mutex);
        return !e.h.shortcut_layer->released.empty();
    }));
    EXPECT_TRUE(e.turns->delivered_copy().empty());
    {
        std::lock_guard lock(e.h.shortcut_layer->mutex);
        EXPECT_EQ(e.h.shortcut_layer->released, std::vector<std::uint64_t>{9});
    }
    auto sent = e.h.sink->sent();
    for (std::size_t i = before; i < sent.size(); ++i) {
        EXPECT_NE(sent[i].event.method, "voice.done");
        EXPECT_NE(sent[i].event.method, "voice.error");
    }
}

// Every way a taken session ends, straight from the manager.
TEST(AutoCompletedSession, DirectPolishAndEmptyPaths) {
    struct Case {
        const char* name;
        std::optional<std::string> polished, segment_final, partial, asr_final, endpoint_text;
        bool prepared_polish = false;
        bool deliver = true;
        delivery::DeliveryOperationResult answer = delivery::DeliveryOperationOutcome::completed();
        std::optional<std::string> delivered;                    // what reached delivery
        std::vector<std::string> methods;                        // the bus events that followed
        std::optional<std::string> done_text;                    // "voice.done" text, uncommitted
        std::optional<std::string> agent_target = std::nullopt;  // the lease's agent conversation
        std::optional<std::string> staged = std::nullopt;        // what was left pending
    };
    const std::vector<Case> cases = {
        {"direct: the segment final",
         std::nullopt,
         "typed words",
         "typed",
         "typed words",
         std::nullopt,
         false,
         true,
         delivery::DeliveryOperationOutcome::completed(),
         "typed words",
         {},
         std::nullopt},
        {"direct: the latest partial without a segment final",
         std::nullopt,
         std::nullopt,
         "half said",
         std::nullopt,
         std::nullopt,
         false,
         true,
         delivery::DeliveryOperationOutcome::completed(),
         "half said",
         {},
         std::nullopt},
        {"announced only",
         std::nullopt,
         "kept text",
         std::nullopt,
         "kept text",
         std::nullopt,
         false,
         false,
         delivery::DeliveryOperationOutcome::completed(),
         std::nullopt,
         {"voice.done", "voice.turn_state_changed"},
         "kept text"},
        {"empty result",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::string(),
         std::nullopt,
         false,
         true,
         delivery::DeliveryOperationOutcome::completed(),
         std::nullopt,
         {"voice.done", "voice.turn_state_changed"},
         ""},
        {"a guess the service took back: its empty final is the answer",
         std::nullopt,
         std::nullopt,
         "um",
         std::string(),
         std::nullopt,
         false,
         true,
         delivery::DeliveryOperationOutcome::completed(),
         std::nullopt,
         {"voice.done", "voice.turn_state_changed"},
         ""},
        {"a delivery that fails is an error, never delivered",
         std::nullopt,
         "lost words",
         std::nullopt,
         "lost words",
         std::nullopt,
         false,
         true,
         std::unexpected(std::string("target refused")),
         "lost words",
         {"voice.error", "voice.turn_state_changed"},
         std::nullopt},
        {"polish path: left pending for the user's confirmation",
         "Polished text.",
         std::nullopt,
         "raw",
         "raw words",
         "endpoint",
         true,
         false,
         delivery::DeliveryOperationOutcome::completed(),
         std::nullopt,
         {},
         std::nullopt,
         std::nullopt,
         "Polished text."},
        {"polish path into an agent conversation: delivered at once",
         "Polished text.",
         std::nullopt,
         "raw",
         "raw words",
         "endpoint",
         true,
         false,
         delivery::DeliveryOperationOutcome::completed(),
         "Polished text.",
         {},
         std::nullopt,
         "agent-conversation-1"},
        {.name = "a polish shortcut's turn that ended by itself: left pending, not sent with Enter",
         .polished = "Polished text.",
         .partial = "raw",
         .asr_final = "raw words",
         .prepared_polish = true,
         .staged = "Polished text."},
        {.name = "a polish shortcut's turn that ended by itself into an agent conversation: delivered at once",
         .polished = "Polished text.",
         .partial = "raw",
         .asr_final = "raw words",
         .prepared_polish = true,
         .delivered = "Polished text.",
         .agent_target = "agent-conversation-1"},
        {.name = "a polish shortcut's turn that ended by itself with nothing polished: no result, nothing announced",
         .polished = std::string(),
         .asr_final = "raw words",
         .prepared_polish = true},
        {"polish path without its context",
         "Polished text.",
         std::nullopt,
         "raw",
         "raw words",
         "endpoint",
         false,
         false,
         delivery::DeliveryOperationOutcome::completed(),
         std::nullopt,
         {"voice.error", "voice.turn_state_changed"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        EndpointHarness e;
        e.turns->answer = c.answer;
        ActiveVoiceSession session;
        session.session_id = "s-table";
        session.source_window = "main";
        session.surface_generation = e.h.surface->begin_generation();
        session.endpoint_managed = true;
        session.deliver_on_auto_complete = c.deliver;
        session.polished_text = c.polished;
        session.segment_final_text = c.segment_final;
        session.partial_text = c.partial;
        session.asr_final_text = c.asr_final;
        session.endpoint_text = c.endpoint_text;
        if (c.prepared_polish)
            session.prepared_polish = PreparedPolishContext{"t-1", "Template", "{}", std::nullopt, std::nullopt};
        e.h.install_session(session);
        start_voice_latency_trace(*e.h.app.latency, *e.h.app.clock, e.h.app.events->sink(), "s-table",
                                  *session.surface_generation, "main", "voice", "ptt");
        if (c.agent_target) {
            auto lease = std::make_shared<delivery::ActiveTargetLease>();
            lease->agent_conversation_target = c.agent_target;
            e.h.delivery->lease_to_hand = lease;
        }
        auto taken = e.h.run(take_auto_completed_session(e.h.app, "s-table"));
        ASSERT_TRUE(std::holds_alternative<AutoCompletedSession>(taken)) << c.name;
        EXPECT_FALSE(e.h.active_copy()) << c.name;
        const std::size_t before = e.h.sink->sent().size();
        e.h.run([](const VoiceApp& app, AutoCompletedSession s) -> asio::awaitable<int> {
            co_await deliver_auto_completed_session(app, std::move(s), std::string("page-1"));
            co_return 0;
        }(e.h.app, std::move(std::get<AutoCompletedSession>(taken))));
        const auto delivered = e.turns->delivered_copy();
        if (c.delivered) {
            ASSERT_EQ(delivered.size(), 1u) << c.name;
            EXPECT_EQ(delivered[0].text, *c.delivered) << c.name;
        } else {
            EXPECT_TRUE(delivered.empty()) << c.name;
        }
        // The recording's Enter and Escape are let go of before a delivery, and before a polish
        // shortcut's result is left pending, whose choices take them.
        EXPECT_EQ(e.h.shortcut_layer->recording_keys_dropped.load() > 0,
                  c.delivered.has_value() || (c.staged.has_value() && !c.endpoint_text))
            << c.name;
        // A result left waiting tells the pages the recording is over (it ended by itself: no
        // stop told them), before the result waits; otherwise they go on showing it as listening.
        const auto page_events = e.h.surface->emitted();
        EXPECT_EQ(std::any_of(page_events.begin(), page_events.end(),
                              [](const auto& event) { return event.name == "voice-input-processing"; }),
                  c.staged.has_value())
            << c.name;
        const auto staged = e.turns->staged_copy();
        if (c.staged) {
            ASSERT_EQ(staged.size(), 1u) << c.name;
            EXPECT_EQ(staged[0], (RecordingEndpointTurns::Staged{"raw words", *c.staged, "t-1"})) << c.name;
        } else {
            EXPECT_TRUE(staged.empty()) << c.name;
        }
        // A staged result is finished as staged; a delivered one as its delivery answered.
        const auto finished = e.turns->finished_copy();
        EXPECT_EQ(finished.size(), (c.delivered && c.answer) || c.staged ? 1u : 0u) << c.name;
        if (c.staged && finished.size() == 1u) {
            EXPECT_EQ(finished[0].outcome.kind, delivery::DeliveryOperationKind::Staged) << c.name;
        }
        // A delivered turn ends as the client's turn, whether its text was sent straight or
        // polished into an agent conversation; a staged one is left to the pending result.
        if (finished.size() == 1u) {
            EXPECT_EQ(static_cast<bool>(finished[0].announce), !c.staged) << c.name;
        }
        auto sent = e.h.sink->sent();
        std::vector<std::string> after;
        for (std::size_t i = before; i < sent.size(); ++i) after.push_back(sent[i].event.method);
        EXPECT_EQ(after, c.methods) << c.name;
        if (c.done_text) {
            auto done = params(sent.at(before).event);
            EXPECT_EQ(done["text"], *c.done_text) << c.name;
        }
        // Announced, the turn tells the client how it ended and closes its trace with the
        // "voice_done" mark and the length of the text (a missed target as well as a delivered one).
        if (finished.size() == 1u && finished[0].announce) {
            const bool reached = c.agent_target.has_value();
            const std::size_t at = e.h.sink->sent().size();
            finished[0].announce(reached);
            auto told = e.h.sink->sent();
            std::vector<std::string> methods;
            for (std::size_t i = at; i < told.size(); ++i) methods.push_back(told[i].event.method);
            EXPECT_EQ(methods, (std::vector<std::string>{"voice.done", "voice.turn_state_changed"})) << c.name;
            EXPECT_EQ(params(told.at(at).event)["text"], *c.delivered) << c.name;
            EXPECT_EQ(params(told.at(at).event)["committed_to_target"], reached) << c.name;
            std::vector<nlohmann::json> done_marks;
            for (auto& [name, payload] : e.h.sink->windows()) {
                auto mark = nlohmann::json::parse(payload);
                if (name == "voice-latency-marked" && mark["stage"] == "voice_done") done_marks.push_back(mark);
            }
            ASSERT_EQ(done_marks.size(), 1u) << c.name;
            EXPECT_EQ(done_marks[0]["detail"], (nlohmann::json{{"textChars", delivery::char_count(*c.delivered)}}))
                << c.name;
        }
    }
}

// ---- the polish stop's commit of a held polish turn

// A held polish turn of the floater, recording, with a live command channel to its pipeline.
struct HeldPolishTurn {
    EndpointHarness e;
    std::pair<async::Sender<PipelineCommand>, async::Receiver<PipelineCommand>> channel =
        async::make_channel<PipelineCommand>(8);
    std::uint64_t generation = 0;
    std::optional<PipelinePolishTracker> tracker;

    explicit HeldPolishTurn(bool with_pipeline = true,
                            const std::function<void(ActiveVoiceSession&)>& adjust = nullptr) {
        ActiveVoiceSession session;
        session.session_id = "s-held";
        session.source_window = "floater";
        session.surface_generation = generation = e.h.surface->begin_generation();
        session.prepared_polish = PreparedPolishContext{"t-1", "Template", "{}", std::nullopt, std::nullopt};
        session.asr_final_text = "raw words";
        if (with_pipeline) session.host_commands = channel.first;
        if (adjust) adjust(session);
        e.h.install_session(session);
        start_voice_latency_trace(*e.h.app.latency, *e.h.app.clock, e.h.app.events->sink(), "s-held", generation,
                                  "floater", "polish", "ptt");
        tracker = PipelinePolishTracker{*session.prepared_polish, "raw words", {}, 0, false, {}, {}};
    }
    PolishCaptureCommit commit(std::uint64_t surface) {
        return e.h.run(commit_polish_capture(e.h.app, surface, "floater"));
    }
    // The pipeline's event, handled as its loop handles it.
    void pipeline_says(PipelineEvent event) {
        const PipelineEventContext context{"s-held", "floater", "polish", generation, std::nullopt, false, false};
        e.h.run([](VoiceApp app, PipelineEvent event, PipelineEventContext context,
                   std::optional<PipelinePolishTracker>* tracker) -> asio::awaitable<int> {
            co_await handle_pipeline_events(app, std::move(event), context, *tracker);
            co_return 0;
        }(e.h.app, std::move(event), context, &tracker));
    }
};

TEST(PolishCommit, OnlyTheRecordingPipelineSessionOfTheStopsGenerationIsCommitted) {
    using Kind = PolishCaptureCommit::Kind;
    struct Case {
        const char* name;
        bool with_pipeline;
        bool other_generation;
        std::function<void(ActiveVoiceSession&)> adjust;
        Kind kind;
        bool sent;
    };
    const auto committed_itself = [](ActiveVoiceSession& s) {
        s.endpoint_managed = true;
        s.completion_claimed = true;
    };
    const auto stop_waits = [](ActiveVoiceSession& s) {
        s.completion_claimed = true;
        s.cancel_flag->store(true);
    };
    const Case cases[] = {
        {"a polish pipeline", true, false, nullptr, Kind::committed, true},
        {"a turn that committed itself is not committed twice", true, false, committed_itself, Kind::committed, false},
        {"a stop already waits for the turn", true, false, stop_waits, Kind::cancelled, false},
        {"no pipeline to commit", false, false, nullptr, Kind::no_pipeline, false},
        {"another generation's session", true, true, nullptr, Kind::superseded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPolishTurn t(c.with_pipeline, c.adjust);
        const auto committed = t.commit(c.other_generation ? t.generation + 1 : t.generation);
        EXPECT_EQ(committed.kind, c.kind);
        const bool sent = t.channel.second.try_recv().has_value();
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(lists_name(t.e.stages(), "commit_requested"), c.sent);
        if (c.kind == Kind::committed) {
            EXPECT_EQ(committed.session_id, "s-held");
        }
        EXPECT_TRUE(t.e.h.active_copy()) << "the commit never ends the session itself";
    }
    HeldPolishTurn t;
    (void)t.e.h.run([](VoiceApp app) -> asio::awaitable<int> {
        auto manager = co_await lock_manager(app);
        (*manager)->active.reset();
        co_return 0;
    }(t.e.h.app));
    EXPECT_EQ(t.commit(t.generation).kind, Kind::cancelled) << "nothing records";
}

// Committed, the turn is the pipeline's: its polished text is kept for the user's confirmation as
// the stop keeps it, a polish that made nothing of the words says so, a turn that heard nothing
// ends with its floater, and a pipeline that never answers keeps the transcript once the stop's
// deadline has passed.
TEST(PolishCommit, ThePipelineHandsOnTheCommittedTurnUnderTheStopsDeadline) {
    const std::string gave_up = "Voice turn did not finish within 125 s";
    struct Case {
        const char* name;
        std::vector<PipelineEvent> events;  // none: the pipeline never answers
        std::optional<RecordingEndpointTurns::Staged> staged;
        std::vector<std::string> told;
        std::string last_event;
        bool floater_hidden;
    };
    const std::vector<Case> cases = {
        {"the polished text comes",
         {ev::PolishDone{"turn-1", "Polished words."}},
         RecordingEndpointTurns::Staged{"raw words", "Polished words.", "t-1"},
         {},
         "voice-input-partial",  // the polished text, shown as it waits
         false},
        {"the polish makes nothing of it",
         {ev::PolishDone{"turn-1", " "}},
         std::nullopt,
         {},
         "voice-input-no-result",
         true},
        {"nothing was said", {ev::AsrTurnFinal{"turn-1", ""}}, std::nullopt, {}, "voice-input-done", true},
        {"the pipeline never answers",
         {},
         RecordingEndpointTurns::Staged{"raw words", "raw words", "t-1"},
         {"Polishing failed; the plain text is kept for you to deliver, copy or dismiss. " + gave_up},
         "voice-input-error",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs(log::Level::info);
        HeldPolishTurn t;
        ASSERT_EQ(t.commit(t.generation).kind, PolishCaptureCommit::Kind::committed);
        EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(*t.e.h.run(t.channel.second.recv())));
        for (const auto& event : c.events) t.pipeline_says(event);
        t.e.h.clock->advance(stop_wait_deadline(StopSessionKind::polish, quor::voice::kPostCommitDeadline));
        // The floater's turn has no page client: what it is told, it is told on the floater.
        const auto shown_errors = [&t] {
            std::vector<std::string> shown;
            for (const auto& event : t.e.h.surface->emitted()) {
                if (event.name == "voice-input-error")
                    shown.push_back(nlohmann::json::parse(event.payload_json)["message"].get<std::string>());
            }
            return shown;
        };
        ASSERT_TRUE(Harness::eventually([&] { return !t.e.h.active_copy(); })) << "the turn never ended";
        if (c.events.empty()) {
            ASSERT_TRUE(Harness::eventually([&] { return !shown_errors().empty(); }));
        }
        expect_pending_result(t.e, c.staged);
        EXPECT_EQ(shown_errors(), c.told);
        EXPECT_TRUE(t.e.turns->delivered_copy().empty()) << "a polished result is never sent unasked";
        // A kept result holds the gate; a turn with nothing to keep gives it back.
        EXPECT_EQ(t.e.h.delivery->released_gates().size(), c.staged ? 0u : 1u);
        const auto emitted = t.e.h.surface->emitted();
        ASSERT_FALSE(emitted.empty());
        EXPECT_EQ(emitted.back().name, c.last_event);
        if (c.last_event == "voice-input-no-result") {
            EXPECT_EQ(emitted.back().payload_json, "null");
        }
        EXPECT_EQ(!t.e.h.surface->hidden().empty(), c.floater_hidden);
        if (!c.events.empty() && c.staged) {
            EXPECT_FALSE(logs.starting_with("[Dorvik] Shortcut polish result awaiting confirmation template_id=t-1 "
                                            "asr_chars=9 text_chars=15 staged=yes")
                             .empty());
            EXPECT_GE(t.e.h.shortcut_layer->recording_keys_dropped.load(), 1) << "the recording's keys went first";
        }
    }
}

TEST(AutoCompletedSession, OnlyDiagnosticTextFailsTheTake) {
    EndpointHarness e;
    ActiveVoiceSession session;
    session.session_id = "s-diag";
    session.endpoint_managed = true;
    session.segment_final_text = "ASR error: Timeout waiting next packet";
    e.h.install_session(session);
    auto taken = e.h.run(take_auto_completed_session(e.h.app, "s-diag"));
    ASSERT_TRUE(std::holds_alternative<std::string>(taken));
    EXPECT_EQ(std::get<std::string>(taken), "ASR error: Timeout waiting next packet");
    EXPECT_EQ(e.h.delivery->released_gates().size(), 1u);

    // A session that is not endpoint-managed is not taken.
    ActiveVoiceSession plain;
    plain.session_id = "s-plain";
    e.h.install_session(plain);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(e.h.run(take_auto_completed_session(e.h.app, "s-plain"))));
    EXPECT_TRUE(e.h.active_copy());
}

}  // namespace
