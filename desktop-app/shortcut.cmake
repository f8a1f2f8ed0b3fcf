# Shortcuts: the text grammars of accelerators, system hotkeys and key names.

find_package(ICU REQUIRED COMPONENTS uc)

add_library(orvane_shortcut_grammar STATIC src/shortcut/grammar.cpp)
target_include_directories(orvane_shortcut_grammar PUBLIC src)
target_link_libraries(orvane_shortcut_grammar PUBLIC orvane::base PRIVATE ICU::uc)

target_link_libraries(orvane_desktop_app PUBLIC orvane_shortcut_grammar)

orvane_add_tests(shortcut_tests
  SOURCES
    tests/shortcut/grammar_test.cpp
  LIBS orvane_shortcut_grammar)
