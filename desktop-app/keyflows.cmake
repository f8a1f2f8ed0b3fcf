# Keyflows: the user's chains of steps in their stored form and in the local API's, the codec
# between the two, their checks, the built-in catalog, the library in the settings file behind the
# keyflow store's seam, the step runner behind the keyflow runner's, the "keyflows" domain of the
# local API and the module that installs it.
find_package(nlohmann_json 3.11 REQUIRED)
orvane_add_module(orvane_keyflows
  SOURCES
    src/keyflows/keyflow_forms.cpp
    src/keyflows/keyflow_records.cpp
    src/keyflows/keyflow_codec.cpp
    src/keyflows/keyflow_procedures.cpp
    src/keyflows/validation.cpp
    src/keyflows/catalog.cpp
    src/keyflows/library.cpp
    src/keyflows/runner.cpp
    src/keyflows/module.cpp
  DEPS orvane_surfaces orvane_shortcut_types orvane_shortcut orvane_shortcut_async orvane_settings orvane::base
       nlohmann_json::nlohmann_json)

orvane_add_tests(keyflows_tests
  SOURCES
    tests/keyflows/keyflow_forms_test.cpp
    tests/keyflows/keyflow_schema_test.cpp
    tests/keyflows/keyflow_procedures_test.cpp
    tests/keyflows/keyflows_module_test.cpp
    tests/keyflows/keyflow_validation_test.cpp
    tests/keyflows/keyflow_library_test.cpp
    tests/keyflows/keyflow_runner_test.cpp
  LIBS orvane_keyflows orvane_local_api orvane::platform_testing)
if(TARGET keyflows_tests)
  # The local API's loopback client, for the procedures on a real socket.
  target_include_directories(keyflows_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/local_api)
endif()

# Keyflows on a private X server: typed keys, chords, pointer buttons and what a dropped run
# leaves down.
orvane_add_tests(keyflows_x11_tests
  SOURCES
    tests/keyflows/keyflow_runner_x11_test.cpp
  LIBS orvane_keyflows orvane::platform_desktop orvane::platform_testing orvane::platform_session_lock_testing
    PkgConfig::SHELL_X11)
