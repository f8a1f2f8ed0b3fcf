/*
 * Connects polishing to the running program. Hydration opens the database pool first and then
 * fills the stored templates on the blocking pool; the start-up task and the run dependencies go
 * through the same function. Configuration readers, desktop readers, the model selector and the
 * record sink are gathered into one PolishRunDeps, which serves both "llm.polish" and VoicePolish.
 * A voice session goes in order: wait for the templates, prepare the context, build the pipeline.
 * The last step takes the stored context out under the mutex, so one preparation yields at most
 * one pipeline.
 */
#include "polish/polish_program.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/channel.hpp"
#include "base/error.hpp"
#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "app_core/app_events.hpp"
#include "database/app_db.hpp"
#include "delivery/profiles.hpp"
#include "app_core/startup_services.hpp"
#include "llm/llm_selection.hpp"
#include "llm/llm_service.hpp"
#include "orvane_desktop/clipboard_text.hpp"
#include "platform/desktop_backends.hpp"
#include "polish/polish_scenarios.hpp"
#include "polish/polish_store.hpp"
#include "polish/voice_context_summary.hpp"
#include "voice_input/voice_app.hpp"
#include "voice_input/voice_params.hpp"

namespace orvane::polish {

namespace ppc = polish_prompt_context;

namespace {

constexpr std::string_view kStartupLogTarget = "app_lib::product_startup";

using MemoryBlockRead = std::function<asio::awaitable<Result<std::optional<std::string>>>()>;

// The memory block, or none when it cannot be read; nothing is logged.
asio::awaitable<Result<std::optional<std::string>>> memory_block_or_none(MemoryBlockRead read) {
    // `read` is a by-value parameter, so the coroutine frame keeps the callable alive until its
    // awaitable has finished.
    auto reading = read();
    Result<std::optional<std::string>> memory = co_await std::move(reading);
    // The empty optional is wrapped in a successful Result, so the context goes on as if the user
    // had no memory block.
    if (!memory) co_return std::optional<std::string>();
    co_return memory;
}

}  // namespace

asio::awaitable<Result<void>> ensure_polish_templates_hydrated(const StateRegistry& registry, Runtime& runtime) {
    auto state = registry.get<PolishConfigState>();
    auto hydration = registry.get<PolishTemplateHydration>();
    // The pool is opened here, on the runtime, so a blocking thread never waits for another.
    auto opening = database::open_app_db_pool(registry, runtime);
    Result<std::shared_ptr<database::DbPool>> pool = co_await std::move(opening);
    // A pool that failed to open is not reported here: the source hands the error on to
    // hydrate_polish_templates, which receives it in place of a pool.
    PoolSource source = [pool] { return pool; };
    // The fill blocks (SQLite, the config lock): it runs on the blocking pool.
    auto filling = asio::co_spawn(
        runtime.blocking_executor(),
        [state, hydration, source]() -> asio::awaitable<Result<void>> {
            co_return hydrate_polish_templates(*state, *hydration, source);
        },
        asio::use_awaitable);
    auto result = co_await std::move(filling);
    co_return result;
}

// Pending is set before the task is spawned; set afterwards, it could overwrite the ready or
// failed status of a quick hydration.
void start_polish_template_hydration(const StateRegistry& registry, Runtime& runtime) {
    app::set_startup_service_status(registry, kPolishTemplatesService, kPolishTemplatesLabel,
                                    app::StartupServiceStatus::pending, "Loading polish templates");
    // The task is detached and holds the registry and the runtime by reference, so both must
    // outlive it. co_spawn keeps the lambda object itself for as long as the coroutine runs.
    asio::co_spawn(
        runtime.executor(),
        [&registry, &runtime]() -> asio::awaitable<void> {
            auto hydrating = ensure_polish_templates_hydrated(registry, runtime);
            auto hydrated = co_await std::move(hydrating);
            if (hydrated) {
                app::set_startup_service_status(registry, kPolishTemplatesService, kPolishTemplatesLabel,
                                                app::StartupServiceStatus::ready, std::nullopt);
                co_return;
            }
            const std::string text = hydrated.error().message();
            ORVANE_LOG_WARN(kStartupLogTarget, "[Polish] Startup template hydration failed: {}", text);
            app::set_startup_service_status(registry, kPolishTemplatesService, kPolishTemplatesLabel,
                                            app::StartupServiceStatus::failed, text);
        },
        asio::detached);
}

void log_polish_activity_record(const PolishActivityRecord& r, std::string_view label) {
    // A missing provider or model is written as "-", so each key in the line still has a visible
    // value.
    ORVANE_LOG_INFO("app_lib::polish_runtime",
                    "[Polish] Activity {} id={} template_id={} status={} provider={} model={} original_chars={} "
                    "result_chars={} duration_ms={}",
                    label, r.id, r.template_id, r.status, r.llm_provider.value_or("-"), r.llm_model.value_or("-"),
                    r.original_chars, r.result_chars, r.duration_ms);
    // The texts themselves (and an error, which may quote them) only at debug.
    ORVANE_LOG_DEBUG("app_lib::polish_runtime", "[Polish] Activity {} id={} original={} result={} error={}", label,
                     r.id, r.original_text, r.result_text.value_or(""), r.error.value_or(""));
}

PolishContextNeighbours program_polish_neighbours(const StateRegistry& registry,
                                                  std::shared_ptr<delivery::UserDeliveryProfiles> user_profiles) {
    PolishContextNeighbours n;
    // Without registered personal data both members stay empty functions, which the context treats
    // as answering none. With it the functions are copied, so replacing them in the registered
    // object later does not reach neighbours already built.
    if (auto personal = registry.try_get<PolishPersonalData>()) {
        n.memory_block = personal->memory_block;
        n.hotword_snapshot = personal->hotword_snapshot;
    }
    // The application in front (the program's own windows left out), read when a polish starts;
    // without a display it is simply unknown.
    n.focused_app = []() -> Result<std::optional<ppc::FocusedAppContext>> {
        desktop::DesktopPrimitives primitives{*platform::shared_desktop_windows(), *platform::shared_app_launcher()};
        auto app = primitives.frontmost_app_excluding_self();
        if (!app) return fail(app.error().display_text());
        return ppc::FocusedAppContext{app->platform_identity, app->display_name, app->process_id, app->executable_path};
    };
    // The selection of the application in front, when it holds one; nothing is typed to copy it.
    n.selected_text = []() -> Result<std::optional<std::string>> {
        desktop::DesktopPrimitives primitives{*platform::shared_desktop_windows(), *platform::shared_app_launcher()};
        auto selected = desktop::capture_selected_text(primitives, *platform::shared_clipboard());
        if (!selected) return fail(selected.error().display_text());
        return std::optional<std::string>(std::move(selected->text));
    };
    // The same resolution as the delivery lease's: the built-in catalog, then the user's own file.
    n.delivery_profile = [user_profiles = std::move(user_profiles)](
                             const std::optional<ppc::FocusedAppContext>& app) -> std::optional<PolishDeliveryProfile> {
        // No known application means no profile, without asking the catalog or the user's file.
        if (!app) return std::nullopt;
        // The members are given by position, and here the executable path comes before the process
        // id, the reverse of the FocusedAppContext built above.
        delivery::FocusedAppIdentity target{app->platform_identity, app->display_name, app->executable_path,
                                            app->process_id};
        // The resolver gets a raw pointer, null when no user profiles were given; the lambda's own
        // share keeps the object alive during the call.
        auto resolved = delivery::resolve_voice_delivery_profile(user_profiles.get(), target);
        if (!resolved) return std::nullopt;
        return PolishDeliveryProfile{resolved->id, delivery::resolved_profile_json_value(*resolved)};
    };
    return n;
}

// Starting a new generation on the shared surface makes the previous holder stale, so a run claims
// once and passes that number with its events.
std::uint64_t AppEventPolishSurface::claim_generation() { return surface_->begin_generation(); }

// Translates a run's event name and payload into a typed application event, then leaves the check
// of the generation to the surface, whose answer is returned. For generation 7, "polish-delta"
// with {"delta": "ab"} becomes PolishDelta{"7", "ab"}. A missing key gives an empty text, and a
// name other than the first three is sent as PolishError. The payload must be a JSON object, since
// `value` throws on other kinds.
bool AppEventPolishSurface::emit_if_current(std::uint64_t generation, const std::string& name,
                                            const nlohmann::json& payload) {
    const std::string g = std::to_string(generation);
    commands::AppEvent event;
    if (name == "polish-started")
        event = commands::event::PolishStarted{g};
    else if (name == "polish-delta")
        event = commands::event::PolishDelta{g, payload.value("delta", "")};
    else if (name == "polish-done")
        event = commands::event::PolishDone{g, payload.value("text", "")};
    else
        event = commands::event::PolishError{g, payload.value("message", "")};
    // The surface takes the event as a name and a JSON text, so the typed event is serialized
    // before it is handed over.
    shortcut::AppEvent surface_event{std::string(commands::app_event_name(event)),
                                     orvane::json::dump_tree(commands::serialize_app_event_payload(event))};
    return surface_->emit_voice_surface_event_if_current(generation, surface_event);
}

PolishRunDeps program_polish_run_deps(const StateRegistry& registry, Runtime& runtime,
                                      std::shared_ptr<PolishSurface> surface,
                                      std::shared_ptr<delivery::UserDeliveryProfiles> user_profiles) {
    PolishRunDeps deps;
    // This closure keeps references to the registry and the runtime, so the returned dependencies
    // must not outlive either.
    deps.ensure_hydrated = [&registry, &runtime] { return ensure_polish_templates_hydrated(registry, runtime); };
    // The closures hold the state objects and read them on each call, so a run sees the settings
    // as they stand when it starts, not as they were when the dependencies were built.
    deps.llm_config = [state = registry.get<llm::LlmConfigState>()] { return state->get(); };
    deps.polish_config = [state = registry.get<PolishConfigState>()] { return state->get(); };
    deps.neighbours = program_polish_neighbours(registry, std::move(user_profiles));
    // The account token source is looked up with try_get, so a program that has not registered one
    // still gets a selector.
    deps.select_chat = llm::llm_selection_with(registry.try_get<llm::AccountTokenSource>());
    deps.surface = std::move(surface);
    // The polish history is the statistics' when the program has them; otherwise a record is only logged.
    auto personal = registry.try_get<PolishPersonalData>();
    // Personal data may be registered without a record function; that case also falls back to the
    // log.
    if (personal && personal->record) {
        deps.record = personal->record;
    } else {
        deps.record = [](const PolishActivityRecord& r, std::string_view label) -> Result<void> {
            log_polish_activity_record(r, label);
            return {};
        };
    }
    return deps;
}

// `deps` is held by reference across the suspension, so the caller keeps it alive until the
// awaitable ends. `params` is taken by value and lives in the coroutine's frame.
asio::awaitable<Result<nlohmann::json>> run_llm_polish(const PolishRunDeps& deps, nlohmann::json params) {
    ORVANE_CO_TRY(voice_input::LlmPolishParams decoded, voice_input::decode_llm_polish_params(params));
    auto running = run_polish_request(deps, std::move(decoded.text), std::move(decoded.template_id));
    ORVANE_CO_TRY(auto result, co_await std::move(running));
    co_return nlohmann::json{{"text", result}};
}

asio::awaitable<void> VoicePolish::wait_for_templates() {
    // With no hydration function there is nothing to wait for, so the session starts at once.
    if (!deps_.ensure_hydrated) co_return;
    // Whichever ends first, the hydration (true) or the wait (false), decides. The hydration is
    // never cancelled: when the wait gives up it still finishes for the next session.
    auto [outcome_tx, outcome_rx] = async::make_unbounded_channel<bool>();
    // The timer sits on its own strand because it is cancelled from another task: the posted
    // cancel and the timer's completion then run one after the other.
    auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(executor_), template_wait_);
    // The sender is copied here because the spawn below moves the original. A cancelled timer
    // arrives with an error code and sends nothing.
    timer->async_wait([outcome = outcome_tx](boost::system::error_code ec) mutable {
        if (!ec) (void)outcome.try_send(false);
    });
    // The completion handler owns its sender and does not use `this`, so it can still finish after
    // the wait has given up. It sends true on failure as well: a failed hydration ends the wait at
    // once instead of using up the whole limit.
    asio::co_spawn(executor_, deps_.ensure_hydrated(),
                   [outcome = std::move(outcome_tx)](std::exception_ptr, Result<void> hydrated) mutable {
                       if (!hydrated)
                           ORVANE_LOG_WARN("app_lib::polish_runtime",
                                           "[Polish] Failed to hydrate templates before the voice session: {}",
                                           hydrated.error().message());
                       (void)outcome.try_send(true);
                   });
    // The first value decides and the second is left unread. With the default 5000 ms, a hydration
    // done after 200 ms sends true and no warning follows; one still running at 5000 ms loses to
    // the timer's false.
    auto first = co_await outcome_rx.recv();
    // The posted handler holds a share of the timer, which therefore survives this coroutine's
    // end.
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    if (first && !*first)
        ORVANE_LOG_WARN("app_lib::polish_runtime",
                        "[Polish] Templates still loading after {} ms; the voice session goes on without them",
                        template_wait_.count());
}

asio::awaitable<std::expected<voice_input::PreparedPolishContext, std::string>> VoicePolish::prepare_polish_context(
    voice_input::PolishRequest request) {
    // Both configurations are copied once per session, so later edits to the settings do not
    // change a context already being prepared.
    llm::LlmConfig llm_config = deps_.llm_config ? deps_.llm_config() : llm::LlmConfig{};
    PolishConfig polish_config = deps_.polish_config ? deps_.polish_config() : default_polish_config();
    // Memory never fails a voice start: a profile that cannot be read leaves the memory text out
    // ("llm.polish" fails on it instead).
    PolishContextNeighbours neighbours = deps_.neighbours;
    // This works on the local copy, leaving the neighbours in `deps_` intact for the next session.
    // The old function is moved into the lambda before the lambda is assigned over it.
    if (neighbours.memory_block)
        neighbours.memory_block = [read = std::move(neighbours.memory_block)] { return memory_block_or_none(read); };
    // Qualified with the namespace, since the member function of the same name would otherwise be
    // found first.
    auto preparing = polish::prepare_polish_context(
        request.template_id, request.target_language,
        request.include_selected_text ? SelectedTextCapture::capture : SelectedTextCapture::skip, std::move(llm_config),
        std::move(polish_config), std::move(neighbours));
    auto context = co_await std::move(preparing);
    if (!context) co_return std::unexpected(context.error().message());
    // Copied out of the context before the context is moved into `prepared_` below. Provider and
    // model start as none and stay so unless a cloud model resolves.
    voice_input::PreparedPolishContext prepared{context->template_id, context->polish_template.name,
                                                orvane::json::dump_tree(voice_delivery_context_from_session(*context)),
                                                std::nullopt, std::nullopt};
    // The pipeline built from this context asks the cloud route of its model configuration.
    if (const auto cloud = resolve_cloud_polish_model(context->llm_config)) {
        prepared.llm_provider = cloud->first;
        prepared.llm_model = cloud->second;
    }
    // Locked after the last co_await, so the mutex is not held across a suspension. A newer
    // preparation replaces one that was not used.
    std::lock_guard lock(mutex_);
    prepared_ = std::move(*context);
    co_return prepared;
}

std::expected<voice_input::TurnPipeline, std::string> VoicePolish::build_polish_pipeline(
    const voice_input::PreparedPolishContext& prepared, const quor::voice::AsrEngineConfig& recognition) {
    std::optional<ppc::PolishPromptContext> context;
    {
        // Takes the context out, so a second build from the same preparation finds none and fails
        // with kPolishUnavailable. The template ids must match: after preparing A and then B, a
        // build for A fails and leaves B's context in place. Rendering happens after the lock is
        // released.
        std::lock_guard lock(mutex_);
        if (prepared_ && prepared_->template_id == prepared.template_id)
            context = std::exchange(prepared_, std::nullopt);
    }
    if (!context) return std::unexpected(std::string(voice_input::kPolishUnavailable));
    auto rendered = ppc::render_prompt_dictation_text(*context);
    if (!rendered) return std::unexpected(rendered.error().message());
    if (!deps_.select_chat) return std::unexpected(std::string("Polish LLM model is not selected"));
    // The model comes from the configuration saved with the context, the same one that gave the
    // provider and model names in the prepared answer.
    auto chat = deps_.select_chat(context->llm_config);
    if (!chat) return std::unexpected(chat.error().message());
    quor::pipeline::PolishChat polish_chat{std::move(*chat), deps_.limits};
    // count() drops the unit, so this relies on run_limit being counted in seconds.
    polish_chat.config.timeout_secs = static_cast<std::uint64_t>(deps_.run_limit.count());
    quor::pipeline::PolishPrompt prompt;
    for (auto& m : rendered->messages) prompt.templates.push_back({std::move(m.role), std::move(m.content)});
    // The variables must come from the same context as the messages: they also hold the entry that
    // turns escaped braces back into literal ones.
    prompt.variables = ppc::dictation_prompt_variables(*context);
    voice_input::ConfiguredAsrEngineFactory engine(executor_, blocking_, recognition);
    auto pipeline = quor::pipeline::build_polish_pipeline(executor_, quor::pipeline::PipelineOptions{}, engine,
                                                          std::move(polish_chat), std::move(prompt));
    return voice_input::TurnPipeline{std::move(pipeline), engine.post_commit_budget()};
}

std::shared_ptr<VoicePolish> make_program_voice_polish(const StateRegistry& registry, Runtime& runtime,
                                                       std::shared_ptr<delivery::UserDeliveryProfiles> user_profiles) {
    // The surface is null because VoicePolish does not use it: a voice session sends no polish
    // events through these dependencies.
    return std::make_shared<VoicePolish>(program_polish_run_deps(registry, runtime, nullptr, std::move(user_profiles)),
                                         runtime.executor(), runtime.blocking_executor());
}

}  // namespace orvane::polish
