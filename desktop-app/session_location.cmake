# Where coding-agent sessions run: the tmux and WezTerm drivers, the terminal target resolver, the
# session location map with its navigation routes, activation and replies, the session routes'
# terminal targets for delivery, and the hook forwarding object that binds the sessions the hooks
# report.
orvane_add_module(orvane_session_location
  SOURCES
    src/session_location/terminal_programs.cpp
    src/session_location/tmux_pane_text.cpp
    src/session_location/reply_request.cpp
    src/session_location/terminal_resolver.cpp
    src/session_location/session_locations.cpp
    src/session_location/delivery_terminals.cpp
    src/session_location/composer_probe.cpp
    src/session_location/session_location_commands.cpp
    src/session_location/hook_targets.cpp
    src/session_location/desktop_locations.cpp
    src/session_location/flow_sessions.cpp
    src/session_location/module.cpp
  DEPS orvane_surfaces orvane_session_store orvane_agent_runtime orvane_shortcut_flows orvane_forms orvane_settings orvane_target_delivery orvane::base_runtime orvane::platform orvane::desktop
    quor::pallo_core orvane::platform_accessibility)

# Real tmux servers on private sockets, a WezTerm stand-in on PATH, and links handed to a
# throw-away handler: one test program.
orvane_add_tests(session_location_tests
  SOURCES
    tests/session_location/terminal_programs_test.cpp
    tests/session_location/terminal_resolver_test.cpp
    tests/session_location/session_locations_test.cpp
    tests/session_location/session_composed_test.cpp
    tests/session_location/wezterm_window_test.cpp
    tests/session_location/hook_targets_test.cpp
  LIBS orvane_session_location orvane::platform_testing
    orvane::platform_desktop_testing orvane::platform_desktop orvane::platform_accessibility_testing)
if(TARGET session_location_tests)
  # The private display fixture of the desktop layer's tests.
  target_include_directories(session_location_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/orvane-desktop/tests)
  # The same program started as a program without any locale is: an empty environment but PATH.
  add_test(NAME session_location_tests_without_locale
    COMMAND env -i PATH=/usr/bin:/bin $<TARGET_FILE:session_location_tests>)
endif()
