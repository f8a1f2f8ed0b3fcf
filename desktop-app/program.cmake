# The roof: the one assembly of both programs (`assemble_program`), its setup steps,
# `orvane --headless`, and the window program's hooks; then the programs themselves.
orvane_add_module(orvane_program
  SOURCES
    src/program/voice_setup.cpp
    src/program/flows_setup.cpp
    src/program/shortcut_setup.cpp
    src/program/capture_neighbours.cpp
    src/program/program.cpp
    src/program/headless.cpp
    src/program/managed_state.cpp
    src/program/shutdown.cpp
    src/program/setup_hook.cpp
    src/program/product_startup.cpp
    src/program/pet_setup.cpp
    src/program/codex_setup.cpp
    src/program/local_api_setup.cpp
    src/program/page_give_back.cpp
    src/program/voice_data_setup.cpp
    src/program/local_assistant_setup.cpp
    src/program/workflow_roads_setup.cpp
    src/program/continuation_links.cpp
  DEPS orvane_app_core orvane_settings orvane_permissions orvane_session_store orvane_agent_integration
    orvane_forms orvane_llm orvane_polish orvane_account orvane_voice_input orvane_delivery_assembly
    orvane_target_delivery orvane_delivery_helpers orvane_shortcut_async orvane_shortcut_flows_voice
    orvane_platform_hotkeys orvane_commands orvane_shortcut_module orvane_voice_commands quor::pallo_core
    quor_voice_engine orvane::platform_secrets orvane_pet_floating orvane_pet_activity
    orvane_session_location orvane_local_api orvane_voice_data)
target_link_libraries(orvane_program PUBLIC orvane_codex_runtime)
target_link_libraries(orvane_program PUBLIC orvane_local_assistant)
target_link_libraries(orvane_program PUBLIC orvane_ask_anything)
target_link_libraries(orvane_program PUBLIC orvane_agent_conversation)
target_link_libraries(orvane_program PUBLIC orvane_voice_keyboard)
target_link_libraries(orvane_program PUBLIC orvane_input_linkage)
target_link_libraries(orvane_program PUBLIC orvane_keyflows)
target_link_libraries(orvane_program PUBLIC orvane_desktop_apps)
target_link_libraries(orvane_program PUBLIC orvane_keyboard_edition)
target_link_libraries(orvane_program PUBLIC orvane_agent_runtime)
target_link_libraries(orvane_program PUBLIC orvane_polish_module)
target_link_libraries(orvane_program PUBLIC orvane::desktop)
target_link_libraries(orvane_program PUBLIC orvane_shortcut_flows_polish)
target_link_libraries(orvane_program PUBLIC orvane_shortcut_flows_module)
target_link_libraries(orvane_program PUBLIC orvane_screenshot_questions)
target_link_libraries(orvane_program PUBLIC orvane_shortcut_flows_parts orvane_local_assistant_editing)
# The voice road's assembly alone nears the 40 s rule: four files a unit.
set_target_properties(orvane_program PROPERTIES UNITY_BUILD_BATCH_SIZE 4)

# The window program's hooks: the assembly above, bound to the shell's bridge and main loop.
orvane_add_module(orvane_window_program
  SOURCES src/program/shell_setup.cpp
  DEPS orvane_program orvane_shell)

# The program itself carries no GTK or WebKit: `--headless` never maps them. The window and tray
# are a module beside it, loaded when the window is started.
add_executable(orvane src/main/main.cpp)
target_link_libraries(orvane PRIVATE orvane_program)
# The compiler puts start-up code (static constructors), cold paths and exit code in
# .text.startup, .text.unlikely and .text.exit. GNU ld's default script gathers each group in one
# place; lld leaves them where their object put them, so start-up touches code pages all over the
# program and every page it touched stays resident. Gathered, `--headless` idles 2.4 MB smaller.
# The functions `--headless` runs from its start into its idle (startup_order.txt, written by
# tools/startup_order) are laid out first, side by side: about 1 MB of code that would otherwise
# lie on nearly every page of the program's 10 MB, and another 5 MB less resident at idle. A
# function the list lacks only lies where its unit put it.
if(LLD_PROGRAM)
  set(ORVANE_STARTUP_ORDER ${CMAKE_CURRENT_SOURCE_DIR}/startup_order.txt)
  target_link_options(orvane PRIVATE -Wl,-z,keep-text-section-prefix
    -Wl,--symbol-ordering-file=${ORVANE_STARTUP_ORDER} -Wl,--no-warn-symbol-ordering)
  set_property(TARGET orvane APPEND PROPERTY LINK_DEPENDS ${ORVANE_STARTUP_ORDER})
endif()
# What no exported symbol or entry point reaches is left out: 1 MB less code, and the code that
# runs sits closer together (0.4 MB less resident at idle). The window module's imports are
# exported, so they stay.
target_link_options(orvane PRIVATE -Wl,--gc-sections)
add_library(orvane_window MODULE src/main/window_entry.cpp)
set_target_properties(orvane_window PROPERTIES PREFIX "" OUTPUT_NAME orvane-window
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(orvane_window PRIVATE orvane_window_program)
# The module holds only the window shell; the code it shares with the program it takes from
# `orvane` (one copy, one set of globals). Only its entry point is seen from outside.
include(${PROJECT_SOURCE_DIR}/cmake/OrvaneModuleBeside.cmake)
target_link_options(orvane_window PRIVATE -Wl,--exclude-libs,ALL)
orvane_module_beside_program(orvane_window orvane orvane_program)
orvane_check_module_beside(orvane orvane_window)
target_compile_definitions(orvane PRIVATE ORVANE_WINDOW_MODULE="$<TARGET_FILE_NAME:orvane_window>")
add_dependencies(orvane orvane_window)
# The held keys' watchdog runs from beside the program, and beside the tests built in this folder.
set_target_properties(orvane_key_watchdog PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(orvane orvane_key_watchdog)
# The hooks run the bridge from beside the program, under the name they are given.
add_dependencies(orvane quor_hook_bridge)
add_custom_command(TARGET orvane POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:quor_hook_bridge>
          $<TARGET_FILE_DIR:orvane>/quor-hook-bridge
  VERBATIM)

# The program's start-up, its setup hook and product start-up, and `--headless` as a process.
orvane_add_tests(desktop_app_tests
  SOURCES
    tests/app_core/startup_logging_test.cpp
    tests/program/headless_test.cpp
    tests/main/main_test.cpp
    tests/app_core/startup_services_test.cpp
    tests/program/headless_hook_test.cpp
    tests/program/shutdown_test.cpp
    tests/program/setup_hook_test.cpp
    tests/program/product_startup_test.cpp
    tests/program/program_test.cpp
    tests/screenshot_questions/screenshot_questions_test.cpp
    tests/app_core/main_thread_job_test.cpp
    tests/app_core/window_handover_test.cpp
    tests/app_core/bounded_stop_test.cpp
    tests/program/codex_runtime_headless_test.cpp
    tests/program/local_api_end_to_end_test.cpp
    tests/program/keyflows_headless_test.cpp
    tests/program/keyboard_headless_test.cpp
    tests/program/keyboard_profile_headless_test.cpp
    tests/program/procedure_forms_test.cpp
    tests/program/page_record_forms_test.cpp
    tests/program/public_contract_end_to_end_test.cpp
    tests/program/agents_headless_test.cpp
    tests/program/claude_connector_headless_test.cpp
    tests/program/firmware_update_end_to_end_test.cpp
    tests/program/input_linkage_headless_test.cpp
    tests/program/software_remap_headless_test.cpp
    tests/program/held_keys_end_to_end_test.cpp
    tests/program/locked_session_headless_test.cpp
    tests/program/keyboard_commands_end_to_end_test.cpp
    tests/program/record_spellings_end_to_end_test.cpp
  LIBS orvane_program orvane_shell_core orvane::platform_secrets orvane::platform_testing
    orvane::platform_hid_testing orvane::platform_bluetooth_testing orvane::platform_session_lock_testing
    orvane::net_testing)
if(TARGET desktop_app_tests)
  # The record forms' tests share the domain tests' router helpers and the voice data and pet doubles.
  target_include_directories(desktop_app_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/support
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/voice_data ${CMAKE_CURRENT_SOURCE_DIR}/tests/pet_floating
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/commands ${CMAKE_CURRENT_SOURCE_DIR}/tests/shortcut)
  # The remap's test talks Xlib, whose macros must not reach the other files of a unity batch.
  set_source_files_properties(tests/program/software_remap_headless_test.cpp tests/program/held_keys_end_to_end_test.cpp
    tests/program/locked_session_headless_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  # The records' other spellings end to end: a sign-in against the Better Auth peer; a unit of its
  # own, so that the account servers' paths reach this file only.
  set_source_files_properties(tests/program/record_spellings_end_to_end_test.cpp PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON)
  set_property(SOURCE tests/program/record_spellings_end_to_end_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    ACCOUNT_TEST_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/tests/orvane_account/fake_auth_server.py"
    BETTER_AUTH_PEER="${CMAKE_CURRENT_SOURCE_DIR}/tests/orvane_account/better_auth_peer/server.mjs")
  target_link_libraries(desktop_app_tests PRIVATE PkgConfig::SHELL_X11)
  target_compile_definitions(desktop_app_tests PRIVATE ORVANE_EXE="$<TARGET_FILE:orvane>"
    QUOR_HOOK_BRIDGE_EXE="$<TARGET_FILE:quor_hook_bridge>"
    ORPC_PEER="${CMAKE_CURRENT_SOURCE_DIR}/tests/local_api/orpc_peer/client.mjs"
    ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FIRMWARE_TEST_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/tests/keyboard/firmware_server.py")
  # The stand-in `codex` the Codex runtime's tests put on PATH.
  target_compile_definitions(desktop_app_tests PRIVATE
    FAKE_CODEX_APP_SERVER="${PROJECT_SOURCE_DIR}/quor-pallo-core/libs/agent-codex/tests/fake_codex_app_server.py"
    CODEX_PEER_DIR="${PROJECT_SOURCE_DIR}/quor-pallo-core/libs/agent-codex/tests/codex_peer/node_modules/.bin"
    CLAUDE_PEER_BIN="${PROJECT_SOURCE_DIR}/quor-pallo-core/libs/agent-claude/tests/claude_peer/node_modules/@anthropic-ai/claude-code-linux-x64/claude")
  add_dependencies(desktop_app_tests orvane quor_hook_bridge claude_hooks_writer)
  # A test with a real coding agent: its script gets the program, the bridge beside it, the agent's
  # hooks installer and the agent, then any further arguments; it says SKIPPED without the agent.
  set(codex_peer ${PROJECT_SOURCE_DIR}/quor-pallo-core/libs/agent-codex/tests/codex_peer/node_modules/.bin/codex)
  set(claude_peer ${PROJECT_SOURCE_DIR}/quor-pallo-core/libs/agent-claude/tests/claude_peer/node_modules/@anthropic-ai/claude-code-linux-x64/claude)
  function(orvane_real_agent_test name script installer agent timeout)
    add_test(NAME ${name}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/${script}
              $<TARGET_FILE:orvane> $<TARGET_FILE_DIR:orvane>/quor-hook-bridge $<TARGET_FILE:${installer}>
              ${agent} ${ARGN})
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED" TIMEOUT ${timeout})
  endfunction()
  # The real Codex, offline, runs the hooks the installer wrote, once the user trusted them in its
  # own review screen (driven in tmux), through the bridge into `orvane --headless`.
  orvane_real_agent_test(real_codex_hooks real_codex_hooks_test.py codex_hooks_writer ${codex_peer} 240
                         ${CMAKE_BINARY_DIR}/real-codex-hooks)
  # The same Codex beside the window program on a private X display: the pet asks only what Codex
  # would ask its user (its PermissionRequest), never a command its sandbox or the user's rule allows.
  orvane_real_agent_test(real_codex_pet_approvals real_codex_pet_approvals_test.py codex_hooks_writer
                         ${codex_peer} 300 ${CMAKE_BINARY_DIR}/real-codex-pet)
  # The real Claude Code, offline against a scripted Messages API, runs the hooks and status line
  # the installer wrote; every hook event reaches `orvane --headless` through the real bridge, and
  # the uninstall gives the user's settings back.
  orvane_real_agent_test(real_claude_hooks real_claude_hooks_test.py claude_hooks_writer ${claude_peer} 180)
  # The same Claude Code beside the window program on a private X display: its permission request
  # waits in the pet, and the user's click there (Allow, Deny, Ask in terminal) answers it.
  orvane_real_agent_test(real_claude_pet_approvals real_claude_pet_approvals_test.py claude_hooks_writer
                         ${claude_peer} 300)
endif()

orvane_add_tests(voice_setup_tests
  SOURCES tests/program/voice_setup_test.cpp tests/program/voice_procedures_test.cpp
    tests/program/voice_data_setup_test.cpp
  LIBS orvane_program orvane::platform_desktop_testing orvane::platform_testing quor_llm_testing)
if(TARGET voice_setup_tests)
  target_compile_options(voice_setup_tests PRIVATE -Wno-mismatched-new-delete)
  # The private display fixture of the desktop layer's tests and the voice core's test doubles.
  target_include_directories(voice_setup_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/orvane-desktop/tests
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/voice_input ${CMAKE_CURRENT_SOURCE_DIR}/tests/polish)
  # The server's count of keys down, read through Xlib in a unit of its own.
  target_sources(voice_setup_tests PRIVATE tests/program/keys_down_x11.cpp)
  set_source_files_properties(tests/program/keys_down_x11.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(voice_setup_tests PRIVATE PkgConfig::SHELL_X11)
endif()


# The whole program on a desk of its own (display, audio, a session bus with a keyring). Each case
# holds the speech recogniser for real seconds, so they run alone, with a bound of their own.
if(ORVANE_BUILD_TESTS)
  add_executable(dictation_program_tests tests/program/dictation_end_to_end_test.cpp)
  target_link_libraries(dictation_program_tests PRIVATE orvane_proxy_stand_in orvane_program
    orvane::platform_testing orvane::platform_desktop_testing GTest::gtest_main)
  target_compile_options(dictation_program_tests PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS} -Wno-mismatched-new-delete)
  target_compile_definitions(dictation_program_tests PRIVATE ORVANE_EXE="$<TARGET_FILE:orvane>")
  add_dependencies(dictation_program_tests orvane)
  # A polish shortcut on the same desk, its chat model a loopback server.
  target_sources(dictation_program_tests PRIVATE tests/program/polish_shortcut_end_to_end_test.cpp)
  # A coding agent's finished turn told through the real hook bridge, beside the agent panel.
  target_compile_definitions(dictation_program_tests PRIVATE QUOR_HOOK_BRIDGE_EXE="$<TARGET_FILE:quor_hook_bridge>")
  add_dependencies(dictation_program_tests quor_hook_bridge)
  # The ask-anything shortcut over a selection in an xterm, on the same desk.
  target_sources(dictation_program_tests PRIVATE tests/program/ask_anything_end_to_end_test.cpp)
  # A screenshot question asked in the window program, answered by the same loopback model.
  target_sources(dictation_program_tests PRIVATE tests/program/screenshot_question_end_to_end_test.cpp)
  # Dictation into the editors and terminals whose paste keys are their own, on the same desk.
  target_sources(dictation_program_tests PRIVATE tests/program/window_paste_end_to_end_test.cpp)
  # A keyflow on a shortcut typing into the terminal in front, on the same desk.
  target_sources(dictation_program_tests PRIVATE tests/program/keyflow_shortcut_end_to_end_test.cpp)
  target_link_libraries(dictation_program_tests PRIVATE PkgConfig::SHELL_X11)
  target_link_libraries(dictation_program_tests PRIVATE quor_llm_testing)
  # A dictation from the simulated voice keyboard on Bluetooth, on the same desk.
  target_sources(dictation_program_tests PRIVATE tests/program/keyboard_dictation_end_to_end_test.cpp)
  # The keyboard profile's managed F20 key starting a dictation, on the same desk.
  target_sources(dictation_program_tests PRIVATE tests/program/keyboard_profile_dictation_end_to_end_test.cpp)
  target_link_libraries(dictation_program_tests PRIVATE orvane::platform_hid_testing
    orvane::platform_bluetooth_testing)
  target_include_directories(dictation_program_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/orvane-keyboard/tests)
  gtest_discover_tests(dictation_program_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ORVANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" RUN_SERIAL TRUE TIMEOUT 900)
endif()
