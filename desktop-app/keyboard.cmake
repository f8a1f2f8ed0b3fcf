# The voice keyboard in the program (namespace voice_keyboard: the device library below is
# orvane::keyboard): its firmware update records, the software remap with its key engine, the
# voice activation options and groups, the device configuration with its lighting and discovery
# forms and its two page commands, the microphone the voice input records from (its PCM frame
# source, activation and source repair), and its two module entries.
# The firmware source: the maker's published image, and the vendor key its signature must verify
# with. Without a key every firmware image is refused.
set(ORVANE_RX83154_FIRMWARE_SOURCE_URL "https://firmware.orvane.app/releases/RX83154_latest.bin"
  CACHE STRING "Where the RX83154 firmware update downloads its image (https)")
set(ORVANE_RX83154_FIRMWARE_VENDOR_KEY "" CACHE FILEPATH
  "PEM file of the RX83154 vendor's RSA-2048 public key, embedded at build time")
set(ORVANE_FIRMWARE_HAS_VENDOR_KEY 0)
set(ORVANE_FIRMWARE_VENDOR_KEY_PEM "")
if(ORVANE_RX83154_FIRMWARE_VENDOR_KEY)
  file(READ ${ORVANE_RX83154_FIRMWARE_VENDOR_KEY} ORVANE_FIRMWARE_VENDOR_KEY_PEM)
  set(ORVANE_FIRMWARE_HAS_VENDOR_KEY 1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVANE_RX83154_FIRMWARE_VENDOR_KEY})
endif()
configure_file(src/keyboard/firmware_source_builtin.cpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/keyboard/firmware_source_builtin.cpp @ONLY)

# The keyboard microphone's frame source alone, so that the voice session bench measures it
# without the rest of the keyboard.
orvane_add_module(orvane_keyboard_pcm
  SOURCES src/keyboard/keyboard_pcm_source.cpp
  DEPS orvane_voice_input orvane::keyboard)

orvane_add_module(orvane_voice_keyboard
  SOURCES
    src/keyboard/firmware_update_info.cpp
    src/keyboard/firmware_update.cpp
    ${CMAKE_CURRENT_BINARY_DIR}/generated/keyboard/firmware_source_builtin.cpp
    src/keyboard/remap_key_engine.cpp
    src/keyboard/remap_rules.cpp
    src/keyboard/profile_config.cpp
    src/keyboard/profile_runtime.cpp
    src/keyboard/profile_commands.cpp
    src/keyboard/profile_hook_targets.cpp
    src/keyboard/profile_keyboard.cpp
    src/keyboard/software_remap.cpp
    src/keyboard/software_remap_runtime.cpp
    src/keyboard/software_remap_commands.cpp
    src/keyboard/voice_activation_options.cpp
    src/keyboard/voice_activation_groups.cpp
    src/keyboard/device_config.cpp
    src/keyboard/device_config_store.cpp
    src/keyboard/device_config_commands.cpp
    src/keyboard/lighting_forms.cpp
    src/keyboard/discovered_devices.cpp
    src/keyboard/audio_discovery.cpp
    src/keyboard/audio_connection_supervisor.cpp
    src/keyboard/agent_bindings.cpp
    src/keyboard/device_lighting.cpp
    src/keyboard/device_keymaps.cpp
    src/keyboard/device_operations.cpp
    src/keyboard/device_commands.cpp
    src/keyboard/voice_microphone.cpp
    src/keyboard/module.cpp
  DEPS orvane_surfaces orvane_settings orvane_voice_input orvane_keyboard_pcm orvane_agent_runtime orvane_llm orvane::keyboard orvane_delivery_helpers
    orvane_shortcut_flows
    orvane::platform_hid
    orvane::platform_bluetooth orvane::platform_key_remap orvane::base_runtime orvane::net)

orvane_add_tests(keyboard_tests
  SOURCES
    tests/keyboard/firmware_update_info_test.cpp
    tests/keyboard/firmware_update_test.cpp
    tests/keyboard/remap_key_engine_test.cpp
    tests/keyboard/software_remap_test.cpp
    tests/keyboard/software_remap_runtime_test.cpp
    tests/keyboard/software_remap_x11_test.cpp
    tests/keyboard/remap_rules_test.cpp
    tests/keyboard/keyboard_profile_test.cpp
    tests/keyboard/voice_activation_options_test.cpp
    tests/keyboard/voice_activation_groups_test.cpp
    tests/keyboard/module_test.cpp
    tests/keyboard/device_config_test.cpp
    tests/keyboard/device_config_commands_test.cpp
    tests/keyboard/lighting_forms_test.cpp
    tests/keyboard/discovered_device_test.cpp
    tests/keyboard/discovered_devices_test.cpp
    tests/keyboard/audio_discovery_test.cpp
    tests/keyboard/audio_connection_supervisor_test.cpp
    tests/keyboard/device_lighting_test.cpp
    tests/keyboard/agent_bindings_test.cpp
    tests/keyboard/device_keymaps_test.cpp
    tests/keyboard/device_operations_test.cpp
    tests/keyboard/device_commands_test.cpp
    tests/keyboard/keyboard_pcm_source_test.cpp
    tests/keyboard/voice_microphone_test.cpp
    tests/keyboard/keyboard_dictation_test.cpp
  LIBS orvane_voice_keyboard orvane_shortcut orvane_shell_core orvane_llm orvane::platform_testing orvane_platform_hid_testing
    orvane::platform_bluetooth_testing orvane::platform_session_lock_testing orvane::net_testing)
if(TARGET keyboard_tests)
  # As one unit the program's keyboard tests took 54 CPU s and 2.8 GB: two units keep the 40 s rule.
  set_target_properties(keyboard_tests PROPERTIES UNITY_BUILD_BATCH_SIZE 13)
  target_compile_definitions(keyboard_tests PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FIRMWARE_TEST_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/tests/keyboard/firmware_server.py")
  target_include_directories(keyboard_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/commands
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/support ${CMAKE_CURRENT_SOURCE_DIR}/tests/shortcut ${PROJECT_SOURCE_DIR}/libs/orvane-keyboard/tests
    ${PROJECT_SOURCE_DIR}/quor-voice-pack/libs/quor_voice_provider/tests)
  # The keyboard dictation's recognition service is the OpenAI-form stand-in.
  target_compile_definitions(keyboard_tests PRIVATE
    OPENAI_STUB_SCRIPT="${PROJECT_SOURCE_DIR}/quor-voice-pack/libs/quor_voice_provider/tests/support/openai_stub.py")
  # Xlib's macros (None, Bool, Status) must not reach the other files of a unity batch; the
  # remap's other tests stand alone beside it.
  set_source_files_properties(tests/keyboard/software_remap_x11_test.cpp tests/keyboard/software_remap_test.cpp
    tests/keyboard/software_remap_runtime_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(keyboard_tests PRIVATE PkgConfig::SHELL_X11)
endif()
