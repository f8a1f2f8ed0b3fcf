#include "program/workflow_roads_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app_core/app_events.hpp"
#include "base/json/tree_text.hpp"
#include "base/log.hpp"
#include "config/clipboard_text_step.hpp"
#include "keyflows/runner.hpp"
#include "orvane_desktop/capture.hpp"
#include "llm/llm_service.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/desktop_backends.hpp"
#include "polish/polish_store.hpp"
#include "program/continuation_links.hpp"
#include "ask_anything/desktop_turns.hpp"
#include "program/local_assistant_setup.hpp"
#include "screenshot_questions/screenshot_questions.hpp"
#include "program/stand_ins.hpp"
#include "session_location/session_locations.hpp"
#include "session_location/terminal_resolver.hpp"
#include "delivery/target_deep_link.hpp"
#include "shortcut/system_send.hpp"
#include "shortcut_flows/polish_readiness.hpp"

namespace orvane::app {
namespace {

constexpr std::string_view kWorkflowSetupLog = "shortcut::flows";

asio::awaitable<void> sleep_on(asio::any_io_executor executor, std::chrono::milliseconds duration) {
    asio::steady_timer timer(executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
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

// Opening an agent's session where the session locations last saw it.
class LocationSessionActivation final : public shortcut_flows::AgentSessionActivation {
public:
    explicit LocationSessionActivation(std::shared_ptr<session_location::SessionLocations> locations)
        : locations_(std::move(locations)) {}
    asio::awaitable<Report> activate_session(std::string provider, std::string session_id) override {
        using session_location::ActivationMethod;
        using session_location::ActivationStatus;
        const auto result = locations_->activate_session_provider_location(provider, session_id);
        Report report;
        switch (result.status) {
            case ActivationStatus::activated: report.status = Status::Activated; break;
            case ActivationStatus::setup_required: report.status = Status::SetupRequired; break;
            case ActivationStatus::unavailable: report.status = Status::Unavailable; break;
        }
        if (result.method) {
            report.method = *result.method == ActivationMethod::process     ? "process"
                            : *result.method == ActivationMethod::deep_link ? "deep_link"
                                                                            : "terminal_api";
        }
        report.integration_id = result.integration_id.value_or("");
        report.display_name = result.display_name.value_or("");
        co_return report;
    }

private:
    std::shared_ptr<session_location::SessionLocations> locations_;
};

// A keyflow job on the blocking pool. Typing four thousand characters is the longest a step may
// take; a job still running after this bound is left to end by itself.
constexpr std::chrono::milliseconds kKeyflowJobBound{120'000};

std::shared_ptr<keyflows::KeyflowRunner> make_keyflow_runner(asio::any_io_executor executor,
                                                             asio::any_io_executor blocking,
                                                             std::shared_ptr<shortcut_flows::PreActions> pre_actions,
                                                             const WorkflowRoadsNeighbours& n) {
    auto affixes = n.keyflow_affixes;
    auto process = n.process;
    return std::make_shared<keyflows::KeyflowStepRunner>(keyflows::KeyflowRunnerParts{
        .library = n.keyflows,
        .run_workflow_step =
            [pre_actions](shortcut::ShortcutWorkflowStep step) {
                return pre_actions->run_keyflow_pre_action(std::move(step));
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
        .input = shortcut::make_system_input(),
        .open_url = [](const std::string& url) -> Result<void> {
            auto launcher = platform::shared_app_launcher();
            if (!launcher) return fail("no desktop launcher");
            return launcher->open_uri(url, {"http", "https", "mailto", "tel"});
        },
        .set_clipboard_text = [](std::string text) -> Result<void> {
            return config::run_clipboard_text_step(config::kClipboardTextStepLabel, std::move(text));
        },
        .capture_screen_to_clipboard = []() -> Result<void> {
            auto screen = platform::shared_screen_capture();
            auto clipboard = platform::shared_clipboard();
            if (!screen || !clipboard) return fail("no screen to capture");
            auto captured = desktop::capture_current_screen(*screen);
            if (!captured) return fail(captured.error().display_text());
            return clipboard->set_png(std::move(captured->png));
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

}  // namespace

std::shared_ptr<shortcut_flows::WorkflowRoads> create_workflow_roads(const StateRegistry& registry, Runtime& runtime,
                                                                     WorkflowRoadsNeighbours n) {
    auto executor = runtime.executor();
    auto blocking = runtime.blocking_executor();
    auto gestures = n.gestures;
    auto send_hotkey = [&runtime, gestures](shortcut::SystemHotkeyRequest request) {
        return shortcut::send_system_hotkey(runtime, shortcut::make_system_input(), *gestures, std::move(request));
    };
    auto pre_actions = std::make_shared<shortcut_flows::PreActions>(shortcut_flows::PreActions::Parts{
        .desktop =
            shortcut_flows::make_desktop_workflow(platform::shared_desktop_windows(), platform::shared_app_launcher()),
        .within =
            [executor, blocking](shortcut_flows::BlockingStepJob job, std::chrono::milliseconds limit) {
                return shortcut_flows::run_blocking_step_within(executor, blocking, std::move(job), limit);
            },
        .sleep = [executor](std::chrono::milliseconds d) { return sleep_on(executor, d); },
        .send_hotkey = send_hotkey,
    });
    auto llm_config = registry.get<llm::LlmConfigState>();
    auto polish_config = registry.get<polish::PolishConfigState>();
    auto voice = n.voice;
    // The agents' sessions as the program tracks them: registered before the flows are assembled.
    std::shared_ptr<shortcut_flows::AgentSessionActivation> sessions;
    std::shared_ptr<shortcut_flows::SessionVoiceStart> session_voice;
    if (auto locations = registry.try_get<session_location::SessionLocations>()) {
        sessions = std::make_shared<LocationSessionActivation>(locations);
        if (auto terminals = registry.try_get<delivery::TerminalTargets>()) {
            // Links open with the schemes of their own terminal integration or agent client only.
            auto open_link = [launcher = platform::shared_app_launcher()](const std::string& owner,
                                                                          const std::string& link) {
                const std::string id = session_location::normalize_terminal_integration_id(owner).value_or(owner);
                return launcher && delivery::open_client_link(*launcher, id, link).has_value();
            };
            session_voice =
                std::make_shared<shortcut_flows::SessionVoiceStart>(shortcut_flows::SessionVoiceStart::Parts{
                    terminals, sessions, open_link,
                    [executor](std::chrono::milliseconds d) { return sleep_on(executor, d); }});
        }
    }
    // The monitor under the pointer, captured on the blocking pool, shown in the companion window.
    auto screenshot_view = registry.try_get<screenshot_questions::CompanionScreenshotView>();
    auto screenshots = std::make_shared<shortcut_flows::ScreenshotQuestions>(shortcut_flows::ScreenshotQuestions::Parts{
        .monitors = platform::shared_monitors(),
        .screen = platform::shared_screen_capture(),
        .view = screenshot_view,
        .list_windows =
            [] {
                desktop::DesktopPrimitives primitives{*platform::shared_desktop_windows(),
                                                      *platform::shared_app_launcher()};
                return desktop::list_capture_windows(primitives);
            },
        .prepare_companion_for_capture =
            [screenshot_view] { return screenshot_view && screenshot_view->prepare_companion_for_capture(); },
        .present_companion_collapsed =
            [screenshot_view] {
                if (screenshot_view) screenshot_view->present_companion_collapsed();
            },
        .release_voice_shortcuts = [voice](const delivery::DeliveryGate& gate) { voice->release_delivery_gate(gate); },
        .release_navigation_keys = nullptr,
        .hold_escape = nullptr,
        .sleep = [executor](std::chrono::milliseconds d) { return sleep_on(executor, d); },
        .blocking =
            [executor, blocking](shortcut_flows::BlockingStepJob job, std::chrono::milliseconds limit) {
                return shortcut_flows::run_blocking_step_within(executor, blocking, std::move(job), limit);
            },
        .spawn = [executor](asio::awaitable<void> task) { asio::co_spawn(executor, std::move(task), asio::detached); },
        // A timer on a strand of its own, so that the cancel of a closing question reaches it
        // safely from any thread.
        .start_watchdog = [executor](std::chrono::seconds after,
                                     std::function<void()> expire) -> std::function<void()> {
            auto strand = asio::make_strand(executor);
            auto timer = std::make_shared<asio::steady_timer>(strand, after);
            timer->async_wait([timer, expire = std::move(expire)](const boost::system::error_code& ec) {
                if (!ec) expire();
            });
            return [timer, strand] { asio::post(strand, [timer] { timer->cancel(); }); };
        },
        .new_uuid =
            [] {
                thread_local boost::uuids::random_generator generate;
                return boost::uuids::to_string(generate());
            },
    });
    if (screenshot_view) screenshot_view->bind_questions(screenshots);
    return std::make_shared<shortcut_flows::WorkflowRoads>(shortcut_flows::WorkflowRoads::Parts{
        .process = n.process,
        .voice = n.voice,
        .surface = n.surface,
        .trigger_held = [gestures] { return gestures->gesture_in_progress(); },
        .polish_llm_unready = [llm_config, polish_config]() -> std::optional<std::string> {
            auto ready = shortcut_flows::ensure_polish_llm_ready(*llm_config, *polish_config);
            if (ready) return std::nullopt;
            return ready.error().message();
        },
        .pre_actions = pre_actions,
        .keyflows = make_keyflow_runner(executor, blocking, pre_actions, n),
        .ask_anything = ask_anything::create_ask_anything_turns(
            runtime.executor(),
            {.main_thread = [&registry] { return registry.try_get<platform::MainThreadPoster>(); },
             .llm_config = [&registry] { return registry.try_get<llm::LlmConfigState>(); },
             .account = registry.try_get<llm::AccountTokenSource>(),
             .assistant =
                 local_assistant_environment(registry, runtime, registry.try_get<voice_data::VoiceInboxStore>()),
             .runner = [&registry] { return registry.try_get<shortcut_flows::ShortcutFlowRunner>(); }},
            {n.process, n.voice, n.surface, gestures}),
        .sessions = sessions,
        .session_voice = session_voice,
        .send_key = [executor, blocking,
                     send_hotkey](shortcut::SystemHotkeyRequest request) -> asio::awaitable<Result<void>> {
            // The key goes to whatever has the focus once the trigger is let go; which
            // application that was is in the log.
            auto sending = send_hotkey(std::move(request));
            Result<void> sent = co_await std::move(sending);
            auto label = std::make_shared<std::string>("unknown");
            shortcut_flows::BlockingStepJob job = [label](const std::atomic<bool>&) -> Result<void> {
                *label = frontmost_app_label();
                return {};
            };
            auto naming = shortcut_flows::run_blocking_step_within(executor, blocking, std::move(job),
                                                                   std::chrono::milliseconds(1000));
            const bool named = (co_await std::move(naming)).has_value();
            log::write(log::Level::info, kWorkflowSetupLog,
                       "[Shortcut] Ordinary key sent: frontmost_app=" + (named ? *label : std::string("unknown")));
            co_return sent;
        },
        .start_screenshot_question =
            [screenshots](std::string action_id, delivery::DeliveryGate gate) {
                return screenshots->start_screenshot_question(std::move(action_id), gate);
            },
        .selected = n.selected,
        .pending = pending_result_editing(n.delivery, n.pending),
        .continuations = completion_continuations_of(registry),
        // To the pages once the window bound them; a program without pages drops them.
        .emit_app_event =
            [&registry](const shortcut::AppEvent& event) {
                if (!registry.get<commands::AppEventChannel>()->sink()) return;
                auto payload = orvane::json::parse_tree_or_discarded(event.payload_json);
                if (payload.is_discarded()) return;
                (void)commands::emit_window_event(registry, event.name, payload);
            },
    });
}

}  // namespace orvane::app
