# The account with the maker's cloud (session, e-mail sign-in), the cloud's server addresses, and
# the cloud voice configuration with the recognition runtime of every voice turn.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(boost_url 1.81.0 EXACT REQUIRED CONFIG)
find_package(ICU REQUIRED COMPONENTS uc)

add_library(orvane_account STATIC
  src/orvane_account/account_records.cpp
  src/orvane_account/account_state.cpp
  src/orvane_account/account_client.cpp
  src/orvane_account/account_flows.cpp
  src/orvane_account/account_rules.cpp
  src/orvane_account/legacy_session_migration.cpp
  src/orvane_account/auth_callback.cpp
  src/orvane_account/auth_callback_pages.cpp
  src/orvane_account/wechat/wechat_login.cpp
  src/orvane_account/wechat/wechat_records.cpp
  src/orvane_account/account_commands.cpp
  src/orvane_account/module.cpp
  src/cloud_voice/cloud_voice_records.cpp
  src/cloud_voice/cloud_voice_config.cpp
  src/cloud_voice/cloud_voice_runtime.cpp
  src/cloud_voice/provider_readiness.cpp)
orvane_precompile_headers(orvane_account)
target_include_directories(orvane_account PUBLIC src)
target_link_libraries(orvane_account
  PUBLIC orvane_surfaces orvane_settings orvane_llm orvane::base_runtime orvane::platform orvane::net quor_voice_engine orvane_delivery_helpers
    quor_provider_catalog orvane::platform_secrets nlohmann_json::nlohmann_json
  PRIVATE OpenSSL::Crypto Boost::url ICU::uc)


# The speech proxy stand-in (Volcengine protocol, pocketsphinx at the commit), a test peer of the
# cloud voice here and of the whole program's dictation.
add_library(orvane_proxy_stand_in STATIC tests/support/volcengine_proxy_stand_in.cpp)
target_include_directories(orvane_proxy_stand_in PUBLIC tests/support)
target_link_libraries(orvane_proxy_stand_in PUBLIC orvane::net_testing orvane::platform_testing
  quor_voice_provider nlohmann_json::nlohmann_json)
target_compile_options(orvane_proxy_stand_in PRIVATE -Wno-mismatched-new-delete)

# The account, the cloud voice and the account's page commands: one test program.
orvane_add_tests(account_tests
  SOURCES
    tests/server_addresses/server_addresses_test.cpp
    tests/server_addresses/env_file_test.cpp
    tests/orvane_account/account_state_test.cpp
    tests/orvane_account/account_client_test.cpp
    tests/orvane_account/account_flows_test.cpp
    tests/orvane_account/wechat_login_test.cpp
    tests/orvane_account/legacy_session_migration_test.cpp
    tests/orvane_account/auth_callback_test.cpp
    tests/cloud_voice/cloud_voice_config_test.cpp
    tests/cloud_voice/cloud_voice_runtime_test.cpp
    tests/cloud_voice/provider_readiness_test.cpp
    tests/cloud_voice/dictation_end_to_end_test.cpp
    tests/orvane_account/account_commands_test.cpp
    tests/support/proxy_stand_in_test.cpp
  LIBS orvane_account orvane_shell_core orvane_proxy_stand_in orvane::platform_secrets orvane::platform_testing
    orvane::net_testing)
if(TARGET account_tests)
  target_compile_definitions(account_tests PRIVATE
    ACCOUNT_TEST_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/tests/orvane_account/fake_auth_server.py"
    ACCOUNT_ROUTES_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/tests/orvane_account/scripted_account_server.py"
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
