// The ask-anything turn over the real flows, voice process, gesture runtime and routing, with an
// in-memory voice core, a holdable context capture and a scripted model turn and commit.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/error.hpp"
#include "base/json/tree_text.hpp"

#include "../shortcut_flows/flow_harness.hpp"
#include "ask_anything/flow.hpp"

namespace orvane::ask_anything {
namespace {

using shortcut_flows::OtherFlowRoads;
using shortcut_flows::testing::Fixture;
using shortcut_flows::testing::kLong;
using shortcut_flows::testing::kShort;
using namespace std::chrono_literals;
using delivery::DeliveryGate;

// A step the test can hold open: awaits until `open` is called.
struct Hold {
    // Must be set before the step is reached: pass() reads it once on entry, and setting it later
    // does not stop a step that has gone by.
    bool held = false;
    // Non-null from the moment a step starts to wait until open() drops it, which is what
    // waiting() reports. A task destroyed while it waits does not clear it.
    std::shared_ptr<asio::steady_timer> timer;
    // Waits on the awaiting task's own executor, so the task goes with its context.
    asio::awaitable<void> pass(shortcut::testing::VirtualTime&) {
        if (!held) co_return;
        auto executor = co_await asio::this_coro::executor;
        // The expiry is the end of the clock's range, so the wait does not end by itself; it takes
        // a cancel of the timer to end it.
        timer = std::make_shared<asio::steady_timer>(executor, std::chrono::steady_clock::time_point::max());
        // as_tuple hands the cancelled wait back as an error value instead of an exception, so
        // after open() the caller carries on with its next line.
        auto waiting = timer->async_wait(asio::as_tuple(asio::use_awaitable));
        co_await std::move(waiting);
    }
    void open(shortcut::testing::VirtualTime& time) {
        // Cleared before the task resumes, so a second pass through the same step goes straight on
        // instead of waiting again.
        held = false;
        if (timer) timer->cancel();
        timer.reset();
        // Runs the resumed task as far as it can go, so its effects are visible to the test when
        // open() returns.
        time.run_ready();
    }
    bool waiting() const { return timer != nullptr; }
};

// Counts a model turn's frame when it ends, however it ends.
struct TurnFrameCount {
    int* ended;
    ~TurnFrameCount() { ++*ended; }
};

struct Ask {
    // Three separate points where a test can stop the turn: before the context is returned, before
    // the model answers and before the commit is recorded.
    Hold capture, turn, commit;
    // Empty means the model is ready. Otherwise it is the reason handed to the flow, which may
    // show a different text for it.
    std::optional<std::string> llm_unready;
    // What the capture returns. A test replaces it with a failure to play a refused selection.
    Result<FrozenTurnContext> captured =
        FrozenTurnContext{std::nullopt,
                          {},
                          std::string("the selection"),
                          desktop::FrontmostApp{.platform_identity = "xterm", .display_name = "XTerm"}};
    // When set, the model turn fails with this text after its hold has been passed, so a test can
    // also choose the moment of the failure.
    std::optional<std::string> turn_error;
    // When set, the model turn takes the assistant's session hold as the real turn does, and
    // counts the turns whose frame has ended.
    config::LocalAgentSessionRegistry* sessions = nullptr;
    int turn_frames_ended = 0;
    std::vector<local_assistant::SmartAssistantTurnRequest> requests;
    std::vector<std::string> commits;
    std::vector<std::string> failure_surfaces;
    std::shared_ptr<AskAnythingFlow> flow;

    // Connects the shortcut routing to the flow under test: start, stop and cancel are forwarded
    // to it, while the preparatory step, target resolution, polish and result editing do nothing
    // or return empty results.
    struct Roads final : OtherFlowRoads {
        // A plain pointer back to the owner, so the Ask must stay at its address while these roads
        // are in use. Its flow is read at each call, after make() has set it.
        Ask* ask;
        explicit Roads(Ask* a) : ask(a) {}
        asio::awaitable<std::optional<std::string>> run_preparatory_step(shortcut::ShortcutWorkflowStep,
                                                                         shortcut::ShortcutAction) override {
            co_return std::nullopt;
        }
        asio::awaitable<Resolution> resolve_activation_target(shortcut::ShortcutActivationTarget, DeliveryGate,
                                                              std::string, shortcut::VoiceShortcutActivationMode,
                                                              shortcut::ShortcutStartTrigger) override {
            co_return Resolution{};
        }
        asio::awaitable<void> start(shortcut::ShortcutAction action, shortcut::ShortcutActionTarget, DeliveryGate gate,
                                    shortcut::ShortcutStartTrigger trigger) override {
            co_await ask->flow->start_ask_anything_turn(gate, action.id, action.activation_mode, trigger);
        }
        asio::awaitable<void> stop(std::optional<std::uint64_t> g, std::optional<DeliveryGate>,
                                   shortcut::ShortcutAction) override {
            co_await ask->flow->stop_ask_anything_turn(g);
        }
        asio::awaitable<void> cancel(std::optional<std::uint64_t> g, std::optional<DeliveryGate> gate,
                                     shortcut::ShortcutAction) override {
            co_await ask->flow->cancel_ask_anything_turn(g, gate);
        }
        asio::awaitable<void> stop_polish(std::optional<std::uint64_t>, std::string) override { co_return; }
        asio::awaitable<void> start_result_editing(DeliveryGate, std::string) override { co_return; }
    };

    // Builds the flow from the fixture's own parts and returns the roads that lead to it. It runs
    // while the Fixture is being constructed: process, voice, surface and gestures are read here
    // and must exist by now, while the runner is reached through the reference when a callback is
    // called.
    std::shared_ptr<OtherFlowRoads> make(Fixture& f) {
        auto* time = &f.time;
        flow = AskAnythingFlow::create({
            .process = f.process,
            .voice = f.voice,
            .surface = f.surface,
            .slots = std::make_shared<AskAnythingTurnSlots>(),
            .trigger_held = [g = f.gestures] { return g->gesture_in_progress(); },
            .llm_unready = [this] { return llm_unready; },
            .capture_context = [this,
                                time]() -> asio::awaitable<std::expected<Result<FrozenTurnContext>, std::string>> {
                // The result is read after the hold, so a test may still change `captured` while
                // the capture waits.
                co_await capture.pass(*time);
                co_return captured;
            },
            .claim_surface = [&f](const std::string& id,
                                  std::uint64_t g) { return f.runner->claim_voice_surface_for_voice_process(id, g); },
            .stage_terminal = [&f](std::uint64_t g, std::uint8_t kind,
                                   DeliveryGate gate) { return f.runner->stage_terminal_voice_surface(g, kind, gate); },
            .begin_failure_surface =
                [this, &f](const std::string& id, std::string message, const DeliveryGate& gate, std::uint8_t kind) {
                    // Kind and message are joined for easy comparison: kind 3 with "Voice engine
                    // is not ready" becomes "3 Voice engine is not ready".
                    failure_surfaces.push_back(std::to_string(kind) + " " + message);
                    f.voice->release_delivery_gate(gate);
                    (void)id;
                },
            .run_turn = [this, time](local_assistant::SmartAssistantTurnRequest request)
                -> asio::awaitable<Result<local_assistant::SmartAssistantTurnOutput>> {
                // Recorded before the session is taken and before the hold, so a test can count
                // the request while the model is still answering.
                requests.push_back(request);
                // Declared before the session hold and therefore destroyed after it: when the
                // count rises, this frame's own hold has already been destroyed.
                TurnFrameCount ended{&turn_frames_ended};
                // Stays empty unless the test supplies a registry, so the other tests run without
                // any session lock.
                config::LocalAgentSessionHold hold;
                if (sessions) {
                    ORVANE_CO_TRY(hold, sessions->local_agent_session_lock(local_assistant::kSmartAssistantSessionId));
                }
                // The session is taken above, before this wait, so a turn stopped here keeps the
                // session occupied as an answering model would.
                co_await turn.pass(*time);
                if (turn_error) co_return fail(*turn_error);
                local_assistant::SmartAssistantTurnOutput out;
                // The session hold travels with the answer, so the session is not freed merely
                // because the model turn returned.
                out.session_hold = std::move(hold);
                out.answer = "the answer";
                out.turn_id = "lat_1";
                co_return out;
            },
            .commit = [this, time](std::string request, FrozenTurnContext context,
                                   local_assistant::SmartAssistantTurnOutput output) -> asio::awaitable<Result<void>> {
                co_await commit.pass(*time);
                // Written after the hold, so a commit that is still waiting leaves no entry. A
                // full entry reads "hello|the selection|the answer", with "-" in the middle when
                // there was no selection.
                commits.push_back(request + "|" + context.selected_text.value_or("-") + "|" + output.answer);
                co_return Result<void>{};
            },
            .spawn = [&f](asio::awaitable<void> task) { f.spawn(std::move(task)); },
        });
        return std::make_shared<Roads>(this);
    }
};

struct AskFixture {
    // Must stay declared before `f`: the initializer of `f` calls ask.make(), and on destruction
    // `f` goes first, while the Ask its callbacks point to still exists.
    Ask ask;
    Fixture f{[this](Fixture& fixture) { return ask.make(fixture); }};
};

// The mode decides how the tests drive the key. With kLong the recording starts while the key is
// down and the release ends it; with kShort a press and release within 60 ms starts it, and it
// goes on until a stop or cancel.
shortcut::ShortcutAction ask_action(shortcut::VoiceShortcutActivationMode mode) {
    shortcut::ShortcutAction a;
    a.id = "ask";
    a.shortcut = "F7";
    a.activation_mode = mode;
    a.steps = {{shortcut::AskAnything{}}};
    a.target = {shortcut::AskAnything{}};
    return shortcut::normalize_shortcut_action_config(a);
}

bool emitted(const Fixture& f, const std::string& name) {
    for (const auto& e : f.surface->emitted())
        if (e.name == name) return true;
    return false;
}

// Later events overwrite earlier ones, so the last one of that name wins. If there was none the
// result is null; indexing it gives null again, so a comparison with a string fails instead of
// throwing.
nlohmann::json last_payload(const Fixture& f, const std::string& name) {
    nlohmann::json out;
    for (const auto& e : f.surface->emitted())
        if (e.name == name) out = json::parse_tree(e.payload_json);
    return out;
}

TEST(AskAnythingFlow, AHeldQuestionIsAnsweredWithTheFrozenSelectionAndShownOnItsOwnSurface) {
    AskFixture x;
    auto& f = x.f;
    const auto a = ask_action(kLong);
    f.press(a, 0ms);
    // The key is still down here. The start must come from the hold itself, since the release
    // follows at 900 ms.
    f.time.advance_to(400ms);
    ASSERT_EQ(f.voice->starts.size(), 1u) << "the hold starts the voice session";
    EXPECT_FALSE(f.voice->starts[0].ends_by_itself) << "a question ends at the stop, never as dictation";
    EXPECT_TRUE(emitted(f, "voice-input-starting"));
    const std::uint64_t g = f.voice->starts[0].surface_generation;
    f.release(a, 900ms);
    // The release stops the recording, and with nothing held the recognition, the model turn and
    // the commit all finish within these 100 ms.
    f.time.advance_to(1000ms);
    EXPECT_TRUE(emitted(f, "ask-anything-started"));
    // The payload carries the generation as decimal text, not as a JSON number.
    EXPECT_EQ(last_payload(f, "ask-anything-started")["surfaceGeneration"], std::to_string(g));
    ASSERT_EQ(x.ask.requests.size(), 1u);
    EXPECT_EQ(x.ask.requests[0].prompt, "hello");
    EXPECT_EQ(x.ask.requests[0].selected_text, std::optional<std::string>("the selection"));
    ASSERT_TRUE(x.ask.requests[0].app_context);
    EXPECT_EQ(json::dump_tree(*x.ask.requests[0].app_context),
              R"({"display_name":"XTerm","platform_identity":"xterm"})");
    EXPECT_EQ(x.ask.commits, std::vector<std::string>{"hello|the selection|the answer"});
    EXPECT_EQ(f.runner->staged_terminal_surface(), std::optional<std::uint64_t>(g));
    EXPECT_TRUE(f.voice->delivered.empty()) << "nothing goes into the focused application";
    EXPECT_FALSE(x.ask.flow->slots()->is_retained_terminal_session_current(g)) << "the task cleared its session";
}

// What a start that cannot go on shows, and what it gives back.
TEST(AskAnythingFlow, AStartThatCannotGoOnShowsItsReasonOrNothingAndGivesTheGateBack) {
    struct Case {
        const char* name;
        std::function<void(AskFixture&)> script;
        std::vector<std::string> surfaces;
    };
    // Engine and selection failures arrive under kind 3, model readiness under kind 2. The two
    // model rows also show that the reason is not passed through as it stands: the signed-out text
    // is reworded from voice input to the assistant, and "no provider" is replaced by a general
    // message. The last row expects no surface at all.
    const std::vector<Case> cases = {
        {"engine not ready",
         [](AskFixture& x) { x.f.voice->unready = "Voice engine is not ready"; },
         {"3 Voice engine is not ready"}},
        {"signed out",
         [](AskFixture& x) { x.ask.llm_unready = "请先登录后再使用语音输入"; },
         {"2 请先登录后再使用智能助手"}},
        {"model not configured",
         [](AskFixture& x) { x.ask.llm_unready = "no provider"; },
         {"2 Dovuz Uvozeradi is not ready yet."}},
        {"selection too long",
         [](AskFixture& x) { x.ask.captured = fail(std::string(kSelectedTextTooLong)); },
         {"3 " + std::string(kSelectedTextTooLong)}},
        {"already recording", [](AskFixture& x) { x.f.voice->recording = true; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh fixture, and its script runs before the key press, so the start
        // meets the obstacle on its first try.
        AskFixture x;
        c.script(x);
        const auto a = ask_action(kShort);
        x.f.press(a, 0ms);
        x.f.release(a, 60ms);
        x.f.time.advance_to(500ms);
        EXPECT_EQ(x.ask.failure_surfaces, c.surfaces);
        EXPECT_TRUE(x.f.voice->starts.empty());
        EXPECT_TRUE(x.ask.requests.empty());
        // Holds for the silent row as well: a start that shows nothing must still give back the
        // voice process it claimed.
        EXPECT_FALSE(x.f.process->snapshot()) << "the voice process was given back";
    }
}

TEST(AskAnythingFlow, AStopBeforeAnyStartAndAStaleStopOrCancelLeaveTheTurnAlone) {
    AskFixture x;
    auto& f = x.f;
    // No turn exists yet, so 41 matches nothing. Both calls must return without releasing a gate.
    f.spawn(x.ask.flow->stop_ask_anything_turn(41));
    f.spawn(x.ask.flow->cancel_ask_anything_turn(41, std::nullopt));
    f.time.run_ready();
    EXPECT_EQ(f.voice->effective_releases, 0);

    const auto a = ask_action(kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);
    f.time.advance_to(300ms);
    ASSERT_EQ(f.voice->starts.size(), 1u);
    const std::uint64_t g = f.voice->starts[0].surface_generation;
    // One below the live generation, as a late call meant for an earlier turn would carry.
    f.spawn(x.ask.flow->stop_ask_anything_turn(g - 1));
    f.spawn(x.ask.flow->cancel_ask_anything_turn(g - 1, std::nullopt));
    f.time.run_ready();
    EXPECT_TRUE(f.voice->recording) << "an older generation's stop or cancel is ignored";
    EXPECT_TRUE(x.ask.requests.empty());
    // The matching generation still works, which shows that the ignored calls neither used up the
    // stop nor damaged the turn.
    f.spawn(x.ask.flow->stop_ask_anything_turn(g));
    f.time.advance_to(600ms);
    EXPECT_EQ(x.ask.requests.size(), 1u);
}

TEST(AskAnythingFlow, ACancelWhileTheStartPreparesGivesTheGateBackAndTheStartGivesWay) {
    AskFixture x;
    auto& f = x.f;
    // Stops the start at its engine check, before the voice session begins.
    f.voice->held.insert("engine_check");
    const auto a = ask_action(kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);
    f.time.advance_to(200ms);
    ASSERT_TRUE(f.voice->waiting_at("engine_check"));
    const auto snapshot = f.process->snapshot();
    ASSERT_TRUE(snapshot);
    // The recording has no surface generation yet, so the cancel names its target by a gate that
    // carries just the voice process generation from the snapshot.
    f.spawn(x.ask.flow->cancel_ask_anything_turn(std::nullopt,
                                                 DeliveryGate{snapshot->generation, std::nullopt, std::nullopt}));
    f.time.run_ready();
    EXPECT_FALSE(f.process->snapshot()) << "the gate went back with its voice process";
    // Opened after the cancel, so the resumed start has to notice by itself that its gate is gone;
    // otherwise it would begin a recording nobody owns.
    f.voice->open("engine_check");
    f.time.advance_to(500ms);
    EXPECT_TRUE(f.voice->starts.empty()) << "the start gave way";
    EXPECT_TRUE(x.ask.requests.empty());
}

TEST(AskAnythingFlow, ACancelDuringTheCaptureWaitsForTheStartAndThenEndsTheRecording) {
    AskFixture x;
    auto& f = x.f;
    x.ask.capture.held = true;
    const auto a = ask_action(kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);
    f.time.advance_to(200ms);
    ASSERT_TRUE(x.ask.capture.waiting());
    // Neither a generation nor a gate is given, so this cancel applies to whatever start or turn
    // is current.
    f.spawn(x.ask.flow->cancel_ask_anything_turn(std::nullopt, std::nullopt));
    // Gives the cancel its chance to run while the capture is still held. Opening the capture
    // first would not show that the cancel waits.
    f.time.run_ready();
    x.ask.capture.open(f.time);
    f.time.advance_to(500ms);
    ASSERT_EQ(f.voice->starts.size(), 1u) << "the start finished before the cancel took its turn";
    EXPECT_FALSE(f.voice->recording) << "the cancel then ended the session";
    EXPECT_TRUE(x.ask.requests.empty());
    EXPECT_FALSE(f.process->snapshot());
}

TEST(AskAnythingFlow, AnEmptyQuestionIsShownAsInvalidWithoutAskingTheModel) {
    AskFixture x;
    auto& f = x.f;
    // Blanks and a line break, so the text is not empty as a string but holds no question.
    f.voice->text = "  \n ";
    const auto a = ask_action(kLong);
    f.press(a, 0ms);
    f.time.advance_to(400ms);
    f.release(a, 700ms);
    f.time.advance_to(900ms);
    EXPECT_TRUE(x.ask.requests.empty());
    // The turn still ends with a done event, so the surface is closed. Its mode marks the question
    // as invalid, and its text is empty rather than the recognized blanks.
    EXPECT_EQ(last_payload(f, "ask-anything-done")["mode"], "invalid");
    EXPECT_EQ(last_payload(f, "ask-anything-done")["text"], "");
    EXPECT_TRUE(emitted(f, "voice-input-done"));
}

TEST(AskAnythingFlow, ACancelWhileAnsweringAbortsTheTurnButACancelWhileCommittingOnlyHidesTheFloater) {
    // The same steps run twice and differ just in where the turn is held, so the different results
    // come from the moment of the cancel.
    for (const bool committing : {false, true}) {
        SCOPED_TRACE(committing ? "committing" : "answering");
        AskFixture x;
        auto& f = x.f;
        (committing ? x.ask.commit : x.ask.turn).held = true;
        const auto a = ask_action(kShort);
        f.press(a, 0ms);
        f.release(a, 60ms);
        f.time.advance_to(300ms);
        const std::uint64_t g = f.voice->starts.at(0).surface_generation;
        f.spawn(x.ask.flow->stop_ask_anything_turn(g));
        f.time.advance_to(400ms);
        ASSERT_TRUE((committing ? x.ask.commit : x.ask.turn).waiting());
        f.spawn(x.ask.flow->cancel_ask_anything_turn(g, std::nullopt));
        // The cancel takes effect before the held step is opened. In the other order the turn
        // could finish first and there would be nothing left to cancel.
        f.time.run_ready();
        (committing ? x.ask.commit : x.ask.turn).open(f.time);
        f.time.advance_to(800ms);
        // While answering, the abort keeps the commit from happening. Once the commit is under way
        // it runs to its end, and the entry is still written.
        EXPECT_EQ(x.ask.commits.size(), committing ? 1u : 0u);
        EXPECT_FALSE(x.ask.flow->slots()->is_retained_terminal_session_current(g));
        if (!committing) {
            EXPECT_EQ(f.voice->effective_releases, 1) << "the cancel released the turn's gate, once";
            EXPECT_FALSE(f.runner->staged_terminal_surface());
        }
    }
}

TEST(AskAnythingFlow, ACancelWhileAnsweringStopsTheModelTurnSoTheNextQuestionFindsTheSessionFree) {
    config::LocalAgentSessionRegistry sessions;  // outlives the turn's frames
    AskFixture x;
    auto& f = x.f;
    x.ask.sessions = &sessions;
    x.ask.turn.held = true;  // the model never answers by itself
    const auto a = ask_action(kShort);
    f.press(a, 0ms);
    f.release(a, 60ms);
    f.time.advance_to(300ms);
    const std::uint64_t g = f.voice->starts.at(0).surface_generation;
    f.spawn(x.ask.flow->stop_ask_anything_turn(g));
    f.time.advance_to(400ms);
    ASSERT_TRUE(x.ask.turn.waiting());
    // A second lock on the same session is refused while the held turn has it, which proves that
    // the later success comes from the cancel.
    ASSERT_FALSE(sessions.local_agent_session_lock(local_assistant::kSmartAssistantSessionId))
        << "the answering turn holds the assistant's session";

    f.spawn(x.ask.flow->cancel_ask_anything_turn(g, std::nullopt));
    f.time.advance_to(500ms);
    // The hold is not opened in this test, so the frame can have ended just by being torn down
    // through the cancel.
    EXPECT_EQ(x.ask.turn_frames_ended, 1) << "the cancel ended the model turn, not only the task after it";
    EXPECT_TRUE(sessions.local_agent_session_lock(local_assistant::kSmartAssistantSessionId))
        << "the next question may take the session at once";
    // The lock taken in the check above is a temporary that ends with that statement, so the
    // registry must be empty again here.
    EXPECT_EQ(sessions.entries_for_test(), 0u);
    EXPECT_FALSE(x.ask.flow->slots()->is_retained_terminal_session_current(g));
    EXPECT_EQ(f.voice->effective_releases, 1) << "the cancel released the turn's gate, once";
    EXPECT_TRUE(x.ask.commits.empty());
    EXPECT_FALSE(f.runner->staged_terminal_surface());
}

TEST(AskAnythingFlow, ATurnTaskDestroyedMidAnswerStillClearsItsSessionAndReleasesItsGate) {
    AskFixture x;
    auto& f = x.f;
    auto slots = x.ask.flow->slots();
    x.ask.turn.held = true;
    // An arbitrary generation: this test calls the turn task directly, without a key press or a
    // recording. The gate and the stored session must carry the same number, as the later checks
    // look the session up by it.
    const std::uint64_t g = 77;
    DeliveryGate gate{std::nullopt, std::nullopt, g};
    {
        // The task gets a context of its own, so it can be destroyed in mid-answer while the
        // fixture, the voice core and the slots live on.
        asio::io_context own;
        // The task receives the other end and waits for the go-ahead, which is sent after the
        // session has been stored.
        auto [go, go_ahead] = async::make_oneshot<bool>();
        TurnAbort abort;
        FrozenTurnContext context{g, gate, std::nullopt, std::nullopt};
        ASSERT_TRUE(slots->store_retained_terminal_session({gate, abort, g, false}));
        // The model turn is held, so the task stops there.
        asio::co_spawn(own, x.ask.flow->run_ask_anything_turn(context, gate, "q", std::move(go_ahead), g, abort),
                       asio::detached);
        (void)std::move(go).send(true);
        // Runs the task up to the held model turn; the fixture's own ready work is run next.
        own.poll();
        f.time.run_ready();
        ASSERT_EQ(x.ask.requests.size(), 1u);
        EXPECT_TRUE(slots->is_retained_terminal_session_current(g));
        // The timer is bound to `own` but owned by the Hold, which outlives it, so it must be
        // destroyed while that context still exists. This also cancels the wait, but `own` is not
        // polled again, so the task does not resume and its frame ends unfinished.
        x.ask.turn.timer.reset();
    }  // the context goes, and with it the task's frame
    EXPECT_FALSE(slots->is_retained_terminal_session_current(g)) << "the guard cleared the session";
    EXPECT_EQ(std::count(f.voice->calls.begin(), f.voice->calls.end(), "release gate"), 1)
        << "the guard released the gate";
}

TEST(AskAnythingFlow, ASecondStopWhileTheFirstTurnAnswersDiscardsItsOwnTask) {
    AskFixture x;
    auto slots = x.ask.flow->slots();
    TurnAbort first;
    ASSERT_TRUE(slots->store_retained_terminal_session({DeliveryGate{}, first, 5, false}));
    TurnAbort second;
    // The slot takes one session at a time. Generation 6 is refused although it is newer, because
    // 5 has not been cleared yet.
    EXPECT_FALSE(slots->store_retained_terminal_session({DeliveryGate{}, second, 6, false}));
    EXPECT_FALSE(second.aborted()) << "a refused store leaves the task to its caller";
    EXPECT_TRUE(slots->is_retained_terminal_session_current(5));
}

}  // namespace
}  // namespace orvane::ask_anything
