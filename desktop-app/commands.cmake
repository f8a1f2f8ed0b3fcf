# The command surface: `rpc_call` behind the in-app procedures, and the program-wide commands.
add_library(orvane_commands STATIC
  src/commands/rpc_call.cpp
  src/commands/shell_commands.cpp
  src/commands/install.cpp
  src/commands/local_data_reset.cpp
  src/commands/own_commands.cpp
  src/commands/legacy_migration.cpp)
orvane_precompile_headers(orvane_commands)
target_include_directories(orvane_commands PUBLIC src)
target_link_libraries(orvane_commands PUBLIC orvane_shell_core orvane_app_core orvane_session_store orvane_pet_floating
  orvane_polish_program orvane_shortcut_async orvane_voice_input orvane_database orvane_account
  orvane_forms orvane_settings orvane_llm orvane_polish orvane::platform_secrets orvane_voice_data)
target_compile_options(orvane_commands PRIVATE -Wno-mismatched-new-delete)

# The page commands of the modules below, each over its own module and the command table.
add_library(orvane_account_commands STATIC src/commands/account_commands.cpp)
orvane_precompile_headers(orvane_account_commands)
target_link_libraries(orvane_account_commands PUBLIC orvane_commands orvane_account)
target_compile_options(orvane_account_commands PRIVATE -Wno-mismatched-new-delete)
add_library(orvane_llm_commands STATIC src/commands/llm_commands.cpp src/commands/llm_chat_command.cpp)
orvane_precompile_headers(orvane_llm_commands)
target_link_libraries(orvane_llm_commands PUBLIC orvane_commands orvane_llm orvane::platform_secrets)
target_compile_options(orvane_llm_commands PRIVATE -Wno-mismatched-new-delete)
add_library(orvane_delivery_commands STATIC src/commands/delivery_commands.cpp)
target_link_libraries(orvane_delivery_commands PUBLIC orvane_commands orvane_delivery)
target_compile_options(orvane_delivery_commands PRIVATE -Wno-mismatched-new-delete)
add_library(orvane_session_location_commands STATIC src/commands/session_location_commands.cpp)
target_link_libraries(orvane_session_location_commands PUBLIC orvane_commands orvane_session_location)
target_compile_options(orvane_session_location_commands PRIVATE -Wno-mismatched-new-delete)

orvane_add_tests(commands_tests
  SOURCES
    tests/app_core/app_events_test.cpp
    tests/app_core/event_bus_test.cpp
    tests/commands/rpc_test.cpp
    tests/commands/shell_commands_test.cpp
    tests/commands/local_data_reset_test.cpp
    tests/commands/own_commands_test.cpp
  LIBS orvane_commands orvane_voice_commands orvane::platform_testing)
