/*
 * Builds the shortcut flows' roads by wiring platform services, registry objects and the caller's
 * neighbours into callbacks. The shared pieces come first (the hotkey sender, the preparatory
 * steps, session activation, the screenshot questions), since the final parts capture them.
 * Coroutines run on the runtime's executor, while steps given as blocking jobs go to the blocking
 * executor under a time limit. Some services are looked up once, during creation, and must be
 * registered by then; others are looked up when a callback runs. The registry and the runtime are
 * captured by reference, so both must outlive the roads.
 */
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
#include "llm/llm_service.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/desktop_backends.hpp"
#include "program/continuation_links.hpp"
#include "ask_anything/desktop_turns.hpp"
#include "program/local_assistant_setup.hpp"
#include "screenshot_questions/screenshot_questions.hpp"
#include "session_location/flow_sessions.hpp"
#include "session_location/session_locations.hpp"
#include "shortcut_flows/flow_neighbours.hpp"
#include "shortcut_flows/flow_runner.hpp"
#include "shortcut/system_send.hpp"
#include "shortcut_flows/flow_parts.hpp"
#include "shortcut_flows/polish_readiness.hpp"

namespace orvane::app {
namespace {

constexpr std::string_view kWorkflowSetupLog = "shortcut::flows";

// The executor is taken by value and the timer lives in the coroutine's frame, so both last
// through the suspension. A failed or cancelled wait leaves the `co_await` as an exception.
asio::awaitable<void> sleep_on(asio::any_io_executor executor, std::chrono::milliseconds duration) {
    asio::steady_timer timer(executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::shared_ptr<shortcut_flows::WorkflowRoads> create_workflow_roads(const StateRegistry& registry, Runtime& runtime,
                                                                     WorkflowRoadsNeighbours n) {
    auto executor = runtime.executor();
    auto blocking = runtime.blocking_executor();
    // A shared pointer of its own, because the callbacks that capture it live on after `n` is
    // gone.
    auto gestures = n.gestures;
    // Both the preparatory steps and the ordinary key send through this. Each call makes its own
    // system input but passes the same gesture runtime, which tells whether the trigger is still
    // held.
    auto send_hotkey = [&runtime, gestures](shortcut::SystemHotkeyRequest request) {
        return shortcut::send_system_hotkey(runtime, shortcut::make_system_input(), *gestures, std::move(request));
    };
    // Held by shared pointer because the roads and the keyflow runner both take it: a preparatory
    // step behaves alike in either.
    auto pre_actions = std::make_shared<shortcut_flows::PreActions>(shortcut_flows::PreActions::Parts{
        .desktop =
            shortcut_flows::make_desktop_workflow(platform::shared_desktop_windows(), platform::shared_app_launcher()),
        .within =
            [executor, blocking](shortcut_flows::BlockingStepJob job, std::chrono::milliseconds limit,
                                 shortcut_flows::StepStop stop) {
                // The caller's stop goes along with the limit here; the blocking steps of the
                // screenshot questions below have the limit alone.
                return shortcut_flows::run_blocking_step_within(executor, blocking, std::move(job), limit,
                                                                std::move(stop));
            },
        .sleep = [executor](std::chrono::milliseconds d) { return sleep_on(executor, d); },
        .send_hotkey = send_hotkey,
    });
    auto llm_config = registry.get<llm::LlmConfigState>();
    auto voice = n.voice;
    // The agents' sessions as the program tracks them: registered before the flows are assembled.
    std::shared_ptr<shortcut_flows::AgentSessionActivation> sessions;
    // Needs both the session locations and the terminal targets. With no locations `sessions` and
    // `session_voice` both stay null; with locations but no terminals only `session_voice` does.
    // The roads are built in either case.
    std::shared_ptr<shortcut_flows::SessionVoiceStart> session_voice;
    if (auto locations = registry.try_get<session_location::SessionLocations>()) {
        sessions = session_location::make_location_session_activation(locations);
        if (auto terminals = registry.try_get<delivery::TerminalTargets>()) {
            // Handed below to the wrapper that runs it on the blocking pool, so it must touch
            // nothing bound to the executor. It shares ownership of `terminals`, which therefore
            // last as long as a running activation needs them.
            auto bring_pane_client = [terminals](const delivery::TerminalTarget& target) {
                desktop::DesktopPrimitives primitives{*platform::shared_desktop_windows(),
                                                      *platform::shared_app_launcher()};
                return shortcut_flows::activate_pane_client_window(*terminals, target,
                                                                   *platform::system_process_facts(), primitives);
            };
            // Navigation goes through the same `sessions` object the roads get. The three
            // activations are wrapped for the blocking pool, so that waiting on the window system
            // or a terminal does not hold up the coroutines on the executor.
            session_voice =
                std::make_shared<shortcut_flows::SessionVoiceStart>(shortcut_flows::SessionVoiceStart::Parts{
                    .terminals = terminals,
                    .navigation = sessions,
                    .open_link = session_location::client_link_opener(platform::shared_app_launcher()),
                    .sleep = [executor](std::chrono::milliseconds d) { return sleep_on(executor, d); },
                    .activate_carrier = shortcut_flows::carrier_activation_on_blocking_pool(
                        runtime,
                        [](const desktop::DesktopAppIdentity& carrier) {
                            desktop::DesktopPrimitives primitives{*platform::shared_desktop_windows(),
                                                                  *platform::shared_app_launcher()};
                            return primitives.activate_desktop_app(carrier);
                        }),
                    .activate_pane_carrier =
                        shortcut_flows::pane_carrier_activation_on_blocking_pool(runtime, bring_pane_client),
                    .activate_wezterm_pane =
                        shortcut_flows::wezterm_pane_activation_on_blocking_pool(runtime, terminals),
                });
        }
    }
    // The monitor under the pointer, captured on the blocking pool, shown in the companion window.
    auto screenshot_view = registry.try_get<screenshot_questions::CompanionScreenshotView>();
    // The view may be null: preparing for a capture then answers false and collapsing the
    // companion does nothing, but the questions object is made all the same.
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
            // The handler owns the timer, so the watchdog keeps running even if the caller drops
            // the returned cancel function; dropping it does not cancel anything.
            timer->async_wait([timer, expire = std::move(expire)](const boost::system::error_code& ec) {
                // A cancel completes the wait with an error, which skips `expire`. Once the expiry
                // itself has been queued, a cancel no longer holds it back.
                if (!ec) expire();
            });
            // The posted handler carries its own copy of the timer, since the returned function
            // may already be destroyed when the strand gets to it.
            return [timer, strand] { asio::post(strand, [timer] { timer->cancel(); }); };
        },
        .new_uuid =
            [] {
                // A generator must not be used by two threads at once. One per thread needs no
                // lock and is seeded once rather than for every id.
                thread_local boost::uuids::random_generator generate;
                return boost::uuids::to_string(generate());
            },
    });
    // Bound only now because each side needs the other: the questions took the view among their
    // parts, and the view can be given the questions only once they exist.
    if (screenshot_view) screenshot_view->bind_questions(screenshots);
    // The ask-anything turns get the main thread, the model configuration and the flow runner as
    // lookups made when needed. The runner in particular is joined to these roads after they are
    // made, so fetching it here would be too early. The account is fetched once, at this point.
    return std::make_shared<shortcut_flows::WorkflowRoads>(shortcut_flows::WorkflowRoads::Parts{
        .process = n.process,
        .voice = n.voice,
        .surface = n.surface,
        .trigger_held = [gestures] { return gestures->gesture_in_progress(); },
        .polish_llm_unready = [llm_config,
                               account = registry.try_get<llm::AccountTokenSource>()]() -> std::optional<std::string> {
            // Without the account's state to ask nobody counts as signed in.
            static const llm::NoAccountTokenSource signed_out;
            // The cast gives both branches of the conditional the same const reference type, so no
            // token source is copied. `signed_out` is static, so that reference stays valid
            // however long the check keeps it.
            auto ready = shortcut_flows::ensure_polish_llm_ready(
                *llm_config, account ? *account : static_cast<const llm::AccountTokenSource&>(signed_out));
            // The answer is inverted: nothing means the model is ready, and a text is the reason
            // it is not.
            if (ready) return std::nullopt;
            return ready.error().message();
        },
        .pre_actions = pre_actions,
        .keyflows = shortcut_flows::make_keyflow_runner(executor, blocking, pre_actions, n.keyflows, n.keyflow_affixes,
                                                        n.process, n.input),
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
            // After this suspension the body still reads `executor` and `blocking` from the lambda
            // object itself, so the roads holding that object must live until the coroutine ends.
            Result<void> sent = co_await std::move(sending);
            // Shared with the job because a step that overruns its limit may still be writing
            // after the waiting side has gone on; a reference to a local could dangle.
            auto label = std::make_shared<std::string>("unknown");
            shortcut_flows::BlockingStepJob job = [label](const std::atomic<bool>&) -> Result<void> {
                *label = shortcut_flows::frontmost_app_label();
                return {};
            };
            auto naming = shortcut_flows::run_blocking_step_within(executor, blocking, std::move(job),
                                                                   std::chrono::milliseconds(1000));
            // The label is read only when the step finished in time, so never while the job might
            // still write it. A failed naming, or one longer than a second, merely logs "unknown";
            // the caller gets the result of the sending either way.
            const bool named = (co_await std::move(naming)).has_value();
            log::write(log::Level::info, kWorkflowSetupLog,
                       "[Shortcut] Ordinary key sent: frontmost_app=" + (named ? *label : std::string("unknown")));
            co_return sent;
        },
        .start_screenshot_question =
            [screenshots](std::string action_id, delivery::DeliveryGate gate) {
                return screenshots->start_screenshot_question(std::move(action_id), gate);
            },
        .delivery_profile = n.delivery_profile,
        .pending = shortcut_flows::pending_result_editing(n.delivery, n.pending),
        .continuations = completion_continuations_of(registry),
        // To the pages once the window bound them; a program without pages drops them.
        .emit_app_event =
            [&registry](const shortcut::AppEvent& event) {
                if (!registry.get<commands::AppEventChannel>()->sink()) return;
                // A payload that is not valid JSON comes back as a discarded value instead of an
                // exception, and the event is then dropped without a report. A failure to emit is
                // ignored too.
                auto payload = orvane::json::parse_tree_or_discarded(event.payload_json);
                if (payload.is_discarded()) return;
                (void)commands::emit_window_event(registry, event.name, payload);
            },
    });
}

}  // namespace orvane::app
