#include "program/program.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "app_core/active_models.hpp"
#include "base/json/tree_text.hpp"
#include "app_settings/app_settings.hpp"
#include "app_settings/module.hpp"
#include "base/logging.hpp"
#include "commands/install.hpp"
#include "config/config.hpp"
#include "delivery/module.hpp"
#include "llm/llm_selection.hpp"
#include "llm/llm_service.hpp"
#include "llm/module.hpp"
#include "keyboard/agent_bindings.hpp"
#include "keyboard/audio_discovery.hpp"
#include "input_linkage/module.hpp"
#include "keyboard/module.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/audio_sources.hpp"
#include "platform/ble.hpp"
#include "platform/hid.hpp"
#include "platform/serial_port.hpp"
#include "keyboard/software_remap.hpp"
#include "keyboard/software_remap_commands.hpp"
#include "shortcut/shortcut_reconcile.hpp"
#include "database/app_db.hpp"
#include "orvane_account/account_startup.hpp"
#include "orvane_account/account_state.hpp"
#include "orvane_account/auth_callback.hpp"
#include "orvane_account/module.hpp"
#include "orvane_account/wechat/wechat_login.hpp"
#include "permissions/module.hpp"
#include "platform/process.hpp"
#include "polish/module.hpp"
#include "polish/polish_program.hpp"
#include "session_location/desktop_locations.hpp"
#include "session_location/session_locations.hpp"
#include "session_location/module.hpp"
#include "shortcut/agent_composer.hpp"
#include "delivery/target_terminal.hpp"
#include "agent_conversation/assembly.hpp"
#include "agent_conversation/completion_continuation.hpp"
#include "agent_conversation/module.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"
#include "codex_runtime/module.hpp"
#include "agent_runtime/agent_quota.hpp"
#include "agent_runtime/agent_runtime_facade.hpp"
#include "agent_runtime/agent_sessions_domain.hpp"
#include "agent_runtime/module.hpp"
#include "agent_runtime/observed_sessions.hpp"
#include "session_store/agent_session_listing.hpp"
#include "agent_runtime/claude_connector.hpp"
#include "desktop_apps/common_app_catalog.hpp"
#include "desktop_apps/module.hpp"
#include "keyboard_edition/edition_profile.hpp"
#include "keyboard_edition/edition_store.hpp"
#include "keyboard_edition/module.hpp"
#include "platform/environment.hpp"
#include "orvane_desktop/app_icons.hpp"
#include "orvane_desktop/app_inventory_service.hpp"
#include "program/flows_setup.hpp"
#include "session_store/hook_forwarder.hpp"
#include "session_store/session_record_store.hpp"
#include "keyflows/library.hpp"
#include "keyflows/module.hpp"
#include "program/managed_state.hpp"
#include "program/pet_setup.hpp"
#include "pet_activity/module.hpp"
#include "pet_floating/module.hpp"
#include "screenshot_questions/module.hpp"
#include "program/shortcut_setup.hpp"
#include "shortcut/module.hpp"
#include "keyboard/profile_keyboard.hpp"
#include "local_agent/local_agent_domain.hpp"
#include "program/voice_data_setup.hpp"
#include "voice_data/module.hpp"
#include "voice_input/module.hpp"
#include "program/local_assistant_setup.hpp"
#include "local_assistant/module.hpp"
#include "local_agent/store.hpp"
#include "shortcut_flows/module.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kProgramLog = "app_lib";

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::PageCommandDispatcher;
using surfaces::ReplyFn;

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
    llm_->cancel_chat_calls();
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

void ProgramSurface::restore_input_device_linkage() { input_linkage_->restore_input_device_linkage(); }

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
    surfaces::Surfaces surface_tables = surface.surfaces();

    // 1. The stored account session, before anything reads the account (within the secret store's
    //    bound: a silent keyring gives a signed-out start).
    auto restored_account = orvane_account::OrvaneAccountState::hydrate_from_secure_store(
        orvane_account::make_secret_store_credential_store(environment.secrets));

    // 2. The shared objects, in start-up order, and the main thread they run on.
    register_managed_state(registry, environment.directories, std::move(restored_account));
    // The user's voice data, made once here: its setup step, its domains, the voice road and the
    // local assistant all take this one.
    auto voice_data = install_voice_data(registry, runtime, environment.settings);
    // The setup hook's owners that exist before any module; each module then fills its own slots.
    surface.setup = landed_setup_owners({.registry = &registry,
                                         .runtime = &runtime,
                                         .settings = environment.settings,
                                         .secrets = environment.secrets,
                                         .init_voice_personalization_async = voice_data->init_voice_personalization});
    // The registry and the runtime outlive the local API's requests: the runtime stops first.
    voice_data::VoiceDataModule voice_data_domains(
        {.runtime = runtime,
         .open_pool = [&registry, &runtime] { return database::open_app_db_pool(registry, runtime); },
         .activity = voice_data->activity,
         .announce_stats_changed =
             [&registry](const std::string& window) {
                 // The recording stands whether or not a page hears of it.
                 (void)commands::emit_app_event(registry, commands::event::DashboardStatsChanged{window});
             },
         .inbox = voice_data->inbox,
         .personalization = voice_data->personalization});
    voice_data_domains.install(surface_tables);
    registry.manage<platform::MainThreadPoster>(environment.main_thread);
    surface.events = registry.get<commands::AppEventChannel>();
    // What the coding agents' hooks report goes to where their sessions run and to the pet.
    surface.pet = register_pet(registry, environment.main_thread, environment.settings);
    // The one session location map with its terminal drivers: delivery's session routes and the
    // shortcut flows' activation find them among the shared objects.
    auto desktop_locations = session_location::make_desktop_session_locations(environment.settings);
    registry.manage(desktop_locations.locations);
    registry.manage<delivery::TerminalTargets>(desktop_locations.terminals);
    registry.manage<shortcut::ProviderComposerProbe>(desktop_locations.composer_probe);

    // 3. The voice road: the gestures' voice process first (the voice core and delivery read it,
    //    the flows drive it), then the voice road's neighbours, then the voice keyboard's devices
    //    the road records from (they route through its preferred input) and its profile (its
    //    status lights hear the hooks and the voice turns, its keys are shortcut actions), then the
    //    voice core over delivery, then the shortcut service with its flows over both. The shortcut
    //    registry they all change comes first, with the voice process it is checked against.
    auto shortcut_base = register_shortcut_base(registry, environment.main_thread, runtime);
    const auto& process = shortcut_base.process;
    auto voice_neighbours = program_voice_neighbours(
        registry, runtime,
        {.main_thread = environment.main_thread,
         .settings = environment.settings,
         .directories = environment.directories,
         .process = process,
         .shortcut_keys = shortcut_base.keys,
         .voice_data = voice_data,
         .terminals = desktop_locations.terminals,
         .composer_probe = desktop_locations.composer_probe,
         .window_events =
             [&pages = surface.pages](std::string_view name, const std::string& payload_json) {
                 pages.emit_from_any_thread(std::string(name), json::parse_tree_or_discarded(payload_json));
             },
         .without_display = environment.without_display});
    surface.hid_ = platform::make_program_hid_backend();
    surface.serial_ = platform::make_program_serial_ports();
    surface.ble_ = platform::make_bluez_client();
    surface.keyboard_devices_ = std::make_unique<voice_keyboard::KeyboardDevices>(
        voice_keyboard::KeyboardDevicesNeeds{.runtime = runtime,
                                             .hid = *surface.hid_,
                                             .serial = *surface.serial_,
                                             .ble = *surface.ble_,
                                             .settings = environment.settings,
                                             .preferred_audio_input = voice_neighbours.preferred_audio_input});
    surface.keyboard_devices_->install(surface_tables);
    registry.manage(surface.keyboard_devices_->audio_state());  // 35 KeyboardAudioSubscriptionState
    voice_neighbours.keyboard_microphone = surface.keyboard_devices_->microphone();
    voice_keyboard::KeyboardProfile keyboard_profile(
        {.runtime = runtime,
         .settings = environment.settings,
         .shortcut_actions = registry.get<config::ShortcutActionsState>(),
         .reconcile_global_shortcuts = shortcut::global_shortcut_reconciler(registry),
         .keyboard = voice_keyboard::make_device_profile_keyboard(surface.keyboard_devices_->operations(),
                                                                  surface.keyboard_devices_->agent_bindings()),
         .process = process});
    voice_neighbours.keyboard_profiles = keyboard_profile.voice_hooks();

    // What the coding agents' hooks report goes to where their sessions run, to the pet and to
    // the keyboard's status lights.
    session_location::SessionLocationModule session_location(
        {.locations = desktop_locations.locations,
         .runtime = runtime,
         .pet_hook_targets = surface.pet->hook_targets,
         .observed = registry.get<agent_runtime::ObservedAgentSessions>(),
         .keyboard_hook_targets = keyboard_profile.hook_targets(),
         .observed_changed =
             [&registry] {
                 // No page may listen yet (or ever, headless): nothing to do then.
                 (void)commands::emit_window_event(registry, "agent-sessions-observed-changed", nullptr);
             },
         .session_records = [&registry] { return registry.try_get<session_store::SessionRecordStore>(); }});
    registry.manage<session_store::HookForwardTargets>(session_location.hook_targets());
    // The screenshot questions' session and view, before the flows that take the view.
    screenshot_questions::ScreenshotQuestionsModule screenshot_questions(
        {.runtime = runtime,
         .companion = {.main_thread = environment.main_thread,
                       .window = surface.pet->window,
                       .companion = surface.pet->companion,
                       .emit_companion =
                           [&registry](std::string_view name, const nlohmann::json& payload) {
                               return commands::emit_window_event(registry, name, payload,
                                                                  screenshot_questions::kCompanionWindowLabel);
                           }},
         .assistant = local_assistant_environment(registry, runtime, voice_data->inbox)});
    registry.manage(screenshot_questions.session());
    registry.manage(screenshot_questions.view());

    surface.voice_ = assemble_voice_road(registry, runtime, std::move(voice_neighbours));
    // The user's keyflows beside the built-ins, in the settings file: run by the flows, kept by the
    // local API's procedures.
    auto keyflow_library = std::make_shared<keyflows::KeyflowLibrary>(keyflows::KeyflowLibrary::Parts{
        .settings = environment.settings, .now_ms = keyflows::keyflow_clock_ms, .new_id = keyflows::new_keyflow_id});
    surface.shortcuts_ =
        register_shortcut_service(registry, runtime, shortcut_events_to_pages(registry), surface.voice_, shortcut_base,
                                  keyflow_library, environment.without_display);

    // 4. The in-app procedures and every page command.
    commands::provide_program_procedures(*surface.procedures, registry, runtime, *environment.directories);
    pet_activity::PetActivityModule pet_activity({.tracker = surface.pet->tracker});
    pet_activity.install(surface_tables);
    provide_pet_active_sessions(*surface.procedures, registry);
    PageCommandDispatcher& dispatcher = surface.page_commands;
    permissions::PermissionsModule permissions(
        {.probe = platform::make_permission_probe(platform::make_process_spawner()), .runtime = runtime});
    permissions.install(surface_tables);
    shortcut::ShortcutModule shortcuts(
        {.service = surface.shortcuts_, .configured_actions = [actions = registry.get<config::ShortcutActionsState>()] {
             return actions->get().actions;
         }});
    shortcuts.install(surface_tables);
    surface.llm_ =
        std::make_unique<llm::LlmModule>(llm::LlmNeeds{.settings = environment.settings,
                                                       .secrets = environment.secrets,
                                                       .config = registry.get<llm::LlmConfigState>(),
                                                       .account = registry.get<llm::AccountTokenSource>(),
                                                       .active_models = registry.get<config::ActiveModelsState>(),
                                                       .events = surface.events,
                                                       .pages = surface.pages,
                                                       .runtime = runtime});
    surface.llm_->install(surface_tables);
    orvane_account::AccountModule account({.state = registry.get<orvane_account::OrvaneAccountState>(),
                                           .wechat = registry.get<orvane_account::wechat::WeChatQrLoginState>(),
                                           .callback = registry.get<orvane_account::OrvaneAuthCallbackState>(),
                                           .settings = environment.settings,
                                           .main_thread = environment.main_thread,
                                           .pages = surface.pages,
                                           .blocking = runtime.blocking_executor()});
    account.install(surface_tables);
    voice_input::VoiceInputModule voice_input({.app = surface.voice_.app,
                                               .turns = surface.voice_.turns,
                                               .control = surface.voice_.control,
                                               .executor = runtime.executor()});
    voice_input.install(surface_tables);
    delivery::DeliveryModule delivery({.state = surface.voice_.delivery->state(),
                                       .lifecycle = surface.voice_.delivery->lifecycle(),
                                       .confirmation = surface.voice_.delivery->confirmation(),
                                       .executor = runtime.executor()});
    delivery.install(surface_tables);
    shortcut_flows::ShortcutFlowsModule flows(
        {.floater = program_voice_floater_parts(registry, surface.voice_.app, runtime.executor())});
    flows.install(surface_tables);
    session_location.install(surface_tables);
    pet_floating::PetFloatingModule pet_floating(
        {.companion = surface.pet->companion,
         .runtime = runtime,
         .post_main = [main_thread = environment.main_thread](std::function<void()> task) {
             main_thread->post(std::move(task));
         }});
    pet_floating.install(surface_tables);
    // Without the window's icon theme (the headless program) the hicolor theme of the XDG folders
    // is read directly.
    desktop_apps::DesktopAppsModule desktop_apps(
        {.runtime = runtime,
         .icon_theme = environment.icon_theme
                           ? environment.icon_theme
                           : desktop::make_hicolor_icon_lookup(desktop::xdg_icon_data_dirs_from_environment()),
         .app_presets = desktop_apps::embedded_common_app_catalog(),
         .directories = environment.directories});
    registry.manage<desktop::DesktopAppInventory>(desktop_apps.inventory());
    desktop_apps.install(surface_tables);
    agent_conversation::AgentConversationModule agent_conversation(
        {.continuations = registry.get<agent_conversation::CompletionContinuationStore>(),
         .vibe_coding_pressed = [actions = registry.get<config::ShortcutActionsState>()] {
             return actions && agent_conversation::vibe_coding_shortcut_is_pressed(actions->get().actions);
         }});
    agent_conversation.install(surface_tables);
    screenshot_questions.install(surface_tables);
    commands::install_dispatcher_page_commands(
        dispatcher, registry, surface.pages, *environment.settings, runtime, surface.procedures,
        {.directories = environment.directories,
         .secrets = environment.secrets,
         .clear_keyboard_profile_runtime = keyboard_profile.local_data_reset()},
        {.home_dir = platform::home_directory,
         .profile_validation = std::make_shared<keyboard_edition::EditionProfileValidation>()},
        [](const std::string& key) { return platform::layout_label_of_key(key); });

    // The Codex app-server runtime: its shutdown among the exit tasks.
    codex_runtime::CodexModule codex(
        {.runtime = runtime, .manager = registry.get<codex_runtime::CodexRuntimeManager>()});
    codex.install(surface_tables);
    // The coding agents behind one facade: switches, sessions, conversations, quota.
    agent_runtime::AgentRuntimeModule agents(
        {.runtime = runtime,
         .settings = environment.settings,
         // Claude Code's discovery and session repositories over the user's home.
         .claude =
             agent_runtime::make_claude_agent_connector(agent_runtime::open_user_claude_connector(runtime), runtime),
         .codex_runtime = registry.get<codex_runtime::CodexRuntimeManager>(),
         .observed = registry.get<agent_runtime::ObservedAgentSessions>(),
         .active_sessions = agent_runtime::make_tracked_active_agent_sessions(registry),
         .observed_changed =
             [&registry] { (void)commands::emit_window_event(registry, "agent-sessions-observed-changed", nullptr); },
         // Every page: the Agents section shows the switches, the pet's agent panel waits for a
         // terminal integration to be switched on.
         .integrations_changed =
             [&registry] { (void)commands::emit_window_event(registry, "agent-integrations-changed", nullptr); }});
    registry.manage<agent_runtime::AgentRuntimeFacade>(agents.facade());
    registry.manage<agent_runtime::AgentQuotaCache>(agents.quota_cache());
    registry.manage<session_store::AgentSessionListing>(agents.session_listing());
    // The keyboard edition's slots and the keyboard's voice activation choices, over the desktop's
    // applications and the agents' sessions.
    keyboard_edition::KeyboardEditionModule keyboard_edition(
        {.runtime = runtime,
         .store = std::make_shared<keyboard_edition::KeyboardEditionStore>(keyboard_edition::EditionStoreParts{
             .settings = environment.settings,
             .home_dir = platform::home_directory,
             .keyflows = keyboard_edition::library_edition_keyflows(keyflow_library)}),
         .desktop_apps = desktop_apps.desktop_app_listing(),
         .sessions = agents.unified_sessions()});
    keyboard_edition.install(surface_tables);

    // 5. The local API's own domains.
    provide_local_api_core(*surface.local_api);
    // The tray the window binds later; `--headless` binds none.
    app_settings::AppSettingsModule app_settings_domain(
        {.runtime = runtime,
         .settings = std::make_shared<app_settings::AppSettings>(
             environment.settings, registry, surface.local_api->tray_slot,
             [&pages = surface.pages](const std::string& locale) {
                 pages.emit_from_any_thread(std::string(app_settings::kLocaleChangedEvent), surfaces::Json(locale));
             }),
         .audio_input = surface.voice_.preferred_audio_input,
         .audio_sources = platform::audio::make_system_audio_source_list()});
    app_settings_domain.install(surface_tables);
    surface.local_assistant = create_local_assistant(registry, runtime, voice_data->inbox);
    surface.setup.start_local_api = local_api_start_step(surface.local_api, runtime);
    keyflows::KeyflowsModule keyflows_module({.store = keyflow_library});
    keyflows_module.install(surface_tables);
    // The voice keyboard's control, over the shortcuts and the keyflows.
    surface.keyboard_control_ = std::make_unique<voice_keyboard::KeyboardControl>(voice_keyboard::KeyboardControlNeeds{
        .runtime = runtime,
        .devices = *surface.keyboard_devices_,
        .software_remap = registry.get<voice_keyboard::SoftwareRemapRuntimeState>(),
        .pages = surface.pages,
        .firmware_source = voice_keyboard::program_firmware_source()});
    surface.keyboard_control_->install(surface_tables);
    keyboard_profile.install(surface_tables);
    voice_keyboard::install_software_remap(surface_tables,
                                           {.remap = registry.get<voice_keyboard::SoftwareRemapControl>(),
                                            .settings = environment.settings,
                                            .shortcut_actions = registry.get<config::ShortcutActionsState>(),
                                            .reconcile_shortcuts = shortcut::global_shortcut_reconciler(registry)});
    // Linked input devices: their keys run shortcut actions through the routing, from the monitor
    // thread.
    surface.input_linkage_ = std::make_unique<input_linkage::InputLinkageModule>(input_linkage::InputLinkageNeeds{
        .state = registry.get<input_linkage::InputDeviceLinkageState>(),
        .settings = environment.settings,
        .hid = *surface.hid_,
        .route = [shortcuts = surface.shortcuts_](
                     const shortcut::ShortcutAction& action,
                     bool pressed) { shortcuts->routing().route_shortcut_event(action, pressed); },
        .emit_status =
            [&pages = surface.pages](const input_linkage::InputDeviceLinkageStatus& status) {
                pages.emit_from_any_thread(std::string(input_linkage::kInputDeviceLinkageStatusEvent),
                                           json::to_value(status));
            },
        .clock = keyboard::steady_monitor_clock()});
    surface.input_linkage_->install(surface_tables);
    // The registry outlives the runtime's jobs: the runtime stops before the program goes.
    polish::PolishModule polish(
        {.runtime = runtime,
         .config = registry.get<polish::PolishConfigState>(),
         .hydration = registry.get<polish::PolishTemplateHydration>(),
         .settings = environment.settings,
         // Polishing's store reads the pool from a blocking thread: the open runs on the runtime and
         // the blocking thread waits for it there, never for another blocking thread.
         .pool = [&registry, &runtime]() -> Result<std::shared_ptr<database::DbPool>> {
             auto opening =
                 asio::co_spawn(runtime.executor(), database::open_app_db_pool(registry, runtime), asio::use_future);
             return opening.get();
         },
         .shortcut_actions = registry.get<config::ShortcutActionsState>(),
         .reconcile_shortcuts = [shortcuts = surface.shortcuts_] { shortcuts->post_reconcile(); },
         .start_template_hydration = [&registry,
                                      &runtime] { polish::start_polish_template_hydration(registry, runtime); }});
    polish.install(surface_tables);
    local_assistant::LocalAssistantModule assistant(
        {.turns = surface.local_assistant,
         .sessions = std::make_shared<local_agent::LocalAgentSessions>(registry, runtime)});
    assistant.install(surface_tables);
    agents.install(surface_tables);
    return program;
}

}  // namespace orvane::app
