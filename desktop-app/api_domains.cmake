# The local API's domains over the modules that own their work: the local assistant's sessions
# and turns, the coding agents' integration switches and sessions, the voice inbox, the
# dictionary and its feedback events.
orvane_add_module(orvane_api_domains
  SOURCES
    src/api_domains/local_agent_domain.cpp
    src/api_domains/agent_integrations_domain.cpp
    src/api_domains/agent_session_forms.cpp
    src/api_domains/agent_sessions_domain.cpp
    src/api_domains/agent_quota_domain.cpp
    src/api_domains/agent_session_sources.cpp
    src/api_domains/agent_session_identity.cpp
  DEPS orvane_local_api orvane_local_agent orvane_agent_integration orvane_voice_data orvane_session_store
    orvane_settings orvane_agent_runtime orvane::base_runtime)

orvane_add_tests(api_domains_tests
  SOURCES
    tests/api_domains/local_agent_domain_test.cpp
    tests/api_domains/agent_integrations_domain_test.cpp
    tests/api_domains/agent_sessions_domain_test.cpp
    tests/api_domains/agent_session_sources_test.cpp
    tests/api_domains/agent_session_identity_test.cpp
  LIBS orvane_api_domains orvane::platform_testing)
if(TARGET api_domains_tests)
  target_compile_options(api_domains_tests PRIVATE -Wno-mismatched-new-delete)
endif()
