#pragma once

// The top-level keys of the settings file, in the order a written file shows them. Keys whose
// records belong to other modules are read and written by those modules; a key nothing here
// understands is left in the file untouched.

#include <string_view>

namespace orvane::settings_store::keys {

inline constexpr std::string_view kActiveModels = "active_models";
inline constexpr std::string_view kAgentBindings = "agent_bindings";  // legacy; removed at start
inline constexpr std::string_view kAgentProviderIntegrationConfig = "agent_provider_integration_config";
inline constexpr std::string_view kCloudVoiceConfig = "cloud_voice_config";
inline constexpr std::string_view kInputDeviceProfileLinkage = "input_device_profile_linkage";
inline constexpr std::string_view kKeyflows = "keyflows";
inline constexpr std::string_view kLlmConfig = "llm_config";
inline constexpr std::string_view kLocale = "locale";
inline constexpr std::string_view kOnboardingCompleted = "onboarding_completed";
inline constexpr std::string_view kOnboardingStep = "onboarding_step";
inline constexpr std::string_view kAccountMigrationComplete = "orvane_account_migration_v1_complete";
inline constexpr std::string_view kOrvaneDeviceConfig = "orvane_device_config";
inline constexpr std::string_view kPetFloatingConfig = "pet_floating_config";
inline constexpr std::string_view kPolishConfig = "polish_config";
inline constexpr std::string_view kPreferredAudioInput = "preferred_audio_input";
inline constexpr std::string_view kShortcut = "shortcut";
inline constexpr std::string_view kShortcutActions = "shortcut_actions";
inline constexpr std::string_view kSidebarShowDevices = "sidebar_show_devices";
inline constexpr std::string_view kSidebarShowPet = "sidebar_show_pet";
inline constexpr std::string_view kSoftwareRemap = "software_remap";
inline constexpr std::string_view kStandaloneKeyboardProfile = "standalone_keyboard_profile";
inline constexpr std::string_view kTheme = "theme";
inline constexpr std::string_view kVoiceDictionary = "voice_dictionary";
inline constexpr std::string_view kVoiceInboxItems = "voice_inbox_items";
inline constexpr std::string_view kVoiceShortcutActivationMode = "voice_shortcut_activation_mode";
inline constexpr std::string_view kWorkModesConfig = "work_modes_config";

}  // namespace orvane::settings_store::keys
