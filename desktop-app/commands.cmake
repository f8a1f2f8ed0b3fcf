# The command surface: `rpc_call` behind the in-app procedures, and the program-wide commands.
add_library(orvane_commands STATIC
  src/commands/rpc_call.cpp
  src/commands/shell_commands.cpp
  src/commands/install.cpp
  src/commands/local_data_reset.cpp
  src/commands/own_commands.cpp
  src/commands/legacy_migration.cpp
  src/commands/damage_notices.cpp)
orvane_precompile_headers(orvane_commands)
target_include_directories(orvane_commands PUBLIC src)
target_link_libraries(orvane_commands PUBLIC orvane_shell_core orvane_app_core orvane_session_store orvane_pet_floating
  orvane_polish_program orvane_shortcut_async orvane_voice_input orvane_database orvane_account
  orvane_forms orvane_settings orvane_llm orvane_polish orvane::platform_secrets orvane_voice_data)
target_compile_options(orvane_commands PRIVATE -Wno-mismatched-new-delete)

# The page commands of the modules below, each over its own module and the command table.

orvane_add_tests(commands_tests
  SOURCES
    tests/app_core/app_events_test.cpp
    tests/app_core/event_bus_test.cpp
    tests/commands/rpc_test.cpp
    tests/commands/shell_commands_test.cpp
    tests/commands/local_data_reset_test.cpp
    tests/commands/own_commands_test.cpp
    tests/commands/damage_notices_test.cpp
  LIBS orvane_commands orvane_voice_commands orvane::platform_testing)
