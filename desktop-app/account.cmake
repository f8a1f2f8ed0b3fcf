# The account with the maker's cloud (session, e-mail sign-in), the cloud's server addresses, and
# the cloud voice configuration with the recognition runtime of every voice turn.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(orvane_account STATIC
  src/orvane_account/account_records.cpp
  src/orvane_account/account_state.cpp
  src/orvane_account/account_client.cpp
  src/orvane_account/account_startup.cpp
  src/cloud_voice/cloud_voice_records.cpp
  src/cloud_voice/cloud_voice_config.cpp
  src/cloud_voice/cloud_voice_runtime.cpp
  src/cloud_voice/provider_readiness.cpp)
orvane_precompile_headers(orvane_account)
target_include_directories(orvane_account PUBLIC src)
target_link_libraries(orvane_account
  PUBLIC orvane_settings orvane_llm orvane::base_runtime orvane::platform orvane::net quor_voice_engine
    quor_provider_catalog orvane::platform_secrets nlohmann_json::nlohmann_json
  PRIVATE OpenSSL::Crypto)
target_link_libraries(orvane_desktop_app PUBLIC orvane_account)

# The page commands on the shell's command bridge, joined by the program's assembly.
add_library(orvane_account_commands STATIC src/commands/account_commands.cpp)
orvane_precompile_headers(orvane_account_commands)
target_link_libraries(orvane_account_commands PUBLIC orvane_shell_core orvane_account orvane_desktop_app orvane_commands)
target_compile_options(orvane_account_commands PRIVATE -Wno-mismatched-new-delete)
target_link_libraries(orvane_app_setup PUBLIC orvane_account_commands)

# The account, the cloud voice and the account's page commands: one test program.
orvane_add_tests(account_tests
  SOURCES
    tests/server_addresses/server_addresses_test.cpp
    tests/orvane_account/account_state_test.cpp
    tests/orvane_account/account_client_test.cpp
    tests/cloud_voice/cloud_voice_config_test.cpp
    tests/cloud_voice/cloud_voice_runtime_test.cpp
    tests/cloud_voice/provider_readiness_test.cpp
    tests/cloud_voice/dictation_end_to_end_test.cpp
    tests/commands/account_commands_test.cpp
  LIBS orvane_account orvane_account_commands orvane::platform_secrets orvane::platform_testing
    orvane::net_testing)
if(TARGET account_tests)
  target_compile_definitions(account_tests PRIVATE
    ACCOUNT_TEST_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/tests/orvane_account/fake_auth_server.py"
    BETTER_AUTH_PEER="${CMAKE_CURRENT_SOURCE_DIR}/tests/orvane_account/better_auth_peer/server.mjs")
  target_compile_options(account_tests PRIVATE -Wno-mismatched-new-delete)
  # The session against a real gnome-keyring, and against a session bus without a Secret Service.
  foreach(mode IN ITEMS keyring none)
    add_test(NAME account_secret_service_${mode}
      COMMAND ${PROJECT_SOURCE_DIR}/platform/tests/with_secret_service.sh ${mode}
              $<TARGET_FILE:account_tests> --gtest_filter=*AccountSecretService*)
    set_tests_properties(account_secret_service_${mode} PROPERTIES TIMEOUT 120)
  endforeach()
endif()
