/*
 * Runs the linked input device: a configuration is validated, stored and applied, and applying it
 * starts a detached thread that watches the device and routes key events to shortcut actions. The
 * shared state ties the two sides together, holding the last status, the current stop flag, a
 * generation number and a count of live threads. Apply first stops the old monitor, then takes a
 * new flag and generation, so events of a replaced thread are dropped even if it is still running.
 * The destructor is the one place that waits for the threads.
 */
#include "input_linkage/linkage_monitor.hpp"

#include <system_error>
#include <thread>

#include "base/logging.hpp"
#include "orvane_keyboard/input_monitor.hpp"
#include "platform/thread.hpp"

namespace orvane::input_linkage {

namespace {

constexpr std::string_view kLinkageMonitorLog = "orvane::input_linkage";

// All that a monitor thread uses, handed over by value so the thread never reaches into the
// InputDeviceLinkage object. The two raw pointers are not owned: the backend and the clock must
// live until the thread has ended.
struct LinkageThreadContext {
    std::shared_ptr<InputDeviceLinkageState> state;
    std::shared_ptr<std::atomic<bool>> stop;
    std::uint64_t generation = 0;
    InputDeviceLinkageConfig config;
    platform::HidBackend* hid = nullptr;
    keyboard::MonitorClock* clock = nullptr;
    std::function<void(const shortcut::ShortcutAction&, bool)> route;
    std::function<void(const InputDeviceLinkageStatus&)> emit_status;
};

std::string_view linkage_phase_text(InputDeviceLinkagePhase phase) {
    switch (phase) {
        case InputDeviceLinkagePhase::disabled: return "disabled";
        case InputDeviceLinkagePhase::starting: return "starting";
        case InputDeviceLinkagePhase::active: return "active";
        case InputDeviceLinkagePhase::error: return "error";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new phase is left out.
    return "error";
}

void publish_linkage_status(InputDeviceLinkageState& state,
                            const std::function<void(const InputDeviceLinkageStatus&)>& emit,
                            InputDeviceLinkageStatus status) {
    // `orvane --headless` has no pages to show the status: the log says it.
    ORVANE_LOG_INFO(kLinkageMonitorLog, "[InputDeviceLinkage] status phase={} profile={} device={}{}",
                    linkage_phase_text(status.phase), status.profile_id.value_or("-"), status.device_id.value_or("-"),
                    status.message ? " message=" + *status.message : std::string());
    // The state is replaced before the event goes out, so a page that answers the event by asking
    // for the snapshot does not read the older status.
    state.replace_status(status);
    if (emit) emit(status);
}

void run_input_device_linkage_monitor(LinkageThreadContext context) {
    platform::set_current_thread_name(kLinkageThreadName);
    const auto& profile_id = context.config.profile_id;
    const auto& device_id = context.config.device.device_id;
    // A thread that a newer apply replaced before it began would report a stale "active".
    if (context.stop->load()) return;
    publish_linkage_status(*context.state, context.emit_status,
                           {InputDeviceLinkagePhase::active, profile_id, device_id, std::nullopt});
    keyboard::DeviceInputMonitorRequest request{monitor_identity(context.config.device), kLinkageMonitorRunTime,
                                                kLinkagePollInterval};
    keyboard::DeviceInputRouting routing;
    // Slot ids are added in link order because the route callback gets an index back: rule 2 must
    // be links[2]. Skipping or reordering links here would run the wrong action.
    for (const auto& link : context.config.links) routing.triggers.push_back(link.slot_id);
    routing.route = [&](std::size_t rule, bool pressed) {
        // A cheap early exit. The check that decides is the generation test under the lock below,
        // since a stop can arrive just after this line.
        if (context.stop->load()) return;
        const auto& link = context.config.links[rule];
        context.state->route_if_current(context.generation, [&] {
            ORVANE_LOG_DEBUG(kLinkageMonitorLog, "[InputDeviceLinkage] routing slot={} action={} {}", link.slot_id,
                             link.action.action.id, pressed ? "pressed" : "released");
            context.route(link.action.action, pressed);
        });
    };
    for (;;) {
        auto ended = keyboard::monitor_device_input(*context.hid, request, *context.stop, routing, *context.clock);
        // Tested before the result, so a run that ends because of a stop is neither restarted nor
        // published as an error over the status of a newer monitor.
        if (context.stop->load()) break;
        // The run time is up: the linkage stays active, so the monitor starts again.
        if (ended) continue;
        ORVANE_LOG_WARN(kLinkageMonitorLog, "[InputDeviceLinkage] monitor stopped profile={} device={}: {}", profile_id,
                        device_id, ended.error().message());
        publish_linkage_status(*context.state, context.emit_status,
                               {InputDeviceLinkagePhase::error, profile_id, device_id, ended.error().message()});
        break;
    }
}

}  // namespace

InputDeviceLinkageStatus InputDeviceLinkageState::status() const {
    std::lock_guard lock(status_lock_);
    return status_;
}

void InputDeviceLinkageState::replace_status(InputDeviceLinkageStatus status) {
    std::lock_guard lock(status_lock_);
    status_ = std::move(status);
}

// The flag ends the thread's loop, and the new generation blocks an event that had already passed
// the flag check. Taking the routing lock also waits for a route call in progress, so no action of
// the old monitor begins after this returns. With no monitor running there is no flag to set, but
// the generation still moves on.
void InputDeviceLinkageState::stop_current() {
    std::shared_ptr<std::atomic<bool>> flag;
    {
        std::lock_guard lock(stop_lock_);
        flag = std::move(stop_);
        stop_.reset();
    }
    if (flag) flag->store(true);
    std::lock_guard route(route_lock_);
    ++generation_;
}

// Does not set the flag it replaces, so stop_current has to come first. On a fresh state the first
// apply moves the generation to 1 by stopping and to 2 here; the next apply makes 3 and 4, and a
// late event carrying 2 is dropped.
std::pair<std::shared_ptr<std::atomic<bool>>, std::uint64_t> InputDeviceLinkageState::start_new() {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(stop_lock_);
        stop_ = flag;
    }
    std::lock_guard route(route_lock_);
    return {flag, ++generation_};
}

// The lock is held while the route runs, which is what lets stop_current wait for it. The route
// must therefore not stop or apply a linkage on the same thread: the mutex is not recursive.
void InputDeviceLinkageState::route_if_current(std::uint64_t generation, const std::function<void()>& route) {
    std::lock_guard lock(route_lock_);
    if (generation == generation_) route();
}

void InputDeviceLinkageState::thread_started() {
    std::lock_guard lock(threads_lock_);
    ++threads_;
}

void InputDeviceLinkageState::thread_ended() {
    std::lock_guard lock(threads_lock_);
    if (--threads_ == 0) threads_done_.notify_all();
}

void InputDeviceLinkageState::wait_for_threads() {
    std::unique_lock lock(threads_lock_);
    threads_done_.wait(lock, [&] { return threads_ == 0; });
}

int InputDeviceLinkageState::running_threads() const {
    std::lock_guard lock(threads_lock_);
    return threads_;
}

InputDeviceLinkage::InputDeviceLinkage(InputDeviceLinkageNeeds needs) : needs_(std::move(needs)) {}

// Stop comes first, as the wait would otherwise last until the monitor failed by itself. The wait
// protects the backend and clock that the threads use through plain pointers.
InputDeviceLinkage::~InputDeviceLinkage() {
    stop();
    needs_.state->wait_for_threads();
}

InputDeviceLinkageSnapshot InputDeviceLinkage::get() const {
    return {load_input_device_linkage_config(*needs_.settings), needs_.state->status()};
}

// Nothing is stopped until the configuration is both valid and saved, so a failure in either step
// leaves the running monitor as it was. Success normally returns "starting"; "active" follows from
// the thread.
Result<InputDeviceLinkageStatus> InputDeviceLinkage::set(InputDeviceLinkageConfig config) {
    auto normalized = validate_input_device_linkage_config(std::move(config));
    if (!normalized) return std::unexpected(std::move(normalized).error());
    auto saved = save_input_device_linkage_setting(*needs_.settings, *normalized);
    if (!saved) return std::unexpected(std::move(saved).error());
    return apply(std::move(*normalized));
}

Result<InputDeviceLinkageStatus> InputDeviceLinkage::disable() {
    stop();
    auto removed = remove_input_device_linkage_setting(*needs_.settings);
    if (!removed) return std::unexpected(std::move(removed).error());
    InputDeviceLinkageStatus disabled;
    publish(disabled);
    return disabled;
}

void InputDeviceLinkage::restore() {
    auto stored = load_input_device_linkage_config(*needs_.settings);
    // A missing or unreadable setting ends here without a log line or a status change.
    if (!stored) return;
    auto normalized = validate_input_device_linkage_config(std::move(*stored));
    Result<InputDeviceLinkageStatus> applied =
        normalized ? apply(std::move(*normalized))
                   : Result<InputDeviceLinkageStatus>(std::unexpected(normalized.error()));
    if (applied) return;
    ORVANE_LOG_WARN(kLinkageMonitorLog, "[InputDeviceLinkage] failed to restore saved linkage: {}",
                    applied.error().message());
    publish(InputDeviceLinkageStatus{InputDeviceLinkagePhase::error, std::nullopt, std::nullopt,
                                     applied.error().message()});
}

Result<InputDeviceLinkageStatus> InputDeviceLinkage::apply(InputDeviceLinkageConfig normalized) {
    stop();
    if (!normalized.enabled) {
        InputDeviceLinkageStatus disabled;
        publish(disabled);
        return disabled;
    }
    auto [flag, generation] = needs_.state->start_new();
    InputDeviceLinkageStatus starting{InputDeviceLinkagePhase::starting, normalized.profile_id,
                                      normalized.device.device_id, std::nullopt};
    // Published before the thread exists, so "starting" cannot overwrite the "active" that the
    // thread publishes.
    publish(starting);
    LinkageThreadContext context{needs_.state, flag,          generation,   std::move(normalized),
                                 &needs_.hid,  &needs_.clock, needs_.route, needs_.emit_status};
    // Counted before the thread is created, so a wait cannot see zero while a thread is about to
    // begin. If creation throws, the handler below takes the count back, or the destructor would
    // wait forever.
    needs_.state->thread_started();
    try {
        std::thread([context = std::move(context)]() mutable {
            // The context is moved away in the next call, so a separate pointer keeps the state
            // alive for the final count. That count comes last, after the monitor's use of the
            // backend and the clock.
            auto state = context.state;
            run_input_device_linkage_monitor(std::move(context));
            state->thread_ended();
        }).detach();
    } catch (const std::system_error& e) {
        needs_.state->thread_ended();
        return fail(std::string("start input Device Profile monitor: ") + e.what());
    }
    return starting;
}

void InputDeviceLinkage::stop() { needs_.state->stop_current(); }

void InputDeviceLinkage::publish(InputDeviceLinkageStatus status) {
    publish_linkage_status(*needs_.state, needs_.emit_status, std::move(status));
}

}  // namespace orvane::input_linkage
