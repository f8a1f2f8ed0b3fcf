# The voice keyboard in the program (namespace voice_keyboard: the device library below is
# orvane::keyboard): its firmware update records, the software remap with its key engine, the
# voice activation options and groups, and its two module entries.
orvane_add_module(orvane_voice_keyboard
  SOURCES
    src/keyboard/firmware_update_info.cpp
    src/keyboard/remap_key_engine.cpp
    src/keyboard/software_remap.cpp
    src/keyboard/voice_activation_options.cpp
    src/keyboard/voice_activation_groups.cpp
    src/keyboard/device_config.cpp
    src/keyboard/device_config_store.cpp
    src/keyboard/device_config_commands.cpp
    src/keyboard/lighting_forms.cpp
    src/keyboard/discovered_devices.cpp
    src/keyboard/audio_discovery.cpp
    src/keyboard/audio_connection_supervisor.cpp
    src/keyboard/module.cpp
  DEPS orvane_surfaces orvane_settings orvane_llm orvane_agent_runtime orvane::keyboard orvane::platform_hid orvane::platform_bluetooth
    orvane::base_runtime)

orvane_add_tests(keyboard_tests
  SOURCES
    tests/keyboard/firmware_update_info_test.cpp
    tests/keyboard/remap_key_engine_test.cpp
    tests/keyboard/voice_activation_options_test.cpp
    tests/keyboard/voice_activation_groups_test.cpp
    tests/keyboard/module_test.cpp
    tests/keyboard/device_config_test.cpp
    tests/keyboard/device_config_commands_test.cpp
    tests/keyboard/lighting_forms_test.cpp
    tests/keyboard/discovered_devices_test.cpp
    tests/keyboard/audio_discovery_test.cpp
    tests/keyboard/audio_connection_supervisor_test.cpp
  LIBS orvane_voice_keyboard orvane_shell_core orvane::platform_testing orvane_platform_hid_testing)
if(TARGET keyboard_tests)
  target_include_directories(keyboard_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/commands
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/libs/orvane-keyboard/tests)
endif()
