#pragma once

// The preparatory steps of a workflow: waking an application, checking the one in front, sending
// a system hotkey and waiting. The desktop calls block: they run on the blocking pool, bounded from
// the async side by the step's limit. A bound that passes first marks the job expired, and the
// job checks that mark right before it activates anything: a late activation never raises a
// window after its step has failed. A keyflow's steps also end on the keyflow's stop: its waits
// and bounds look at it every slice, and a stop that comes first expires the job the same way.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "keyflows/keyflow_runner.hpp"
#include "orvane_desktop/identity.hpp"
#include "shortcut/system_send.hpp"
#include "shortcut/types.hpp"

namespace orvane::platform {
class DesktopWindows;
class AppLauncher;
}  // namespace orvane::platform

namespace orvane::shortcut_flows {

namespace asio = boost::asio;

// The blocking desktop calls of the steps.
class WorkflowDesktop {
public:
    virtual ~WorkflowDesktop() = default;
    // Brings the application to the front (focusing its window or launching it) and checks once
    // that it is in front; refused without acting when `expired` is already set.
    virtual Result<void> activate_app_checked(const desktop::DesktopAppIdentity& identity,
                                              const std::atomic<bool>& expired) = 0;
    // Checks until the application is in front (and a title holds one of `keywords`), for at most
    // `limit_ms` and at most 10 checks.
    virtual Result<void> verify_frontmost_with_retry(const desktop::DesktopAppIdentity& identity,
                                                     const std::vector<std::string>& keywords,
                                                     std::uint64_t limit_ms) = 0;
    // After a wake step failed: a new window of `identity` that takes the focus within `span`
    // (an application launched for the step that came up too late) does not keep it; the window
    // in front before it gets the focus back. Returns at once; the watch runs on by itself.
    virtual void refuse_late_window(const desktop::DesktopAppIdentity& /*identity*/,
                                    std::chrono::milliseconds /*span*/) {}
};

// The desktop of the X display, through libs/orvane-desktop's activation and frontmost checks.
std::shared_ptr<WorkflowDesktop> make_desktop_workflow(std::shared_ptr<platform::DesktopWindows> windows,
                                                       std::shared_ptr<platform::AppLauncher> launcher);

// The stop of the keyflow a step runs for; none for an action's own workflow steps.
using StepStop = std::shared_ptr<const keyflows::KeyflowStop>;
// How often a stoppable wait or bound looks at its stop.
inline constexpr std::chrono::milliseconds kStopSlice{50};

// Move-only: a job that holds one pointer (the wake step's) is kept inside the function object,
// where a copyable function would allocate for it.
using BlockingStepJob = std::move_only_function<Result<void>(const std::atomic<bool>& expired)>;
// Runs `job` on `blocking`; its outcome, or none when `limit` passed first, or the failure
// kKeyflowStopped when `stop` was requested first (in both cases the job is marked expired and
// runs on, its outcome dropped). A job that throws fails with the exception's text.
asio::awaitable<std::optional<Result<void>>> run_blocking_step_within(asio::any_io_executor executor,
                                                                      asio::any_io_executor blocking,
                                                                      BlockingStepJob job,
                                                                      std::chrono::milliseconds limit,
                                                                      StepStop stop = nullptr);

inline constexpr std::uint64_t kLongestWaitStepMs = 30'000;
inline constexpr std::uint64_t kWakeVerifyLimitMs = 1'500;
inline constexpr std::uint64_t kVerifyOuterMarginMs = 500;
// How long after a failed wake a late window of its application is kept from the focus.
inline constexpr std::chrono::milliseconds kLateWindowWatch{30'000};
inline constexpr std::string_view kKeyflowPreflightRefused =
    "Ziviz Eva preflight requires shortcut workflow app context";

class PreActions {
public:
    struct Parts {
        std::shared_ptr<WorkflowDesktop> desktop;
        // Runs the job bounded by the limit (run_blocking_step_within in the program). The job is
        // handed on as an rvalue, so it is moved once, into the callee's own parameter.
        std::function<asio::awaitable<std::optional<Result<void>>>(BlockingStepJob&&, std::chrono::milliseconds,
                                                                   StepStop)>
            within;
        std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
        std::function<asio::awaitable<Result<void>>(shortcut::SystemHotkeyRequest)> send_hotkey;
    };
    explicit PreActions(Parts parts) : parts_(std::move(parts)) {}

    // One step of an action's workflow (`mode`) or of a keyflow (none); an error text on failure.
    // A delivery step does nothing. `front`, when given, is the application the workflow last
    // brought or found in front: a wake or a check sets it, and a hotkey is sent only after it is
    // found in front again.
    // Takes what it needs of `step` before it returns (it is not a coroutine itself), so the step
    // is handed over without a move of its own.
    // `stop`, when given, is the stop of the keyflow the step runs for.
    asio::awaitable<std::optional<std::string>> run_workflow_pre_action(
        shortcut::ShortcutWorkflowStep&& step, std::optional<shortcut::VoiceShortcutActivationMode> mode,
        std::optional<desktop::DesktopAppIdentity>* front = nullptr, StepStop stop = nullptr);
    // The same for a caller that keeps its step: runs a copy.
    asio::awaitable<std::optional<std::string>> run_workflow_pre_action(
        const shortcut::ShortcutWorkflowStep& step, std::optional<shortcut::VoiceShortcutActivationMode> mode,
        std::optional<desktop::DesktopAppIdentity>* front = nullptr);
    // A keyflow's preparatory step: a keyflow inside a keyflow is refused. It ends with
    // kKeyflowStopped within a slice of `stop` being requested, whatever it waits for.
    asio::awaitable<std::optional<std::string>> run_keyflow_pre_action(shortcut::ShortcutWorkflowStep step,
                                                                       StepStop stop = nullptr);
    asio::awaitable<std::optional<std::string>> wait_workflow_step(std::uint64_t millis, StepStop stop = nullptr);
    // One check that `identity` is still in front (before a step that acts on the focus).
    asio::awaitable<std::optional<std::string>> verify_still_in_front(desktop::DesktopAppIdentity identity);

    // Whether a hotkey step waits for the trigger's release before it sends.
    static bool hotkey_waits_for_release(bool step_waits, std::optional<shortcut::VoiceShortcutActivationMode> mode);

private:
    asio::awaitable<std::optional<std::string>> bounded(BlockingStepJob job, std::uint64_t limit_ms,
                                                        std::string_view label, StepStop stop = nullptr);
    // Each kind of step in a coroutine of its own, so the wake step every workflow runs keeps a
    // frame small enough for asio's per-thread recycling of coroutine frames.
    struct WakeJob;   // what a wake's blocking job shares with its step
    class WakeShare;  // one of its two owners: the step, the job
    asio::awaitable<std::optional<std::string>> wake_app_step(WakeShare step_share, WakeShare job_share,
                                                              std::uint64_t timeout_ms,
                                                              std::optional<std::uint64_t> wait_ms,
                                                              std::optional<desktop::DesktopAppIdentity>* front,
                                                              StepStop stop);
    asio::awaitable<std::optional<std::string>> verify_frontmost_step(shortcut::VerifyFrontmost verify,
                                                                      std::optional<desktop::DesktopAppIdentity>* front,
                                                                      StepStop stop);
    asio::awaitable<std::optional<std::string>> send_hotkey_step(
        shortcut::SendSystemHotkey hotkey, std::optional<shortcut::VoiceShortcutActivationMode> mode,
        std::optional<desktop::DesktopAppIdentity>* front, StepStop stop);
    static asio::awaitable<std::optional<std::string>> answered(std::optional<std::string> answer);
    Parts parts_;
};

}  // namespace orvane::shortcut_flows
