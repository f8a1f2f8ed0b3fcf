# The user's voice data in the application database and the settings file: activity statistics
# and polish records, the memory profile with its one-time import, the vocabulary with its
# hotwords, the voice inbox; and their local-API domains with the module entry that installs them.
find_package(ICU REQUIRED COMPONENTS uc)
orvane_add_module(orvane_voice_data
  SOURCES
    src/voice_data/text_rules.cpp
    src/voice_data/memory_profile.cpp
    src/voice_data/memory_profile_store.cpp
    src/voice_data/voice_dictionary.cpp
    src/voice_data/voice_personalization.cpp
    src/voice_data/activity_stats.cpp
    src/voice_data/voice_inbox.cpp
    src/voice_data/voice_inbox_store.cpp
    src/voice_data/memory_profile_domain.cpp
    src/voice_data/activity_domain.cpp
    src/voice_data/voice_domains.cpp
    src/voice_data/procedure_types.cpp
    src/voice_data/module.cpp
  DEPS orvane_surfaces orvane_database orvane_settings orvane_app_core orvane_forms orvane_voice_input
    orvane::base_runtime
  PRIVATE_DEPS ICU::uc)

orvane_add_tests(voice_data_tests
  SOURCES
    tests/voice_data/text_rules_test.cpp
    tests/voice_data/memory_profile_test.cpp
    tests/voice_data/memory_profile_store_test.cpp
    tests/voice_data/voice_dictionary_test.cpp
    tests/voice_data/voice_personalization_test.cpp
    tests/voice_data/activity_stats_test.cpp
    tests/voice_data/voice_inbox_test.cpp
    tests/voice_data/memory_profile_domain_test.cpp
    tests/voice_data/activity_domain_test.cpp
    tests/voice_data/voice_domains_test.cpp
    tests/voice_data/module_test.cpp
  LIBS orvane_voice_data orvane::platform_testing)
# Applies profile changes until it is killed; the crash test starts it.
add_executable(memory_profile_writer tests/voice_data/memory_profile_writer.cpp)
target_link_libraries(memory_profile_writer PRIVATE orvane_voice_data)
if(TARGET voice_data_tests)
  target_compile_options(voice_data_tests PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(voice_data_tests PRIVATE MEMORY_PROFILE_WRITER="$<TARGET_FILE:memory_profile_writer>")
  add_dependencies(voice_data_tests memory_profile_writer)
endif()
