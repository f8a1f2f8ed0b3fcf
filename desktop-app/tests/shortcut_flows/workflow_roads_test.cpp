// The shortcut roads other than the plain voice turn (polish, system voice actions, workflow
// steps, keys, keyflows, activation) through the real routing, gesture runtime, voice process and
// flows, over the fake voice core and a fake desktop, on a virtual clock.

#include "shortcut_flows/workflow_roads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <future>
#include <thread>

#include "../delivery/log_capture.hpp"
#include "../delivery/target_fakes.hpp"
#include "base/json/tree_text.hpp"
#include "delivery/delivery_state.hpp"
#include "flow_harness.hpp"

namespace orvane::shortcut_flows {
namespace {

using namespace std::chrono_literals;
using delivery::DeliveryGate;
using delivery::testing::LogCapture;
using shortcut::testing::VirtualTime;
using shortcut_flows::testing::Fixture;
using shortcut_flows::testing::kLong;
using shortcut_flows::testing::kShort;

// The desktop as the steps see it: each call recorded; an activation may take longer than its
// step's bound, and then runs after the bound with the expired mark set.
class FakeWorkflowDesktop final : public WorkflowDesktop {
public:
    // One log for desktop calls and workflow hotkeys: the send_hotkey part in Roads::make appends
    // to it too. An expectation on this vector therefore also proves the order, for example that a
    // check of the front application came before the chord was sent.
    std::vector<std::string> calls;
    std::optional<std::string> activate_error;
    std::optional<std::string> verify_error;
    // From this many checks on, every check finds another application in front.
    std::optional<int> verify_fails_from;
    // Counts checks while verify_fails_from is set. The condition that increments it
    // short-circuits, so without that option it stays at 0 and cannot serve as a general count of
    // checks; use calls for that.
    int verifies = 0;
    // Counts activations that got past the expired mark. A late run still leaves its line in
    // calls, so the two together tell a job that ran and gave up from a job that did not run.
    int activations = 0;

    Result<void> activate_app_checked(const desktop::DesktopAppIdentity& identity,
                                      const std::atomic<bool>& expired) override {
        // Recorded before the expired mark is acted on, with the mark in the text. A late run is
        // then visible as "activate slow expired" even though it raises nothing.
        calls.push_back("activate " + identity.displayName.value_or("?") + (expired.load() ? " expired" : ""));
        if (expired.load()) return fail("activation abandoned: its step timed out");
        ++activations;
        if (activate_error) return fail(*activate_error);
        return {};
    }
    Result<void> verify_frontmost_with_retry(const desktop::DesktopAppIdentity& identity,
                                             const std::vector<std::string>& keywords,
                                             std::uint64_t limit_ms) override {
        // The limit and the first keyword go into the text so that a test can tell the check
        // inside a wake step (limit=1500 at most) from the quick recheck before a later step
        // (limit=1). Keywords after the first are not recorded.
        calls.push_back("verify " + identity.displayName.value_or("?") + " limit=" + std::to_string(limit_ms) +
                        (keywords.empty() ? "" : " keywords=" + keywords.front()));
        if (verify_error) return fail(*verify_error);
        // The count goes up before the comparison, so the given number of checks pass and the next
        // one fails. With 2: 1 > 2 and 2 > 2 are false, and the third check gives 3 > 2 and
        // reports the mismatch. An earlier verify_error return leaves the count untouched.
        if (verify_fails_from && ++verifies > *verify_fails_from)
            return fail("Frontmost app mismatch: expected xterm, got zenity");
        return {};
    }
};

// The roads over the fixture's fakes. A blocking job "takes" `job_takes` of virtual time: within
// its bound it answers; past it the bound answers first and the job runs afterwards, expired.
struct Roads {
    std::shared_ptr<FakeWorkflowDesktop> desktop = std::make_shared<FakeWorkflowDesktop>();
    // Short enough to stay inside the bounds the workflow steps ask for, so jobs succeed unless a
    // test raises it. A value equal to the bound still counts as in time, because the comparison
    // in make is strictly greater.
    std::chrono::milliseconds job_takes{10};
    // The limit each blocking job was given, in call order. One entry stands for one job, not for
    // one desktop call: a wake activates and checks inside a single job and so adds a single
    // bound.
    std::vector<std::chrono::milliseconds> bounds;
    std::vector<shortcut::SystemHotkeyRequest> hotkeys;
    std::vector<shortcut::SystemHotkeyRequest> keys;
    std::optional<std::string> polish_unready;
    std::optional<std::string> keyflow_error;
    std::vector<std::string> keyflows;
    // Set together with time by the test. make keeps the fixture's clock in a local of its own and
    // does not fill the member, and a running keyflow sleeps on the member.
    bool keyflow_runs_until_stopped = false;
    VirtualTime* time = nullptr;  // the fixture's, for a keyflow that runs until stopped
    std::vector<std::string> ask_anything;
    std::optional<bool> held;  // the trigger as the test says, else the gesture runtime's
    // The pending result a spoken edit revises.
    bool pending_accessible = true;
    // The surface generation that shows the waiting result, filled in by result_waiting. Rebinding
    // does not change it: the new generation goes to rebound, so a test can still compute the
    // expected one as this value plus 1.
    std::uint64_t pending_surface = 0;
    std::optional<std::uint64_t> rebound;
    int restores = 0;
    std::vector<std::optional<std::uint64_t>> editing_stops;
    // The armed continuations, and the pages' events.
    struct Continuations final : CompletionContinuations {
        std::optional<ReadyContinuation> ready;
        std::vector<std::string> calls;
        std::optional<ReadyContinuation> claim_ready_continuation() override {
            // The claim is recorded even when nothing is ready, so a lone "claim" in the log means
            // that the road asked and got nothing. The exchange empties the slot, and a second
            // claim in the same test finds no continuation.
            calls.push_back("claim");
            return std::exchange(ready, std::nullopt);
        }
        bool release_continuation_claim(const std::string& key) override {
            calls.push_back("release " + key);
            return true;
        }
        void consume_continuation(const std::string& key) override { calls.push_back("consume " + key); }
    };
    std::shared_ptr<Continuations> continuations = std::make_shared<Continuations>();
    std::vector<std::string> app_events;
    // What the pages are told, in the order they hear it: each Voice surface event by its name
    // (and its message when it has one), each continuation state as in `app_events`.
    std::vector<std::string> page_events;
    // Index of the first surface event not yet copied into page_events. The surface keeps its full
    // list, so this cursor is what stops take_surface_events from copying an event twice when it
    // runs once per app event and again at the end of a test.
    std::size_t surface_events_seen = 0;
    // Empty until make assigns it, since it needs the fixture's surface. Tests call it once more
    // after the last step, because surface events emitted after the final app event would
    // otherwise be absent from page_events.
    std::function<void()> take_surface_events;
    // The user lets go of the shortcut the moment a continuation is ready.
    bool let_go_when_ready = false;
    // The agents' sessions and their terminals, as a scripted desktop has them.
    std::shared_ptr<delivery::testing::FakeTerminalTargets> terminals =
        std::make_shared<delivery::testing::FakeTerminalTargets>();
    // The concrete object that make built. The fixture receives it as OtherFlowRoads; this pointer
    // keeps the full type for bind_runner and for direct calls such as stop_polish.
    std::shared_ptr<WorkflowRoads> roads;

    struct Keyflows final : keyflows::KeyflowRunner {
        // A plain back pointer: the Roads object must outlive this runner and must not move.
        // RoadsFixture meets that by holding Roads as a member and passing its address from there.
        Roads* r;
        explicit Keyflows(Roads* roads) : r(roads) {}
        asio::awaitable<Result<void>> run_keyflow(std::string id, std::optional<bool> held) override {
            // The suffix shows what the caller knew of the trigger: " held" or " not-held" when it
            // passed a value, " target" when it passed none. The entry is written before the
            // scripted error is returned, so a failing run is recorded too.
            r->keyflows.push_back(id + (held ? (*held ? " held" : " not-held") : " target"));
            if (r->keyflow_error) co_return fail(*r->keyflow_error);
            co_return Result<void>{};
        }
        // With `keyflow_runs_until_stopped`, a run looks at its stop every 50 ms (for a minute
        // at most) and ends as the real runner does once it is asked to.
        asio::awaitable<Result<void>> run_stoppable_keyflow(
            std::string id, std::optional<bool> held, std::shared_ptr<const keyflows::KeyflowStop> stop) override {
            // Without the flag, or without a stop to look at, this is the plain run, and its entry
            // has the same form. Tests that don't care about stopping therefore see no difference
            // between the two entry points.
            if (!r->keyflow_runs_until_stopped || !stop) co_return co_await run_keyflow(std::move(id), held);
            r->keyflows.push_back(id + " running");
            for (int slice = 0; slice < 1200 && !stop->requested(); ++slice)
                co_await VirtualTime::sleep(r->time, std::chrono::milliseconds(50));
            // The stop is read once more after the loop, which can end for either reason. The
            // returned error is the same both ways, so this entry is what tells a keyflow that was
            // asked to stop from one that used up its slices.
            r->keyflows.push_back(id + (stop->requested() ? " stopped" : " ran out"));
            co_return fail(std::string(keyflows::kKeyflowStopped));
        }
    };
    // Records that the turn was handed over and with which action id; it starts nothing and leaves
    // the gate it is given alone. Tests use it to prove that the assistant scenario goes here and
    // not to the voice process.
    struct Ask final : AskAnythingTurns {
        Roads* r;
        explicit Ask(Roads* roads) : r(roads) {}
        asio::awaitable<void> start_ask_anything_turn(DeliveryGate, std::string id,
                                                      shortcut::VoiceShortcutActivationMode,
                                                      shortcut::ShortcutStartTrigger) override {
            r->ask_anything.push_back("start " + id);
            co_return;
        }
        asio::awaitable<void> stop_ask_anything_turn(std::optional<std::uint64_t>) override {
            r->ask_anything.push_back("stop");
            co_return;
        }
        asio::awaitable<void> cancel_ask_anything_turn(std::optional<std::uint64_t>,
                                                       std::optional<DeliveryGate>) override {
            r->ask_anything.push_back("cancel");
            co_return;
        }
    };

    std::shared_ptr<OtherFlowRoads> make(Fixture& f) {
        // Called from the Fixture's factory while that fixture is being built, so it may read only
        // what the fixture has set up by then. The runner is attached later through bind_runner.
        // The lambdas keep this and the address of the fixture's clock, which ties them to objects
        // that stay in place for the whole test.
        VirtualTime* time = &f.time;
        take_surface_events = [this, surface = f.surface] {
            const auto emitted = surface->emitted();
            for (; surface_events_seen < emitted.size(); ++surface_events_seen) {
                const auto& e = emitted[surface_events_seen];
                const auto p = orvane::json::parse_tree(e.payload_json);
                // An event may carry a JSON null as its payload, as voice-input-no-result does,
                // and value() throws on anything that is not an object. Such an event is listed by
                // its bare name, the same as one with no message.
                const std::string message = p.is_object() ? p.value("message", "") : "";
                page_events.push_back(e.name + (message.empty() ? "" : " " + message));
            }
        };
        auto pre = std::make_shared<PreActions>(PreActions::Parts{
            .desktop = desktop,
            .within = [this, time](BlockingStepJob job, std::chrono::milliseconds limit,
                                   StepStop) -> asio::awaitable<std::optional<Result<void>>> {
                // Noted before the job runs or times out, so a step that fails on its bound still
                // shows which bound it had.
                bounds.push_back(limit);
                std::atomic<bool> expired{false};
                // Decides the outcome up front instead of racing two timers, which keeps the
                // virtual clock deterministic. With job_takes at 9000 ms and a limit of 5000 ms
                // the step waits 5000 ms, the mark is set, the job runs marked and its result is
                // dropped; the step then sees nullopt. With 10 ms it waits 10 ms and returns the
                // job's own result.
                if (job_takes > limit) {
                    co_await VirtualTime::sleep(time, limit);
                    expired = true;
                    (void)job(expired);  // the late run finds itself expired
                    co_return std::nullopt;
                }
                co_await VirtualTime::sleep(time, job_takes);
                co_return job(expired);
            },
            .sleep = [time](std::chrono::milliseconds d) { return VirtualTime::sleep(time, d); },
            .send_hotkey = [this](shortcut::SystemHotkeyRequest r) -> asio::awaitable<Result<void>> {
                // Written to the desktop's log for the order against the checks, and to hotkeys
                // for the full request with its release and timing options.
                desktop->calls.push_back("hotkey " + r.shortcut);
                hotkeys.push_back(r);
                co_return Result<void>{};
            },
        });
        roads = std::make_shared<WorkflowRoads>(WorkflowRoads::Parts{
            .process = f.process,
            .voice = f.voice,
            .surface = f.surface,
            .trigger_held = [this, g = f.gestures] { return held ? *held : g->gesture_in_progress(); },
            .polish_llm_unready = [this] { return polish_unready; },
            .pre_actions = pre,
            .keyflows = std::make_shared<Keyflows>(this),
            .ask_anything = std::make_shared<Ask>(this),
            .sessions = nullptr,
            .session_voice = std::make_shared<SessionVoiceStart>(SessionVoiceStart::Parts{terminals, nullptr}),
            .send_key = [this](shortcut::SystemHotkeyRequest r) -> asio::awaitable<Result<void>> {
                keys.push_back(r);
                co_return Result<void>{};
            },
            .start_screenshot_question = nullptr,
            // A profile named after the application it is asked for.
            .delivery_profile =
                [](const std::optional<delivery::FocusedAppIdentity>& app) {
                    // The profile id carries the name of the application it was resolved for, so a
                    // lease seen later reveals which application the road asked about. A target
                    // that reaches no application gives "no application", and a wrongly used focus
                    // would show that application's name.
                    delivery::ResolvedDeliveryProfile profile;
                    profile.id = app ? app->display_name.value_or("?") : "no application";
                    return std::optional<delivery::ResolvedDeliveryProfile>(profile);
                },
            .pending =
                {
                    .access_state =
                        [this] {
                            return std::pair{pending_accessible, pending_surface};
                        },
                    .template_id = [] { return std::optional<std::string>("casual"); },
                    .rebind_surface =
                        [this](std::uint64_t g) {
                            // The asked generation is kept even when the answer is a refusal, so
                            // rebound tells that a rebind was tried and not that it succeeded.
                            rebound = g;
                            return pending_accessible;
                        },
                    .restore_presentation = [this] { ++restores; },
                    .stop_editing = [this](std::optional<std::uint64_t> g) -> asio::awaitable<void> {
                        editing_stops.push_back(g);
                        co_return;
                    },
                },
            .continuations = continuations,
            .emit_app_event =
                [this](const shortcut::AppEvent& e) {
                    const auto p = orvane::json::parse_tree(e.payload_json);
                    // Flattens the event to name, status and outcome, with "-" for a null outcome,
                    // as in "completion-continuation-state preparing -". The null test has to come
                    // first, because reading a null as a string throws. The subscript on a const
                    // tree also needs the outcome key to be present, so an event without one does
                    // not fit this sink.
                    app_events.push_back(e.name + " " + p.value("status", "") + " " +
                                         (p["outcome"].is_null() ? "-" : p["outcome"].get<std::string>()));
                    // Voice events emitted before this app event are copied first, so page_events
                    // keeps the order in which both streams were sent. Appending the state first
                    // would make an error that came before it look like a consequence of it.
                    take_surface_events();
                    page_events.push_back(app_events.back());
                    // The trigger reads as released from the moment the ready state is told, while
                    // the gesture runtime still has the key down. That places the release exactly
                    // between the opened session and the start of its turn.
                    if (let_go_when_ready && p.value("status", "") == "ready") held = false;
                },
        });
        return roads;
    }
};

struct RoadsFixture {
    Roads r;
    // Roads is declared first because building the fixture calls make on it. The runner exists
    // only once the fixture does, and it needs the roads, so the loop is closed in the constructor
    // body by bind_runner. Swapping the two members would run make on an object that is not built
    // yet.
    Fixture f{[this](Fixture& fixture) { return r.make(fixture); }};
    RoadsFixture() { r.roads->bind_runner(f.runner); }
};

ShortcutAction action_with(std::string id, shortcut::VoiceShortcutActivationMode mode,
                           std::vector<shortcut::ShortcutWorkflowStep> steps) {
    ShortcutAction a;
    a.id = std::move(id);
    a.shortcut = "F8";
    a.activation_mode = mode;
    a.steps = std::move(steps);
    // Normalised in the same way as a configured action, so tests press what the program would
    // hold after loading its settings and not a raw struct.
    return shortcut::normalize_shortcut_action_config(a);
}

shortcut::ShortcutWorkflowStep polish_step(std::string template_id) {
    shortcut::VoiceInput v;
    // The template id is what makes a voice input a polish turn. The same step without one is a
    // plain dictation, as the focused-input test shows.
    v.template_id = std::move(template_id);
    return {v};
}

shortcut::ShortcutAppTarget app(std::string name) {
    shortcut::ShortcutAppTarget t;
    // The executable and the display name are the same text, so that text appears in the fake
    // desktop's log and in the mismatch error a test expects.
    t.windows_exe = name;
    t.display_name = name;
    return t;
}

// A tmux pane the terminal stand-in proves ready as the session's delivery target.
delivery::TerminalTarget tmux_target(const std::string& pane) {
    delivery::TerminalTarget target;
    target.backend = delivery::TerminalBackend::Tmux;
    target.tmux_pane = pane;
    // Built by plain concatenation without escaping, so the pane name must hold no quote or
    // backslash. "%1" gives {"pane":"%1"}.
    target.json = R"({"pane":")" + pane + R"("})";
    return target;
}

nlohmann::json payload_of(const Fixture& f, const std::string& name) {
    // Returns the payload of the first event of that name. A missing event and an event whose
    // payload is null both give a JSON null, so a test that expects null must prove separately,
    // through event_names, that the event was sent.
    for (const auto& e : f.surface->emitted())
        if (e.name == name) return orvane::json::parse_tree(e.payload_json);
    return nullptr;
}

TEST(PolishRoad, AHeldPolishShortcutRecordsAPolishTurnAndItsReleaseKeepsThePolishedTextForConfirmation) {
    LogCapture logs(log::Level::info);
    RoadsFixture x;
    auto& f = x.f;
    f.voice->recognized = "um hello there";
    f.voice->text = "Hello there.";
    const auto a = action_with("polish", kLong, {polish_step("casual")});
    // The press alone starts nothing: the hold is recognised as time passes, and at 450 ms the
    // turn is recording. Tests with a kLong action repeat this pair, and the later release is what
    // ends the turn.
    f.press(a, 0ms);
    f.time.advance_to(450ms);
    ASSERT_TRUE(f.voice->recording);
    ASSERT_EQ(f.voice->starts.size(), 1u);
    const VoiceStartRequest& started = f.voice->starts.front();
    EXPECT_EQ(started.polish_template_id, std::optional<std::string>("casual"));
    EXPECT_EQ(started.source_window, "floater");
    EXPECT_FALSE(started.should_type) << "the polish turn never types by itself";
    EXPECT_FALSE(started.ends_by_itself) << "a held turn ends at its release";
    const auto starting = payload_of(f, "voice-input-starting");
    EXPECT_EQ(starting.value("mode", ""), "polish");
    EXPECT_EQ(starting.value("templateId", ""), "casual");
    EXPECT_EQ(starting.value("sourceActionId", ""), "polish");
    EXPECT_TRUE(starting["targetLanguage"].is_null());
    // The fallback is the opposite of the expected value, so a payload that lacks the field fails
    // here. The edit test does the same the other way round, with false as the fallback and true
    // expected.
    EXPECT_EQ(starting.value("resultRevision", true), false);
    EXPECT_EQ(f.voice->floaters_shown.size(), 1u);

    f.release(a, 3000ms);
    // Bound for no agent conversation: kept for the user's confirmation, the gate with it.
    EXPECT_TRUE(f.voice->delivered.empty());
    // A staged entry reads "recognised text -> polished text (template)", so this one line shows
    // that both texts and the template reached the pending result together.
    EXPECT_EQ(f.voice->staged, std::vector<std::string>{"um hello there -> Hello there. (casual)"});
    EXPECT_EQ(f.voice->effective_releases, 0) << "the pending result holds the turn";
    // Info lines carry lengths; the texts only at debug.
    for (const auto& [level, line] : logs.lines()) {
        EXPECT_EQ(line.find("Hello there."), std::string::npos) << line;
        EXPECT_EQ(line.find("um hello"), std::string::npos) << line;
    }
    // The counts follow from the scripted texts: "um hello there" has 14 characters and "Hello
    // there." has 12. Changing either text above means changing the number here.
    EXPECT_FALSE(logs.starting_with("[Dorvik] Shortcut polish result awaiting confirmation template_id=casual "
                                    "asr_chars=14 text_chars=12 staged=yes")
                     .empty());
}

// A result whose turn is bound for an agent conversation is delivered at once.
TEST(PolishRoad, AResultBoundForAnAgentConversationIsDeliveredAtOnce) {
    LogCapture logs(log::Level::info);
    RoadsFixture x;
    auto& f = x.f;
    f.voice->recognized = "um hello there";
    f.voice->text = "Hello there.";
    // The conversation target is the one difference from the test before. With it there is nothing
    // to confirm, so the result skips staging and the gate is released by the delivery; without it
    // the release count stays at 0 while the result waits.
    f.voice->agent_conversation_target = "codex://threads/t-1";
    const auto a = action_with("polish", kLong, {polish_step("casual")});
    f.press(a, 0ms);
    f.time.advance_to(450ms);
    ASSERT_TRUE(f.voice->recording);
    f.release(a, 3000ms);
    EXPECT_TRUE(f.voice->staged.empty());
    EXPECT_EQ(f.voice->delivered, std::vector<std::string>{"Hello there."});
    EXPECT_NE(std::find(f.voice->calls.begin(), f.voice->calls.end(), "deliver to the floater"), f.voice->calls.end())
        << "the floater's turn ends with the floater's announcement";
    EXPECT_FALSE(f.process->snapshot());
    EXPECT_EQ(f.voice->effective_releases, 1) << "the delivery alone frees the turn";
    EXPECT_FALSE(logs.starting_with("[Dorvik] Shortcut polish result delivering template_id=casual asr_chars=14 "
                                    "text_chars=12")
                     .empty());
}

TEST(PolishRoad, APolishModelThatCannotBeUsedIsShownOnTheSurfaceAndNoTurnStarts) {
    struct Case {
        std::string error;
        std::string shown;
    };
    // The raw error is not what the user reads. A missing key is turned into the general message
    // that the polish model is not ready, and an error that asks for a sign-in is recognised
    // inside the longer text and turned into the sign-in message.
    for (const Case& c : {Case{"Active LLM provider API key is not set", std::string(kPolishLlmUnreadyMessage)},
                          Case{"Failed: 请先登录后再使用语音输入", std::string(kSignInRequiredMessage)}}) {
        SCOPED_TRACE(c.error);
        RoadsFixture x;
        auto& f = x.f;
        x.r.polish_unready = c.error;
        const auto a = action_with("polish", kLong, {polish_step("casual")});
        f.press(a, 0ms);
        f.time.advance_to(450ms);
        EXPECT_TRUE(f.voice->starts.empty());
        EXPECT_EQ(payload_of(f, "voice-input-error").value("message", ""), c.shown);
        EXPECT_TRUE(f.runner->staged_terminal_surface()) << "the surface holds the gate until dismissed";
        EXPECT_EQ(f.voice->effective_releases, 0);
        // The error on the surface owns the turn's gate, so the count goes from 0 to 1 at the
        // dismissal and not at the refusal. The shortcut's own release comes afterwards and is not
        // what frees the turn.
        ASSERT_TRUE(f.runner->dismiss_terminal_voice_surface(std::nullopt, SurfaceDismissReason::Escape));
        EXPECT_EQ(f.voice->effective_releases, 1);
        f.release(a, 1000ms);
    }
}

TEST(PolishRoad, TheStopSortsWhatTheTurnHeardBeforeAnythingIsDelivered) {
    struct Case {
        std::string recognized, polished;
        std::string event;
        bool floater_hidden;
    };
    // Text of nothing but white space counts as empty. A blank recognition (" ") ends as an
    // ordinary done, since nothing was said. Speech that was heard but polished to blank (" \n")
    // ends as no-result, so the user learns that the words were lost on the way.
    for (const Case& c :
         {Case{" ", "", "voice-input-done", true}, Case{"heard", " \n", "voice-input-no-result", true}}) {
        SCOPED_TRACE(c.event);
        RoadsFixture x;
        auto& f = x.f;
        f.voice->recognized = c.recognized;
        f.voice->text = c.polished;
        // The hide is written into the voice fake's call list, where the gate's release is
        // recorded as well. The two can then be compared by position although they come from
        // different objects.
        f.surface->on_hide = [&f](std::uint64_t) { f.voice->calls.push_back("hide"); };
        const auto a = action_with("polish", kLong, {polish_step("casual")});
        f.press(a, 0ms);
        f.time.advance_to(450ms);
        f.release(a, 2000ms);
        EXPECT_TRUE(f.voice->delivered.empty());
        EXPECT_EQ(f.event_names().back(), c.event);
        if (c.event == "voice-input-no-result") {
            // Null is also what payload_of gives for a missing event. The check of the last event
            // name just above is what proves that the event was sent with an empty payload.
            EXPECT_EQ(payload_of(f, c.event), nullptr);
        }
        EXPECT_EQ(!f.surface->hidden().empty(), c.floater_hidden);
        // The gate goes first: the floater does not hide while the turn's shortcuts are held.
        const auto& calls = f.voice->calls;
        const auto hide = std::find(calls.begin(), calls.end(), "hide");
        // Needed before the range search below: if the hide were missing, the search would cover
        // the whole list and a release anywhere would pass.
        ASSERT_NE(hide, calls.end());
        // The search stops at the hide and returns it when nothing was found, so a result
        // different from hide means that the release stands before it.
        EXPECT_NE(std::find(calls.begin(), hide, "release gate"), hide) << ::testing::PrintToString(calls);
        EXPECT_EQ(f.voice->effective_releases, 1);
        EXPECT_FALSE(f.process->snapshot());
    }
}

// A polish session that runs a polish pipeline is only committed at the release: the pipeline
// hands its result on, and the stop neither stops the session nor delivers or releases anything.
// The commit's other answers end the stop as they say.
TEST(PolishRoad, TheReleaseOfAPipelineSessionCommitsItsCaptureAndLeavesTheResultToThePipeline) {
    using Kind = PolishCommitResult::Kind;
    struct Case {
        std::string name;
        PolishCommitResult answer;
        std::string line;
        std::string last_event;
    };
    const std::string lost = "Failed to stop voice turn: channel closed";
    // Cancelled and superseded share one log line and show no error, because the turn was ended
    // elsewhere and the user has nothing to learn from it. A failed commit is the one answer that
    // adds an event after "processing".
    const Case cases[] = {
        {"committed",
         {Kind::Committed, "s-7", ""},
         "[Dorvik] Shortcut polish capture committed; waiting for pipeline result session_id=s-7 template_id=casual",
         "voice-input-processing"},
        {"cancelled",
         {Kind::Cancelled, "", ""},
         "[Dorvik] Polish commit completed after cancellation",
         "voice-input-processing"},
        {"superseded",
         {Kind::Superseded, "", ""},
         "[Dorvik] Polish commit completed after cancellation",
         "voice-input-processing"},
        {"failed", {Kind::Failed, "", lost}, "[Dorvik] Failed to commit polish input: " + lost, "voice-input-error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs(log::Level::info);
        RoadsFixture x;
        auto& f = x.f;
        f.voice->commit_answer = c.answer;
        const auto a = action_with("polish", kLong, {polish_step("casual")});
        f.press(a, 0ms);
        f.time.advance_to(450ms);
        ASSERT_EQ(f.voice->starts.size(), 1u);
        // The commit is addressed by surface generation, so the expected call is "commit "
        // followed by the generation the start was given, and a commit for another turn would not
        // match.
        const std::uint64_t m = f.voice->starts[0].surface_generation;
        f.release(a, 3000ms);
        const auto& calls = f.voice->calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "commit " + std::to_string(m)), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop_session"), 0) << "no synchronous stop";
        EXPECT_TRUE(f.voice->delivered.empty());
        EXPECT_TRUE(f.voice->staged.empty());
        EXPECT_EQ(f.voice->effective_releases, 0) << "the gate stays with the session";
        const auto names = f.event_names();
        // Exactly one, whatever the commit answers: the stop tells the pages that it is
        // processing, and a failure is reported as a further event and does not replace it.
        EXPECT_EQ(std::count(names.begin(), names.end(), "voice-input-processing"), 1);
        EXPECT_EQ(names.back(), c.last_event);
        if (c.answer.kind == Kind::Failed) {
            EXPECT_EQ(payload_of(f, "voice-input-error").value("message", ""), lost);
        }
        EXPECT_FALSE(logs.starting_with(c.line).empty());
    }
}

// A stop for a surface generation the recording session does not have changes nothing.
TEST(PolishRoad, AStaleStopIsIgnored) {
    LogCapture logs(log::Level::info);
    RoadsFixture x;
    auto& f = x.f;
    const auto a = action_with("polish", kLong, {polish_step("casual")});
    f.press(a, 0ms);
    f.time.advance_to(450ms);
    ASSERT_EQ(f.voice->starts.size(), 1u);
    const std::uint64_t m = f.voice->starts[0].surface_generation;
    // The recording session has generation m, and m + 1 was not handed out to it. The stop is
    // called directly on the roads because a real release would carry the right generation and
    // could not be stale.
    f.spawn(x.r.roads->stop_polish(m + 1, "casual"));
    f.time.run_ready();
    EXPECT_FALSE(logs.starting_with("[VoicePolish] Ignoring stale stop command").empty());
    EXPECT_TRUE(f.voice->recording);
    EXPECT_EQ(std::count_if(f.voice->calls.begin(), f.voice->calls.end(),
                            [](const std::string& call) { return call.starts_with("commit"); }),
              0);
    f.release(a, 1000ms);
}

TEST(PolishRoad, AReleaseWhileTheSessionStartsStopsTheTurnAtOnce) {
    RoadsFixture x;
    auto& f = x.f;
    // The fake voice core pauses at the named call until open is called. This makes a release in
    // the middle of a start reproducible, where real timing would decide it by chance.
    f.voice->held.insert("start_session");
    const auto a = action_with("polish", kLong, {polish_step("casual")});
    f.press(a, 0ms);
    f.time.advance_to(450ms);
    ASSERT_TRUE(f.voice->waiting_at("start_session"));
    // The release arrives at 600 ms while the start is still waiting, so there is no session to
    // stop yet. It has to be remembered and applied once the start finishes; if it were dropped,
    // the turn would go on recording with no key held.
    f.release(a, 600ms);
    f.voice->open("start_session");
    f.time.advance_to(700ms);
    EXPECT_EQ(f.voice->staged, std::vector<std::string>{"hello -> hello (casual)"});
    EXPECT_TRUE(f.voice->delivered.empty());
    EXPECT_EQ(f.voice->effective_releases, 0) << "the pending result holds the turn";
}

TEST(PolishRoad, EachSystemVoiceScenarioPolishesUnderItsTemplateAndTheAssistantAsks) {
    struct Case {
        shortcut::SystemVoiceActionScenario scenario;
        std::optional<std::string> template_id;
    };
    // Three scenarios are polish turns that differ in their template; the text assistant has none
    // and is passed to the ask-anything turns with its action id. The target language is set for
    // each scenario, and the polish turns must carry it into the start.
    for (const Case& c : {Case{shortcut::SystemVoiceActionScenario::dictation, "voice_input_cleanup"},
                          Case{shortcut::SystemVoiceActionScenario::translate, "translate"},
                          Case{shortcut::SystemVoiceActionScenario::vibe_coding, "vibe_coding"},
                          Case{shortcut::SystemVoiceActionScenario::text_assistant, std::nullopt}}) {
        SCOPED_TRACE(shortcut::render(c.scenario));
        RoadsFixture x;
        auto& f = x.f;
        shortcut::SystemVoiceAction system;
        system.scenario = c.scenario;
        system.target_language = "en";
        const auto a = action_with("system", kShort, {{system}});
        f.press(a, 0ms);
        f.release(a, 60ms);
        if (c.template_id) {
            ASSERT_EQ(f.voice->starts.size(), 1u);
            EXPECT_EQ(f.voice->starts[0].polish_template_id, c.template_id);
            EXPECT_EQ(f.voice->starts[0].target_language, std::optional<std::string>("en"));
            EXPECT_FALSE(f.voice->starts[0].ends_by_itself) << "a tapped turn records until the next tap";
            EXPECT_TRUE(x.r.ask_anything.empty());
        } else {
            EXPECT_TRUE(f.voice->starts.empty());
            EXPECT_EQ(x.r.ask_anything, std::vector<std::string>{"start system"});
        }
    }
}

// Every turn a shortcut starts records until its user ends it: a held one until its release, a
// tapped one until the next tap, one started by a double tap until the next double tap. None is
// started to end by itself when the speech service closes a sentence; each is stopped by the
// gesture that ends it, and its result goes on from there (typed, or kept for confirmation). A
// polish turn is told processing at once.
TEST(ShortcutTurns, EveryTurnRecordsUntilItsUserEndsItAndNeverEndsByItself) {
    shortcut::SystemVoiceAction dictation;
    dictation.scenario = shortcut::SystemVoiceActionScenario::dictation;
    shortcut::SystemVoiceAction vibe;
    vibe.scenario = shortcut::SystemVoiceActionScenario::vibe_coding;
    enum class Gesture { Hold, Tap, DoubleTap };
    struct Case {
        std::string name;
        ShortcutAction action;
        Gesture gesture;
        bool polish;
    };
    const Case cases[] = {
        {"voice, held", shortcut_flows::testing::voice_action("voice", kLong), Gesture::Hold, false},
        {"voice, tapped", shortcut_flows::testing::voice_action("voice", kShort), Gesture::Tap, false},
        {"voice, double-tapped", shortcut_flows::testing::voice_action("voice", kLong), Gesture::DoubleTap, false},
        {"polish, held", action_with("polish", kLong, {polish_step("casual")}), Gesture::Hold, true},
        {"polish, tapped", action_with("polish", kShort, {polish_step("casual")}), Gesture::Tap, true},
        {"polish, double-tapped", action_with("polish", kLong, {polish_step("casual")}), Gesture::DoubleTap, true},
        {"dictation, tapped", action_with("dictation", kShort, {{dictation}}), Gesture::Tap, true},
        {"voice coding, held", action_with("vibe", kLong, {{vibe}}), Gesture::Hold, true},
        {"voice coding, tapped", action_with("vibe", kShort, {{vibe}}), Gesture::Tap, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoadsFixture x;
        auto& f = x.f;
        const auto& a = c.action;
        // Performs the case's gesture once, either to start or to end the turn. A hold is the one
        // that differs: it starts with a press and 450 ms of waiting, and ends with just the
        // release, as the key is still down. A tap and a double tap are repeated whole, so a
        // double tap at 6000 ms is pressed at 6000 and 6150 ms and released at 6060 and 6210 ms.
        const auto gesture = [&](std::chrono::milliseconds at, bool starting) {
            switch (c.gesture) {
                case Gesture::Hold:
                    if (starting) {
                        f.press(a, at);
                        f.time.advance_to(at + 450ms);
                    } else {
                        f.release(a, at);
                    }
                    return;
                case Gesture::Tap:
                    f.press(a, at);
                    f.release(a, at + 60ms);
                    return;
                case Gesture::DoubleTap:
                    f.press(a, at);
                    f.release(a, at + 60ms);
                    f.press(a, at + 150ms);
                    f.release(a, at + 210ms);
                    return;
            }
        };
        gesture(0ms, true);
        ASSERT_TRUE(f.voice->recording);
        ASSERT_EQ(f.voice->starts.size(), 1u);
        EXPECT_FALSE(f.voice->starts[0].ends_by_itself);
        EXPECT_EQ(f.voice->starts[0].polish_template_id.has_value(), c.polish);
        // Long after any sentence the service could close, the turn still records.
        f.time.advance_to(5000ms);
        EXPECT_TRUE(f.voice->recording);
        EXPECT_TRUE(f.voice->delivered.empty());
        EXPECT_TRUE(f.voice->staged.empty());
        // Marks where the events of the ending gesture begin. The search further down starts from
        // this index, so a "processing" event from the start or from the five quiet seconds could
        // not satisfy it.
        const std::size_t events_before = f.surface->emitted().size();

        gesture(6000ms, false);
        f.time.advance_to(7000ms);
        EXPECT_FALSE(f.voice->recording) << "the user's gesture ended the turn";
        const auto events = f.event_names();
        EXPECT_NE(std::find(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end(),
                            "voice-input-processing"),
                  events.end())
            << "the end of the turn is told at once";
        // The three polish roads and the plain voice road part here: a polished text is kept for
        // confirmation, while plain speech is delivered without asking. Both must come from the
        // ending gesture, since both lists were empty at 5000 ms.
        if (c.polish) {
            EXPECT_EQ(f.voice->staged.size(), 1u);
            EXPECT_TRUE(f.voice->delivered.empty());
        } else {
            EXPECT_EQ(f.voice->delivered, std::vector<std::string>{"hello"});
        }
    }
}

TEST(PolishRoad, ACancelDuringThePolishTurnCancelsItsSession) {
    RoadsFixture x;
    auto& f = x.f;
    const auto a = action_with("polish", kShort, {polish_step("casual")});
    f.press(a, 0ms);
    f.release(a, 60ms);
    ASSERT_TRUE(f.voice->recording);
    // The cancel key goes in through the routing, as a real key press would, and not as a direct
    // call to the roads. That also covers the path from the temporary shortcut to the running
    // turn.
    f.routing->handle_temporary_shortcut_press(shortcut::TemporaryShortcutKey::Cancel);
    f.time.run_ready();
    EXPECT_FALSE(f.voice->recording);
    EXPECT_TRUE(f.voice->delivered.empty());
    EXPECT_EQ(f.surface->emitted().back(), shortcut::voice_input_done_event(1, "", "floater", false));
    EXPECT_EQ(f.voice->effective_releases, 1);
    EXPECT_FALSE(f.process->snapshot());
}

// The cancel line names what was cancelled: a system voice action with its scenario.
TEST(PolishRoad, ACancelledPolishTurnIsLoggedWithWhatItWas) {
    shortcut::SystemVoiceAction translate;
    translate.scenario = shortcut::SystemVoiceActionScenario::translate;
    struct Case {
        ShortcutAction action;
        std::string line;
    };
    const Case cases[] = {
        {action_with("polish", kShort, {polish_step("casual")}),
         "[Dorvik] Shortcut action cancelling polish template: action_id=polish activation_mode=short_press"},
        {action_with("system", kShort, {{translate}}),
         "[Dorvik] Shortcut action cancelling system voice action: action_id=system scenario=Translate "
         "activation_mode=short_press"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.id);
        LogCapture logs(log::Level::info);
        RoadsFixture x;
        auto& f = x.f;
        f.press(c.action, 0ms);
        f.release(c.action, 60ms);
        ASSERT_TRUE(f.voice->recording);
        f.routing->handle_temporary_shortcut_press(shortcut::TemporaryShortcutKey::Cancel);
        f.time.run_ready();
        EXPECT_FALSE(f.voice->recording);
        // Compares the complete list of cancelling lines, so a second line for the same turn, or
        // one that names the wrong kind of action, fails as well.
        EXPECT_EQ(logs.starting_with("[Dorvik] Shortcut action cancelling"), std::vector<std::string>{c.line});
    }
}

// ---- a spoken edit of a waiting result

// A voice process of `a` whose result waits, editable, on the surface's current generation.
std::uint64_t result_waiting(RoadsFixture& x, const ShortcutAction& a) {
    auto& f = x.f;
    // Takes the process through its phases in the order it requires: decided, preparing, started,
    // result ready, then bound to a surface. Each step is expected to succeed for the same process
    // generation. The returned number is that process generation; the surface generation is a
    // separate count and is left in pending_surface.
    const auto started = f.process->decide_voice_process_gesture(shortcut::ShortcutGesture::Hold, a, false);
    const std::uint64_t generation = started.process_generation;
    EXPECT_TRUE(f.process->mark_voice_process_preparing(a.id, generation));
    EXPECT_TRUE(f.process->mark_voice_process_started(a.id, generation));
    EXPECT_TRUE(f.process->mark_voice_process_result_ready(generation, true));
    x.r.pending_surface = f.surface->begin_generation();
    EXPECT_TRUE(f.process->bind_voice_process_surface_generation(a.id, generation, x.r.pending_surface));
    return generation;
}

void admit(RoadsFixture& x, const ShortcutAction& a, std::uint64_t generation) {
    // The gate is made from the process generation, as it would be for an edit of that result. The
    // task only runs as far as it can without time passing, so a test can stop it at a held call
    // and look at the state in between.
    auto task = x.f.runner->start_ready_result_editing(shortcut::start_delivery_gate(generation), a.id);
    x.f.spawn(std::move(task));
    x.f.time.run_ready();
}

TEST(ResultEditing, AnAdmittedEditRecordsTheInstructionOnANewSurfaceAndItsReleaseRevises) {
    LogCapture logs(log::Level::debug);
    RoadsFixture x;
    auto& f = x.f;
    const auto a = action_with("dictate", kLong, {{shortcut::VoiceInput{}}});
    const std::uint64_t generation = result_waiting(x, a);
    // Set by hand because no key was pressed in this test: the gesture runtime would say that
    // nothing is held, and the edit would be given back at once.
    x.r.held = true;
    f.voice->held.insert("start_session");
    admit(x, a, generation);
    ASSERT_TRUE(f.voice->waiting_at("start_session"))
        << ::testing::PrintToString(logs.messages()) << ::testing::PrintToString(f.voice->calls);
    // Beginning the edit opens the next surface generation, one above that of the waiting result.
    // The rebind, the process, the starting event and the floater must all agree on it, or a later
    // stop would be taken for a stale one.
    const std::uint64_t j = x.r.pending_surface + 1;
    EXPECT_EQ(x.r.rebound, std::optional<std::uint64_t>(j));
    EXPECT_EQ(f.process->snapshot()->surface_generation, std::optional<std::uint64_t>(j));
    const auto starting = payload_of(f, "voice-input-starting");
    EXPECT_EQ(starting.value("surfaceGeneration", ""), std::to_string(j));
    EXPECT_EQ(starting.value("templateId", ""), "casual");
    EXPECT_EQ(starting.value("resultRevision", false), true);
    EXPECT_EQ(f.voice->floaters_shown, std::vector<std::uint64_t>{j});
    // The hold ends while the capture starts: the edit's stop runs at once for the new surface.
    x.r.held = false;
    f.voice->open("start_session");
    ASSERT_EQ(f.voice->starts.size(), 1u);
    EXPECT_EQ(f.voice->starts[0].source_window, "floater");
    EXPECT_FALSE(f.voice->starts[0].should_type);
    // The starting event above names the template of the pending result, but the recording gets
    // none. The words are an instruction for that result, and polishing them first could change
    // what was asked.
    EXPECT_EQ(f.voice->starts[0].polish_template_id, std::nullopt) << "the instruction is recorded as said";
    EXPECT_EQ(x.r.editing_stops, std::vector<std::optional<std::uint64_t>>{j});
    EXPECT_EQ(x.r.restores, 0);
}

// A hold refused for want of an editable pending result records nothing while the ready result
// waits: the floater showing it is told so.
TEST(ResultEditing, ARefusedEditGivesTheResultBack) {
    struct Case {
        std::string name;
        bool held;
        bool accessible;
        std::optional<std::string> polish_unready;
        int restores;
        bool handed_back;
        bool told_nothing_recorded = false;
    };
    // The three refusals leave different states. A released hold and a missing model put the
    // presentation back (one restore) and don't return the process to an editable ready result. A
    // result that cannot be edited is not restored; the process returns to that state and the user
    // is told that nothing was recorded.
    for (const Case& c : {Case{"hold released first", false, true, std::nullopt, 1, false},
                          Case{"no editable pending result", true, false, std::nullopt, 0, true, true},
                          Case{"no polish model", true, true, "Polish LLM model is not selected", 1, false}}) {
        SCOPED_TRACE(c.name);
        RoadsFixture x;
        auto& f = x.f;
        const auto a = action_with("dictate", kLong, {{shortcut::VoiceInput{}}});
        const std::uint64_t generation = result_waiting(x, a);
        // The edit was decided: the process left its waiting state for the edit.
        ASSERT_TRUE(f.process->arm_voice_process_result_editing(generation));
        x.r.held = c.held;
        x.r.pending_accessible = c.accessible;
        x.r.polish_unready = c.polish_unready;
        admit(x, a, generation);
        EXPECT_TRUE(f.voice->starts.empty());
        EXPECT_EQ(x.r.restores, c.restores);
        const auto process = f.process->snapshot();
        ASSERT_TRUE(process);
        // Both halves are needed for a result that was handed back: the ready phase alone would
        // leave a result that can no longer be edited. The comparison works in both directions, so
        // the other rows must not end in this state.
        EXPECT_EQ(process->phase == VoiceProcessPhase::ResultReady && process->result_editable, c.handed_back);
        EXPECT_EQ(payload_of(f, "voice-input-starting"), nullptr);
        const nlohmann::json told = payload_of(f, "voice-input-error");
        // payload_of gives null when no error was sent, and value() is not allowed on null. The
        // fallback to an empty text lets one comparison cover the rows with a message and those
        // without.
        EXPECT_EQ(told.is_object() ? told.value("message", "") : "",
                  c.told_nothing_recorded ? std::string(shortcut::kNothingRecordedWhileResultWaits) : "");
        if (c.told_nothing_recorded) {
            // The message is addressed to the generation that shows the waiting result. No new
            // surface was opened for the refused edit, so another generation would reach nothing
            // the user can see.
            EXPECT_EQ(told.value("surfaceGeneration", ""), std::to_string(x.r.pending_surface));
        }
    }
}

// ---- a ready continuation of an agent's conversation

// The program's default polish shortcut (held, under the vibe_coding template) and a vibe-coding
// system action, held or tapped: the press that made the pages offer the continuation carries it
// out; any other press runs its own turn.
ShortcutAction default_action(const std::string& id) {
    // Searches the list the program itself builds, so the test follows a change of the default
    // steps. An unknown id marks the test as failed and returns an empty action; the caller goes
    // on with it, and the later expectations will fail too.
    for (auto& action : shortcut::default_shortcut_actions("Ctrl+Shift+Space", kLong, "Ctrl+Shift+P", "vibe_coding"))
        if (action.id == id) return action;
    ADD_FAILURE() << "no default action " << id;
    return {};
}

TEST(Continuation, AVibeCodingPressOfEitherModeTakesAReadyContinuationOver) {
    shortcut::SystemVoiceAction vibe;
    vibe.scenario = shortcut::SystemVoiceActionScenario::vibe_coding;
    ShortcutAction tapped_default = default_action("polish-template-vibe_coding");
    // Only the mode changes; id, template and steps stay those of the default. The row with this
    // action therefore shows that the claim does not depend on the press being held.
    tapped_default.activation_mode = kShort;
    // No session binding is set on the terminals in this test, so a claimed continuation cannot
    // open its session. The pages hear that it is being prepared and then that it is unavailable.
    const std::vector<std::string> failed_unavailable = {"completion-continuation-state preparing -",
                                                         "completion-continuation-state failed unavailable"};
    struct Case {
        std::string name;
        ShortcutAction action;
        bool ready;
        std::vector<std::string> store_calls;
        std::vector<std::string> events;
        std::optional<std::string> polish_started;  // the template of the ordinary turn it ran
    };
    const Case cases[] = {
        {"the default polish shortcut, held",
         default_action("polish-template-vibe_coding"),
         true,
         {"claim", "consume k-1"},
         failed_unavailable,
         std::nullopt},
        {"the default polish shortcut, tapped",
         tapped_default,
         true,
         {"claim", "consume k-1"},
         failed_unavailable,
         std::nullopt},
        {"a tapped vibe-coding system action",
         action_with("vibe", kShort, {{vibe}}),
         true,
         {"claim", "consume k-1"},
         failed_unavailable,
         std::nullopt},
        {"nothing ready runs the ordinary turn",
         action_with("vibe", kLong, {{vibe}}),
         false,
         {"claim"},
         {},
         "vibe_coding"},
        {"the default voice shortcut never claims", default_action("voice-input"), true, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoadsFixture x;
        auto& f = x.f;
        if (c.ready) x.r.continuations->ready = ReadyContinuation{"k-1", "7", "codex", "s-9"};
        const auto& a = c.action;
        f.press(a, 0ms);
        // A tap is completed straight away, while a hold must last until the checks are done and
        // is released at the end of the loop. Releasing both here would cut the hold short before
        // it is recognised.
        if (a.activation_mode == kShort) f.release(a, 60ms);
        f.time.advance_to(450ms);
        EXPECT_EQ(x.r.continuations->calls, c.store_calls);
        EXPECT_EQ(x.r.app_events, c.events);
        if (c.polish_started) {
            ASSERT_FALSE(f.voice->starts.empty());
            EXPECT_EQ(f.voice->starts[0].polish_template_id, c.polish_started);
        } else if (!c.store_calls.empty()) {
            // Reached when a claim was made and no ordinary turn was expected. The press was spent
            // on the continuation, so falling back to a recording after the failure would be
            // wrong: the user's words would go to a different place than the panel offered.
            EXPECT_TRUE(f.voice->starts.empty());
            EXPECT_FALSE(f.process->snapshot()) << "the failed continuation gave its gate back";
        }
        if (a.activation_mode == kLong) f.release(a, 1000ms);
    }
}

// While the agent panel offers to answer its session by voice, the session's terminal integration
// may be switched off: the press records nothing, the panel is told to offer the settings, and the
// user is told at once on the floater why nothing was recorded.
TEST(Continuation, APressWhoseSessionNeedsItsIntegrationSetUpRecordsNothingAndSaysWhy) {
    RoadsFixture x;
    auto& f = x.f;
    quor::core::TerminalContext context;
    context.wezterm_pane_id = "4";
    x.r.terminals->binding = delivery::SessionBinding{context};
    // The session lives in a WezTerm pane but only tmux is enabled, and that makes the outcome
    // setup_required and not unavailable. Adding the pane's own terminal to this list would take
    // the test down another road.
    x.r.terminals->enabled_surfaces = {"tmux"};
    x.r.continuations->ready = ReadyContinuation{"k-1", "7", "codex", "s-9"};
    const ShortcutAction a = default_action("polish-template-vibe_coding");
    f.press(a, 0ms);
    f.time.advance_to(450ms);
    // The claim is consumed although nothing was recorded, so the same continuation is not offered
    // again to the next press. The release call of the store is not used here.
    EXPECT_EQ(x.r.continuations->calls, (std::vector<std::string>{"claim", "consume k-1"}));
    EXPECT_EQ(x.r.app_events, (std::vector<std::string>{"completion-continuation-state preparing -",
                                                        "completion-continuation-state failed setup_required"}));
    EXPECT_EQ(f.failures, std::vector<std::string>{"polish-template-vibe_coding: Nothing was recorded: this agent's "
                                                   "terminal integration needs setting up (WezTerm)"});
    EXPECT_TRUE(f.voice->starts.empty());
    f.release(a, 1000ms);
}

// The session a ready continuation opened is a tmux pane (so "ready" comes), but the polish turn
// that answers it cannot start. The pages hear, after whatever the user was told, that the
// continuation went nowhere: the next turn of any shortcut is not tied to that agent.
TEST(Continuation, AStartThatEndsBeforeItsTurnAfterReadyTellsThePagesTheContinuationFailed) {
    const std::vector<std::string> opened = {"completion-continuation-state preparing -",
                                             "completion-continuation-state ready ready_for_voice"};
    const std::string failed = "completion-continuation-state failed cancelled";
    const std::string error = "voice-input-error ";
    struct Case {
        std::string name;
        std::optional<std::string> polish_unready;
        std::optional<std::string> engine_unready;
        bool held = true;
        std::vector<std::string> told;  // between "ready" and the failed state
    };
    const Case cases[] = {
        {"signed out",
         "Failed: 请先登录后再使用语音输入",
         std::nullopt,
         true,
         {error + std::string(kSignInRequiredMessage)}},
        {"the polish model not ready",
         "Active LLM provider API key is not set",
         std::nullopt,
         true,
         {error + std::string(kPolishLlmUnreadyMessage)}},
        {"the speech engine not ready",
         std::nullopt,
         "Voice engine is starting",
         true,
         {error + "Voice engine is starting"}},
        {"the shortcut released at entry", std::nullopt, std::nullopt, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoadsFixture x;
        auto& f = x.f;
        quor::core::TerminalContext context;
        context.tmux_pane = "%1";
        // Both the binding and the target are needed: the binding says where the session runs, and
        // the target proves that the pane can take text. Without the target the session would not
        // get as far as "ready".
        x.r.terminals->target = std::optional<delivery::TerminalTarget>(tmux_target("%1"));
        x.r.terminals->binding = delivery::SessionBinding{context};
        x.r.continuations->ready = ReadyContinuation{"k-1", "7", "claude-code", "s-9"};
        x.r.polish_unready = c.polish_unready;
        f.voice->unready = c.engine_unready;
        const ShortcutAction a = default_action("polish-template-vibe_coding");
        x.r.let_go_when_ready = !c.held;
        f.press(a, 0ms);
        f.time.advance_to(450ms);
        // Picks up what was sent after the last app event. If the error came after the failed
        // state, it would show up here behind it and the order below would not match.
        x.r.take_surface_events();
        // The whole conversation as the pages should hear it. For the signed-out row that is
        // preparing, ready, the sign-in error, failed; for the released shortcut nothing is told
        // in between, as the user ended it himself.
        std::vector<std::string> expected = opened;
        expected.insert(expected.end(), c.told.begin(), c.told.end());
        expected.push_back(failed);
        std::vector<std::string> heard;
        for (const auto& e : x.r.page_events)
            if (e.starts_with("completion-continuation-state") || e.starts_with("voice-input-")) heard.push_back(e);
        EXPECT_EQ(heard, expected);
        EXPECT_EQ(x.r.continuations->calls, (std::vector<std::string>{"claim", "consume k-1"}));
        EXPECT_TRUE(f.voice->starts.empty());
        // Gives the question of the trigger back to the gesture runtime before the real release is
        // played. A forced value would otherwise still answer for the key.
        x.r.held.reset();
        f.release(a, 1000ms);
    }
}

// ---- a voice start aimed at an agent's exact session

TEST(AgentSessionTarget, AReadySessionIsWhereThePolishedTextGoesAndAnUnprovenOneFails) {
    struct Case {
        std::string name;
        bool tmux;  // else a WezTerm pane, which this desktop cannot prove ready
        std::vector<std::string> failures;
        bool started;
    };
    for (const Case& c : {Case{"tmux pane", true, {}, true},
                          Case{"WezTerm pane",
                               false,
                               {"polish: Exact Agent session opened without a verified delivery target"},
                               false}}) {
        SCOPED_TRACE(c.name);
        RoadsFixture x;
        auto& f = x.f;
        quor::core::TerminalContext context;
        if (c.tmux) {
            context.tmux_pane = "%1";
            // This one line separates the rows: the tmux pane is given a proven target, the
            // WezTerm pane has only its binding. The second is still activated, which the end of
            // the loop checks, and the failure comes after that because there is no verified place
            // for the text.
            x.r.terminals->target = std::optional<delivery::TerminalTarget>(tmux_target("%1"));
        } else {
            context.wezterm_pane_id = "4";
        }
        x.r.terminals->binding = delivery::SessionBinding{context};
        shortcut::VoiceInput step;
        step.template_id = "casual";
        step.activation_target.value = shortcut::AgentConversation{"claude", "s-1"};
        const auto a = action_with("polish", kLong, {{step}});
        f.press(a, 0ms);
        f.time.advance_to(450ms);
        EXPECT_EQ(f.failures, c.failures);
        EXPECT_EQ(!f.voice->starts.empty(), c.started);
        // The session fixed the target: nothing was read from the focus.
        EXPECT_EQ(std::count(f.voice->calls.begin(), f.voice->calls.end(), "capture focused"), 0);
        if (c.started) {
            // The prepared lease takes the session's route with the profile of what the route
            // reaches (a pane: no application), never the profile of the start's own focus.
            ASSERT_EQ(f.voice->handed_leases.size(), 1u);
            // The lease must carry the session's route and a profile resolved without an
            // application. The profile resolver of Roads names the profile after the application
            // it was asked for, so any other id would mean that the focus at the start had leaked
            // into the delivery.
            const auto& lease = f.voice->handed_leases[0];
            ASSERT_TRUE(lease);
            EXPECT_TRUE(lease->session_route.has_value());
            ASSERT_TRUE(lease->profile);
            EXPECT_EQ(lease->profile->id, "no application");
        }
        if (c.tmux) {
            ASSERT_EQ(x.r.terminals->activated.size(), 1u);
            EXPECT_EQ(x.r.terminals->activated[0].tmux_pane, std::optional<std::string>("%1"));
        } else {
            EXPECT_EQ(x.r.terminals->wezterm_activations,
                      (std::vector<std::pair<std::string, std::optional<std::string>>>{{"4", std::nullopt}}));
        }
        f.release(a, 1000ms);
    }
}

// A turn aimed at the focused input speaks through the floater, a plain dictation as a polish
// turn, and its start captures the focus itself.
TEST(AgentSessionTarget, TheFocusedInputIsReachedThroughTheFloater) {
    struct Case {
        std::string name;
        std::optional<std::string> template_id;
    };
    for (const Case& c : {Case{"plain dictation", std::nullopt}, Case{"polish", "casual"}}) {
        SCOPED_TRACE(c.name);
        LogCapture logs(log::Level::info);
        RoadsFixture x;
        auto& f = x.f;
        shortcut::VoiceInput step;
        step.template_id = c.template_id;
        const auto a = action_with("dictate", kLong, {{step}});
        f.press(a, 0ms);
        f.time.advance_to(450ms);
        ASSERT_EQ(f.voice->starts.size(), 1u);
        EXPECT_EQ(f.voice->starts[0].source_window, "floater");
        // Exactly one capture, made by the start itself. The session test above expects none, and
        // the pair shows that the focus is read when, and only when, it is the target.
        EXPECT_EQ(std::count(f.voice->calls.begin(), f.voice->calls.end(), "capture focused"), 1);
        // The typing flag and the dispatch line belong to the plain dictation. The polish turn of
        // the other row goes through confirmation and, as the first polish test shows, is started
        // without should_type.
        if (!c.template_id) {
            EXPECT_TRUE(f.voice->starts[0].should_type);
            EXPECT_FALSE(logs.starting_with("[Dorvik] Shortcut action dispatching to voice target: action_id=dictate "
                                            "target_id=floater window=floater source_window=floater")
                             .empty());
        }
        f.release(a, 1000ms);
    }
}

// ---- workflows and their preparatory steps

shortcut::ShortcutWorkflowStep wake(std::string name, std::uint64_t timeout_ms,
                                    std::optional<std::uint64_t> wait = {}) {
    // The fields are the application, the limit of the step, an optional pause after it and an
    // empty rest. The pause has its own upper limit, separate from the timeout given here.
    return {shortcut::WakeApp{app(std::move(name)), timeout_ms, wait, {}}};
}
shortcut::ShortcutWorkflowStep verify(std::string name, std::uint64_t timeout_ms) {
    return {shortcut::VerifyFrontmost{app(std::move(name)), {"main"}, timeout_ms, {}}};
}
shortcut::ShortcutWorkflowStep hotkey(std::string chord) {
    shortcut::SendSystemHotkey h;
    h.shortcut = std::move(chord);
    return {h};
}

// Three jobs, three bounds: the wake activates and checks in one job of 5000 ms, and the rechecks
// before the hotkey and before the delivery get 1500 ms each. The recheck asks the desktop with
// limit=1, so it looks at the front application and hardly waits for it to arrive.
TEST(Workflow, AWokenAppIsCheckedAgainBeforeItsHotkeyAndThePolishTakesTheFrontmostApp) {
    RoadsFixture x;
    auto& f = x.f;
    const auto a = action_with("flow", kShort, {wake("xterm", 5000), hotkey("Ctrl+L"), polish_step("casual")});
    f.press(a, 0ms);
    f.release(a, 60ms);
    f.time.advance_to(2000ms);
    // Checked again before the hotkey and again before the delivery, which acts on the focus.
    EXPECT_EQ(x.r.desktop->calls,
              (std::vector<std::string>{"activate xterm", "verify xterm limit=1500", "verify xterm limit=1",
                                        "hotkey Ctrl+L", "verify xterm limit=1"}));
    EXPECT_EQ(x.r.bounds, (std::vector<std::chrono::milliseconds>{5000ms, 1500ms, 1500ms}));
    ASSERT_EQ(x.r.hotkeys.size(), 1u);
    EXPECT_TRUE(x.r.hotkeys[0].wait_for_trigger_release) << "a short-press workflow waits for the release";
    ASSERT_EQ(f.voice->starts.size(), 1u);
    EXPECT_NE(std::find(f.voice->calls.begin(), f.voice->calls.end(), "capture frontmost"), f.voice->calls.end());
}

TEST(Workflow, AnAppThatLeftTheFrontBeforeTheDeliveryFailsTheWorkflow) {
    RoadsFixture x;
    auto& f = x.f;
    // The wake's own check is the first, the recheck before the hotkey is the second, and the
    // third, before the key is sent, fails. That is why one hotkey went out and no key did.
    x.r.desktop->verify_fails_from = 2;  // the wake's check and the hotkey's pass
    const auto a = action_with("flow", kShort, {wake("xterm", 5000), hotkey("Ctrl+L"), {shortcut::SendKey{"End"}}});
    f.press(a, 0ms);
    f.release(a, 60ms);
    f.time.advance_to(2000ms);
    EXPECT_EQ(x.r.hotkeys.size(), 1u);
    EXPECT_TRUE(x.r.keys.empty()) << "the key would have gone to whatever took the focus";
    EXPECT_EQ(f.failures, std::vector<std::string>{"flow: Frontmost app mismatch: expected xterm, got zenity"});
    EXPECT_FALSE(f.process->snapshot());
}

TEST(Workflow, ATimedOutWakeFailsTheWorkflowAndItsLateActivationRaisesNothing) {
    LogCapture logs(log::Level::info);
    RoadsFixture x;
    auto& f = x.f;
    // Longer than the 5000 ms of the wake, so the bound answers and the job then runs marked as
    // expired. Its activation fails at once, and the check that would follow in the same job is
    // not made; the log holds a single entry.
    x.r.job_takes = 9000ms;
    const auto a = action_with("flow", kShort, {wake("slow", 5000), hotkey("Ctrl+L"), polish_step("casual")});
    f.press(a, 0ms);
    f.release(a, 60ms);
    f.time.advance_to(20000ms);
    EXPECT_EQ(x.r.desktop->activations, 0) << "the late job saw its step expired and activated nothing";
    EXPECT_EQ(x.r.desktop->calls, std::vector<std::string>{"activate slow expired"});
    EXPECT_TRUE(x.r.hotkeys.empty()) << "no later step runs";
    EXPECT_TRUE(f.voice->starts.empty());
    EXPECT_EQ(f.failures, std::vector<std::string>{"flow: Wake app timed out"});
    EXPECT_FALSE(
        logs.starting_with("[Dorvik] Shortcut workflow failed: action_id=flow error=Wake app timed out").empty());
    EXPECT_FALSE(f.process->snapshot()) << "the failure not shown gave the gate back";
}

TEST(Workflow, EachStepKeepsItsOwnLimits) {
    struct Case {
        std::string name;
        shortcut::ShortcutWorkflowStep step;
        std::optional<shortcut::VoiceShortcutActivationMode> mode;
        std::optional<std::string> error;
        std::vector<std::string> calls;
        std::vector<std::chrono::milliseconds> bounds;
    };
    shortcut::SendSystemHotkey no_wait;
    no_wait.shortcut = "F5";
    no_wait.wait_for_trigger_release = false;
    // Rows worth tracing: a wait of 30000 ms is allowed and 30001 is refused before any sleep. A
    // wake of 300 ms checks for 300 ms, while one of 5000 ms checks for 1500, the smaller of the
    // two values. A check of 1500 ms gets a job bound of 2000. The wake with a 40000 ms pause has
    // already activated its application when the pause is refused.
    const Case cases[] = {
        {"wait at the limit", {shortcut::Wait{30000}}, kShort, std::nullopt, {}, {}},
        {"wait past the limit", {shortcut::Wait{30001}}, kShort, "wait step must be 30000ms or less", {}, {}},
        {"wake then a wait past the limit",
         wake("xterm", 5000, 40000),
         kShort,
         "wait step must be 30000ms or less",
         {"activate xterm", "verify xterm limit=1500"},
         {5000ms}},
        {"a short wake checks within its own limit",
         wake("xterm", 300),
         kShort,
         std::nullopt,
         {"activate xterm", "verify xterm limit=300"},
         {300ms}},
        {"verify gets 500 ms more outside",
         verify("xterm", 1500),
         kShort,
         std::nullopt,
         {"verify xterm limit=1500 keywords=main"},
         {2000ms}},
        {"a hotkey in a long press sends at once", hotkey("F5"), kLong, std::nullopt, {"hotkey F5 nowait"}, {}},
        {"a hotkey in a short press waits", hotkey("F5"), kShort, std::nullopt, {"hotkey F5 wait"}, {}},
        {"a keyflow's hotkey waits", hotkey("F5"), std::nullopt, std::nullopt, {"hotkey F5 wait"}, {}},
        {"a hotkey that never waits", {no_wait}, kShort, std::nullopt, {"hotkey F5 nowait"}, {}},
        {"a delivery step does nothing", {shortcut::Screenshot{}}, kShort, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoadsFixture x;
        // Built here and not taken from Roads: this job runner answers immediately with the mark
        // unset, so virtual time moves only through the steps' own waits, and the hotkey sink
        // writes the release option into the log.
        auto pre = std::make_shared<PreActions>(PreActions::Parts{
            .desktop = x.r.desktop,
            .within = [&x](BlockingStepJob job, std::chrono::milliseconds limit,
                           StepStop) -> asio::awaitable<std::optional<Result<void>>> {
                x.r.bounds.push_back(limit);
                std::atomic<bool> expired{false};
                co_return job(expired);
            },
            .sleep = [&x](std::chrono::milliseconds d) { return VirtualTime::sleep(&x.f.time, d); },
            .send_hotkey = [&x](shortcut::SystemHotkeyRequest r) -> asio::awaitable<Result<void>> {
                x.r.desktop->calls.push_back("hotkey " + r.shortcut +
                                             (r.wait_for_trigger_release ? " wait" : " nowait"));
                co_return Result<void>{};
            },
        });
        // The outer optional tells whether the step finished at all, the inner one holds its
        // error. A step still waiting when the clock stops leaves the outer one empty, which must
        // not be read as a success.
        std::optional<std::optional<std::string>> outcome;
        // A named lambda: its captures must outlive the coroutine it starts.
        auto body = [&]() -> asio::awaitable<void> { outcome = co_await pre->run_workflow_pre_action(c.step, c.mode); };
        x.f.spawn(body());
        // Twice the longest wait that is allowed, so the row at the 30000 ms limit has finished by
        // the time the outcome is read.
        x.f.time.advance_to(60000ms);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, c.error);
        EXPECT_EQ(x.r.desktop->calls, c.calls);
        EXPECT_EQ(x.r.bounds, c.bounds);
    }
}

TEST(Workflow, AKeyflowStepRunsThroughTheKeyflowsAndNeverAsAPreAction) {
    RoadsFixture x;
    std::optional<std::optional<std::string>> refused;
    // Every part is left empty, so the refusal has to come before any of them is used. A keyflow
    // must not start another one from inside its own preparation; the second half shows the road
    // on which a workflow may run one.
    PreActions bare({});
    const shortcut::ShortcutWorkflowStep inner{shortcut::RunKeyflow{"inner", {}}};
    auto body = [&]() -> asio::awaitable<void> { refused = co_await bare.run_keyflow_pre_action(inner); };
    x.f.spawn(body());
    x.f.time.run_ready();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, std::optional<std::string>(std::string(kKeyflowPreflightRefused)));

    auto& f = x.f;
    const auto a = action_with("flow", kLong, {{shortcut::RunKeyflow{"prep", {}}}, polish_step("casual")});
    f.press(a, 0ms);
    f.time.advance_to(450ms);
    EXPECT_EQ(x.r.keyflows, std::vector<std::string>{"prep held"});
    EXPECT_EQ(f.voice->starts.size(), 1u);
}

// A start given up while its workflow prepares stops the keyflow the preparation runs, on either
// road: the hold let go of before the turn records, or a cancel (Escape) while it prepares.
TEST(Workflow, AStartGivenUpWhileItPreparesStopsThePreparatoryKeyflow) {
    for (const bool by_release : {true, false}) {
        SCOPED_TRACE(by_release ? "hold let go of" : "cancelled");
        RoadsFixture x;
        auto& f = x.f;
        // Required by the stoppable keyflow, which sleeps on this pointer between its looks at the
        // stop.
        x.r.time = &f.time;
        x.r.keyflow_runs_until_stopped = true;
        const auto a = action_with("flow", kLong, {{shortcut::RunKeyflow{"prep", {}}}, polish_step("casual")});
        f.press(a, 0ms);
        f.time.advance_to(450ms);
        f.time.run_ready();
        ASSERT_EQ(x.r.keyflows, std::vector<std::string>{"prep running"});
        if (by_release) {
            f.release(a, 600ms);
        } else {
            f.routing->handle_temporary_shortcut_press(shortcut::TemporaryShortcutKey::Cancel);
            f.time.run_ready();
        }
        // The keyflow looks at its stop every 50 ms, so after a stop at 600 ms, or a cancel at 450
        // ms, it has noticed by 700 ms. A shorter step here could end the test with the run still
        // between two looks.
        f.time.advance_to(700ms);
        f.time.run_ready();
        EXPECT_EQ(x.r.keyflows, (std::vector<std::string>{"prep running", "prep stopped"}));
        EXPECT_TRUE(f.voice->starts.empty()) << "the given-up start records nothing";
    }
}

TEST(Workflow, KeysKeyflowsAndActivationsFinishByThemselvesAndFreeTheirTurn) {
    struct Case {
        std::string name;
        shortcut::ShortcutWorkflowStep step;
        std::optional<std::string> keyflow_error;
        std::vector<std::string> failures;
    };
    shortcut::Activate focused;
    shortcut::Activate sessionless;
    // The provider is known but no session is named. A voice turn could still use such a target,
    // as the provider test below shows, but an activation has nothing else to do and is refused.
    sessionless.activation_target.value = shortcut::AgentConversation{"codex", std::nullopt};
    const Case cases[] = {
        {"ordinary key", {shortcut::SendKey{"Ctrl+S"}}, std::nullopt, {}},
        {"keyflow", {shortcut::Keyflow{"k"}}, std::nullopt, {}},
        {"failing keyflow", {shortcut::Keyflow{"k"}}, "step 2 failed", {"a: step 2 failed"}},
        {"activation of the focused input", {focused}, std::nullopt, {}},
        {"activation without a session",
         {sessionless},
         std::nullopt,
         {"a: Standalone activation requires an exact Agent session: provider=codex"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoadsFixture x;
        auto& f = x.f;
        x.r.keyflow_error = c.keyflow_error;
        const auto a = action_with("a", kShort, {c.step});
        f.press(a, 0ms);
        f.release(a, 60ms);
        f.time.advance_to(5000ms);
        EXPECT_EQ(f.failures, c.failures);
        EXPECT_FALSE(f.process->snapshot());
        // Checked for the failing rows as well. A missing release would leave the shortcuts
        // blocked, and a second one would mean that two places think they own the end of the turn.
        EXPECT_EQ(f.voice->effective_releases, 1) << "exactly one release frees the turn";
        EXPECT_TRUE(f.voice->starts.empty());
    }
    // A separate run for the request itself, since the table looks at how the turn ends. A tapped
    // action may still have its modifiers down when the key is due, so the request waits for the
    // release before sending.
    RoadsFixture x;
    const auto a = action_with("a", kShort, {{shortcut::SendKey{"Ctrl+S"}}});
    x.f.press(a, 0ms);
    x.f.release(a, 60ms);
    ASSERT_EQ(x.r.keys.size(), 1u);
    EXPECT_EQ(x.r.keys[0].shortcut, "Ctrl+S");
    EXPECT_TRUE(x.r.keys[0].wait_for_trigger_release);
    EXPECT_EQ(x.r.keys[0].debounce_ms, 40u);
    EXPECT_EQ(x.r.keys[0].timeout_ms, 3000u);
}

TEST(Workflow, AnAgentConversationTargetResolvesOnlyForAKnownProvider) {
    struct Case {
        std::string provider;
        std::optional<std::string> lease_target;
        std::string error;
    };
    // The provider is trimmed before it is compared: " claude " becomes "claude-code" in the
    // lease. The error keeps the text as it was given, so " gemini" appears after two spaces, one
    // from the message and one from the input.
    for (const Case& c : {Case{" claude ", "claude-code", ""}, Case{"codex", "codex", ""},
                          Case{" gemini", std::nullopt, "Unsupported Agent Desktop conversation provider:  gemini"}}) {
        SCOPED_TRACE(c.provider);
        RoadsFixture x;
        shortcut::ShortcutActivationTarget target;
        target.value = shortcut::AgentConversation{c.provider, std::nullopt};
        std::optional<OtherFlowRoads::Resolution> resolved;
        auto body = [&]() -> asio::awaitable<void> {
            resolved = co_await x.r.roads->resolve_activation_target(target, DeliveryGate{}, "a", kShort,
                                                                     shortcut::ShortcutStartTrigger::ConfiguredGesture);
        };
        x.f.spawn(body());
        x.f.time.run_ready();
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->error, c.error);
        if (c.lease_target) {
            ASSERT_TRUE(resolved->prepared_lease);
            EXPECT_EQ(resolved->prepared_lease->agent_conversation_target, c.lease_target);
            EXPECT_EQ(resolved->target.id, "floater");
        } else {
            EXPECT_EQ(resolved->kind, OtherFlowRoads::Resolution::Kind::Failed);
        }
    }
}

// The bound of a blocking step on a real pool: the bound answers first, and the job that runs on
// finds itself expired before it would act.
TEST(Workflow, ABlockingStepPastItsBoundRunsOnMarkedExpired) {
    asio::io_context io;
    // The job blocks its thread until the test lets it go, so it needs a thread other than the one
    // that runs io. On a shared thread the timer of the bound could not fire.
    asio::thread_pool pool(1);
    std::promise<bool> seen;
    auto job_entered = std::make_shared<std::promise<void>>();
    auto may_go = std::make_shared<std::promise<void>>();
    std::shared_future<void> go = may_go->get_future().share();
    BlockingStepJob job = [&seen, job_entered, go](const std::atomic<bool>& expired) -> Result<void> {
        job_entered->set_value();
        go.wait();
        seen.set_value(expired.load());
        return {};
    };
    auto done = asio::co_spawn(
        io, run_blocking_step_within(io.get_executor(), pool.get_executor(), std::move(job), 20ms), asio::use_future);
    // Returns while the job is still blocked in the pool, because the coroutine ends on the 20 ms
    // bound. may_go is set only afterwards; setting it earlier would let the job finish in time
    // and the test would prove nothing.
    io.run();
    EXPECT_FALSE(done.get()) << "the bound answered first";
    may_go->set_value();
    EXPECT_TRUE(seen.get_future().get());
    // Waits until the job has left the pool thread, since it writes to a promise that lives on
    // this stack. It has to come after may_go is set, or the join would wait for a job that cannot
    // end.
    pool.join();

    asio::io_context io2;
    BlockingStepJob quick = [](const std::atomic<bool>&) -> Result<void> { return fail("not installed"); };
    // The job fails within its bound, and its own error must come back as a filled optional,
    // different from the empty one of a timeout. run() returns when no work is left, so a timer
    // left pending would also hold the test for the full 60 seconds.
    auto answered = asio::co_spawn(
        io2, run_blocking_step_within(io2.get_executor(), io2.get_executor(), std::move(quick), 60s), asio::use_future);
    io2.run();
    auto outcome = answered.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error().message(), "not installed");
}

// A wake whose bound passes before its job runs: the step fails and ends, and its pre-actions
// go, while the job is still to run. The job still finds its application and its desktop, and
// when it is dropped nothing of the step is left holding the desktop.
TEST(Workflow, AWakeJobThatOutlivesItsStepStillFindsItsDesktopAndLetsGoOfIt) {
    RoadsFixture x;
    std::optional<BlockingStepJob> late_job;
    auto desktop = std::make_shared<FakeWorkflowDesktop>();
    // Watches the desktop without keeping it alive, so the test can see who still owns it once its
    // own pointers are gone.
    const std::weak_ptr<FakeWorkflowDesktop> watched = desktop;
    auto pre = std::make_shared<PreActions>(PreActions::Parts{
        .desktop = desktop,
        .within = [&late_job](BlockingStepJob job, std::chrono::milliseconds,
                              StepStop) -> asio::awaitable<std::optional<Result<void>>> {
            // Keeping the job is what separates the two lifetimes: the step gets its timeout,
            // while the job, with everything it captured, stays here until the test runs it. Sleep
            // and hotkey parts are not needed, as the step ends at the timeout.
            late_job.emplace(std::move(job));  // not run yet: the bound answers first
            co_return std::nullopt;
        },
    });
    std::optional<std::optional<std::string>> outcome;
    auto body = [&]() -> asio::awaitable<void> {
        outcome = co_await pre->run_workflow_pre_action(wake("slow", 5000), kLong);
    };
    x.f.spawn(body());
    x.f.time.run_ready();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::optional<std::string>("Wake app timed out"));
    // The pre-actions and the test's own pointer both go, so from here on the job alone can keep
    // the desktop. If it held a plain pointer to either, the desktop would already be gone and the
    // call below would touch freed memory.
    pre.reset();
    desktop.reset();
    ASSERT_FALSE(watched.expired()) << "the job keeps the desktop it calls";
    ASSERT_TRUE(late_job);

    // Marked by hand, as the runner would have done when the bound passed. The call then shows
    // that the captured identity is still intact, because the recorded name is "slow".
    const std::atomic<bool> expired{true};
    const Result<void> ran = (*late_job)(expired);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "activation abandoned: its step timed out");
    EXPECT_EQ(watched.lock()->calls, std::vector<std::string>{"activate slow expired"});
    // Dropping the job must drop the desktop with it. If the watch were still alive after this,
    // something of the finished step, such as a stored coroutine or a cycle of shared pointers,
    // would be keeping the desktop.
    late_job.reset();
    EXPECT_TRUE(watched.expired()) << "the job was the last holder of the step's state";
}

}  // namespace
}  // namespace orvane::shortcut_flows
