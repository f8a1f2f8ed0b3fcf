#include "program/setup_hook.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app_settings/app_settings.hpp"
#include "base/logging.hpp"
#include "config/config.hpp"
#include "config/startup.hpp"
#include "polish/polish_store.hpp"
#include "program/product_startup.hpp"
#include "server_addresses/server_addresses.hpp"
#include "session_store/hook_forwarder.hpp"
#include "session_store/session_record_store.hpp"
#include "settings_store/legacy_keys.hpp"
#include "settings_store/settings_keys.hpp"
#include "surfaces/setup_steps.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kSetupHookLog = "app_lib";

using enum surfaces::StepScope;

bool belongs_to(const SetupStep& step, SetupProgram program) {
    return step.scope == every_program || program == SetupProgram::window;
}

// A step that cannot fail.
template <class F>
SetupStepFn always(F work) {
    return [work = std::move(work)]() -> Result<void> {
        work();
        return {};
    };
}

// Only when info is logged: the addresses are resolved for this line alone, through the same
// resolver every consumer uses, and written without user information, query or fragment.
void log_service_addresses() {
    if (!log::enabled(log::Level::info)) return;
    using namespace server_addresses;
    ORVANE_LOG_INFO(kSetupHookLog, "[OrvaneServer] auth_base={} voice_http_base={} voice_ws_base={}",
                    loggable_url(auth_base_url()), loggable_url(voice_http_base_url()),
                    loggable_url(voice_ws_base_url()));
}

}  // namespace

Result<void> run_setup_steps(const SetupOwners& owners, SetupProgram program, int first, int last) {
    for (const SetupStep& step : setup_steps()) {
        if (step.number < first || step.number > last || !belongs_to(step, program)) continue;
        const SetupStepFn& run = owners.*step.slot;
        if (!run) {
            ORVANE_LOG_DEBUG(kSetupHookLog, "[Setup] step {} {}: not built in this program", step.number, step.name);
            continue;
        }
        ORVANE_TRY(run());
    }
    return {};
}

std::string setup_locale(const StateRegistry& registry) { return registry.get<app_settings::Locale>()->get(); }

SetupOwners landed_setup_owners(const SetupEnvironment& environment) {
    const StateRegistry& registry = *environment.registry;
    Runtime& runtime = *environment.runtime;
    auto settings = environment.settings;
    namespace keys = settings_store::keys;
    auto text_setting = [settings](std::string_view key, std::string_view fallback) {
        return settings->read_setting<std::string>(key).value_or(std::string(fallback));
    };

    SetupOwners owners;
    owners.log_service_addresses = always(log_service_addresses);
    owners.remove_legacy_agent_bindings =
        always([settings] { settings_store::remove_legacy_agent_bindings(*settings); });
    owners.load_voice_shortcut_text = always([&registry, settings] {
        registry.get<config::VoiceShortcutText>()->set(config::load_voice_shortcut(*settings));
    });
    owners.load_voice_shortcut_activation_mode = always([&registry, settings] {
        registry.get<config::VoiceShortcutActivationModeState>()->set(
            config::load_voice_shortcut_activation_mode(*settings));
    });
    auto product = landed_product_startup_owners(settings, environment.secrets, runtime.blocking_executor(),
                                                 registry.try_get<llm::AccountTokenSource>());
    product.init_voice_personalization = environment.init_voice_personalization;
    product.init_voice_personalization_async = environment.init_voice_personalization_async;
    owners.run_product_startup = always([&registry, product] { run_product_startup(registry, product); });
    owners.load_locale = always([&registry, text_setting] {
        registry.get<app_settings::Locale>()->set(text_setting(keys::kLocale, app_settings::kDefaultLocale));
    });
    owners.load_sidebar_visibility = always([&registry, settings] {
        auto flag = [&](std::string_view key) { return settings->read_setting<bool>(key).value_or(false); };
        registry.get<app_settings::SidebarVisibility>()->set(
            app_settings::SidebarFlags{flag(keys::kSidebarShowDevices), flag(keys::kSidebarShowPet)});
    });
    owners.load_theme = always([&registry, text_setting] {
        registry.get<app_settings::Theme>()->set(text_setting(keys::kTheme, app_settings::kDefaultTheme));
    });
    owners.load_polish_config = always([&registry, settings] {
        polish::load_polish_config_setting(*settings, *registry.get<polish::PolishConfigState>(),
                                           registry.try_get<polish::PolishTemplateHydration>().get());
    });
    owners.load_shortcut_actions = always([&registry, settings] {
        const polish::PolishConfig polish = registry.get<polish::PolishConfigState>()->get();
        config::PolishShortcutSettings shortcut = config::default_polish_shortcut_settings();
        shortcut.shortcut = polish.shortcut;
        config::load_startup_shortcut_actions(*settings, registry, shortcut);
    });
    owners.create_session_record_store = always([registry_slot = environment.registry, &runtime] {
        session_store::create_session_record_store(*registry_slot, runtime);
        session_store::register_hook_forwarding(*registry_slot);
    });
    owners.start_hook_daemon = always([&registry, &runtime] {
        session_store::mark_hook_daemon_starting(registry);
        asio::co_spawn(runtime.executor(),
                       session_store::start_hook_daemon(registry, runtime, {.marked_pending = true}), asio::detached);
    });
    return owners;
}

}  // namespace orvane::app
