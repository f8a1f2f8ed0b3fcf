# Prompt templates and polishing: the templates, the polish configuration with its store, the voice
# polish scenarios, the context of a polish request, the polish run and its place in the program
# ("llm.polish", the template hydration at start-up, the voice session's polish seams).

# Prompt templates: our Jinja subset, the built-in prompt catalog and the polish template record.
find_package(nlohmann_json 3.11 REQUIRED)
set(PROMPT_CATALOG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/src/prompt_templates/prompt_catalog.yaml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROMPT_CATALOG_FILE})
file(SHA256 ${PROMPT_CATALOG_FILE} PROMPT_CATALOG_DIGEST)
configure_file(src/prompt_templates/prompt_catalog_data.cpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/prompt_catalog_data.cpp @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/prompt_catalog_data.cpp
  PROPERTIES OBJECT_DEPENDS ${PROMPT_CATALOG_FILE})
add_library(orvane_prompt_templates STATIC
  src/prompt_templates/template_engine.cpp
  src/prompt_templates/prompt_catalog.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/prompt_catalog_data.cpp
  src/prompt_templates/polish_template.cpp)
orvane_precompile_headers(orvane_prompt_templates)
target_include_directories(orvane_prompt_templates PUBLIC src)
target_link_libraries(orvane_prompt_templates PUBLIC orvane::base orvane::base_yaml nlohmann_json::nlohmann_json)
# The case filters map case as Python does, over the whole of Unicode.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(orvane_prompt_templates PRIVATE ICU::uc)

# The voice polish scenarios, compiled into the polish library.
set(POLISH_SCENARIOS_FILE ${CMAKE_CURRENT_SOURCE_DIR}/src/polish/polish_scenarios.yaml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${POLISH_SCENARIOS_FILE})
file(SHA256 ${POLISH_SCENARIOS_FILE} POLISH_SCENARIOS_DIGEST)
configure_file(src/polish/polish_scenarios_data.cpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/polish_scenarios_data.cpp @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/polish_scenarios_data.cpp
  PROPERTIES OBJECT_DEPENDS ${POLISH_SCENARIOS_FILE})
# The polish configuration and its template store.
find_package(OpenSSL REQUIRED)
add_library(orvane_polish STATIC
  src/polish/polish_config.cpp
  src/polish/polish_store.cpp
  src/polish/polish_prompt_context.cpp
  src/polish/polish_scenarios.cpp
  src/polish/polish_context.cpp
  src/polish/voice_context_summary.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/polish_scenarios_data.cpp)
orvane_precompile_headers(orvane_polish)
target_link_libraries(orvane_polish PUBLIC orvane_prompt_templates orvane_settings orvane_database orvane_llm
  orvane::base_runtime PRIVATE OpenSSL::Crypto)

# Polishing's own surface: the local API's "polish" domain, the saved shortcut actions it prunes,
# and the module entry that installs it with the template hydration's setup step.
orvane_add_module(orvane_polish_module
  SOURCES
    src/polish/polish_domain.cpp
    src/polish/saved_shortcut_actions.cpp
    src/polish/module.cpp
  DEPS orvane_polish orvane_surfaces orvane::base_runtime)

# The prompt templates and the polish configuration built on them: one test program.
orvane_add_tests(polish_tests
  SOURCES
    tests/prompt_templates/template_engine_test.cpp
    tests/prompt_templates/prompt_catalog_test.cpp
    tests/prompt_templates/polish_template_test.cpp
    tests/polish/polish_config_test.cpp
    tests/polish/polish_store_test.cpp
    tests/polish/polish_prompt_context_test.cpp
    tests/polish/voice_context_summary_test.cpp
    tests/polish/polish_domain_test.cpp
  LIBS orvane_prompt_templates orvane_polish orvane_polish_module orvane::platform_testing)

find_package(OpenSSL REQUIRED)


add_library(orvane_polish_runtime STATIC src/polish/polish_runtime.cpp)
orvane_precompile_headers(orvane_polish_runtime)
target_link_libraries(orvane_polish_runtime PUBLIC orvane_polish quor_llm quor_voice_pipeline PRIVATE OpenSSL::Crypto)
target_compile_options(orvane_polish_runtime PRIVATE -Wno-mismatched-new-delete)

add_library(orvane_polish_program STATIC src/polish/polish_program.cpp)
orvane_precompile_headers(orvane_polish_program)
target_link_libraries(orvane_polish_program PUBLIC orvane_polish_runtime orvane_voice_input orvane_voice_commands orvane_database
  orvane_app_core orvane_delivery orvane_llm orvane_app_core)
target_compile_options(orvane_polish_program PRIVATE -Wno-mismatched-new-delete)

orvane_add_tests(polish_runtime_tests
  SOURCES
    tests/polish/polish_scenarios_test.cpp
    tests/polish/polish_context_test.cpp
    tests/polish/polish_runtime_test.cpp
    tests/polish/polish_program_test.cpp
    tests/polish/polish_voice_test.cpp
  LIBS orvane_polish_program orvane::platform_testing orvane::platform_audio_testing quor_llm_testing)
if(TARGET polish_runtime_tests)
  target_compile_options(polish_runtime_tests PRIVATE -Wno-mismatched-new-delete)
  # The voice session harness and the loopback speech service of the voice tests.
  target_include_directories(polish_runtime_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/voice_input
    ${PROJECT_SOURCE_DIR}/quor-voice-pack/libs/quor_voice_provider/tests)
  target_compile_definitions(polish_runtime_tests PRIVATE
    OPENAI_STUB_SCRIPT="${PROJECT_SOURCE_DIR}/quor-voice-pack/libs/quor_voice_provider/tests/support/openai_stub.py")
endif()
