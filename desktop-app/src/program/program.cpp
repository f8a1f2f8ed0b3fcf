#include "program/program.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "commands/account_commands.hpp"
#include "commands/install.hpp"
#include "commands/llm_chat_command.hpp"
#include "commands/llm_commands.hpp"
#include "commands/shortcut_page_commands.hpp"
#include "config/config.hpp"
#include "orvane_account/account_startup.hpp"
#include "orvane_account/account_state.hpp"
#include "orvane_account/auth_callback.hpp"
#include "orvane_account/wechat/wechat_login.hpp"
#include "permissions/permissions.hpp"
#include "platform/process.hpp"
#include "polish/polish_program.hpp"
#include "commands/session_location_commands.hpp"
#include "program/agent_conversation_setup.hpp"
#include "program/codex_setup.hpp"
#include "program/agent_runtime_setup.hpp"
#include "program/claude_setup.hpp"
#include "program/desktop_apps_setup.hpp"
#include "program/flows_setup.hpp"
#include "program/hook_forward_targets.hpp"
#include "keyflows/module.hpp"
#include "program/managed_state.hpp"
#include "program/pet_setup.hpp"
#include "program/screenshot_questions_setup.hpp"
#include "program/shortcut_setup.hpp"
#include "program/stand_ins.hpp"
#include "program/terminal_targets_setup.hpp"
#include "program/voice_data_setup.hpp"
#include "program/local_assistant_setup.hpp"
#include "program/app_domains_setup.hpp"
#include "program/api_domains_setup.hpp"
#include "program/voice_floater_commands.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kProgramLog = "app_lib";

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::PageCommandDispatcher;
using surfaces::ReplyFn;

// The seven permission commands. The three that open settings answer at once; the others read
// on the blocking pool and answer when done.
void install_permission_page_commands(PageCommandDispatcher& dispatcher, Runtime& runtime) {
    using platform::Permission;
    std::shared_ptr<platform::PermissionProbe> probe =
        platform::make_permission_probe(platform::make_process_spawner());
    const std::pair<const char*, Permission> opens[] = {
        {"open_accessibility_settings", Permission::accessibility},
        {"open_microphone_settings", Permission::microphone},
        {"open_screen_recording_settings", Permission::screen_recording},
    };
    for (auto [name, permission] : opens) {
        dispatcher.provide_now(name, [probe, permission](const CommandInvocation&) -> CommandResult {
            auto opened = permissions::open_permission_settings(*probe, permission);
            if (!opened) return std::unexpected(surfaces::Json(opened.error().message()));
            return surfaces::Json(nullptr);
        });
    }
    // A read or request that ended in an exception answers its text: a default status here would
    // tell the page that nothing was granted when nothing was read.
    auto answer = [](ReplyFn reply, std::exception_ptr failure, const platform::PermissionStatus& status) {
        if (failure) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            ORVANE_LOG_WARN(kProgramLog, "[Permissions] permission status failed: {}", what);
            return reply(std::unexpected(surfaces::Json("permission status failed: " + what)));
        }
        reply(orvane::json::parse_tree(permissions::permission_snapshot_text(status)));
    };
    dispatcher.provide_task("get_permission_status", [probe, answer, &runtime](CommandInvocation, ReplyFn reply) {
        asio::co_spawn(runtime.executor(), permissions::read_permission_status(*probe, runtime),
                       [answer, reply, probe](std::exception_ptr failure, platform::PermissionStatus status) {
                           answer(reply, failure, status);
                       });
    });
    const std::pair<const char*, Permission> requests[] = {
        {"request_accessibility_permission", Permission::accessibility},
        {"request_microphone_permission", Permission::microphone},
        {"request_screen_recording_permission", Permission::screen_recording},
    };
    for (auto [name, permission] : requests) {
        dispatcher.provide_task(name, [probe, answer, permission, &runtime](CommandInvocation, ReplyFn reply) {
            asio::co_spawn(runtime.executor(), permissions::run_permission_request(*probe, runtime, permission),
                           [answer, reply, probe](std::exception_ptr failure, platform::PermissionStatus status) {
                               answer(reply, failure, status);
                           });
        });
    }
}

// The shortcut service's application events: to the pages once the window bound them; a program
// without pages drops them.
std::function<Result<void>(const shortcut::AppEvent&)> shortcut_events_to_pages(const StateRegistry& registry) {
    return [&registry](const shortcut::AppEvent& event) -> Result<void> {
        if (!registry.get<commands::AppEventChannel>()->sink()) {
            ORVANE_LOG_DEBUG(kProgramLog, "[App] no page for event {}", event.name);
            return {};
        }
        auto payload = orvane::json::parse_tree_or_discarded(event.payload_json);
        if (payload.is_discarded()) return fail("event payload is not JSON: " + event.name);
        return commands::emit_window_event(registry, event.name, payload);
    };
}

}  // namespace

ProgramSurface::ProgramSurface(ProgramEnvironment environment)
    : page_commands([&runtime = environment.runtime](std::function<void()> work) {
          asio::post(runtime.executor(), std::move(work));
      }),
      environment_(environment) {}

ProgramSurface::~ProgramSurface() = default;

void ProgramSurface::window_forgotten(std::string_view label) { shortcuts_->post_window_forgotten(std::string(label)); }

void ProgramSurface::exit_requested() {
    llm::cancel_all_llm_chat_calls(*chat_calls_);
    shortcuts_->release_held_keys();
    run_exit_tasks(exit_tasks, environment_.registry, environment_.runtime);
}

surfaces::Surfaces ProgramSurface::surfaces() {
    return {.page_commands = page_commands,
            .in_app_rpc = *procedures,
            .local_api = *local_api->router,
            .setup = setup,
            .exit_tasks = exit_tasks};
}

void ProgramSurface::start_voice_engine_in_background() { app::start_voice_engine_in_background(voice_); }

std::unique_ptr<ProgramSurface> assemble_program(ProgramEnvironment environment) {
    if (!environment.main_thread || !environment.settings || !environment.secrets || !environment.directories) {
        ORVANE_LOG_ERROR(kProgramLog,
                         "[App] the program was assembled without its main thread, settings, secrets "
                         "or folders");
        std::abort();
    }
    auto program = std::make_unique<ProgramSurface>(environment);
    StateRegistry& registry = environment.registry;
    Runtime& runtime = environment.runtime;
    ProgramSurface& surface = *program;

    // 1. The stored account session, bounded, before anything reads the account.
    orvane_account::restore_account_state(orvane_account::make_secret_store_credential_store(environment.secrets),
                                          runtime.blocking_executor());

    // 2. The shared objects, in start-up order, and the main thread they run on.
    register_managed_state(registry, environment.directories);
    auto voice_data = install_voice_data(registry, runtime, environment.settings);
    // The setup hook's owners that exist before any module; each module then fills its own slots.
    surface.setup = landed_setup_owners({.registry = &registry,
                                         .runtime = &runtime,
                                         .settings = environment.settings,
                                         .secrets = environment.secrets,
                                         .init_voice_personalization_async = voice_data->init_voice_personalization});
    registry.manage<platform::MainThreadPoster>(environment.main_thread);
    surface.events = registry.get<commands::AppEventChannel>();
    surface.llm_ = std::make_unique<llm::LlmCommands>(environment.settings, environment.secrets);
    surface.llm_->register_shared_objects(registry);
    // What the coding agents' hooks report goes to where their sessions run and to the pet.
    surface.pet = register_pet(registry, environment.main_thread, environment.settings);
    install_hook_forward_targets(registry, runtime, session_locations_of(registry, environment.settings),
                                 surface.pet->hook_targets);
    install_screenshot_questions(registry, runtime, {surface.pet->window, surface.pet->companion, voice_data->inbox});

    // 3. The voice road: the gestures' voice process first (the voice core and delivery read it,
    //    the flows drive it), then the voice core over delivery, then the shortcut service with its
    //    flows over both.
    auto process = register_voice_process_runtime(registry);
    surface.voice_ = assemble_voice_road(registry, runtime, environment.main_thread, environment.settings, process, {},
                                         environment.directories);
    surface.shortcuts_ = register_shortcut_service(registry, environment.main_thread, runtime,
                                                   shortcut_events_to_pages(registry), surface.voice_, process);

    // 4. The in-app procedures and every page command.
    commands::provide_program_procedures(*surface.procedures, registry, runtime);
    provide_voice_procedures(*surface.procedures, surface.voice_);
    provide_pet_procedures(*surface.procedures, surface.pet);
    provide_pet_active_sessions(*surface.procedures, registry);
    PageCommandDispatcher& dispatcher = surface.page_commands;
    install_permission_page_commands(dispatcher, runtime);
    surface.llm_->install_page_commands(dispatcher);
    shortcut::install_shortcut_page_commands(
        dispatcher, surface.shortcuts_,
        [actions = registry.get<config::ShortcutActionsState>()] { return actions->get().actions; });
    surface.chat_calls_ = llm::install_chat_page_commands(dispatcher, surface.pages, registry, runtime);
    orvane_account::install_account_page_commands(
        dispatcher, surface.pages, registry.get<orvane_account::OrvaneAccountState>(), runtime.blocking_executor(),
        {.wechat = registry.get<orvane_account::wechat::WeChatQrLoginState>(),
         .settings = environment.settings,
         .callback = registry.get<orvane_account::OrvaneAuthCallbackState>(),
         .main_thread = environment.main_thread});
    install_voice_road_page_commands(dispatcher, surface.pages, surface.voice_, runtime);
    install_voice_floater_page_commands(dispatcher,
                                        program_voice_floater_parts(registry, surface.voice_.app, runtime.executor()));
    commands::install_session_location_page_commands(dispatcher, session_locations_of(registry, environment.settings),
                                                     runtime);
    install_pet_page_commands(dispatcher, surface.pet);
    install_desktop_app_inventory(registry, dispatcher, runtime, environment.icon_theme);
    install_completion_continuation_commands(dispatcher, registry);
    install_screenshot_page_commands(dispatcher, registry, runtime, voice_data->inbox);
    commands::install_dispatcher_page_commands(dispatcher, registry, surface.pages, *environment.settings, runtime,
                                               surface.procedures, {environment.directories, environment.secrets});

    // The Codex app-server runtime: its shutdown among the exit tasks.
    install_codex_runtime(registry, runtime, surface.exit_tasks);
    // The Claude connector: discovery and the session repositories, reached by the integration.
    auto claude = install_claude_connector(registry, runtime);
    // The coding agents behind one facade: switches, sessions, conversations, quota.
    auto agents =
        install_agent_runtime(registry, runtime, environment.settings, make_claude_agent_connector(claude, runtime));

    // 5. The local API's own domains.
    provide_local_api_core(*surface.local_api, runtime, registry, environment.settings,
                           surface.voice_.preferred_audio_input);
    surface.local_assistant = create_local_assistant(registry, runtime, voice_data->inbox);
    surface.setup.start_local_api = local_api_start_step(surface.local_api, runtime);
    surface.setup.start_codex_runtime_when_enabled = agents.start_codex_runtime_when_enabled;
    auto keyflow_tables = surface.surfaces();
    keyflows::KeyflowsModule keyflows_module({.store = make_no_keyflow_store()});
    keyflows_module.install(keyflow_tables);
    install_app_domains(*surface.local_api->router, registry, runtime,
                        {environment.settings, surface.pet, voice_data, environment.main_thread,
                         [shortcuts = surface.shortcuts_] { shortcuts->post_reconcile(); }});
    install_api_domains(*surface.local_api, registry, runtime,
                        {.settings = environment.settings,
                         .local_agent_turns = local_agent_turns_of(surface.local_assistant),
                         .agent_hooks = agents.hooks,
                         .agent_surfaces = agents.surfaces,
                         .agent_sessions = agents.sessions,
                         .agent_quota = agents.quota,
                         .set_codex_runtime_enabled = agents.set_codex_runtime_enabled,
                         .invalidate_quota = agents.invalidate_quota,
                         .observed_agent_sessions = agents.observed,
                         .inbox = voice_data->inbox,
                         .personalization = voice_data->personalization});
    surface.setup.reconcile_global_shortcuts = [shortcuts = surface.shortcuts_]() -> Result<void> {
        shortcuts->post_reconcile();
        return {};
    };
    // The registry outlives the runtime's jobs: the runtime stops before the program goes.
    surface.setup.start_polish_template_hydration = [&registry, &runtime]() -> Result<void> {
        polish::start_polish_template_hydration(registry, runtime);
        return {};
    };
    return program;
}

}  // namespace orvane::app
