# The application database (pool over SQLite), the start-up service registry, the session record
# store, the hook daemon's place in the program, permissions and the coding agents' settings files.

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

add_library(orvane_database STATIC
  src/database/sqlite.cpp
  src/database/pool.cpp
  src/database/app_db.cpp)
orvane_precompile_headers(orvane_database)
target_include_directories(orvane_database PUBLIC src)
target_link_libraries(orvane_database PUBLIC orvane::base_runtime orvane::platform PkgConfig::SQLITE3)
target_compile_options(orvane_database PRIVATE -Wno-mismatched-new-delete)


add_library(orvane_session_store STATIC
  src/session_store/session_record_store.cpp
  src/session_store/hook_intake.cpp
  src/session_store/hook_forwarder.cpp
  src/session_store/agent_session_listing.cpp
  src/session_store/voice_context_summary.cpp)
orvane_precompile_headers(orvane_session_store)
target_include_directories(orvane_session_store PUBLIC src)
target_link_libraries(orvane_session_store PUBLIC orvane_database quor::pallo_core orvane_settings
  orvane_agent_integration orvane_app_core orvane_polish)
target_compile_options(orvane_session_store PRIVATE -Wno-mismatched-new-delete)


# Writes session records until it is killed; the crash-safety test starts it.
add_executable(session_store_writer tests/session_store/session_store_writer.cpp)
target_link_libraries(session_store_writer PRIVATE orvane_session_store)


# The coding agents' settings files, the hook bridge beside the program, which agents the user
# works with, and their quota entries.
add_library(orvane_agent_integration STATIC
  src/agent_integration/config_file_editor.cpp
  src/agent_integration/claude_settings.cpp
  src/agent_integration/hook_bridge_install.cpp
  src/agent_integration/integration_forms.cpp
  src/agent_integration/integration_settings.cpp
  src/agent_integration/quota_entries.cpp)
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


# The operating system's permissions as the pages see them.
add_library(orvane_permissions STATIC src/permissions/permissions.cpp)
orvane_precompile_headers(orvane_permissions)
target_include_directories(orvane_permissions PUBLIC src)
target_link_libraries(orvane_permissions PUBLIC orvane::base_runtime orvane::platform)
target_compile_options(orvane_permissions PRIVATE -Wno-mismatched-new-delete)




# Record forms whose owners have not landed yet: voice procedures and statistics, session
# locations.
add_library(orvane_forms STATIC
  src/voice_input/voice_forms.cpp
  src/session_location/session_location_forms.cpp)
orvane_precompile_headers(orvane_forms)
target_include_directories(orvane_forms PUBLIC src)
target_link_libraries(orvane_forms PUBLIC orvane::base_runtime)

# The database, the session record store, the agents' settings files, the permissions and the
# record forms: one test program, so their shared headers and templates are compiled once.
orvane_add_tests(database_tests
  SOURCES
    tests/database/pool_test.cpp
    tests/database/app_db_test.cpp
    tests/session_store/session_record_store_test.cpp
    tests/session_store/hook_intake_test.cpp
    tests/session_store/hook_forwarder_test.cpp
    tests/session_store/agent_session_listing_test.cpp
    tests/session_store/voice_context_summary_test.cpp
    tests/agent_integration/config_file_editor_test.cpp
    tests/agent_integration/claude_settings_test.cpp
    tests/agent_integration/hook_bridge_install_test.cpp
    tests/agent_integration/integration_settings_test.cpp
    tests/agent_integration/quota_entries_test.cpp
    tests/permissions/permissions_test.cpp
    tests/forms/forms_test.cpp
  LIBS orvane_session_store orvane_app_core orvane_agent_integration orvane_permissions
    orvane_database orvane_forms orvane::platform_testing)
if(TARGET database_tests)
  target_compile_definitions(database_tests PRIVATE
    SESSION_STORE_WRITER="$<TARGET_FILE:session_store_writer>"
    QUOR_HOOK_BRIDGE_EXE="$<TARGET_FILE:quor_hook_bridge>"
    CLAUDE_SETTINGS_WRITER="$<TARGET_FILE:claude_settings_writer>"
    INTEGRATION_SETTINGS_READER="$<TARGET_FILE:integration_settings_reader>")
  add_dependencies(database_tests session_store_writer quor_hook_bridge claude_settings_writer
    integration_settings_reader)
  target_compile_options(database_tests PRIVATE -Wno-mismatched-new-delete)
endif()
