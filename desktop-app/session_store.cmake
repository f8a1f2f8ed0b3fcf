# The session record store: agent sessions and their hooks as the program keeps them.
add_library(orvane_session_store STATIC
  src/session_store/session_record_store.cpp
  src/session_store/hook_intake.cpp
  src/session_store/hook_forwarder.cpp
  src/session_store/agent_session_listing.cpp)
orvane_precompile_headers(orvane_session_store)
target_include_directories(orvane_session_store PUBLIC src)
target_link_libraries(orvane_session_store PUBLIC orvane_database quor::pallo_core orvane_settings
  orvane_agent_integration orvane_app_core orvane_polish quor::agent_codex)
target_compile_options(orvane_session_store PRIVATE -Wno-mismatched-new-delete)


# Writes session records until it is killed; the crash-safety test starts it.
add_executable(session_store_writer tests/session_store/session_store_writer.cpp)
target_link_libraries(session_store_writer PRIVATE orvane_session_store)
