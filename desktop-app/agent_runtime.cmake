# What the program knows of the coding agents and does with them: their connectors behind one
# facade (Claude Code over its discovery and session repositories, Codex over its app server;
# surfaces kept 30 s, hooks, sessions, conversations), the switches' side effects (hooks after the
# bridge, the managed Codex app server), the sessions the hooks reported since start-up, the quota
# overview with its probes and cache, and the local API's "agentIntegrations" and "agentSessions"
# domains over them.
orvane_add_module(orvane_agent_runtime
  SOURCES
    src/agent_runtime/session_identity.cpp
    src/agent_runtime/agent_runtime_facade.cpp
    src/agent_runtime/codex_connector.cpp
    src/agent_runtime/claude_connector.cpp
    src/agent_runtime/agent_switches.cpp
    src/agent_runtime/observed_sessions.cpp
    src/agent_runtime/agent_quota.cpp
    src/agent_runtime/agent_session_forms.cpp
    src/agent_runtime/agent_session_identity.cpp
    src/agent_runtime/agent_sessions_domain.cpp
    src/agent_runtime/agent_session_sources.cpp
    src/agent_runtime/agent_integrations_domain.cpp
    src/agent_runtime/agent_quota_domain.cpp
    src/agent_runtime/module.cpp
  DEPS orvane_surfaces orvane_agent_integration orvane_session_store orvane_codex_runtime orvane_settings
    quor::agent_codex quor::agent_claude orvane::base_runtime orvane_delivery_helpers)

orvane_add_tests(agent_runtime_tests
  SOURCES
    tests/agent_runtime/session_identity_test.cpp
    tests/agent_runtime/agent_runtime_facade_test.cpp
    tests/agent_runtime/agent_switches_test.cpp
    tests/agent_runtime/observed_sessions_test.cpp
    tests/agent_runtime/agent_quota_test.cpp
    tests/agent_runtime/agent_integrations_domain_test.cpp
    tests/agent_runtime/agent_sessions_domain_test.cpp
    tests/agent_runtime/agent_session_sources_test.cpp
    tests/agent_runtime/agent_session_identity_test.cpp
  LIBS orvane_agent_runtime orvane_local_api orvane::platform_testing)
if(TARGET agent_runtime_tests)
  target_compile_options(agent_runtime_tests PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(agent_runtime_tests PRIVATE
    FAKE_CODEX_APP_SERVER="${PROJECT_SOURCE_DIR}/quor-pallo-core/libs/agent-codex/tests/fake_codex_app_server.py"
    CODEX_PEER_BIN="${PROJECT_SOURCE_DIR}/quor-pallo-core/libs/agent-codex/tests/codex_peer/node_modules/.bin/codex"
    QUOR_HOOK_BRIDGE_EXE="$<TARGET_FILE:quor_hook_bridge>")
  add_dependencies(agent_runtime_tests quor_hook_bridge)
  # The domain tests' router calls, shared with the other local-API domains' tests, and the local
  # API's loopback client.
  target_include_directories(agent_runtime_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/support
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/local_api)
endif()
