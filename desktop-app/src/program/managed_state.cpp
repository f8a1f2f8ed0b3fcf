#include "program/managed_state.hpp"

#include "program/continuation_links.hpp"

#include "app_settings/app_settings.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "agent_runtime/observed_sessions.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"
#include "app_core/app_events.hpp"
#include "app_core/event_bus.hpp"
#include "app_core/active_models.hpp"
#include "config/config.hpp"
#include "input_linkage/linkage_monitor.hpp"
#include "keyboard/software_remap.hpp"
#include "database/app_db.hpp"
#include "app_core/app_identity.hpp"
#include "llm/llm_service.hpp"
#include "orvane_account/account_startup.hpp"
#include "platform/secret_store.hpp"
#include "orvane_account/auth_callback.hpp"
#include "orvane_account/wechat/wechat_login.hpp"
#include "platform/directories.hpp"
#include "polish/polish_store.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "app_core/startup_services.hpp"
#include "voice_data/voice_dictionary.hpp"
#include "voice_input/voice_app.hpp"

namespace orvane::app {

// One row per shared object, in the order the application registers them. A row whose type has
// not been built yet stays here as a comment so that each type lands in its place.
void register_managed_state(StateRegistry& registry) {
    register_managed_state(registry, platform::make_app_directories(std::string(kAppIdentifier)));
}

void register_managed_state(StateRegistry& registry, std::shared_ptr<const platform::AppDirectories> directories) {
    // No restore ran: signed out, on the desktop's secret store.
    register_managed_state(
        registry, std::move(directories),
        std::make_shared<orvane_account::OrvaneAccountState>(
            orvane_account::make_secret_store_credential_store(platform::make_secret_store()), std::nullopt));
}

void register_managed_state(StateRegistry& registry, std::shared_ptr<const platform::AppDirectories> directories,
                            std::shared_ptr<orvane_account::OrvaneAccountState> account) {
    voice_input::register_voice_manager_state(registry);     //  1-4 manager (empty), engine status
                                                             //  (unknown), runtime info (empty),
                                                             //  audio capture (off)
    registry.manage_new<app_settings::Locale>();             //  5 "zh"
    registry.manage_new<app_settings::SidebarVisibility>();  //  6 both false
    //  7 PetFloatingConfig: default_pet_floating_config, by register_pet (the companion takes it;
    //    the local-data reset covers it)
    //  8 PetActivityTracker                       blocking     empty
    registry.manage_new<app_settings::Theme>();                      //  9 "dark"
    registry.manage_new<config::VoiceShortcutText>();                // 10 "Ctrl+Shift+Space"
    registry.manage_new<orvane_account::OrvaneAuthCallbackState>();  // 11 no listener
    registry.manage<llm::AccountTokenSource>(std::make_shared<orvane_account::AccountStateTokenSource>(account));
    registry.manage(std::move(account));                                    // 12 restored account state
    registry.manage_new<orvane_account::wechat::WeChatQrLoginState>();      // 13 no pending attempt
    registry.manage_new<config::VoiceShortcutActivationModeState>();        // 14 "long_press"
    registry.manage_new<config::ShortcutActionsState>();                    // 15 empty list
    registry.manage_new<voice_keyboard::SoftwareRemapRuntimeState>();       // 16 no rules, supported, inactive
    registry.manage_new<input_linkage::InputDeviceLinkageState>();          // 17 disabled, no monitor
    registry.manage_new<config::ActiveModelsState>();                       // 18 all empty
    registry.manage_new<StartupServiceRegistry>();                          // 19 empty
    registry.manage_new<database::AppDbPoolState>(std::move(directories));  // 20 nothing opened
    // 21 AgentQuotaCache: empty, from the agent runtime module (it probes through the facade)
    // 22 AgentRuntimeFacade: empty surface cache, from the agent runtime module (it takes the runtime,
    //    the settings and the agents' connectors)
    registry.manage_new<codex_runtime::CodexRuntimeManager>();    // 23 empty slot
    registry.manage_new<agent_runtime::ObservedAgentSessions>();  // 24 none reported
    registry.manage_new<cloud_voice::CloudVoiceConfigState>();    // 25 default_cloud_voice_config
    registry.manage_new<llm::LlmConfigState>();                   // 26 default_llm_config
    registry.manage_new<polish::PolishConfigState>();             // 27 default_polish_config
    // 28 QuickAskSession (the pending screenshot question): empty, by the screenshot questions' module
    //    (it takes the companion window and the main thread)
    registry.manage_new<polish::PolishTemplateHydration>();   // 29 shared, unset
    voice_input::register_voice_latency_state(registry);      // 30 latency traces, empty
    registry.manage_new<voice_data::VoiceDictionaryState>();  // 31 empty entry list
    // 32 VoicePersonalizationRuntime: both parts empty, by install_voice_data (it takes the runtime)
    registry.manage_new<commands::EventBus>();                             // 33 no clients
    registry.manage_new<app_settings::PreferredAudioInputRoutingState>();  // 34 nothing routed
    // 35 KeyboardAudioSubscriptionState: empty registry, both locks free, by assemble_program from the
    //    keyboard's devices (its registry opens the microphone through their HID and Bluetooth LE)
    registry.manage_new<quor::core::HookDaemonSlot>();              // 36 shared, empty
    registry.manage(make_completion_continuation_store(registry));  // 37 blocking, nothing armed

    // The application events' way out, bound to the pages once the window shell has them.
    registry.manage_new<commands::AppEventChannel>();
}

}  // namespace orvane::app
