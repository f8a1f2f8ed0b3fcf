# The floor every feature serves the pages and the local API through: the page-call types, the
# page-command table with its relay, the in-app RPC dispatcher, the local API's procedure router
# with its errors, public contract and type declarations, and the setup and exit tables' types.
# It knows nothing of the program: each feature installs its own rows into these tables.
find_package(nlohmann_json 3.11 REQUIRED)
orvane_add_module(orvane_surfaces
  SOURCES
    src/surfaces/blocking_job.cpp
    src/surfaces/page_arguments.cpp
    src/surfaces/page_commands.cpp
    src/surfaces/page_relay.cpp
    src/surfaces/rpc.cpp
    src/surfaces/rpc_error.cpp
    src/surfaces/procedures.cpp
    src/surfaces/public_api.cpp
    src/surfaces/type_declarations.cpp
    src/surfaces/setup_steps.cpp
  DEPS orvane::base_runtime nlohmann_json::nlohmann_json)

orvane_add_tests(surfaces_tests
  SOURCES
    tests/surfaces/blocking_job_test.cpp
    tests/surfaces/page_commands_test.cpp
  LIBS orvane_surfaces orvane_shell_core orvane::platform_testing)
if(TARGET surfaces_tests)
  # The page commands are checked through the shell's real command bridge.
  target_include_directories(surfaces_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/commands)
endif()
