# Shortcuts: the text grammars of accelerators, system hotkeys and key names; the shortcut action
# records (forms, normalisation, validation, defaults); the system input jobs (synthesized keys,
# typing, the clipboard swap).

find_package(ICU REQUIRED COMPONENTS uc)

add_library(orvane_shortcut_grammar STATIC src/shortcut/grammar.cpp)
target_include_directories(orvane_shortcut_grammar PUBLIC src)
target_link_libraries(orvane_shortcut_grammar PUBLIC orvane::base PRIVATE ICU::uc)

find_package(nlohmann_json 3.11 REQUIRED)
add_library(orvane_shortcut_types STATIC src/shortcut/types.cpp)
target_include_directories(orvane_shortcut_types PUBLIC src)
target_link_libraries(orvane_shortcut_types PUBLIC orvane_shortcut_grammar orvane::base nlohmann_json::nlohmann_json)

add_library(orvane_shortcut STATIC
  src/shortcut/system_input.cpp
  src/shortcut/registry.cpp
  src/shortcut/reconcile.cpp
  src/shortcut/gesture_runtime.cpp
  src/shortcut/targets.cpp
  src/shortcut/dispatch.cpp
  src/shortcut/capture.cpp
  src/shortcut/registry_runner.cpp
  src/shortcut/agent_composer.cpp
  src/shortcut/launcher_actions.cpp)
target_include_directories(orvane_shortcut PUBLIC src)
target_link_libraries(orvane_shortcut PUBLIC orvane_shortcut_grammar orvane_shortcut_types orvane::platform orvane::platform_input)
# Light files (a precompiled header would not pay off) that share their headers: unity batches.
orvane_unity_library(orvane_shortcut)

# The async senders of hotkeys and key events, on the runtime's blocking pool.
# The routing of presses into decisions and flows, and the service that puts the program's shortcut
# objects together.
add_library(orvane_shortcut_async STATIC src/shortcut/system_send.cpp src/shortcut/routing.cpp
  src/shortcut/service.cpp
  src/shortcut/shortcut_reconcile.cpp)
target_link_libraries(orvane_shortcut_async PUBLIC orvane_shortcut orvane::base_runtime)
# GCC 12 misreports asio's coroutine frame allocator as a new/delete mismatch.
target_compile_options(orvane_shortcut_async PRIVATE -Wno-mismatched-new-delete)
# Light files (a precompiled header would not pay off) that share their headers: unity batches.
orvane_unity_library(orvane_shortcut_async)

# The shortcuts' own surface: the pages' shortcut commands and the module entry that installs them
# with the shortcut setup step.
orvane_add_module(orvane_shortcut_module LIGHT
  SOURCES
    src/shortcut/shortcut_page_commands.cpp
    src/shortcut/module.cpp
  DEPS orvane_shortcut_async orvane_surfaces)




orvane_add_tests(shortcut_tests
  SOURCES
    tests/shortcut/grammar_test.cpp
    tests/shortcut/system_input_test.cpp
    tests/shortcut/registry_test.cpp
    tests/shortcut/reconcile_test.cpp
    tests/shortcut/gesture_runtime_test.cpp
    tests/shortcut/targets_test.cpp
    tests/shortcut/capture_test.cpp
    tests/shortcut/system_send_test.cpp
    tests/shortcut/service_test.cpp
    tests/app_core/serial_thread_poster_test.cpp
    tests/shortcut/types_test.cpp
    tests/shortcut/compatibility_test.cpp
    tests/shortcut/routing_test.cpp
    tests/shortcut/agent_composer_test.cpp
    tests/shortcut/launcher_actions_test.cpp
  LIBS orvane_shortcut orvane_shortcut_async orvane_app_core orvane_shortcut_types orvane_settings
    orvane::platform_desktop_testing orvane::platform_testing)
if(TARGET shortcut_tests)
  target_compile_options(shortcut_tests PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(shortcut_tests PRIVATE
    ORVANE_SHORTCUT_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/shortcut/fixtures")
endif()

# Synthesized keys and grabs on a private X server.
orvane_add_tests(shortcut_x11_tests
  SOURCES
    tests/shortcut/input_synthesis_x11_test.cpp
    tests/shortcut/global_shortcuts_x11_test.cpp
    tests/shortcut/shortcut_page_commands_test.cpp
  LIBS orvane_shortcut orvane_shortcut_async orvane_shortcut_module orvane_program orvane_shell orvane::platform_desktop
    orvane::platform_testing
    PkgConfig::SHELL_X11)
if(TARGET shortcut_x11_tests)
  target_compile_options(shortcut_x11_tests PRIVATE -Wno-mismatched-new-delete)
endif()
