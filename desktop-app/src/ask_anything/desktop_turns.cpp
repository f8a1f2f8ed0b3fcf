/*
 * Builds the ask-anything flow by binding its callbacks to concrete services: the main thread for
 * the context capture, the shortcut flow runner for surfaces, the local assistant for the model
 * turn and its commit. The main thread, the model configuration and the runner are looked up when
 * a turn needs them, so a null answer becomes an error or an early end of that turn. The callbacks
 * hold copies and shared pointers, so the flow can outlive the call that created it.
 */
#include "ask_anything/desktop_turns.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "ask_anything/context.hpp"
#include "ask_anything/terminal_commit.hpp"
#include "llm/llm_selection.hpp"
#include "llm/llm_service.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/main_thread.hpp"
#include "shortcut_flows/flow_runner.hpp"

namespace orvane::ask_anything {

namespace {

// The capture, run once on the main thread; the start awaits its answer.
asio::awaitable<std::expected<Result<FrozenTurnContext>, std::string>> capture_on_main_thread(
    std::shared_ptr<platform::MainThreadPoster> main_thread) {
    // The outer error means the capture did not run; a capture that ran and failed comes back as
    // the inner Result.
    if (!main_thread) co_return std::unexpected(std::string("no main thread"));
    auto [sender, receiver] = async::make_oneshot<Result<FrozenTurnContext>>();
    // Sending consumes the sender, so it sits behind a shared pointer: copies of the closure then
    // share the one sender.
    auto shared = std::make_shared<async::OneshotSender<Result<FrozenTurnContext>>>(std::move(sender));
    main_thread->post([shared] {
        desktop::DesktopPrimitives primitives{*platform::shared_desktop_windows(), *platform::shared_app_launcher()};
        auto queries = desktop_context_queries(primitives, *platform::shared_clipboard());
        (void)std::move(*shared).send(collect_ask_anything_context(queries));
    });
    // The coroutine suspends here without blocking its thread until the main thread has sent the
    // context.
    auto answer = co_await receiver.recv();
    if (!answer) co_return std::unexpected(async::to_string(answer.error()));
    co_return std::move(*answer);
}

}  // namespace

std::shared_ptr<AskAnythingFlow> create_ask_anything_turns(boost::asio::any_io_executor executor,
                                                           AskAnythingProgramParts program, AskAnythingNeighbours n) {
    auto slots = std::make_shared<AskAnythingTurnSlots>();
    auto main_thread = std::move(program.main_thread);
    auto llm_config = std::move(program.llm_config);
    auto select = llm::llm_selection_with(std::move(program.account));
    // Shared by the model turn and the commit. Both pass it by reference into work that is awaited
    // later, so the flow's callbacks must keep it alive until then.
    auto env = std::make_shared<local_assistant::AssistantEnvironment>(std::move(program.assistant));
    auto events = std::make_shared<TerminalEventEmitter>(TerminalEventEmitter::Parts{
        .process = n.process,
        .surface = n.surface,
        .post_status_light = [voice = n.voice](std::uint64_t g) { voice->post_keyboard_status_light_update(g); },
    });
    auto runner = std::move(program.runner);
    return AskAnythingFlow::create({
        .process = n.process,
        .voice = n.voice,
        .surface = n.surface,
        .slots = slots,
        .trigger_held = [gestures = n.gestures] { return gestures->gesture_in_progress(); },
        .llm_unready = [llm_config, select]() -> std::optional<std::string> {
            // Looked up and selected again at each start, so a changed configuration counts for
            // the next question. No value means ready; otherwise the text is the reason.
            auto config = llm_config();
            if (!config) return std::string("LLM state is not available");
            auto selected = select(config->get());
            if (selected) return std::nullopt;
            return selected.error().message();
        },
        .capture_context = [main_thread] { return capture_on_main_thread(main_thread()); },
        .claim_surface = [runner](const std::string& id, std::uint64_t generation) -> std::optional<std::uint64_t> {
            auto flows = runner();
            // Without a runner there is no surface to claim, and the start ends there.
            if (!flows) return std::nullopt;
            return flows->claim_voice_surface_for_voice_process(id, generation);
        },
        .stage_terminal =
            [runner](std::uint64_t generation, std::uint8_t kind, delivery::DeliveryGate gate) {
                auto flows = runner();
                // False makes the caller give the gate back itself.
                return flows && flows->stage_terminal_voice_surface(generation, kind, gate);
            },
        .begin_failure_surface =
            [runner, voice = n.voice, surface = n.surface](const std::string& id, std::string message,
                                                           const delivery::DeliveryGate& gate, std::uint8_t kind) {
                auto flows = runner();
                if (!flows) {
                    // With no runner nothing can show the failure or take over the gate, so it is
                    // released here.
                    voice->release_delivery_gate(gate);
                    return;
                }
                // Copied first because the message is moved away on the next line, while the
                // second event still needs the text.
                const std::string text = message;
                flows->project_flow_error_to_surface(id, true, "floater", std::move(message), gate, kind);
                // The pages tell an ask-anything failure apart from a dictation's.
                if (auto shown = flows->staged_terminal_surface())
                    (void)surface->emit_voice_surface_event_if_current(*shown, ask_anything_error_event(*shown, text));
            },
        .run_turn =
            [env](local_assistant::SmartAssistantTurnRequest request) {
                return local_assistant::run_smart_assistant_with_llm_state(*env, std::move(request));
            },
        .commit =
            [env, events](std::string request, FrozenTurnContext context,
                          local_assistant::SmartAssistantTurnOutput output) {
                return commit_smart_assistant_terminal_staging(*env, *events, std::move(request), std::move(context),
                                                               std::move(output));
            },
        .spawn = [executor](asio::awaitable<void> task) { asio::co_spawn(executor, std::move(task), asio::detached); },
    });
}

}  // namespace orvane::ask_anything
