# The page-command dispatcher and the command surface: the command table, the in-app procedures
# behind `rpc_call` with their parameter records, and the surface's own commands.
add_library(orvane_commands STATIC
  src/commands/page_commands.cpp
  src/commands/voice_params.cpp
  src/commands/rpc.cpp
  src/commands/shell_commands.cpp
  src/commands/install.cpp
  src/commands/local_data_reset.cpp
  src/commands/voice_input_commands.cpp
  src/commands/shortcut_reconcile.cpp
  src/commands/own_commands.cpp
  src/commands/legacy_migration.cpp)
orvane_precompile_headers(orvane_commands)
target_include_directories(orvane_commands PUBLIC src)
target_link_libraries(orvane_commands PUBLIC orvane_shell_core orvane_desktop_app orvane_session_store
  orvane_forms orvane_settings orvane_llm orvane_polish orvane::platform_secrets)
target_compile_options(orvane_commands PRIVATE -Wno-mismatched-new-delete)
target_link_libraries(orvane_app_setup PUBLIC orvane_commands)

orvane_add_tests(commands_tests
  SOURCES
    tests/app_core/app_events_test.cpp
    tests/commands/page_commands_test.cpp
    tests/app_core/event_bus_test.cpp
    tests/commands/voice_params_test.cpp
    tests/commands/rpc_test.cpp
    tests/commands/shell_commands_test.cpp
    tests/commands/local_data_reset_test.cpp
    tests/commands/voice_input_commands_test.cpp
    tests/commands/own_commands_test.cpp
  LIBS orvane_commands orvane::platform_testing)
