# The voice input session core: one voice session at a time, from its start over the speech
# engine and the microphone to its final text, with its events, latency trace and engine status.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(orvane_voice_input STATIC
  src/voice_input/final_text.cpp
  src/voice_input/voice_clock.cpp
  src/voice_input/voice_latency.cpp
  src/voice_input/events.cpp
  src/voice_input/state.cpp
  src/voice_input/engine.cpp
  src/voice_input/pipeline_events.cpp
  src/voice_input/pipeline_host.cpp
  src/voice_input/microphone_pre_roll.cpp
  src/voice_input/session.cpp
  src/voice_input/status_snapshot.cpp
  src/voice_input/voice_app.cpp
  src/voice_input/turn_end.cpp
  src/voice_input/voice_turns.cpp
  src/voice_input/auto_complete.cpp
  src/voice_input/completion.cpp
  src/voice_input/audio_capture.cpp)
orvane_precompile_headers(orvane_voice_input)
# As one unit its files take about 50 s of CPU; two units keep both cores busy (the 40 s rule).
set_target_properties(orvane_voice_input PROPERTIES UNITY_BUILD_BATCH_SIZE 10)
target_include_directories(orvane_voice_input PUBLIC src)
target_link_libraries(orvane_voice_input
  PUBLIC orvane_forms orvane_settings orvane_target_delivery orvane_shortcut quor_voice_pipeline quor_voice_engine orvane::base_runtime
    nlohmann_json::nlohmann_json
  PRIVATE OpenSSL::Crypto)
# GCC 12 misreports asio's coroutine frame allocator as a new/delete mismatch.
target_compile_options(orvane_voice_input PRIVATE -Wno-mismatched-new-delete)

# The voice core's own surface: the parameter records of the in-app voice procedures with the
# dispatcher's checks, the procedures themselves, the pages' voice engine and dictation commands,
# and its module entry.
orvane_add_module(orvane_voice_commands
  SOURCES
    src/voice_input/voice_params.cpp
    src/voice_input/voice_input_commands.cpp
    src/voice_input/voice_page_commands.cpp
    src/voice_input/voice_procedures.cpp
    src/voice_input/module.cpp
  DEPS orvane_voice_input orvane_surfaces orvane_delivery orvane::base_runtime)

orvane_add_tests(voice_input_tests
  SOURCES
    tests/voice_input/final_text_test.cpp
    tests/voice_input/voice_latency_test.cpp
    tests/voice_input/events_test.cpp
    tests/voice_input/engine_test.cpp
    tests/voice_input/session_test.cpp
    tests/voice_input/pipeline_host_test.cpp
    tests/voice_input/status_snapshot_test.cpp
    tests/voice_input/dictation_pulse_test.cpp
    tests/voice_input/streaming_vendor_test.cpp
    tests/voice_input/keyboard_identity_test.cpp
    tests/voice_input/auto_complete_test.cpp
    tests/voice_input/completion_test.cpp
    tests/voice_input/audio_capture_test.cpp
    tests/voice_input/voice_params_test.cpp
    tests/voice_input/voice_input_commands_test.cpp
  LIBS orvane_voice_input orvane_voice_commands orvane_shell_core orvane::platform_testing
    orvane::platform_audio_testing orvane::net_testing)
if(TARGET voice_input_tests)
  target_compile_options(voice_input_tests PRIVATE -Wno-mismatched-new-delete)
  target_include_directories(voice_input_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/quor-voice-pack/libs/quor_voice_provider/tests)
  target_compile_definitions(voice_input_tests PRIVATE
    OPENAI_STUB_SCRIPT="${PROJECT_SOURCE_DIR}/quor-voice-pack/libs/quor_voice_provider/tests/support/openai_stub.py")
endif()
