# The local API's domains over the program's own records: the memory profile, the recording of a
# voice session, polishing's procedures and the models.
orvane_add_module(orvane_app_domains
  SOURCES
    src/app_domains/memory_profile_domain.cpp
    src/app_domains/activity_domain.cpp
    src/app_domains/models_domain.cpp
    src/app_domains/polish_domain.cpp
  DEPS orvane_local_api orvane_voice_data orvane_polish orvane_pet_floating orvane_app_core orvane_database
    orvane_voice_input orvane_settings orvane::base_runtime)

orvane_add_tests(app_domains_tests
  SOURCES
    tests/app_domains/memory_profile_domain_test.cpp
    tests/app_domains/activity_domain_test.cpp
    tests/app_domains/models_domain_test.cpp
    tests/app_domains/procedure_forms_test.cpp
    tests/app_domains/page_record_forms_test.cpp
    tests/app_domains/polish_domain_test.cpp
  LIBS orvane_app_domains orvane::platform_testing)
if(TARGET app_domains_tests)
  # The pet's recording companion window.
  target_include_directories(app_domains_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/pet_floating
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/voice_data)
endif()
