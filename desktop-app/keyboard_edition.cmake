# The keyboard edition: its sixteen-slot profile with its checks, store and one-time legacy
# import, the keyboard's voice activation choices, and the page commands over them.
orvane_add_module(orvane_keyboard_edition
  SOURCES
    src/keyboard_edition/edition_profile.cpp
    src/keyboard_edition/edition_store.cpp
    src/keyboard_edition/module.cpp
  DEPS orvane_surfaces orvane_settings orvane_commands orvane_keyflows orvane_voice_keyboard orvane_agent_runtime
    orvane_platform_files orvane::base_runtime)

orvane_add_tests(keyboard_edition_tests
  SOURCES
    tests/keyboard_edition/edition_profile_test.cpp
    tests/keyboard_edition/edition_store_test.cpp
    tests/keyboard_edition/module_test.cpp
  LIBS orvane_keyboard_edition orvane::platform_testing)
if(TARGET keyboard_edition_tests)
  target_include_directories(keyboard_edition_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/commands)
endif()
