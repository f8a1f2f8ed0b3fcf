/*
 * Plays one voice session at a time on the virtual clock: a start remembers the request's gate and
 * surface, and a later stop or cancel answers from them. Steps that can be held log their name
 * first, then park on a timer if the test listed that name in held. A stop passes the gate on in
 * its result for the delivery to release, while a cancel releases it at once. There is no lock, so
 * the object belongs to the thread that runs the io_context.
 */
#pragma once

// The voice core and delivery state as the flows see them, in memory: each step can be held open
// until the test opens it, releases of a gate end the voice process of its generation (as the
// registry's release does) and are counted when they freed something.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <set>

#include "../shortcut/virtual_time.hpp"
#include "shortcut_flows/voice_process_runtime.hpp"
#include "shortcut_flows/voice_road.hpp"

namespace orvane::shortcut_flows::testing {

using delivery::DeliveryGate;
using shortcut::testing::VirtualTime;

class FakeVoiceRoad final : public VoiceRoad {
public:
    // The clock is kept by reference and must outlive this object; the process is shared, so a
    // release here ends the same voice process that the flows see.
    FakeVoiceRoad(VirtualTime& time, std::shared_ptr<VoiceProcessRuntime> process)
        : time_(time), process_(std::move(process)) {}

    // ---- script
    std::set<std::string> held;
    std::optional<std::string> unready;
    RetryClear retry = RetryClear::None;
    std::string text = "hello";
    std::optional<std::string> start_error;
    // ---- read back
    std::vector<std::string> calls;
    std::vector<std::string> delivered;
    int effective_releases = 0;
    int affix_clears = 0;
    bool recording = false;
    std::vector<std::uint64_t> floaters_shown;

    // Taking the name out of held first lets later arrivals pass straight through. The coroutine
    // parked there, if there is one, is then woken and run until no handler is ready, so its
    // effects can be read on return. Opening a step that nobody has reached just stops holding it.
    void open(const std::string& step) {
        held.erase(step);
        if (auto it = waiting_.find(step); it != waiting_.end()) {
            it->second->cancel();
            waiting_.erase(it);
        }
        time_.run_ready();
    }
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
    asio::awaitable<VoiceStartResult> start_voice_session(VoiceStartRequest request) override {
        co_await step("start_session");
        // Read after the hold, so a test can set the error while the start is parked. A failed
        // start leaves recording and the remembered gate as they were.
        if (start_error) co_return VoiceStartResult{VoiceStartResult::Kind::Failed, *start_error};
        recording = true;
        session_gate_ = request.gate;
        session_surface_ = request.surface_generation;
        co_return VoiceStartResult{};
    }
    asio::awaitable<VoiceStopResult> stop_voice_session(std::optional<std::uint64_t>, std::string) override {
        co_await step("stop_session");
        // Checked after the hold, so a cancel can overtake a parked stop: if the cancel clears
        // recording first, the opened stop answers Cancelled.
        if (!recording) co_return VoiceStopResult{VoiceStopResult::Kind::Cancelled, "Voice input operation cancelled"};
        recording = false;
        VoiceStopResult stopped;
        stopped.gate = session_gate_;
        stopped.surface_generation = session_surface_;
        stopped.text = text;
        co_return stopped;
    }
    asio::awaitable<VoiceCancelResult> cancel_voice_session(std::optional<std::uint64_t>, std::string) override {
        co_await step("cancel_session");
        if (!recording) co_return VoiceCancelResult{false, "Not recording", 0};
        recording = false;
        release_delivery_gate(session_gate_);  // a cancelled session gives back its own gate
        co_return VoiceCancelResult{true, "", session_surface_};
    }
    std::shared_ptr<delivery::ActiveTargetLease> capture_active_target_lease(bool force_frontmost) override {
        calls.push_back(force_frontmost ? "capture frontmost" : "capture focused");
        return nullptr;
    }
    std::optional<DeliveryGate> hand_target_lease_to_voice_surface(std::shared_ptr<delivery::ActiveTargetLease>,
                                                                  DeliveryGate gate) override {
        gate.lease_revision = ++lease_revision_;
        return gate;
    }
    void release_delivery_gate(const DeliveryGate& gate) override {
        calls.push_back("release gate");
        // Each release is logged, but it counts only if the gate carries a generation and the
        // process reports that it cleared it.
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
    void show_floater_for_generation(std::uint64_t surface) override { floaters_shown.push_back(surface); }
    void post_keyboard_status_light_update(std::uint64_t) override {}

private:
    // The name is taken by value because the coroutine may outlive the caller's string.
    asio::awaitable<void> step(std::string name) {
        calls.push_back(name);
        if (!held.contains(name)) co_return;
        // The deadline is never reached; open cancels the timer instead. as_tuple hands the
        // cancellation back as a value, so the coroutine carries on rather than throwing.
        auto timer = std::make_shared<asio::steady_timer>(time_.io, std::chrono::steady_clock::time_point::max());
        // One waiter is kept per name, so a held step should be reached by one coroutine at a
        // time.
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

}  // namespace orvane::shortcut_flows::testing
