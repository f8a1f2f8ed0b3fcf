# Shortcut actions: the records, their JSON forms, normalisation, validation and defaults.

find_package(nlohmann_json 3.11 REQUIRED)

add_library(orvane_shortcut_types STATIC src/shortcut/types.cpp)
target_include_directories(orvane_shortcut_types PUBLIC src)
target_link_libraries(orvane_shortcut_types PUBLIC orvane::base nlohmann_json::nlohmann_json)

# (Built after settings.cmake: the compatibility tests go through the settings loader.)
function(orvane_shortcut_tests)
  orvane_add_tests(shortcut_tests
    SOURCES
      tests/shortcut/types_test.cpp
      tests/shortcut/compatibility_test.cpp
    LIBS orvane_shortcut_types orvane_settings orvane::platform_testing)
  if(TARGET shortcut_tests)
    target_compile_definitions(shortcut_tests PRIVATE
      ORVANE_SHORTCUT_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/shortcut/fixtures")
  endif()
endfunction()
