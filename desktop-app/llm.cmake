# Language-model configuration: the chat-model profiles with their keys in the secret store, the
# choice of profile and model for a chat call, and what the pages and the local API reach of it.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(boost_url 1.81.0 EXACT REQUIRED CONFIG)

# The cloud's server addresses: the one resolver and checker, used by the chat client and the account,
# and the ".env" file that may set them, read when the program starts.
add_library(orvane_server_addresses STATIC src/server_addresses/server_addresses.cpp
  src/server_addresses/env_file.cpp)
orvane_precompile_headers(orvane_server_addresses)
target_include_directories(orvane_server_addresses PUBLIC src)
target_link_libraries(orvane_server_addresses PUBLIC orvane::base_runtime orvane::platform PRIVATE Boost::url)

add_library(orvane_llm STATIC
  src/llm/cloud_endpoints.cpp
  src/llm/llm_chat.cpp
  src/llm/llm_config.cpp
  src/llm/llm_service.cpp
  src/llm/llm_selection.cpp
  src/llm/small_services.cpp
  src/llm/result_revision.cpp
  src/llm/llm_commands.cpp
  src/llm/llm_chat_command.cpp
  src/llm/models_domain.cpp
  src/llm/module.cpp)
orvane_precompile_headers(orvane_llm)
target_include_directories(orvane_llm PUBLIC src)
target_link_libraries(orvane_llm
  PUBLIC orvane_surfaces orvane_app_core orvane_settings orvane_server_addresses orvane::base_runtime orvane::platform quor_llm
    quor_provider_catalog nlohmann_json::nlohmann_json
  PRIVATE Boost::url)
# GCC 12 misreads asio's coroutine frame allocator as a mismatched new/delete pair.
target_compile_options(orvane_llm PRIVATE -Wno-mismatched-new-delete)



# The language-model configuration, its page commands and its local-API domain: one test program.
orvane_add_tests(llm_tests
  SOURCES
    tests/llm/cloud_endpoints_test.cpp
    tests/llm/llm_chat_test.cpp
    tests/llm/result_revision_test.cpp
    tests/llm/llm_config_test.cpp
    tests/llm/llm_service_test.cpp
    tests/llm/llm_selection_test.cpp
    tests/llm/small_services_test.cpp
    tests/llm/llm_commands_test.cpp
    tests/llm/llm_chat_command_test.cpp
    tests/llm/models_domain_test.cpp
  LIBS orvane_llm orvane_program orvane::platform_secrets
    orvane::platform_testing quor_llm_testing)
if(TARGET llm_tests)
  # The keys against a real gnome-keyring, and against a session bus without a Secret Service.
  foreach(mode IN ITEMS keyring none)
    add_test(NAME llm_keys_secret_service_${mode}
      COMMAND ${PROJECT_SOURCE_DIR}/platform/tests/with_secret_service.sh ${mode}
              $<TARGET_FILE:llm_tests> --gtest_filter=*LlmKeysSecretService*)
    set_tests_properties(llm_keys_secret_service_${mode} PROPERTIES TIMEOUT 120)
  endforeach()
endif()
