# Linked input devices: a HID device (a TV remote, a spare keypad) whose keys run shortcut
# actions. The linkage's records and validation, its monitor threads and status, its page commands
# and the restore the program runs at start.
orvane_add_module(orvane_input_linkage
  SOURCES
    src/input_linkage/linkage_records.cpp
    src/input_linkage/linkage_monitor.cpp
    src/input_linkage/module.cpp
  DEPS orvane_surfaces orvane_settings orvane_shortcut_types orvane::keyboard orvane::platform orvane::base_runtime)

orvane_add_tests(input_linkage_tests
  SOURCES
    tests/input_linkage/linkage_records_test.cpp
    tests/input_linkage/linkage_monitor_test.cpp
    tests/input_linkage/linkage_routing_test.cpp
  LIBS orvane_input_linkage orvane_shell_core orvane::platform_testing orvane::platform_hid orvane_shortcut_async
    orvane_app_core)
if(TARGET input_linkage_tests)
  # The shortcut routing's own test doubles and virtual clock, for the composed route.
  target_include_directories(input_linkage_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/commands
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/shortcut)
  target_compile_options(input_linkage_tests PRIVATE -Wno-mismatched-new-delete)
endif()
