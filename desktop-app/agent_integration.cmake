# The coding agents' settings files, the hook bridge beside the program, which agents the user
# works with, and their quota entries.
add_library(orvane_agent_integration STATIC
  src/agent_integration/config_file_editor.cpp
  src/agent_integration/claude_settings.cpp
  src/agent_integration/hook_command.cpp
  src/agent_integration/codex_hooks.cpp
  src/agent_integration/claude_hooks.cpp
  src/agent_integration/hook_bridge_install.cpp
  src/agent_integration/integration_forms.cpp
  src/agent_integration/integration_settings.cpp
  src/agent_integration/integration_config_watch.cpp
  src/agent_integration/quota_entries.cpp
  src/agent_integration/surface_status.cpp
  src/agent_integration/terminal_integration.cpp)
orvane_precompile_headers(orvane_agent_integration)
target_include_directories(orvane_agent_integration PUBLIC src)
target_link_libraries(orvane_agent_integration PUBLIC orvane_settings orvane_platform_files
  orvane::base_runtime quor::pallo_core nlohmann_json::nlohmann_json)
target_compile_options(orvane_agent_integration PRIVATE -Wno-mismatched-new-delete)

# Loads the integration settings in a process of its own and prints what it found.
add_executable(integration_settings_reader tests/agent_integration/integration_settings_reader.cpp)
target_link_libraries(integration_settings_reader PRIVATE orvane_agent_integration orvane::platform_testing)

# Adds rules to a Claude settings file; the test runs two at once.
add_executable(claude_settings_writer tests/agent_integration/claude_settings_writer.cpp)
target_link_libraries(claude_settings_writer PRIVATE orvane_agent_integration)

# Installs the Codex hooks while adding user groups; the test runs two at once.
add_executable(codex_hooks_writer tests/agent_integration/codex_hooks_writer.cpp)
target_link_libraries(codex_hooks_writer PRIVATE orvane_agent_integration)
target_compile_options(codex_hooks_writer PRIVATE -Wno-mismatched-new-delete)

# Installs the Claude hooks while adding user groups; the test runs it beside other writers.
add_executable(claude_hooks_writer tests/agent_integration/claude_hooks_writer.cpp)
target_link_libraries(claude_hooks_writer PRIVATE orvane_agent_integration)
target_compile_options(claude_hooks_writer PRIVATE -Wno-mismatched-new-delete)
