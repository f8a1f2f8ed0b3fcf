# The local assistant's turns: the chat turn and the Dovuz Uvozeradi turn over the agent loop, their
# staging tools (flash note, personalization) and tool set, the save-intent test, the commits of
# what a turn staged, and the completion of a Dovuz Uvozeradi turn.
find_package(ICU REQUIRED COMPONENTS uc)
orvane_add_module(orvane_local_assistant
  SOURCES
    src/local_assistant/staging_tools.cpp
    src/local_assistant/tool_set.cpp
    src/local_assistant/save_intent.cpp
    src/local_assistant/turn_texts.cpp
    src/local_assistant/assistant_turns.cpp
    src/local_assistant/assistant_revision.cpp
    src/local_assistant/screenshot_question_turn.cpp
    src/local_assistant/module.cpp
  DEPS orvane_surfaces orvane_delivery orvane_local_agent orvane_local_api orvane_voice_data orvane_llm orvane_prompt_templates orvane_settings
    quor_llm orvane::base_runtime
  PRIVATE_DEPS ICU::uc)

# The editing of a pending voice result over the voice core, revised by the assistant.
add_library(orvane_local_assistant_editing STATIC src/local_assistant/result_editing.cpp)
target_link_libraries(orvane_local_assistant_editing PUBLIC orvane_local_assistant orvane_voice_input
  orvane_delivery_assembly orvane_delivery orvane_llm orvane_shortcut)
target_compile_options(orvane_local_assistant_editing PRIVATE -Wno-mismatched-new-delete)

orvane_add_tests(local_assistant_tests
  SOURCES
    tests/local_assistant/staging_tools_test.cpp
    tests/local_assistant/save_intent_test.cpp
    tests/local_assistant/assistant_turns_test.cpp
    tests/local_assistant/turn_fallbacks_test.cpp
  LIBS orvane_local_assistant quor_llm_testing orvane::platform_testing orvane::platform_desktop_testing)
if(TARGET local_assistant_tests)
  # The delivery state's in-memory neighbours, for the revision of a waiting result.
  target_include_directories(local_assistant_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/delivery
    ${PROJECT_SOURCE_DIR}/libs/orvane-desktop/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/local_api)
  target_compile_options(local_assistant_tests PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(local_assistant_tests PRIVATE
    FLASH_NOTE_DESCRIPTION_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/tests/local_assistant/fixtures/save_flash_note_description.txt")
endif()
