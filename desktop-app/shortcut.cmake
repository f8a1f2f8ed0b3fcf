# Shortcut actions: the records, their JSON forms, normalisation, validation and defaults.

find_package(nlohmann_json 3.11 REQUIRED)

add_library(orvane_shortcut_types STATIC src/shortcut/types.cpp)
target_include_directories(orvane_shortcut_types PUBLIC src)
target_link_libraries(orvane_shortcut_types PUBLIC orvane::base nlohmann_json::nlohmann_json)

orvane_add_tests(shortcut_tests
  SOURCES
    tests/shortcut/types_test.cpp
  LIBS orvane_shortcut_types orvane::platform_testing)
