# The local API's domains over the modules that own their work: the voice inbox, the dictionary
# and its feedback events, and the keyboard's voice activation groups.
orvane_add_module(orvane_api_domains
  SOURCES
    src/api_domains/voice_domains.cpp
    src/api_domains/voice_activation_groups.cpp
  DEPS orvane_local_api orvane_voice_data orvane_settings orvane_agent_runtime
    orvane::base_runtime)

orvane_add_tests(api_domains_tests
  SOURCES
    tests/api_domains/voice_domains_test.cpp
    tests/api_domains/voice_activation_groups_test.cpp
  LIBS orvane_api_domains orvane::platform_testing)
if(TARGET api_domains_tests)
  target_compile_options(api_domains_tests PRIVATE -Wno-mismatched-new-delete)
endif()
