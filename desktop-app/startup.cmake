# The setup hook's table of steps and the product start-up, shared by the window program and
# `--headless`.
add_library(orvane_setup_hook STATIC src/lib/setup_hook.cpp src/lib/product_startup.cpp)
orvane_precompile_headers(orvane_setup_hook)
target_include_directories(orvane_setup_hook PUBLIC src src/lib)
target_link_libraries(orvane_setup_hook PUBLIC orvane_desktop_app orvane_account orvane_llm orvane_polish
  orvane_settings orvane_session_store orvane_startup_services quor_voice_engine)
target_compile_options(orvane_setup_hook PRIVATE -Wno-mismatched-new-delete)
target_link_libraries(orvane_desktop_app PUBLIC orvane_setup_hook)

# The setup hook and the product start-up are tested with the rest of the program's start-up.
if(TARGET desktop_app_tests)
  target_sources(desktop_app_tests PRIVATE tests/lib/setup_hook_test.cpp tests/lib/product_startup_test.cpp)
  target_link_libraries(desktop_app_tests PRIVATE orvane_setup_hook orvane_shell_core
    orvane::platform_secrets)
  target_compile_options(desktop_app_tests PRIVATE -Wno-mismatched-new-delete)
endif()

# The speech proxy stand-in (Volcengine protocol, pocketsphinx at the commit) and the dictation
# through the whole program.
add_library(orvane_proxy_stand_in STATIC tests/support/volcengine_proxy_stand_in.cpp)
target_include_directories(orvane_proxy_stand_in PUBLIC tests/support)
target_link_libraries(orvane_proxy_stand_in PUBLIC orvane::net_testing orvane::platform_testing
  quor_voice_provider nlohmann_json::nlohmann_json)
target_compile_options(orvane_proxy_stand_in PRIVATE -Wno-mismatched-new-delete)

# The stand-in's own tests join the account's and the cloud voice's test program.
if(TARGET account_tests)
  target_sources(account_tests PRIVATE tests/support/proxy_stand_in_test.cpp)
  target_link_libraries(account_tests PRIVATE orvane_proxy_stand_in)
endif()

# The whole program on a desk of its own (display, audio, a session bus with a keyring). Each case
# holds the speech recogniser for real seconds, so they run alone, with a bound of their own.
if(ORVANE_BUILD_TESTS)
  add_executable(dictation_program_tests tests/lib/dictation_end_to_end_test.cpp)
  target_link_libraries(dictation_program_tests PRIVATE orvane_proxy_stand_in orvane_account
    orvane::platform_testing orvane::platform_desktop_testing GTest::gtest_main)
  target_compile_options(dictation_program_tests PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS} -Wno-mismatched-new-delete)
  target_compile_definitions(dictation_program_tests PRIVATE ORVANE_EXE="$<TARGET_FILE:orvane>")
  add_dependencies(dictation_program_tests orvane)
  gtest_discover_tests(dictation_program_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ORVANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" RUN_SERIAL TRUE TIMEOUT 900)
endif()
