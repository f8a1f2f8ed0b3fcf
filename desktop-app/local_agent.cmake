# The local assistant's foundations: its records and their JSON forms, the session and message
# store in the application database, the voice server web search with its tool and the answer's
# sources footer, and the local API's "localAgent" domain over the store and a turn of the
# assistant.
find_package(boost_url 1.81.0 EXACT REQUIRED CONFIG)

orvane_add_module(orvane_local_agent
  SOURCES
    src/local_agent/records.cpp
    src/local_agent/store.cpp
    src/local_agent/search_forms.cpp
    src/local_agent/search_client.cpp
    src/local_agent/web_search_tool.cpp
    src/local_agent/assistant_instructions.cpp
    src/local_agent/local_agent_domain.cpp
  DEPS orvane_surfaces orvane_database orvane_settings orvane_llm quor_llm orvane::net orvane::base_runtime
  PRIVATE_DEPS Boost::url orvane_delivery_helpers)

orvane_add_tests(local_agent_tests
  SOURCES
    tests/local_agent/records_test.cpp
    tests/local_agent/store_test.cpp
    tests/local_agent/search_client_test.cpp
    tests/local_agent/web_search_tool_test.cpp
    tests/local_agent/assistant_instructions_test.cpp
    tests/local_agent/local_agent_domain_test.cpp
  LIBS orvane_local_agent orvane_local_api orvane_account orvane::platform_secrets quor_llm_testing orvane::platform_testing
    orvane::net_testing)
if(TARGET local_agent_tests)
  target_compile_options(local_agent_tests PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(local_agent_tests PRIVATE
    VOICE_SEARCH_STAND_IN="${CMAKE_CURRENT_SOURCE_DIR}/tests/local_agent/voice_search_stand_in.py")
  # The domain tests' router calls, shared with the other local-API domains' tests.
  target_include_directories(local_agent_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
  # The composed search turn with the account's token in a real gnome-keyring.
  add_test(NAME local_agent_secret_service_keyring
    COMMAND ${PROJECT_SOURCE_DIR}/platform/tests/with_secret_service.sh keyring
            $<TARGET_FILE:local_agent_tests> --gtest_filter=*LocalAgentSecretService*)
  set_tests_properties(local_agent_secret_service_keyring PROPERTIES TIMEOUT 120)
endif()
