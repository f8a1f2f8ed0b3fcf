#include "shortcut_flows/flow_parts.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "config/clipboard_text_step.hpp"
#include "delivery/assembly.hpp"
#include "keyflows/runner.hpp"
#include "orvane_desktop/capture.hpp"
#include "orvane_desktop/clipboard_text.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/input_methods.hpp"
#include "shortcut/agent_composer.hpp"
#include "shortcut/system_input.hpp"
#include "shortcut_flows/voice_core_road.hpp"

namespace orvane::shortcut_flows {

namespace {

constexpr std::string_view kFlowsSetupLog = "shortcut::flows";
// How often the watchdog looks at the voice process.
constexpr std::chrono::seconds kWatchdogInterval{5};

// A keyflow job on the blocking pool. Typing four thousand characters is the longest a step may
// take; a job still running after this bound is left to end by itself.
constexpr std::chrono::milliseconds kKeyflowJobBound{120'000};

asio::awaitable<void> sleep_between_rounds(asio::any_io_executor executor, std::chrono::milliseconds duration) {
    asio::steady_timer timer(executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// The pending voice result as the shortcut dispatch reaches it, with every gesture decided against
// the voice process after a stale pending result was retired. The confirmation and cancellation of
// a ready result go to the pending-result control the voice assembly registered; without one,
// nothing is pending and they fall through to the terminal Voice surface.
class DecidingPendingResultControl final : public shortcut::PendingResultControl {
public:
    DecidingPendingResultControl(std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process,
                                 std::shared_ptr<delivery::DeliveryAssembly> delivery,
                                 std::shared_ptr<shortcut::PendingResultControl> pending)
        : process_(std::move(process)), delivery_(std::move(delivery)), pending_(std::move(pending)) {}

    shortcut::VoiceProcessOutcome retire_stale_pending_result(shortcut::ShortcutGesture gesture,
                                                              const shortcut::ShortcutAction& action) override {
        shortcut::VoiceProcessOutcome outcome;
        // A result that waits or is being delivered while no process runs makes the decision an
        // ignore, judged under the process's own lock.
        delivery_->state().retire_stale_pending_result([&](bool blocked_by_pending_result) {
            outcome = process_->decide_voice_process_gesture(gesture, action, blocked_by_pending_result);
        });
        return outcome;
    }
    asio::awaitable<Result<bool>> confirm_pending_result_from_shortcut(
        std::optional<std::uint64_t> surface_generation) override {
        if (!pending_) co_return false;
        co_return co_await pending_->confirm_pending_result_from_shortcut(surface_generation);
    }
    Result<bool> dismiss_voice_floater_lifecycle_state(std::optional<std::uint64_t> surface_generation) override {
        if (!pending_) return false;
        return pending_->dismiss_voice_floater_lifecycle_state(surface_generation);
    }
    asio::awaitable<void> stop_voice_result_editing(std::optional<std::uint64_t> surface_generation) override {
        if (pending_) co_await pending_->stop_voice_result_editing(surface_generation);
    }
    bool pending_result_accessible() override { return pending_ && pending_->pending_result_accessible(); }
    shortcut::PendingResultAccess pending_result_access_state() override {
        return pending_ ? pending_->pending_result_access_state() : shortcut::PendingResultAccess{};
    }

private:
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process_;
    std::shared_ptr<delivery::DeliveryAssembly> delivery_;
    std::shared_ptr<shortcut::PendingResultControl> pending_;
};

}  // namespace

std::shared_ptr<shortcut::PendingResultControl> make_deciding_pending_result_control(
    std::shared_ptr<VoiceProcessRuntime> process, std::shared_ptr<delivery::DeliveryAssembly> delivery,
    std::shared_ptr<shortcut::PendingResultControl> pending) {
    return std::make_shared<DecidingPendingResultControl>(std::move(process), std::move(delivery), std::move(pending));
}

// The watchdog's rounds, for as long as the flows live.
asio::awaitable<void> watch_voice_process(asio::any_io_executor executor,
                                          std::weak_ptr<shortcut_flows::ShortcutFlowRunner> flows) {
    for (;;) {
        co_await sleep_between_rounds(executor, kWatchdogInterval);
        auto runner = flows.lock();
        if (!runner) co_return;
        runner->sweep_stalled_voice_process();
    }
}

// A shortcut workflow's early failure, shown on the terminal Voice surface for the action that
// claimed the voice process: true when the surface took it, and with it the gate. The caller keeps
// the gate otherwise.
bool project_workflow_failure(shortcut_flows::ShortcutFlowRunner& runner, shortcut_flows::VoiceProcessRuntime& process,
                              shortcut::VoiceSurface& surface, shortcut_flows::VoiceCoreRoad& voice,
                              const std::string& action_id, const std::string& error,
                              const delivery::DeliveryGate& gate) {
    const auto active = process.active_voice_process_generation();
    if (!active || gate.voice_process_generation != active) return false;
    const auto generation = runner.claim_voice_surface_for_voice_process(action_id, *active);
    if (!generation) return false;
    delivery::DeliveryGate staged = gate;
    staged.surface_generation = generation;
    if (!runner.stage_terminal_voice_surface(*generation, shortcut::kWorkflowErrorSurfaceKind, staged)) return false;
    voice.show_floater_for_generation(*generation);
    if (surface.emit_voice_surface_event_if_current(
            *generation, shortcut_flows::voice_input_error_event(*generation, "floater", error))) {
        return true;
    }
    log::write(log::Level::error, kFlowsSetupLog,
               "[Shortcut] Terminal Voice surface projection failed generation=" + std::to_string(*generation) +
                   ": Voice surface ownership changed before error projection");
    auto rolled_back =
        runner.dismiss_terminal_voice_surface(*generation, shortcut_flows::SurfaceDismissReason::Lifecycle);
    if (!rolled_back) {
        log::write(log::Level::error, kFlowsSetupLog,
                   "[Shortcut] Failed to roll back terminal Voice surface generation=" + std::to_string(*generation) +
                       ": " + rolled_back.error().message());
    }
    return false;
}

// The application in front as a log value; "unknown" without a display.
std::string frontmost_app_label() {
    desktop::DesktopPrimitives primitives{*platform::shared_desktop_windows(), *platform::shared_app_launcher()};
    auto app = primitives.frontmost_app_excluding_self();
    if (!app) return "unknown";
    return app->platform_identity.value_or(app->display_name.value_or("unknown"));
}

shortcut_flows::PendingResultEditing pending_result_editing(std::shared_ptr<delivery::DeliveryAssembly> delivery,
                                                            std::shared_ptr<shortcut::PendingResultControl> pending) {
    shortcut_flows::PendingResultEditing out;
    if (!delivery) return out;
    out.access_state = [delivery] { return delivery->state().pending_result_access_state(); };
    out.template_id = [delivery] { return delivery->state().pending_result_template_id(); };
    out.rebind_surface = [delivery](std::uint64_t g) {
        return delivery->state().rebind_pending_result_surface_generation(g);
    };
    out.restore_presentation = [delivery] { (void)delivery->state().restore_pending_result_presentation(); };
    if (pending) {
        out.stop_editing = [pending](std::optional<std::uint64_t> g) { return pending->stop_voice_result_editing(g); };
    }
    return out;
}

std::shared_ptr<keyflows::KeyflowRunner> make_keyflow_runner(
    asio::any_io_executor executor, asio::any_io_executor blocking, std::shared_ptr<PreActions> pre_actions,
    std::shared_ptr<const keyflows::KeyflowLibrary> library, std::shared_ptr<delivery::DeliveryAssembly> affixes,
    std::shared_ptr<VoiceProcessRuntime> process, shortcut::SystemInput input) {
    return std::make_shared<keyflows::KeyflowStepRunner>(keyflows::KeyflowRunnerParts{
        .library = std::move(library),
        .run_workflow_step =
            [pre_actions](shortcut::ShortcutWorkflowStep step, std::shared_ptr<const keyflows::KeyflowStop> stop) {
                return pre_actions->run_keyflow_pre_action(std::move(step), std::move(stop));
            },
        .on_blocking = [executor, blocking](std::function<Result<void>()> job) -> asio::awaitable<Result<void>> {
            shortcut_flows::BlockingStepJob bounded = [job = std::move(job)](const std::atomic<bool>&) {
                return job();
            };
            auto running =
                shortcut_flows::run_blocking_step_within(executor, blocking, std::move(bounded), kKeyflowJobBound);
            auto done = co_await std::move(running);
            if (!done) co_return fail("Keyflow step task failed: timed out");
            co_return std::move(*done);
        },
        .input = std::move(input),
        .open_url = [](const std::string& url) -> Result<void> {
            auto launcher = platform::shared_app_launcher();
            if (!launcher) return fail("no desktop launcher");
            return launcher->open_uri(url, {"http", "https", "mailto", "tel"});
        },
        .set_clipboard_text = [](std::string text) -> Result<void> {
            return config::run_clipboard_text_step(config::kClipboardTextStepLabel, std::move(text));
        },
        .read_clipboard_text = []() -> std::expected<std::optional<std::string>, std::string> {
            auto clipboard = platform::shared_clipboard();
            if (!clipboard) return std::unexpected(std::string("no clipboard"));
            auto text = clipboard->text(platform::Selection::Clipboard);
            if (!text) return std::unexpected(text.error().message());
            return std::move(*text);
        },
        .ensure_input_method = [](const std::string& id, std::chrono::milliseconds limit) -> Result<void> {
            auto methods = ORVANE_TRY(platform::open_input_methods());
            log::write(
                log::Level::info, kFlowsSetupLog,
                "[Keyflow] switching the input method to " + id + " through " + std::string(methods->framework()));
            return methods->ensure_input_method(id, limit);
        },
        .capture_screen_to_clipboard = []() -> Result<void> {
            auto screen = platform::shared_screen_capture();
            auto clipboard = platform::shared_clipboard();
            if (!screen || !clipboard) return fail("no screen to capture");
            auto captured = desktop::capture_current_screen(*screen);
            if (!captured) return fail(captured.error().display_text());
            // Checked and offered as a well-formed image, or failed with the capture's own text.
            auto offered = desktop::set_clipboard_image(*clipboard, captured->png);
            if (!offered) return fail(offered.error().display_text());
            return {};
        },
        .set_delivery_prefix =
            [affixes, process](std::string text) {
                affixes->state().set_delivery_text_prefix(std::move(text), process->active_voice_process_generation());
            },
        .set_delivery_suffix =
            [affixes, process](std::string text) {
                affixes->state().set_delivery_text_suffix(std::move(text), process->active_voice_process_generation());
            },
        .local_now = keyflows::local_time_now,
    });
}

}  // namespace orvane::shortcut_flows
