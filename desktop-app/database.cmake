# The application database (pool over SQLite), and the one test program it shares with the
# session store, the agents' settings files, the permissions and the record forms (their own
# fragments declare those libraries).

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

add_library(orvane_database STATIC
  src/database/sqlite.cpp
  src/database/pool.cpp
  src/database/app_db.cpp)
orvane_precompile_headers(orvane_database)
target_include_directories(orvane_database PUBLIC src)
target_link_libraries(orvane_database PUBLIC orvane::base_runtime orvane::platform PkgConfig::SQLITE3)
target_compile_options(orvane_database PRIVATE -Wno-mismatched-new-delete)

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
    tests/agent_integration/config_file_editor_test.cpp
    tests/agent_integration/claude_settings_test.cpp
    tests/agent_integration/codex_hooks_test.cpp
    tests/agent_integration/claude_hooks_test.cpp
    tests/agent_integration/hook_bridge_install_test.cpp
    tests/agent_integration/integration_settings_test.cpp
    tests/agent_integration/integration_config_watch_test.cpp
    tests/agent_integration/quota_entries_test.cpp
    tests/agent_integration/terminal_integration_test.cpp
    tests/permissions/permissions_test.cpp
    tests/permissions/permission_commands_test.cpp
    tests/forms/forms_test.cpp
  LIBS orvane_session_store orvane_app_core orvane_agent_integration orvane_permissions
    orvane_database orvane_forms orvane::platform_testing)
if(TARGET database_tests)
  target_compile_definitions(database_tests PRIVATE
    SESSION_STORE_WRITER="$<TARGET_FILE:session_store_writer>"
    QUOR_HOOK_BRIDGE_EXE="$<TARGET_FILE:quor_hook_bridge>"
    CLAUDE_SETTINGS_WRITER="$<TARGET_FILE:claude_settings_writer>"
    CODEX_HOOKS_WRITER="$<TARGET_FILE:codex_hooks_writer>"
    CLAUDE_HOOKS_WRITER="$<TARGET_FILE:claude_hooks_writer>"
    INTEGRATION_SETTINGS_READER="$<TARGET_FILE:integration_settings_reader>")
  add_dependencies(database_tests session_store_writer quor_hook_bridge claude_settings_writer
    integration_settings_reader
    codex_hooks_writer)
  add_dependencies(database_tests claude_hooks_writer)
  target_compile_options(database_tests PRIVATE -Wno-mismatched-new-delete)
endif()
