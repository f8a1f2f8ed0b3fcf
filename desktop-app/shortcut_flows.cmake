# The shortcut flows: the one active voice process and its decisions, and the tasks a decided
# gesture runs (start, stop, cancel of a voice turn), with the temporary keyboard layers they hold.

add_library(orvane_shortcut_flows STATIC
  src/shortcut_flows/voice_process_runtime.cpp
  src/shortcut_flows/flow_runner.cpp
  src/shortcut_flows/pre_actions.cpp
  src/shortcut_flows/workflow_roads.cpp
  src/shortcut_flows/session_voice_start.cpp
  src/shortcut_flows/screenshot_start.cpp)
target_include_directories(orvane_shortcut_flows PUBLIC src)
target_link_libraries(orvane_shortcut_flows PUBLIC orvane_shortcut orvane_shortcut_async orvane_delivery
  orvane::base_runtime nlohmann_json::nlohmann_json)
target_compile_options(orvane_shortcut_flows PRIVATE -Wno-mismatched-new-delete)
# The agents' session records a voice start into a session reads.
target_link_libraries(orvane_shortcut_flows PUBLIC quor::pallo_core)
# A screenshot question's capture with its checks, preview and windows.
target_link_libraries(orvane_shortcut_flows PUBLIC orvane_screenshot_quick_ask)
# Light files (a precompiled header would not pay off) that share their headers: unity batches.
orvane_unity_library(orvane_shortcut_flows)

# The voice road over the program's voice input core and delivery state.
add_library(orvane_shortcut_flows_voice STATIC src/shortcut_flows/voice_core_road.cpp)
target_link_libraries(orvane_shortcut_flows_voice PUBLIC orvane_shortcut_flows orvane_voice_input orvane_delivery)
target_compile_options(orvane_shortcut_flows_voice PRIVATE -Wno-mismatched-new-delete)

# The parts the voice road and the flows are assembled from: what reaches the shortcut service (its
# voice-result layer, the report of a delivered text), the voice core's adapters over the desktop,
# the flows' pending result and watchdog, and the keyflow step runner.
add_library(orvane_shortcut_flows_parts STATIC src/shortcut_flows/voice_road_parts.cpp
  src/shortcut_flows/flow_parts.cpp)
target_link_libraries(orvane_shortcut_flows_parts PUBLIC orvane_shortcut_flows orvane_shortcut_flows_voice
  orvane_shortcut orvane_voice_input orvane_delivery_assembly orvane_settings orvane_app_core orvane_keyflows
  orvane::desktop orvane::platform orvane::platform_input_methods)
target_compile_options(orvane_shortcut_flows_parts PRIVATE -Wno-mismatched-new-delete)

# The flows' own surface: the Voice floater's and the pet message box's page commands, and the
# module entry that installs them.
orvane_add_module(orvane_shortcut_flows_module
  SOURCES
    src/shortcut_flows/voice_floater_commands.cpp
    src/shortcut_flows/module.cpp
  DEPS orvane_shortcut_flows_voice orvane_shortcut_async orvane_delivery_assembly orvane_delivery_helpers
    orvane_surfaces)

# Whether a polish turn can find its language model.
add_library(orvane_shortcut_flows_polish STATIC src/shortcut_flows/polish_readiness.cpp)
target_link_libraries(orvane_shortcut_flows_polish PUBLIC orvane_llm orvane_polish)

# The flows, the polish turn's readiness and the program's voice shortcut on a private X display:
# one test program.
orvane_add_tests(shortcut_flows_tests
  SOURCES
    tests/shortcut_flows/voice_process_runtime_test.cpp
    tests/shortcut_flows/flow_runner_test.cpp
    tests/shortcut_flows/polish_readiness_test.cpp
    tests/shortcut_flows/program_x11_test.cpp
    tests/shortcut_flows/workflow_roads_test.cpp
    tests/shortcut_flows/pre_actions_x11_test.cpp
    tests/shortcut_flows/session_voice_start_test.cpp
    tests/shortcut_flows/screenshot_start_test.cpp
    tests/shortcut_flows/voice_core_road_test.cpp
    tests/shortcut_flows/keyflow_stop_test.cpp
  LIBS orvane_shortcut_flows orvane_shortcut_async orvane_shortcut_flows_polish orvane::platform
    orvane::platform_testing)
if(TARGET shortcut_flows_tests)
  target_compile_options(shortcut_flows_tests PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(shortcut_flows_tests PRIVATE
    ORVANE_SHORTCUT_FLOWS_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/shortcut_flows/fixtures"
    ORVANE_EXE="$<TARGET_FILE:orvane>")
  # A voice start into an agent's session runs over the program's session locations, its tmux
  # pane's terminal brought forward on a private X display.
  target_link_libraries(shortcut_flows_tests PRIVATE orvane_session_location orvane_target_delivery
    orvane::platform_desktop_testing)
  target_include_directories(shortcut_flows_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/orvane-desktop/tests)
  # The voice road over the real voice input core; its doubles share names with the flows' own.
  target_link_libraries(shortcut_flows_tests PRIVATE orvane_shortcut_flows_voice orvane::platform_audio_testing)
  # The program's keyflow runner over the real pre-actions.
  target_link_libraries(shortcut_flows_tests PRIVATE orvane_shortcut_flows_parts)
  # The flows' surface claim over the companion's real Voice surface generations.
  target_link_libraries(shortcut_flows_tests PRIVATE orvane_pet_floating)
  set_source_files_properties(tests/shortcut_flows/voice_core_road_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  # The program on a private X display, its voice shortcut held by xdotool.
  add_dependencies(shortcut_flows_tests orvane)
endif()

