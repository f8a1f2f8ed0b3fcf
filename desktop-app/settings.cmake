# Settings and configuration: the settings file store, the application settings, the preferred
# audio input and the configuration defaults.


find_package(nlohmann_json 3.11 REQUIRED)

add_library(orvane_settings STATIC
  src/settings_store/json_text.cpp
  src/settings_store/settings_store.cpp
  src/settings_store/legacy_keys.cpp
  src/app_settings/app_settings.cpp
  src/app_settings/preferred_audio_input.cpp
  src/app_settings/app_settings_domain.cpp
  src/app_settings/audio_input_devices.cpp
  src/app_settings/module.cpp
  src/config/config.cpp
  src/config/local_agent_session_guard.cpp
  src/config/clipboard_text_step.cpp
  src/config/stored_forms.cpp
  src/config/voice_inbox_payload.cpp
  src/config/desktop_apps.cpp
  src/config/startup.cpp)
orvane_precompile_headers(orvane_settings)
target_include_directories(orvane_settings PUBLIC src)
target_link_libraries(orvane_settings
  PUBLIC orvane_app_core orvane_surfaces orvane::base orvane::base_runtime orvane::platform orvane_platform_files
    orvane_shortcut_types nlohmann_json::nlohmann_json
)


orvane_add_tests(settings_tests
  SOURCES
    tests/settings_store/json_text_test.cpp
    tests/settings_store/settings_store_test.cpp
    tests/settings_store/legacy_keys_test.cpp
    tests/app_settings/app_settings_test.cpp
    tests/app_settings/app_settings_domain_test.cpp
    tests/app_settings/preferred_audio_input_test.cpp
    tests/app_settings/audio_input_devices_test.cpp
    tests/config/config_test.cpp
    tests/config/local_agent_session_guard_test.cpp
    tests/config/stored_forms_test.cpp
    tests/config/desktop_apps_test.cpp
    tests/config/startup_test.cpp
  LIBS orvane_settings orvane_program orvane::platform_testing orvane::platform_audio_testing)
if(TARGET settings_tests)
  target_compile_definitions(settings_tests PRIVATE
    SETTINGS_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/settings_store/fixtures")
endif()
