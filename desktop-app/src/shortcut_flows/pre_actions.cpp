#include "shortcut_flows/pre_actions.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/channel.hpp"
#include "base/log.hpp"
#include "orvane_desktop/app_focus.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/app_launcher.hpp"
#include "platform/desktop_windows.hpp"

namespace orvane::shortcut_flows {
namespace {

constexpr std::string_view kPreActionsLog = "shortcut::pre_actions";

constexpr auto kLateWindowPoll = std::chrono::milliseconds(50);

// Watches the focus for `span` after a wake failed. The window in front is followed as the user's
// own (a window that existed before, or one of another application); the first new window of
// `identity` that comes to the front hands the focus back to it, and the watch ends.
void watch_for_late_window(platform::DesktopWindows& windows, platform::AppLauncher& launcher,
                           const desktop::DesktopAppIdentity& identity, std::chrono::milliseconds span,
                           const std::stop_token& stop) {
    std::set<std::uint64_t> known;
    if (auto listed = windows.windows_top_first()) {
        for (const auto& window : *listed) known.insert(window.id);
    }
    std::optional<std::uint64_t> users;
    if (auto active = windows.active_window(); active && *active) users = **active;
    desktop::DesktopPrimitives primitives(windows, launcher);
    const auto until = std::chrono::steady_clock::now() + span;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kLateWindowPoll);
        auto active = windows.active_window();
        if (!active || !*active || **active == users) continue;
        const std::uint64_t front = **active;
        if (known.contains(front) || !primitives.verify_frontmost_app(identity)) {
            known.insert(front);
            users = front;
            continue;
        }
        if (!users) {
            log::write(log::Level::warn, kPreActionsLog,
                       "[Dorvik] Workflow wake app: a window of app=" + desktop::desktop_app_target_label(identity) +
                           " came to the front after its step failed, with no earlier window to give the focus to");
            return;
        }
        log::write(log::Level::warn, kPreActionsLog,
                   "[Dorvik] Workflow wake app: a window of app=" + desktop::desktop_app_target_label(identity) +
                       " came to the front after its step failed; the focus goes back to the window before it");
        (void)windows.activate(*users);
        return;
    }
}

class X11WorkflowDesktop final : public WorkflowDesktop {
public:
    X11WorkflowDesktop(std::shared_ptr<platform::DesktopWindows> windows,
                       std::shared_ptr<platform::AppLauncher> launcher)
        : windows_(std::move(windows)), launcher_(std::move(launcher)) {}

    ~X11WorkflowDesktop() override {
        std::lock_guard lock(watches_mutex_);
        for (auto& watch : watches_) watch.thread.request_stop();
        watches_.clear();  // each joins within one poll
    }

    void refuse_late_window(const desktop::DesktopAppIdentity& identity, std::chrono::milliseconds span) override {
        std::lock_guard lock(watches_mutex_);
        // A newer failure's watch takes over; one that ended already is joined at once.
        for (auto& watch : watches_) watch.thread.request_stop();
        std::erase_if(watches_, [](const Watch& watch) { return watch.ended->load(); });
        auto ended = std::make_shared<std::atomic<bool>>(false);
        watches_.push_back(Watch{ended, std::jthread([windows = windows_, launcher = launcher_, identity, span,
                                                      ended](std::stop_token stop) {
                                     watch_for_late_window(*windows, *launcher, identity, span, stop);
                                     ended->store(true);
                                 })});
    }

    Result<void> activate_app_checked(const desktop::DesktopAppIdentity& identity,
                                      const std::atomic<bool>& expired) override {
        // The step's bound may have passed while this job waited for a thread of the pool.
        if (expired.load()) return fail("activation abandoned: its step timed out");
        desktop::DesktopPrimitives primitives(*windows_, *launcher_);
        desktop::AppFocus focus(primitives, desktop::steady_focus_clock());
        return focus.activate_desktop_app_checked(identity);
    }
    Result<void> verify_frontmost_with_retry(const desktop::DesktopAppIdentity& identity,
                                             const std::vector<std::string>& keywords,
                                             std::uint64_t limit_ms) override {
        desktop::DesktopPrimitives primitives(*windows_, *launcher_);
        desktop::AppFocus focus(primitives, desktop::steady_focus_clock());
        return focus.wait_for_frontmost_app(identity, keywords, limit_ms);
    }

private:
    struct Watch {
        std::shared_ptr<std::atomic<bool>> ended;
        std::jthread thread;
    };
    std::shared_ptr<platform::DesktopWindows> windows_;
    std::shared_ptr<platform::AppLauncher> launcher_;
    std::mutex watches_mutex_;
    std::vector<Watch> watches_;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::chrono::milliseconds as_duration(std::uint64_t ms) {
    constexpr auto longest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, longest)));
}

desktop::DesktopAppIdentity identity_of(const shortcut::ShortcutAppTarget& app) {
    return desktop::desktop_app_identity_from_target(app);
}

}  // namespace

struct PreActions::WakeJob {
    // The identity is made in its place.
    WakeJob(std::shared_ptr<WorkflowDesktop> on, const shortcut::ShortcutAppTarget& app, std::uint64_t check_limit)
        : desktop(std::move(on)), identity(identity_of(app)), inner(check_limit) {}
    std::shared_ptr<WorkflowDesktop> desktop;
    desktop::DesktopAppIdentity identity;
    std::uint64_t inner = 0;  // the check's own limit, within the step's
    // Exactly two owners, each a WakeShare made with the state: the step and its blocking job. The
    // job may outlive a step whose bound passed, and it may end on another thread: whichever of
    // the two lets go last frees the state.
    std::atomic<int> owners{2};
};

class PreActions::WakeShare {
public:
    // Both owners at once, made with the state (its count starts at two), so no count is ever
    // taken afterwards. From asio's per-thread recycling cache; freed on whichever thread lets
    // go last, which that cache allows.
    static std::pair<WakeShare, WakeShare> make(std::shared_ptr<WorkflowDesktop> desktop,
                                                const shortcut::ShortcutAppTarget& app, std::uint64_t check_limit) {
        asio::recycling_allocator<WakeJob> allocator;
        WakeJob* state = allocator.allocate(1);
        try {
            std::construct_at(state, std::move(desktop), app, check_limit);
        } catch (...) {
            allocator.deallocate(state, 1);
            throw;
        }
        return {WakeShare(state), WakeShare(state)};
    }
    WakeShare(WakeShare&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    WakeShare& operator=(WakeShare&&) = delete;
    ~WakeShare() { release(); }

    const WakeJob& operator*() const noexcept { return *state_; }
    const WakeJob* operator->() const noexcept { return state_; }

private:
    explicit WakeShare(WakeJob* state) noexcept : state_(state) {}
    void release() noexcept {
        if (!state_) return;
        // An owner that finds itself the only one left (the other's release is seen through the
        // acquire) frees without counting down.
        if (state_->owners.load(std::memory_order_acquire) == 1 ||
            state_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::destroy_at(state_);
            asio::recycling_allocator<WakeJob>().deallocate(state_, 1);
        }
    }
    WakeJob* state_;
};

std::shared_ptr<WorkflowDesktop> make_desktop_workflow(std::shared_ptr<platform::DesktopWindows> windows,
                                                       std::shared_ptr<platform::AppLauncher> launcher) {
    return std::make_shared<X11WorkflowDesktop>(std::move(windows), std::move(launcher));
}

namespace {

// The bound of one blocking step: a timer that ends it at its deadline, and with a stop wakes
// every slice before that to see whether the stop came.
// `limit` from now, or the clock's end when that lies beyond it.
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds limit) {
    const auto now = std::chrono::steady_clock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
    return limit >= room ? std::chrono::steady_clock::time_point::max() : now + limit;
}

struct StepBound {
    StepBound(asio::any_io_executor executor, std::chrono::milliseconds limit, StepStop on)
        : timer(asio::make_strand(executor)), deadline(deadline_after(limit)), stop(std::move(on)) {}
    asio::steady_timer timer;
    std::chrono::steady_clock::time_point deadline;
    StepStop stop;
    // Set once the step has its outcome: a wake already queued does not arm the timer again.
    std::atomic<bool> settled{false};
};

using StepOutcome = async::Sender<std::optional<Result<void>>>;

void arm_step_bound(const std::shared_ptr<StepBound>& bound, StepOutcome outcome,
                    std::shared_ptr<std::atomic<bool>> expired) {
    auto next = bound->deadline;
    if (bound->stop) next = std::min(next, std::chrono::steady_clock::now() + kStopSlice);
    bound->timer.expires_at(next);
    bound->timer.async_wait([bound, outcome = std::move(outcome), expired](boost::system::error_code ec) mutable {
        if (ec || bound->settled.load()) return;
        if (bound->stop && bound->stop->requested()) {
            expired->store(true);
            (void)outcome.try_send(std::optional<Result<void>>(fail(keyflows::kKeyflowStopped)));
            return;
        }
        if (std::chrono::steady_clock::now() >= bound->deadline) {
            expired->store(true);
            (void)outcome.try_send(std::nullopt);
            return;
        }
        arm_step_bound(bound, std::move(outcome), std::move(expired));
    });
}

}  // namespace

asio::awaitable<std::optional<Result<void>>> run_blocking_step_within(asio::any_io_executor executor,
                                                                      asio::any_io_executor blocking,
                                                                      BlockingStepJob job,
                                                                      std::chrono::milliseconds limit, StepStop stop) {
    // Whichever ends first decides: the job's outcome, the bound (none) or the stop. The job is
    // never interrupted; once the bound passed or the stop came it finds itself expired before it
    // acts.
    auto expired = std::make_shared<std::atomic<bool>>(false);
    auto [outcome_tx, outcome_rx] = async::make_unbounded_channel<std::optional<Result<void>>>();
    auto bound = std::make_shared<StepBound>(executor, limit, std::move(stop));
    asio::post(bound->timer.get_executor(), [bound, outcome = outcome_tx, expired]() mutable {
        arm_step_bound(bound, std::move(outcome), expired);
    });
    asio::post(blocking, [job = std::move(job), expired, outcome = std::move(outcome_tx)]() mutable {
        Result<void> done;
        try {
            done = job(*expired);
        } catch (const std::exception& e) {
            done = fail(std::string(e.what()));
        } catch (...) {
            done = fail("the desktop step failed");
        }
        (void)outcome.try_send(std::optional<Result<void>>(std::move(done)));
    });
    auto first = co_await outcome_rx.recv();
    bound->settled.store(true);
    asio::post(bound->timer.get_executor(), [bound] { bound->timer.cancel(); });
    if (!first) co_return std::nullopt;
    co_return std::move(*first);
}

bool PreActions::hotkey_waits_for_release(bool step_waits, std::optional<shortcut::VoiceShortcutActivationMode> mode) {
    if (!step_waits) return false;
    return !mode || *mode == shortcut::VoiceShortcutActivationMode::short_press;
}

asio::awaitable<std::optional<std::string>> PreActions::bounded(BlockingStepJob job, std::uint64_t limit_ms,
                                                                std::string_view label, StepStop stop) {
    auto running = parts_.within(std::move(job), as_duration(limit_ms), std::move(stop));
    std::optional<Result<void>> done = co_await std::move(running);
    if (!done) co_return std::string(label) + " timed out";
    if (!*done) co_return done->error().message();
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> PreActions::wait_workflow_step(std::uint64_t millis, StepStop stop) {
    if (millis > kLongestWaitStepMs) co_return std::string("wait step must be 30000ms or less");
    if (!stop) {
        if (millis > 0) co_await parts_.sleep(std::chrono::milliseconds(millis));
        co_return std::nullopt;
    }
    // In short slices, so that a stop requested meanwhile ends the wait within one of them.
    auto left = std::chrono::milliseconds(millis);
    while (left.count() > 0) {
        if (stop->requested()) co_return std::string(keyflows::kKeyflowStopped);
        const auto slice = std::min(left, kStopSlice);
        co_await parts_.sleep(slice);
        left -= slice;
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> PreActions::verify_still_in_front(desktop::DesktopAppIdentity identity) {
    BlockingStepJob job = [desktop = parts_.desktop, identity = std::move(identity)](const std::atomic<bool>&) {
        return desktop->verify_frontmost_with_retry(identity, {}, 1);
    };
    co_return co_await bounded(std::move(job), kWakeVerifyLimitMs, "Verify frontmost app");
}

asio::awaitable<std::optional<std::string>> PreActions::run_keyflow_pre_action(shortcut::ShortcutWorkflowStep step,
                                                                               StepStop stop) {
    if (std::holds_alternative<shortcut::RunKeyflow>(step.value)) co_return std::string(kKeyflowPreflightRefused);
    co_return co_await run_workflow_pre_action(std::move(step), std::nullopt, nullptr, std::move(stop));
}

asio::awaitable<std::optional<std::string>> PreActions::answered(std::optional<std::string> answer) {
    co_return answer;
}

asio::awaitable<std::optional<std::string>> PreActions::run_workflow_pre_action(
    const shortcut::ShortcutWorkflowStep& step, std::optional<shortcut::VoiceShortcutActivationMode> mode,
    std::optional<desktop::DesktopAppIdentity>* front) {
    return run_workflow_pre_action(shortcut::ShortcutWorkflowStep(step), mode, front);
}

// Not a coroutine itself: the step's own coroutine is the one awaited, with no frame of this
// dispatch around it; everything it needs of `step` is taken before it returns.
asio::awaitable<std::optional<std::string>> PreActions::run_workflow_pre_action(
    shortcut::ShortcutWorkflowStep&& step, std::optional<shortcut::VoiceShortcutActivationMode> mode,
    std::optional<desktop::DesktopAppIdentity>* front, StepStop stop) {
    if (const auto* wake = std::get_if<shortcut::WakeApp>(&step.value)) {
        // What the job needs, shared with it in one piece: the job may outlive the step when its
        // bound passes, and a single pointer keeps the job's function free of an allocation. It is
        // all the step's coroutine needs of the application.
        auto [step_share, job_share] = WakeShare::make(
            parts_.desktop, wake->app, std::clamp<std::uint64_t>(wake->timeout_ms, 1, kWakeVerifyLimitMs));
        return wake_app_step(std::move(step_share), std::move(job_share), wake->timeout_ms, wake->wait_ms, front,
                             std::move(stop));
    }
    if (auto* verify = std::get_if<shortcut::VerifyFrontmost>(&step.value))
        return verify_frontmost_step(std::move(*verify), front, std::move(stop));
    if (auto* hotkey = std::get_if<shortcut::SendSystemHotkey>(&step.value))
        return send_hotkey_step(std::move(*hotkey), mode, front, std::move(stop));
    if (const auto* wait = std::get_if<shortcut::Wait>(&step.value))
        return wait_workflow_step(wait->millis, std::move(stop));
    if (std::holds_alternative<shortcut::RunKeyflow>(step.value))
        return answered(std::string(kKeyflowPreflightRefused));
    return answered(std::nullopt);  // a delivery step: nothing to prepare
}

asio::awaitable<std::optional<std::string>> PreActions::wake_app_step(WakeShare step_share, WakeShare job_share,
                                                                      std::uint64_t timeout_ms,
                                                                      std::optional<std::uint64_t> wait_ms,
                                                                      std::optional<desktop::DesktopAppIdentity>* front,
                                                                      StepStop stop) {
    const desktop::DesktopAppIdentity* identity = &step_share->identity;
    BlockingStepJob job = [wake_job = std::move(job_share)](const std::atomic<bool>& expired) -> Result<void> {
        ORVANE_TRY(wake_job->desktop->activate_app_checked(wake_job->identity, expired));
        return wake_job->desktop->verify_frontmost_with_retry(wake_job->identity, {}, wake_job->inner);
    };
    if (log::enabled(log::Level::info)) {
        std::string line = "[Dorvik] Workflow wake app: app=";
        line += desktop::desktop_app_target_label(*identity);
        line += " timeout_ms=";
        line += std::to_string(timeout_ms);
        log::write(log::Level::info, kPreActionsLog, line);
    }
    // The bound awaited in place (no frame of its own): this is the step every workflow runs.
    std::optional<Result<void>> done = co_await parts_.within(std::move(job), as_duration(timeout_ms), stop);
    if (!done || !*done) {
        // What the step launched may still come up: it must not take the focus then.
        parts_.desktop->refuse_late_window(*identity, kLateWindowWatch);
        co_return done ? done->error().message() : std::string("Wake app timed out");
    }
    if (front) *front = *identity;
    if (wait_ms) co_return co_await wait_workflow_step(*wait_ms, std::move(stop));
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> PreActions::verify_frontmost_step(
    shortcut::VerifyFrontmost verify, std::optional<desktop::DesktopAppIdentity>* front, StepStop stop) {
    const desktop::DesktopAppIdentity identity = identity_of(verify.app);
    BlockingStepJob job = [desktop = parts_.desktop, identity, keywords = verify.title_keywords,
                           limit = verify.timeout_ms](const std::atomic<bool>&) {
        return desktop->verify_frontmost_with_retry(identity, keywords, limit);
    };
    if (auto failed = co_await bounded(std::move(job), saturating_add(verify.timeout_ms, kVerifyOuterMarginMs),
                                       "Verify frontmost app", std::move(stop))) {
        co_return failed;
    }
    if (front) *front = identity;
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> PreActions::send_hotkey_step(
    shortcut::SendSystemHotkey hotkey, std::optional<shortcut::VoiceShortcutActivationMode> mode,
    std::optional<desktop::DesktopAppIdentity>* front, StepStop stop) {
    // The application the workflow put in front must still be there: a hotkey meant for it
    // must not reach whatever took the focus since.
    if (front && *front) {
        if (auto failed = co_await verify_still_in_front(**front)) co_return failed;
    }
    shortcut::SystemHotkeyRequest request{std::move(hotkey.shortcut), hotkey.behavior,
                                          hotkey_waits_for_release(hotkey.wait_for_trigger_release, mode),
                                          hotkey.debounce_ms, hotkey.timeout_ms};
    // A stopped keyflow's hotkey, still waiting for the trigger's release, is never sent.
    if (stop) request.stop_requested = [stop] { return stop->requested(); };
    auto sending = parts_.send_hotkey(std::move(request));
    Result<void> sent = co_await std::move(sending);
    if (!sent && stop && stop->requested()) co_return std::string(keyflows::kKeyflowStopped);
    if (!sent) co_return sent.error().message();
    co_return std::nullopt;
}

}  // namespace orvane::shortcut_flows
