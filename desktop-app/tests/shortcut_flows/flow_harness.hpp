/*
 * Key events enter through the fixture's press and release, which move the virtual clock, route
 * the event and run handlers until none is ready. The flows they set off call into the fake voice
 * road and the fake other roads, which log what was asked and answer from fields the test can set.
 * The clock, its io_context and the voice process are shared by all the parts, so a gate released
 * by the fake changes the same process that gesture decisions are asked of. Nothing moves between
 * calls: a test drives with press, release, open or the clock, then reads the logs.
 */
#pragma once

// The flows over an in-memory voice core and delivery state, for the tests and the benchmark:
// each step of the voice road can be held open until the test opens it; releases of a gate end the
// voice process of its generation (as the registry's release does) and are counted when they
// freed something; the routing, gesture runtime, voice process and flows are the real ones.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <set>

#include "../shortcut/virtual_time.hpp"
#include "../shortcut/flows_doubles.hpp"
#include "delivery/delivery_state.hpp"
#include "shortcut_flows/flow_runner.hpp"
#include "shortcut_flows/voice_process_runtime.hpp"
#include "shortcut_flows/voice_road.hpp"
#include "../shortcut/voice_seams_doubles.hpp"

namespace orvane::shortcut_flows::testing {

using delivery::DeliveryGate;
using shortcut::testing::VirtualTime;
using namespace std::chrono_literals;

// Answers such as retry, unready, start_error and text are read once a step is past its hold, so a
// test can change them while the flow is parked. With start_session held, setting start_error and
// then opening the step makes that same start fail.
class FakeVoiceRoad final : public VoiceRoad {
public:
    FakeVoiceRoad(VirtualTime& time, std::shared_ptr<VoiceProcessRuntime> process)
        : time_(time), process_(std::move(process)) {}

    // ---- script
    std::set<std::string> held;
    std::optional<std::string> unready;
    RetryClear retry = RetryClear::None;
    std::string text = "hello";
    // The transcript before polishing; empty answers the text itself.
    std::optional<std::string> recognized;
    std::optional<std::string> start_error;
    // The agent conversation the stopped session's lease is bound for, if any.
    std::optional<std::string> agent_conversation_target;
    // Holds the requests of starts that succeeded; one that failed through start_error is not
    // added.
    std::vector<VoiceStartRequest> starts;
    // ---- read back
    std::vector<std::string> calls;
    std::vector<std::string> delivered;
    // "<original> -> <text> (<template>)" of each result kept for confirmation.
    std::vector<std::string> staged;
    // Counts releases that ended a voice process, whereas calls gets a "release gate" entry for
    // each one. Two releases of the same gate log two entries but can raise this by one only,
    // unless that generation was made active again in between.
    int effective_releases = 0;
    int affix_clears = 0;
    bool recording = false;
    std::vector<std::uint64_t> floaters_shown;

    // The order matters: the name leaves held before the handlers run, so a flow that comes back
    // to the same step during this call isn't parked again. The loop is run here, so the test can
    // check the result at once without moving the clock.
    void open(const std::string& step) {
        held.erase(step);
        if (auto it = waiting_.find(step); it != waiting_.end()) {
            it->second->cancel();
            waiting_.erase(it);
        }
        time_.run_ready();
    }
    // True only while a coroutine is parked at the step; a name that is in held but hasn't been
    // reached gives false.
    bool waiting_at(const std::string& step) const { return waiting_.contains(step); }

    asio::awaitable<RetryClear> clear_terminal_voice_session_for_retry(DeliveryGate, std::string) override {
        co_await step("retry_clear");
        co_return retry;
    }
    asio::awaitable<std::optional<std::string>> voice_engine_unready_message() override {
        co_await step("engine_check");
        co_return unready;
    }
    asio::awaitable<bool> voice_session_recording() override { co_return recording; }
    // Doesn't go through step, so it can't be held and leaves no entry in calls. The surface of an
    // ended session stays in session_surface_, which is why recording is checked first.
    asio::awaitable<std::optional<std::uint64_t>> recording_surface_generation() override {
        if (!recording) co_return std::nullopt;
        co_return session_surface_;
    }
    // How the polish stop's commit answers; by default the session runs no polish pipeline and
    // the stop ends it itself.
    PolishCommitResult commit_answer;
    // Logs the surface it was asked for, such as "commit 7" for surface 7, and leaves recording
    // untouched, so a stop that follows still finds the session.
    asio::awaitable<PolishCommitResult> commit_polish_capture(std::uint64_t surface_generation, std::string) override {
        calls.push_back("commit " + std::to_string(surface_generation));
        co_return commit_answer;
    }
    asio::awaitable<VoiceStartResult> start_voice_session(VoiceStartRequest request) override {
        co_await step("start_session");
        if (start_error) co_return VoiceStartResult{VoiceStartResult::Kind::Failed, *start_error};
        recording = true;
        starts.push_back(request);
        session_gate_ = request.gate;
        session_surface_ = request.surface_generation;
        co_return VoiceStartResult{};
    }
    asio::awaitable<VoiceStopResult> stop_voice_session(std::optional<std::uint64_t>, std::string) override {
        co_await step("stop_session");
        // Decided after the hold, so the order in which steps are opened settles a race between
        // stop and cancel. If a cancel finishes while the stop is parked, the stop finds recording
        // false and answers Cancelled, with no gate of the session in its result.
        if (!recording) co_return VoiceStopResult{VoiceStopResult::Kind::Cancelled, "Voice input operation cancelled"};
        recording = false;
        VoiceStopResult stopped;
        // The gate isn't released here; it travels with the result, and the delivery methods below
        // give it back. Releasing it here too would end the voice process before the delivery.
        stopped.gate = session_gate_;
        stopped.surface_generation = session_surface_;
        stopped.text = text;
        stopped.recognized_text = recognized.value_or(text);
        // Without a target the result's lease is left at its default, so a test has to set
        // agent_conversation_target to take a flow down that path.
        if (agent_conversation_target) {
            stopped.target_lease = std::make_shared<delivery::ActiveTargetLease>();
            stopped.target_lease->agent_conversation_target = agent_conversation_target;
        }
        co_return stopped;
    }
    asio::awaitable<VoiceCancelResult> cancel_voice_session(std::optional<std::uint64_t>, std::string) override {
        co_await step("cancel_session");
        // A second cancel, or one that comes after a stop, ends here and so doesn't release the
        // remembered gate again.
        if (!recording) co_return VoiceCancelResult{false, "Not recording", 0};
        recording = false;
        release_delivery_gate(session_gate_);  // a cancelled session gives back its own gate
        co_return VoiceCancelResult{true, "", session_surface_};
    }
    std::shared_ptr<delivery::ActiveTargetLease> capture_active_target_lease(bool force_frontmost) override {
        calls.push_back(force_frontmost ? "capture frontmost" : "capture focused");
        // No lease is ever captured, so the log entry is the only sign of which kind the flow
        // asked for.
        return nullptr;
    }
    // Every lease a turn's start handed to its Voice surface, prepared or captured.
    std::vector<std::shared_ptr<delivery::ActiveTargetLease>> handed_leases;
    std::optional<DeliveryGate> hand_target_lease_to_voice_surface(std::shared_ptr<delivery::ActiveTargetLease> lease,
                                                                   DeliveryGate gate) override {
        // A null lease is recorded too, so the size of the list is the number of hand-overs and
        // not of real leases.
        handed_leases.push_back(std::move(lease));
        // Raised before use, so the first gate handed back has revision 1 and the next 2. The gate
        // came in by value, and the caller sees the revision only in the returned copy.
        gate.lease_revision = ++lease_revision_;
        return gate;
    }
    void release_delivery_gate(const DeliveryGate& gate) override {
        calls.push_back("release gate");
        // The generation is tested first because a gate may carry none. The process then says
        // whether it was still active under that number, so a late release of an older gate isn't
        // counted.
        if (gate.voice_process_generation && process_->clear_active_voice_process(*gate.voice_process_generation)) {
            ++effective_releases;
        }
    }
    void clear_delivery_text_affixes() override { ++affix_clears; }
    asio::awaitable<VoiceDeliveryResult> deliver_voice_result(StoppedVoiceTurn turn,
                                                              shortcut::VoiceShortcutTarget) override {
        co_await step("deliver");
        delivered.push_back(turn.text);
        release_delivery_gate(turn.gate);  // the confirmation owns the gate once it delivered
        co_return VoiceDeliveryResult{};
    }
    // The floater's delivery: recorded apart, so a test sees which announcement the turn chose.
    asio::awaitable<VoiceDeliveryResult> deliver_floater_result(StoppedVoiceTurn turn) override {
        // Has a step name of its own, so holding "deliver" doesn't park this delivery. The text
        // goes to the same delivered list, and calls tells the two apart.
        co_await step("deliver to the floater");
        delivered.push_back(turn.text);
        release_delivery_gate(turn.gate);
        co_return VoiceDeliveryResult{};
    }
    // The pending result owns the gate; nothing is released here.
    delivery::StagingOutcome stage_voice_result(StoppedVoiceTurn turn, std::string original_text,
                                                std::string template_id) override {
        calls.push_back("stage");
        staged.push_back(original_text + " -> " + turn.text + " (" + template_id + ")");
        return delivery::StagingOutcome::Staged;
    }
    void show_floater_for_generation(std::uint64_t surface) override { floaters_shown.push_back(surface); }
    void post_keyboard_status_light_update(std::uint64_t) override {}
    // "open <action>" and "close <reason>", apart from the other calls.
    std::vector<std::string> microphone;
    void open_microphone_at_press(const std::string& action_id) override { microphone.push_back("open " + action_id); }
    void close_microphone_of_press(std::string_view reason) override {
        microphone.push_back("close " + std::string(reason));
    }

private:
    asio::awaitable<void> step(std::string name) {
        // Logged before the hold is looked at, so a parked step already shows in calls; the entry
        // means the step was reached, not that it finished.
        calls.push_back(name);
        if (!held.contains(name)) co_return;
        // This timer isn't among the clock's sleepers, so moving time forward doesn't wake it;
        // open has to cancel it. The local pointer keeps the timer alive after open has erased the
        // map entry.
        auto timer = std::make_shared<asio::steady_timer>(time_.io, std::chrono::steady_clock::time_point::max());
        waiting_[name] = timer;
        auto waited = timer->async_wait(asio::as_tuple(asio::use_awaitable));
        co_await std::move(waited);
    }

    VirtualTime& time_;
    std::shared_ptr<VoiceProcessRuntime> process_;
    std::map<std::string, std::shared_ptr<asio::steady_timer>> waiting_;
    DeliveryGate session_gate_;
    std::uint64_t session_surface_ = 0;
    std::uint64_t lease_revision_ = 0;
};

// The roads of other delivery kinds: a start that dies with an exception when asked to.
class FakeOtherRoads final : public OtherFlowRoads {
public:
    // The throw happens inside a coroutine, so it reaches whoever awaits the start, not the code
    // that only creates the awaitable.
    bool throw_on_start = false;
    std::vector<std::string> calls;
    // Built once for each object by a lambda that is called on the spot, starting from the default
    // target. Activation resolves to whatever this holds at that moment, so a test can edit it
    // before pressing a key.
    shortcut::VoiceShortcutTarget target = [] {
        auto t = shortcut::default_voice_shortcut_target();
        t.id = "page";
        t.source_window = "main";
        t.should_type = true;
        t.show_floater = true;
        return t;
    }();

    asio::awaitable<std::optional<std::string>> run_preparatory_step(shortcut::ShortcutWorkflowStep,
                                                                     shortcut::ShortcutAction) override {
        calls.push_back("step");
        co_return std::nullopt;
    }
    asio::awaitable<Resolution> resolve_activation_target(shortcut::ShortcutActivationTarget, DeliveryGate, std::string,
                                                          shortcut::VoiceShortcutActivationMode,
                                                          shortcut::ShortcutStartTrigger) override {
        co_return Resolution{Resolution::Kind::Resolved, target, ""};
    }
    asio::awaitable<void> start(shortcut::ShortcutAction action, shortcut::ShortcutActionTarget, DeliveryGate,
                                shortcut::ShortcutStartTrigger) override {
        // Logged before the throw, so a start that fails still leaves its entry.
        calls.push_back("start " + action.id);
        if (throw_on_start) throw std::runtime_error("keyflow runner crashed");
        co_return;
    }
    // This and the remaining methods finish at once and log nothing, so calls can't show whether
    // they ran.
    asio::awaitable<void> stop(std::optional<std::uint64_t>, std::optional<DeliveryGate>,
                               shortcut::ShortcutAction) override {
        co_return;
    }
    asio::awaitable<void> cancel(std::optional<std::uint64_t>, std::optional<DeliveryGate>,
                                 shortcut::ShortcutAction) override {
        co_return;
    }
    asio::awaitable<void> stop_polish(std::optional<std::uint64_t>, std::string) override { co_return; }
    asio::awaitable<void> start_result_editing(DeliveryGate, std::string) override { co_return; }
};

// Each action gets the same F9 key whatever its id, so actions made here differ only in id and
// activation mode unless the test changes more.
inline ShortcutAction voice_action(std::string id, shortcut::VoiceShortcutActivationMode mode) {
    ShortcutAction a;
    a.id = std::move(id);
    a.shortcut = "F9";
    a.activation_mode = mode;
    a.steps = {{shortcut::VoiceInput{}}};
    a.target = {shortcut::VoiceInput{}};
    return a;
}

constexpr auto kLong = shortcut::VoiceShortcutActivationMode::long_press;
constexpr auto kShort = shortcut::VoiceShortcutActivationMode::short_press;

// The real routing, gesture runtime, voice process and flows over the fakes, on a virtual clock.
struct Fixture {
    // Declared first, so it's built before and destroyed after the members that use it: the voice
    // road keeps a reference to it and its io_context, and the routing holds its executor.
    VirtualTime time;
    // The lambda reads the clock on each call, so the gesture runtime measures how long a key was
    // held in virtual time.
    std::shared_ptr<shortcut::GestureRuntime> gestures =
        std::make_shared<shortcut::GestureRuntime>([this] { return time.now; });
    std::shared_ptr<VoiceProcessRuntime> process = std::make_shared<VoiceProcessRuntime>(VoiceProcessRuntime::Options{
        .clock = [this] { return time.now; },
        .reset_gestures = [this] { gestures->reset_gesture_runtime(); },
        .select_voice_shortcut_target = nullptr,
    });
    // Gets the process built just above, so the members must stay in this order. It's the same
    // object the runner and the routing receive, which lets a release in the fake be seen by both.
    std::shared_ptr<FakeVoiceRoad> voice = std::make_shared<FakeVoiceRoad>(time, process);
    std::shared_ptr<shortcut::InMemoryVoiceSurface> surface = std::make_shared<shortcut::InMemoryVoiceSurface>();
    std::shared_ptr<FakeOtherRoads> other = std::make_shared<FakeOtherRoads>();
    std::vector<std::string> layer_changes;
    int layer_releases = 0;
    int layer_release_failures = 0;  // the next this many releases leave a key registered
    std::vector<std::string> failures;

    // These three are null until the constructor body fills them, in this order, because the
    // routing takes the runner and the pending control as parts.
    std::shared_ptr<ShortcutFlowRunner> runner;
    std::shared_ptr<shortcut::RecordingPendingResultControl> pending;
    std::shared_ptr<shortcut::ShortcutRouting> routing;

    // The flows over the fake other roads, or over the roads `make_roads` builds on this fixture.
    explicit Fixture(std::function<std::shared_ptr<OtherFlowRoads>(Fixture&)> make_roads = nullptr) {
        // Runs before the runner, pending control and routing exist, so make_roads may use the
        // clock, process, voice and surface of the fixture but must not follow those three
        // pointers yet. If it returns null, the fake other roads are used.
        auto roads = make_roads ? make_roads(*this) : nullptr;
        runner = ShortcutFlowRunner::create({
            .process = process,
            .voice = voice,
            .surface = surface,
            .other = roads ? roads : std::shared_ptr<OtherFlowRoads>(other),
            .trigger_held = [this] { return gestures->gesture_in_progress(); },
            .spawn = [this](asio::awaitable<void> task) { spawn(std::move(task)); },
            .sleep = [this](std::chrono::milliseconds d) { return VirtualTime::sleep(&time, d); },
            .report_flow_failure =
                [this](ShortcutFlowRunner&, const std::string& id, const std::string& error, const DeliveryGate&) {
                    // Keeps one line for each failure, such as "dictate: no device" for action
                    // dictate and error "no device".
                    failures.push_back(id + ": " + error);
                    return false;
                },
            .apply_voice_process_layer =
                [this](bool armed) {
                    layer_changes.push_back(armed ? "armed" : "released");
                    // Written to the voice road's log as well, so a test can check where a layer
                    // change falls among the voice steps.
                    voice->calls.push_back(armed ? "layer armed" : "layer released");
                },
            .release_voice_layers = [this]() -> std::optional<std::string> {
                // Counts attempts, failed ones included. With layer_release_failures at 2, the
                // first two calls answer "Escape" and the third answers nothing, which leaves
                // layer_releases at 3.
                ++layer_releases;
                if (layer_release_failures > 0) {
                    --layer_release_failures;
                    return "Escape";
                }
                return std::nullopt;
            },
            .pending_result_exists = [] { return false; },
            .on_layer_thread = [](std::function<void()> work) { work(); },
        });
        pending = std::make_shared<shortcut::RecordingPendingResultControl>();
        // Pending-result decisions go to the real voice process. The lambda holds its own shared
        // pointer to it, so it doesn't depend on the fixture's member.
        pending->set_decide([p = process](shortcut::ShortcutGesture g, const ShortcutAction& a) {
            return p->decide_voice_process_gesture(g, a, false);
        });
        // Shares the runner's process and surface; separate ones would let the routing and the
        // flows disagree about which generation is current.
        routing = shortcut::ShortcutRouting::create({
            .gestures = gestures,
            .flows = runner,
            .pending = pending,
            .surface = surface,
            .process = process,
            .agent_delivery = std::make_shared<shortcut::InMemoryAgentDeliverySettlement>(),
            .executor = time.io.get_executor(),
            .spawn = [this](asio::awaitable<void> task) { spawn(std::move(task)); },
            .time = time.hold_watch_time(),
            .read_pet_escape_registration = [] { return std::nullopt; },
            .emit_app_event = nullptr,
        });
    }

    void spawn(asio::awaitable<void> task) {
        asio::co_spawn(time.io, std::move(task), [](std::exception_ptr e) {
            // The exception leaves through the poll that ran the handler, so it comes out of the
            // press, release, open or clock call the test was making.
            if (e) std::rethrow_exception(e);  // a task's exception fails the test that ran it
        });
    }
    void press(const ShortcutAction& a, std::chrono::milliseconds at) {
        // The clock moves first, so sleepers due up to and including this time run before the key
        // event. After a press at 0 ms, a release at 400 ms lets a 300 ms sleeper wake at 300 and
        // one due at exactly 400 wake too, both ahead of the release. Times count from the start
        // of the fixture, not from the last event, and should not go down, because advance_to sets
        // the clock to whatever it's given.
        time.advance_to(at);
        routing->route_shortcut_event(a, true);
        time.run_ready();
    }
    void release(const ShortcutAction& a, std::chrono::milliseconds at) {
        time.advance_to(at);
        routing->route_shortcut_event(a, false);
        // Runs what the event made ready, so the logs are up to date when the call returns.
        time.run_ready();
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        // Loops over a copy taken under the surface's lock, in the order emitted; events refused
        // for an outdated generation aren't in it.
        for (const auto& e : surface->emitted()) names.push_back(e.name);
        return names;
    }
};

}  // namespace orvane::shortcut_flows::testing
