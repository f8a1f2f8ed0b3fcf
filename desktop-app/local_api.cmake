# The local API: the loopback server's head checks, routes and transports over libs/net's HTTP
# server, the procedure router with its catalogue, the local-agent events and their stream, and
# the domains whose bodies have landed.
orvane_add_module(orvane_local_api
  SOURCES
    src/local_api/http_app.cpp
    src/local_api/events.cpp
    src/local_api/server.cpp
    src/local_api/openapi.cpp
  DEPS orvane_surfaces orvane_app_core orvane_settings orvane_llm orvane_delivery orvane_voice_input orvane_shell_core orvane::net orvane::platform
    orvane::base_runtime)

orvane_add_tests(local_api_tests
  SOURCES
    tests/local_api/http_app_test.cpp
    tests/local_api/events_test.cpp
    tests/local_api/loopback_server_test.cpp
    tests/local_api/public_contract_test.cpp
  LIBS orvane_local_api orvane::platform_testing orvane::platform_desktop_testing)
if(TARGET local_api_tests)
  # The delivery state's in-memory neighbours, for the continuation's lease.
  target_include_directories(local_api_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/delivery)
  target_compile_definitions(local_api_tests PRIVATE ORVANE_WEB_DIR="${PROJECT_SOURCE_DIR}/web"
    ORVANE_LOCAL_API_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/local_api/golden"
    ORVANE_OPENAPI_VALIDATOR="${CMAKE_CURRENT_SOURCE_DIR}/tests/local_api/openapi_validator/validate.mjs"
    HARDENING_BROWSER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/tests/local_api/browser/hardening.browser.mjs")
endif()
